#pragma once

#include "timbre/ProfileFile.h"
#include "timbre/TimbreFit.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

// nolvar-fit's work, apart from its command line: read a recording, analyse it, fit the timbre and
// write the profile. Every refusal says why; nothing is written then.
struct FitJob
{
    juce::File recording, output;
    juce::String name; // the profile's name; the recording's file name without extension if empty
};

struct FitOutcome
{
    juce::String error; // empty when the profile was written
    timbre::FitResult fit;
    int notes = 0;
    double seconds = 0.0; // the recording's length
};

FitOutcome runFitJob (const FitJob& job,
                      const std::function<void (const char* stage, float fraction)>& progress = {});

// The table of the mean absolute error per partial before and after the fit.
juce::String errorTable (const timbre::FitResult& fit);

juce::String fitUsage();
