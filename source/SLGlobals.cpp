#include "SLGlobals.h"

#include "DaemonSettings.h"
#include "SettingsFile.h"

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>

unsigned short gServiceLocatorPort = 3580;
long gAcceptLocalOnly = 0;
long gModifyLocalOnly = 1;
unsigned long gMaxTableMegabytes = 64;
unsigned long gMaxReplyMegabytes = 0;
unsigned long gLocalSlotReserve = 64;
unsigned long gChangeLogEntries = 100000;
unsigned long gChangeLogMegabytes = 16;
unsigned short gOperatorPort = 3581;
long gOperatorPortConfigured = 0;
unsigned long gOperatorAddress = 0x7F000001; // 127.0.0.1
unsigned long gOperatorConnections = 64;
SLRegistry* gRegistry = nullptr;
long gStartedByRoot = 0;

namespace {

using namespace vantreld_settings;

// Where the port came from, for the line a failed start adds.
char gServiceLocatorPortOrigin[kPathSize + 32] = "the default";

void ReportSettingsProblem(const char* line, void*)
{
    fprintf(stderr, "vantreld: %s\n", line);
}

// The restriction to local peers that an ignored settings file asks for:
// "AcceptLocalOnly = True", "ModifyLocalOnly = True" (the default today,
// but written down it is the administrator's, and whether the rest of the
// file would have weakened it cannot be known), "a restriction" for a file
// that cannot be read and so may hold one, or null. An entry that is no
// file (a folder, a pipe, a link to nothing) holds no settings.
const char* IgnoredFileRestriction(const char* path)
{
    struct stat info;
    bool found = stat(path, &info) == 0;
    if (found ? !S_ISREG(info.st_mode) : errno != EACCES)
        return nullptr;
    SettingValues values;
    SetDefaults(values);
    if (!found || !ReadSettingsFile(path, values, Reporter()))
        return "a restriction";
    if (values.fromFile[kAcceptLocalOnly] && values.value[kAcceptLocalOnly] == 1)
        return "AcceptLocalOnly = True";
    if (values.fromFile[kModifyLocalOnly] && values.value[kModifyLocalOnly] == 1)
        return "ModifyLocalOnly = True";
    return nullptr;
}

} // namespace

bool ReadSettingsFromINIFile()
{
    SettingValues values;
    SetDefaults(values);
    values.value[kServiceLocatorPort] = gServiceLocatorPort;
    values.value[kAcceptLocalOnly] = gAcceptLocalOnly ? 1 : 0;
    values.value[kModifyLocalOnly] = gModifyLocalOnly ? 1 : 0;
    values.value[kMaxTableMegabytes] = gMaxTableMegabytes;
    values.value[kMaxReplyMegabytes] = gMaxReplyMegabytes;
    values.value[kLocalSlotReserve] = gLocalSlotReserve;
    values.value[kChangeLogEntries] = gChangeLogEntries;
    values.value[kChangeLogMegabytes] = gChangeLogMegabytes;
    values.value[kOperatorPort] = gOperatorPort;
    values.value[kOperatorAddress] = gOperatorAddress;
    values.value[kOperatorConnections] = gOperatorConnections;

    // Run by root, the daemon reads below its new root /tmp, where every
    // local user may create files: it chooses the folder and trusts the file
    // only by what root alone can have made there.
    char path[kPathSize];
    Reporter reporter;
    reporter.report = ReportSettingsProblem;
    FileState state = FileState::Missing;
    if (SettingsPath(path, sizeof path, gStartedByRoot != 0))
        state = LoadSettingsFile(path, gStartedByRoot != 0, 0, values, reporter);
    // Serving with the defaults would give less protection than the file
    // asks for: the daemon does not start.
    const char* restriction = state == FileState::Ignored ? IgnoredFileRestriction(path) : nullptr;
    if (restriction != nullptr) {
        fprintf(stderr, "vantreld: not starting: the ignored settings file %s asks for %s; mend or remove it\n", path,
            restriction);
        return false;
    }

    gServiceLocatorPort = (unsigned short)values.value[kServiceLocatorPort];
    gAcceptLocalOnly = (long)values.value[kAcceptLocalOnly];
    gModifyLocalOnly = (long)values.value[kModifyLocalOnly];
    gMaxTableMegabytes = values.value[kMaxTableMegabytes];
    // Not set in the file: the table's bound, whatever that is.
    gMaxReplyMegabytes = values.fromFile[kMaxReplyMegabytes] ? values.value[kMaxReplyMegabytes] : 0;
    gLocalSlotReserve = values.value[kLocalSlotReserve];
    gChangeLogEntries = values.value[kChangeLogEntries];
    gChangeLogMegabytes = values.value[kChangeLogMegabytes];
    gOperatorPort = (unsigned short)values.value[kOperatorPort];
    gOperatorPortConfigured = state == FileState::Read && values.fromFile[kOperatorPort];
    gOperatorAddress = values.value[kOperatorAddress];
    gOperatorConnections = values.value[kOperatorConnections];
    if (gAcceptLocalOnly)
        gModifyLocalOnly = 1;
    if (state == FileState::Read && values.fromFile[kServiceLocatorPort])
        snprintf(gServiceLocatorPortOrigin, sizeof gServiceLocatorPortOrigin, "ServiceLocatorPort in %s", path);
    else
        snprintf(gServiceLocatorPortOrigin, sizeof gServiceLocatorPortOrigin, "the default");
    return true;
}

const char* ServiceLocatorPortOrigin()
{
    return gServiceLocatorPortOrigin;
}
