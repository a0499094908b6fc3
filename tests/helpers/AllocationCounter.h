#pragma once

#include <cstddef>

// Set when a sanitizer replaces the allocator: it keeps freed memory aside for a while, so memory
// figures of this build say nothing about the program's own.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NOLVAR_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NOLVAR_SANITIZER_ALLOCATOR 1
#endif

// Counts heap allocations made by the calling thread while a ScopedAllocationCount is alive.
class ScopedAllocationCount
{
public:
    ScopedAllocationCount();
    ~ScopedAllocationCount();

    std::size_t count() const;
};

// Heap blocks currently allocated by the whole program (allocations minus frees).
long long liveHeapBlocks();
