#include "SLStringMatch.h"

#include <cstddef>

namespace {

// toupper in the C locale, the daemon's only locale, without a library call.
inline unsigned char UpperAscii(unsigned char c)
{
    return c >= 'a' && c <= 'z' ? (unsigned char)(c - 'a' + 'A') : c;
}

} // namespace

// One pass over the prefix: text ending first is the too-short case.
long StringMatches(const char* text, const char* prefix)
{
    if (!text)
        text = "";
    if (!prefix)
        prefix = "";
    for (size_t i = 0; prefix[i] != '\0'; ++i) {
        unsigned char a = (unsigned char)text[i];
        unsigned char b = (unsigned char)prefix[i];
        if (a == '\0' || (a != b && UpperAscii(a) != UpperAscii(b)))
            return 0;
    }
    return 1;
}
