// vantreldctl: the command line of the client library. Options, one
// command, its arguments; the exit status is the library's result, and every
// failure prints one line on standard error.
#include "DumpLines.h"
#include "SettingsFile.h"

#include "vantreld_client.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

using vantreldctl::DumpLine;

const char kUsage[] =
    "Usage: vantreldctl [--host HOST] [--port PORT] [--timeout SECONDS]\n"
    "                   [--max-reply-megabytes MB] COMMAND [ARGUMENTS]\n"
    "Commands:\n"
    "  publish KEY CONTENT   store CONTENT under KEY\n"
    "  lookup KEY [QUERY]    print the content of KEY, each %p replaced by QUERY\n"
    "  list [KEY]            print the directories (D) and mappings (F) below KEY\n"
    "  delete KEY            remove the mapping of KEY\n"
    "  deletetree KEY        remove KEY and every mapping below it\n"
    "  dump                  print every mapping as KEY<TAB>CONTENT\n"
    "Options:\n"
    "  --host HOST           the daemon's host (default 127.0.0.1)\n"
    "  --port PORT           its port (default: the settings file's, else 3580)\n"
    "  --timeout SECONDS     bound on the whole command (default 5, for dump 30)\n"
    "  --max-reply-megabytes MB\n"
    "                        bound on a listing or dump page (default 256; a lookup\n"
    "                        reply is bounded at 64 KiB)\n"
    "Exit status: 0 done, 1 not found, 2 refused, too large or unexpected reply,\n"
    "3 no connection, time-out, a reply past its bound or not the daemon's.\n";

const int kUsageStatus = VLC_REFUSED;

const int kTimeoutMs = 5000;
// A dump reads the page and then every content: one bound for all of it.
const int kDumpTimeoutMs = 30000;
const unsigned long kMaxReplyMegabytes = 4096;

struct Options {
    std::string host = "127.0.0.1";
    unsigned short port = 0;
    int timeoutMs = -1; // not given: the command's default
    size_t maxReplyBytes = VLC_DEFAULT_MAX_REPLY;
};

// The arguments of the command: argv[first] to argv[argc - 1].
struct Arguments {
    int count;
    char** values;
};

// A misused command line: one line on standard error, like every failure.
int Usage(const char* complaint) {
    fprintf(stderr, "vantreldctl: %s (vantreldctl --help shows the usage)\n", complaint);
    return kUsageStatus;
}

// Reports a failed call with the library's message and returns its result.
int Report(const std::string& what, int result) {
    if (result != VLC_OK)
        fprintf(stderr, "vantreldctl: %s: %s\n", what.c_str(), vlc_message());
    return result;
}

bool ParsePort(const char* text, unsigned short& port) {
    char* end = nullptr;
    errno = 0;
    unsigned long value = strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > 65535 || text[0] == '-' ||
        text[0] == '+')
        return false;
    port = (unsigned short)value;
    return true;
}

bool ParseMegabytes(const char* text, size_t& bytes) {
    char* end = nullptr;
    errno = 0;
    unsigned long value = strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > kMaxReplyMegabytes ||
        text[0] == '-' || text[0] == '+')
        return false;
    bytes = size_t(value) << 20;
    return true;
}

bool ParseTimeout(const char* text, int& timeoutMs) {
    char* end = nullptr;
    errno = 0;
    double seconds = strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(seconds > 0) || seconds > 2000000)
        return false;
    timeoutMs = int(seconds * 1000 + 0.5);
    if (timeoutMs < 1)
        timeoutMs = 1;
    return true;
}

// The value of an option given as "--name value" or "--name=value"; null
// when argv[index] is not that option. Moves index past what it used.
const char* OptionValue(int argc, char** argv, int& index, const char* name, bool& missing) {
    size_t length = strlen(name);
    const char* argument = argv[index];
    if (strncmp(argument, name, length) != 0)
        return nullptr;
    if (argument[length] == '=') {
        ++index;
        return argument + length + 1;
    }
    if (argument[length] != '\0')
        return nullptr;
    if (index + 1 >= argc) {
        missing = true;
        return nullptr;
    }
    index += 2;
    return argv[index - 1];
}

// Reads the options before the command; index ends at the command word.
// Returns -1 to go on, else the exit status.
int ParseOptions(int argc, char** argv, int& index, Options& options) {
    bool portGiven = false;
    index = 1;
    while (index < argc && argv[index][0] == '-') {
        if (strcmp(argv[index], "--") == 0) {
            ++index;
            break;
        }
        if (strcmp(argv[index], "--help") == 0 || strcmp(argv[index], "-h") == 0) {
            fputs(kUsage, stdout);
            return VLC_OK;
        }
        bool missing = false;
        if (const char* host = OptionValue(argc, argv, index, "--host", missing)) {
            options.host = host;
        } else if (const char* port = OptionValue(argc, argv, index, "--port", missing)) {
            if (!ParsePort(port, options.port))
                return Usage("--port needs a number from 1 to 65535");
            portGiven = true;
        } else if (const char* timeout = OptionValue(argc, argv, index, "--timeout", missing)) {
            if (!ParseTimeout(timeout, options.timeoutMs))
                return Usage("--timeout needs a positive number of seconds");
        } else if (const char* mb =
                       OptionValue(argc, argv, index, "--max-reply-megabytes", missing)) {
            if (!ParseMegabytes(mb, options.maxReplyBytes))
                return Usage("--max-reply-megabytes needs a number from 1 to 4096");
        } else {
            return Usage(missing ? "an option lacks its value" : "unknown option");
        }
    }
    if (!portGiven)
        options.port = vantreld_settings::ClientDefaultPort();
    return -1;
}

// Writes bytes to standard output; false (with a message) when that failed.
bool Output(const char* bytes, size_t length) {
    if (length > 0 && fwrite(bytes, 1, length, stdout) != length) {
        fprintf(stderr, "vantreldctl: cannot write the output: %s\n", strerror(errno));
        return false;
    }
    return true;
}

bool Output(const std::string& text) { return Output(text.data(), text.size()); }

int Publish(const Options& o, Arguments a) {
    return Report("publish " + std::string(a.values[0]),
                  vlc_publish(o.host.c_str(), o.port, o.timeoutMs, a.values[0], a.values[1],
                              nullptr, nullptr));
}

int Lookup(const Options& o, Arguments a) {
    char* content = nullptr;
    size_t length = 0;
    const char* query = a.count > 1 ? a.values[1] : nullptr;
    int result =
        vlc_lookup(o.host.c_str(), o.port, o.timeoutMs, a.values[0], query, &content, &length);
    if (result == VLC_OK && !Output(content, length))
        result = VLC_REFUSED;
    else
        Report("lookup " + std::string(a.values[0]), result);
    vlc_free(content);
    return result;
}

// The listing's lines as the daemon sends them, each ended by a line feed in
// place of CR LF, without the listing's closing empty line.
int List(const Options& o, Arguments a) {
    char* text = nullptr;
    size_t length = 0;
    const char* key = a.count > 0 ? a.values[0] : nullptr;
    int result =
        vlc_list_bounded(o.host.c_str(), o.port, o.timeoutMs, o.maxReplyBytes, key, &text, &length);
    if (result != VLC_OK) {
        vlc_free(text);
        return Report(key ? "list " + std::string(key) : std::string("list"), result);
    }
    std::string lines;
    for (size_t at = 0; at + 2 < length;) {
        const char* end = static_cast<const char*>(memchr(text + at, '\r', length - at));
        size_t lineEnd = end ? size_t(end - text) : length;
        lines.append(text + at, lineEnd - at).push_back('\n');
        at = lineEnd + 2;
    }
    vlc_free(text);
    return Output(lines) ? VLC_OK : VLC_REFUSED;
}

int Delete(const Options& o, Arguments a) {
    return Report("delete " + std::string(a.values[0]),
                  vlc_delete(o.host.c_str(), o.port, o.timeoutMs, a.values[0], nullptr, nullptr));
}

int DeleteTree(const Options& o, Arguments a) {
    return Report(
        "deletetree " + std::string(a.values[0]),
        vlc_delete_tree(o.host.c_str(), o.port, o.timeoutMs, a.values[0], nullptr, nullptr));
}

long NowMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return long(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Milliseconds left before the end; 0 once it has passed.
int LeftMs(long end) {
    long left = end - NowMs();
    return left > 0 ? int(left) : 0;
}

int DumpTimedOut(const Options& o) {
    fprintf(stderr,
            "vantreldctl: dump: time-out: the dump did not end within %d ms (--timeout raises "
            "it)\n",
            o.timeoutMs);
    return VLC_NO_CONNECTION;
}

// The keys come from the dump page; each content from a lookup with the
// query "%p", which gives it unchanged where the page would not. A mapping
// removed since the page was made is left out; one that cannot be read
// (too large for a lookup) is shown as the page gives it and makes the
// status 2. The page and every lookup share the command's one time-out.
int Dump(const Options& o, Arguments) {
    const long end = NowMs() + o.timeoutMs;
    vlc_mapping* mappings = nullptr;
    size_t count = 0;
    int result =
        vlc_dump_bounded(o.host.c_str(), o.port, o.timeoutMs, o.maxReplyBytes, &mappings, &count);
    if (result != VLC_OK)
        return Report("dump", result);
    size_t unread = 0;
    std::string firstUnread;
    for (size_t i = 0; i < count && result != VLC_NO_CONNECTION; ++i) {
        int left = LeftMs(end);
        if (left == 0) {
            result = DumpTimedOut(o);
            break;
        }
        char* content = nullptr;
        size_t length = 0;
        int read =
            vlc_lookup(o.host.c_str(), o.port, left, mappings[i].key, "%p", &content, &length);
        if (read == VLC_OK && !Output(DumpLine(mappings[i].key, std::string(content, length))))
            result = VLC_REFUSED;
        if (read == VLC_REFUSED) {
            if (unread++ == 0)
                firstUnread = std::string(mappings[i].key) + ": " + vlc_message();
            Output(DumpLine(mappings[i].key, mappings[i].shown_content));
            result = VLC_REFUSED;
        }
        if (read == VLC_NO_CONNECTION)
            result = LeftMs(end) == 0
                         ? DumpTimedOut(o)
                         : Report("dump: lookup " + std::string(mappings[i].key), read);
        vlc_free(content);
    }
    vlc_free(mappings);
    if (unread > 0)
        fprintf(stderr,
                "vantreldctl: dump: %zu content(s) could not be read exactly and are shown as "
                "the dump page gives them (first: %s)\n",
                unread, firstUnread.c_str());
    return result;
}

struct Command {
    const char* name;
    int minArguments;
    int maxArguments;
    int (*run)(const Options&, Arguments);
};

const Command kCommands[] = {
    {"publish", 2, 2, Publish}, {"lookup", 1, 2, Lookup},         {"list", 0, 1, List},
    {"delete", 1, 1, Delete},   {"deletetree", 1, 1, DeleteTree}, {"dump", 0, 0, Dump},
};

} // namespace

int main(int argc, char** argv) {
    Options options;
    int index = 0;
    int status = ParseOptions(argc, argv, index, options);
    if (status >= 0)
        return status;
    if (index >= argc)
        return Usage("a command is needed");
    for (const Command& command : kCommands) {
        if (strcmp(argv[index], command.name) != 0)
            continue;
        Arguments arguments{argc - index - 1, argv + index + 1};
        if (arguments.count < command.minArguments || arguments.count > command.maxArguments)
            return Usage("wrong number of arguments");
        if (options.timeoutMs < 0)
            options.timeoutMs = command.run == Dump ? kDumpTimeoutMs : kTimeoutMs;
        return command.run(options, arguments);
    }
    return Usage("unknown command");
}
