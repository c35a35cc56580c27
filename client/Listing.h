// The body of the daemon's plain-text listing: one line "D name" per
// directory and "F name" per leaf, each ended by CR LF, then one empty line.
#ifndef VANTRELD_CLIENT_LISTING_H
#define VANTRELD_CLIENT_LISTING_H

#include <cstddef>

namespace vantreldclient {

// Whether body has exactly that shape; anything else is not a listing.
bool IsListing(const char* body, size_t length);

} // namespace vantreldclient

#endif
