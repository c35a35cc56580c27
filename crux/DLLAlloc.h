#pragma once

// The foundation's allocation functions. Blocks from any of them are resized
// with DLLRealloc/DLLReallocNoThrow and released with DLLFree. The throwing
// forms report exhaustion as std::bad_alloc; the NoThrow forms return null
// and leave any old block valid.

namespace zv {
namespace crux {

void* DLLMallocNoThrow(unsigned long size);
void* DLLMalloc(unsigned long size);
// p not null and size 0 frees p and returns null.
void* DLLReallocNoThrow(void* p, unsigned long size);
void* DLLRealloc(void* p, unsigned long size);
void DLLFree(void* p);
// Kept for callers of the old switch: DLLMalloc always throws on failure.
bool MakeDLLMallocThrow(bool enable);

} // namespace crux
} // namespace zv
