#ifndef ZV_CRUX_OSDEP_UNIXCRITICALSECTION_H
#define ZV_CRUX_OSDEP_UNIXCRITICALSECTION_H

namespace zv {
namespace crux {
namespace osdep {

struct UnixCriticalSectionData;

// A recursive POSIX mutex that records its owning thread and how often the
// owner has entered it. The owner and count are written only by the thread
// that holds the mutex; inOwningThread may be asked from any thread.
// Destroying a held lock is not supported. Not copyable.
class UnixCriticalSection {
public:
    UnixCriticalSection();
    ~UnixCriticalSection();
    UnixCriticalSection(const UnixCriticalSection&) = delete;
    UnixCriticalSection& operator=(const UnixCriticalSection&) = delete;

    void enter() const;
    bool tryEnter() const;
    // Undoes one entry; a call from a thread that does not own the lock is
    // ignored.
    void leave() const;
    bool inOwningThread() const;

private:
    UnixCriticalSectionData* data_;
};

} // namespace osdep
} // namespace crux
} // namespace zv

#endif
