/*
 * Builds JSON fragments as strings for the caller to join. JsonBytesField picks the form: bytes
 * that pass IsValidUtf8 go through JsonString as they are, others through Base64 first, with the
 * field name changed to match.
 */
#include "JsonOutput.h"

#include "crux/Utf8Check.h"

#include <cstdio>

namespace vantreldctl {

bool IsValidUtf8(const std::string& text) {
    const unsigned char* first = reinterpret_cast<const unsigned char*>(text.data());
    return zv::crux::IsWellFormedUtf8(first, first + text.size());
}

std::string Base64(const std::string& bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t at = 0; at < bytes.size(); at += 3) {
        // The cast to unsigned char keeps a byte from 0x80 up from being sign-extended over the
        // rest of the group.
        unsigned long group = (unsigned long)(unsigned char)bytes[at] << 16;
        if (at + 1 < bytes.size())
            group |= (unsigned long)(unsigned char)bytes[at + 1] << 8;
        if (at + 2 < bytes.size())
            group |= (unsigned char)bytes[at + 2];
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        // A short last group is padded: the single byte "M" (0x4D) gives the indexes 19 and 16,
        // then two "=", so "TQ==".
        out += at + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
        out += at + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
    }
    return out;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        unsigned char byte = (unsigned char)c;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            // Bytes from 0x80 up pass unchanged, so the result is valid JSON only if the text was
            // valid UTF-8.
            out += c;
        }
    }
    return out + "\"";
}

std::string JsonBytesField(const std::string& name, const std::string& bytes) {
    if (IsValidUtf8(bytes))
        return JsonString(name) + ": " + JsonString(bytes);
    return JsonString(name + "_base64") + ": " + JsonString(Base64(bytes));
}

} // namespace vantreldctl
