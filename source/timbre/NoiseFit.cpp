/*
 * Works out how far to raise or lower the voice's breath noise in each band so that it matches a
 * recording. calibrateNoise finds the breath that gives the wanted dynamic index, then plays the
 * same notes twice through the recording's analyser, with and without noise. fitNoiseOffsets takes
 * the difference as the breath noise's own power and solves for the gain that brings the total to
 * the recording's median. Both sides go through medianNoisePower and are relative to the partials'
 * power, so overall loudness drops out. The calibration has to come first, with notes from
 * calibrationNotes.
 */
#include "NoiseFit.h"

#include "ProfileFile.h"
#include "voice/WoodwindVoice.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace timbre
{
namespace
{
constexpr double calibrationNoteSeconds = 3.2;
constexpr double settledSeconds = 2.6; // past the attack and the onset's brightness
constexpr float noteVelocity = 0.8f;
constexpr double framesForFullWeight = 20.0; // fewer measured frames shrink a band's offset
constexpr double readableNoiseDb = 3.0;      // the noise must at least double what is read without it
constexpr double quietestGain = 0.01;        // -20 dB: below what is read without noise is no reading

double toPower (double db)
{
    return std::pow (10.0, db / 10.0);
}

// Per band, the median over the frames that measured it of the noise power relative to the
// partials' power sum. A median, not a mean: a few frames where the partials leave little room
// between them or smear (the highest notes, a glitch in a sample's loop) read 20-40 dB above the
// rest, and a mean of power would follow them and make every note that breathy.
void medianNoisePower (const std::vector<FitFrame>& frames, std::array<double, noiseBands>& power,
                       std::array<int, noiseBands>& counts)
{
    power = {};
    counts = {};
    std::vector<float> readings;
    for (size_t k = 0; k < (size_t) noiseBands; ++k)
    {
        readings.clear();
        for (const auto& frame : frames)
            if (frame.noiseMeasured[k] && std::isfinite (frame.noiseDb[k]))
                readings.push_back (frame.noiseDb[k]);
        // A count of zero is the sole sign that a band has no reading; its power stays 0, so
        // callers check the count first.
        counts[k] = (int) readings.size();
        if (readings.empty())
            continue;
        // With an even number of readings this is the upper of the two middle ones. Readings of
        // -50, -48 and -20 dB give -48, and the outlier has no pull.
        const auto middle = readings.begin() + (std::ptrdiff_t) (readings.size() / 2);
        std::nth_element (readings.begin(), middle, readings.end());
        power[k] = toPower (*middle);
    }
}

// The voice's breath level and note velocity that hold a dynamic index at sustain.
float breathFor (float dynamicIndex)
{
    WoodwindVoice voice;
    WoodwindVoice::LevelInputs sustain;
    float low = 0.0f, high = 1.45f;
    // Halves the range 30 times, which relies on the dynamic index rising with breath. An index
    // out of reach ends at 0 or 1.45. The result is the breath before velocity scales it, as
    // noteOn gets the velocity separately.
    for (int i = 0; i < 30; ++i)
    {
        sustain.breathLevel = 0.5f * (low + high) * noteVelocity;
        (voice.computeLevel (sustain).dynamicIndex < dynamicIndex ? low : high) = 0.5f * (low + high);
    }
    return 0.5f * (low + high);
}

std::array<double, noiseBands> measureOwnSound (RecordingAnalyser& analyser, const TimbreProfile& partials,
                                                const std::vector<int>& notes, float breath, float noiseGain,
                                                std::array<int, noiseBands>& counts)
{
    const double rate = analyser.getSampleRate();
    WoodwindVoice voice;
    auto timbre = partials;
    // The stored offsets are cleared so that the fitted ones are measured from the voice's plain
    // noise and not from an earlier fit.
    timbre.noiseBaseDb = {};
    voice.setTimbre (timbre);
    voice.settings.jitterAmount = 0.0f; // the partials' random jitter is playing, not timbre
    voice.settings.noiseGain = noiseGain;
    voice.prepare (rate);
    voice.breathTarget = breath;

    const int noteLength = (int) (calibrationNoteSeconds * rate);
    std::vector<float> audio ((size_t) noteLength * notes.size(), 0.0f);
    for (size_t n = 0; n < notes.size(); ++n)
    {
        voice.noteOn (notes[n], noteVelocity);
        voice.render (audio.data() + n * (size_t) noteLength, noteLength);
        // No release is rendered: the next note starts on the following sample, and the settled
        // window below skips the change.
        voice.noteOff (notes[n]);
    }

    std::vector<FitFrame> settled;
    for (const auto& frame : analyser.analyse (audio).frames)
    {
        // Each note fills 3.2 s, so a frame at 9.1 s is 2.7 s into the third note and is kept. The
        // last 0.1 s is dropped to keep the next note's start out of the reading.
        const double intoNote = std::fmod (frame.timeSeconds, calibrationNoteSeconds);
        if (intoNote < settledSeconds || intoNote > calibrationNoteSeconds - 0.1 ||
            frame.levels.partialCount < 2)
            continue;
        FitFrame fit;
        double sum = 0.0;
        for (int j = 0; j < frame.levels.partialCount; ++j)
            sum += toPower (frame.levels.partialDb[(size_t) j]);
        for (size_t k = 0; k < (size_t) noiseBands; ++k)
        {
            fit.noiseMeasured[k] = frame.levels.noiseMeasured[k];
            // Two partials at -20 dB sum to about -17 dB, so a band at -57 dB reads -40. The floor
            // keeps the logarithm finite when the sum is zero.
            fit.noiseDb[k] =
                frame.levels.noiseBandDb[k] - (float) (10.0 * std::log10 (std::max (sum, 1.0e-30)));
        }
        settled.push_back (fit);
    }
    std::array<double, noiseBands> power;
    medianNoisePower (settled, power, counts);
    return power;
}
} // namespace

float meanDynamicIndex (const std::vector<FitFrame>& frames)
{
    double sum = 0.0;
    for (const auto& frame : frames)
        sum += frame.dynamicIndex;
    return frames.empty() ? 0.0f : (float) (sum / (double) frames.size());
}

std::vector<int> calibrationNotes (const std::vector<FitFrame>& frames)
{
    std::vector<float> pitches;
    for (const auto& frame : frames)
        if (frame.fundamentalHz > 0.0f && std::isfinite (frame.fundamentalHz))
            pitches.push_back (midiPitchOf (frame.fundamentalHz));
    if (pitches.empty())
        return { 50, 62, 74, 86 };
    std::sort (pitches.begin(), pitches.end());
    std::vector<int> notes;
    // The share indexes the sorted pitches, rounded down: nine frames give entries 1, 3, 5 and 7.
    // Long-held pitches weigh more, and a recording on one pitch gives the same note four times.
    for (const double share : { 0.125, 0.375, 0.625, 0.875 })
        notes.push_back (std::clamp (
            (int) std::lround (pitches[(size_t) (share * (double) (pitches.size() - 1))]), 0, 127));
    return notes;
}

NoiseCalibration calibrateNoise (RecordingAnalyser& analyser, float dynamicIndex,
                                 const TimbreProfile& partials, const std::vector<int>& notes)
{
    NoiseCalibration calibration;
    calibration.dynamicIndex = dynamicIndex;
    // Without a valid rate no band is marked as measured, so fitNoiseOffsets returns zero for them
    // all.
    if (! (analyser.getSampleRate() > 0.0))
        return calibration;

    const float breath = breathFor (dynamicIndex);
    std::array<int, noiseBands> withCounts {}, withoutCounts {};
    // The two renders differ in noise gain alone, so what separates their readings is the breath
    // noise.
    const auto with = measureOwnSound (analyser, partials, notes, breath, 1.0f, withCounts);
    const auto without = measureOwnSound (analyser, partials, notes, breath, 0.0f, withoutCounts);
    for (size_t k = 0; k < (size_t) noiseBands; ++k)
    {
        calibration.measured[k] = withCounts[k] > 0 && withoutCounts[k] > 0;
        calibration.withNoiseDb[k] = (float) (10.0 * std::log10 (std::max (with[k], 1.0e-30)));
        calibration.withoutNoiseDb[k] = (float) (10.0 * std::log10 (std::max (without[k], 1.0e-30)));
    }
    return calibration;
}

std::array<float, noiseBands> fitNoiseOffsets (const std::vector<FitFrame>& frames,
                                               const NoiseCalibration& calibration)
{
    std::array<double, noiseBands> recorded;
    std::array<int, noiseBands> counts;
    medianNoisePower (frames, recorded, counts);

    std::array<float, noiseBands> offsets {};
    for (size_t k = 0; k < (size_t) noiseBands; ++k)
    {
        // This test also keeps the division below sound: with at least 3 dB between the readings,
        // the noise power is above zero.
        if (! calibration.measured[k] || counts[k] == 0 ||
            calibration.withNoiseDb[k] - calibration.withoutNoiseDb[k] < readableNoiseDb)
            continue;
        const double spread = toPower (calibration.withoutNoiseDb[k]);
        const double noise = toPower (calibration.withNoiseDb[k]) - spread;
        // With noise -40 dB, without -50 and recorded 4.6e-5, the gain is (4.6e-5 - 1e-5) / 9e-5 =
        // 0.4, or -4 dB. A recording below the spread would give a negative ratio, which the floor
        // turns into -20 dB.
        const double gain = std::max ((recorded[k] - spread) / noise, quietestGain);
        // Twenty frames give half the offset, so that -4 dB becomes -2; 180 frames give nine
        // tenths.
        const double weight = counts[k] / (counts[k] + framesForFullWeight);
        offsets[k] = (float) std::clamp (weight * 10.0 * std::log10 (gain), (double) -largestOffsetDb,
                                         (double) largestOffsetDb);
    }
    return offsets;
}
} // namespace timbre
