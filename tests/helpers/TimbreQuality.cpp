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
    result.profile = fit.profile;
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
Recovery syntheticRecovery (unsigned seed, double sampleRate)
{
    constexpr int points = timbre::TimbreProfile::gridPoints, bands = timbre::TimbreProfile::bands;
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> phase (0.0f, 6.2831853f);
    auto smoothRandom = [&] (int index, float p1, float p2)
    { return 4.0f * std::sin (0.3f * (float) index + p1) + 2.0f * std::sin (0.8f * (float) index + p2); };
    timbre::TimbreProfile truth;
    const float p1 = phase (random), p2 = phase (random), p3 = phase (random), p4 = phase (random);
    for (int k = 0; k < points; ++k)
        truth.envBaseDb[(size_t) k] = smoothRandom (k, p1, p2);
    for (int k = 0; k < bands; ++k)
        truth.noiseBaseDb[(size_t) k] = smoothRandom (k, p3, p4);

    // Held notes over the oboe's range at the middle of the dynamic range (b = -0.05, where the
    // recording's middle loudness is placed), each long enough to leave its onset's brightness.
    // The voice's random partial jitter is off: it is playing, not timbre, and over a few notes
    // it does not average out.
    constexpr double noteSeconds = 3.4, settledSeconds = 2.6;
    constexpr float velocity = 0.8f, breath = 0.725f / velocity; // note level -24.5 dB: b = -0.05
    WoodwindVoice voice;
    voice.settings.jitterAmount = 0.0f;
    voice.prepare (sampleRate);
    voice.setTimbre (truth);
    voice.breathTarget = breath;
    const int noteLength = (int) (noteSeconds * sampleRate);
    std::vector<int> notes;
    for (int note = 58; note <= 91; note += 2)
        notes.push_back (note);
    std::vector<float> audio (notes.size() * (size_t) noteLength);
    for (size_t n = 0; n < notes.size(); ++n)
    {
        voice.noteOn (notes[n], velocity);
        voice.render (audio.data() + n * (size_t) noteLength, noteLength);
        voice.noteOff (notes[n]);
    }

    timbre::RecordingAnalyser analyser (sampleRate);
    auto analysis = analyser.analyse (audio);
    for (auto& frame : analysis.frames)
        frame.sustained = frame.sustained && std::fmod (frame.timeSeconds, noteSeconds) >= settledSeconds;
    const auto frames = timbre::fitFramesOf (analysis);
    auto fit = timbre::fitTimbre (frames);
    fit.profile.noiseBaseDb = timbre::fitNoiseOffsets (frames, timbre::calibrateNoise (analyser));

    // Where only the first partials reach a grid point, its value and their low-partial
    // corrections trade against each other; what is recovered is the offset each partial the
    // notes reach hears: the grid's, interpolated, plus its correction, at the frames' b.
    Recovery recovery;
    std::vector<double> differences;
    std::array<bool, points> reached {};
    const auto& grid = spectralGridLog2();
    for (const auto& frame : timbre::averagedByNote (frames))
    {
        const size_t noteStart = differences.size();
        for (int j = 1; j <= frame.count; ++j)
        {
            const float octave = std::log2 ((float) j * frame.fundamentalHz);
            if (octave < grid[0] || octave >= grid[points - 1])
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
    double mean = 0.0, squares = 0.0;
    for (double d : differences)
        mean += d / (double) differences.size();
    for (double d : differences)
        squares += (d - mean) * (d - mean) / (double) differences.size();
    recovery.envelopeRmsDb = (float) std::sqrt (squares);

    double noiseSquares = 0.0, truthSquares = 0.0, products = 0.0, fittedSquares = 0.0;
    for (int k = 0; k < bands; ++k)
        if (fit.profile.noiseBaseDb[(size_t) k] != 0.0f)
        {
            const double fitted = fit.profile.noiseBaseDb[(size_t) k], wanted = truth.noiseBaseDb[(size_t) k];
            noiseSquares += (fitted - wanted) * (fitted - wanted);
            truthSquares += wanted * wanted;
            fittedSquares += fitted * fitted;
            products += fitted * wanted;
            ++recovery.bandsMeasured;
        }
    if (recovery.bandsMeasured > 0)
    {
        recovery.noiseRmsDb = (float) std::sqrt (noiseSquares / recovery.bandsMeasured);
        recovery.noiseTruthRmsDb = (float) std::sqrt (truthSquares / recovery.bandsMeasured);
        recovery.noiseCorrelation =
            (float) (products / std::sqrt (std::max (truthSquares * fittedSquares, 1.0e-12)));
    }
    return recovery;
}
} // namespace quality
