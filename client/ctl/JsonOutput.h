// JSON text for vantreldctl's -o json: strings of UTF-8 text, and fields
// that carry keys and contents, which may hold any bytes. The field names
// are those of the daemon's operator interface: a text that is valid UTF-8
// goes in "name", any other in "name_base64", base64-encoded.
#ifndef VANTRELD_CTL_JSONOUTPUT_H
#define VANTRELD_CTL_JSONOUTPUT_H

#include <string>

namespace vantreldctl {

// True when text is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool IsValidUtf8(const std::string& text);

// Standard base64 with padding.
std::string Base64(const std::string& bytes);

// A JSON string literal of valid UTF-8 text, quotes included.
std::string JsonString(const std::string& text);

// "name": "text", or "name_base64": "..." when text is not valid UTF-8.
std::string JsonBytesField(const std::string& name, const std::string& bytes);

} // namespace vantreldctl

#endif
