// The commands of vantreldctl that read the daemon's operator port: watch
// (follow the change feed) and status (health and table figures).
#ifndef VANTRELD_CTL_OPERATORCOMMANDS_H
#define VANTRELD_CTL_OPERATORCOMMANDS_H

#include "CommandLine.h"

namespace vantreldctl {

// watch [PREFIX]: prints each change as it happens (after --since, else from
// now on), until the program is stopped or the feed cannot go on (the exit
// status then says why, as for every command).
int Watch(const Options& options, const char* prefix);

// status: the daemon's health and the figures of its table.
int Status(const Options& options);

// How long one long poll of the watch waits for a change.
const int kWatchWaitSeconds = 30;

} // namespace vantreldctl

#endif
