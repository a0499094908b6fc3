#pragma once

#include "TimbreQuality.h"
#include "timbre/ProfileFitting.h"

#include <optional>
#include <string>
#include <vector>

// How closely the instrument's notes start, end and sing like a recorded instrument's, on notes
// the fit did not hear: the profile (timbre and articulation) is fitted to a scale at three
// dynamics, exactly as nolvar-fit fits it; other notes at the same dynamics are recorded and
// played by the instrument, once with the design's Swell articulation and once with the fitted
// "Recorded" one, and the three are measured alike. Levels are the power of partials 1 to 12 in
// dB relative to the note's sustained level (0.8 to 2.0 s after its start).
namespace quality
{
inline constexpr double articulationNoteSeconds = 2.4, articulationGapSeconds = 0.6;

struct Played
{
    float attackMs = 0.0f;            // to the first frame within 3 dB of the sustained level
    float onsetErrorDb = 0.0f;        // mean level error over the first 0.3 s, against the recording
    float releaseErrorDb = 0.0f;      // the same over the 0.3 s after the note-off
    float onsetPartialsDb = 0.0f;     // mean partial error (partials 1-12, re their sum) over 0.03-0.3 s
    float sustainedPartialsDb = 0.0f; // the same over the sustained part
    float vibratoHz = 0.0f, vibratoCents = 0.0f; // over the dynamics where a vibrato was found
    int vibratoFound = 0;
};

struct NoteArticulationQuality
{
    int note = 0;
    float recordedAttackMs = 0.0f;
    Played recorded;       // its vibrato
    Played design, fitted; // each the mean over the three dynamics
};

// The vibrato over the held-out notes: each note's rate and depth, the median of the notes'.
struct VibratoQuality
{
    float recordedHz = 0.0f, recordedCents = 0.0f;
    float designHz = 0.0f, designCents = 0.0f;
    float fittedHz = 0.0f, fittedCents = 0.0f;
};

struct InstrumentArticulation
{
    bool played = false;
    double fitSeconds = 0.0;       // analysis and both fits, one core
    double recordingSeconds = 0.0; // the length of the recording fitted
    timbre::ProfileFitting fitting;
    std::vector<NoteArticulationQuality> notes;
    VibratoQuality vibrato;
};

// A room the tests make themselves: the instrument's own room, its decay set, its two outputs
// mixed to mono as the fit mixes a stereo recording, or sox's. A decay of 0 is no room at all.
struct TestRoom
{
    float t60Seconds = 0.0f;
    float mix = 0.25f;
    std::string soxReverb; // instead, sox's reverb with these arguments (its decay not known exactly)
};
std::vector<float> inRoom (const std::vector<float>& dry, double rate, const TestRoom& room);

// What the fit hears: the instrument's scale at three dynamics with its notes' times given, or a
// phrase over the same range (recorded::melody) whose notes the fit finds itself.
enum class FittedFrom
{
    scale,
    phrase
};

// The instrument's scale and held-out notes; heldOut, when given, replaces the case's held-out
// notes. With a room the recording fitted is made in it; the held-out notes stay dry.
InstrumentArticulation measureArticulation (const InstrumentCase& instrument,
                                            const std::vector<int>* heldOut = nullptr,
                                            const TestRoom& room = {}, FittedFrom from = FittedFrom::scale);

// The recorded scale at three dynamics as one recording, with its notes' times.
std::vector<float> recordedScale (const InstrumentCase& instrument, std::vector<timbre::GivenNote>& notes,
                                  double& rate);

// What the quality requires of a note played with the fitted articulation, and of the vibrato;
// empty when it meets everything, else what it missed.
std::string articulationShortfalls (const NoteArticulationQuality& note);
std::string vibratoShortfalls (const VibratoQuality& vibrato);

// Seconds that the analysis and both fits take for 30 s of the instrument's recording (ten notes
// of its scale, 2.4 s each after 0.6 s of silence, at the middle dynamic), on one core.
double thirtySecondFitSeconds (const InstrumentCase& instrument);
} // namespace quality
