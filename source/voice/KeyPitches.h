#pragma once

#include <array>
#include <cstddef>

// The pitch each MIDI key plays, as a fractional note number on the equal-tempered scale (69 is
// the voice's A4 frequency), and whether the key sounds at all. Two keys beyond 127 are kept so a
// trill from the top key still finds its upper note. Equal temperament maps every key to itself.
struct KeyPitches
{
    static constexpr int numKeys = 130;

    std::array<float, numKeys> notes {};
    std::array<bool, numKeys> mapped {};

    static KeyPitches equalTemperament() noexcept
    {
        KeyPitches pitches;
        for (size_t key = 0; key < (size_t) numKeys; ++key)
        {
            pitches.notes[key] = (float) key;
            pitches.mapped[key] = true;
        }
        return pitches;
    }

    bool sounds (int key) const noexcept { return key >= 0 && key < numKeys && mapped[(size_t) key]; }

    bool operator== (const KeyPitches& other) const noexcept
    {
        return notes == other.notes && mapped == other.mapped;
    }
};
