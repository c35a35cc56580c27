// Wide to UTF-8 encoding of the foundation library's own UTF-8 codec.
//
// Each wide unit, read as an unsigned 32-bit value, encodes to one to six
// bytes (RFC 2279). A unit of 0x80000000 or above (negative as wchar_t) has
// no such form and encodes to the single byte "?" (0x3F), so encoding never
// fails on a value. No state; every function may run on any thread.
#pragma once

namespace zv {
namespace crux {

// Bytes that [first, last) encodes to; 0 when first is null or first >= last.
unsigned long GetUtf8EncodingBytes(const wchar_t* first, const wchar_t* last);

// Bytes that the zero-terminated s encodes to; 0 when s is null.
unsigned long GetUtf8EncodingBytes(const wchar_t* s);

// Bytes of the longest prefix of whole characters whose encoding fits in limit.
unsigned long GetUtf8EncodingBytesWithBufferLimit(const wchar_t* first, const wchar_t* last,
                                                  unsigned long limit);

// Encodes all of [first, last) into [out, outEnd); returns the bytes written.
// Throws BufferOverflow when the output is too small. Writes no terminator.
unsigned long WideToUtf8(const wchar_t* first, const wchar_t* last, unsigned char* out,
                         const unsigned char* outEnd);

// Encodes whole characters from cursor while they fit and advances cursor
// past them; returns the bytes written. Never throws BufferOverflow.
unsigned long WideToUtf8NoOverflow(const wchar_t*& cursor, const wchar_t* last, unsigned char* out,
                                   const unsigned char* outEnd);

// Return a new[] array holding the UTF-8 form and a zero byte; a null input
// gives an array holding only the zero byte.
unsigned char* WideToUtf8(const wchar_t* s);
unsigned char* WideToUtf8(const wchar_t* first, const wchar_t* last);

} // namespace crux
} // namespace zv
