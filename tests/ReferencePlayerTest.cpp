/*
 * Writes recordings with known contents, plays them in blocks and compares the result with what
 * went in. Some tests drive the player alone through renderPlayer, others go through the whole
 * processor, and in both cases the order is prepare, load, start, render. The signal of signalAt
 * goes into files and into SlowReader and is also the expected output, so a dropped or shifted
 * sample shows as a mismatch, while sine tones serve where pitch, level or spectrum matters.
 * Timing, context switches and CPU use are measured around the calls to show that neither the
 * audio thread nor the background reading blocks or spins.
 */
#include "helpers/AllocationCounter.h"
#include "helpers/ProcessorHarness.h"
#include "helpers/SignalAnalysis.h"
#include "helpers/TemporaryFolderTest.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <chrono>
#if ! defined(_WIN32)
#include <sys/resource.h>
#endif
#include <thread>

// The reference player's promises: the loop loops, Play plays, and the audio thread never waits
// for the file. Real files written and read back, the real player and the real processor.
namespace
{
constexpr double rate = 48000.0;

// A signal that tells every sample position apart, so a misplaced sample shows.
float signalAt (juce::int64 i)
{
    // 7919 and 20011 have no common divisor, so a value comes back only after 20011 samples:
    // sample 0 gives -0.5, sample 1 about -0.104, sample 2 about 0.291. The results stay within
    // half of full scale and none is exactly zero, so a zero in the output means silence and not
    // signal.
    return (float) ((i * 7919) % 20011) / 20011.0f - 0.5f;
}

// The same vector is written to the file and later indexed as the expected output, so element i
// stands for sample i of the file.
std::vector<float> makeSignal (juce::int64 length)
{
    std::vector<float> samples ((size_t) length);
    for (juce::int64 i = 0; i < length; ++i)
        samples[(size_t) i] = signalAt (i);
    return samples;
}

// 32-bit float WAV, mono: read back bit for bit.
juce::File writeExactWav (const juce::File& file, const std::vector<float>& samples, double fileRate = rate)
{
    // A FileOutputStream opens an existing file at its end. The resampling test writes the same
    // name for every rate pair, and without the deletion the new recording would land behind the
    // old one.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    // The writer takes over the released stream. Both go when the function returns, which
    // completes the header and closes the file, so the caller gets a file that is ready to be
    // read.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (stream.release(), fileRate, 1, 32, {}, 0));
    const float* channels[] = { samples.data() };
    writer->writeFromFloatArrays (channels, 1, (int) samples.size());
    return file;
}

// 16 bits suit both WAV and FLAC, the two formats the tests pass in. The samples are rounded to
// that depth, so callers look at pitch and peak and not at exact values.
juce::File writeTone (juce::AudioFormat& format, const juce::File& file, double seconds, double frequency)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.release(), rate, 1, 16, {}, 0));
    juce::AudioBuffer<float> audio (1, (int) (seconds * rate));
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, 0.5f * (float) std::sin (6.283185307179586 * frequency * i / rate));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

// A reader of the test signal that takes its time over every read, as a slow disk or network
// share would.
class SlowReader : public juce::AudioFormatReader
{
public:
    SlowReader (juce::int64 length, int millisecondsPerRead)
        : juce::AudioFormatReader (nullptr, "slow")
        , delayMs (millisecondsPerRead)
    {
        // There is no stream whose header could supply these fields, so they are filled in by hand
        // before anyone reads from the object.
        sampleRate = rate;
        bitsPerSample = 32;
        lengthInSamples = length;
        numChannels = 1;
        // Tells callers that the int buffers handed to readSamples really hold floats, which is
        // what the cast in there relies on.
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        // The delay is per call, whatever the number of samples asked for, so the throughput
        // depends on how large the caller's reads are.
        juce::Thread::sleep (delayMs);
        for (int channel = 0; channel < numDestChannels; ++channel)
            if (destChannels[channel] != nullptr)
            {
                // The offset is added while the pointer still counts 32-bit ints. A float has the
                // same size, so it lands on the right sample after the cast too. Channels the
                // caller does not want arrive as null and are skipped above.
                auto* out = reinterpret_cast<float*> (destChannels[channel] + startOffsetInDestBuffer);
                for (int i = 0; i < numSamples; ++i)
                    out[i] =
                        startSampleInFile + i < lengthInSamples ? signalAt (startSampleInFile + i) : 0.0f;
            }
        return true;
    }

private:
    int delayMs;
};

// Renders the player alone (offline: it waits for the read-ahead) in blocks of `blockSize`.
std::vector<float> renderPlayer (ReferencePlayer& player, juce::int64 numSamples, int blockSize)
{
    std::vector<float> out;
    out.reserve ((size_t) numSamples);
    // The player fills two channels, but only the left one is collected, as the files played this
    // way are mono.
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (juce::int64 done = 0; done < numSamples; done += blockSize)
    {
        // The last block may be shorter: 12000 samples in blocks of 512 are 23 full blocks, 11776
        // samples, and a final one of 224. Without the limit the result would be longer than asked
        // for.
        const int n = (int) std::min<juce::int64> (blockSize, numSamples - done);
        player.renderNextBlock (buffer, n, true);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
    }
    return out;
}

#if ! defined(_WIN32)
// A voluntary switch means the thread gave up the core itself, by sleeping or blocking on a lock.
// An involuntary one means the scheduler took the core away, which says nothing about the code
// under test.
struct ThreadUsage
{
    long voluntarySwitches, involuntarySwitches;
};

ThreadUsage threadUsage()
{
    rusage usage {};
    // RUSAGE_THREAD counts the calling thread alone, so the sleeps of the background reader do not
    // show up in the audio thread's figures.
    getrusage (RUSAGE_THREAD, &usage);
    return { usage.ru_nvcsw, usage.ru_nivcsw };
}

// User and system time summed over all threads of the process, so a background thread that spins
// is caught even while the calling thread sleeps.
double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1.0e-6 + (double) usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec * 1.0e-6;
}

#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The check for __has_feature is nested and not joined with && because a compiler that lacks it
// would still have to parse the call and would fail on it.
constexpr bool instrumentedBuild = true;
#else
constexpr bool instrumentedBuild = false;
#endif
#else
constexpr bool instrumentedBuild = false;
#endif

class ReferencePlayerTest : public TemporaryFolderTest
{
};
} // namespace

// Runs 24 combinations of B, block size and the moment the marks are set. B at the end, 1 and 10
// samples before it, and at 0.6 s covers a wrap that falls together with the end of the file, one
// just before it and one far from it.
TEST_F (ReferencePlayerTest, LoopIsGaplessAndSampleExactWhereverBLies)
{
    const juce::int64 length = 48000;
    const auto signal = makeSignal (length);
    const auto file = writeExactWav (folder.getChildFile ("one-second.wav"), signal);
    const juce::int64 a = 12000; // 0.25 s

    // The marks set at once, and set only after the reader has read the whole file (so the player
    // itself must wrap at B, however close B lies to the end).
    for (const bool marksAfterReading : { false, true })
        for (const juce::int64 b : { length, length - 10, length - 1, (juce::int64) 28800 })
            for (const int blockSize : { 512, 441, 1 })
            {
                ReferencePlayer player;
                player.prepareToPlay (rate);
                ASSERT_TRUE (player.load (file));
                if (marksAfterReading)
                    juce::Thread::sleep (100);
                player.setLoopStart ((double) a / rate);
                player.setLoopEnd ((double) b / rate);
                player.setLoopEnabled (true);
                player.start();

                // Three seconds are 144000 samples. With B at 28800 the loop is 16800 samples long
                // and wraps seven times, with B at the end of the file three times. Blocks of 512
                // and 441 put wraps inside a block, blocks of 1 put them between two calls.
                const auto out = renderPlayer (player, (juce::int64) (3.0 * rate), blockSize);
                EXPECT_TRUE (player.isPlaying()) << "B " << b << ", blocks of " << blockSize;

                juce::int64 position = 0, mismatches = 0;
                for (size_t i = 0; i < out.size(); ++i)
                {
                    // The position is a model of the loop that never adjusts itself to the output,
                    // so one lost sample makes nearly all later ones differ. Only the first
                    // mismatch is reported, since that is where playback went wrong; the others
                    // are just counted.
                    if (out[i] != signal[(size_t) position] && mismatches++ == 0)
                        ADD_FAILURE() << "B " << b << ", blocks of " << blockSize << ": sample " << i
                                      << " is not the file's sample " << position;
                    // B itself is not played: sample B - 1 is followed directly by sample A. With
                    // B equal to the length this also keeps the index inside the signal.
                    if (++position == b)
                        position = a;
                }
                EXPECT_EQ (mismatches, 0);
            }
}

namespace
{
// Amplitude spectrum of `count` samples (a power of two) under a four-term Blackman-Harris window,
// whose side lobes lie 92 dB down: a tone centred on a bin reads as its amplitude there.
std::vector<double> amplitudeSpectrum (const float* samples, int order)
{
    const int count = 1 << order;
    juce::dsp::FFT fft (order);
    // The transform works in place and needs room for twice the number of input samples; the upper
    // half starts as zeros.
    std::vector<float> data ((size_t) count * 2, 0.0f);
    double windowSum = 0.0;
    for (int i = 0; i < count; ++i)
    {
        const double x = juce::MathConstants<double>::twoPi * i / count;
        const double w =
            0.35875 - 0.48829 * std::cos (x) + 0.14128 * std::cos (2 * x) - 0.01168 * std::cos (3 * x);
        data[(size_t) i] = (float) (samples[i] * w);
        // The sum scales the result. A sine of amplitude 0.2 splits between its positive and
        // negative frequency, so its bin holds 0.2 / 2 times the sum. For 32768 samples the sum is
        // about 11755.5 and the bin about 1175.55, and twice that over the sum gives 0.2 again.
        windowSum += w;
    }
    fft.performFrequencyOnlyForwardTransform (data.data());
    std::vector<double> amplitudes ((size_t) count / 2 + 1);
    for (size_t k = 0; k < amplitudes.size(); ++k)
        amplitudes[k] = 2.0 * data[k] / windowSum;
    return amplitudes;
}
} // namespace

// A recording at another rate plays as a mastering tool would resample it: tones up to 0.9 of
// the lower Nyquist frequency keep their level, and nothing else appears (no images when the rate
// goes up, no aliases of what lies above the output's Nyquist frequency when it goes down).
TEST_F (ReferencePlayerTest, ResamplesEveryCommonRatePairWithoutImagesOrAliases)
{
    constexpr int order = 15, analysed = 1 << order;
    constexpr float toneAmplitude = 0.2f;
    const double rates[] = { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
    // Starts below any level that can reasonably be measured, so the first pair replaces it.
    double worstLevelError = 0.0, worstSpurious = -1000.0;

    for (const double fileRate : rates)
        for (const double outputRate : rates)
        {
            if (fileRate == outputRate)
                continue;
            const juce::String pair =
                juce::String (fileRate / 1000.0) + " to " + juce::String (outputRate / 1000.0) + " kHz";

            // Tones centred on the analysis bins: 1 kHz, half and 0.9 of the lower Nyquist frequency.
            const double binHz = outputRate / analysed, lowerNyquist = std::min (fileRate, outputRate) / 2.0;
            // Rounding to whole bins moves the tones slightly but keeps each one centred, which
            // the level check needs. From 96 to 48 kHz a bin is 1.4648 Hz: 1 kHz becomes bin 683
            // or 1000.5 Hz, 12 kHz is bin 8192, and 21.6 kHz becomes bin 14745. The last is
            // rounded down so it does not pass 0.9 of Nyquist.
            std::vector<int> bins { (int) std::round (1000.0 / binHz),
                                    (int) std::round (0.5 * lowerNyquist / binHz),
                                    (int) std::floor (0.9 * lowerNyquist / binHz) };
            std::vector<double> frequencies;
            for (int bin : bins)
                frequencies.push_back (bin * binHz);
            // Going down, one more above the output's Nyquist frequency, which must not come back
            // as an alias: 30 kHz from 96 to 48 kHz.
            double above = 0.0;
            if (fileRate > outputRate)
            {
                // The tone has to lie above the output's Nyquist frequency and still below the
                // file's. From 96 to 48 kHz this gives 30 kHz, whose alias would appear at 18 kHz.
                // From 48 to 44.1 kHz it would give 27562.5 Hz, more than the file can hold, so
                // the midpoint of 22050 and 24000 is taken: 23025 Hz.
                above = 1.25 * outputRate / 2.0;
                if (above > 0.95 * fileRate / 2.0)
                    above = (outputRate + fileRate) / 4.0;
                frequencies.push_back (above);
            }

            // 1.2 s outlast the longest render, which is at 44.1 kHz: 0.1 s skipped and 32768
            // samples, together about 0.84 s. The end of the file therefore stays out of the
            // spectrum.
            std::vector<float> signal ((size_t) (1.2 * fileRate));
            for (size_t i = 0; i < signal.size(); ++i)
            {
                double sum = 0.0;
                for (double f : frequencies)
                    sum += std::sin (juce::MathConstants<double>::twoPi * f * (double) i / fileRate);
                // At most four tones of 0.2 add up to 0.8, so the sum cannot pass full scale.
                signal[i] = toneAmplitude * (float) sum;
            }
            const auto file = writeExactWav (folder.getChildFile ("tones.wav"), signal, fileRate);

            ReferencePlayer player;
            player.prepareToPlay (outputRate);
            ASSERT_TRUE (player.load (file)) << pair;
            player.start();
            // The first tenth of a second stays out of the analysis, so the onset of playback does
            // not count as spurious sound.
            const int skip = (int) (0.1 * outputRate);
            const auto out = renderPlayer (player, skip + analysed, 512);
            const auto spectrum = amplitudeSpectrum (out.data() + skip, order);

            // Marks the bins that belong to the tones themselves. The window spreads a centred
            // tone over 4 bins on either side, and 6 are left out for margin. The tone above the
            // output's Nyquist frequency gets no mark, so whatever comes back of it counts as
            // spurious.
            std::vector<bool> ownLobe (spectrum.size(), false);
            for (int bin : bins)
            {
                const double levelDb = measure::gainToDb ((float) (spectrum[(size_t) bin] / toneAmplitude));
                EXPECT_NEAR (levelDb, 0.0, 0.5) << pair << ", tone at " << bin * binHz << " Hz";
                worstLevelError = std::max (worstLevelError, std::abs (levelDb));
                for (int k = std::max (0, bin - 6); k <= std::min ((int) spectrum.size() - 1, bin + 6); ++k)
                    ownLobe[(size_t) k] = true;
            }

            double loudestElse = 0.0, loudestAt = 0.0;
            // Starts at 1 to leave out the constant part of the signal, which is neither an image
            // nor an alias.
            for (size_t k = 1; k < spectrum.size(); ++k)
                if (! ownLobe[k] && spectrum[k] > loudestElse)
                {
                    loudestElse = spectrum[k];
                    loudestAt = (double) k * binHz;
                }
            // Measured against a single tone, so the limit of -60 dB is an amplitude of 0.0002
            // next to tones of 0.2.
            const double spuriousDb = measure::gainToDb ((float) (loudestElse / toneAmplitude));
            EXPECT_LT (spuriousDb, -60.0)
                << pair << ": " << loudestAt << " Hz"
                << (above > 0.0 ? " (" + juce::String (above) + " Hz above Nyquist in the file)"
                                : juce::String());
            worstSpurious = std::max (worstSpurious, spuriousDb);
            std::cout << pair << ": tone at 0.9 x Nyquist " << std::showpos
                      << measure::gainToDb ((float) (spectrum[(size_t) bins.back()] / toneAmplitude))
                      << std::noshowpos << " dB, loudest else " << spuriousDb << " dB at " << loudestAt
                      << " Hz\n";
        }

    std::cout << "largest level error " << worstLevelError << " dB; loudest image or alias " << worstSpurious
              << " dB against a tone\n";
}

TEST_F (ReferencePlayerTest, PlayAtTheEndPlaysAgainFromTheStartOrFromA)
{
    const auto signal = makeSignal (9600);
    ReferencePlayer player;
    player.prepareToPlay (rate);
    ASSERT_TRUE (player.load (writeExactWav (folder.getChildFile ("short.wav"), signal)));
    player.start();
    // The file has 9600 samples, so 12000 run past its end. Playback must stop by itself and leave
    // the position at 9600 / 48000 = 0.2 s without rewinding.
    renderPlayer (player, 12000, 512);
    ASSERT_FALSE (player.isPlaying()) << "the file has played out";
    EXPECT_DOUBLE_EQ (player.getCurrentPosition(), 0.2);

    // Nothing has moved the position since the end was reached, so start itself has to go back;
    // from 0.2 s there would be nothing left to play.
    player.start();
    EXPECT_TRUE (player.isPlaying());
    auto out = renderPlayer (player, 512, 512);
    EXPECT_TRUE (std::equal (out.begin(), out.end(), signal.begin())) << "sound from the start at once";

    // With the loop on, from A.
    renderPlayer (player, 12000, 512);
    ASSERT_FALSE (player.isPlaying());
    // A at 0.1 s is sample 4800, which is where the comparison below begins. B lies at the end of
    // the file, where the player has just stopped.
    player.setLoopStart (0.1);
    player.setLoopEnd (0.2);
    player.setLoopEnabled (true);
    player.start();
    out = renderPlayer (player, 512, 512);
    EXPECT_TRUE (std::equal (out.begin(), out.end(), signal.begin() + 4800));
}

TEST_F (ReferencePlayerTest, AudioThreadNeverWaitsForASlowReader)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the audio thread's waits are counted through getrusage, which Windows lacks; the "
                    "Linux build runs this";
#else
    auto p = std::make_unique<NolvarProcessor>();
    // At its lowest setting the instrument adds nothing, and with refLevel at 0 dB the reference
    // passes unchanged, so the output can be judged as the reference alone.
    setParameter (*p, "level", -48.0f);
    setParameter (*p, "refLevel", 0.0f);
    p->prepareToPlay (rate, 512);
    // Ten seconds of signal at 20 ms per read. The reader is handed over directly with a name, so
    // no file on disk is involved.
    ASSERT_TRUE (p->referencePlayer.load (std::make_unique<SlowReader> (10 * 48000, 20), "slow"));
    p->referencePlayer.start();

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    double worstMs = 0.0;
    long voluntarySwitches = 0;
    std::size_t allocations = 0;
    int blocksShortOfData = 0, blocksWithoutSilence = 0;
    // The blocks follow each other without a pause, although each stands for 10.67 ms of audio.
    // Reads of 20 ms cannot keep up with that, which is how the test brings about its underruns.
    for (int block = 0; block < 2000; ++block)
    {
        const int underrunsBefore = p->referencePlayer.getUnderrunCount();
        const auto usageBefore = threadUsage();
        const auto started = std::chrono::steady_clock::now();
        {
            // The inner scope limits the count to processBlock, so the measuring code around it is
            // left out.
            ScopedAllocationCount count;
            p->processBlock (buffer, midi);
            allocations += count.count();
        }
        const double ms =
            std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - started).count();
        const auto usageAfter = threadUsage();

        voluntarySwitches += usageAfter.voluntarySwitches - usageBefore.voluntarySwitches;
        // A block the scheduler took the core from says nothing about waiting.
        if (usageAfter.involuntarySwitches == usageBefore.involuntarySwitches)
            worstMs = std::max (worstMs, ms);

        if (p->referencePlayer.getUnderrunCount() > underrunsBefore)
        {
            ++blocksShortOfData;
            // What has been read fills the block from the front, so in a block that ran short the
            // last sample has to be silent on both sides. The test signal is never exactly zero,
            // so a real sample there would be noticed.
            if (buffer.getSample (0, 511) != 0.0f || buffer.getSample (1, 511) != 0.0f)
                ++blocksWithoutSilence;
        }
    }

    std::cout << "worst processBlock " << worstMs << " ms, " << blocksShortOfData
              << " of 2000 blocks short of data\n";
    if (! instrumentedBuild) // sanitizers make every block several times slower
    {
        EXPECT_LT (worstMs, 1.0);
    }
    EXPECT_EQ (voluntarySwitches, 0) << "the audio thread slept or waited on a lock";
    EXPECT_EQ (allocations, 0u);
    EXPECT_GT (blocksShortOfData, 1000);
    // The two agree only if a block that runs short counts as one underrun, however many samples
    // it lacks.
    EXPECT_EQ (p->referencePlayer.getUnderrunCount(), blocksShortOfData);
    EXPECT_EQ (blocksWithoutSilence, 0) << "missing samples play as silence";
#endif
}

TEST_F (ReferencePlayerTest, OfflineRenderingWaitsForASlowReaderAndMissesNothing)
{
    auto p = std::make_unique<NolvarProcessor>();
    setParameter (*p, "level", -48.0f);
    setParameter (*p, "refLevel", 0.0f);
    // Offline mode lets the processor wait for the reader. The blocks are requested just as
    // quickly as in the real-time test, but here the underrun count must stay at 0.
    p->setNonRealtime (true);
    p->prepareToPlay (rate, 512);
    ASSERT_TRUE (p->referencePlayer.load (std::make_unique<SlowReader> (2000 * 512, 1), "slow"));
    p->referencePlayer.start();

    const auto out = renderProcessor (*p, 2000 * 512, 512);
    EXPECT_EQ (p->referencePlayer.getUnderrunCount(), 0);
    // After the 30 ms fade-in of the level the output is the file, sample for sample.
    juce::int64 mismatches = 0;
    // 30 ms at 48 kHz are 1440 samples. Before that the gain is still moving, so an exact
    // comparison would fail.
    for (size_t i = 1440; i < out.left.size(); ++i)
        mismatches += out.left[i] != signalAt ((juce::int64) i) || out.right[i] != signalAt ((juce::int64) i);
    EXPECT_EQ (mismatches, 0);
}

TEST_F (ReferencePlayerTest, TheDemoOwnsThePlayerWhileItRuns)
{
    auto p = std::make_unique<NolvarProcessor>();
    p->setNonRealtime (true);
    p->prepareToPlay (rate, 512);
    ASSERT_TRUE (p->loadReference (writeExactWav (folder.getChildFile ("ref.wav"), makeSignal (96000))));
    p->referencePlayer.setLoopStart (0.5);
    p->referencePlayer.setLoopEnd (1.5);
    // The request is taken up while a block is processed, so one block is rendered before the
    // state is checked. Request 1 leads to state 1, the running demo, and request 2 further down
    // leads back to state 0.
    p->demo.request = 1;
    renderProcessor (*p, 512, 512);
    ASSERT_EQ (p->demo.state.load(), 1);

    auto& player = p->referencePlayer;
    // Nothing is rendered between this reading and the checks, so the position could change only
    // if one of the calls below got through.
    const double position = player.getCurrentPosition();
    player.stop();
    player.setPosition (0.1);
    player.setLoopStart (0.0);
    player.setLoopEnd (0.2);
    EXPECT_TRUE (player.isPlaying());
    EXPECT_EQ (player.getCurrentPosition(), position);
    EXPECT_EQ (player.getLoopStart(), 0.5);
    EXPECT_EQ (player.getLoopEnd(), 1.5);

    // Once it has ended the controls work again.
    p->demo.request = 2;
    renderProcessor (*p, 512, 512);
    ASSERT_EQ (p->demo.state.load(), 0);
    player.setPosition (0.1);
    player.start();
    EXPECT_TRUE (player.isPlaying());
    EXPECT_EQ (player.getCurrentPosition(), 0.1);
}

TEST_F (ReferencePlayerTest, TheChooserOffersEveryReadableFormat)
{
    ReferencePlayer player;
    // The wildcard is one string with patterns separated by semicolons. Splitting it makes the
    // comparison exact, so \"*.aiff\" does not pass for \"*.aif\".
    const auto patterns = juce::StringArray::fromTokens (player.getWildcard(), ";", "");
    for (const char* pattern : { "*.wav", "*.aif", "*.aiff", "*.flac", "*.ogg", "*.mp3" })
        EXPECT_TRUE (patterns.contains (pattern)) << pattern << " in " << player.getWildcard();
}

TEST_F (ReferencePlayerTest, LoadsDuringPrepareOnAnotherThreadLeaveTheNewestFilePlaying)
{
    juce::WavAudioFormat wav;
    std::vector<juce::File> files;
    for (int i = 0; i < 6; ++i)
        files.push_back (writeTone (wav, folder.getChildFile ("tone" + juce::String (i) + ".wav"), 1.0,
                                    300.0 + 100.0 * i));

    auto p = std::make_unique<NolvarProcessor>();
    setParameter (*p, "level", -48.0f);
    setParameter (*p, "refLevel", 0.0f);
    p->setNonRealtime (true);

    std::atomic<bool> done { false };
    // The thread uses the locals by reference, so it is joined before any of them goes. It plays
    // the host: each round prepares at the other rate and renders eight blocks while the main
    // thread keeps loading.
    std::thread host (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            for (int round = 0; ! done.load(); ++round)
            {
                p->prepareToPlay (round % 2 == 0 ? 44100.0 : 48000.0, 256);
                for (int block = 0; block < 8; ++block)
                    p->processBlock (buffer, midi);
            }
        });
    for (int i = 0; i < 200; ++i)
    {
        ASSERT_TRUE (p->loadReference (files[(size_t) i % files.size()]));
        // Pauses of 0, 1 and 2 ms in turn shift the loads against the host's rounds, so they meet
        // prepareToPlay and processBlock at different points.
        juce::Thread::sleep (i % 3);
    }
    done = true;
    host.join();

    // The last load was tone 1 (400 Hz); prepared again at another rate, it plays at its pitch.
    p->prepareToPlay (rate, 512);
    p->referencePlayer.start();
    const auto out = renderProcessor (*p, 9600, 512);
    const float pitch = measure::detectPitch (out.left.data() + 4096, 4096, rate, 100.0f, 2000.0f);
    EXPECT_NEAR (measure::centsBetween (pitch, 400.0f), 0.0f, 5.0f);
    EXPECT_EQ (p->referencePlayer.getName(), "tone1.wav");
}

TEST_F (ReferencePlayerTest, ADamagedFileReplacedOnDiskNeitherHangsNorSpins)
{
    juce::FlacAudioFormat flac;
    const auto file = writeTone (flac, folder.getChildFile ("damaged.flac"), 4.0, 440.0);
    {
        // Cut after about three seconds: the header still promises four.
        juce::MemoryBlock data;
        file.loadFileAsData (data);
        file.replaceWithData (data.getData(), data.getSize() * 3 / 4);
    }

    // The clock runs until the processor has been destroyed, so a reader thread that hangs at
    // shutdown fails the limit as well.
    const auto started = std::chrono::steady_clock::now();
    auto p = std::make_unique<NolvarProcessor>();
    setParameter (*p, "level", -48.0f);
    setParameter (*p, "refLevel", 0.0f);
    p->setNonRealtime (true);
    p->prepareToPlay (rate, 512);
    ASSERT_TRUE (p->loadReference (file));
    p->referencePlayer.start();
    renderProcessor (*p, (juce::int64) (0.5 * rate), 512);

    // Before the reader reaches the cut, a longer file takes its place (a re-export, or a finished
    // copy renamed over it).
    const auto longer = writeTone (flac, folder.getChildFile ("longer.flac"), 12.0, 440.0);
#if JUCE_WINDOWS
    if (! longer.moveFileTo (file))
        GTEST_SKIP() << "Windows lets no file that a program holds open be replaced";
#else
    ASSERT_TRUE (longer.moveFileTo (file));
#endif
    // With the half second already played this makes 4.5 s, past the 4 s the header promises, so
    // playback must have ended by then.
    const auto out = renderProcessor (*p, (juce::int64) (4.0 * rate), 512);
    EXPECT_TRUE (measure::allFinite (out.left.data(), (int) out.left.size()));
    EXPECT_FALSE (p->referencePlayer.isPlaying()) << "what the file lacks plays as silence, then it ends";

    juce::WavAudioFormat wav;
    // The same processor has to load and play an intact file afterwards. Its tone has amplitude
    // 0.5, so a peak above 0.3 in the second half shows that it really sounds.
    ASSERT_TRUE (p->loadReference (writeTone (wav, folder.getChildFile ("next.wav"), 1.0, 500.0)));
    p->referencePlayer.start();
    const auto next = renderProcessor (*p, 9600, 512);
    EXPECT_GT (measure::peak (next.left.data() + 4800, 4800), 0.3f);
    p = nullptr;
    EXPECT_LT (std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count(), 8.0);

#if ! defined(_WIN32) // (process times through getrusage)
    // Nothing keeps a core busy afterwards.
    const double cpuBefore = processCpuSeconds();
    // A thread spinning through this half second would add about 0.5 s of CPU time, well over the
    // 0.15 s allowed.
    juce::Thread::sleep (500);
    EXPECT_LT (processCpuSeconds() - cpuBefore, 0.15);
#endif
}
