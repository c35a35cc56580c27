/*
 * Walks the body line by line and accepts it once only the closing CR LF is left.
 */
#include "Listing.h"

#include <cstring>

namespace vantreldclient {

bool IsListing(const char* body, size_t length) {
    size_t at = 0;
    for (;;) {
        if (length - at == 2)
            return body[at] == '\r' && body[at + 1] == '\n';
        if (length - at < 4 || (body[at] != 'D' && body[at] != 'F') || body[at + 1] != ' ')
            return false;
        const char* end = static_cast<const char*>(memchr(body + at, '\n', length - at));
        // The LF found lies past the letter and blank, so end[-1] stays within the line.
        if (!end || end[-1] != '\r')
            return false;
        at = size_t(end - body) + 1;
    }
}

} // namespace vantreldclient
