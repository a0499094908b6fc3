#pragma once

#include <atomic>

// The player's performance controls, owned by the processor and shared with the window: MIDI
// writes them, the demo's phrase changes them and puts them back.
struct PerformanceControls
{
    std::atomic<float>& modWheel;
    std::atomic<float>& vibratoAmount;
    std::atomic<float>& vibratoSpeed;
    std::atomic<float>& trillSpeed;
    std::atomic<int>& articulationType;
    std::atomic<bool>& vibratoOn;
    std::atomic<bool>& vibratoFast;
    std::atomic<bool>& trillContinuous;
    std::atomic<int>& trillOnceUsed;
    std::atomic<int>& trillMode;
};
