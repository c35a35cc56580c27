// The command line of vantreld-mirror.
#ifndef VANTRELD_MIRROR_OPTIONS_H
#define VANTRELD_MIRROR_OPTIONS_H

#include "BoundedFleet.h"
#include "EtcdGateway.h"

#include <cstddef>
#include <string>
#include <vector>

namespace mirror {

struct Options {
    std::vector<std::string> etcdEndpoints; // base URLs, http:// or https://
    std::string prefix = "/vantreld/";
    std::string name; // this host in the fleet
    unsigned short port = 0;
    unsigned short operatorPort = 0; // 0: none, follow the table with dumps
    long ttlSeconds = 10;
    EtcdCredentials etcdCredentials;
    // Bounds on what the fleet may put into the local table; each live host
    // may take its part of them.
    ImportBounds importBounds;
};

// The variable that may hold the password of --user.
extern const char kPasswordVariable[]; // "VANTRELD_MIRROR_PASSWORD"

extern const char kUsage[];

enum class ParseResult { Run, Help, Version, Invalid };

// Fills options from argv; on Invalid, error says why. Defaults: etcd at
// http://127.0.0.1:2379, the host name, the daemon's port as vantreldctl
// finds it.
ParseResult ParseOptions(int argc, char** argv, Options& options, std::string& error);

} // namespace mirror

#endif
