/*
 * Sends recordings through the complete processor and checks what the listener gets: pitch, level,
 * both channels, position, marks and play state. Sources are sines written in several formats, or
 * a ready-made MP3, and makeProcessor sets the instrument silent so that the output is the
 * reference alone. A test then loads a file, starts it and renders, mostly through play, which
 * does the last two in one call. Other tests look at what must not change, such as the state after
 * a rejected file, or at how playback loops and stops.
 */
#include "helpers/AllocationCounter.h"
#include "helpers/ProcessorHarness.h"
#include "helpers/SignalAnalysis.h"
#include "helpers/TemporaryFolderTest.h"

#include <gtest/gtest.h>

#include <chrono>

// The reference player through the real processor, with real files written and read back.
namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

// Extensions other than these four give an empty pointer, so writeTone must be called with one of
// them. There is no MP3 here, which is why that format comes from a fixture.
std::unique_ptr<juce::AudioFormat> formatFor (const juce::String& extension)
{
    if (extension == ".wav")
        return std::make_unique<juce::WavAudioFormat>();
    if (extension == ".aif")
        return std::make_unique<juce::AiffAudioFormat>();
    if (extension == ".flac")
        return std::make_unique<juce::FlacAudioFormat>();
    if (extension == ".ogg")
        return std::make_unique<juce::OggVorbisAudioFormat>();
    return {};
}

// A sine (a different frequency on each channel) written in the format of the file's extension.
juce::File writeTone (const juce::File& file, double fileRate, int channels, double seconds,
                      double frequency = 1000.0)
{
    auto format = formatFor (file.getFileExtension());
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    // JUCE's Ogg Vorbis format offers 32 as its only bit depth, while the other three take 16.
    const int bits = file.hasFileExtension ("ogg") ? 32 : 16;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), fileRate, (unsigned int) channels, bits, {}, 0));
    if (writer == nullptr)
        return {};
    // The writer owns the stream only if it was created, so the stream is let go after that check.
    // If creation fails, the unique_ptr still deletes it; without this line both would delete the
    // same stream.
    stream.release();

    juce::AudioBuffer<float> audio (channels, (int) (seconds * fileRate));
    // With the default frequency the left channel carries 1000 Hz and the right 2000 Hz, so
    // swapped or merged channels show up as a wrong pitch.
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (
                ch, i, 0.5f * (float) std::sin (6.283185307179586 * frequency * (ch + 1) * i / fileRate));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

// The folder is set at compile time. Tests only read from it; shortened versions of a fixture are
// written to the temporary folder.
juce::File fixture (const char* name)
{
    return juce::File (NOLVAR_FIXTURES_DIR).getChildFile (name);
}

std::unique_ptr<NolvarProcessor> makeProcessor()
{
    auto p = std::make_unique<NolvarProcessor>();
    setParameter (*p, "level", -48.0f);  // the instrument silent: the output is the reference alone
    setParameter (*p, "refLevel", 0.0f); // at unity
    p->setNonRealtime (true);            // rendering faster than real time: wait for the read-ahead
    p->prepareToPlay (rate, block);
    return p;
}

// Plays the loaded reference from its current position and returns what the output carries.
StereoRender play (NolvarProcessor& p, double seconds)
{
    p.referencePlayer.start();
    juce::Thread::sleep (50); // the reader thread fills its read-ahead
    return renderProcessor (p, (juce::int64) (seconds * rate), block);
}

// Holds values and no link to the player, so a state taken earlier can be compared after later
// calls have acted on the player.
struct PlayerState
{
    juce::String name;
    double position, length, loopStart, loopEnd;
    bool playing;

    bool operator== (const PlayerState& o) const
    {
        return name == o.name && position == o.position && length == o.length && loopStart == o.loopStart &&
               loopEnd == o.loopEnd && playing == o.playing;
    }
};

// The values are read one after another and not in one step. They belong together because nothing
// renders while the tests call this.
PlayerState stateOf (NolvarProcessor& p)
{
    return { p.referencePlayer.getName(),
             p.referencePlayer.getCurrentPosition(),
             p.referencePlayer.getLengthInSeconds(),
             p.referencePlayer.getLoopStart(),
             p.referencePlayer.getLoopEnd(),
             p.referencePlayer.isPlaying() };
}

class Reference : public TemporaryFolderTest
{
};
} // namespace

TEST_F (Reference, EveryFormatLoadsResampledAndAudible)
{
    struct Case
    {
        juce::File file;
        int channels;
        double length;
    };
    // Building the table already writes the files. All tones are written at 44.1 kHz and played at
    // 48 kHz, so each of them goes through the resampler.
    const Case cases[] = {
        { writeTone (folder.getChildFile ("mono.wav"), 44100.0, 1, 2.0), 1, 2.0 },
        { writeTone (folder.getChildFile ("stereo.wav"), 44100.0, 2, 2.0), 2, 2.0 },
        { writeTone (folder.getChildFile ("tone.aif"), 44100.0, 2, 2.0), 2, 2.0 },
        { writeTone (folder.getChildFile ("tone.flac"), 44100.0, 2, 2.0), 2, 2.0 },
        { writeTone (folder.getChildFile ("tone.ogg"), 44100.0, 2, 2.0), 2, 2.0 },
        { fixture ("tone-1k-mono.mp3"), 1, 1.0 },
    };

    for (const auto& c : cases)
    {
        auto p = makeProcessor();
        ASSERT_TRUE (p->loadReference (c.file)) << c.file.getFileName();
        EXPECT_EQ (p->referencePlayer.getName(), c.file.getFileName());
        // An MP3 consists of whole frames, so its length can differ a little from that of the tone
        // in it; 0.06 s leaves room for that.
        EXPECT_NEAR (p->referencePlayer.getLengthInSeconds(), c.length, 0.06) << c.file.getFileName();
        EXPECT_EQ (p->referencePlayer.getLoopStart(), 0.0);
        EXPECT_EQ (p->referencePlayer.getLoopEnd(), p->referencePlayer.getLengthInSeconds());
        EXPECT_FALSE (p->referencePlayer.isPlaying());

        const auto out = play (*p, 0.5);
        // Skips the first 0.2 s, 9600 samples. Together with the 8192 analysed that makes 17792,
        // inside the 24000 that were rendered. A file played without conversion would sound at
        // about 1088 Hz, 147 cents too high.
        const int from = (int) (0.2 * rate), count = 8192;
        // The 44.1 kHz file's 1 kHz tone is still 1 kHz at 48 kHz.
        const float pitch = measure::detectPitch (out.left.data() + from, count, rate, 200.0f, 3000.0f);
        EXPECT_NEAR (measure::centsBetween (pitch, 1000.0f), 0.0f, 5.0f) << c.file.getFileName();
        // A sine of amplitude 0.5 has an RMS of 0.354, about -9 dB.
        EXPECT_NEAR (measure::rmsDb (out.left.data() + from, count),
                     measure::gainToDb (0.5f / std::sqrt (2.0f)), 1.5f)
            << c.file.getFileName();

        const float rightPitch = measure::detectPitch (out.right.data() + from, count, rate, 200.0f, 3000.0f);
        EXPECT_NEAR (measure::centsBetween (rightPitch, c.channels == 1 ? 1000.0f : 2000.0f), 0.0f, 5.0f)
            << c.file.getFileName() << ": a mono file sounds on both sides";
    }
}

TEST_F (Reference, UnreadableFilesChangeNothing)
{
    auto p = makeProcessor();
    const auto good = writeTone (folder.getChildFile ("good.wav"), 48000.0, 2, 3.0);
    ASSERT_TRUE (p->loadReference (good));
    // Marks of 0.5 and 1.5 differ from the 0 and 3 s that a fresh load would set, so a rejected
    // file that got as far as resetting them would be noticed.
    p->referencePlayer.setLoopStart (0.5);
    p->referencePlayer.setLoopEnd (1.5);
    play (*p, 0.3);
    const auto before = stateOf (*p);
    ASSERT_TRUE (before.playing);

    // Copies at most keepBytes from the front of the source. A limit larger than the file copies
    // it whole, as the first entry of the list does with 1 << 30.
    auto copyOf = [this] (const juce::File& source, const char* name, juce::int64 keepBytes)
    {
        juce::MemoryBlock data;
        source.loadFileAsData (data);
        const auto file = folder.getChildFile (name);
        file.replaceWithData (data.getData(), (size_t) juce::jmin ((juce::int64) data.getSize(), keepBytes));
        return file;
    };
    auto garbage = [this] (const char* name)
    {
        const auto file = folder.getChildFile (name);
        // A fixed seed gives the same bytes on every run, so a failure can be repeated. The four
        // noise files hold identical data and differ only in extension.
        juce::Random random (7);
        juce::MemoryBlock noise (4096);
        random.fillBitsRandomly (noise.getData(), noise.getSize());
        file.replaceWithData (noise.getData(), noise.getSize());
        return file;
    };

    std::vector<juce::File> rejected {
        copyOf (good, "tone.xyz", 1 << 30), // an extension no format claims
        copyOf (good, "empty.wav", 0),      // no bytes
        copyOf (good, "header.wav", 20),    // cut inside the header
        garbage ("noise.wav"),              // not the format it claims
        garbage ("noise.aif"),
        garbage ("noise.flac"),
        garbage ("noise.ogg"),
        folder.getChildFile ("missing.wav"), // no such file
        folder,                              // a folder
    };
    // Twelve bytes keep the signature that each format opens with but none of the audio, so a
    // check of the first bytes alone would let these files through.
    for (const char* name : { "cut.aif", "cut.flac", "cut.ogg" })
        rejected.push_back (copyOf (
            writeTone (folder.getChildFile (juce::String ("full") + juce::File (name).getFileExtension()),
                       44100.0, 1, 1.0),
            name, 12));
    rejected.push_back (copyOf (fixture ("tone-1k-mono.mp3"), "cut.mp3", 12));
    const auto mp3Text = folder.getChildFile ("text.mp3");
    // ID3 is the mark of a tag that often stands in front of MP3 data, so the text starts like a
    // real file.
    mp3Text.replaceWithText ("ID3 but not really an MP3 file at all");
    rejected.push_back (mp3Text);

    // The files are tried in turn on the same running processor, so anything a rejected one leaves
    // behind would also show in the rounds after it.
    for (const auto& file : rejected)
    {
        EXPECT_FALSE (p->loadReference (file)) << file.getFileName();
        auto now = stateOf (*p);
        EXPECT_EQ (now.name, before.name) << file.getFileName();
        EXPECT_TRUE (now.playing) << file.getFileName();
        EXPECT_EQ (now.loopStart, 0.5);
        EXPECT_EQ (now.loopEnd, 1.5);
    }

    // A file cut in the middle of its audio still loads and plays what is there.
    const auto truncated = copyOf (good, "truncated.wav", 48000 * 4);
    ASSERT_TRUE (p->loadReference (truncated));
    const auto out = play (*p, 0.8);
    EXPECT_TRUE (measure::allFinite (out.left.data(), (int) out.left.size()));
    EXPECT_GT (measure::peak (out.left.data(), (int) out.left.size()), 0.1f);
}

TEST_F (Reference, LoopBetweenMarksAndLoadingWhilePlaying)
{
    auto p = makeProcessor();
    ASSERT_TRUE (p->loadReference (writeTone (folder.getChildFile ("long.wav"), 44100.0, 2, 4.0)));
    p->referencePlayer.setLoopEnabled (true);
    p->referencePlayer.setLoopStart (1.0);
    p->referencePlayer.setLoopEnd (2.0);
    // Starting before A shows that the stretch ahead of the loop plays once and that the wrap goes
    // to A, not to where playback began.
    p->referencePlayer.setPosition (0.5);
    p->referencePlayer.start();

    const double blockSeconds = block / rate;
    int jumps = 0;
    double previous = p->referencePlayer.getCurrentPosition();
    // 468 blocks, or 4.99 s. From 0.5 s the first wrap comes after 1.5 s and the next ones a
    // second apart, at 2.5, 3.5 and 4.5 s, which makes the four jumps expected below.
    for (int i = 0; i < (int) (5.0 / blockSeconds); ++i)
    {
        renderProcessor (*p, block, block);
        const double now = p->referencePlayer.getCurrentPosition();
        EXPECT_LT (now, 2.0 + blockSeconds + 1.0e-6) << "block " << i;
        if (now < previous)
        {
            // The loop is gapless: the block that wraps plays on from A.
            ++jumps;
            EXPECT_GE (now, 1.0 - 1.0e-3);
            EXPECT_LE (now, 1.0 + blockSeconds + 1.0e-3);
        }
        previous = now;
    }
    EXPECT_GE (jumps, 4);

    // Marks closer than 50 ms (or reversed) leave plain playback alone.
    for (const auto& [a, b] : { std::pair { 1.0, 1.04 }, std::pair { 2.0, 1.0 } })
    {
        // The first pair is 40 ms apart, the second reversed, and the loop switch is still on.
        // From 0.9 s another 1.5 s lead to about 2.4 s; a loop that took effect would hold the
        // position at 2 s or below.
        p->referencePlayer.setLoopStart (a);
        p->referencePlayer.setLoopEnd (b);
        p->referencePlayer.setPosition (0.9);
        renderProcessor (*p, (juce::int64) (1.5 * rate), block);
        EXPECT_GT (p->referencePlayer.getCurrentPosition(), 2.3);
    }

    // Loading while playing: the new file is stopped at 0 with fresh marks; the switch stays on.
    ASSERT_TRUE (p->referencePlayer.isPlaying());
    ASSERT_TRUE (p->loadReference (writeTone (folder.getChildFile ("other.flac"), 48000.0, 1, 3.0)));
    EXPECT_FALSE (p->referencePlayer.isPlaying());
    EXPECT_EQ (p->referencePlayer.getCurrentPosition(), 0.0);
    EXPECT_EQ (p->referencePlayer.getLoopStart(), 0.0);
    EXPECT_NEAR (p->referencePlayer.getLoopEnd(), 3.0, 1.0e-3);
    EXPECT_TRUE (p->referencePlayer.isLoopEnabled());
}

TEST_F (Reference, RefLevelAtTheBottomSilencesOnlyTheReference)
{
    auto p = makeProcessor();
    // Brings the instrument back up, which makeProcessor had silenced, so the test can tell one
    // silent source from a silent output.
    setParameter (*p, "level", 0.0f);
    setParameter (*p, "refLevel", -48.0f);
    ASSERT_TRUE (p->loadReference (writeTone (folder.getChildFile ("t.wav"), 48000.0, 2, 2.0)));
    p->referencePlayer.start();
    juce::Thread::sleep (50);
    // A first stretch of 0.2 s gives the level changes time to settle; only what is written after
    // it is checked for exact zeros.
    renderProcessor (*p, 9600, block);
    const auto before = p->referenceTap.getWritePosition();
    renderProcessor (*p, 9600, block, { { 0, noteOn (60) } }, 0);
    // Covers just what the second render wrote. The comparison is != and not < because the
    // position is an unsigned counter, and this form still ends correctly if it wraps round to
    // zero.
    for (uint32_t i = before; i != p->referenceTap.getWritePosition(); ++i)
        ASSERT_EQ (p->referenceTap.getSample (i), 0.0f);
    // The position is the next one to be written, so the last sample lies one before it. The note
    // is never released and must still sound there.
    EXPECT_GT (std::abs (p->synthTap.getSample (p->synthTap.getWritePosition() - 1)), 0.0f);
}

TEST_F (Reference, AudioThreadStopReturnsAtOnceAndFadesOut)
{
    auto p = makeProcessor();
    // At 750 Hz a period is 64 samples, so any 32 in a row hold a half wave with its peak, and the
    // short windows measured below show the true height of the fade.
    ASSERT_TRUE (p->loadReference (writeTone (folder.getChildFile ("t.wav"), 48000.0, 1, 3.0, 750.0)));
    play (*p, 0.3);

    // What the demo does on the audio thread: stop, then read the next block.
    const auto started = std::chrono::steady_clock::now();
    p->referencePlayer.halt();
    juce::AudioBuffer<float> buffer (2, block);
    // The last argument is false, so the call does not wait for the reader, as on the audio
    // thread. halt itself leaves the fade to this next block.
    p->referencePlayer.renderNextBlock (buffer, block, false);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_LT (std::chrono::duration_cast<std::chrono::milliseconds> (elapsed).count(), 100);

    // The stop fade: full level falling to nothing over 256 samples, silence after.
    EXPECT_GT (measure::peak (buffer.getReadPointer (0), 32), 0.2f);
    // After 224 of 256 samples a straight fade is down to 0.125, which leaves 0.0625 of the tone's
    // 0.5, just under the limit.
    EXPECT_LT (measure::peak (buffer.getReadPointer (0) + 224, 32), 0.07f);
    EXPECT_EQ (measure::peak (buffer.getReadPointer (0) + 256, block - 256), 0.0f);
    EXPECT_FALSE (p->referencePlayer.isPlaying());

    // A stop on the message thread returns at once too, with nothing processing.
    p->referencePlayer.start();
    // No block is being rendered here, so a stop that waited for the audio thread to finish the
    // fade would never return.
    p->referencePlayer.stop();
    EXPECT_FALSE (p->referencePlayer.isPlaying());
}

TEST (ReferenceDefaults, NothingLoadedAtStart)
{
    NolvarProcessor p;
    // With such a file present the processor may not start empty, and the checks below would not
    // apply.
    if (NolvarProcessor::defaultReferenceFile().existsAsFile())
        GTEST_SKIP() << "this machine has a default reference file";
    EXPECT_TRUE (p.referencePlayer.getName().isEmpty());
    EXPECT_EQ (p.referencePlayer.getLengthInSeconds(), 0.0);
    // With nothing loaded, start must have no effect, so the player does not report that it is
    // playing.
    p.referencePlayer.start();
    EXPECT_FALSE (p.referencePlayer.isPlaying());
#if JUCE_WINDOWS
    EXPECT_EQ (NolvarProcessor::defaultReferenceFolder().getFullPathName(), "C:\\Dev\\nolvar");
    EXPECT_EQ (NolvarProcessor::defaultReferenceFile().getFullPathName(), "C:\\Dev\\nolvar\\nolvar.wav");
#else
    EXPECT_TRUE (NolvarProcessor::defaultReferenceFolder().getFullPathName().endsWith ("Dev/nolvar"));
#endif
}
