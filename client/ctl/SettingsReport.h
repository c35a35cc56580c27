// "vantreldctl settings": the settings files a daemon could read, the one
// whose port the clients take, the values in force and every problem.
#ifndef VANTRELD_CTL_SETTINGSREPORT_H
#define VANTRELD_CTL_SETTINGSREPORT_H

#include "CommandLine.h"

namespace vantreldctl {

// Prints the report on standard output; 0, or 1 when a file has a problem.
int PrintSettings(const Options& options);

} // namespace vantreldctl

#endif
