/*
 * Reads the command line into a FitJob, runs it and reports the result. Progress and errors go to
 * stderr and the report to stdout, so the report can be redirected alone. The exit code is 0 for
 * success or help, 1 when the job is refused or fails, and 2 for a command line that cannot be
 * used. The report reads the Outcome after its error has been found empty.
 */
#include "FitJob.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>

int main (int argc, char* argv[])
{
    // Keeps JUCE's message system alive until main returns; it is declared first so that it
    // outlives the JUCE objects below.
    juce::ScopedJuceInitialiser_GUI juce;

    FitJob job;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument = juce::String::fromUTF8 (argv[i]);
        // The test for a following argument must come before ++i, which steps over the value so
        // that the next round does not read it as an argument. getChildFile resolves relative
        // paths against the working folder and leaves absolute ones as they are.
        if ((argument == "-o" || argument == "--output") && i + 1 < argc)
            job.output =
                juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[++i]));
        else if (argument == "--name" && i + 1 < argc)
            job.name = juce::String::fromUTF8 (argv[++i]);
        else if (argument == "--notes" && i + 1 < argc)
            job.notes =
                juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[++i]));
        else if (argument == "-h" || argument == "--help")
        {
            std::printf ("%s", fitUsage().toRawUTF8());
            return 0;
        }
        else if (! argument.startsWith ("-") && job.recording == juce::File())
            job.recording = juce::File::getCurrentWorkingDirectory().getChildFile (argument);
        else
        {
            std::fprintf (stderr, "nolvar-fit: unknown argument %s\n\n%s", argv[i], fitUsage().toRawUTF8());
            return 2;
        }
    }
    if (job.recording == juce::File() || job.output == juce::File())
    {
        std::fprintf (stderr, "nolvar-fit: a recording and -o PROFILE are needed\n\n%s",
                      fitUsage().toRawUTF8());
        return 2;
    }

    const auto started = std::chrono::steady_clock::now();
    int shown = -1;
    const auto outcome = runFitJob (job,
                                    [&] (const char* stage, float fraction)
                                    {
                                        // Prints when the tens change: 19 to 20 prints, 20 to 25
                                        // does not. 100 is printed each time, so a stage that ends
                                        // there after another one still shows its name.
                                        const int percent = (int) (fraction * 100.0f);
                                        if (percent / 10 != shown / 10 || percent == 100)
                                        {
                                            std::fprintf (stderr, "\r%s %3d%%", stage, percent);
                                            shown = percent;
                                        }
                                    });
    // Leaves the progress line, which the carriage returns keep rewriting in place.
    std::fprintf (stderr, "\n");
    if (outcome.error.isNotEmpty())
    {
        std::fprintf (stderr, "nolvar-fit: %s\n", outcome.error.toRawUTF8());
        return 1;
    }

    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    std::printf ("%s: %d notes, %d sustained frames, %.1f s of recording fitted in %.2f s\n",
                 job.recording.getFileName().toRawUTF8(), outcome.notes, outcome.fit.framesUsed,
                 outcome.seconds, seconds);
    std::printf ("Mean absolute error of partials 1-12 (levels relative to their sum):\n%s",
                 errorTable (outcome.fit).toRawUTF8());
    if (const auto& a = outcome.profile.articulation)
    {
        std::printf ("Articulation (\"Recorded\"): attack in %d register%s, ", a->registers,
                     a->registers == 1 ? "" : "s");
        std::printf ("release %.0f ms%s, vibrato %.2f Hz %.1f cents\n", (double) a->releaseMs,
                     a->release.useCurve ? " along the recorded curve" : "", (double) a->vibratoRateHz,
                     (double) a->vibratoCents);
    }
    else
        std::printf ("No note was held long enough to fit the articulation\n");
    // A profile may lack a room, and then nothing is said of it. The Reverb hint needs a room that
    // was found.
    if (const auto& room = outcome.profile.room)
    {
        std::printf ("%s", roomDescription (room).toRawUTF8());
        if (room->found())
            std::printf (" (the releases are fitted without it; Reverb %.2f matches it)",
                         (double) room->matchingReverb);
        std::printf ("\n");
        if (const auto note = roomDecayNote (*room); note.isNotEmpty())
            std::printf ("%s\n", note.toRawUTF8());
    }
    std::printf ("Wrote %s\n", job.output.getFullPathName().toRawUTF8());
    return 0;
}
