#include "SLGlobals.h"

#include <cstdlib>

unsigned short gServiceLocatorPort = 3580;
long gAcceptLocalOnly = 0;
long gModifyLocalOnly = 1;
SLRegistry* gRegistry = nullptr;

namespace
{

// ---- INTERIM: remove when the INI settings loader lands ----------------------
// Until then the settings come from the environment so that the daemon can be
// configured by its tests. The flags take 1 or 0; anything else is ignored.
void ReadInterimFlag(const char* name, long* flag)
{
    const char* value = getenv(name);
    if (value == nullptr)
        return;
    if (value[0] == '1' && value[1] == '\0')
        *flag = 1;
    else if (value[0] == '0' && value[1] == '\0')
        *flag = 0;
}

void ReadInterimSettings()
{
    const char* port = getenv("VANTRELD_INTERIM_PORT");
    if (port == nullptr)
        return;
    char* end = nullptr;
    unsigned long number = strtoul(port, &end, 10);
    if (end != port && *end == '\0')
        gServiceLocatorPort = (unsigned short)(number & 0xFFFF);
    ReadInterimFlag("VANTRELD_INTERIM_ACCEPT_LOCAL_ONLY", &gAcceptLocalOnly);
    ReadInterimFlag("VANTRELD_INTERIM_MODIFY_LOCAL_ONLY", &gModifyLocalOnly);
}
// ---- END INTERIM ---------------------------------------------------------------

} // namespace

void ReadSettingsFromINIFile()
{
    ReadInterimSettings();
    if (gAcceptLocalOnly)
        gModifyLocalOnly = 1;
}
