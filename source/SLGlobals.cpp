#include "SLGlobals.h"

#include "DaemonSettings.h"
#include "SettingsFile.h"

#include <cstdio>

unsigned short gServiceLocatorPort = 3580;
long gAcceptLocalOnly = 0;
long gModifyLocalOnly = 1;
unsigned long gMaxTableMegabytes = 64;
unsigned long gMaxReplyMegabytes = 0;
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

} // namespace

void ReadSettingsFromINIFile()
{
    SettingValues values;
    SetDefaults(values);
    values.value[kServiceLocatorPort] = gServiceLocatorPort;
    values.value[kAcceptLocalOnly] = gAcceptLocalOnly ? 1 : 0;
    values.value[kModifyLocalOnly] = gModifyLocalOnly ? 1 : 0;
    values.value[kMaxTableMegabytes] = gMaxTableMegabytes;
    values.value[kMaxReplyMegabytes] = gMaxReplyMegabytes;

    // Run by root, the daemon reads below its new root /tmp, where every
    // local user may create files: it trusts only what root alone can have
    // written there.
    char path[kPathSize];
    Reporter reporter;
    reporter.report = ReportSettingsProblem;
    FileState state = FileState::Missing;
    if (SettingsPath(path, sizeof path))
        state = LoadSettingsFile(path, gStartedByRoot != 0, 0, values, reporter);

    gServiceLocatorPort = (unsigned short)values.value[kServiceLocatorPort];
    gAcceptLocalOnly = (long)values.value[kAcceptLocalOnly];
    gModifyLocalOnly = (long)values.value[kModifyLocalOnly];
    gMaxTableMegabytes = values.value[kMaxTableMegabytes];
    // Not set in the file: the table's bound, whatever that is.
    gMaxReplyMegabytes = values.fromFile[kMaxReplyMegabytes] ? values.value[kMaxReplyMegabytes] : 0;
    if (gAcceptLocalOnly)
        gModifyLocalOnly = 1;
    if (state == FileState::Read && values.fromFile[kServiceLocatorPort])
        snprintf(gServiceLocatorPortOrigin, sizeof gServiceLocatorPortOrigin, "ServiceLocatorPort in %s", path);
    else
        snprintf(gServiceLocatorPortOrigin, sizeof gServiceLocatorPortOrigin, "the default");
}

const char* ServiceLocatorPortOrigin()
{
    return gServiceLocatorPortOrigin;
}
