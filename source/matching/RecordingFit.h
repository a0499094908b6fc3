#pragma once

#include "timbre/ProfileFile.h"
#include "timbre/ProfileFitting.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

// Fitting the instrument's timbre to a recording file: open and check it, analyse it, fit, and
// hand back the profile. Everything it refuses, it refuses with a reason a person can act on.
//
// Made in two steps because FFTW's planner is not thread-safe: the constructor opens the file and
// plans the transforms (make and destroy a RecordingFit where the program's other transforms are
// planned: the message thread in the plug-in); run() does the long work on any one thread.
class RecordingFit
{
public:
    struct Outcome
    {
        juce::String error; // empty when a profile was fitted
        bool cancelled = false;
        timbre::FitResult fit;
        timbre::ProfileFile profile;
        int notes = 0;
        double seconds = 0.0; // the recording's length
    };

    // notes: an optional MIDI file of the notes played (one at a time), used instead of the pitch
    // track's. name: the profile's; the recording's file name without extension when empty.
    RecordingFit (const juce::File& recording, const juce::File& notes = {}, const juce::String& name = {});
    ~RecordingFit();

    // Why the recording or the notes cannot be fitted, found on opening; empty when run() may go on.
    const juce::String& getProblem() const noexcept { return problem; }

    // progress (stage, 0 to 1) returns false to stop; the outcome then says it was cancelled.
    Outcome run (const std::function<bool (const char* stage, float fraction)>& progress = {});

private:
    juce::File recordingFile;
    juce::String profileName, problem;
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::vector<timbre::GivenNote> givenNotes;
    bool notesGiven = false;
    std::unique_ptr<timbre::RecordingAnalyser> analyser;
};

// The table of the mean absolute error per partial before and after a fit.
juce::String errorTable (const timbre::FitResult& fit);

// "room: T60 1.4 s, reverberant level −9 dB", or "room: none"; empty for a profile fitted before
// rooms were measured.
juce::String roomDescription (const std::optional<timbre::RecordingRoom>& room);

// The same in short, "room 1.4 s, −9 dB", for a found room; empty otherwise.
juce::String roomSummary (const timbre::RecordingRoom& room);

// What to tell a player whose recording's room decays more than 30 % faster or slower than the
// instrument's own room, whose decay stays; empty otherwise.
juce::String roomDecayNote (const timbre::RecordingRoom& room);
