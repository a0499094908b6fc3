#pragma once

#include "HarmonicAnalyser.h"

#include <functional>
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

// Analyses a mono signal. progress (0 to 1) is called now and then, and a false from it stops the
// analysis early (what was analysed so far is returned).
RecordingAnalysis analyseRecording (const std::vector<float>& mono, double sampleRate,
                                    const AnalysisSettings& settings = {},
                                    const std::function<bool (float)>& progress = {});

// The fractional MIDI note number of a frequency (A4 = 69 = 440 Hz).
float midiPitchOf (float frequencyHz);
} // namespace timbre
