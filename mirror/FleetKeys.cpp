/*
 * Folds ASCII letters only, byte by byte and without the locale, so bytes from 128 up, and with
 * them UTF-8 text, are compared as they stand. The checks keep no state.
 */
#include "FleetKeys.h"

#include <algorithm>

namespace mirror {

const char kFleetPrefix[] = "fleet/";

std::string FoldCase(const std::string& text) {
    std::string folded(text);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return folded;
}

namespace {

unsigned char Folded(char c) {
    return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

} // namespace

bool FoldedLess::operator()(const std::string& a, const std::string& b) const {
    size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        unsigned char x = Folded(a[i]), y = Folded(b[i]);
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

bool IsInFleetSubtree(const std::string& key) {
    const std::string prefix(kFleetPrefix);
    return key.size() >= prefix.size() && FoldCase(key.substr(0, prefix.size())) == prefix;
}

bool HasControlCharacter(const std::string& text) {
    // Read as unsigned, since a signed char would make each byte from 128 up negative and so count
    // it as below 32.
    for (unsigned char c : text)
        if (c < 32 || c == 127)
            return true;
    return false;
}

bool IsValidHostName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && !HasControlCharacter(name);
}

std::string PrefixRangeEnd(const std::string& prefix) {
    std::string end(prefix);
    while (!end.empty()) {
        unsigned char last = static_cast<unsigned char>(end.back());
        // Raising the last byte gives the first key past the prefix: "hosts/" ends at "hosts0". A
        // byte of 0xFF cannot be raised and is dropped, so "a" followed by 0xFF ends at "b".
        if (last < 0xFF) {
            end.back() = char(last + 1);
            return end;
        }
        end.pop_back();
    }
    return std::string(1, '\0'); // every key
}

} // namespace mirror
