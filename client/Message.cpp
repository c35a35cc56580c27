/*
 * Formats into a thread-local array and then replaces line ends in place. CurrentMessage hands out
 * that same array, so the thread's next SetMessage overwrites what an earlier pointer shows.
 */
#include "Message.h"

#include <cstdarg>
#include <cstdio>

namespace vantreldclient {

namespace {

thread_local char tMessage[512] = "no call made yet";

} // namespace

void SetMessage(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(tMessage, sizeof tMessage, format, arguments);
    va_end(arguments);
    for (char* p = tMessage; *p; ++p)
        if (*p == '\n' || *p == '\r')
            *p = ' ';
}

const char* CurrentMessage() { return tMessage; }

} // namespace vantreldclient
