#pragma once

// The converters behind the encoding name "carbon": the platform's system
// encoding, which on this platform is UTF-8, converted through iconv. As for
// every other encoding, unconvertible input becomes "?" and no error is
// raised for it; only whole wide characters are written.

namespace zv {
namespace crux {
namespace osdep {

// Converts the system-encoded [begin, end) into [out, outEnd); on return
// outEnd points one past the last character written. Returns that count.
unsigned long CarbonAnsiToWide(const char* begin, const char* end, wchar_t* out, wchar_t*& outEnd);

} // namespace osdep
} // namespace crux
} // namespace zv
