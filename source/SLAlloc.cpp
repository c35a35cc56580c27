#include "SLAlloc.h"

#include <cstdlib>
#include <cstring>

SLReallocFunc gSLRealloc = realloc;

char* SLCopyString(const char* text)
{
    size_t size = strlen(text) + 1;
    char* copy = static_cast<char*>(gSLRealloc(nullptr, size));
    if (copy)
        memcpy(copy, text, size);
    return copy;
}
