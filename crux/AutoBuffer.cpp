#include "crux/AutoBuffer.h"

#include "crux/CompareBuffers.h"
#include "crux/NumericCast.h"
#include "crux/SafeInteger.h"
#include "crux/big_endian.h"
#include "crux/exception/BufferOverflow.h"
#include "crux/exception/DeserializationError.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace zv {
namespace crux {

namespace {

const char* const kUnit = "zv/crux/AutoBuffer";
// The ring failures carry fixed line stamps that callers compare against.
const int kRingTooSmallToWriteLine = 508;
const int kRingRecordTooLargeLine = 551;
const int kRingTooSmallForCountLine = 583;
const unsigned int kCountBytes = 4;
const unsigned int kMinimumSlack = 128;

unsigned int GrownCapacity(unsigned int need) {
    unsigned int slack = need / 10 < kMinimumSlack ? kMinimumSlack : need / 10;
    if (slack > std::numeric_limits<unsigned int>::max() - need)
        return need;
    return need + slack;
}

void WriteCount(unsigned int count, unsigned char* out) {
    for (unsigned int i = 0; i < kCountBytes; ++i)
        out[i] = static_cast<unsigned char>(count >> (8 * i));
}

unsigned int ReadCount(const unsigned char* in) {
    unsigned int count = 0;
    for (unsigned int i = 0; i < kCountBytes; ++i)
        count |= static_cast<unsigned int>(in[i]) << (8 * i);
    return count;
}

std::size_t Distance(const unsigned char* from, const unsigned char* to) {
    return static_cast<std::size_t>(to - from);
}

bool PointsInto(const void* p, const unsigned char* begin, unsigned int size) {
    auto address = reinterpret_cast<std::uintptr_t>(p);
    auto start = reinterpret_cast<std::uintptr_t>(begin);
    return begin != nullptr && address >= start && address < start + size;
}

unsigned char* Writable(const unsigned char* p) { return const_cast<unsigned char*>(p); }

} // namespace

// ---- AutoBufferGuts --------------------------------------------------------

AutoBufferGuts::AutoBufferGuts() : refCount(1), data(nullptr), capacity(0), end(nullptr) {}

AutoBufferGuts::AutoBufferGuts(const AutoBufferGuts& other)
    : refCount(1), data(nullptr), capacity(0), end(nullptr) {
    if (other.capacity == 0)
        return;
    data = static_cast<unsigned char*>(std::malloc(other.capacity));
    if (data == nullptr)
        throw std::bad_alloc();
    capacity = other.capacity;
    unsigned int used = other.length();
    if (used != 0)
        std::memcpy(data, other.data, used);
    end = data + used;
}

AutoBufferGuts::~AutoBufferGuts() { std::free(data); }

AutoBufferGuts* AutoBufferGuts::Create() {
    void* memory = std::malloc(sizeof(AutoBufferGuts));
    if (memory == nullptr)
        throw std::bad_alloc();
    return new (memory) AutoBufferGuts();
}

AutoBufferGuts* AutoBufferGuts::CreateCopy(const AutoBufferGuts& other) {
    void* memory = std::malloc(sizeof(AutoBufferGuts));
    if (memory == nullptr)
        throw std::bad_alloc();
    try {
        return new (memory) AutoBufferGuts(other);
    } catch (...) {
        std::free(memory);
        throw;
    }
}

void AutoBufferGuts::Release(AutoBufferGuts* guts) {
    if (guts == nullptr || guts->refCount.decrement() != 0)
        return;
    guts->~AutoBufferGuts();
    std::free(guts);
}

unsigned int AutoBufferGuts::length() const { return NumericCast<unsigned int>(end - data); }

void AutoBufferGuts::reallocate(unsigned int newCapacity) {
    std::size_t used = Distance(data, end);
    void* block = std::realloc(data, newCapacity);
    if (block == nullptr)
        throw std::bad_alloc();
    data = static_cast<unsigned char*>(block);
    end = data + used;
    capacity = newCapacity;
}

void AutoBufferGuts::growFor(unsigned int need) {
    if (need > capacity)
        reallocate(GrownCapacity(need));
}

void AutoBufferGuts::Reserve(unsigned int n) {
    if (n > capacity)
        reallocate(n);
}

void AutoBufferGuts::resizeIfNeeded(unsigned int n) {
    growFor((SafeInteger<unsigned int>(length()) + n).get());
}

void AutoBufferGuts::Modify(unsigned int offset, const void* p, unsigned int n) {
    unsigned int need = (SafeInteger<unsigned int>(offset) + n).get();
    if (PointsInto(p, data, capacity)) {
        // The block may move while it grows; keep the source's place in it.
        std::size_t sourceOffset = Distance(data, static_cast<const unsigned char*>(p));
        growFor(need);
        p = data + sourceOffset;
    } else {
        growFor(need);
    }
    if (n != 0)
        std::memmove(data + offset, p, n);
}

// ---- BufferWrapper ---------------------------------------------------------

BufferWrapper::BufferWrapper(const AutoBuffer& buffer)
    : data(buffer.Data()), length(buffer.Len()) {}

// ---- AutoBuffer ------------------------------------------------------------

AutoBuffer::AutoBuffer() : guts_(nullptr) {}

AutoBuffer::AutoBuffer(unsigned int reserve) : guts_(AutoBufferGuts::Create()) {
    try {
        Reserve(reserve);
    } catch (...) {
        release();
        throw;
    }
}

AutoBuffer::AutoBuffer(const unsigned char* p, unsigned int n) : guts_(nullptr) {
    try {
        Append(p, n);
    } catch (...) {
        release();
        throw;
    }
}

AutoBuffer::AutoBuffer(const BufferWrapper& w) : AutoBuffer(w.data, w.length) {}

AutoBuffer::AutoBuffer(const AutoBuffer& other) : guts_(other.guts_) {
    if (guts_ != nullptr)
        guts_->refCount.increment();
}

AutoBuffer& AutoBuffer::operator=(const AutoBuffer& other) {
    if (this == &other || guts_ == other.guts_)
        return *this;
    if (other.guts_ != nullptr)
        other.guts_->refCount.increment();
    release();
    guts_ = other.guts_;
    return *this;
}

AutoBuffer& AutoBuffer::operator=(const BufferWrapper& w) {
    // The copy is taken before the old guts goes, since w may point into it.
    AutoBuffer fresh(w);
    release();
    guts_ = fresh.guts_;
    fresh.guts_ = nullptr;
    return *this;
}

AutoBuffer::~AutoBuffer() { release(); }

void AutoBuffer::Free() { release(); }

void AutoBuffer::release() {
    AutoBufferGuts::Release(guts_);
    guts_ = nullptr;
}

void AutoBuffer::makePrivate() {
    if (guts_ == nullptr) {
        guts_ = AutoBufferGuts::Create();
    } else if (guts_->refCount > 1) {
        AutoBufferGuts* copy = AutoBufferGuts::CreateCopy(*guts_);
        release();
        guts_ = copy;
    }
}

const unsigned char* AutoBuffer::Data() const { return guts_ == nullptr ? nullptr : guts_->data; }

unsigned char* AutoBuffer::MutableData() {
    makePrivate();
    return guts_->data;
}

unsigned int AutoBuffer::Len() const { return guts_ == nullptr ? 0 : guts_->length(); }

unsigned int AutoBuffer::MemUsage() const { return guts_ == nullptr ? 0 : guts_->capacity; }

void AutoBuffer::Reserve(unsigned int n) {
    if (n == 0 || MemUsage() >= n)
        return;
    makePrivate();
    guts_->Reserve(n);
}

void AutoBuffer::appendSlow(const void* p, unsigned int n) {
    if (n == 0)
        return;
    makePrivate();
    guts_->Modify(guts_->length(), p, n);
    guts_->end += n;
}

void AutoBuffer::appendReverseByteOrder(const void* p, unsigned int n) {
    if (n == 0)
        return;
    // Reversing in place would read bytes already overwritten; go through a
    // private copy of the source.
    AutoBuffer reversed(n);
    reversed.Skip(n);
    big_endian::CopyToBigEndian(n, reversed.guts_->data, static_cast<const unsigned char*>(p));
    Append(reversed.Data(), n);
}

void AutoBuffer::Modify(unsigned int offset, const void* p, unsigned int n) {
    makePrivate();
    guts_->Modify(offset, p, n);
}

void AutoBuffer::Skip(unsigned int n) {
    makePrivate();
    unsigned int need = (SafeInteger<unsigned int>(guts_->length()) + n).get();
    guts_->Reserve(need);
    guts_->end += n;
}

void AutoBuffer::UnAppend(unsigned int n) {
    if (guts_ == nullptr)
        return;
    makePrivate();
    unsigned int used = guts_->length();
    guts_->end -= n < used ? n : used;
}

void AutoBuffer::Erase() {
    if (Len() == 0)
        return;
    if (guts_->refCount > 1)
        release();
    else
        guts_->end = guts_->data;
}

bool AutoBuffer::operator==(const AutoBuffer& other) const {
    return CompareBuffers(BufferWrapper(*this), BufferWrapper(other)) == 0;
}

bool AutoBuffer::operator<(const AutoBuffer& other) const {
    return CompareBuffers(BufferWrapper(*this), BufferWrapper(other)) == -1;
}

unsigned int AutoBuffer::serializationSize() const {
    return (SafeInteger<unsigned int>(Len()) + kCountBytes).get();
}

void AutoBuffer::serialize(unsigned char*& cursor, const unsigned char* limit) const {
    unsigned int length = Len();
    if (!(cursor <= limit && Distance(cursor, limit) >= kCountBytes))
        exception::ThrowException(exception::BufferOverflow(), nullptr, 0);
    WriteCount(length, cursor);
    if (Distance(cursor + kCountBytes, limit) < length)
        exception::ThrowException(exception::BufferOverflow(), nullptr, 0);
    if (length != 0)
        std::memcpy(cursor + kCountBytes, Data(), length);
    cursor += kCountBytes + length;
}

void AutoBuffer::deserialize(const unsigned char*& cursor, const unsigned char* limit) {
    if (!(cursor <= limit && Distance(cursor, limit) >= kCountBytes))
        exception::ThrowException(exception::DeserializationError(), nullptr, 0);
    unsigned int count = ReadCount(cursor);
    if (Distance(cursor + kCountBytes, limit) < count)
        exception::ThrowException(exception::DeserializationError(), nullptr, 0);
    Reserve(count);
    Erase();
    Append(cursor + kCountBytes, count);
    cursor += kCountBytes + count;
}

const unsigned char* AutoBuffer::circularIncrement(const unsigned char* ringBegin,
                                                   const unsigned char* ringEnd,
                                                   const unsigned char*& cursor) {
    ++cursor;
    if (cursor == ringEnd)
        cursor = ringBegin;
    return cursor;
}

void AutoBuffer::circularSerializeLength(const unsigned char* ringBegin,
                                         const unsigned char* ringEnd,
                                         unsigned char*& cursor) const {
    // Four bytes written one at a time would overlap themselves (or, in an
    // empty ring, write outside it) when the ring is shorter than the count.
    if (Distance(ringBegin, ringEnd) < kCountBytes)
        exception::ThrowException(exception::BufferOverflow(), kUnit, kRingTooSmallToWriteLine);
    unsigned char count[kCountBytes];
    WriteCount(Len(), count);
    const unsigned char* position = cursor;
    for (unsigned int i = 0; i < kCountBytes; ++i) {
        *Writable(position) = count[i];
        circularIncrement(ringBegin, ringEnd, position);
    }
    cursor = Writable(position);
}

void AutoBuffer::circularSerialize(const unsigned char* ringBegin, const unsigned char* ringEnd,
                                   unsigned char*& cursor) const {
    std::uint64_t recordSize = std::uint64_t(Len()) + kCountBytes;
    if (recordSize > Distance(ringBegin, ringEnd))
        exception::ThrowException(exception::BufferOverflow(), kUnit, kRingTooSmallToWriteLine);
    if (recordSize <= Distance(cursor, ringEnd)) {
        serialize(cursor, ringEnd);
        if (cursor == ringEnd)
            cursor = Writable(ringBegin);
        return;
    }
    circularSerializeLength(ringBegin, ringEnd, cursor);
    unsigned int length = Len();
    std::size_t beforeEnd = Distance(cursor, ringEnd);
    if (length > beforeEnd) {
        std::memcpy(cursor, Data(), beforeEnd);
        cursor = Writable(ringBegin);
        std::memcpy(cursor, Data() + beforeEnd, length - beforeEnd);
        cursor += length - beforeEnd;
    } else {
        if (length != 0)
            std::memcpy(cursor, Data(), length);
        cursor += length;
        if (cursor == ringEnd)
            cursor = Writable(ringBegin);
    }
}

unsigned int AutoBuffer::GetCircularDeserializationSize(const unsigned char* ringBegin,
                                                        const unsigned char* ringEnd,
                                                        const unsigned char*& cursor) {
    if (Distance(ringBegin, ringEnd) < kCountBytes)
        exception::ThrowException(exception::DeserializationError(), kUnit,
                                  kRingTooSmallForCountLine);
    unsigned char count[kCountBytes];
    for (unsigned int i = 0; i < kCountBytes; ++i) {
        count[i] = *cursor;
        circularIncrement(ringBegin, ringEnd, cursor);
    }
    return ReadCount(count);
}

void AutoBuffer::circularDeserialize(const unsigned char* ringBegin, const unsigned char* ringEnd,
                                     const unsigned char*& cursor) {
    unsigned int count = GetCircularDeserializationSize(ringBegin, ringEnd, cursor);
    if (Distance(ringBegin, ringEnd) < std::uint64_t(count) + kCountBytes)
        exception::ThrowException(exception::DeserializationError(), kUnit,
                                  kRingRecordTooLargeLine);
    Reserve(count);
    Erase();
    std::size_t beforeEnd = Distance(cursor, ringEnd);
    if (count <= beforeEnd) {
        Append(cursor, count);
        cursor += count;
        if (cursor == ringEnd)
            cursor = ringBegin;
    } else {
        unsigned int first = static_cast<unsigned int>(beforeEnd);
        Append(cursor, first);
        Append(ringBegin, count - first);
        cursor = ringBegin + (count - first);
    }
}

} // namespace crux
} // namespace zv
