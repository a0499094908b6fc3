// Arbitrary bytes saved as a reference recording of each format and loaded through the player:
// load() says no or loads, never crashes or hangs, and what loads plays as finite audio.
#include "FuzzSupport.h"
#include "reference/ReferencePlayer.h"

#include <unistd.h>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    initialiseJuceOnce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    initialiseJuceOnce();

    // The first byte picks the extension, and with it the format that gets to read the rest.
    static const char* const extensions[] = { ".wav", ".aif", ".flac", ".ogg", ".mp3" };
    const auto* extension = extensions[data[0] % std::size (extensions)];
    static const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                   .getChildFile ("nolvar-fuzz-" + juce::String ((int) getpid()));
    folder.createDirectory();
    const auto file = folder.getChildFile (juce::String ("input") + extension);
    file.replaceWithData (data + 1, size - 1);

    ReferencePlayer player;
    player.prepareToPlay (48000.0);
    if (player.load (file))
    {
        FUZZ_CHECK (std::isfinite (player.getLengthInSeconds()) && player.getLengthInSeconds() >= 0.0,
                    "a loaded file has no sensible length");
        player.start();
        juce::AudioBuffer<float> buffer (2, 512);
        for (int block = 0; block < 24; ++block)
        {
            player.renderNextBlock (buffer, 512, true);
            for (int channel = 0; channel < 2; ++channel)
                FUZZ_CHECK (loudestSample (buffer.getReadPointer (channel), 512) < INFINITY,
                            "a reference played a non-finite sample");
        }
    }
    file.deleteFile();
    return 0;
}
