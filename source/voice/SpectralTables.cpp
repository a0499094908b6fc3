#include "SpectralTables.h"
#include "SpectralTableData.h"

#include <algorithm>
#include <cmath>

namespace
{
using namespace spectral_data;

// log2 of the grid, computed when the program loads: the audio thread never waits for a
// first-use initialisation.
const std::array<float, gridSize> gridLog2Values = []
{
    std::array<float, gridSize> g {};
    for (int k = 0; k < gridSize; ++k)
        g[(size_t) k] = std::log2 (gridHz[(size_t) k]);
    return g;
}();

const std::array<float, gridSize>& gridLog2() noexcept
{
    return gridLog2Values;
}

float interpolate (const std::array<float, gridSize>& table, int k, float t) noexcept
{
    return (1.0f - t) * table[(size_t) k] + t * table[(size_t) k + 1];
}
} // namespace

const std::array<float, numNoiseBands> noiseBandCentreHz {
    168.369f,  212.132f,  267.27f,   336.739f,  424.264f,  534.539f,  673.477f,  848.528f,  1069.078f,
    1346.954f, 1697.056f, 2138.157f, 2693.909f, 3394.113f, 4276.314f, 5387.818f, 6788.225f,
};

const std::array<float, 22>& spectralGridLog2() noexcept
{
    static_assert (gridSize == 22);
    return gridLog2();
}

float harmonicEnvelopeDb (float frequencyHz, int partialNumber, float b, float c, float s) noexcept
{
    return harmonicEnvelopeDbAtOctave (std::log2 (frequencyHz), partialNumber, b, c, s);
}

SpectralGridPlace spectralGridPlace (float octave) noexcept
{
    const auto& grid = gridLog2();
    constexpr int last = gridSize - 1;

    const float clamped = octave < grid[0] ? grid[0] : std::min (octave, grid[last] - 0.0001f);

    // The grid is a quarter octave apart: start from the segment that arithmetic points at, then
    // settle it by comparison so that grid[k] <= clamped < grid[k + 1] exactly.
    int k = std::clamp ((int) ((clamped - grid[0]) * 4.0f), 0, last - 1);
    while (k > 0 && clamped < grid[(size_t) k])
        --k;
    while (k < last - 1 && clamped >= grid[(size_t) k + 1])
        ++k;

    return { k, (clamped - grid[(size_t) k]) / (grid[(size_t) k + 1] - grid[(size_t) k]) };
}

float harmonicEnvelopeDbAtOctave (float octave, int partialNumber, float b, float c, float s) noexcept
{
    const auto& grid = gridLog2();
    constexpr int last = gridSize - 1;

    const auto [k, t] = spectralGridPlace (octave);
    const float curve = b - 0.2f;

    float level = interpolate (envSlopeB, k, t) * b + interpolate (envBase, k, t) +
                  interpolate (envSlopeC, k, t) * c + interpolate (envCurveD, k, t) * curve * curve;

    if (partialNumber >= 1 && partialNumber <= numLowPartials)
    {
        const auto j = (size_t) partialNumber - 1;
        level += lowBase[j] + b * lowSlopeB[j] + c * lowSlopeC[j] + s * lowSlopeS[j];
    }

    // Beyond the last grid point the envelope rolls off at 10 dB per octave.
    if (octave > grid[last])
        level -= (octave - grid[last]) * 10.0f;

    return level;
}

float noiseBandLevelDb (int band, float b, float c) noexcept
{
    const auto k = (size_t) band;
    return noiseBase[k] + b * noiseSlopeB[k] + c * noiseSlopeC[k];
}
