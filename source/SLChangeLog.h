// SLChangeLog: the most recent changes of the registry, for the operator
// port's change feed.
//
// The server creates one log when the feed is on, makes it the registry's
// observer before any connection thread exists and destroys it after the
// registry. The registry calls RegistryChanged under its own lock, in
// revision order; the log then takes its own lock (always after the
// registry's, never the other way), so readers of the feed hold up no
// lookup. A record is revision, kind, key and content, laid one after
// another in one buffer of the byte bound's size that is used as a ring
// (made at the first record): the records never take blocks from the C
// allocator among the table's entries, where the holes the dropped ones
// left would keep the heap larger than both, and the log's memory is never
// more than its bound.
//
// Bounds: at most maxEntries records and maxBytes bytes (records and the
// ring of pointers to them); the oldest records are dropped to make room,
// and also when the free part of the buffer after the newest record is too
// short for the next. A new record goes to the buffer's start as soon as
// the records there have been dropped, so a log that holds little touches
// little more of its buffer than it holds. A record that cannot be stored
// (no memory, or larger than the whole bound) drops the whole log: the table's change is never refused for the
// log's sake, and a reader asking for a revision the log no longer holds is
// told so (kGone) and starts again from a snapshot.
//
// The window: the log holds every change after Base() up to Revision().
// A reader may ask for the changes after any revision from Base() to
// Revision(); anything else is gone.
//
// Waking: while a reader has armed it (SetWakeArmed), each record makes the
// descriptor of GetWakeDescriptor readable, so a poll loop learns of
// changes without a thread per waiting reader and without a cost to
// publishes when nobody waits.
#ifndef SLCHANGELOG_H
#define SLCHANGELOG_H

#include "SLPlatMutex.h"
#include "SLRegistry.h"

#include <atomic>
#include <cstddef>

class SLChangeLog : public SLRegistryObserver {
public:
    struct Record {
        SLRevision revision;
        SLChangeKind kind;
        const char* key;
        const char* content; // null unless kind is SLChangePut
    };
    struct Window {
        SLRevision base; // the changes after it are held
        SLRevision revision; // the newest change
    };
    enum ReadResult { kRead, kGone };
    // Called for each record read, under the log's lock; false stops.
    typedef bool (*Visitor)(const Record& record, void* context);

    SLChangeLog(unsigned long maxEntries, size_t maxBytes);
    ~SLChangeLog() override;

    // False when the wake descriptor cannot be made.
    bool IsUsable() const { return m_WakeDescriptor >= 0; }

    void RegistryChanged(SLRevision revision, SLChangeKind kind, const char* key, const char* content) override;

    // Visits the records after since, oldest first, until visit returns
    // false. kGone (nothing visited) when since lies outside the window.
    // The window is filled in either case.
    ReadResult Read(SLRevision since, Visitor visit, void* context, Window* window);
    Window GetWindow();
    size_t GetBytes();

    int GetWakeDescriptor() const { return m_WakeDescriptor; }
    void SetWakeArmed(bool armed) { m_WakeArmed.store(armed, std::memory_order_relaxed); }
    // Empties the wake descriptor.
    void ClearWake();

private:
    SLChangeLog(const SLChangeLog&) = delete;
    SLChangeLog& operator=(const SLChangeLog&) = delete;

    struct Block;
    static size_t _BlockSize(const char* key, const char* content);
    void _DropOldest();
    void _DropAll();
    bool _GrowRing();
    // Where in the buffer a record of size bytes fits now, or null.
    char* _PlaceFor(size_t size) const;

    const unsigned long m_MaxEntries;
    const size_t m_MaxBytes;
    SLPlatMutex m_Lock; // guards everything below
    char* m_Buffer; // m_MaxBytes bytes, or null before the first record
    size_t m_Head; // where the newest record ends in the buffer
    Block** m_Ring;
    unsigned long m_Capacity;
    unsigned long m_First; // ring position of the oldest record
    unsigned long m_Count;
    size_t m_Bytes; // of the records (as laid in the buffer) and the ring
    SLRevision m_Base;
    SLRevision m_Revision;

    int m_WakeDescriptor;
    std::atomic<bool> m_WakeArmed;
};

#endif
