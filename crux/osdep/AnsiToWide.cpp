#include "crux/osdep/AnsiToWide.h"

#include <cstring>

#include "crux/SafeInteger.h"
#include "crux/osdep/CarbonAnsiToWide.h"
#include "crux/osdep/IConv.h"

namespace zv {
namespace crux {
namespace osdep {

namespace {

bool IsCarbon(const char* encoding) { return encoding && std::strcmp(encoding, "carbon") == 0; }

unsigned long InputLength(const char* begin, const char* end) {
    return begin && end > begin ? static_cast<unsigned long>(end - begin) : 0;
}

} // namespace

unsigned long GetAnsiToWideRequiredBufferLength(const char* begin, const char* end, const char*) {
    return InputLength(begin, end);
}

unsigned long AnsiToWideNoAlloc(const char* begin, const char* end, const char* encoding,
                                wchar_t* out, wchar_t*& outEnd) {
    if (InputLength(begin, end) == 0) {
        outEnd = out;
        return 0;
    }
    if (IsCarbon(encoding))
        return CarbonAnsiToWide(begin, end, out, outEnd);
    // A missing name means the locale encoding, as the empty name does.
    return IConv<char, wchar_t>(begin, end, encoding ? encoding : "", out, outEnd, "UTF-32LE");
}

void AnsiToWide(const char* begin, const char* end, const char* encoding, wchar_t*& outBegin,
                wchar_t*& outEnd) {
    const unsigned long n = InputLength(begin, end);
    if (n == 0) {
        outBegin = outEnd = new wchar_t[1]();
        return;
    }
    const SafeInteger<unsigned long> units =
        SafeInteger<unsigned long>(n) + SafeInteger<unsigned long>(1);
    units.multiply(SafeInteger<unsigned long>(sizeof(wchar_t)));
    wchar_t* const buffer = new wchar_t[units.get()];
    wchar_t* written = buffer + n;
    try {
        AnsiToWideNoAlloc(begin, end, encoding, buffer, written);
    } catch (...) {
        delete[] buffer;
        throw;
    }
    *written = 0;
    outBegin = buffer;
    outEnd = written;
}

wchar_t* AnsiToWide(const char* begin, const char* end, const char* encoding) {
    wchar_t* outBegin = nullptr;
    wchar_t* outEnd = nullptr;
    AnsiToWide(begin, end, encoding, outBegin, outEnd);
    return outBegin;
}

wchar_t* AnsiToWide(const char* text, int maxLength, const char* encoding) {
    if (!text || maxLength <= 0)
        return AnsiToWide(text, text, encoding);
    return AnsiToWide(text, text + strnlen(text, static_cast<size_t>(maxLength)), encoding);
}

bool MakeAnsiToWideThrow(bool) { return false; }

} // namespace osdep
} // namespace crux
} // namespace zv
