#include "SLChangeLog.h"

#include "SLAlloc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>

struct SLChangeLog::Block {
    SLRevision revision;
    SLChangeKind kind;
    bool hasContent;
    char* content; // after the key, in the block
    char key[1];
};

namespace {

const unsigned long kFirstRingCapacity = 64;
// Records lie in the buffer at this alignment (their revision's).
const size_t kRecordAlignment = 8;

} // namespace

SLChangeLog::SLChangeLog(unsigned long maxEntries, size_t maxBytes)
    : m_MaxEntries(maxEntries)
    , m_MaxBytes(maxBytes)
    , m_Buffer(nullptr)
    , m_Head(0)
    , m_Ring(nullptr)
    , m_Capacity(0)
    , m_First(0)
    , m_Count(0)
    , m_Bytes(0)
    , m_Base(0)
    , m_Revision(0)
    , m_WakeDescriptor(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    , m_WakeArmed(false)
{
}

SLChangeLog::~SLChangeLog()
{
    _DropAll();
    free(m_Buffer);
    if (m_WakeDescriptor >= 0)
        close(m_WakeDescriptor);
}

size_t SLChangeLog::_BlockSize(const char* key, const char* content)
{
    size_t size = offsetof(Block, key) + strlen(key) + 1 + (content ? strlen(content) + 1 : 0);
    return (size + kRecordAlignment - 1) & ~(kRecordAlignment - 1);
}

void SLChangeLog::_DropOldest()
{
    Block* oldest = m_Ring[m_First];
    m_Bytes -= _BlockSize(oldest->key, oldest->hasContent ? oldest->content : nullptr);
    m_Base = oldest->revision;
    m_First = (m_First + 1) % m_Capacity;
    if (--m_Count == 0)
        m_Head = 0;
}

// The records held lie from the oldest (the tail) to m_Head, wrapping at
// the buffer's end once the newest went back to its start.
char* SLChangeLog::_PlaceFor(size_t size) const
{
    if (m_Count == 0)
        return size <= m_MaxBytes ? m_Buffer : nullptr;
    size_t tail = static_cast<size_t>(reinterpret_cast<char*>(m_Ring[m_First]) - m_Buffer);
    if (tail >= m_Head) // wrapped: the room lies between the newest and the oldest
        return size <= tail - m_Head ? m_Buffer + m_Head : nullptr;
    if (size <= tail)
        return m_Buffer;
    return size <= m_MaxBytes - m_Head ? m_Buffer + m_Head : nullptr;
}

void SLChangeLog::_DropAll()
{
    while (m_Count > 0)
        _DropOldest();
    free(m_Ring);
    m_Ring = nullptr;
    m_Capacity = 0;
    m_First = 0;
    m_Bytes = 0;
    m_Base = m_Revision;
}

bool SLChangeLog::_GrowRing()
{
    unsigned long capacity = m_Capacity == 0 ? kFirstRingCapacity : m_Capacity * 2;
    if (capacity > m_MaxEntries)
        capacity = m_MaxEntries;
    // The ring holds pointers to the blocks (the sizeof check takes that for
    // a mistake).
    const size_t kSlotBytes = sizeof(Block*); // NOLINT(bugprone-sizeof-expression)
    size_t added = kSlotBytes * (capacity - m_Capacity);
    if (capacity <= m_Capacity || m_Bytes + added > m_MaxBytes)
        return false;
    Block** ring = static_cast<Block**>(gSLRealloc(nullptr, kSlotBytes * capacity));
    if (!ring)
        return false;
    for (unsigned long i = 0; i < m_Count; ++i)
        ring[i] = m_Ring[(m_First + i) % m_Capacity];
    free(m_Ring);
    m_Ring = ring;
    m_Capacity = capacity;
    m_First = 0;
    m_Bytes += added;
    return true;
}

void SLChangeLog::RegistryChanged(SLRevision revision, SLChangeKind kind, const char* key, const char* content)
{
    if (!m_Lock.Acquire())
        return;
    m_Revision = revision;
    size_t size = _BlockSize(key, content);
    // Room first: a full ring grows while the bounds allow, else the oldest
    // record makes way; then the bytes. A record the whole bound cannot
    // hold, or memory that runs out, ends in an empty log.
    if (m_Count == m_Capacity && !_GrowRing() && m_Count > 0)
        _DropOldest();
    while (m_Count > 0 && m_Bytes + size > m_MaxBytes)
        _DropOldest();
    if (!m_Buffer && size <= m_MaxBytes)
        m_Buffer = static_cast<char*>(gSLRealloc(nullptr, m_MaxBytes));
    char* place = nullptr;
    while (m_Buffer && !(place = _PlaceFor(size)) && m_Count > 0)
        _DropOldest();
    Block* block = nullptr;
    if (place && m_Count < m_Capacity && m_Bytes + size <= m_MaxBytes)
        block = reinterpret_cast<Block*>(place);
    if (!block) {
        _DropAll();
    } else {
        block->revision = revision;
        block->kind = kind;
        size_t keySize = strlen(key) + 1;
        memcpy(block->key, key, keySize);
        block->hasContent = content != nullptr;
        block->content = block->key + keySize;
        if (content)
            memcpy(block->content, content, strlen(content) + 1);
        m_Ring[(m_First + m_Count) % m_Capacity] = block;
        ++m_Count;
        m_Bytes += size;
        m_Head = static_cast<size_t>(place - m_Buffer) + size;
    }
    m_Lock.Release();
    if (m_WakeArmed.load(std::memory_order_relaxed)) {
        uint64_t one = 1;
        ssize_t written = write(m_WakeDescriptor, &one, sizeof one);
        (void)written; // a full counter is readable all the same
    }
}

SLChangeLog::ReadResult SLChangeLog::Read(SLRevision since, Visitor visit, void* context, Window* window)
{
    if (!m_Lock.Acquire()) {
        *window = Window { m_Base, m_Revision };
        return kGone;
    }
    *window = Window { m_Base, m_Revision };
    ReadResult result = since < m_Base || since > m_Revision ? kGone : kRead;
    if (result == kRead) {
        // Revisions in the log follow one another without a gap.
        unsigned long skip = static_cast<unsigned long>(since - m_Base);
        for (unsigned long i = skip; i < m_Count; ++i) {
            Block* block = m_Ring[(m_First + i) % m_Capacity];
            Record record = { block->revision, block->kind, block->key, block->hasContent ? block->content : nullptr };
            if (!visit(record, context))
                break;
        }
    }
    m_Lock.Release();
    return result;
}

SLChangeLog::Window SLChangeLog::GetWindow()
{
    Window window = { 0, 0 };
    if (!m_Lock.Acquire())
        return window;
    window = Window { m_Base, m_Revision };
    m_Lock.Release();
    return window;
}

size_t SLChangeLog::GetBytes()
{
    if (!m_Lock.Acquire())
        return 0;
    size_t bytes = m_Bytes;
    m_Lock.Release();
    return bytes;
}

void SLChangeLog::ClearWake()
{
    uint64_t count = 0;
    ssize_t got = read(m_WakeDescriptor, &count, sizeof count);
    (void)got; // nothing to read is as good as an emptied counter
}
