/*
 * Converts byte strings to padded Base64 text and back, passing each group of three bytes through
 * one 24-bit number read as four 6-bit values. The decoder accepts only text the encoder would
 * produce.
 */
#include "Base64.h"

#include <cstdint>

namespace mirror {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int ValueOf(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::string EncodeBase64(const std::string& bytes) {
    std::string text;
    // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Without the uint8_t casts, a negative char would sign-extend over its neighbours' bits.
        uint32_t n =
            (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        text += kAlphabet[(n >> 18) & 63];
        text += kAlphabet[(n >> 12) & 63];
        text += kAlphabet[(n >> 6) & 63];
        text += kAlphabet[n & 63];
    }
    size_t rest = bytes.size() - i;
    // One leftover byte gives two characters and "==", so "M" (0x4D) becomes "TQ=="; two give
    // three and "=".
    if (rest > 0) {
        uint32_t n = uint8_t(bytes[i]) << 16;
        if (rest == 2)
            n |= uint8_t(bytes[i + 1]) << 8;
        text += kAlphabet[(n >> 18) & 63];
        text += kAlphabet[(n >> 12) & 63];
        text += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

bool DecodeBase64(const std::string& text, std::string& bytes) {
    if (text.size() % 4 != 0)
        return false;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int pad = 0;
        // Elsewhere '=' reaches ValueOf, which returns -1, and decoding fails.
        if (last && text[i + 3] == '=')
            pad = text[i + 2] == '=' ? 2 : 1;
        uint32_t n = 0;
        for (int j = 0; j < 4; ++j) {
            int v = 0;
            if (j < 4 - pad) {
                v = ValueOf(text[i + j]);
                if (v < 0)
                    return false;
            }
            n = (n << 6) | uint32_t(v);
        }
        // Bits dropped by padding must be zero: "TR==" leaves 0x1000 and is refused.
        if ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0))
            return false;
        out += char((n >> 16) & 0xFF);
        if (pad < 2)
            out += char((n >> 8) & 0xFF);
        if (pad < 1)
            out += char(n & 0xFF);
    }
    // Reached only on success, so a failed decode leaves the caller's string unchanged.
    bytes.swap(out);
    return true;
}

} // namespace mirror
