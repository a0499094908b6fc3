#include "ReferencePlayer.h"

#include "FixedLengthFileStream.h"
#include "Mpg123AudioFormat.h"
#include "StreamResampler.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
constexpr int stopFadeSamples = 256;
constexpr int stagingSamples = 8192;
constexpr int largestChunk = 1024;
// How far past B a chunk may reach and still count as ending at B: the resampler wraps at the
// first output sample at or after B, the file's own positions are exact.
constexpr double resampledLoopTolerance = 0.001, exactLoopToleranceSamples = 0.5;
constexpr juce::uint32 offlineWaitMs = 2000;
constexpr double lowestFileRate = 1000.0, highestFileRate = 768000.0;
// Only two channels play, but decoders read every channel of a frame: a damaged header claiming
// thousands of channels would make each read crawl.
constexpr unsigned int mostFileChannels = 16;

bool isUsable (const juce::AudioFormatReader& reader)
{
    return std::isfinite (reader.sampleRate) && reader.sampleRate >= lowestFileRate &&
           reader.sampleRate <= highestFileRate && reader.numChannels > 0 &&
           reader.numChannels <= mostFileChannels && reader.lengthInSamples >= 0;
}
} // namespace

//==============================================================================
// Decodes the current source ahead of playback into the player's ring. Everything here runs on
// the reader thread except post(), which the message thread calls.
class ReferencePlayer::Reader : public juce::Thread
{
public:
    explicit Reader (ReferencePlayer& owner)
        : juce::Thread ("Reference reader")
        , player (owner)
    {
        staging.setSize (2, stagingSamples);
        resampled.setSize (2, largestChunk);
        runs.reserve (16);
    }

    ~Reader() override { stopThread (2000); }

    // [message thread] Hands over a new source; the seek to its start goes with it, under the
    // same lock, so the reader never tags the old source's audio with the new generation.
    void post (std::unique_ptr<juce::AudioFormatReader> newSource)
    {
        {
            const juce::ScopedLock sl (mailboxLock);
            pending = std::move (newSource);
            hasPending = true;
            player.requestSeek (0.0);
        }
        notify();
    }

    void run() override
    {
        while (! threadShouldExit())
        {
            std::unique_ptr<juce::AudioFormatReader> retired;
            bool sourceChanged = false;
            juce::uint32 requested = 0;
            double target = 0.0;
            {
                const juce::ScopedLock sl (mailboxLock);
                if (hasPending)
                {
                    retired = std::move (source);
                    source = std::move (pending);
                    hasPending = false;
                    sourceChanged = true;
                }
                requested = player.generation.load();
                target = player.seekTarget.load();
            }
            retired.reset();

            const double rate = player.outputRate.load();
            if (sourceChanged || requested != servedGeneration || rate != servedRate)
                restart (requested, target, rate);

            // Requests from the audio thread (the demo, a loop wrap) come without a wake-up: poll
            // often while playing, seldom while idle.
            if (! produce())
                wait (player.playing.load() ? 5 : 20);
        }
    }

private:
    // A stretch of input whose file positions follow each other. Stream positions count the input
    // samples staged since the restart, wraps included.
    struct Run
    {
        juce::int64 streamStart;
        juce::int64 filePosition;
        bool afterWrap;
        bool announced;
        double loopStartUsed, loopEndUsed;
    };

    struct FileLoop
    {
        bool active = false;
        juce::int64 start = 0, end = 0;
        double startSeconds = 0.0, endSeconds = 0.0;
    };

    void restart (juce::uint32 requested, double targetSeconds, double rate)
    {
        servedGeneration = requested;
        servedRate = rate;
        stagedCount = 0;
        streamConsumed = 0;
        outputProduced = 0;
        runs.clear();
        endOfFile = false;
        finished = false;
        wrapPending = false;

        if (source == nullptr || rate <= 0.0)
            return;

        fileRate = source->sampleRate;
        fileLength = source->lengthInSamples;
        ratio = fileRate / rate;
        if (ratio != 1.0 && ! resampler.reset (fileRate, rate))
            endOfFile = true; // rates the resampler refuses: the recording ends at once
        chunkLength = juce::jlimit (1, largestChunk, (int) ((stagingSamples / 2) / ratio));
        readPosition =
            juce::jlimit ((juce::int64) 0, fileLength, (juce::int64) std::llround (targetSeconds * fileRate));
    }

    FileLoop fileLoop() const
    {
        const auto loop = player.currentLoop();
        FileLoop result;
        if (! loop.active)
            return result;

        result.start = (juce::int64) std::llround (loop.start * fileRate);
        result.end = juce::jmin (fileLength, (juce::int64) std::llround (loop.end * fileRate));
        result.startSeconds = loop.start;
        result.endSeconds = loop.end;
        result.active = result.start >= 0 && result.end > result.start;
        return result;
    }

    // Appends one stretch of the file (up to the loop end or the file end) to the staging buffer.
    bool stageMore (int wanted)
    {
        const auto loop = fileLoop();
        if (loop.active && readPosition >= loop.end)
        {
            readPosition = loop.start;
            wrapPending = true;
            wrapStartUsed = loop.startSeconds;
            wrapEndUsed = loop.endSeconds;
        }

        const auto limit = loop.active ? loop.end : fileLength;
        if (readPosition >= limit)
        {
            endOfFile = true;
            return false;
        }

        const int count = (int) juce::jmin (limit - readPosition, (juce::int64) (wanted - stagedCount));
        if (count <= 0)
            return false;

        // A source that fails to read ends where it failed.
        if (! source->read (&staging, stagedCount, count, readPosition, true, true))
        {
            endOfFile = true;
            return false;
        }

        for (int channel = 0; channel < 2; ++channel)
        {
            auto* samples = staging.getWritePointer (channel, stagedCount);
            for (int i = 0; i < count; ++i)
                if (! std::isfinite (samples[i]))
                    samples[i] = 0.0f;
        }

        const auto streamEnd = streamConsumed + stagedCount;
        const bool continues =
            ! runs.empty() && ! wrapPending &&
            runs.back().filePosition + (streamEnd - runs.back().streamStart) == readPosition;
        if (! continues)
            runs.push_back ({ streamEnd, readPosition, wrapPending, false, wrapStartUsed, wrapEndUsed });
        wrapPending = false;

        stagedCount += count;
        readPosition += count;
        return true;
    }

    void dropStaged (int count)
    {
        count = juce::jlimit (0, stagedCount, count);
        stagedCount -= count;
        streamConsumed += count;
        for (int channel = 0; channel < 2; ++channel)
        {
            auto* samples = staging.getWritePointer (channel);
            std::memmove (samples, samples + count, (size_t) stagedCount * sizeof (float));
        }
    }

    // The stream position the next output sample stands for.
    double nextOutputStreamPosition() const { return (double) outputProduced * ratio; }

    // Forgets the runs the output has left behind; the front one is where the next output sample
    // comes from.
    void dropPlayedRuns()
    {
        const auto position = nextOutputStreamPosition();
        auto firstKept = runs.begin();
        while (std::next (firstKept) != runs.end() && (double) std::next (firstKept)->streamStart <= position)
            ++firstKept;
        runs.erase (runs.begin(), firstKept);
    }

    // How many output samples, at most, come from the front run before the next one starts.
    juce::int64 outputUntilNextRun() const
    {
        if (runs.size() < 2)
            return std::numeric_limits<juce::int64>::max();
        const auto nextStart = (double) runs[1].streamStart;
        return juce::jmax ((juce::int64) 1, (juce::int64) std::ceil (nextStart / ratio) - outputProduced);
    }

    void pushEndOfStream()
    {
        Chunk end;
        end.generation = servedGeneration;
        end.startSeconds = (double) readPosition / fileRate;
        end.endOfStream = true;
        push (end);
        finished = true;
    }

    void push (const Chunk& chunk)
    {
        int start1, size1, start2, size2;
        player.chunkFifo.prepareToWrite (1, start1, size1, start2, size2);
        player.chunks[(size_t) start1] = chunk;
        player.chunkFifo.finishedWrite (1);
    }

    void writeToRing (int count)
    {
        int start1, size1, start2, size2;
        player.audioFifo.prepareToWrite (count, start1, size1, start2, size2);
        for (int channel = 0; channel < 2; ++channel)
        {
            player.ring.copyFrom (channel, start1, resampled, channel, 0, size1);
            if (size2 > 0)
                player.ring.copyFrom (channel, start2, resampled, channel, size1, size2);
        }
        player.audioFifo.finishedWrite (size1 + size2);
    }

    // Makes one chunk of output, or the end-of-stream mark. False when there is nothing to do.
    bool produce()
    {
        if (source == nullptr || servedRate <= 0.0 || finished)
            return false;
        if (player.chunkFifo.getFreeSpace() < 1 || player.audioFifo.getFreeSpace() < chunkLength)
            return false;

        const int wanted = juce::jmin (stagingSamples, (int) std::ceil (chunkLength * ratio) + 8);
        while (stagedCount < wanted && ! endOfFile && ! threadShouldExit())
            if (! stageMore (wanted))
                break;

        const bool inputEnded = endOfFile && stagedCount == 0;
        if (runs.empty() || (inputEnded && ratio == 1.0))
        {
            if (! inputEnded)
                return false;
            pushEndOfStream();
            return true;
        }

        dropPlayedRuns();
        auto& run = runs.front();
        // A chunk ends where the next run (a loop wrap) begins, so its positions stay right; the
        // resampler's memory carries the sound smoothly across the jump.
        const int capacity = (int) juce::jmin ((juce::int64) chunkLength, outputUntilNextRun());
        int produced = 0;
        if (ratio == 1.0)
        {
            produced = juce::jmin (capacity, stagedCount);
            if (produced == 0)
                return false;
            for (int channel = 0; channel < 2; ++channel)
                resampled.copyFrom (channel, 0, staging, channel, 0, produced);
            dropStaged (produced);
        }
        else if (inputEnded)
        {
            produced = resampler.drain (resampled.getArrayOfWritePointers(), capacity);
            if (produced == 0)
            {
                pushEndOfStream();
                return true;
            }
        }
        else
        {
            const auto progress = resampler.process (staging.getArrayOfReadPointers(), stagedCount,
                                                     resampled.getArrayOfWritePointers(), capacity);
            dropStaged (progress.used);
            produced = progress.produced;
            if (produced == 0)
                return progress.used > 0; // the filter is still filling
        }

        writeToRing (produced);

        Chunk chunk;
        chunk.generation = servedGeneration;
        chunk.startSeconds =
            ((double) run.filePosition + nextOutputStreamPosition() - (double) run.streamStart) / fileRate;
        chunk.length = produced;
        chunk.afterWrap = run.afterWrap && ! run.announced;
        chunk.resampled = ratio != 1.0;
        chunk.loopStartUsed = run.loopStartUsed;
        chunk.loopEndUsed = run.loopEndUsed;
        run.announced = true;
        push (chunk);
        outputProduced += produced;
        return true;
    }

    ReferencePlayer& player;

    juce::CriticalSection mailboxLock; // message thread and reader only, never the audio thread
    std::unique_ptr<juce::AudioFormatReader> pending;
    bool hasPending = false;

    std::unique_ptr<juce::AudioFormatReader> source;
    juce::uint32 servedGeneration = 0;
    double servedRate = 0.0, fileRate = 0.0, ratio = 1.0;
    juce::int64 fileLength = 0, readPosition = 0;
    int chunkLength = largestChunk;
    bool endOfFile = false, finished = false;
    bool wrapPending = false;
    double wrapStartUsed = 0.0, wrapEndUsed = 0.0;

    juce::AudioBuffer<float> staging, resampled;
    int stagedCount = 0;
    juce::int64 streamConsumed = 0; // stream position of staging's first sample
    juce::int64 outputProduced = 0; // output samples since the restart
    std::vector<Run> runs;
    StreamResampler resampler;
};

//==============================================================================
ReferencePlayer::ReferencePlayer()
{
    // Tried in this order for a file whose extension several claim: MP3 goes to libmpg123 before
    // Windows Media, which then reads only what libmpg123 does not (WMA and its kin).
    formatManager.registerFormat (new juce::WavAudioFormat(), true);
    formatManager.registerFormat (new juce::AiffAudioFormat(), false);
    formatManager.registerFormat (new juce::FlacAudioFormat(), false);
    formatManager.registerFormat (new juce::OggVorbisAudioFormat(), false);
    formatManager.registerFormat (new Mpg123AudioFormat(), false);
#if JUCE_WINDOWS && JUCE_USE_WINDOWS_MEDIA_FORMAT
    formatManager.registerFormat (new juce::WindowsMediaAudioFormat(), false);
#endif
    ring.clear();
    reader = std::make_unique<Reader> (*this);
    reader->startThread();
}

ReferencePlayer::~ReferencePlayer()
{
    reader = nullptr; // stops the thread
}

bool ReferencePlayer::load (const juce::File& file)
{
    if (! file.existsAsFile())
        return false;

    // Only formats that claim the extension are tried, each on a stream of its own.
    for (int i = 0; i < formatManager.getNumKnownFormats(); ++i)
    {
        auto* format = formatManager.getKnownFormat (i);
        if (! format->canHandleFile (file))
            continue;

        auto stream = FixedLengthFileStream::open (file);
        if (stream == nullptr)
            return false;

        // The format deletes the stream when it cannot read it.
        std::unique_ptr<juce::AudioFormatReader> opened (format->createReaderFor (stream.release(), true));
        if (opened != nullptr && load (std::move (opened), file.getFileName()))
        {
            loadedFile = file;
            return true;
        }
    }
    return false;
}

bool ReferencePlayer::load (std::unique_ptr<juce::AudioFormatReader> newReader, const juce::String& newName)
{
    if (newReader == nullptr || ! isUsable (*newReader))
        return false;

    playing = false;
    atEnd = false;
    const double length = (double) newReader->lengthInSamples / newReader->sampleRate;
    lengthSeconds = length;
    hasSource = true;
    reader->post (std::move (newReader));

    name = newName;
    loadedFile = juce::File();
    loopStart = 0.0;
    loopEnd = length;
    return true;
}

//==============================================================================
ReferencePlayer::LoopRange ReferencePlayer::currentLoop() const noexcept
{
    LoopRange loop;
    loop.start = loopStart.load();
    loop.end = loopEnd.load();
    loop.active = loopEnabled.load() && ! ownedByDemo.load() && loop.end > loop.start + shortestLoopSeconds &&
                  loop.start < lengthSeconds.load();
    return loop;
}

void ReferencePlayer::requestSeek (double seconds) noexcept
{
    seekTarget = std::isfinite (seconds) ? juce::jmax (0.0, seconds) : 0.0;
    generation.fetch_add (1);
    atEnd = false;
}

void ReferencePlayer::start() noexcept
{
    if (ownedByDemo.load() || ! hasSource.load())
        return;

    if (atEnd.load() || getCurrentPosition() >= getLengthInSeconds())
    {
        const auto loop = currentLoop();
        requestSeek (loop.active ? loop.start : 0.0);
    }
    playing = true;
    reader->notify();
}

void ReferencePlayer::stop() noexcept
{
    if (! ownedByDemo.load())
        playing = false;
}

void ReferencePlayer::setPosition (double seconds) noexcept
{
    if (ownedByDemo.load() || ! std::isfinite (seconds))
        return;
    requestSeek (juce::jlimit (0.0, getLengthInSeconds(), seconds));
    reader->notify();
}

void ReferencePlayer::setLoopStart (double seconds) noexcept
{
    if (! ownedByDemo.load() && std::isfinite (seconds))
        loopStart = seconds;
}

void ReferencePlayer::setLoopEnd (double seconds) noexcept
{
    if (! ownedByDemo.load() && std::isfinite (seconds))
        loopEnd = seconds;
}

void ReferencePlayer::cue (double seconds) noexcept
{
    requestSeek (seconds);
    if (hasSource.load())
        playing = true;
}

void ReferencePlayer::halt() noexcept
{
    playing = false;
}

double ReferencePlayer::getCurrentPosition() const noexcept
{
    // Until the audio thread plays from a pending seek, the position is where it will start.
    if (playedGeneration.load() != generation.load())
        return seekTarget.load();
    return playedSeconds.load();
}

void ReferencePlayer::prepareToPlay (double sampleRate) noexcept
{
    const double position = getCurrentPosition();
    outputRate = sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : 0.0;
    requestSeek (position); // the reader starts again at the new rate
    reader->notify();
}

//==============================================================================
bool ReferencePlayer::takeChunk (bool anyGeneration) noexcept
{
    const auto wanted = generation.load();
    for (;;)
    {
        if (hasCurrent)
        {
            if (anyGeneration || current.generation == wanted)
                return true;
            dropChunk();
            continue;
        }

        if (chunkFifo.getNumReady() < 1)
            return false;

        int start1, size1, start2, size2;
        chunkFifo.prepareToRead (1, start1, size1, start2, size2);
        current = chunks[(size_t) start1];
        chunkFifo.finishedRead (1);
        currentRemaining = current.length;
        hasCurrent = true;
    }
}

void ReferencePlayer::dropChunk() noexcept
{
    audioFifo.finishedRead (currentRemaining);
    currentRemaining = 0;
    hasCurrent = false;
}

int ReferencePlayer::copyFromRing (float* left, float* right, int count) noexcept
{
    count = juce::jmin (count, currentRemaining);
    int start1, size1, start2, size2;
    audioFifo.prepareToRead (count, start1, size1, start2, size2);
    juce::FloatVectorOperations::copy (left, ring.getReadPointer (0, start1), size1);
    juce::FloatVectorOperations::copy (right, ring.getReadPointer (1, start1), size1);
    if (size2 > 0)
    {
        juce::FloatVectorOperations::copy (left + size1, ring.getReadPointer (0, start2), size2);
        juce::FloatVectorOperations::copy (right + size1, ring.getReadPointer (1, start2), size2);
    }
    const int taken = size1 + size2;
    audioFifo.finishedRead (taken);

    currentRemaining -= taken;
    current.startSeconds += taken / outputRate.load();
    playedSeconds = current.startSeconds;
    playedGeneration = current.generation;
    if (currentRemaining == 0)
        hasCurrent = false;
    return taken;
}

void ReferencePlayer::fadeOut (float* left, float* right, int numSamples) noexcept
{
    // Whatever the ring holds next, even from before a seek or a new load: that is what was
    // sounding when the stop came.
    int done = 0;
    while (done < numSamples && takeChunk (true) && ! current.endOfStream)
        done += copyFromRing (left + done, right + done, numSamples - done);

    for (int i = 0; i < done; ++i)
    {
        const float gain = 1.0f - (float) i / (float) numSamples;
        left[i] *= gain;
        right[i] *= gain;
    }
}

int ReferencePlayer::play (float* left, float* right, int numSamples, bool waitForReadAhead) noexcept
{
    const double rate = outputRate.load();
    const auto waitStarted = juce::Time::getMillisecondCounter();
    double position = getCurrentPosition();
    bool shortOfData = false;
    int done = 0;

    while (done < numSamples)
    {
        if (! takeChunk (false))
        {
            if (waitForReadAhead && juce::Time::getMillisecondCounter() - waitStarted < offlineWaitMs)
            {
                juce::Thread::sleep (1);
                continue;
            }
            shortOfData = true;
            break;
        }

        const auto loop = currentLoop();
        if (current.endOfStream)
        {
            dropChunk();
            if (loop.active) // the loop was switched on after the reader had passed B
            {
                requestSeek (loop.start);
                continue;
            }
            playing = false;
            atEnd = true;
            wasPlaying = false;
            playedSeconds = getLengthInSeconds();
            playedGeneration = generation.load();
            return done;
        }

        if (current.afterWrap)
        {
            // The reader jumped back with the marks it saw then; if they have changed since, play
            // on from where we are instead.
            current.afterWrap = false;
            if (! (loop.active && loop.start == current.loopStartUsed && loop.end == current.loopEndUsed))
            {
                requestSeek (position);
                continue;
            }
        }

        int count = numSamples - done;
        bool wrapAfter = false;
        if (loop.active)
        {
            // The reader did not wrap here (the loop or its marks changed after it read on): wrap
            // now, exactly at B; the reader refills from A.
            const double loopTolerance =
                current.resampled ? resampledLoopTolerance : exactLoopToleranceSamples / rate;
            if (current.startSeconds >= loop.end + loopTolerance)
            {
                requestSeek (loop.start);
                continue;
            }
            const double chunkEnd = current.startSeconds + currentRemaining / rate;
            if (chunkEnd > loop.end + loopTolerance)
            {
                const int untilEnd =
                    juce::jmax (0, (int) std::ceil ((loop.end - current.startSeconds) * rate - 1.0e-6));
                if (untilEnd <= count)
                {
                    count = untilEnd;
                    wrapAfter = true;
                }
            }
        }

        done += copyFromRing (left + done, right + done, count);
        position = current.startSeconds;
        if (wrapAfter)
            requestSeek (loop.start);
    }

    if (shortOfData)
        underruns.fetch_add (1, std::memory_order_relaxed);
    return done;
}

void ReferencePlayer::renderNextBlock (juce::AudioBuffer<float>& out, int numSamples,
                                       bool waitForReadAhead) noexcept
{
    numSamples = juce::jmin (numSamples, out.getNumSamples());
    if (numSamples <= 0 || out.getNumChannels() < 2)
        return;

    float* left = out.getWritePointer (0);
    float* right = out.getWritePointer (1);
    juce::FloatVectorOperations::clear (left, numSamples);
    juce::FloatVectorOperations::clear (right, numSamples);
    if (outputRate.load() <= 0.0)
        return;

    if (! playing.load())
    {
        if (wasPlaying)
            fadeOut (left, right, juce::jmin (numSamples, stopFadeSamples));
        wasPlaying = false;
        takeChunk (false); // drops what a seek made stale, so the reader can refill meanwhile
        return;
    }

    wasPlaying = true;
    play (left, right, numSamples, waitForReadAhead);
}
