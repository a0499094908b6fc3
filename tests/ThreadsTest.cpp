/*
 * Runs a processor's blocks on an AudioThread while the test's own thread, in two tests joined by
 * a second std::thread, changes state, references, demo requests or tunings. Each test declares
 * the processor before its AudioThread, so the AudioThread is destroyed first and the processor
 * outlives it. The second threads are joined before results are read. Since the interleaving
 * differs from run to run, the checks cover only what holds for any order, such as finite output
 * and blocks having run.
 */
#include "helpers/AudioThread.h"
#include "helpers/ProcessorHarness.h"
#include "helpers/TemporaryFolderTest.h"

#include <gtest/gtest.h>

// What the message thread and host threads do while the audio thread runs. These are the tests
// the ThreadSanitizer run exists for; in an ordinary build they check that nothing breaks.
namespace
{
juce::File writeTone (const juce::File& file, double seconds, double frequency)
{
    // FileOutputStream appends to a file that already exists, so an old one has to go first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    // The writer takes over the stream, hence release(). Its destruction on return completes the
    // WAV header and closes the file, so the caller can load it at once.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (stream.release(), 44100.0, 2, 16, {}, 0));
    juce::AudioBuffer<float> audio (2, (int) (seconds * 44100.0));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (ch, i, 0.4f * (float) std::sin (6.283185307179586 * frequency * i / 44100.0));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

void notesNowAndThen (juce::MidiBuffer& midi, int block, int)
{
    // Notes start at blocks 0, 50, 100 and so on, with pitches 55, 57, 59; controller 123 ends
    // each one 40 blocks later, leaving ten blocks for its release.
    if (block % 50 == 0)
        midi.addEvent (noteOn (55 + block % 24), 0);
    if (block % 50 == 40)
        midi.addEvent (controller (123, 0), 0);
}

class Threads : public TemporaryFolderTest
{
};
} // namespace

TEST_F (Threads, StateSavedAndRestoredOnAnotherThreadWhileBlocksRun)
{
    NolvarProcessor p;
    p.prepareToPlay (48000.0, 256);
    AudioThread audio (p, 256, notesNowAndThen);

    NolvarProcessor other;
    setParameter (other, "a4", 432.0f);
    juce::MemoryBlock otherState;
    other.getStateInformation (otherState);

    std::thread host (
        [&]
        {
            for (int i = 0; i < 300; ++i)
            {
                juce::MemoryBlock saved;
                p.getStateInformation (saved);
                // Even passes restore the other processor's state, odd ones the state just saved
                // from p. Pass 0 sets a4 to 432 and later saves carry it along, so 432 is expected
                // at the end whichever pass comes last.
                p.setStateInformation (i % 2 == 0 ? otherState.getData() : saved.getData(),
                                       (int) (i % 2 == 0 ? otherState.getSize() : saved.getSize()));
            }
        });
    for (int i = 0; i < 300; ++i)
        p.setSpectrumVisible (i % 2 == 0); // the editor's toggle on the message thread
    host.join();

    EXPECT_TRUE (audio.allOutputFinite());
    EXPECT_EQ (p.parameters.getRawParameterValue ("a4")->load(), 432.0f);
}

TEST_F (Threads, ReferencesLoadedAgainAndAgainWhileOnePlays)
{
    // The lengths differ, but the positions (up to 0.4 s) and loop points set below fit inside
    // even the 0.5 s file.
    const auto first = writeTone (folder.getChildFile ("a.wav"), 2.0, 440.0);
    const auto second = writeTone (folder.getChildFile ("b.wav"), 0.5, 660.0);

    NolvarProcessor p;
    setParameter (p, "refLevel", 0.0f);
    p.prepareToPlay (48000.0, 256);
    AudioThread audio (p, 256, notesNowAndThen);
    for (int i = 0; i < 40; ++i)
    {
        ASSERT_TRUE (p.loadReference (i % 2 == 0 ? first : second));
        p.referencePlayer.setLoopEnabled (i % 3 == 0);
        p.referencePlayer.start();
        juce::Thread::sleep (5);
        p.referencePlayer.setPosition (0.1 * (i % 5));
        p.referencePlayer.setLoopStart (0.05);
        p.referencePlayer.setLoopEnd (0.3);
        // The rate alternates: 44100 at pass 0, 48000 at pass 4, 44100 at pass 8. It goes through
        // the AudioThread because prepareToPlay must not overlap a running block.
        if (i % 4 == 0)
            audio.prepare (i % 8 == 0 ? 44100.0 : 48000.0, 256);
        juce::Thread::sleep (5);
    }

    EXPECT_TRUE (audio.allOutputFinite());
    // Silence is finite too, so this shows that something really sounded.
    EXPECT_GT (audio.loudest(), 0.05f);
}

TEST_F (Threads, DemoStartedAndStoppedFromTheMessageThread)
{
    NolvarProcessor p;
    p.prepareToPlay (48000.0, 256);
    ASSERT_TRUE (p.loadReference (writeTone (folder.getChildFile ("ref.wav"), 1.0, 440.0)));
    p.referencePlayer.setLoopStart (0.0);
    p.referencePlayer.setLoopEnd (0.2);
    AudioThread audio (p, 256);
    for (int i = 0; i < 60; ++i)
    {
        // Asks for 1 when the demo's state is 0 and for 2 otherwise; if the state has not moved
        // since the last pass, the same request is simply written again.
        p.demo.request = p.demo.state.load() != 0 ? 2 : 1;
        p.referencePlayer.setLoopEnabled (i % 2 == 0);
        p.modWheel = 0.1f * (float) (i % 10);
        juce::Thread::sleep (4);
    }
    p.demo.request = 2;

    EXPECT_TRUE (audio.allOutputFinite());
    EXPECT_GT (audio.blocksDone(), 20);
}

TEST_F (Threads, TuningsChangedWhileNotesPlay)
{
    // The editor loads scales and mappings and a host restores projects with other tunings, while
    // the audio thread takes each new set of key pitches at a block's start.
    const auto tunings = juce::File (NOLVAR_TUNINGS_DIR);
    const auto mapping = folder.getChildFile ("white.kbm");
    // Maps only the white keys: each x leaves a key without a pitch, and key 69 is tuned to 415
    // Hz.
    mapping.replaceWithText ("12\n0\n127\n60\n69\n415.0\n12\n0\nx\n2\nx\n4\n5\nx\n7\nx\n9\nx\n11\n");

    NolvarProcessor p, other;
    ASSERT_EQ (other.loadTuningScale (tunings.getChildFile ("werckmeister-iii.scl")), "");
    juce::MemoryBlock otherState;
    other.getStateInformation (otherState);

    p.prepareToPlay (48000.0, 64);
    AudioThread audio (p, 64,
                       [] (juce::MidiBuffer& midi, int block, int)
                       {
                           // No note-offs are sent, so tunings change under held notes. The
                           // pitches include keys the mapping leaves out, such as 56 at block 21.
                           if (block % 7 == 0)
                               midi.addEvent (noteOn (55 + block % 20), 0);
                       });
    audio.waitForBlocks (1); // so that the changes below meet blocks running
    std::thread host (
        [&]
        {
            for (int i = 0; i < 100; ++i)
                p.setStateInformation (otherState.getData(), (int) otherState.getSize());
        });
    for (int i = 0; i < 100; ++i)
    {
        // An empty string means the scale loaded. The tuning left at the end depends on which
        // thread finishes last, so none is checked.
        EXPECT_EQ (p.loadTuningScale (
                       tunings.getChildFile (i % 2 == 0 ? "24-edo.scl" : "meantone-quarter-comma.scl")),
                   "");
        p.loadTuningMapping (mapping);
        if (i % 10 == 0)
            p.resetTuning();
    }
    host.join();

    EXPECT_TRUE (audio.allOutputFinite());
    EXPECT_GT (audio.blocksDone(), 0);
}
