#include "SLRegistryWalk.h"

#include "SLList.h"
#include "SLStringMatch.h"

#include <cstring>

void SLStripTrailingSlash(char* key)
{
    size_t length = strlen(key);
    if (length > 0 && key[length - 1] == '/')
        key[length - 1] = '\0';
}

bool SLIsInTree(const char* entryKey, const char* key, size_t keyLength)
{
    if (!StringMatches(entryKey, key))
        return false;
    char next = entryKey[keyLength];
    return next == '\0' || next == '/';
}

long SLListLevel(const char* const* keys, long count, const char* key, SLList* dirs, SLList* leaves)
{
    size_t prefixLength = strlen(key);
    long result = prefixLength == 0 ? 1 : 0;
    for (long i = 0; i < count; ++i) {
        const char* entryKey = keys[i];
        if (!StringMatches(entryKey, key))
            continue;
        const char* remainder = entryKey + prefixLength;
        if (prefixLength > 0 && *remainder != '/')
            continue;
        if (*remainder == '/')
            ++remainder;

        result = 1;
        const char* slash = strchr(remainder, '/');
        if (slash)
            dirs->AddItemIfNotDuplicate(remainder, static_cast<size_t>(slash - remainder));
        else
            leaves->AddItem(remainder);
        // A level with a name missing is no listing: stop at once.
        if (!dirs->IsComplete() || !leaves->IsComplete())
            break;
    }
    return result;
}
