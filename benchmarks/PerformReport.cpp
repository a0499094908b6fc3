#include "helpers/PerformanceQuality.h"

#include <juce_events/juce_events.h>

#include <cstdio>

// For each recorded phrase (two melodies of each of the three reeds, of a flute and of a voice,
// dry and in sox's room), the performance found in it against the phrase: the notes (onsets matched within
// 50 ms and 50 cents), the level contour and the pitch of the instrument playing it, before (the
// phrase's own notes at one breath) and after (the performance).
int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    if (! recorded::canPlayRecordedInstruments())
    {
        std::printf ("needs fluidsynth and fluid-soundfont-gm (scripts/setup installs both)\n");
        return 1;
    }
    struct Instrument
    {
        const char* name;
        int program, lowest, highest;
        const char* profile;
    };
    const Instrument instruments[] = {
        { "oboe", recorded::oboe, 60, 79, "oboe.profile" },
        { "English horn", recorded::englishHorn, 54, 74, "english-horn.profile" },
        { "bassoon", recorded::bassoon, 38, 60, "bassoon.profile" },
        { "flute", 73, 72, 93, nullptr },
        { "voice (oohs)", 53, 57, 74, nullptr },
    };
    const auto folder = juce::File::createTempFile ("perform-report");
    folder.createDirectory();
    std::printf ("%-14s %4s %-5s %9s %6s %7s %22s %30s %22s\n", "phrase", "seed", "room", "notes", "F1",
                 "end ms", "level dB before->after", "pitch cents median/90 before->after",
                 "partials dB before->after");
    for (const auto& instrument : instruments)
        for (const unsigned seed : { 11u, 21u })
            for (const char* room : { (const char*) nullptr, "50 50 80 100 20 -4" })
            {
                const auto r = performance_quality::performPhrase (
                    instrument.program,
                    recorded::melody (instrument.lowest, instrument.highest,
                                      seed + (unsigned) instrument.program),
                    instrument.profile, room, folder);
                if (r.error.isNotEmpty())
                {
                    std::printf ("%-14s %4u %-5s %s\n", instrument.name, seed, room ? "sox" : "dry",
                                 r.error.toRawUTF8());
                    continue;
                }
                std::printf ("%-14s %4u %-5s %4zu/%-4zu %6.3f %7.0f %10.2f -> %-6.2f %12.1f/%-5.1f -> "
                             "%.1f/%-5.1f %10.2f -> %.2f\n",
                             instrument.name, seed, room ? "sox" : "dry", r.found, r.played,
                             (double) r.notes.f1, (double) r.notes.medianEndErrorMs,
                             (double) r.before.levelErrorDb, (double) r.after.levelErrorDb,
                             (double) r.before.pitchMedianCents, (double) r.before.pitch90Cents,
                             (double) r.after.pitchMedianCents, (double) r.after.pitch90Cents,
                             (double) r.before.partialErrorDb, (double) r.after.partialErrorDb);
                std::fflush (stdout);
            }
    folder.deleteRecursively();
    return 0;
}
