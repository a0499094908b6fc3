#pragma once

#include <array>

// Fitted timbre model of the instrument: levels in dB of each harmonic partial and of each
// one-third-octave breath-noise band, as functions of the dynamic index b (-1.4 soft .. 1.3 loud),
// the onset index c (1 at a note start, falling to 0) and the register index s (-0.5 .. 0.5).

constexpr int numNoiseBands = 17;

// Centres of the breath-noise bands in Hz: 424.264 * 2^((k - 4) / 3).
extern const std::array<float, numNoiseBands> noiseBandCentreHz;

// Level in dB of partial number j (1-based) at the given frequency.
float harmonicEnvelopeDb (float frequencyHz, int partialNumber, float b, float c, float s) noexcept;

// The same, given log2 of the frequency.
float harmonicEnvelopeDbAtOctave (float octave, int partialNumber, float b, float c, float s) noexcept;

// log2 of the quarter-octave grid the harmonic envelope is tabulated on (22 points).
const std::array<float, 22>& spectralGridLog2() noexcept;

// Where log2 of a frequency falls on that grid, as the envelope interpolates it: the segment k with
// grid[k] <= octave < grid[k + 1] (the octave clamped to the grid, so k is 0..20) and the
// fraction of the way through it.
struct SpectralGridPlace
{
    int segment = 0;
    float fraction = 0.0f;
};
SpectralGridPlace spectralGridPlace (float octave) noexcept;

// Level in dB of noise band 0..16.
float noiseBandLevelDb (int band, float b, float c) noexcept;
