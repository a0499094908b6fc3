#include "helpers/TemporaryFolderTest.h"
#include "timbre/ProfileFile.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <random>

// nolvar-fit as a person runs it: a recording in, a profile and a table out; recordings it cannot
// fit are refused with the reason, and nothing is written.
namespace
{
struct Run
{
    int exitCode = -1;
    juce::String output;
};

Run runFit (const juce::StringArray& arguments)
{
    juce::ChildProcess process;
    juce::StringArray command { NOLVAR_FIT_EXE };
    command.addArray (arguments);
    Run run;
    if (! process.start (command, juce::ChildProcess::wantStdErr | juce::ChildProcess::wantStdOut))
        return run;
    run.output = process.readAllProcessOutput();
    if (process.waitForProcessToFinish (60000))
        run.exitCode = (int) process.getExitCode();
    return run;
}

juce::File writeWav (const juce::File& file, const std::vector<float>& samples, double rate)
{
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (file), rate, 1, 24, {}, 0));
    const float* channels[] = { samples.data() };
    writer->writeFromFloatArrays (channels, 1, (int) samples.size());
    return file;
}

// Held notes with vibrato and a harmonic spectrum, as a steady player would give.
std::vector<float> heldNotes (double rate, float amplitude)
{
    std::vector<float> out;
    for (const double f0 : { 261.63, 392.0, 523.25, 349.23 })
    {
        double phase = 0.0;
        for (int i = 0; i < (int) (1.0 * rate); ++i)
        {
            const double t = i / rate;
            phase += 6.283185307179586 * f0 * std::pow (2.0, 0.3 / 12.0 * std::sin (6.28 * 5.0 * t)) / rate;
            double sum = 0.0;
            for (int k = 1; k <= 12 && k * f0 < 0.45 * rate; ++k)
                sum += std::pow (0.7, k) * std::sin (k * phase);
            const double ramp = std::min ({ 1.0, t / 0.05, (1.0 - t) / 0.05 });
            out.push_back ((float) (amplitude * ramp * sum));
        }
    }
    return out;
}

class FitTool : public TemporaryFolderTest
{
};
} // namespace

TEST_F (FitTool, FitsARecordingAndWritesAProfileThatReadsBack)
{
    const auto recording = writeWav (folder.getChildFile ("held.wav"), heldNotes (48000.0, 0.3f), 48000.0);
    const auto profile = folder.getChildFile ("held.profile");
    const auto run =
        runFit ({ recording.getFullPathName(), "-o", profile.getFullPathName(), "--name", "Test tone" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("4 notes")) << run.output;
    EXPECT_TRUE (run.output.contains ("partial   before (dB)   after (dB)")) << run.output;

    const auto read = timbre::parseProfileFile (profile.loadFileAsString().toStdString());
    ASSERT_TRUE (read.ok) << read.error;
    EXPECT_EQ (read.file.name, "Test tone");
    EXPECT_EQ (read.file.recording, "held.wav");
    EXPECT_FALSE (read.file.profile.isNeutral());
}

TEST_F (FitTool, RefusesWhatItCannotFitAndWritesNothing)
{
    const double rate = 44100.0;
    std::mt19937 random (1);
    std::normal_distribution<float> gaussian (0.0f, 0.1f);
    std::vector<float> noise ((size_t) (3 * rate));
    for (auto& x : noise)
        x = gaussian (random);
    auto clipped = heldNotes (rate, 2.0f);
    for (auto& x : clipped)
        x = juce::jlimit (-1.0f, 1.0f, x);

    const struct
    {
        const char* name;
        std::vector<float> samples;
        double rate;
        const char* reason;
    } cases[] = {
        { "silence.wav", std::vector<float> ((size_t) (3 * rate), 0.0f), rate, "no notes found" },
        { "noise.wav", noise, rate, "no notes found" },
        { "clipped.wav", clipped, rate, "the recording is clipped" },
        { "short.wav", std::vector<float> ((size_t) (0.5 * rate), 0.1f), rate, "the recording is too short" },
        { "low-rate.wav", std::vector<float> (16000, 0.0f), 8000.0, "outside 22050 to 96000 Hz" },
    };
    for (const auto& c : cases)
    {
        const auto recording = writeWav (folder.getChildFile (c.name), c.samples, c.rate);
        const auto profile = folder.getChildFile ("out.profile");
        const auto run = runFit ({ recording.getFullPathName(), "-o", profile.getFullPathName() });
        EXPECT_EQ (run.exitCode, 1) << c.name << ": " << run.output;
        EXPECT_TRUE (run.output.contains (c.reason)) << c.name << ": " << run.output;
        EXPECT_FALSE (profile.exists()) << c.name;
    }

    const auto text = folder.getChildFile ("not-audio.wav");
    text.replaceWithText ("hello");
    EXPECT_TRUE (runFit ({ text.getFullPathName(), "-o", folder.getChildFile ("x").getFullPathName() })
                     .output.contains ("is not a recording nolvar-fit reads"));
    EXPECT_EQ (runFit ({ "-o" }).exitCode, 2);
}
