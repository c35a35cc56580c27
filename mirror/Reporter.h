// The program's messages on standard error, each a line beginning with
// "vantreld-mirror: ". Many faults repeat every cycle while they last (an
// unreachable etcd, a key that cannot be imported); they are said once, and
// said again only after the fault has cleared. Shared by both threads: one
// mutex guards the memory of what was said.
#ifndef VANTRELD_MIRROR_REPORTER_H
#define VANTRELD_MIRROR_REPORTER_H

#include <mutex>
#include <set>
#include <string>

namespace mirror {

class Reporter {
public:
    // Prints the line.
    void say(const std::string& message);

    // Prints the line unless the same tag was said and not cleared since.
    // Beyond kMaxRemembered tags (hostile input can make any number), one
    // last line says that further ones are not reported.
    void sayOnce(const std::string& tag, const std::string& message);

    // Forgets a tag, so that it is said again the next time.
    void clear(const std::string& tag);

    // Forgets every tag beginning with the prefix.
    void clearPrefix(const std::string& prefix);

    static constexpr size_t kMaxRemembered = 1000;

private:
    std::mutex m_Mutex;
    std::set<std::string> m_Said;
    bool m_SaidFull = false;
};

// A key or name as a message shows it: control characters, the backslash
// and bytes beyond ASCII as \xNN, at most 200 bytes followed by "...".
std::string Printable(const std::string& text);

} // namespace mirror

#endif
