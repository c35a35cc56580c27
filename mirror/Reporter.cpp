/*
 * Writes messages to standard error and keeps a set of tags for the faults already said. The
 * public methods of Reporter take the mutex and PrintLine() does not, so it must be called with
 * the mutex held.
 */
#include "Reporter.h"

#include <cstdio>

namespace mirror {

namespace {

void PrintLine(const std::string& message) {
    std::string line = "vantreld-mirror: " + message + "\n";
    fwrite(line.data(), 1, line.size(), stderr);
    fflush(stderr);
}

} // namespace

std::string Printable(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string shown;
    for (size_t i = 0; i < text.size() && i < 200; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // A newline becomes \x0a, so a key cannot start a line of its own. Escaping the backslash
        // keeps a literal \x0a in a key distinct from that. The limit counts input bytes: 200
        // newlines show as 800 characters.
        if (c < 32 || c >= 127 || c == '\\') {
            shown += "\\x";
            shown += kHex[c >> 4];
            shown += kHex[c & 15];
        } else {
            shown += char(c);
        }
    }
    if (text.size() > 200)
        shown += "...";
    return shown;
}

void Reporter::say(const std::string& message) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    PrintLine(message);
}

void Reporter::sayOnce(const std::string& tag, const std::string& message) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Said.count(tag) != 0)
        return;
    if (m_Said.size() >= kMaxRemembered) {
        if (!m_SaidFull)
            PrintLine("too many distinct problems; further ones are not reported");
        // Stays set after clear() makes room, so the closing line is printed once per Reporter.
        m_SaidFull = true;
        return;
    }
    m_Said.insert(tag);
    PrintLine(message);
}

void Reporter::clear(const std::string& tag) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Said.erase(tag);
}

void Reporter::clearPrefix(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The set is sorted, so tags sharing the prefix lie together from here.
    auto it = m_Said.lower_bound(prefix);
    while (it != m_Said.end() && it->compare(0, prefix.size(), prefix) == 0)
        it = m_Said.erase(it);
}

} // namespace mirror
