// The tree rules of the registry's keys, shared by the walks over the table
// itself (under the registry's lock) and over a snapshot of it (without).
#ifndef SLREGISTRYWALK_H
#define SLREGISTRYWALK_H

#include <cstddef>

class SLList;

// Removes one trailing "/" from a non-empty key.
void SLStripTrailingSlash(char* key);

// Whether entryKey lies in the tree of key: key is its prefix (without
// case) and the prefix is followed by the end or "/". keyLength is
// strlen(key).
bool SLIsInTree(const char* entryKey, const char* key, size_t keyLength);

// Lists the level below key (without its trailing "/") over keys[0] to
// keys[count - 1] in their order: directories once each, in the order of
// their first entry, and leaves. 1 when the level exists (the root always
// does). Stops at once when a list cannot hold a name (SLList::IsComplete).
long SLListLevel(const char* const* keys, long count, const char* key, SLList* dirs, SLList* leaves);

#endif
