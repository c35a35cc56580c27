/*
 * Loads each candidate settings file in turn and prints its state with the problems found in it,
 * then the port and the values in force. The first candidate that is there supplies those values;
 * with none there, the defaults stand. Problems reach the report through a callback that gathers
 * them per file, while a running total over all files decides the exit status.
 */
#include "SettingsReport.h"

#include "DaemonSettings.h"
#include "SettingsFile.h"

#include <cstdio>
#include <string>

namespace vantreldctl {

namespace {

using namespace vantreld_settings;

struct Problems {
    std::string lines;
    int count = 0;
};

// Called back while a file is loading, before its state is known, so the lines are kept here and
// printed below that file's heading. The context must point to a live Problems.
void CollectProblem(const char* line, void* context) {
    Problems& problems = *static_cast<Problems*>(context);
    problems.lines += std::string("    problem: ") + line + "\n";
    ++problems.count;
}

const char* StateText(FileState state) {
    switch (state) {
    case FileState::Missing:
        return "not there";
    case FileState::Ignored:
        return "there, ignored";
    default:
        return "there, read";
    }
}

void PrintValues(const SettingValues& values) {
    for (int id = 0; id < kSettingCount; ++id) {
        char text[32];
        FormatValue(SettingId(id), values.value[id], text, sizeof text);
        printf("  %s = %s%s\n", kSettingRules[id].key, text,
               values.fromFile[id] ? "" : " (default)");
    }
}

} // namespace

int PrintSettings(const Options& options) {
    Candidate candidates[kMaxCandidates];
    int count = SettingsCandidates(candidates);
    SettingValues chosenValues;
    SetDefaults(chosenValues);
    int chosen = -1;
    int problemCount = 0;
    printf("Settings files a daemon could read, in the order vantreldctl and "
           "vantreld-mirror take them:\n");
    for (int i = 0; i < count; ++i) {
        const Candidate& candidate = candidates[i];
        SettingValues values;
        // Each file starts from its own defaults, so nothing carries over from an earlier
        // candidate.
        SetDefaults(values);
        Problems problems;
        Reporter reporter;
        reporter.report = CollectProblem;
        reporter.context = &problems;
        FileState state = LoadSettingsFile(candidate.path, candidate.rootOnly, candidate.rootLength,
                                           values, reporter);
        // An ignored file is taken too: with states Missing, Ignored and read, chosen becomes 1
        // and stays there, yet the third file is still loaded and its problems count.
        if (state != FileState::Missing && chosen < 0) {
            chosen = i;
            chosenValues = values;
        }
        std::string readers = candidate.reader;
        if (candidate.alsoReader)
            readers += std::string(", and ") + candidate.alsoReader;
        printf("  %s: %s: %s%s\n%s", readers.c_str(), candidate.path, StateText(state),
               chosen == i ? " (the one taken)" : "", problems.lines.c_str());
        problemCount += problems.count;
    }
    // A port from --port replaces only the line printed here; the values listed below still show
    // the file's or default port.
    unsigned short port = (unsigned short)chosenValues.value[kServiceLocatorPort];
    if (options.portGiven)
        printf("Port: %u, from --port\n", (unsigned)options.port);
    else if (chosen < 0)
        printf("Port: %u, the default (no settings file is there)\n", (unsigned)port);
    else
        printf("Port: %u, from %s\n", (unsigned)port, candidates[chosen].path);
    if (chosen < 0)
        printf("In force (no settings file, the defaults):\n");
    else
        printf("In force for %s:\n", candidates[chosen].reader);
    PrintValues(chosenValues);
    if (problemCount > 0)
        printf("%d problem(s): each is said above; the daemon prints the same lines when it "
               "starts.\n",
               problemCount);
    return problemCount > 0 ? 1 : 0;
}

} // namespace vantreldctl
