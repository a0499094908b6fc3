// Arbitrary bytes as the renderer's MIDI file: a clear error or a render, never a crash or a hang.
#include "FuzzSupport.h"
#include "RenderJob.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    initialiseJuceOnce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    initialiseJuceOnce();
    juce::MemoryInputStream stream (data, size, false);
    const auto read = readMidiStream (stream, 48000.0);
    if (read.error.isNotEmpty())
    {
        FUZZ_CHECK (read.events.empty(), "an error with events");
        return 0;
    }

    for (size_t i = 1; i < read.events.size(); ++i)
        FUZZ_CHECK (read.events[i - 1].sample <= read.events[i].sample, "events out of order");

    // Short files are rendered through the real processor as the renderer would.
    if (read.events.empty() || read.events.back().sample > 24000 || read.events.front().sample < 0)
        return 0;
    RenderOptions options;
    options.tailSeconds = 0.05;
    options.blockSize = 256;
    const auto result = renderEvents (read.events, options);
    for (int channel = 0; channel < result.audio.getNumChannels(); ++channel)
        FUZZ_CHECK (loudestSample (result.audio.getReadPointer (channel), result.audio.getNumSamples()) <=
                        4.0f,
                    "render not finite or above +12 dBFS");
    return 0;
}
