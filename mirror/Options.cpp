#include "Options.h"

#include "FleetKeys.h"
#include "SettingsFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace mirror {

const char kUsage[] =
    "usage: vantreld-mirror [--etcd URL[,URL...]] [--prefix PREFIX] [--name NAME]\n"
    "                       [--port PORT] [--operator-port PORT] [--ttl SECONDS]\n"
    "                       [--user USER [--password-file FILE]] [--cert FILE --key FILE]\n"
    "                       [--cacert FILE] [--max-import-mappings N]\n"
    "                       [--max-import-megabytes MB]\n"
    "Mirrors the local vantreld's table through etcd: this host's mappings go to\n"
    "PREFIXhosts/NAME/, every other host's come back as fleet/HOST/ in the local table.\n"
    "  --etcd    the cluster's client URLs (default http://127.0.0.1:2379)\n"
    "  --prefix  the etcd key prefix (default /vantreld/)\n"
    "  --name    this host's name in the fleet (default the host name)\n"
    "  --port    the local daemon's port (default as vantreldctl: the first settings\n"
    "            file there, as vantreldctl settings shows, else 3580)\n"
    "  --operator-port  the daemon's operator port, whose change feed is followed;\n"
    "            0: none, follow the table with whole dumps (default: the settings\n"
    "            file's OperatorPort, else 3581, when PORT is that file's; else none)\n"
    "  --ttl     seconds of the lease that keeps this host's mappings (default 10)\n"
    "  --user    etcd user of this host; its password is the first line of\n"
    "            --password-file, else the variable VANTRELD_MIRROR_PASSWORD\n"
    "  --cert, --key  TLS client certificate and key (PEM) for https:// members\n"
    "  --cacert  the authorities that sign the members' certificates (PEM)\n"
    "  --max-import-mappings  bound on the mappings taken from the fleet (default\n"
    "            50000), each live host one part of it\n"
    "  --max-import-megabytes bound on their keys and contents in MiB (default 16)\n"
    "  --help, --version\n";

const char kPasswordVariable[] = "VANTRELD_MIRROR_PASSWORD";

namespace {

const size_t kMaxNameBytes = 255;
const size_t kMaxPasswordBytes = 4096;
const size_t kMaxPrefixBytes = 1024;

bool ParseNumber(const std::string& text, long low, long high, long& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 9)
        return false;
    value = strtol(text.c_str(), nullptr, 10);
    return value >= low && value <= high;
}

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        items.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos)
            return items;
        start = comma + 1;
    }
}

bool IsEndpoint(const std::string& url) {
    for (const char* scheme : {"http://", "https://"}) {
        size_t n = strlen(scheme);
        if (url.size() > n && url.compare(0, n, scheme) == 0)
            return !HasControlCharacter(url) && url.find(' ') == std::string::npos;
    }
    return false;
}

// The first line of the file, without its line end.
bool ReadPassword(const std::string& path, std::string& password, std::string& error) {
    FILE* file = fopen(path.c_str(), "r");
    if (file == nullptr) {
        error = "--password-file: cannot read \"" + path + "\": " + strerror(errno);
        return false;
    }
    char buffer[kMaxPasswordBytes + 2] = {};
    bool read = fgets(buffer, sizeof buffer, file) != nullptr;
    fclose(file);
    password = read ? buffer : "";
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r'))
        password.pop_back();
    if (password.empty() || password.size() > kMaxPasswordBytes) {
        error = "--password-file: its first line must hold a password of 1 to 4096 bytes";
        return false;
    }
    return true;
}

bool ReadableFile(const std::string& option, const std::string& path, std::string& target,
                  std::string& error) {
    if (path.empty() || access(path.c_str(), R_OK) != 0) {
        error = option + ": cannot read \"" + path + "\"";
        return false;
    }
    target = path;
    return true;
}

std::string HostName() {
    char buffer[256] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0)
        return std::string();
    return buffer;
}

// Checks one option's value; false with the reason in error.
bool Apply(const std::string& option, const std::string& value, Options& options,
           std::string& error) {
    long number = 0;
    if (option == "--etcd") {
        options.etcdEndpoints = SplitList(value);
        for (const std::string& url : options.etcdEndpoints)
            if (!IsEndpoint(url)) {
                error = "--etcd: not an http:// or https:// URL: \"" + url + "\"";
                return false;
            }
    } else if (option == "--prefix") {
        if (value.empty() || value.size() > kMaxPrefixBytes || HasControlCharacter(value)) {
            error = "--prefix: must be 1 to 1024 bytes without control characters";
            return false;
        }
        options.prefix = value;
    } else if (option == "--name") {
        options.name = value;
    } else if (option == "--port") {
        if (!ParseNumber(value, 1, 65535, number)) {
            error = "--port: not a port number: \"" + value + "\"";
            return false;
        }
        options.port = static_cast<unsigned short>(number);
    } else if (option == "--operator-port") {
        if (!ParseNumber(value, 0, 65535, number)) {
            error = "--operator-port: not a port number: \"" + value + "\"";
            return false;
        }
        options.operatorPort = static_cast<unsigned short>(number);
    } else if (option == "--ttl") {
        if (!ParseNumber(value, 2, 86400, number)) {
            error = "--ttl: not a number of seconds from 2 to 86400: \"" + value + "\"";
            return false;
        }
        options.ttlSeconds = number;
    } else if (option == "--user") {
        if (value.empty() || HasControlCharacter(value)) {
            error = "--user: a user name without control characters is needed";
            return false;
        }
        options.etcdCredentials.user = value;
    } else if (option == "--password-file") {
        return ReadPassword(value, options.etcdCredentials.password, error);
    } else if (option == "--cert") {
        return ReadableFile(option, value, options.etcdCredentials.certFile, error);
    } else if (option == "--key") {
        return ReadableFile(option, value, options.etcdCredentials.keyFile, error);
    } else if (option == "--cacert") {
        return ReadableFile(option, value, options.etcdCredentials.caFile, error);
    } else if (option == "--max-import-mappings") {
        if (!ParseNumber(value, 1, 100000000, number)) {
            error = "--max-import-mappings: not a number from 1 to 100000000: \"" + value + "\"";
            return false;
        }
        options.importBounds.maxMappings = size_t(number);
    } else if (option == "--max-import-megabytes") {
        if (!ParseNumber(value, 1, 4096, number)) {
            error = "--max-import-megabytes: not a number from 1 to 4096: \"" + value + "\"";
            return false;
        }
        options.importBounds.maxBytes = size_t(number) << 20;
    } else {
        error = "unknown option: " + option;
        return false;
    }
    return true;
}

} // namespace

ParseResult ParseOptions(int argc, char** argv, Options& options, std::string& error) {
    bool nameGiven = false;
    bool portGiven = false;
    bool operatorPortGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--help" || option == "-h")
            return ParseResult::Help;
        if (option == "--version")
            return ParseResult::Version;
        std::string value;
        size_t equals = option.find('=');
        if (option.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = option.substr(equals + 1);
            option.erase(equals);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            error = option.compare(0, 2, "--") == 0 ? option + ": a value is missing"
                                                    : "unknown argument: " + option;
            return ParseResult::Invalid;
        }
        if (!Apply(option, value, options, error))
            return ParseResult::Invalid;
        nameGiven = nameGiven || option == "--name";
        portGiven = portGiven || option == "--port";
        operatorPortGiven = operatorPortGiven || option == "--operator-port";
    }
    if (options.etcdEndpoints.empty())
        options.etcdEndpoints.push_back("http://127.0.0.1:2379");
    if (!nameGiven)
        options.name = HostName();
    if (!IsValidHostName(options.name) || options.name.size() > kMaxNameBytes) {
        error = "--name: a name of 1 to 255 bytes without \"/\" or control characters is needed";
        return ParseResult::Invalid;
    }
    EtcdCredentials& credentials = options.etcdCredentials;
    if (!credentials.user.empty() && credentials.password.empty()) {
        const char* password = getenv(kPasswordVariable);
        if (password == nullptr || *password == '\0') {
            error = "--user: its password is needed, from --password-file or the variable " +
                    std::string(kPasswordVariable);
            return ParseResult::Invalid;
        }
        credentials.password = password;
    }
    if (credentials.user.empty() && !credentials.password.empty()) {
        error = "--password-file: the password of which --user?";
        return ParseResult::Invalid;
    }
    if (credentials.certFile.empty() != credentials.keyFile.empty()) {
        error = "--cert and --key go together";
        return ParseResult::Invalid;
    }
    // The operator port belongs to the daemon of the settings: with
    // another --port and no --operator-port it is unknown, and the table is
    // followed with dumps rather than through another daemon's feed.
    unsigned short settingsPort = vantreld_settings::ClientDefaultPort();
    if (!portGiven)
        options.port = settingsPort;
    if (!operatorPortGiven)
        options.operatorPort =
            options.port == settingsPort ? vantreld_settings::ClientDefaultOperatorPort() : 0;
    return ParseResult::Run;
}

} // namespace mirror
