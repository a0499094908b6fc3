#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

// Recordings as the fits and the performance read them: any format the reference player reads,
// mixed to mono.
std::unique_ptr<juce::AudioFormatReader> openRecording (const juce::File& file);

struct MonoRecording
{
    std::vector<float> samples;    // the channels' mean, non-finite samples as 0
    size_t samplesAtFullScale = 0; // over all channels
    juce::String error;            // set when the file could not be read to its end
};

// Read a chunk at a time, so that a long many-channel file never needs all its channels in memory.
MonoRecording readMono (juce::AudioFormatReader& reader);
