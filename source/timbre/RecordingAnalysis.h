#pragma once

#include "HarmonicAnalyser.h"

#include <functional>
#include <memory>
#include <vector>

namespace timbre
{
// What the timbre fit needs to know of a monophonic recording (one or many notes, vibrato
// allowed): a fundamental with a voicing decision every hop, the notes and their sustained frames
// (onsets and releases left out), and each frame's partial and noise-band levels and loudness.
struct AnalysisSettings
{
    float lowestHz = 50.0f;    // below a bassoon's lowest note
    float highestHz = 2000.0f; // above an oboe's highest
    double hopSeconds = 0.01;
    float voicedPeriodicity = 0.8f; // YIN periodicity at or above which a frame is voiced
    float quietestDb = -50.0f;      // frames this far below the loudest are not playing
    double shortestNoteSeconds = 0.12;
};

struct AnalysisFrame
{
    double timeSeconds = 0.0;   // centre of the frame
    float fundamentalHz = 0.0f; // 0 when unvoiced
    float periodicity = 0.0f;
    float loudnessDb = -200.0f; // RMS of the frame, dB re full scale
    float flatness = -1.0f;     // spectral flatness of a loud unvoiced frame, -1 where not measured
    float novelty = 0.0f;       // how far its short spectrum departs from the frames before (attacks)
    int note = -1;              // index into the notes, -1 between notes
    bool sustained = false;     // inside a note, past its onset and before its release
    HarmonicAnalyser::Levels levels;
};

struct AnalysedNote
{
    int firstFrame = 0, lastFrame = 0; // inclusive
    float midiPitch = 0.0f;            // median over the note, fractional
    int sustainedFrames = 0;
};

struct RecordingAnalysis
{
    double sampleRate = 0.0;
    std::vector<AnalysisFrame> frames;
    std::vector<AnalysedNote> notes;
    float loudestDb = -200.0f;
};

// A note given from outside (a MIDI file) instead of found in the pitch track: seconds from the
// recording's start.
struct GivenNote
{
    double startSeconds = 0.0, endSeconds = 0.0;
    int midiNote = 60;
};

// Analyses mono signals at one rate. The transforms are planned when it is made and released when
// it is destroyed; planning is not thread-safe, so make and destroy it where the program plans its
// other transforms (the message thread in the plug-in), and analyse on any one thread.
class RecordingAnalyser
{
public:
    explicit RecordingAnalyser (double sampleRate, const AnalysisSettings& settings = {});
    ~RecordingAnalyser();

    // progress (0 to 1) is called now and then, and a false from it stops the analysis early (what
    // was analysed so far is returned). With given notes the notes are those, in time order, and
    // only the pitch track's frames near each note's pitch count as sustained.
    RecordingAnalysis analyse (const std::vector<float>& mono,
                               const std::function<bool (float)>& progress = {},
                               const std::vector<GivenNote>* givenNotes = nullptr);

    double getSampleRate() const noexcept { return rate; }

private:
    struct Transforms;
    double rate;
    AnalysisSettings settings;
    std::unique_ptr<Transforms> transforms;
};

// A RecordingAnalyser made for one signal.
RecordingAnalysis analyseRecording (const std::vector<float>& mono, double sampleRate,
                                    const AnalysisSettings& settings = {},
                                    const std::function<bool (float)>& progress = {});

// Why a recording holds too little to fit, told from its analysis: nothing audible; sound without
// a pitch (noise); tonal sound without one period (several notes at once); a pitch that never
// holds still (speech, singing glides); or notes too short for a steady part.
enum class Unfittable
{
    silent,
    noise,
    chords,
    gliding,
    shortNotes
};
Unfittable whyUnfittable (const RecordingAnalysis& analysis);

// The fractional MIDI note number of a frequency (A4 = 69 = 440 Hz).
float midiPitchOf (float frequencyHz);
} // namespace timbre
