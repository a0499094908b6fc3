/*
 * Wraps a positionable source in up to two layers, an optional read-ahead buffer and then an
 * optional resampler, and pulls audio blocks through the outermost one. Seeks and position queries
 * bypass the resampler and go to the layer beneath it, so they convert between source and output
 * samples. Two flags carry the state: one says playback is wanted, the other that the audio
 * callback has gone silent, and the gap between them is the one block that fades out. The callback
 * holds one lock for its whole block, and changes of source, seeks and preparation take the same
 * lock.
 */
#include "ReferenceTransport.h"

namespace
{
constexpr int stopFadeSamples = 256;
}

ReferenceTransport::~ReferenceTransport()
{
    setSource (nullptr);
    releaseResources();
}

void ReferenceTransport::setSource (juce::PositionableAudioSource* newSource, int readAheadSize,
                                    juce::TimeSliceThread* readAheadThread, double newSourceSampleRate,
                                    int maxNumChannels)
{
    // Setting the installed source again rebuilds the chain. The inner call destroys the old
    // read-ahead first, so two buffers never read and seek the same source at once.
    if (source == newSource)
    {
        if (newSource == nullptr)
            return;
        setSource (nullptr); // release the old chain before wrapping the same source again
    }

    std::unique_ptr<juce::BufferingAudioSource> newBuffering;
    std::unique_ptr<juce::ResamplingAudioSource> newResampler;
    juce::PositionableAudioSource* newPositionable = nullptr;
    juce::AudioSource* newMaster = nullptr;

    if (newSource != nullptr)
    {
        newPositionable = newSource;
        if (readAheadSize > 0 && readAheadThread != nullptr)
        {
            newBuffering = std::make_unique<juce::BufferingAudioSource> (newSource, *readAheadThread, false,
                                                                         readAheadSize, maxNumChannels);
            newPositionable = newBuffering.get();
        }
        newPositionable->setNextReadPosition (0);

        if (newSourceSampleRate > 0.0)
        {
            // The false here, as for the buffer above, means the wrapper does not own its input,
            // so the caller must keep the source alive while it is installed.
            newResampler =
                std::make_unique<juce::ResamplingAudioSource> (newPositionable, false, maxNumChannels);
            newMaster = newResampler.get();
        }
        else
        {
            newMaster = newPositionable;
        }

        // The new chain is prepared before the swap, while the callback cannot reach it yet, so
        // this slow work needs no lock.
        if (isPrepared)
        {
            if (newResampler != nullptr)
                newResampler->setResamplingRatio (newSourceSampleRate / sampleRate);
            newMaster->prepareToPlay (blockSize, sampleRate);
        }
    }

    // The old wrappers stay alive in these locals until the function returns, because oldMaster
    // may point into them and is released after the lock is dropped.
    auto oldBuffering = std::move (bufferingSource);
    auto oldResampler = std::move (resamplerSource);
    auto* oldMaster = masterSource;

    {
        const juce::ScopedLock sl (callbackLock);
        source = newSource;
        bufferingSource = std::move (newBuffering);
        resamplerSource = std::move (newResampler);
        positionableSource = newPositionable;
        masterSource = newMaster;
        sourceSampleRate = newSourceSampleRate;
        playing = false;
    }

    if (oldMaster != nullptr)
        oldMaster->releaseResources();
}

void ReferenceTransport::start()
{
    const juce::ScopedLock sl (callbackLock);
    if (! playing && masterSource != nullptr)
    {
        playing = true;
        // Without this the callback would keep taking its silent early exit and never reach the
        // source.
        stopped = false;
    }
}

void ReferenceTransport::stop()
{
    if (! playing)
        return;

    playing = false;
    // At most 500 sleeps of 2 ms, about one second, so a host that has ceased calling back cannot
    // hang the caller. No lock is held, since the callback needs it to set the flag.
    for (int tries = 500; --tries >= 0 && ! stopped;)
        juce::Thread::sleep (2);
}

void ReferenceTransport::stopWithoutWaiting() noexcept
{
    playing = false;
}

void ReferenceTransport::setPosition (double seconds)
{
    if (sampleRate <= 0.0)
        return;

    const juce::ScopedLock sl (callbackLock);
    if (positionableSource == nullptr)
        return;

    auto position = (juce::int64) (seconds * sampleRate);
    // Example: 2 s at an output rate of 48000 is 96000 samples, which becomes 88200 in a 44100
    // source.
    if (sourceSampleRate > 0.0)
        position = (juce::int64) ((double) position * sourceSampleRate / sampleRate);
    positionableSource->setNextReadPosition (position);
    // Drops input the resampler has already fetched, which would otherwise sound after the jump.
    if (resamplerSource != nullptr)
        resamplerSource->flushBuffers();
}

juce::int64 ReferenceTransport::toOutputSamples (juce::int64 sourceSamples) const noexcept
{
    const double ratio = sourceSampleRate > 0.0 ? sampleRate / sourceSampleRate : 1.0;
    return (juce::int64) ((double) sourceSamples * ratio);
}

juce::int64 ReferenceTransport::getNextReadPosition() const
{
    const juce::ScopedLock sl (callbackLock);
    return positionableSource != nullptr ? toOutputSamples (positionableSource->getNextReadPosition()) : 0;
}

juce::int64 ReferenceTransport::getTotalLength() const
{
    const juce::ScopedLock sl (callbackLock);
    return positionableSource != nullptr ? toOutputSamples (positionableSource->getTotalLength()) : 0;
}

double ReferenceTransport::getCurrentPosition() const
{
    return sampleRate > 0.0 ? (double) getNextReadPosition() / sampleRate : 0.0;
}

double ReferenceTransport::getLengthInSeconds() const
{
    return sampleRate > 0.0 ? (double) getTotalLength() / sampleRate : 0.0;
}

// Needs an installed source and the lock; the callback checks the first before calling.
bool ReferenceTransport::hasStreamFinished() const noexcept
{
    return positionableSource->getNextReadPosition() > positionableSource->getTotalLength() + 1 &&
           ! positionableSource->isLooping();
}

void ReferenceTransport::prepareToPlay (int samplesPerBlockExpected, double newSampleRate)
{
    const juce::ScopedLock sl (callbackLock);
    sampleRate = newSampleRate;
    blockSize = samplesPerBlockExpected;

    if (masterSource != nullptr)
        masterSource->prepareToPlay (samplesPerBlockExpected, sampleRate);
    if (resamplerSource != nullptr && sourceSampleRate > 0.0)
        resamplerSource->setResamplingRatio (sourceSampleRate / sampleRate);

    isPrepared = true;
}

void ReferenceTransport::releaseResources()
{
    const juce::ScopedLock sl (callbackLock);
    if (masterSource != nullptr)
        masterSource->releaseResources();
    isPrepared = false;
}

void ReferenceTransport::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    const juce::ScopedLock sl (callbackLock);

    if (masterSource == nullptr || stopped)
    {
        info.clearActiveBufferRegion();
        stopped = true;
        return;
    }

    if (waitsForReadAhead && bufferingSource != nullptr)
    {
        const double ratio = sourceSampleRate > 0.0 ? sourceSampleRate / sampleRate : 1.0;
        // For 512 output samples from 44100 to 48000 this asks for 470 + 8 source samples. A
        // timeout after 1000 ms is ignored and the block is rendered anyway.
        juce::AudioSourceChannelInfo needed (
            info.buffer, 0, juce::jmin (info.buffer->getNumSamples(), (int) (info.numSamples * ratio) + 8));
        bufferingSource->waitForNextAudioBlockReady (needed, 1000);
    }

    masterSource->getNextAudioBlock (info);

    if (! playing)
    {
        // Just stopped: fade the first samples of this block out, silence the rest.
        const int fade = juce::jmin (stopFadeSamples, info.numSamples);
        // A 512-sample block fades over 256 and clears 256; a 128-sample block fades over its full
        // length.
        for (int channel = info.buffer->getNumChannels(); --channel >= 0;)
            info.buffer->applyGainRamp (channel, info.startSample, fade, 1.0f, 0.0f);
        if (info.numSamples > stopFadeSamples)
            info.buffer->clear (info.startSample + stopFadeSamples, info.numSamples - stopFadeSamples);
    }

    if (hasStreamFinished())
        playing = false;

    stopped = ! playing;
}
