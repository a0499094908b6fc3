#pragma once

#include "timbre/TimbreFit.h"

#include <string>
#include <vector>

// How close a fitted timbre comes to a recorded instrument on notes it was not fitted on: a scale
// over the instrument's range at three dynamics is fitted, other notes at the same dynamics are
// held out. Errors are the mean absolute difference of partials 1-12 (levels relative to the
// sum of those partials, floor -60 dB), each held-out note's sustained frames averaged.
namespace quality
{
struct InstrumentCase
{
    std::string name;
    int program = 0; // General MIDI, counted from 0
    std::vector<int> scale, heldOut;
};

struct NoteQuality
{
    int note = 0;
    float beforeDb = 0.0f, afterDb = 0.0f; // mean over the three dynamics
};

struct InstrumentQuality
{
    bool played = false;                   // false when the recordings could not be made
    float beforeDb = 0.0f, afterDb = 0.0f; // over all held-out notes and dynamics
    float fittedAfterDb = 0.0f;            // on the fitted notes themselves
    size_t fittedFrames = 0, heldOutFrames = 0;
    std::vector<NoteQuality> notes;
};

// The General MIDI oboe, English horn and bassoon, each over its range.
std::vector<InstrumentCase> doubleReeds();

InstrumentQuality measure (const InstrumentCase& instrument, double noteSeconds = 0.5);

// The instrument's sustained frames with a profile, as a recording's are analysed: notes 58 to 91
// (every other one) at the dynamic indices -0.6, -0.05 and 0.5, each held 3.4 s and read after
// 2.6 s, the partials' random jitter off.
std::vector<timbre::FitFrame> ownSoundFrames (const timbre::TimbreProfile& profile,
                                              timbre::RecordingAnalyser& analyser);

// The instrument itself, rendered with known smooth random offsets (up to +-6 dB) on its
// envelope's grid, analysed and fitted like a recording: the RMS error of the offset each partial
// the fit could hear hears (the grid points the notes reach, interpolated, with the low-partial
// corrections), each note's own level taken out, since a fit cannot see a recording's gain.
struct EnvelopeRecovery
{
    float rmsDb = 0.0f;
    float largestOffsetDb = 0.0f; // of the true offsets at the grid points reached
    int gridPointsReached = 0, partialsHeard = 0;
};
EnvelopeRecovery envelopeRecovery (unsigned seed, double sampleRate = 48000.0);

// The same with smooth random offsets on the noise bands, judged as a listener would: the
// fitted instrument played again, its level between the partials against the recording's, RMS
// over the bands the fit could read, and the instrument's own timbre's for comparison.
struct NoiseRecovery
{
    float beforeRmsDb = 0.0f, afterRmsDb = 0.0f;
    int bandsFitted = 0;
};
NoiseRecovery noiseRecovery (unsigned seed, double sampleRate = 48000.0);
} // namespace quality
