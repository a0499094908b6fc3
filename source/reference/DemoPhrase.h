#pragma once

#include <array>

// One step of the built-in demo phrase. Times are positions in the reference recording the phrase
// was played against; a time of 0 means "at the start of the instrument section".
struct DemoEvent
{
    double time;    // seconds
    int note;       // MIDI note, or -1 in a controller row
    float value;    // note-on velocity 0..1 (0 = note-off), or the controller value 0..1
    int controller; // controller number, or -1 in a note row
};

// Mod wheel and keyswitches first (Swell, Fast vibrato, trill off, Continuous), then a legato line
// in which each note starts 10 ms before the previous one ends. Played on MIDI channel 1.
inline constexpr std::array<DemoEvent, 31> demoPhrase { {
    { 0.0, -1, 0.6f, 1 },    { 0.0, 24, 1.0f, -1 },   { 0.0, 27, 1.0f, -1 },    { 0.0, 32, 1.0f, -1 },
    { 0.0, 33, 1.0f, -1 },   { 1.82, 61, 0.9f, -1 },  { 3.04, 31, 1.0f, -1 },   { 3.05, 64, 0.8f, -1 },
    { 3.06, 61, 0.0f, -1 },  { 3.22, 32, 1.0f, -1 },  { 3.93, 63, 0.75f, -1 },  { 3.94, 64, 0.0f, -1 },
    { 4.55, 64, 0.85f, -1 }, { 4.56, 63, 0.0f, -1 },  { 4.655, 66, 0.75f, -1 }, { 4.665, 64, 0.0f, -1 },
    { 4.705, 64, 0.8f, -1 }, { 4.715, 66, 0.0f, -1 }, { 6.55, 66, 0.65f, -1 },  { 6.56, 64, 0.0f, -1 },
    { 6.77, 68, 0.65f, -1 }, { 6.78, 66, 0.0f, -1 },  { 6.86, 64, 0.7f, -1 },   { 6.87, 68, 0.0f, -1 },
    { 6.96, 68, 0.65f, -1 }, { 6.97, 64, 0.0f, -1 },  { 7.02, 64, 0.65f, -1 },  { 7.03, 68, 0.0f, -1 },
    { 7.16, 66, 0.7f, -1 },  { 7.17, 64, 0.0f, -1 },  { 8.0, 66, 0.0f, -1 },
} };

// The three MIDI bytes a row sends on channel 1: a controller value is value * 127 truncated,
// a note-on velocity value * 127 rounded (limited to 1..127 by the note-on itself), a note-off 0.
struct DemoMidiBytes
{
    unsigned char status, data1, data2;
};

inline DemoMidiBytes demoEventBytes (const DemoEvent& row) noexcept
{
    if (row.controller >= 0)
        return { 0xb0, (unsigned char) row.controller, (unsigned char) (int) (row.value * 127.0f) };

    if (row.value > 0.0f)
    {
        const float scaled = row.value * 127.0f + 0.5f;
        const int velocity = scaled >= 127.0f ? 127 : (int) scaled;
        return { 0x90, (unsigned char) row.note, (unsigned char) velocity };
    }

    return { 0x80, (unsigned char) row.note, 0 };
}
