#include "crux/osdep/CarbonWideToAnsi.h"

#include <climits>

#include "crux/osdep/IConv.h"

namespace zv {
namespace crux {
namespace osdep {

namespace {
const unsigned long kMaxBytesPerCharacter = 4;
}

unsigned long CarbonWideToAnsi(const wchar_t* begin, const wchar_t* end, char* out, char*& outEnd) {
    if (!begin || begin >= end) {
        outEnd = out;
        return 0;
    }
    return IConv<wchar_t, char>(begin, end, "UTF-32LE", out, outEnd, "UTF-8");
}

unsigned long GetCarbonWideToAnsiRequiredBufferLength(const wchar_t* begin, const wchar_t* end) {
    if (!begin || begin >= end)
        return 0;
    const unsigned long n = static_cast<unsigned long>(end - begin);
    if (n > ULONG_MAX / kMaxBytesPerCharacter)
        return ULONG_MAX;
    return n * kMaxBytesPerCharacter;
}

} // namespace osdep
} // namespace crux
} // namespace zv
