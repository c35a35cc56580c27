// Whether bytes are well-formed UTF-8 as the Unicode standard defines it:
// sequences of one to four bytes, no overlong form, no surrogate, nothing
// above U+10FFFF. Stricter than the codec of Utf8ToWide.h, which follows
// RFC 2279; this is the test for text that is labelled as UTF-8 for others
// (a browser, a JSON reader). Never throws; no state.
#pragma once

namespace zv {
namespace crux {

bool IsWellFormedUtf8(const unsigned char* first, const unsigned char* last);

} // namespace crux
} // namespace zv
