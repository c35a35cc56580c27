#include "crux/osdep/CarbonAnsiToWide.h"

#include "crux/osdep/IConv.h"

namespace zv {
namespace crux {
namespace osdep {

unsigned long CarbonAnsiToWide(const char* begin, const char* end, wchar_t* out, wchar_t*& outEnd) {
    if (!begin || begin >= end) {
        outEnd = out;
        return 0;
    }
    return IConv<char, wchar_t>(begin, end, "UTF-8", out, outEnd, "UTF-32LE");
}

} // namespace osdep
} // namespace crux
} // namespace zv
