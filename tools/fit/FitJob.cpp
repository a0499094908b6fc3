/*
 * Runs one fit from a recording to a profile file and holds the help text for it. runFitJob
 * refuses a missing output folder or notes file before the fit starts, hands the rest to
 * RecordingFit, and writes the profile once the fit has succeeded. Success and failure travel in
 * the same Outcome: an empty error means that the profile is in place.
 */
#include "FitJob.h"

juce::String fitUsage()
{
    return "Usage: nolvar-fit RECORDING -o PROFILE [--name NAME] [--notes FILE.mid]\n"
           "\n"
           "Fits Nolvar's timbre to a recording of a monophonic double reed (one or many notes,\n"
           "vibrato allowed; WAV, AIFF, FLAC, Ogg Vorbis or MP3 at 22.05 to 96 kHz) and writes the\n"
           "profile: a small text file that nolvar-render --timbre and the plug-in read. Notes held\n"
           "long enough (half a second or more) also give how the notes start, end and sing: the\n"
           "plug-in plays that as the attack type \"Recorded\". The profile's date is today's, or\n"
           "with SOURCE_DATE_EPOCH set the day it names (for profiles made reproducibly).\n"
           "\n"
           "  -o, --output PROFILE  file to write (required)\n"
           "  --name NAME           the profile's name, shown in the plug-in's Timbre line\n"
           "  --notes FILE.mid      the notes played, when the pitch track should not decide them:\n"
           "                        one note at a time, timed as the recording\n"
           "  -h, --help            show this text\n";
}

RecordingFit::Outcome runFitJob (const FitJob& job, const std::function<void (const char*, float)>& progress)
{
    RecordingFit::Outcome outcome;
    if (! job.output.getParentDirectory().isDirectory())
    {
        outcome.error = "the folder of " + job.output.getFullPathName() + " does not exist";
        return outcome;
    }
    // An empty File stands for no notes given, which is allowed; a file that was named but is
    // absent is refused.
    if (job.notes != juce::File() && ! job.notes.existsAsFile())
    {
        outcome.error = "the notes file " + job.notes.getFullPathName() + " does not exist";
        return outcome;
    }

    RecordingFit fit (job.recording, job.notes, job.name);
    outcome = fit.run (
        [&] (const char* stage, float fraction)
        {
            // The default progress function is empty, and calling an empty std::function throws.
            if (progress)
                progress (stage, fraction);
            return true;
        });
    if (outcome.error.isNotEmpty())
        return outcome;

    // Written beside the target and moved into place only when complete.
    const auto text = timbre::writeProfileFile (outcome.profile);
    juce::TemporaryFile temporary (job.output);
    // No UTF-16, no byte order mark and plain line feeds, so the same profile text gives the same
    // bytes on every platform. A failed write skips the move, which leaves an earlier profile as
    // it was.
    if (! temporary.getFile().replaceWithText (juce::String::fromUTF8 (text.c_str()), false, false, "\n") ||
        ! temporary.overwriteTargetFileWithTemporary())
        outcome.error = "could not write " + job.output.getFullPathName();
    return outcome;
}
