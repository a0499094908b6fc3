#include "TimbreQuality.h"

#include "RecordedInstruments.h"
#include "timbre/NoiseFit.h"
#include "timbre/RecordingAnalysis.h"
#include "voice/SpectralTables.h"
#include "voice/WoodwindVoice.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

namespace quality
{
namespace
{
std::vector<int> everyOther (int lowest, int highest, const std::vector<int>& leaveOut)
{
    std::vector<int> notes;
    for (int note = lowest; note <= highest; ++note)
        if (std::find (leaveOut.begin(), leaveOut.end(), note) == leaveOut.end())
            notes.push_back (note);
    return notes;
}

float meanOf (const std::array<float, 12>& errors)
{
    float sum = 0.0f;
    for (float e : errors)
        sum += e / 12.0f;
    return sum;
}
} // namespace

std::vector<InstrumentCase> doubleReeds()
{
    // Held-out notes spread over each range; the scale is every other semitone of the range.
    const std::vector<int> oboeHeldOut { 61, 66, 70, 75, 80, 85 };
    const std::vector<int> hornHeldOut { 55, 60, 64, 69, 73, 78 };
    const std::vector<int> bassoonHeldOut { 39, 44, 50, 55, 61, 66 };
    return {
        { "oboe", recorded::oboe, everyOther (58, 91, oboeHeldOut), oboeHeldOut },
        { "English horn", recorded::englishHorn, everyOther (52, 84, hornHeldOut), hornHeldOut },
        { "bassoon", recorded::bassoon, everyOther (34, 75, bassoonHeldOut), bassoonHeldOut },
    };
}

InstrumentQuality measure (const InstrumentCase& instrument, double noteSeconds)
{
    InstrumentQuality result;
    // Each set is one recording, the three dynamics one after another, as a player would record
    // it: the dynamic index of a frame comes from its loudness within the whole recording.
    double rate = 0.0;
    std::vector<float> scale, other;
    for (const int velocity : { 50, 85, 120 })
    {
        const auto scalePart =
            recorded::recordedInstrument (instrument.program, instrument.scale, noteSeconds, velocity, rate);
        const auto otherPart = recorded::recordedInstrument (instrument.program, instrument.heldOut,
                                                             noteSeconds, velocity, rate);
        if (scalePart.empty() || otherPart.empty())
            return result;
        scale.insert (scale.end(), scalePart.begin(), scalePart.end());
        other.insert (other.end(), otherPart.begin(), otherPart.end());
    }
    const auto fitted = timbre::fitFramesOf (timbre::analyseRecording (scale, rate));
    const auto heldOut = timbre::fitFramesOf (timbre::analyseRecording (other, rate));
    result.played = true;
    result.fittedFrames = fitted.size();
    result.heldOutFrames = heldOut.size();

    const auto fit = timbre::fitTimbre (fitted);
    result.fittedAfterDb = meanOf (fit.errorAfterDb);
    const auto notes = timbre::averagedByNote (heldOut);
    result.beforeDb = meanOf (timbre::partialErrorsDb ({}, notes));
    result.afterDb = meanOf (timbre::partialErrorsDb (fit.profile, notes));

    std::map<int, std::vector<timbre::FitFrame>> byNote;
    for (const auto& note : notes)
        byNote[(int) std::lround (timbre::midiPitchOf (note.fundamentalHz))].push_back (note);
    for (const auto& [midiNote, frames] : byNote)
        result.notes.push_back ({ midiNote, meanOf (timbre::partialErrorsDb ({}, frames)),
                                  meanOf (timbre::partialErrorsDb (fit.profile, frames)) });
    return result;
}
namespace
{
constexpr double ownNoteSeconds = 3.4, ownSettledSeconds = 2.6;

// Smooth random offsets along a table, up to +-6 dB.
template <size_t size>
std::array<float, size> smoothRandomOffsets (std::mt19937& random)
{
    std::uniform_real_distribution<float> phase (0.0f, 6.2831853f);
    const float first = phase (random), second = phase (random);
    std::array<float, size> offsets {};
    for (size_t k = 0; k < size; ++k)
        offsets[k] = 4.0f * std::sin (0.3f * (float) k + first) + 2.0f * std::sin (0.8f * (float) k + second);
    return offsets;
}

// The instrument with a profile: held notes over the oboe's range at three dynamics (b = -0.6,
// -0.05 and 0.5; the middle of a recording's loudness is placed at -0.05), each long enough to
// leave its onset's brightness, analysed like a recording (only the settled part of each note).
// The voice's random partial jitter is off: it is playing, not timbre, and over a few notes it
// does not average out.
// Per band, the mean level between the partials (relative to their power), and whether measured.
std::array<double, timbre::noiseBands> meanNoiseDb (const std::vector<timbre::FitFrame>& frames,
                                                    std::array<bool, timbre::noiseBands>& measured)
{
    std::array<double, timbre::noiseBands> power {};
    std::array<int, timbre::noiseBands> counts {};
    for (const auto& frame : frames)
        for (size_t k = 0; k < (size_t) timbre::noiseBands; ++k)
            if (frame.noiseMeasured[k])
            {
                power[k] += std::pow (10.0, frame.noiseDb[k] / 10.0);
                ++counts[k];
            }
    for (size_t k = 0; k < (size_t) timbre::noiseBands; ++k)
    {
        measured[k] = counts[k] > 0;
        power[k] = measured[k] ? 10.0 * std::log10 (power[k] / counts[k]) : 0.0;
    }
    return power;
}
} // namespace

std::vector<timbre::FitFrame> ownSoundFrames (const timbre::TimbreProfile& profile,
                                              timbre::RecordingAnalyser& analyser)
{
    constexpr float velocity = 0.8f;
    const double rate = analyser.getSampleRate();
    WoodwindVoice voice;
    voice.settings.jitterAmount = 0.0f;
    voice.prepare (rate);
    voice.setTimbre (profile);
    const int noteLength = (int) (ownNoteSeconds * rate);
    std::vector<float> audio;
    for (const float dynamicIndex : { -0.6f, -0.05f, 0.5f })
    {
        // The voice's sustained b is (note level + 24) / 10, its note level 20 x breath - 39 dB.
        voice.breathTarget = (10.0f * dynamicIndex + 15.0f) / 20.0f / velocity;
        for (int note = 58; note <= 91; note += 2)
        {
            audio.resize (audio.size() + (size_t) noteLength);
            voice.noteOn (note, velocity);
            voice.render (audio.data() + audio.size() - (size_t) noteLength, noteLength);
            voice.noteOff (note);
        }
    }
    auto analysis = analyser.analyse (audio);
    for (auto& frame : analysis.frames)
        frame.sustained =
            frame.sustained && std::fmod (frame.timeSeconds, ownNoteSeconds) >= ownSettledSeconds;
    return timbre::fitFramesOf (analysis);
}

EnvelopeRecovery envelopeRecovery (unsigned seed, double sampleRate)
{
    constexpr int points = timbre::TimbreProfile::gridPoints;
    std::mt19937 random (seed);
    timbre::TimbreProfile truth;
    truth.envBaseDb = smoothRandomOffsets<points> (random);

    timbre::RecordingAnalyser analyser (sampleRate);
    const auto frames = ownSoundFrames (truth, analyser);
    const auto fit = timbre::fitTimbre (frames);

    // Where only the first partials reach a grid point, its value and their low-partial
    // corrections trade against each other; what is recovered is the offset each partial the
    // notes let the fit hear (within its floor) hears: the grid's, interpolated, plus its
    // correction, at the note's b.
    EnvelopeRecovery recovery;
    std::vector<double> differences;
    std::array<bool, points> reached {};
    const auto& grid = spectralGridLog2();
    for (const auto& frame : timbre::averagedByNote (frames))
    {
        const size_t noteStart = differences.size();
        const float strongest =
            *std::max_element (frame.partialDb.begin(), frame.partialDb.begin() + frame.count);
        for (int j = 1; j <= frame.count; ++j)
        {
            const float octave = std::log2 ((float) j * frame.fundamentalHz);
            if (octave < grid[0] || octave >= grid[points - 1] ||
                frame.partialDb[(size_t) j - 1] < strongest + timbre::FitSettings().floorDb)
                continue;
            int k = 0;
            while (octave >= grid[(size_t) k + 1])
                ++k;
            reached[(size_t) k] = reached[(size_t) k + 1] = true;
            const float t = (octave - grid[(size_t) k]) / (grid[(size_t) k + 1] - grid[(size_t) k]);
            auto heard = [&] (const timbre::TimbreProfile& profile)
            {
                auto at = [&] (const std::array<float, points>& table)
                { return (1.0f - t) * table[(size_t) k] + t * table[(size_t) k + 1]; };
                float offset = at (profile.envBaseDb) + frame.dynamicIndex * at (profile.envSlopeBDb);
                if (j <= timbre::TimbreProfile::lowPartials)
                    offset += profile.lowBaseDb[(size_t) j - 1] +
                              frame.dynamicIndex * profile.lowSlopeBDb[(size_t) j - 1] +
                              std::clamp (std::log2 (frame.fundamentalHz / 350.0f), -0.5f, 0.5f) *
                                  profile.lowSlopeSDb[(size_t) j - 1];
                return offset;
            };
            differences.push_back (heard (fit.profile) - heard (truth));
        }
        // A note's level is the player's, not the timbre's: each note's mean difference is taken out.
        if (differences.size() > noteStart)
        {
            double noteMean = 0.0;
            for (size_t i = noteStart; i < differences.size(); ++i)
                noteMean += differences[i] / (double) (differences.size() - noteStart);
            for (size_t i = noteStart; i < differences.size(); ++i)
                differences[i] -= noteMean;
        }
    }
    for (int k = 0; k < points; ++k)
        if (reached[(size_t) k])
        {
            ++recovery.gridPointsReached;
            recovery.largestOffsetDb =
                std::max (recovery.largestOffsetDb, std::abs (truth.envBaseDb[(size_t) k]));
        }
    double squares = 0.0;
    for (double d : differences)
        squares += d * d / (double) differences.size();
    recovery.rmsDb = (float) std::sqrt (squares);
    recovery.partialsHeard = (int) differences.size();
    return recovery;
}

NoiseRecovery noiseRecovery (unsigned seed, double sampleRate)
{
    std::mt19937 random (seed + 1000);
    timbre::TimbreProfile truth;
    truth.noiseBaseDb = smoothRandomOffsets<timbre::TimbreProfile::bands> (random);

    timbre::RecordingAnalyser analyser (sampleRate);
    const auto recording = ownSoundFrames (truth, analyser);
    timbre::TimbreProfile fitted;
    fitted.noiseBaseDb = timbre::fitNoiseOffsets (
        recording, timbre::calibrateNoise (analyser, timbre::meanDynamicIndex (recording), fitted,
                                           timbre::calibrationNotes (recording)));

    // The fitted instrument played and measured again, beside its own timbre, in the bands the fit
    // could read.
    std::array<bool, timbre::noiseBands> measured {}, alsoMeasured {};
    const auto wanted = meanNoiseDb (recording, measured);
    const auto before = meanNoiseDb (ownSoundFrames ({}, analyser), alsoMeasured);
    const auto after = meanNoiseDb (ownSoundFrames (fitted, analyser), alsoMeasured);
    NoiseRecovery recovery;
    double beforeSquares = 0.0, afterSquares = 0.0;
    for (size_t k = 0; k < (size_t) timbre::noiseBands; ++k)
        if (fitted.noiseBaseDb[k] != 0.0f && measured[k] && alsoMeasured[k])
        {
            beforeSquares += (before[k] - wanted[k]) * (before[k] - wanted[k]);
            afterSquares += (after[k] - wanted[k]) * (after[k] - wanted[k]);
            ++recovery.bandsFitted;
        }
    if (recovery.bandsFitted > 0)
    {
        recovery.beforeRmsDb = (float) std::sqrt (beforeSquares / recovery.bandsFitted);
        recovery.afterRmsDb = (float) std::sqrt (afterSquares / recovery.bandsFitted);
    }
    return recovery;
}
} // namespace quality
