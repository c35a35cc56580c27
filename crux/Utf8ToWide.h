// UTF-8 to wide decoding of the foundation library's own UTF-8 codec.
//
// The codec follows RFC 2279: sequences of one to six bytes carrying values
// up to 0x7FFFFFFF. Values are not restricted to the Unicode range, so
// surrogates and values above U+10FFFF decode like any other value.
//
// Invalid input policy: every overlong form, every lone continuation byte,
// the bytes FE and FF, and every sequence that the end of the input cuts
// short throw InvalidSequence. The decoder never reads a byte at or beyond
// the end of its input. No state; every function may run on any thread.
#pragma once

namespace zv {
namespace crux {

// Number of characters (wide units) in [first, last); 0 when first is null.
unsigned long GetUtf8StringLength(const unsigned char* first, const unsigned char* last);

// Decodes all of [first, last) into [out, outEnd); returns the units written.
// Throws BufferOverflow when the output is too small. Writes no terminator.
unsigned long Utf8ToWide(const unsigned char* first, const unsigned char* last, wchar_t* out,
                         const wchar_t* outEnd);

// Decodes characters from cursor while there is room and advances cursor past
// them; returns the units written. Never throws BufferOverflow.
unsigned long Utf8ToWideNoOverflow(const unsigned char*& cursor, const unsigned char* last,
                                   wchar_t* out, const wchar_t* outEnd);

// Returns a new[] array holding the decoding of the n bytes at s and a zero
// unit; a null s gives an array holding only the zero unit.
wchar_t* Utf8ToWide(const unsigned char* s, unsigned long n);

// Decodes the one character at p into c and returns the position after it.
// At the end of the input (p null or p == last) sets c to 0 and returns p.
const unsigned char* ConvertNextUtf8Character(const unsigned char* p, const unsigned char* last,
                                              wchar_t& c);

} // namespace crux
} // namespace zv
