/*
 * Counts heap use in two ways: the allocations one thread requests while a ScopedAllocationCount
 * is alive, and the blocks the whole program holds at the moment. Under a sanitizer both figures
 * come from its hooks. Otherwise the global operator new and delete are replaced here, and outside
 * Windows malloc, calloc, realloc and free as well. The replacements note the request, call a raw
 * allocator that is not itself counted, and then adjust the live total.
 */
#include "helpers/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
// Both thread variables start from constants, so an allocation made before main can read them
// without an initialiser having run.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
// Atomic because threads share it, and a block may be freed on another thread than the one that
// allocated it.
std::atomic<long long> liveBlocks { 0 };
} // namespace

// Scopes on one thread must not nest: an inner one restarts the count at 0, and its end stops the
// counting for the outer one too.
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
    // Reads the calling thread's counter, so ask on the thread that opened the scope.
    return allocations;
}

long long liveHeapBlocks()
{
    // Includes blocks from static initialisation, so compare two readings instead of expecting 0.
    return liveBlocks.load();
}

#if NOLVAR_SANITIZER_ALLOCATOR
// Under AddressSanitizer or ThreadSanitizer the sanitizer owns the heap: count through its hooks,
// which see every malloc-family call and every operator new and delete.
#include <sanitizer/allocator_interface.h>

namespace
{
// Runs inside the allocator, so it must not allocate: that would enter the hook again.
void onAllocate (const volatile void*, std::size_t)
{
    if (counting)
        ++allocations;
    liveBlocks.fetch_add (1, std::memory_order_relaxed);
}

void onFree (const volatile void*)
{
    liveBlocks.fetch_sub (1, std::memory_order_relaxed);
}

// The variable exists to make the call happen during static initialisation. Blocks allocated
// earlier are not in the total.
[[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onAllocate, onFree);
} // namespace

#else
// Replaces the global allocation functions of the test program so that a test can count every
// operator new and malloc-family call a block of code makes on its own thread.
#if defined(_WIN32)
// Windows' C runtime is a DLL whose malloc a program cannot replace: there only operator new and
// delete are counted (the Linux build counts malloc-family calls, such as JUCE's HeapBlock, too).
#include <malloc.h>

namespace
{
void* rawAllocate (std::size_t size)
{
    return std::malloc (size);
}
void* rawAllocateAligned (std::size_t size, std::size_t alignment)
{
    // These blocks must go back through _aligned_free, which is why the raw functions come in two
    // pairs.
    return _aligned_malloc (size, alignment);
}
void rawFree (void* p)
{
    std::free (p);
}
void rawFreeAligned (void* p)
{
    _aligned_free (p);
}
} // namespace
#else
// glibc's own entry points. Calling malloc from the replacement below would only lead back into
// it.
extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);
extern "C" void* __libc_memalign (std::size_t, std::size_t);
extern "C" void __libc_free (void*);

namespace
{
void* rawAllocate (std::size_t size)
{
    return __libc_malloc (size);
}
void* rawAllocateAligned (std::size_t size, std::size_t alignment)
{
    return __libc_memalign (alignment, size);
}
void rawFree (void* p)
{
    __libc_free (p);
}
void rawFreeAligned (void* p)
{
    __libc_free (p);
}
} // namespace
#endif

namespace
{
inline void noteAllocation()
{
    if (counting)
        ++allocations;
}
// Hands the pointer back so that it can wrap an allocation; a failed one, null, adds no live
// block.
inline void* track (void* p)
{
    if (p != nullptr)
        liveBlocks.fetch_add (1, std::memory_order_relaxed);
    return p;
}

// Freeing null is legal and does nothing, so it must not lower the total.
inline void untrack (void* p)
{
    if (p != nullptr)
        liveBlocks.fetch_sub (1, std::memory_order_relaxed);
}

void* allocate (std::size_t size)
{
    noteAllocation();
    // operator new must not return null even for 0 bytes, while malloc (0) may; asking for 1 byte
    // keeps null meaning failure.
    if (void* p = track (rawAllocate (size == 0 ? 1 : size)))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::size_t alignment)
{
    noteAllocation();
    if (void* p = track (rawAllocateAligned (size == 0 ? 1 : size, alignment)))
        return p;
    throw std::bad_alloc();
}

void release (void* p) noexcept
{
    untrack (p);
    rawFree (p);
}

void releaseAligned (void* p) noexcept
{
    untrack (p);
    rawFreeAligned (p);
}
} // namespace

#if ! defined(_WIN32)
extern "C"
{
    void* malloc (std::size_t size)
    {
        noteAllocation();
        return track (__libc_malloc (size));
    }

    void* calloc (std::size_t n, std::size_t size)
    {
        noteAllocation();
        return track (__libc_calloc (n, size));
    }

    void* realloc (void* p, std::size_t size)
    {
        noteAllocation();
        void* result = __libc_realloc (p, size);
        // Only two cases change the number of live blocks: a null p makes realloc a malloc, and
        // size 0 frees p. A resized block is still one block, moved or not, and a failed resize
        // leaves the old one alive.
        if (p == nullptr)
            track (result);
        else if (size == 0)
            untrack (p);
        return result;
    }

    void free (void* p)
    {
        untrack (p);
        __libc_free (p);
    }
}
#endif

void* operator new (std::size_t size)
{
    return allocate (size);
}

void* operator new[] (std::size_t size)
{
    return allocate (size);
}

// Cannot go through allocate, whose exception would end the program at this noexcept; failure is
// returned as null.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return track (rawAllocate (size == 0 ? 1 : size));
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return track (rawAllocate (size == 0 ? 1 : size));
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
    release (p);
}

void operator delete[] (void* p) noexcept
{
    release (p);
}

void operator delete (void* p, std::size_t) noexcept
{
    release (p);
}

void operator delete[] (void* p, std::size_t) noexcept
{
    release (p);
}

// The compiler pairs this with the aligned operator new, so the block returns to the allocator it
// came from.
void operator delete (void* p, std::align_val_t) noexcept
{
    releaseAligned (p);
}

void operator delete[] (void* p, std::align_val_t) noexcept
{
    releaseAligned (p);
}

void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    releaseAligned (p);
}

void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    releaseAligned (p);
}
#endif
