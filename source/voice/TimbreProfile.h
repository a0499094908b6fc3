#pragma once

#include <array>

namespace timbre
{
// Offsets, in dB, to the instrument's fitted spectral tables: what a fit to a recording changes.
// All zero is the instrument's own timbre.
struct TimbreProfile
{
    static constexpr int gridPoints = 22;
    static constexpr int lowPartials = 6;
    static constexpr int bands = 17;

    std::array<float, gridPoints> envBaseDb {};    // per point of the quarter-octave grid
    std::array<float, gridPoints> envSlopeBDb {};  // the same, per unit of the dynamic index b
    std::array<float, lowPartials> lowBaseDb {};   // partials 1 to 6
    std::array<float, lowPartials> lowSlopeBDb {}; // the same, per unit of the dynamic index b
    std::array<float, lowPartials> lowSlopeSDb {}; // the same, per unit of the register index s
    std::array<float, bands> noiseBaseDb {};       // per breath-noise band

    bool operator== (const TimbreProfile& other) const noexcept
    {
        return envBaseDb == other.envBaseDb && envSlopeBDb == other.envSlopeBDb &&
               lowBaseDb == other.lowBaseDb && lowSlopeBDb == other.lowSlopeBDb &&
               lowSlopeSDb == other.lowSlopeSDb && noiseBaseDb == other.noiseBaseDb;
    }
    bool isNeutral() const noexcept { return *this == TimbreProfile {}; }
};
} // namespace timbre
