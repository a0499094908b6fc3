#pragma once

#include <cstddef>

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
