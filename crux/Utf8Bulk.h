// Internal to the codec and the string family: converting a whole text in
// as few walks as possible, for the conversions that allocate their result.
//
// Sizing an allocation by GetUtf8StringLength walks the input twice. The
// lead bytes (every byte that is not a continuation byte, 0x80 to 0xBF)
// count the characters of well-formed input exactly and can be counted
// without decoding; for malformed input they are never fewer than the units
// a decoder writes before it finds the fault. Utf8ToWideCounted then decodes
// into room of that size and reports malformed input exactly as
// GetUtf8StringLength does (same sequence, same line, 171 for a sequence cut
// short by the end), so a caller sees the same results and the same
// exceptions as with the count made first.
#pragma once

namespace zv {
namespace crux {

// Bytes of [first, last) that are not continuation bytes; 0 when first is
// null or first >= last.
unsigned long CountUtf8LeadBytes(const unsigned char* first, const unsigned char* last);

// Decodes all of [first, last) into [out, outEnd), which must hold
// CountUtf8LeadBytes(first, last) units; returns the units written.
// Malformed input throws InvalidSequence as GetUtf8StringLength would; the
// units before the fault are then written.
unsigned long Utf8ToWideCounted(const unsigned char* first, const unsigned char* last, wchar_t* out,
                                const wchar_t* outEnd);

// The room an encoder of [first, last) starts with: for a short text (up
// to 16,384 units) the longest form of every unit, so that it is walked
// once; otherwise the bytes of the text's start scaled to the whole text
// with a small margin, or one byte per unit when the start is ASCII, exact
// for text like its start, and the exact size when an estimate would be
// large. An encoder sizes what did not fit and gives back what it left.
unsigned long InitialUtf8Room(const wchar_t* first, const wchar_t* last);

} // namespace crux
} // namespace zv
