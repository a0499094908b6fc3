#pragma once

#include "ArticulationAnalysis.h"
#include "voice/RecordedArticulation.h"
#include "voice/TimbreProfile.h"

#include <functional>
#include <vector>

namespace timbre
{
// A note the voice plays for a measurement, with its own settings record.
struct PlayedNote
{
    int note = 60;
    double startSeconds = 0.0, endSeconds = 1.0;
    VoiceSettings settings;
    ReleaseShape release;
    float breath = -1.0f; // the default controls' when negative
};

// The voice playing the notes (sorted by start; a note starting before the last one's end is
// played legato) with a timbre, at the rate, for `seconds`; the breath and vibrato depth those of
// the instrument's controls at their defaults.
std::vector<float> playNotes (const std::vector<PlayedNote>& notes, const TimbreProfile& timbre,
                              double sampleRate, double seconds);

// The voice's notes measured as a recording's are: through the analyser (at the voice's rate), or
// (levelsOnly) the level's measures alone, with the notes' sustained levels when known (see
// analyseArticulation). notesGiven: whether the recording's notes came with their times; where
// they did not, the played notes' times are found again in their level as the recording's were.
ArticulationAnalysis measurePlayedNotes (const std::vector<PlayedNote>& notes, const TimbreProfile& timbre,
                                         RecordingAnalyser& analyser, bool notesGiven, bool levelsOnly,
                                         const std::vector<float>* knownSustainedDb = nullptr);

// The settings-record values, and where the linear release cannot follow the recording's decay a
// release curve, that make the voice's own onsets, releases and vibrato measure like the
// recording's: each chosen by playing the voice with candidates and measuring it as the recording
// was measured (notesGiven: whether the recording's notes came with their times). The attack is
// fitted for each register of notes whose attacks differ. Measures the recording lacks stay as
// the design's Swell has them. progress (0 to 1) may stop the fit early by returning false.
RecordedArticulation fitArticulation (const ArticulationAnalysis& recording, const TimbreProfile& timbre,
                                      RecordingAnalyser& analyser, bool notesGiven,
                                      const std::function<bool (float)>& progress = {});
} // namespace timbre
