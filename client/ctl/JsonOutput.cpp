#include "JsonOutput.h"

#include <cstdio>

namespace vantreldctl {

namespace {

// The length of the UTF-8 sequence that starts at text[at], or 0 when it is
// not a well-formed one.
size_t SequenceLength(const std::string& text, size_t at) {
    unsigned char lead = (unsigned char)text[at];
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    unsigned long low = 0; // the smallest code point of this length
    unsigned long point = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, low = 0x80, point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, low = 0x800, point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, low = 0x10000, point = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i) {
        unsigned char next = (unsigned char)text[at + i];
        if ((next & 0xC0) != 0x80)
            return 0;
        point = (point << 6) | (next & 0x3F);
    }
    if (point < low || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

bool IsValidUtf8(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        size_t length = SequenceLength(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::string Base64(const std::string& bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t at = 0; at < bytes.size(); at += 3) {
        unsigned long group = (unsigned long)(unsigned char)bytes[at] << 16;
        if (at + 1 < bytes.size())
            group |= (unsigned long)(unsigned char)bytes[at + 1] << 8;
        if (at + 2 < bytes.size())
            group |= (unsigned char)bytes[at + 2];
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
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
