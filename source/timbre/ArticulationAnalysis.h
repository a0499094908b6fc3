#pragma once

#include "RecordingAnalysis.h"

#include <array>
#include <optional>
#include <vector>

namespace timbre
{
// How each note of a monophonic recording starts, ends and sings, measured so that a rendering of
// the instrument can be measured in exactly the same way and the two compared.
//
// The level is the power of partials 1 to 12 (the spectrum from half the note's fundamental to
// 12.5 times it) in frames of about 43 ms, a hop an eighth of that. Curves are in dB relative to
// the note's sustained level, floored at curveFloorDb, on fixed time grids from the note's start
// or end.
inline constexpr float curveFloorDb = -60.0f;
inline constexpr double curveStepSeconds = 0.005;
inline constexpr int onsetCurvePoints = 81;   // 0 to 0.4 s after the note's start
inline constexpr int releaseCurvePoints = 81; // 0 to 0.4 s after its end
inline constexpr double pitchStepSeconds = 0.01;
inline constexpr int scoopCurvePoints = 41; // 0 to 0.4 s, cents re the sustained pitch
inline constexpr double brightnessStepSeconds = 0.02;
inline constexpr int brightnessCurvePoints = 76; // 0 to 1.5 s, dB re the sustained brightness

using OnsetCurve = std::array<float, onsetCurvePoints>;
using ReleaseLevelCurve = std::array<float, releaseCurvePoints>;
using ScoopCurve = std::array<float, scoopCurvePoints>;
using BrightnessCurve = std::array<float, brightnessCurvePoints>;

struct Vibrato
{
    float rateHz = 0.0f;
    float depthCents = 0.0f;    // peak deviation
    float delaySeconds = 0.0f;  // from the note's start to a fifth of the full depth
    float fadeSeconds = 0.0f;   // from there to nine tenths of it
    float levelFraction = 0.0f; // the level's peak deviation that goes with the pitch's, as a fraction
};

// One note's measures. A measure the note is too short or too close to its neighbours for is
// absent, not guessed.
struct NoteArticulation
{
    float midiPitch = 0.0f;
    double startSeconds = 0.0, endSeconds = 0.0; // given, or estimated from the level
    float sustainedDb = -200.0f;                 // absolute, dB re full scale
    float dynamicIndex = 0.0f; // b as the timbre fit places the note (set by the profile's fit)
    std::optional<OnsetCurve> onset;
    std::optional<float> attackSeconds; // from the start to the first frame within 3 dB of sustain
    std::optional<ReleaseLevelCurve> release;
    std::optional<ScoopCurve> scoop;
    std::optional<float> onsetNoiseDb; // noise over the partials, first 100 ms re sustained
    std::optional<BrightnessCurve> brightness;
    std::optional<Vibrato> vibrato;
    std::optional<float> legatoDipDb; // level dip at a legato change into this note
    // A found note's release from where its level leaves its own swing (a sample's tremolo, a
    // vibrato's level swing), which in a dry recording marks the end more closely.
    std::optional<ReleaseLevelCurve> releaseBelowSwing;
    // The level from the note's end until the next note starts (at most tailSeconds), dB re the
    // sustained level every curveStepSeconds, floored; empty where the note runs into the next.
    std::vector<float> tailDb;
};

inline constexpr double tailSeconds = 2.0;

struct ArticulationAnalysis
{
    std::vector<NoteArticulation> notes;
    bool releasesBelowTheSwing = false; // see measureReleasesBelowTheSwing
};

// The found notes' releases from where their level leaves their own swing, for a recording
// without a room (in a room the ringing swings as widely, and the room's measure needs the fall
// before it); a fit measures its own notes the same way.
void measureReleasesBelowTheSwing (ArticulationAnalysis& analysis);

// The notes are the analysis's; with given notes (a MIDI file or a known rendering) their times are
// those, else each note's start and end are found in its level. With given notes and an analysis
// without frames (only its rate), only the level's measures are taken: onset, attack, release,
// brightness and legato dip. knownSustainedDb, for renders of notes' starts alone, gives each given
// note's sustained level (NaN: measure it): such a note needs only its onset's length.
// givenTimesRough: the given notes' times are found again in the level, as found notes' are (a
// rendering measured alike with a recording whose notes were found).
ArticulationAnalysis analyseArticulation (const std::vector<float>& mono, const RecordingAnalysis& analysis,
                                          const std::vector<GivenNote>* givenNotes = nullptr,
                                          const std::vector<float>* knownSustainedDb = nullptr,
                                          bool givenTimesRough = false);

// The median over notes of each measure (point by point for curves); absent where no note has it.
struct ArticulationSummary
{
    std::optional<ReleaseLevelCurve> release;
    std::optional<ScoopCurve> scoop;
    std::optional<float> onsetNoiseDb;
    std::optional<BrightnessCurve> brightness;
    std::optional<Vibrato> vibrato;
    std::optional<float> legatoDipDb;
    float midiPitch = 0.0f; // median of the notes'
    int notes = 0;          // with a sustained level
};

ArticulationSummary summarise (const ArticulationAnalysis& analysis);

// The middle value (of an even count, the upper middle one); NaN when there is none.
float medianOf (std::vector<float> values);

// Curves' medians, point by point.
template <typename Curve>
Curve medianCurve (const std::vector<const Curve*>& curves)
{
    Curve result {};
    std::vector<float> values;
    for (size_t i = 0; i < result.size(); ++i)
    {
        values.clear();
        for (const auto* curve : curves)
            values.push_back ((*curve)[i]);
        result[i] = medianOf (values);
    }
    return result;
}

// Mean absolute difference (dB) of two curves over their first `points` points.
template <size_t size>
float meanCurveError (const std::array<float, size>& a, const std::array<float, size>& b,
                      size_t points = size)
{
    float sum = 0.0f;
    for (size_t i = 0; i < points; ++i)
        sum += a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
    return points > 0 ? sum / (float) points : 0.0f;
}
} // namespace timbre
