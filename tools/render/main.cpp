/*
 * Runs one offline render from the command line, from arguments to a one-line report on stdout.
 * The parsed options choose the demo phrase or a MIDI file, either way giving one event list
 * placed at the chosen sample rate, which renderToFile turns into the output. Errors and progress
 * go to stderr. The exit code is 0 on success or help, 2 for bad arguments and 1 for a failed read
 * or render.
 */
#include "RenderJob.h"
#include "voice/VoiceKernels.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <unistd.h>

namespace
{
int failWith (const juce::String& message, int code = 1)
{
    std::fprintf (stderr, "nolvar-render: %s\n", message.toRawUTF8());
    return code;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;

    // Instruction counting under valgrind, which cannot run AVX-512 code.
    if (juce::SystemStats::getEnvironmentVariable ("NOLVAR_SIMD_LIMIT", {}) == "avx2")
        voice_kernels::disableAvx512();

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    const auto parsed = parseRenderOptions (arguments);
    if (! parsed.options)
        return failWith (parsed.error + "\n\n" + renderUsage(), 2);

    const auto& options = *parsed.options;
    if (options.showHelp)
    {
        std::printf ("%s", renderUsage().toRawUTF8());
        return 0;
    }

    std::vector<TimedMidi> events;
    if (options.useDemoPhrase)
    {
        events = demoPhraseEvents (options.sampleRate);
    }
    else
    {
        auto read = readMidiFile (options.midiFile, options.sampleRate);
        if (read.error.isNotEmpty())
            return failWith (read.error);
        events = std::move (read.events);
    }

    // Progress only on a terminal, and only for renders long enough to take a moment.
    const double lastEventSeconds = events.empty() ? 0.0 : (double) events.back().sample / options.sampleRate;
    // With no events only the tail counts, so an empty list with the default 4 s tail shows no
    // progress.
    const bool showProgress = isatty (fileno (stderr)) != 0 && lastEventSeconds + options.tailSeconds > 60.0;
    int shownPercent = -1;
    auto progress = [&] (double fraction)
    {
        const int percent = juce::jlimit (0, 100, (int) (fraction * 100.0));
        // Starting from -1 lets 0% print; after that a fraction of 0.052 gives 5 and prints once,
        // while 0.078 gives 7 and is skipped.
        if (showProgress && percent != shownPercent && percent % 5 == 0)
        {
            std::fprintf (stderr, "\rRendering... %3d%%", percent);
            std::fflush (stderr);
            shownPercent = percent;
        }
    };

    const auto result = renderToFile (events, options, progress);
    // Wipes the progress text before any error or summary is printed over it.
    if (showProgress)
        std::fprintf (stderr, "\r                    \r");
    if (result.error.isNotEmpty())
        return failWith (result.error);

    const double seconds = (double) result.length / options.sampleRate;
    // A silent render reports -200 dB; a peak of 0.5 gives about -6.0.
    const auto peakDb = juce::Decibels::gainToDecibels (result.peak, -200.0f);
    std::printf ("Wrote %s: %.2f s, %d Hz, %s, peak %.1f dBFS\n",
                 options.outputFile.getFullPathName().toRawUTF8(), seconds, (int) options.sampleRate,
                 describeOutput (options).toRawUTF8(), (double) peakDb);
    return 0;
}
