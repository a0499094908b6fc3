#pragma once

#include <array>
#include <atomic>
#include <cstddef>

// Hands the latest value from one writer thread to one reader thread without locks or waiting:
// three slots, one owned by each side and one in between, swapped atomically. A reader takes a
// value once; values published between two takes are replaced by the newest.
template <typename Value>
class LatestValue
{
public:
    // [writer] Publishes a copy of value. Only one thread may publish at a time.
    void publish (const Value& value) noexcept
    {
        slots[(size_t) writeSlot] = value;
        writeSlot = middle.exchange (writeSlot | freshBit, std::memory_order_acq_rel) & slotMask;
    }

    // [reader] Copies the newest value into out when one arrived since the last take.
    bool take (Value& out) noexcept
    {
        if ((middle.load (std::memory_order_relaxed) & freshBit) == 0)
            return false;
        readSlot = middle.exchange (readSlot, std::memory_order_acq_rel) & slotMask;
        out = slots[(size_t) readSlot];
        return true;
    }

private:
    static constexpr int slotMask = 3, freshBit = 4;

    std::array<Value, 3> slots {};
    int writeSlot = 0, readSlot = 2;
    std::atomic<int> middle { 1 };
};
