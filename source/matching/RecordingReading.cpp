/*
 * Opens a recording with JUCE's basic formats or the mpg123 one, and averages its channels into
 * one track for analysis.
 */
#include "RecordingReading.h"

#include "reference/Mpg123AudioFormat.h"

#include <cmath>

std::unique_ptr<juce::AudioFormatReader> openRecording (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // The manager takes ownership of the format; the basic ones, registered first, are asked
    // first.
    formats.registerFormat (new Mpg123AudioFormat(), false);
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
}

MonoRecording readMono (juce::AudioFormatReader& reader)
{
    MonoRecording recording;
    // RecordingPerformance admits at most 600 s at 192000 Hz, 115.2 million samples, which an int
    // holds.
    const auto length = (int) reader.lengthInSamples;
    const int channels = (int) reader.numChannels;
    constexpr int chunkSamples = 1 << 16;
    juce::AudioBuffer<float> audio (channels, chunkSamples);
    recording.samples.assign ((size_t) std::max (0, length), 0.0f);
    for (int start = 0; start < length; start += chunkSamples)
    {
        const int count = std::min (chunkSamples, length - start);
        if (! reader.read (&audio, 0, count, start, true, true))
        {
            recording.error = "the recording could not be read to its end";
            return recording;
        }
        for (int channel = 0; channel < channels; ++channel)
        {
            const float* samples = audio.getReadPointer (channel);
            for (int i = 0; i < count; ++i)
            {
                const float x = std::isfinite (samples[i]) ? samples[i] : 0.0f;
                recording.samples[(size_t) (start + i)] += x / (float) channels;
                // Counted per channel before mixing: a moment at full scale in both stereo
                // channels counts twice.
                recording.samplesAtFullScale += std::abs (x) >= 0.999f ? 1 : 0;
            }
        }
    }
    return recording;
}
