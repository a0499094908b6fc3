/*
 * Holds the coefficients of a level model in dB: each level is a base plus slopes times b, c and
 * s, and the grid tables add a squared term in b. Grid tables are read at two neighbouring points
 * and interpolated over log2 of frequency, while the low-partial and noise tables are indexed
 * directly. Entry k of every env table belongs to gridHz[k], so those arrays must stay in step.
 */
#pragma once

#include "SpectralTables.h"

#include <array>

// The fitted model's constants, shared by the scalar functions and the vector kernels.
namespace spectral_data
{
// The vector kernels copy the grid into arrays of partialSlots entries, and their AVX2 lookup
// reaches only indices below 24.
inline constexpr int gridSize = 22;

// Quarter-octave grid from 200 Hz: 200 * 2^(k / 4).
inline constexpr std::array<float, gridSize> gridHz {
    200.0f,  237.841f,  282.843f,  336.359f,  400.0f,  475.683f,  565.685f,  672.717f,
    800.0f,  951.366f,  1131.371f, 1345.434f, 1600.0f, 1902.731f, 2262.742f, 2690.869f,
    3200.0f, 3805.463f, 4525.483f, 5381.737f, 6400.0f, 7610.926f,
};

inline constexpr std::array<float, gridSize> envBase {
    -41.689f, -41.998f, -42.297f, -42.528f, -43.076f, -43.373f, -42.674f, -40.073f,
    -36.209f, -37.789f, -44.915f, -46.613f, -45.179f, -44.818f, -42.676f, -37.856f,
    -43.025f, -45.764f, -47.792f, -50.657f, -51.851f, -51.524f,
};

inline constexpr std::array<float, gridSize> envSlopeB {
    1.803f, 2.037f, 2.268f, 2.26f,   2.744f, 3.679f, 5.067f, 6.967f, 7.714f, 9.338f,  9.546f,
    8.995f, 9.286f, 9.479f, 10.639f, 10.11f, 6.598f, 3.725f, 2.429f, 0.856f, -0.023f, -0.401f,
};

// Positive up to 1600 Hz and negative above, so a note's onset lifts the low end and dulls the
// top.
inline constexpr std::array<float, gridSize> envSlopeC {
    2.246f, 2.44f,  2.634f,  2.836f,  2.958f,  2.962f,  2.827f,  2.558f,  2.289f,  1.944f,  1.54f,
    0.989f, 0.216f, -0.752f, -1.695f, -2.353f, -2.643f, -2.417f, -1.988f, -1.452f, -0.895f, -0.34f,
};

// Multiplies (b - 0.2)^2, so b = 1.2 and b = -0.8 add the same amount.
inline constexpr std::array<float, gridSize> envCurveD {
    -2.406f, -1.794f, -1.181f, -0.528f, 0.017f, 0.466f, 0.821f, 1.093f, 1.625f, 2.023f, 2.543f,
    3.37f,   4.025f,  4.285f,  3.934f,  3.211f, 2.419f, 1.846f, 1.208f, 0.688f, 0.197f, -0.284f,
};

// Corrections of partials 1..6 (index 0 is partial 1).
inline constexpr int numLowPartials = 6;
// Added on top of the interpolated envelope; partial 7 and up get none.
inline constexpr std::array<float, numLowPartials> lowBase { 42.193f, 26.302f, 15.862f,
                                                             19.905f, 6.733f,  4.811f };
inline constexpr std::array<float, numLowPartials> lowSlopeB { -2.785f, -4.421f, -1.515f,
                                                               0.579f,  1.919f,  -0.914f };
inline constexpr std::array<float, numLowPartials> lowSlopeC { -2.736f, -3.144f, -1.041f,
                                                               -4.578f, -2.672f, -2.797f };
// At s = 0.5 partial 2 gains 1.471 dB and partial 3 loses 2.522 dB.
inline constexpr std::array<float, numLowPartials> lowSlopeS {
    0.003f, 2.942f, -5.044f, 1.385f, 4.711f, -0.41f
};

// The first six bands share their values in all three noise tables, so their levels are equal at
// any b and c.
inline constexpr std::array<float, numNoiseBands> noiseBase {
    -72.166f, -72.166f, -72.166f, -72.166f, -72.166f, -72.166f, -72.955f, -64.722f, -59.96f,
    -68.905f, -59.962f, -60.306f, -58.071f, -57.255f, -73.022f, -82.765f, -88.553f,
};

inline constexpr std::array<float, numNoiseBands> noiseSlopeB {
    -5.681f, -5.681f, -5.681f, -5.681f, -5.681f, -5.681f, -2.467f, 1.123f,  -0.576f,
    -0.185f, 0.52f,   1.89f,   0.808f,  0.208f,  2.074f,  1.893f,  -1.328f,
};

inline constexpr std::array<float, numNoiseBands> noiseSlopeC {
    1.818f, 1.818f, 1.818f, 1.818f, 1.818f,  1.818f,  0.145f,  4.25f,   1.532f,
    2.023f, 0.241f, 0.647f, -2.75f, -4.612f, -3.279f, -4.005f, -2.302f,
};

} // namespace spectral_data
