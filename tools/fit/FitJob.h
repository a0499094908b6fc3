#pragma once

#include "matching/RecordingFit.h"

#include <functional>

// nolvar-fit's work, apart from its command line: fit the timbre to a recording and write the
// profile. Every refusal says why; nothing is written then.
struct FitJob
{
    juce::File recording, output;
    juce::File notes;  // optional MIDI file of the notes played
    juce::String name; // the profile's name; the recording's file name without extension if empty
};

RecordingFit::Outcome
runFitJob (const FitJob& job, const std::function<void (const char* stage, float fraction)>& progress = {});

juce::String fitUsage();
