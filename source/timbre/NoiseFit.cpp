#include "NoiseFit.h"

#include "ProfileFile.h"
#include "voice/SpectralTables.h"
#include "voice/WoodwindVoice.h"

#include <algorithm>
#include <cmath>

namespace timbre
{
namespace
{
constexpr double calibrationNoteSeconds = 3.2;
constexpr double settledSeconds = 2.6; // past the attack and the onset's brightness
constexpr float noteVelocity = 0.8f;
constexpr float framesForFullWeight = 20.0f; // fewer measured frames shrink a band's offset

float tableLevelDb (int band, float dynamicIndex)
{
    return noiseBandLevelDb (band, dynamicIndex, 0.0f);
}

// Mean over measured frames of the level above the table's, per band.
void accumulateExcess (const std::vector<FitFrame>& frames, std::array<double, noiseBands>& sums,
                       std::array<int, noiseBands>& counts)
{
    for (const auto& frame : frames)
        for (int k = 0; k < noiseBands; ++k)
            if (frame.noiseMeasured[(size_t) k] && std::isfinite (frame.noiseDb[(size_t) k]))
            {
                sums[(size_t) k] += frame.noiseDb[(size_t) k] - tableLevelDb (k, frame.dynamicIndex);
                ++counts[(size_t) k];
            }
}
} // namespace

NoiseCalibration calibrateNoise (RecordingAnalyser& analyser)
{
    NoiseCalibration calibration;
    const double rate = analyser.getSampleRate();
    if (! (rate > 0.0))
        return calibration;

    std::array<double, noiseBands> sums {};
    std::array<int, noiseBands> counts {};
    for (const float breath : { 0.45f, 0.9f })
    {
        WoodwindVoice voice;
        voice.settings.jitterAmount = 0.0f; // steady partials: the noise is measured between them
        voice.prepare (rate);
        voice.breathTarget = breath;
        WoodwindVoice::LevelInputs sustain;
        sustain.breathLevel = breath * noteVelocity; // the voice's breath scales with velocity
        const float dynamicIndex = voice.computeLevel (sustain).dynamicIndex;

        const int noteLength = (int) (calibrationNoteSeconds * rate);
        const std::array<int, 4> notes { 50, 62, 74, 86 };
        std::vector<float> audio ((size_t) noteLength * notes.size(), 0.0f);
        for (size_t n = 0; n < notes.size(); ++n)
        {
            voice.noteOn (notes[n], noteVelocity);
            voice.render (audio.data() + n * (size_t) noteLength, noteLength);
            voice.noteOff (notes[n]);
        }

        const auto analysis = analyser.analyse (audio);
        std::vector<FitFrame> settled;
        for (const auto& frame : analysis.frames)
        {
            const double intoNote = std::fmod (frame.timeSeconds, calibrationNoteSeconds);
            if (intoNote < settledSeconds || intoNote > calibrationNoteSeconds - 0.1 ||
                frame.levels.partialCount < 2)
                continue;
            FitFrame fit;
            fit.dynamicIndex = dynamicIndex;
            float sum = 0.0f;
            for (int j = 0; j < frame.levels.partialCount; ++j)
                sum += std::pow (10.0f, frame.levels.partialDb[(size_t) j] / 10.0f);
            const float partialsDb = 10.0f * std::log10 (std::max (sum, 1.0e-30f));
            for (size_t k = 0; k < (size_t) noiseBands; ++k)
            {
                fit.noiseMeasured[k] = frame.levels.noiseMeasured[k];
                fit.noiseDb[k] = frame.levels.noiseBandDb[k] - partialsDb;
            }
            settled.push_back (fit);
        }
        accumulateExcess (settled, sums, counts);
    }
    for (size_t k = 0; k < (size_t) noiseBands; ++k)
    {
        calibration.measured[k] = counts[k] > 0;
        calibration.excessDb[k] = counts[k] > 0 ? (float) (sums[k] / counts[k]) : 0.0f;
    }
    return calibration;
}

std::array<float, noiseBands> fitNoiseOffsets (const std::vector<FitFrame>& frames,
                                               const NoiseCalibration& calibration)
{
    std::array<double, noiseBands> sums {};
    std::array<int, noiseBands> counts {};
    accumulateExcess (frames, sums, counts);

    std::array<float, noiseBands> offsets {};
    for (size_t k = 0; k < (size_t) noiseBands; ++k)
    {
        if (! calibration.measured[k] || counts[k] == 0)
            continue;
        const double offset = sums[k] / counts[k] - calibration.excessDb[k];
        const double weight = counts[k] / (counts[k] + (double) framesForFullWeight);
        offsets[k] =
            (float) std::clamp (weight * offset, (double) -largestOffsetDb, (double) largestOffsetDb);
    }
    return offsets;
}
} // namespace timbre
