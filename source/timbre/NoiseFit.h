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

// Renders the instrument (held notes at the dynamic index) with its partials as `partials` shapes
// them (its noise offsets are not used), with and without its breath noise at the analyser's rate,
// and measures both with that analyser. The noise is read relative to the partials' power, and
// that reading changes with the note, so calibrate with the partials the noise will sound with, at
// pitches spread as the recording's (see calibrationNotes). Takes a fraction of a second.
NoiseCalibration calibrateNoise (RecordingAnalyser& analyser, float dynamicIndex,
                                 const TimbreProfile& partials, const std::vector<int>& notes);

// Four notes spread as the frames' pitches are: at the middle of each quarter of them (spread over
// the instrument's range when no frame has a pitch).
std::vector<int> calibrationNotes (const std::vector<FitFrame>& frames);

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
