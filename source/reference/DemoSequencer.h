#pragma once

#include "midi/PerformanceControls.h"
#include "reference/ReferencePlayer.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

// The demo: a section of the reference recording, then the same section played by the instrument
// from the built-in phrase, once or (with the loop switch on) until stopped. It runs at the top
// of each audio block, drives the reference player and adds the phrase's MIDI to the block.
class DemoSequencer
{
public:
    // The phrase changes the controls and the demo puts them back when it ends.
    DemoSequencer (ReferencePlayer& player, PerformanceControls controls) noexcept;

    // Mailbox: [message thread] 1 start, 2 stop; [audio thread] takes it each block.
    std::atomic<int> request { 0 };
    // [audio thread] writes: 0 idle, 1 reference section, 2 instrument section.
    std::atomic<int> state { 0 };

    // [audio thread] Takes the request and runs one block of numSamples at sampleRate, adding the
    // phrase's events to `midi`. Returns how many leading samples of the block the reference may
    // sound for.
    int process (juce::MidiBuffer& midi, int numSamples, double sampleRate) noexcept;

private:
    void start (double sampleRate) noexcept;
    int runStep (juce::MidiBuffer& midi, int numSamples, double sampleRate) noexcept;
    void restoreControls() noexcept;

    ReferencePlayer& player;
    PerformanceControls controls;
    SavedPerformanceControls saved;
    juce::int64 sectionSamples = 0;
    double sectionStart = 0.0;
    double sectionEnd = 0.0;
    juce::int64 position = 0;
};
