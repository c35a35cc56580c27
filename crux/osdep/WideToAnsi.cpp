/*
 * Converts a wide range to narrow bytes, sending the encoding "carbon" to its own converter and
 * other names to iconv. The allocating forms all end in the one that sizes a buffer, converts into
 * it and adds the terminator. Their callers own the array and release it with delete[].
 */
#include "crux/osdep/WideToAnsi.h"

#include <climits>
#include <cstring>
#include <cwchar>

#include "crux/SafeInteger.h"
#include "crux/exception/OutOfRange.h"
#include "crux/osdep/CarbonWideToAnsi.h"
#include "crux/osdep/IConv.h"

namespace zv {
namespace crux {
namespace osdep {

namespace {

const char kUnit[] = "zv/crux/osdep/WideToAnsi";
const int kLineSizeUnknown = 88;

bool IsCarbon(const char* encoding) { return encoding && std::strcmp(encoding, "carbon") == 0; }

unsigned long InputLength(const wchar_t* begin, const wchar_t* end) {
    // A null or reversed range counts as empty, so a negative distance never turns into a huge
    // unsigned length.
    return begin && end > begin ? static_cast<unsigned long>(end - begin) : 0;
}

} // namespace

unsigned long GetWideToAnsiRequiredBufferLength(const wchar_t* begin, const wchar_t* end,
                                                const char* encoding) {
    if (IsCarbon(encoding))
        return GetCarbonWideToAnsiRequiredBufferLength(begin, end);
    return SafeInteger<unsigned long>(InputLength(begin, end))
        .multiply(SafeInteger<unsigned long>(sizeof(wchar_t)))
        .get();
}

unsigned long WideToAnsiNoAlloc(const wchar_t* begin, const wchar_t* end, const char* encoding,
                                char* out, char*& outEnd) {
    if (InputLength(begin, end) == 0) {
        outEnd = out;
        return 0;
    }
    if (IsCarbon(encoding))
        return CarbonWideToAnsi(begin, end, out, outEnd);
    // A missing name means the locale encoding, as the empty name does.
    return IConv<wchar_t, char>(begin, end, "UTF-32LE", out, outEnd, encoding ? encoding : "");
}

void WideToAnsi(const wchar_t* begin, const wchar_t* end, const char* encoding, char*& outBegin,
                char*& outEnd) {
    if (InputLength(begin, end) == 0) {
        outBegin = outEnd = new char[1]();
        return;
    }
    const unsigned long n = GetWideToAnsiRequiredBufferLength(begin, end, encoding);
    // With this value n + 1 would wrap to 0, and the terminator would land outside the allocation.
    if (n == ULONG_MAX)
        exception::ThrowException(exception::OutOfRange(), kUnit, kLineSizeUnknown);
    char* const buffer = new char[n + 1];
    // Goes in as the end of the capacity and comes back one past the last byte written. The extra
    // byte at buffer + n is kept out of that capacity, so a conversion that fills all n bytes
    // still leaves room for the terminator.
    char* written = buffer + n;
    try {
        WideToAnsiNoAlloc(begin, end, encoding, buffer, written);
    } catch (...) {
        // The buffer has not reached outBegin yet, so nobody else could release it.
        delete[] buffer;
        throw;
    }
    *written = 0;
    outBegin = buffer;
    outEnd = written;
}

char* WideToAnsi(const wchar_t* begin, const wchar_t* end, const char* encoding) {
    char* outBegin = nullptr;
    char* outEnd = nullptr;
    WideToAnsi(begin, end, encoding, outBegin, outEnd);
    return outBegin;
}

char* WideToAnsi(const wchar_t* text, const char* encoding) {
    // wcslen needs a real string, so null goes on as an empty range instead.
    if (!text)
        return WideToAnsi(text, text, encoding);
    return WideToAnsi(text, text + std::wcslen(text), encoding);
}

bool MakeWideToAnsiThrow(bool) { return false; }

} // namespace osdep
} // namespace crux
} // namespace zv
