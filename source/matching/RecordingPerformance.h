#pragma once

#include "perform/PerformanceFinding.h"
#include "timbre/ProfileFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

// The performance in a recording file, found for the instrument with a timbre profile (or its
// own timbre) at an A4, and written as a standard MIDI file that plays it.
//
// Made in two steps, as RecordingFit is: the constructor opens the file and plans the transforms
// (where the program plans its others: the message thread in the plug-in); run() does the long
// work on any one thread.
class RecordingPerformance
{
public:
    struct Outcome
    {
        juce::String error; // empty when a performance was found
        bool cancelled = false;
        perform::Performance performance;
        juce::MidiFile midi;
        double seconds = 0.0; // the recording's length
    };

    // profile: the timbre the performance will be played with; none for the instrument's own.
    RecordingPerformance (const juce::File& recording, const std::optional<timbre::ProfileFile>& profile,
                          float a4Hz);
    ~RecordingPerformance();

    const juce::String& getProblem() const noexcept { return problem; }

    // progress (stage, 0 to 1) returns false to stop; the outcome then says it was cancelled.
    Outcome run (const std::function<bool (const char* stage, float fraction)>& progress = {});

private:
    juce::File recordingFile;
    std::optional<timbre::ProfileFile> profile;
    float a4;
    juce::String problem;
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::unique_ptr<timbre::RecordingAnalyser> analyser;
};

// Keyswitch notes the performance plays before its first note.
inline constexpr int shortAttackKeyswitch = 26, recordedAttackKeyswitch = 35, vibratoOffKeyswitch = 29,
                     trillOffKeyswitch = 32;
inline constexpr int breathController = 2, expressionController = 11;

// The performance as a standard MIDI file (one track, 960 ticks a quarter note at 120 a minute,
// channel 1): the keyswitches (the attack, vibrato off, trill off), expression full, then the
// notes at full velocity with the breath controller and the pitch wheel (its range in semitones).
juce::MidiFile performanceMidi (const perform::Performance& performance, bool recordedAttack,
                                float bendRangeSemitones = 2.0f);

// Writes it beside the target and moves it into place; the reason when that failed, else empty.
juce::String writeMidiFile (const juce::MidiFile& midi, const juce::File& target);
