#ifndef ZV_CRUX_OSDEP_CRITICALSECTION_H
#define ZV_CRUX_OSDEP_CRITICALSECTION_H

namespace zv {
namespace crux {
namespace osdep {

class UnixCriticalSection;

// A recursive lock that knows which thread owns it. It hides the system lock
// behind a heap-allocated UnixCriticalSection, to which every operation is
// forwarded; see there for the threading rules. Not copyable.
class CriticalSection {
public:
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void enter() const;
    bool tryEnter() const;
    void leave() const;
    bool inOwningThread() const;

private:
    UnixCriticalSection* impl_;
};

} // namespace osdep
} // namespace crux
} // namespace zv

#endif
