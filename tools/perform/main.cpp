/*
 * Turns a recording into a MIDI file that plays it on the instrument. main reads the options,
 * loads the timbre profile if one is named, lets RecordingPerformance analyse the recording with
 * that profile and A4, and writes the resulting MIDI. A step that fails ends the program through
 * fail, so later steps can rely on the earlier ones. Progress and errors go to stderr, the closing
 * report to stdout.
 */
#include "matching/RecordingPerformance.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>

#if defined(_WIN32)
#include <io.h>
// Windows has these POSIX calls under names with a leading underscore.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace
{
juce::String performUsage()
{
    return "Usage: nolvar-perform RECORDING -o OUT.mid [--timbre PROFILE] [--a4 HZ]\n"
           "\n"
           "Finds the performance in a monophonic recording (one instrument or voice, one note at a\n"
           "time) and writes a standard MIDI file with which Nolvar plays it: the notes (slurred or\n"
           "tongued), the breath on the breath controller (CC2), found on the instrument's own voice so\n"
           "that its level follows the recording's, and the pitch wheel (2 semitones) for the\n"
           "recording's tuning, scoops, glides and vibrato. Play it with\n"
           "  nolvar-render OUT.mid --timbre PROFILE --a4 HZ --output OUT.wav\n"
           "\n"
           "  RECORDING           WAV, AIFF, FLAC, Ogg Vorbis or MP3, 16 to 192 kHz\n"
           "  -o, --output FILE   the MIDI file to write (required)\n"
           "  --timbre FILE       the timbre profile it will be played with (default: the\n"
           "                      instrument's own timbre); a profile with a recorded articulation\n"
           "                      plays the attack \"Recorded\", others \"Short\"\n"
           "  --a4 HZ             the instrument's \"Tune A4\", 420 to 460 (default 446)\n"
           "  -h, --help          show this text\n"
           "\n"
           "It cannot follow several notes at once, or sounds without a pitch.\n";
}

// Returns the exit code, so that main can report and leave in one statement: 2 with the usage text
// for a wrong command line, 1 for a failure in the work itself. The joined usage string is a
// temporary that lasts until fprintf has returned, so its pointer stays valid.
int fail (const juce::String& message, bool withUsage = false)
{
    std::fprintf (stderr, "nolvar-perform: %s\n%s", message.toRawUTF8(),
                  withUsage ? ("\n" + performUsage()).toRawUTF8() : "");
    return withUsage ? 2 : 1;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;

    juce::File recording, output, timbreFile;
    float a4 = 446.0f;
    const auto here = juce::File::getCurrentWorkingDirectory();
    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument = juce::String::fromUTF8 (argv[i]);
        const bool hasValue = i + 1 < argc;
        if ((argument == "-o" || argument == "--output") && hasValue)
            output = here.getChildFile (juce::String::fromUTF8 (argv[++i]));
        else if (argument == "--timbre" && hasValue)
            timbreFile = here.getChildFile (juce::String::fromUTF8 (argv[++i]));
        else if (argument == "--a4" && hasValue)
        {
            const juce::String value = juce::String::fromUTF8 (argv[++i]);
            a4 = value.getFloatValue();
            // getFloatValue reads the leading number and ignores what follows, so 440Hz would pass
            // as 440; the character test refuses it. An empty value has no wrong character but
            // reads as 0 and fails the range. Exponents such as 4.4e2 are refused too.
            if (! value.containsOnly ("0123456789.") || ! (a4 >= 420.0f && a4 <= 460.0f))
                return fail ("--a4 takes a frequency from 420 to 460 Hz, not " + value, true);
        }
        else if (argument == "-h" || argument == "--help")
        {
            std::printf ("%s", performUsage().toRawUTF8());
            return 0;
        }
        else if (! argument.startsWith ("-") && recording == juce::File())
            recording = here.getChildFile (argument);
        else
            return fail ("unknown argument " + argument, true);
    }
    if (recording == juce::File() || output == juce::File())
        return fail ("a recording and -o OUT.mid are needed", true);

    // Stays empty without --timbre, which stands for the instrument's own timbre.
    std::optional<timbre::ProfileFile> profile;
    if (timbreFile != juce::File())
    {
        // The size is checked before the text is loaded, so a huge file named by mistake is not
        // read into memory.
        if (! timbreFile.existsAsFile() ||
            timbreFile.getSize() > (juce::int64) timbre::largestProfileFileBytes)
            return fail (timbreFile.getFullPathName() + " is not a timbre profile");
        const auto parsed = timbre::parseProfileFile (timbreFile.loadFileAsString().toStdString());
        if (! parsed.ok)
            return fail (timbreFile.getFileName() + ": " + juce::String (parsed.error));
        profile = parsed.file;
    }

    const auto started = std::chrono::steady_clock::now();
    RecordingPerformance performing (recording, profile, a4);
    // The constructor cannot return an error, so its problem is asked for before run.
    if (performing.getProblem().isNotEmpty())
        return fail (performing.getProblem());
    // Progress rewrites one line with carriage returns, which would clutter a log, so it is shown
    // on a terminal alone.
    const bool terminal = isatty (fileno (stderr)) != 0;
    int shown = -1;
    const auto outcome = performing.run (
        [&] (const char*, float fraction)
        {
            const int percent = (int) (fraction * 100.0f);
            if (terminal && percent / 10 != shown / 10)
            {
                std::fprintf (stderr, "\ranalysing %3d%%", percent);
                shown = percent;
            }
            return true;
        });
    if (terminal)
        std::fprintf (stderr, "\n");
    if (outcome.error.isNotEmpty())
        return fail (outcome.error);
    if (const auto problem = writeMidiFile (outcome.midi, output); problem.isNotEmpty())
        return fail (problem);

    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    const auto& performance = outcome.performance;
    int slurred = 0;
    // A slur between two notes counts once, at the earlier note.
    for (const auto& note : performance.notes)
        slurred += note.slurredIntoNext ? 1 : 0;
    std::printf ("%s: %d notes (%d slurred into the next), tuning %+.0f cents re A4 = %.1f Hz; "
                 "%.1f s of recording performed in %.2f s\n",
                 recording.getFileName().toRawUTF8(), (int) performance.notes.size(), slurred,
                 (double) performance.tuningCents, (double) a4, outcome.seconds, seconds);
    std::printf ("wrote %s\n", output.getFullPathName().toRawUTF8());
    return 0;
}
