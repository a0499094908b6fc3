#pragma once

#include "RecordingAnalysis.h"
#include "TimbreFit.h"

#include <array>
#include <vector>

namespace timbre
{
// The instrument's own sound between its partials, as the analysis measures it, relative to its
// partials' power: with its breath noise, and without. Without, the bins between the partials
// still hold the partials' own spread (their slow pitch and level wander), which in the lower
// bands outweighs the breath noise; only the difference is what a noise offset moves.
struct NoiseCalibration
{
    float dynamicIndex = 0.0f;
    std::array<float, noiseBands> withNoiseDb {}, withoutNoiseDb {};
    std::array<bool, noiseBands> measured {};
};

// Renders the instrument's own timbre (a few held notes over its range, at the dynamic index)
// with and without its breath noise at the analyser's rate, and measures both with that analyser.
// Takes a fraction of a second.
NoiseCalibration calibrateNoise (RecordingAnalyser& analyser, float dynamicIndex);

// The mean dynamic index of the frames: where to calibrate.
float meanDynamicIndex (const std::vector<FitFrame>& frames);

// The noise-band offsets that bring the instrument's sound between its partials to the frames':
// per band, the breath noise's power is scaled so that noise plus the partials' own spread reads
// as the recording does. Bands where the instrument's noise is too weak to read under that spread
// keep no offset; bands few frames measured stay near none. The voice's band filters overlap
// their neighbours (second order), so what a band's offset changes is read smoothed across its
// neighbours too.
std::array<float, noiseBands> fitNoiseOffsets (const std::vector<FitFrame>& frames,
                                               const NoiseCalibration& calibration);
} // namespace timbre
