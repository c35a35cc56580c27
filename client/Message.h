// The one-line message of vlc_message: each public call sets it before it
// returns. Kept per thread, in a fixed buffer, so that concurrent calls never
// see each other's message and nothing needs freeing.
#ifndef VANTRELD_CLIENT_MESSAGE_H
#define VANTRELD_CLIENT_MESSAGE_H

namespace vantreldclient {

// printf-style; the result is cut to the buffer and any line end in it
// becomes a blank, so the message stays one line.
void SetMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* CurrentMessage();

} // namespace vantreldclient

#endif
