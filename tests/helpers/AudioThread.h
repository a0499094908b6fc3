#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>

// A host's audio thread: calls processBlock on a processor over and over until destroyed, with
// the MIDI a callback puts into each block. prepare() runs a host's re-prepare, never at the
// same time as a block, as hosts guarantee.
class AudioThread
{
public:
    using MidiSource = std::function<void (juce::MidiBuffer&, int block, int numSamples)>;

    AudioThread (juce::AudioProcessor& processorToRun, int blockSize, MidiSource midiSource = {})
        : processor (processorToRun)
        , source (std::move (midiSource))
        , thread ([this, blockSize] { run (blockSize); })
    {
    }

    ~AudioThread()
    {
        running = false;
        thread.join();
    }

    void prepare (double sampleRate, int blockSize)
    {
        const std::lock_guard<std::mutex> lock (callbackLock);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    int blocksDone() const noexcept { return blocks.load(); }
    // Until it has run this many blocks (on a busy machine a new thread may start late), at most
    // ten seconds.
    void waitForBlocks (int count) const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (blocks.load() < count && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    }
    bool allOutputFinite() const noexcept { return finite.load(); }
    float loudest() const noexcept { return peak.load(); }

private:
    void run (int blockSize)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        while (running.load())
        {
            midi.clear();
            if (source)
                source (midi, blocks.load(), blockSize);
            {
                const std::lock_guard<std::mutex> lock (callbackLock);
                processor.processBlock (buffer, midi);
            }
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < blockSize; ++i)
                {
                    const float magnitude = std::abs (buffer.getSample (channel, i));
                    if (! std::isfinite (magnitude))
                        finite = false;
                    else if (magnitude > peak.load())
                        peak = magnitude;
                }
            ++blocks;
        }
    }

    juce::AudioProcessor& processor;
    MidiSource source;
    std::mutex callbackLock;
    std::atomic<bool> running { true }, finite { true };
    std::atomic<int> blocks { 0 };
    std::atomic<float> peak { 0.0f };
    std::thread thread; // last: starts once everything above exists
};
