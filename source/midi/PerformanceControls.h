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

// The controls a phrase's keyswitches and breath change (the demo's, a performance's), copied
// when it starts and put back when it ends.
struct SavedPerformanceControls
{
    float modWheel = 0.0f;
    int articulationType = 0;
    bool vibratoOn = true, vibratoFast = false;
    int trillMode = 0;
    bool trillContinuous = true;

    static SavedPerformanceControls of (const PerformanceControls& c) noexcept
    {
        return { c.modWheel.load(),    c.articulationType.load(), c.vibratoOn.load(),
                 c.vibratoFast.load(), c.trillMode.load(),        c.trillContinuous.load() };
    }
    void restore (PerformanceControls& c) const noexcept
    {
        c.modWheel = modWheel;
        c.articulationType = articulationType;
        c.vibratoOn = vibratoOn;
        c.vibratoFast = vibratoFast;
        c.trillMode = trillMode;
        c.trillContinuous = trillContinuous;
    }
};
