#pragma once

#include "RecordingAnalysis.h"
#include "TimbreFit.h"

#include <array>
#include <vector>

namespace timbre
{
// The instrument's own breath noise as the analysis measures it. Per band, the measured level
// (relative to the partials' power sum) exceeds the noise table's level at the frame's dynamic
// index by a constant: the band filters' width, the noise's scaling and the analysis's own
// estimate of noise between partials. Measuring it on the instrument's own sound makes the
// recording's noise levels comparable with the tables.
struct NoiseCalibration
{
    std::array<float, noiseBands> excessDb {};
    std::array<bool, noiseBands> measured {};
};

// Renders the instrument's own timbre (a few held notes over its range at two dynamics) at the
// analyser's rate and measures its noise with that analyser. Takes a fraction of a second.
NoiseCalibration calibrateNoise (RecordingAnalyser& analyser);

// The noise-band offsets that bring the instrument's breath noise to the frames': per band, the
// mean excess of the recording's level over the calibrated instrument's, shrunk towards zero
// where few frames measured it. The voice's band filters overlap their neighbours, so a profile's
// band offsets come back smoothed across neighbouring bands.
std::array<float, noiseBands> fitNoiseOffsets (const std::vector<FitFrame>& frames,
                                               const NoiseCalibration& calibration);
} // namespace timbre
