#pragma once

// Conversion between a narrow encoding and wide text through iconv.
//
// Wide text is always presented to iconv as "UTF-32LE". Unconvertible or
// malformed input never fails: each input unit iconv cannot take becomes one
// "?" in the output. A full output ends the conversion with the prefix that
// fits. Every call opens and closes its own converter, so calls are
// reentrant.

namespace zv {
namespace crux {
namespace osdep {

// Converts [begin, end) from fromEncoding into [out, outEnd) in toEncoding.
// On return outEnd points one past the last unit written; the result is the
// number of units written. Throws InvalidLocale when iconv cannot convert
// between the two encodings. Instantiated for char to wchar_t and wchar_t to
// char.
template <typename From, typename To>
unsigned long IConv(const From* begin, const From* end, const char* fromEncoding, To* out,
                    To*& outEnd, const char* toEncoding);

} // namespace osdep
} // namespace crux
} // namespace zv
