#pragma once

#include "RecordingAnalysis.h"
#include "voice/TimbreProfile.h"

#include <array>
#include <vector>

namespace timbre
{
// One sustained frame as the fit sees it: the fundamental, the dynamic index b and the measured
// levels (dB) of partials 1..count.
struct FitFrame
{
    int note = -1; // which note of its recording
    double timeSeconds = 0.0;
    float fundamentalHz = 0.0f;
    float dynamicIndex = 0.0f;
    int count = 0;
    std::array<float, maxPartials> partialDb {};
    // Breath noise per band, dB relative to the power sum of the frame's partials.
    std::array<float, noiseBands> noiseDb {};
    std::array<bool, noiseBands> noiseMeasured {};
};

struct FitSettings
{
    float floorDb = -60.0f;      // partials further below the frame's strongest are left out
    float smoothness = 0.01f;    // weight of the offsets' second differences along the grid
    float shrinkage = 0.0005f;   // weight pulling every offset towards zero
    float lowestDynamic = -1.4f; // b of the recording's quietest sustained frames
    float highestDynamic = 1.3f; // b of its loudest
};

struct FitResult
{
    TimbreProfile profile;
    int framesUsed = 0;
    // Mean absolute error (dB) of partials 1..12, levels relative to the power sum of those
    // partials in each frame, before and after the fit.
    std::array<float, 12> errorBeforeDb {}, errorAfterDb {};
};

// The sustained frames of an analysis, each with a dynamic index from its loudness. As in the
// voice, b moves by 0.1 per dB of level; the middle of the recording's range (its 5th to 95th
// loudness percentiles) sits at the middle of lowestDynamic..highestDynamic, and a range wider
// than that span is compressed into it.
std::vector<FitFrame> fitFramesOf (const RecordingAnalysis& analysis, const FitSettings& settings = {});

// One frame per note: its sustained frames' partial powers averaged (the fundamental and dynamic
// index likewise), so that what is compared is the note's timbre, not its vibrato's flicker.
std::vector<FitFrame> averagedByNote (const std::vector<FitFrame>& frames);

// The voice's own partial levels (dB, before normalisation) with a profile applied, at sustain.
void modelPartialsDb (const TimbreProfile& profile, float fundamentalHz, float dynamicIndex, int count,
                      float* levelsDb);

// Regularised least squares: the offsets that bring the voice's normalised partial levels closest
// to the frames', smooth along the grid and zero where the frames hold no evidence.
FitResult fitTimbre (const std::vector<FitFrame>& frames, const FitSettings& settings = {});

// Mean absolute error per partial (see FitResult) of a profile against frames.
std::array<float, 12> partialErrorsDb (const TimbreProfile& profile, const std::vector<FitFrame>& frames,
                                       float floorDb = -60.0f);
} // namespace timbre
