#include "FitJob.h"

#include "reference/Mpg123AudioFormat.h"

#include <cmath>

namespace
{
constexpr double lowestRate = 22050.0, highestRate = 96000.0;
constexpr double shortestSeconds = 1.0, longestSeconds = 600.0;
constexpr double clippedFraction = 0.001; // of the samples at full scale
constexpr int fewestSustainedFrames = 20;

std::unique_ptr<juce::AudioFormatReader> openRecording (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    formats.registerFormat (new Mpg123AudioFormat(), false);
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
}
} // namespace

juce::String fitUsage()
{
    return "Usage: nolvar-fit RECORDING -o PROFILE [--name NAME]\n"
           "\n"
           "Fits Nolvar's timbre to a recording of a monophonic double reed (one or many notes,\n"
           "vibrato allowed; WAV, AIFF, FLAC, Ogg Vorbis or MP3 at 22.05 to 96 kHz) and writes the\n"
           "profile: a small text file that nolvar-render --timbre and the plug-in read.\n";
}

juce::String errorTable (const timbre::FitResult& fit)
{
    juce::String table = "partial   before (dB)   after (dB)\n";
    double before = 0.0, after = 0.0;
    for (size_t j = 0; j < fit.errorBeforeDb.size(); ++j)
    {
        table << juce::String ((int) j + 1).paddedLeft (' ', 7)
              << juce::String (fit.errorBeforeDb[j], 2).paddedLeft (' ', 14)
              << juce::String (fit.errorAfterDb[j], 2).paddedLeft (' ', 13) << "\n";
        before += fit.errorBeforeDb[j] / (double) fit.errorBeforeDb.size();
        after += fit.errorAfterDb[j] / (double) fit.errorAfterDb.size();
    }
    table << "   mean" << juce::String (before, 2).paddedLeft (' ', 14)
          << juce::String (after, 2).paddedLeft (' ', 13) << "\n";
    return table;
}

FitOutcome runFitJob (const FitJob& job, const std::function<void (const char*, float)>& progress)
{
    FitOutcome outcome;
    if (! job.output.getParentDirectory().isDirectory())
    {
        outcome.error = "the folder of " + job.output.getFullPathName() + " does not exist";
        return outcome;
    }

    auto reader = openRecording (job.recording);
    if (reader == nullptr)
    {
        outcome.error = job.recording.getFileName() + " is not a recording nolvar-fit reads";
        return outcome;
    }
    const double rate = reader->sampleRate;
    outcome.seconds = rate > 0.0 ? (double) reader->lengthInSamples / rate : 0.0;
    if (! (rate >= lowestRate && rate <= highestRate))
    {
        outcome.error =
            "the recording's rate (" + juce::String (rate, 0) + " Hz) is outside 22050 to 96000 Hz";
        return outcome;
    }
    if (outcome.seconds < shortestSeconds)
    {
        outcome.error = "the recording is too short: at least a second of sustained playing is needed";
        return outcome;
    }
    if (outcome.seconds > longestSeconds || reader->numChannels < 1 || reader->numChannels > 16)
    {
        outcome.error = "the recording is longer than ten minutes or has no usable channels";
        return outcome;
    }

    // Mono: the channels' mean.
    const auto length = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> audio ((int) reader->numChannels, length);
    if (! reader->read (&audio, 0, length, 0, true, true))
    {
        outcome.error = "the recording could not be read to its end";
        return outcome;
    }
    std::vector<float> mono ((size_t) length, 0.0f);
    size_t atFullScale = 0;
    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
    {
        const float* samples = audio.getReadPointer (channel);
        for (int i = 0; i < length; ++i)
        {
            const float x = std::isfinite (samples[i]) ? samples[i] : 0.0f;
            mono[(size_t) i] += x / (float) audio.getNumChannels();
            atFullScale += std::abs (x) >= 0.999f ? 1 : 0;
        }
    }
    if ((double) atFullScale > clippedFraction * length * audio.getNumChannels())
    {
        outcome.error = "the recording is clipped: its loudest parts have lost their true spectrum";
        return outcome;
    }

    const auto analysis = timbre::analyseRecording (mono, rate, {},
                                                    [&] (float fraction)
                                                    {
                                                        if (progress)
                                                            progress ("analysing", fraction);
                                                        return true;
                                                    });
    outcome.notes = (int) analysis.notes.size();
    const auto frames = timbre::fitFramesOf (analysis);
    if ((int) frames.size() < fewestSustainedFrames)
    {
        outcome.error = analysis.notes.empty()
                            ? "no notes found: silence, noise, speech or chords cannot be fitted, only a "
                              "monophonic instrument's held notes"
                            : "the notes are too short: the fit needs held notes with a steady part";
        return outcome;
    }

    if (progress)
        progress ("fitting", 0.0f);
    outcome.fit = timbre::fitTimbre (frames);

    timbre::ProfileFile file;
    file.name =
        (job.name.isNotEmpty() ? job.name : job.recording.getFileNameWithoutExtension()).toStdString();
    file.recording = job.recording.getFileName().toStdString();
    file.date = juce::Time::getCurrentTime().formatted ("%Y-%m-%d").toStdString();
    file.profile = outcome.fit.profile;

    // Written beside the target and moved into place only when complete.
    const auto text = timbre::writeProfileFile (file);
    juce::TemporaryFile temporary (job.output);
    if (! temporary.getFile().replaceWithText (juce::String::fromUTF8 (text.c_str()), false, false, "\n") ||
        ! temporary.overwriteTargetFileWithTemporary())
    {
        outcome.error = "could not write " + job.output.getFullPathName();
        return outcome;
    }
    if (progress)
        progress ("fitting", 1.0f);
    return outcome;
}
