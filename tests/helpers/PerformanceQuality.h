#pragma once

#include "helpers/ProcessorHarness.h"
#include "helpers/RecordedInstruments.h"
#include "matching/RecordingPerformance.h"

#include <vector>

// How closely a recording's performance, played by the instrument, follows the recording: its
// notes against the phrase that made them, and the level contour and pitch frame by frame. The
// tests and the report program share it.
namespace performance_quality
{
// A mono 24-bit WAV file of the samples.
juce::File writeWav (const juce::File& file, const std::vector<float>& mono, double rate);

// The events of a MIDI file on the sample timeline.
std::vector<ScheduledEvent> eventsOf (juce::MidiFile midi, double rate);

// The instrument playing the events with a timbre profile (empty: its own), at an A4, dry; mono.
std::vector<float> play (const std::vector<ScheduledEvent>& events, const juce::String& profileText, float a4,
                         double rate, size_t length);

struct Closeness
{
    float levelErrorDb = 0.0f; // mean, after one overall gain
    float pitchMedianCents = 0.0f, pitch90Cents = 0.0f;
    float partialErrorDb = 0.0f; // partials 1 to 12 per frame, each re their power sum, mean
};

float percentileOf (std::vector<float> values, float fraction);

// In frames of 2048 samples every 10 ms: the level contour where the recording is within 40 dB of
// its loudest, the pitch where both are pitched and the recording within 30 dB of its loudest,
// and there, where both hold partials 1 to 12 at the same pitch, their levels.
Closeness closeness (const std::vector<float>& recording, const std::vector<float>& played, double rate);

struct NoteMatch
{
    float f1 = 0.0f;
    float medianEndErrorMs = 0.0f;
};

// Onsets one to one within 50 ms and 50 cents (the performance's keys on the recording's 440 Hz
// scale), and how far the matched notes' ends are from the phrase's.
NoteMatch matchNotes (const std::vector<recorded::PhraseNote>& phrase,
                      const perform::Performance& performance, float a4);

// One phrase measured: its notes, the performance's rendering and the phrase's own notes played at
// one breath, against the recording.
struct PhraseResult
{
    juce::String error; // set when nothing was measured
    size_t played = 0, found = 0;
    NoteMatch notes;
    Closeness after, before;
};

// The phrase recorded by fluidsynth (in sox's room when its arguments are given), its performance
// found for the factory profile (none: the instrument's own timbre) at A4 = 446 Hz, and measured.
PhraseResult performPhrase (int program, const std::vector<recorded::PhraseNote>& phrase,
                            const char* profileFile, const char* soxRoom, const juce::File& folder);
} // namespace performance_quality
