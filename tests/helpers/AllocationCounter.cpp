#include "helpers/AllocationCounter.h"

#include <cstdlib>
#include <new>

// Replaces the global allocation functions of the test program so that a test can count every
// operator new and malloc-family call a block of code makes on its own thread.
extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);
extern "C" void* __libc_memalign (std::size_t, std::size_t);
extern "C" void __libc_free (void*);

namespace
{
thread_local bool counting = false;
thread_local std::size_t allocations = 0;

inline void noteAllocation()
{
    if (counting)
        ++allocations;
}

void* allocate (std::size_t size)
{
    noteAllocation();
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::size_t alignment)
{
    noteAllocation();
    if (void* p = __libc_memalign (alignment, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

ScopedAllocationCount::ScopedAllocationCount()
{
    allocations = 0;
    counting = true;
}

ScopedAllocationCount::~ScopedAllocationCount()
{
    counting = false;
}

std::size_t ScopedAllocationCount::count() const
{
    return allocations;
}

extern "C"
{
    void* malloc (std::size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t n, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc (n, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        noteAllocation();
        return __libc_realloc (p, size);
    }

    void free (void* p)
    {
        __libc_free (p);
    }
}

void* operator new (std::size_t size)
{
    return allocate (size);
}

void* operator new[] (std::size_t size)
{
    return allocate (size);
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc (size == 0 ? 1 : size);
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc (size == 0 ? 1 : size);
}

void* operator new (std::size_t size, std::align_val_t alignment)
{
    return allocateAligned (size, (std::size_t) alignment);
}

void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return allocateAligned (size, (std::size_t) alignment);
}

void operator delete (void* p) noexcept
{
    __libc_free (p);
}

void operator delete[] (void* p) noexcept
{
    __libc_free (p);
}

void operator delete (void* p, std::size_t) noexcept
{
    __libc_free (p);
}

void operator delete[] (void* p, std::size_t) noexcept
{
    __libc_free (p);
}

void operator delete (void* p, std::align_val_t) noexcept
{
    __libc_free (p);
}

void operator delete[] (void* p, std::align_val_t) noexcept
{
    __libc_free (p);
}

void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    __libc_free (p);
}

void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    __libc_free (p);
}
