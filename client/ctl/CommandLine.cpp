/*
 * Reads one option per call of ParseOption, which tries the fixed words first and then goes
 * through kValueOptions. For each entry OptionValue decides whether the argument is that option,
 * finds its value and moves index past it; the entry's parse function then checks the value and
 * stores it in Options. A caller goes on from the new index while the result is Taken. An option
 * given twice keeps its last value.
 */
#include "CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vantreldctl {

const char kOptionsHelp[] =
    "Options (before the command or after it, up to its first operand):\n"
    "  --host HOST           the daemon's host (default 127.0.0.1)\n"
    "  --port PORT           its port (default: the first settings file there,\n"
    "                        as vantreldctl settings shows, else 3580)\n"
    "  --timeout SECONDS     bound on the whole command (default 5, for dump 30)\n"
    "  --max-reply-megabytes MB\n"
    "                        bound on a listing or dump page (default 256; a lookup\n"
    "                        reply is bounded at 64 KiB)\n"
    "  -o, --output FORMAT   text (default) or json, for lookup, list, dump, watch\n"
    "                        and status\n"
    "  --operator-port PORT  the daemon's operator port, for watch and status\n"
    "                        (default: the settings file's, else 3581, for the\n"
    "                        daemon of that file)\n"
    "  --since REVISION      watch: the changes after REVISION, not from now on\n"
    "  --help, --version\n";

namespace {

const unsigned long kMaxReplyMegabytes = 4096;

bool ParsePort(const char* text, unsigned short& port) {
    char* end = nullptr;
    errno = 0;
    unsigned long value = strtoul(text, &end, 10);
    // strtoul accepts a minus sign and wraps the result around, so a large negative number could
    // come out as a valid port; the sign is therefore looked for in the text itself.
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
    // A shift by 20 multiplies by 1048576, so 256 becomes 268435456 bytes.
    bytes = size_t(value) << 20;
    return true;
}

bool ParseTimeout(const char* text, int& timeoutMs) {
    char* end = nullptr;
    errno = 0;
    double seconds = strtod(text, &end);
    // Written as !(seconds > 0) so that NaN is refused too. The upper bound gives 2000000000
    // milliseconds, which still fits a 32-bit int.
    if (errno != 0 || end == text || *end != '\0' || !(seconds > 0) || seconds > 2000000)
        return false;
    timeoutMs = int(std::lround(seconds * 1000));
    // A tiny value such as 0.0001 rounds to 0 milliseconds; it is raised to 1 so that a positive
    // timeout never turns into zero.
    if (timeoutMs < 1)
        timeoutMs = 1;
    return true;
}

bool ParseRevision(const char* text, unsigned long long& revision) {
    char* end = nullptr;
    errno = 0;
    // Written even when the text is refused, so the value counts only when the result is true.
    revision = strtoull(text, &end, 10);
    // Asking for a digit first rules out the signs and blanks that strtoull would skip or accept.
    return errno == 0 && end != text && *end == '\0' && text[0] >= '0' && text[0] <= '9';
}

bool ParseOutput(const char* text, OutputFormat& output) {
    if (strcmp(text, "json") == 0)
        output = OutputFormat::Json;
    else if (strcmp(text, "text") == 0)
        output = OutputFormat::Text;
    else
        return false;
    return true;
}

// The value of an option given as "--name value" or "--name=value"; null
// when argv[index] is not that option. Moves index past what it used.
const char* OptionValue(int argc, char** argv, int& index, const char* name, bool& missing) {
    // For "--port", the argument "--port=80" yields "80" and moves index by one, and "--port"
    // followed by "80" moves it by two. "--portal" is not a match, since neither "=" nor the end
    // follows the name.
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
    // Null is also the answer for a different option, so missing is what tells the caller that the
    // name matched but nothing follows it.
    if (index + 1 >= argc) {
        missing = true;
        return nullptr;
    }
    index += 2;
    return argv[index - 1];
}

struct ValueOption {
    const char* name;
    bool (*parse)(const char* value, Options& options);
    // May be null only when parse cannot fail, as for --host: ParseOption assigns it to a
    // std::string, which must not be given null.
    const char* complaint;
};

// The lambdas capture nothing, which lets them convert to the plain function pointers of the
// table. Those for --port and --since also record whether the value was accepted.
const ValueOption kValueOptions[] = {
    {"--host",
     [](const char* value, Options& o) {
         o.host = value;
         return true;
     },
     nullptr},
    {"--port", [](const char* value, Options& o) { return o.portGiven = ParsePort(value, o.port); },
     "--port needs a number from 1 to 65535"},
    {"--timeout", [](const char* value, Options& o) { return ParseTimeout(value, o.timeoutMs); },
     "--timeout needs a positive number of seconds"},
    {"--max-reply-megabytes",
     [](const char* value, Options& o) { return ParseMegabytes(value, o.maxReplyBytes); },
     "--max-reply-megabytes needs a number from 1 to 4096"},
    {"--output", [](const char* value, Options& o) { return ParseOutput(value, o.output); },
     "--output needs text or json"},
    {"-o", [](const char* value, Options& o) { return ParseOutput(value, o.output); },
     "-o needs text or json"},
    {"--operator-port",
     [](const char* value, Options& o) { return ParsePort(value, o.operatorPort); },
     "--operator-port needs a number from 1 to 65535"},
    {"--since",
     [](const char* value, Options& o) { return o.sinceGiven = ParseRevision(value, o.since); },
     "--since needs a revision number"},
};

} // namespace

OptionResult ParseOption(int argc, char** argv, int& index, Options& options,
                         std::string& complaint) {
    const char* argument = argv[index];
    // An empty argument and a lone "-" are operands.
    if (argument[0] != '-' || argument[1] == '\0')
        return OptionResult::NotAnOption;
    if (strcmp(argument, "--") == 0) {
        ++index;
        return OptionResult::EndOfOptions;
    }
    if (strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0)
        return OptionResult::Help;
    if (strcmp(argument, "--version") == 0)
        return OptionResult::Version;
    for (const ValueOption& option : kValueOptions) {
        bool missing = false;
        const char* value = OptionValue(argc, argv, index, option.name, missing);
        if (missing) {
            complaint = std::string(option.name) + " lacks its value";
            return OptionResult::Invalid;
        }
        if (value == nullptr)
            continue;
        // By now index is past the option, so after a refused value it no longer points at the
        // argument complained about.
        if (!option.parse(value, options)) {
            complaint = option.complaint;
            return OptionResult::Invalid;
        }
        return OptionResult::Taken;
    }
    complaint = "unknown option " + std::string(argument);
    return OptionResult::Invalid;
}

} // namespace vantreldctl
