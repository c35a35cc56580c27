// vantreldctl's options. They come before the command word and may also
// follow it, up to the command's first operand; from there on, and after
// "--", every argument is an operand.
#ifndef VANTRELD_CTL_COMMANDLINE_H
#define VANTRELD_CTL_COMMANDLINE_H

#include "vantreld_client.h"

#include <cstddef>
#include <string>

namespace vantreldctl {

enum class OutputFormat { Text, Json };

struct Options {
    std::string host = "127.0.0.1";
    unsigned short port = 0;
    bool portGiven = false; // else the settings files' port
    int timeoutMs = -1;     // not given: the command's default
    size_t maxReplyBytes = VLC_DEFAULT_MAX_REPLY;
    OutputFormat output = OutputFormat::Text;
    unsigned short operatorPort = 0; // 0: not given
    bool sinceGiven = false;         // watch --since
    unsigned long long since = 0;
};

enum class OptionResult {
    NotAnOption, // argv[index] is an operand (or a command word)
    Taken,       // index moved past the option and its value
    EndOfOptions,
    Help,
    Version,
    Invalid, // complaint says why
};

// Reads argv[index] when it is an option.
OptionResult ParseOption(int argc, char** argv, int& index, Options& options,
                         std::string& complaint);

// The options part of the usage text.
extern const char kOptionsHelp[];

} // namespace vantreldctl

#endif
