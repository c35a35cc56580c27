#include "SLRegistrySnapshot.h"

#include "SLAlloc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Copies source with its terminating zero to text, which then moves past it.
const char* CopyInto(char*& text, const char* source)
{
    size_t size = strlen(source) + 1;
    memcpy(text, source, size);
    const char* copy = text;
    text += size;
    return copy;
}

} // namespace

SLRegistrySnapshot::SLRegistrySnapshot(unsigned long version, long count, const char** rows)
    : m_Version(version)
    , m_Readers(1)
    , m_NumRows(count)
    , m_Rows(rows)
{
}

SLRegistrySnapshot* SLRegistrySnapshot::_Create(
    char* const* keys, char* const* values, long count, unsigned long version)
{
    // Layout of the block: this header, 2 * count row pointers, the texts.
    size_t rowsSize = sizeof(const char*) * 2 * static_cast<size_t>(count);
    size_t size = sizeof(SLRegistrySnapshot) + rowsSize;
    for (long i = 0; i < count; ++i) {
        size_t texts = strlen(keys[i]) + strlen(values[i]) + 2;
        if (size > SIZE_MAX - texts)
            return nullptr;
        size += texts;
    }
    char* block = static_cast<char*>(gSLRealloc(nullptr, size));
    if (!block)
        return nullptr;
    const char** rows = reinterpret_cast<const char**>(block + sizeof(SLRegistrySnapshot));
    char* text = block + sizeof(SLRegistrySnapshot) + rowsSize;
    for (long i = 0; i < count; ++i) {
        rows[2 * i] = CopyInto(text, keys[i]);
        rows[2 * i + 1] = CopyInto(text, values[i]);
    }
    return new (block) SLRegistrySnapshot(version, count, rows);
}

void SLRegistrySnapshot::_Destroy(SLRegistrySnapshot* snapshot)
{
    if (!snapshot)
        return;
    snapshot->~SLRegistrySnapshot();
    free(snapshot);
}
