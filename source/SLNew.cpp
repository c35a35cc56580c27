// The daemon's replacement of the global allocation functions: they never
// throw and return null when memory is exhausted, so that every object
// created with the non-throwing new can be tested for null.
//
// This unit sits in the server library, but the linker takes it only into a
// program that refers to SLNewIsInstalled (the daemon's main does). Programs
// that merely link the library, such as the unit tests, keep the standard
// allocator.
#include <cstdlib>
#include <new>

bool SLNewIsInstalled()
{
    return true;
}

void* operator new(std::size_t size)
{
    return malloc(size == 0 ? 1 : size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return malloc(size == 0 ? 1 : size);
}

void operator delete(void* pointer) noexcept
{
    if (pointer != nullptr)
        free(pointer);
}

void operator delete(void* pointer, std::size_t) noexcept
{
    if (pointer != nullptr)
        free(pointer);
}

void operator delete(void* pointer, const std::nothrow_t&) noexcept
{
    if (pointer != nullptr)
        free(pointer);
}
