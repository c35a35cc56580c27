// The JSON bodies of the operator port's snapshot and change replies, read
// into one vlc_feed block: an object with "epoch" (a string), "revision",
// "oldest", "more" and an array "mappings" or "changes" of records with
// "revision", "kind" ("put", "delete", "deletetree"), "key" and "content",
// or "key_base64" / "content_base64" for bytes that are not UTF-8. Members
// it does not know are passed over; a body that is not of this shape is
// refused whole.
#ifndef VANTRELD_CLIENT_FEED_H
#define VANTRELD_CLIENT_FEED_H

#include "vantreld_client.h"

#include <cstddef>

namespace vantreldclient {

enum class FeedParse { kDone, kMalformed, kNoMemory };

FeedParse ParseFeed(const char* body, size_t length, vlc_feed** feed);

// The text of a JSON error body's "error" member, cut to fit out (at least
// one byte); false when the body is no such object.
bool ReadJsonError(const char* body, size_t length, char* out, size_t size);

} // namespace vantreldclient

#endif
