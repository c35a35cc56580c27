#include "crux/osdep/IConv.h"

#include <cerrno>
#include <cstddef>
#include <iconv.h>

#include "crux/exception/InvalidLocale.h"

namespace zv {
namespace crux {
namespace osdep {

namespace {

const char kUnit[] = "zv/crux/osdep/IConv";
const int kLineCannotOpen = 52;

// Owns one iconv descriptor for the length of one conversion.
class Converter {
public:
    Converter(const char* toEncoding, const char* fromEncoding)
        : mHandle(iconv_open(toEncoding, fromEncoding)) {
        if (mHandle == reinterpret_cast<iconv_t>(-1))
            exception::ThrowException(exception::InvalidLocale(), kUnit, kLineCannotOpen);
    }
    ~Converter() { iconv_close(mHandle); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // One iconv call; false when it stopped before the end of the input.
    bool step(char*& in, size_t& inLeft, char*& out, size_t& outLeft) {
        return iconv(mHandle, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1);
    }

private:
    iconv_t mHandle;
};

template <typename T> size_t ByteSize(const T* begin, const T* end) {
    return begin && end > begin ? static_cast<size_t>(end - begin) * sizeof(T) : 0;
}

} // namespace

template <typename From, typename To>
unsigned long IConv(const From* begin, const From* end, const char* fromEncoding, To* out,
                    To*& outEnd, const char* toEncoding) {
    Converter converter(toEncoding, fromEncoding);
    // iconv's interface takes non-const input although it never writes it.
    char* in = const_cast<char*>(reinterpret_cast<const char*>(begin));
    char* cursor = reinterpret_cast<char*>(out);
    size_t inLeft = ByteSize(begin, end);
    size_t outLeft = ByteSize<To>(out, outEnd);
    while (inLeft > 0 && outLeft > 0) {
        if (converter.step(in, inLeft, cursor, outLeft))
            continue;
        // A full output ends the conversion with what fitted, so that the
        // last character is not replaced by "?" merely for lack of room.
        if (errno == E2BIG || inLeft < sizeof(From) || outLeft < sizeof(To))
            break;
        const To replacement = static_cast<To>('?');
        *reinterpret_cast<To*>(cursor) = replacement;
        cursor += sizeof(To);
        outLeft -= sizeof(To);
        in += sizeof(From);
        inLeft -= sizeof(From);
    }
    const unsigned long written =
        static_cast<unsigned long>(cursor - reinterpret_cast<char*>(out)) / sizeof(To);
    outEnd = out + written;
    return written;
}

template unsigned long IConv<char, wchar_t>(const char*, const char*, const char*, wchar_t*,
                                            wchar_t*&, const char*);
template unsigned long IConv<wchar_t, char>(const wchar_t*, const wchar_t*, const char*, char*,
                                            char*&, const char*);

} // namespace osdep
} // namespace crux
} // namespace zv
