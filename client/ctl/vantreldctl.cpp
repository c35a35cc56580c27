// vantreldctl: the command line of the client library. Options, one
// command, its operands; the exit status is the library's result, and every
// failure prints one line on standard error. Each command is a row of
// kCommands: its name, its operands, its help and whether it has a JSON form.
#include "CommandLine.h"
#include "DumpLines.h"
#include "JsonOutput.h"
#include "OperatorCommands.h"
#include "SettingsFile.h"
#include "SettingsReport.h"

#include "vantreld_client.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#ifndef VANTRELD_VERSION
#define VANTRELD_VERSION "unknown"
#endif

namespace {

using vantreldctl::DumpLine;
using vantreldctl::EscapeForLine;
using vantreldctl::JsonBytesField;
using vantreldctl::Options;
using vantreldctl::OutputFormat;

const int kUsageStatus = VLC_REFUSED;

const int kTimeoutMs = 5000;
// A dump reads the page and then every content: one bound for all of it.
const int kDumpTimeoutMs = 30000;

// The operands of the command.
struct Arguments {
    int count;
    char** values;
};

// A misused command line: one line on standard error, like every failure.
int Usage(const std::string& complaint) {
    fprintf(stderr, "vantreldctl: %s (vantreldctl help shows the usage)\n", complaint.c_str());
    return kUsageStatus;
}

// What a command line names in a message: keys may hold line ends.
std::string Shown(const char* word, const char* key) {
    return key ? std::string(word) + " " + EscapeForLine(key) : std::string(word);
}

// Reports a failed call with the library's message, and what to do next
// when there is a hint, and returns its result.
int Report(const std::string& what, int result, const std::string& hint = std::string()) {
    if (result != VLC_OK)
        fprintf(stderr, "vantreldctl: %s: %s%s\n", what.c_str(), vlc_message(), hint.c_str());
    return result;
}

bool MessageStartsWith(const char* prefix) {
    return strncmp(vlc_message(), prefix, strlen(prefix)) == 0;
}

// The hint for a refused change: the daemon's settings decide both cases.
std::string ChangeHint(bool publish) {
    if (MessageStartsWith("refused (403"))
        return ": the daemon takes changes from local peers only (ModifyLocalOnly, and "
               "AcceptLocalOnly for every request, in its settings)";
    if (publish && MessageStartsWith("refused (500"))
        return ": the table may be full (MaxTableMegabytes in the daemon's settings bounds it)";
    return std::string();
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
    int result = vlc_publish(o.host.c_str(), o.port, o.timeoutMs, a.values[0], a.values[1], nullptr,
                             nullptr);
    // The daemon answers a publish without a usable key with 404.
    if (result == VLC_NOT_FOUND) {
        fprintf(stderr,
                "vantreldctl: %s: invalid key: a key needs a name and no control characters\n",
                Shown("publish", a.values[0]).c_str());
        return result;
    }
    return Report(Shown("publish", a.values[0]), result, ChangeHint(true));
}

int Lookup(const Options& o, Arguments a) {
    char* content = nullptr;
    size_t length = 0;
    const char* query = a.count > 1 ? a.values[1] : nullptr;
    int result =
        vlc_lookup(o.host.c_str(), o.port, o.timeoutMs, a.values[0], query, &content, &length);
    if (result != VLC_OK) {
        Report(Shown("lookup", a.values[0]), result);
    } else if (o.output == OutputFormat::Json) {
        std::string record = "{" + JsonBytesField("key", a.values[0]) + ", " +
                             JsonBytesField("content", std::string(content, length)) + "}\n";
        if (!Output(record))
            result = VLC_REFUSED;
    } else if (!Output(content, length)) {
        result = VLC_REFUSED;
    }
    vlc_free(content);
    return result;
}

// The listing's lines as the daemon sends them ("D name" or "F name"),
// without the listing's closing empty line.
template <typename Visit> void ForEachListingLine(const char* text, size_t length, Visit visit) {
    for (size_t at = 0; at + 2 < length;) {
        const char* end = static_cast<const char*>(memchr(text + at, '\r', length - at));
        size_t lineEnd = end ? size_t(end - text) : length;
        visit(std::string(text + at, lineEnd - at));
        at = lineEnd + 2;
    }
}

// One level as JSON: the directories and the mappings below key, each a
// record with its whole key.
std::string ListingJson(const char* key, const char* text, size_t length) {
    std::string prefix = key && key[0] ? std::string(key) + "/" : std::string();
    std::string directories;
    std::string mappings;
    ForEachListingLine(text, length, [&](const std::string& line) {
        if (line.size() < 2)
            return;
        std::string& into = line[0] == 'D' ? directories : mappings;
        into += (into.empty() ? "{" : ", {") + JsonBytesField("key", prefix + line.substr(2)) + "}";
    });
    return "{" + JsonBytesField("key", key ? key : "") + ", \"directories\": [" + directories +
           "], \"mappings\": [" + mappings + "]}\n";
}

int List(const Options& o, Arguments a) {
    char* text = nullptr;
    size_t length = 0;
    const char* key = a.count > 0 ? a.values[0] : nullptr;
    int result =
        vlc_list_bounded(o.host.c_str(), o.port, o.timeoutMs, o.maxReplyBytes, key, &text, &length);
    if (result != VLC_OK) {
        vlc_free(text);
        return Report(Shown("list", key), result);
    }
    std::string out;
    if (o.output == OutputFormat::Json)
        out = ListingJson(key, text, length);
    else
        ForEachListingLine(text, length, [&](const std::string& line) { out += line + '\n'; });
    vlc_free(text);
    return Output(out) ? VLC_OK : VLC_REFUSED;
}

// Whether key has mappings below it (a listing with at least one line).
bool IsDirectory(const Options& o, const char* key) {
    char* text = nullptr;
    size_t length = 0;
    int result =
        vlc_list_bounded(o.host.c_str(), o.port, o.timeoutMs, o.maxReplyBytes, key, &text, &length);
    bool directory = result == VLC_OK && length > 2;
    vlc_free(text);
    return directory;
}

int Delete(const Options& o, Arguments a) {
    int result = vlc_delete(o.host.c_str(), o.port, o.timeoutMs, a.values[0], nullptr, nullptr);
    if (result == VLC_NOT_FOUND) {
        std::string message = vlc_message(); // before the listing replaces it
        const char* hint = IsDirectory(o, a.values[0])
                               ? ": a directory, not a mapping (deletetree deletes it with "
                                 "everything below it)"
                               : "";
        fprintf(stderr, "vantreldctl: %s: %s%s\n", Shown("delete", a.values[0]).c_str(),
                message.c_str(), hint);
        return result;
    }
    return Report(Shown("delete", a.values[0]), result, ChangeHint(false));
}

int DeleteTree(const Options& o, Arguments a) {
    return Report(
        Shown("deletetree", a.values[0]),
        vlc_delete_tree(o.host.c_str(), o.port, o.timeoutMs, a.values[0], nullptr, nullptr),
        ChangeHint(false));
}

// One mapping of a dump, as a line or as a JSON record.
std::string DumpEntry(const Options& o, const std::string& key, const std::string& content,
                      bool first) {
    if (o.output == OutputFormat::Text)
        return DumpLine(key, content);
    return std::string(first ? "" : ", ") + "{" + JsonBytesField("key", key) + ", " +
           JsonBytesField("content", content) + "}";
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
    std::string records; // the JSON form, written whole at the end
    auto emit = [&](const std::string& key, const std::string& content) {
        if (o.output == OutputFormat::Text)
            return Output(DumpLine(key, content));
        records += DumpEntry(o, key, content, records.empty());
        return true;
    };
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
        if (read == VLC_OK && !emit(mappings[i].key, std::string(content, length)))
            result = VLC_REFUSED;
        if (read == VLC_REFUSED) {
            if (unread++ == 0)
                firstUnread = EscapeForLine(mappings[i].key) + ": " + vlc_message();
            emit(mappings[i].key, mappings[i].shown_content);
            result = VLC_REFUSED;
        }
        if (read == VLC_NO_CONNECTION)
            result = LeftMs(end) == 0 ? DumpTimedOut(o)
                                      : Report(Shown("dump: lookup", mappings[i].key), read);
        vlc_free(content);
    }
    vlc_free(mappings);
    if (o.output == OutputFormat::Json && !Output("{\"mappings\": [" + records + "]}\n"))
        result = VLC_REFUSED;
    if (unread > 0)
        fprintf(stderr,
                "vantreldctl: dump: %zu content(s) could not be read exactly and are shown as "
                "the dump page gives them (first: %s)\n",
                unread, firstUnread.c_str());
    return result;
}

int Settings(const Options& o, Arguments) { return vantreldctl::PrintSettings(o); }

int Watch(const Options& o, Arguments a) {
    return vantreldctl::Watch(o, a.count > 0 ? a.values[0] : nullptr);
}

int Status(const Options& o, Arguments) { return vantreldctl::Status(o); }

int Help(const Options&, Arguments a);

struct Command {
    const char* name;
    int minArguments;
    int maxArguments;
    int (*run)(const Options&, Arguments);
    bool json;            // has the -o json form
    const char* synopsis; // the operands
    const char* summary;  // one line of the usage text
    const char* details;  // further lines of "help COMMAND", or null
};

const Command kCommands[] = {
    {"publish", 2, 2, Publish, false, "KEY CONTENT", "store CONTENT under KEY",
     "A refused publish (500) may mean that the table is full: MaxTableMegabytes\n"
     "in the daemon's settings bounds it. Changes are taken from local peers\n"
     "only unless the settings say otherwise (ModifyLocalOnly).\n"},
    {"lookup", 1, 2, Lookup, true, "KEY [QUERY]",
     "print the content of KEY, each %p replaced by QUERY",
     "The content is printed as stored, without a line end of its own; with\n"
     "-o json as {\"key\": ..., \"content\": ...}.\n"},
    {"list", 0, 1, List, true, "[KEY]", "print the directories (D) and mappings (F) below KEY",
     "With -o json: {\"key\": ..., \"directories\": [...], \"mappings\": [...]},\n"
     "each entry a record with its whole key.\n"},
    {"delete", 1, 1, Delete, false, "KEY", "remove the mapping of KEY",
     "A directory is removed with deletetree.\n"},
    {"deletetree", 1, 1, DeleteTree, false, "KEY", "remove KEY and every mapping below it",
     nullptr},
    {"dump", 0, 0, Dump, true, "", "print every mapping as KEY<TAB>CONTENT",
     "Backslash, tab, CR and LF are written as \\\\, \\t, \\r and \\n; with -o json as\n"
     "{\"mappings\": [{\"key\": ..., \"content\": ...}, ...]}.\n"},
    {"watch", 0, 1, Watch, true, "[PREFIX]", "print each change (at or below PREFIX) as it happens",
     "Each change on a line: REVISION<TAB>KIND<TAB>KEY<TAB>CONTENT, KIND put, delete\n"
     "or deletetree, escaped as dump escapes; with -o json as {\"revision\": ...,\n"
     "\"kind\": ..., \"key\": ..., \"content\": ...}. From now on, or after the\n"
     "revision --since names. Reads the operator port (--operator-port).\n"},
    {"status", 0, 0, Status, true, "", "print the daemon's health and table figures",
     "One line per figure as \"name: value\"; with -o json the daemon's health\n"
     "report. Reads the operator port (--operator-port).\n"},
    {"settings", 0, 0, Settings, false, "",
     "show the settings files a daemon could read and the values in force",
     "Lists the file of a daemon started by you, of one started by root (below\n"
     "its new root /tmp) and of the installed systemd unit, the one whose port\n"
     "vantreldctl and vantreld-mirror take, the values in force and every\n"
     "problem with them. Exit status 1 when there is a problem.\n"},
    {"help", 0, 1, Help, false, "[COMMAND]", "show this text, or what COMMAND does", nullptr},
};

const char kExitStatusHelp[] =
    "Exit status: 0 done, 1 not found (or a settings problem), 2 refused, too large\n"
    "or unexpected reply, 3 no connection, time-out, a reply past its bound or not\n"
    "the daemon's.\n";

const Command* FindCommand(const char* name) {
    for (const Command& command : kCommands)
        if (strcmp(name, command.name) == 0)
            return &command;
    return nullptr;
}

std::string CommandLine(const Command& command) {
    std::string line = std::string(command.name) + " " + command.synopsis;
    return line.back() == ' ' ? line.substr(0, line.size() - 1) : line;
}

void PrintUsage() {
    std::string text = "Usage: vantreldctl [OPTIONS] COMMAND [OPTIONS] [OPERANDS]\nCommands:\n";
    for (const Command& command : kCommands) {
        std::string line = "  " + CommandLine(command);
        line.resize(line.size() < 24 ? 24 : line.size() + 1, ' ');
        text += line + command.summary + "\n";
    }
    fputs(text.c_str(), stdout);
    fputs(vantreldctl::kOptionsHelp, stdout);
    fputs(kExitStatusHelp, stdout);
}

int PrintCommandHelp(const Command& command) {
    printf("Usage: vantreldctl [OPTIONS] %s\n%s.\n", CommandLine(command).c_str(), command.summary);
    if (command.details)
        fputs(command.details, stdout);
    return VLC_OK;
}

int Help(const Options&, Arguments a) {
    if (a.count == 0) {
        PrintUsage();
        return VLC_OK;
    }
    const Command* command = FindCommand(a.values[0]);
    if (command == nullptr)
        return Usage("help: unknown command " + EscapeForLine(a.values[0]));
    return PrintCommandHelp(*command);
}

// Reads the options from argv[index] on, up to the first operand; -1 to go
// on, else the exit status.
int ReadOptions(int argc, char** argv, int& index, Options& options, const Command* command,
                bool& optionsEnded) {
    while (!optionsEnded && index < argc) {
        std::string complaint;
        switch (vantreldctl::ParseOption(argc, argv, index, options, complaint)) {
        case vantreldctl::OptionResult::NotAnOption:
            return -1;
        case vantreldctl::OptionResult::Taken:
            break;
        case vantreldctl::OptionResult::EndOfOptions:
            optionsEnded = true;
            break;
        case vantreldctl::OptionResult::Help:
            return command ? PrintCommandHelp(*command) : (PrintUsage(), VLC_OK);
        case vantreldctl::OptionResult::Version:
            printf("vantreldctl %s\n", VANTRELD_VERSION);
            return VLC_OK;
        case vantreldctl::OptionResult::Invalid:
            return Usage(complaint);
        }
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    int index = 1;
    bool optionsEnded = false;
    int status = ReadOptions(argc, argv, index, options, nullptr, optionsEnded);
    if (status >= 0)
        return status;
    if (index >= argc)
        return Usage("a command is needed");
    const Command* command = FindCommand(argv[index]);
    if (command == nullptr)
        return Usage("unknown command " + EscapeForLine(argv[index]));
    ++index;
    status = ReadOptions(argc, argv, index, options, command, optionsEnded);
    if (status >= 0)
        return status;
    Arguments arguments{argc - index, argv + index};
    if (arguments.count < command->minArguments || arguments.count > command->maxArguments)
        return Usage("wrong number of arguments for " + CommandLine(*command));
    if (options.output == OutputFormat::Json && !command->json)
        return Usage(std::string("-o json is for lookup, list, dump, watch and status, not ") +
                     command->name);
    if (options.timeoutMs < 0)
        options.timeoutMs = command->run == Dump ? kDumpTimeoutMs : kTimeoutMs;
    if (!options.portGiven)
        options.port = vantreld_settings::ClientDefaultPort();
    return command->run(options, arguments);
}
