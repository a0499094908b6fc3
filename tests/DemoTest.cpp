#include "helpers/AllocationCounter.h"
#include "helpers/ProcessorHarness.h"
#include "helpers/SignalAnalysis.h"

#include <gtest/gtest.h>

// The demo, driven block by block through processBlock and observed through the MIDI it adds
// to each block (as the voice receives it) and the sound it makes.
namespace
{
constexpr double rate = 48000.0;

struct Emitted
{
    juce::int64 time;
    int status, data1, data2;
};

struct DemoRun
{
    std::vector<Emitted> midi; // everything the blocks carried after processing, in absolute time
    std::vector<float> reference;
    std::vector<int> states;
};

// Runs `blocks` blocks of `size` samples; requests are stored before the block of the same index.
DemoRun runDemo (NolvarProcessor& p, int blocks, int size, std::map<int, int> requests = { { 0, 1 } })
{
    DemoRun run;
    juce::AudioBuffer<float> buffer (2, size);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    for (int b = 0; b < blocks; ++b)
    {
        if (const auto r = requests.find (b); r != requests.end())
            p.demo.request = r->second;
        midi.clear();
        const auto before = p.referenceTap.getWritePosition();
        p.processBlock (buffer, midi);
        for (const auto m : p.getBlockMidi())
            run.midi.push_back (
                { (juce::int64) b * size + m.samplePosition, m.data[0], m.data[1], m.data[2] });
        for (uint32_t i = before; i != p.referenceTap.getWritePosition(); ++i)
            run.reference.push_back (p.referenceTap.getSample (i));
        run.states.push_back (p.demo.state.load());
    }
    return run;
}

juce::File writeTone (const juce::File& file, double seconds)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.release(), rate, 1, 16, {}, 0));
    juce::AudioBuffer<float> audio (1, (int) (seconds * rate));
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, 0.5f * (float) std::sin (0.1 * i));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

std::unique_ptr<NolvarProcessor> makeProcessor (int blockSize)
{
    auto p = std::make_unique<NolvarProcessor>();
    setParameter (*p, "refLevel", 0.0f);
    p->setNonRealtime (true);
    p->prepareToPlay (rate, blockSize);
    return p;
}

bool isAllNotesOff (const Emitted& e)
{
    return e.status == 0xb0 && e.data1 == 123;
}

class Demo : public ::testing::Test
{
protected:
    juce::TemporaryFile file { ".wav" };
    juce::File reference;
    void SetUp() override { reference = writeTone (file.getFile(), 6.0); }
};
} // namespace

TEST_F (Demo, WorkedSectionFromThreeToFiveSeconds)
{
    auto p = makeProcessor (480);
    ASSERT_TRUE (p->loadReference (reference));
    p->referencePlayer.setLoopStart (3.0);
    p->referencePlayer.setLoopEnd (5.0);
    p->modWheel = 0.2f;
    p->articulationType = 2;

    const auto run = runDemo (*p, 1000, 480); // 10 s

    // Rows 1-5 at S = 96000, rows 7-18 at S + (time - 3.0) * 48000, nothing else from the phrase.
    std::vector<Emitted> phrase;
    for (const auto& e : run.midi)
        if (! isAllNotesOff (e))
            phrase.push_back (e);
    const std::vector<Emitted> expected {
        { 96000, 0xb0, 1, 76 },    { 96000, 0x90, 24, 127 }, { 96000, 0x90, 27, 127 },
        { 96000, 0x90, 32, 127 },  { 96000, 0x90, 33, 127 }, { 97920, 0x90, 31, 127 },
        { 98400, 0x90, 64, 102 },  { 98880, 0x80, 61, 0 },   { 106560, 0x90, 32, 127 },
        { 140640, 0x90, 63, 95 },  { 141120, 0x80, 64, 0 },  { 170400, 0x90, 64, 108 },
        { 170880, 0x80, 63, 0 },   { 175440, 0x90, 66, 95 }, { 175920, 0x80, 64, 0 },
        { 177840, 0x90, 64, 102 }, { 178320, 0x80, 66, 0 },
    };
    ASSERT_EQ (phrase.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        // Offsets are (time - start) x rate truncated in binary floating point, which can land one
        // sample before the decimal figure (3.05 s gives 98399); rows 1-7 are exact.
        if (i <= 5)
        {
            EXPECT_EQ (phrase[i].time, expected[i].time) << "event " << i;
        }
        EXPECT_GE (phrase[i].time, expected[i].time - 1) << "event " << i;
        EXPECT_LE (phrase[i].time, expected[i].time) << "event " << i;
        EXPECT_EQ (phrase[i].status, expected[i].status) << "event " << i;
        EXPECT_EQ (phrase[i].data1, expected[i].data1) << "event " << i;
        EXPECT_EQ (phrase[i].data2, expected[i].data2) << "event " << i;
    }

    // The pass ends in the block whose end passes 2 S = 192000: an all-notes-off at its start
    // releases the E4 still held, and the controls come back.
    std::vector<juce::int64> allNotesOff;
    for (const auto& e : run.midi)
        if (isAllNotesOff (e))
            allNotesOff.push_back (e.time);
    ASSERT_EQ (allNotesOff.size(), 1u);
    EXPECT_EQ (allNotesOff[0], 192000 / 480 * 480);
    EXPECT_FALSE (p->getVoice().isGateOn());
    EXPECT_EQ (p->demo.state.load(), 0);
    EXPECT_EQ (p->modWheel.load(), 0.2f);
    EXPECT_EQ (p->articulationType.load(), 2);

    // States: reference section, instrument section, idle.
    EXPECT_EQ (run.states[0], 1);
    EXPECT_EQ (run.states[199], 2); // block 199 ends at 96000 = S
    EXPECT_EQ (run.states[198], 1);
    EXPECT_EQ (run.states[400], 0);

    // The reference is heard for exactly S samples from 3.0 s, then nothing.
    EXPECT_GT (measure::peak (run.reference.data() + 95000, 1000), 0.1f);
    EXPECT_EQ (measure::peak (run.reference.data() + 96000, 200000), 0.0f);
}

TEST_F (Demo, WithoutAReferenceTheSectionIsOneSample)
{
    auto p = std::make_unique<NolvarProcessor>();
    p->prepareToPlay (rate, 64);
    p->articulationType = 1;
    p->vibratoOn = false;
    p->trillMode = 1;
    p->trillContinuous = false;

    const auto run = runDemo (*p, 1, 64);
    ASSERT_GE (run.midi.size(), 6u);
    EXPECT_TRUE (isAllNotesOff (run.midi[0]));
    EXPECT_EQ (run.midi[0].time, 0);
    for (size_t i = 1; i <= 5; ++i)
        EXPECT_EQ (run.midi[i].time, 1);
    EXPECT_EQ (p->demo.state.load(), 0);

    // The controls were put back before the block's MIDI played rows 1-5, so theirs hold.
    EXPECT_NEAR (p->modWheel.load(), 76.0f / 127.0f, 1.0e-6f);
    EXPECT_EQ (p->articulationType.load(), 0);
    EXPECT_TRUE (p->vibratoOn.load());
    EXPECT_TRUE (p->vibratoFast.load());
    EXPECT_EQ (p->trillMode.load(), 0);
    EXPECT_TRUE (p->trillContinuous.load());
}

TEST_F (Demo, StopDuringTheReferenceSection)
{
    auto p = makeProcessor (512);
    ASSERT_TRUE (p->loadReference (reference));
    p->modWheel = 0.3f;
    p->trillMode = 2;

    const auto run = runDemo (*p, 40, 512, { { 0, 1 }, { 20, 2 } });
    EXPECT_EQ (run.states[19], 1);
    EXPECT_EQ (run.states[20], 0);
    EXPECT_FALSE (p->referencePlayer.isPlaying());
    ASSERT_EQ (run.midi.size(), 1u);
    EXPECT_TRUE (isAllNotesOff (run.midi[0]));
    EXPECT_EQ (run.midi[0].time, 20 * 512);
    EXPECT_EQ (p->modWheel.load(), 0.3f);
    EXPECT_EQ (p->trillMode.load(), 2);

    // The stopping block carries the fade, then the reference is silent.
    EXPECT_GT (measure::peak (run.reference.data() + 20 * 512, 64), 0.05f);
    EXPECT_EQ (measure::peak (run.reference.data() + 20 * 512 + 256, 19 * 512 - 256), 0.0f);
}

TEST_F (Demo, LoopingPassesRestartTheReferenceAndReplayTheSetup)
{
    auto p = makeProcessor (480);
    ASSERT_TRUE (p->loadReference (reference));
    p->referencePlayer.setLoopStart (1.0);
    p->referencePlayer.setLoopEnd (1.5); // S = 24000, a pass is 48000 samples
    p->referencePlayer.setLoopEnabled (true);

    const auto run = runDemo (*p, 350, 480);

    std::vector<juce::int64> setupTimes, passEnds;
    for (const auto& e : run.midi)
    {
        if (e.status == 0xb0 && e.data1 == 1)
            setupTimes.push_back (e.time);
        if (isAllNotesOff (e))
            passEnds.push_back (e.time);
    }
    // Each pass: 24000 samples of reference, 24000 of instrument, ending in the block past 48000;
    // the next pass starts with the next block.
    ASSERT_GE (passEnds.size(), 3u);
    EXPECT_EQ (passEnds[0], 48000);
    EXPECT_EQ (setupTimes[0], 24000);
    EXPECT_EQ (setupTimes[1], passEnds[0] + 480 + 24000);
    EXPECT_EQ (run.states[100], 1); // the block after the first pass ended

    // The reference is read again from 1.0 s one block after the pass ended: the block that
    // ended the pass restarted it and silenced its own share.
    const auto restart = (size_t) passEnds[0];
    EXPECT_EQ (measure::peak (run.reference.data() + restart, 480), 0.0f);
    EXPECT_GT (measure::peak (run.reference.data() + restart + 480, 2000), 0.1f);
}

TEST_F (Demo, TwoRequestsBeforeABlockCountAsOne)
{
    auto p = makeProcessor (256);
    ASSERT_TRUE (p->loadReference (reference));
    p->demo.request = 1;
    p->demo.request = 1;
    const auto run = runDemo (*p, 4, 256, {});
    EXPECT_EQ (run.states[0], 1);
    EXPECT_EQ (p->demo.request.load(), 0);

    // A stop request while idle, or a start while running, is dropped.
    auto idle = makeProcessor (256);
    runDemo (*idle, 2, 256, { { 0, 2 } });
    EXPECT_EQ (idle->demo.state.load(), 0);
    runDemo (*p, 2, 256, { { 0, 1 } });
    EXPECT_EQ (p->demo.state.load(), 1);
}

TEST_F (Demo, NoAllocationOrWaitingWhileTheReferencePlaysLoopsAndTheDemoRuns)
{
    auto p = std::make_unique<NolvarProcessor>();
    p->prepareToPlay (rate, 512);
    ASSERT_TRUE (p->loadReference (reference));
    p->referencePlayer.setLoopEnabled (true);
    p->referencePlayer.setLoopStart (0.5);
    p->referencePlayer.setLoopEnd (0.7);
    p->referencePlayer.start();

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize (8192);
    std::size_t allocations = 0;
    double slowestMs = 0.0;
    for (int block = 0; block < 600; ++block)
    {
        if (block == 150)
            p->demo.request = 1; // the demo takes over the transport
        if (block == 170)
            p->demo.request = 2; // and stops it on the audio thread
        if (block == 200)
            p->referencePlayer.setLoopStart (0.0), p->referencePlayer.setLoopEnd (0.3),
                p->demo.request = 1; // short looping demo passes
        midi.clear();
        if (block % 50 == 10)
            midi.addEvent (noteOn (64), 3);

        const auto started = juce::Time::getMillisecondCounterHiRes();
        {
            ScopedAllocationCount count;
            p->processBlock (buffer, midi);
            allocations += count.count();
        }
        slowestMs = std::max (slowestMs, juce::Time::getMillisecondCounterHiRes() - started);
        juce::Thread::sleep (1); // roughly real time: the reader thread keeps up
    }
    EXPECT_EQ (allocations, 0u);
    EXPECT_LT (slowestMs, 200.0); // a stop that waited for the callback would take a second
}
