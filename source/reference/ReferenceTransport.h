#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>

// Plays, stops, seeks and resamples the reference recording, read ahead on a background thread.
// It behaves like juce::AudioTransportSource, with one addition: stopWithoutWaiting() can be
// called from the audio thread itself (the demo does) and returns at once, where the ordinary
// stop() waits for the audio callback to acknowledge and would stall that very callback.
class ReferenceTransport : public juce::AudioSource
{
public:
    ReferenceTransport() = default;
    ~ReferenceTransport() override;

    // [message thread] Installs a source (or none). Stops playback; position 0.
    void setSource (juce::PositionableAudioSource* newSource, int readAheadSize = 0,
                    juce::TimeSliceThread* readAheadThread = nullptr, double sourceSampleRate = 0.0,
                    int maxNumChannels = 2);

    // [any thread] Does nothing without a source.
    void start();
    // [message thread] Stops, waiting up to a second for the audio callback to fade out.
    void stop();
    // [any thread, the audio thread included] Stops without waiting; the next block fades out.
    void stopWithoutWaiting() noexcept;
    bool isPlaying() const noexcept { return playing.load(); }

    // [any thread] Positions and length in seconds at the output rate.
    void setPosition (double seconds);
    double getCurrentPosition() const;
    double getLengthInSeconds() const;

    // [audio thread] When rendering offline (faster than real time) each block first waits for the
    // read-ahead to hold its samples; in real time it never waits and plays silence instead.
    void setWaitsForReadAhead (bool shouldWait) noexcept { waitsForReadAhead = shouldWait; }

    // [audio thread]
    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

private:
    bool hasStreamFinished() const noexcept;
    juce::int64 getNextReadPosition() const;
    juce::int64 getTotalLength() const;
    juce::int64 toOutputSamples (juce::int64 sourceSamples) const noexcept;

    juce::CriticalSection callbackLock;
    juce::PositionableAudioSource* source = nullptr;
    std::unique_ptr<juce::BufferingAudioSource> bufferingSource;
    std::unique_ptr<juce::ResamplingAudioSource> resamplerSource;
    juce::PositionableAudioSource* positionableSource = nullptr;
    juce::AudioSource* masterSource = nullptr;

    double sampleRate = 44100.0, sourceSampleRate = 0.0;
    int blockSize = 128;
    bool isPrepared = false;
    bool waitsForReadAhead = false;
    std::atomic<bool> playing { false }, stopped { true };
};
