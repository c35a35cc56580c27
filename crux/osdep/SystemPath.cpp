/*
 * Converts names between wide and narrow text, accepting a result only when converting it back
 * reproduces the input.
 */
#include "crux/osdep/SystemPath.h"

#include "crux/exception/InvalidArgument.h"

#include <cstring>

namespace zv {
namespace crux {
namespace osdep {

bool TryNarrowPath(const WideString& path, AnsiString& narrow) {
    narrow = AnsiString(path);
    // The round trip alone could let an embedded zero through: "a", zero, "b" has length 3 but
    // strlen 1.
    if (std::strlen(narrow.c_str()) != narrow.length())
        return false;
    return WideString(narrow).exactCompare(path) == 0;
}

AnsiString NarrowPath(const WideString& path, const char* unit, int line) {
    AnsiString narrow;
    if (!TryNarrowPath(path, narrow))
        exception::ThrowException(exception::InvalidArgument(), unit, line);
    return narrow;
}

bool TryWidenName(const char* name, WideString& wide) {
    wide = WideString(name);
    return AnsiString(wide).exactCompare(name) == 0;
}

} // namespace osdep
} // namespace crux
} // namespace zv
