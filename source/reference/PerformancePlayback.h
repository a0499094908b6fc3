#pragma once

#include "midi/PerformanceControls.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>
#include <vector>

// A performance found in the reference recording, played by the instrument in step with the
// reference player: its events sit on the recording's own clock (the player's position), so seeks
// and the A-B loop carry it along. It is prepared on the message thread and handed over whole;
// the audio thread only reads it, and gives the one it replaces back to be freed.
class PerformancePlayback
{
public:
    struct Event
    {
        double seconds = 0.0;
        juce::uint8 bytes[3] {};
        int size = 0;
    };
    struct Note
    {
        double start = 0.0, end = 0.0;
        int key = 60;
    };
    struct Sequence
    {
        std::vector<Event> setUp;  // keyswitches and expression, sent whenever it (re)starts
        std::vector<Event> events; // everything else, by time
        std::vector<Note> notes;   // by start, to take up a note that sounds where it (re)starts
    };

    // The sequence of a performance's MIDI file (its times in seconds from the recording's start).
    static std::unique_ptr<Sequence> fromMidi (juce::MidiFile midi);

    explicit PerformancePlayback (PerformanceControls controlsToRestore) noexcept;
    ~PerformancePlayback();

    // [message thread] Replaces the performance (none: nullptr) and frees the one the audio thread
    // gave back.
    void setSequence (std::unique_ptr<Sequence> sequence);
    bool hasSequence() const noexcept { return posted; }

    // [message thread] writes, [audio thread] reads: 0 off, 1 with the reference ("Ref + synth"),
    // 2 alone (the reference silent, "Play").
    std::atomic<int> mode { 0 };

    // [audio thread] Adds the events of this block of the recording's timeline (from the player's
    // position, while it plays) to `midi`. On a start or a jump it sends the set-up, the breath and
    // bend in force there and the note sounding there; on a stop, all notes off and the controls
    // as they were before it started.
    void process (juce::MidiBuffer& midi, int numSamples, double sampleRate, bool referencePlaying,
                  double referencePosition) noexcept;
    // [audio thread] Whether the reference should be silent in this block.
    bool silencesReference() const noexcept { return sounding && mode.load() == 2; }

private:
    void takeUp (juce::MidiBuffer& midi, double position) noexcept;
    void stop (juce::MidiBuffer& midi) noexcept;

    PerformanceControls controls;
    std::atomic<Sequence*> pending { nullptr }, retired { nullptr };
    Sequence* current = nullptr; // the audio thread's
    bool posted = false;         // the message thread's view
    bool sounding = false;
    double expectedPosition = 0.0;
    SavedPerformanceControls saved;
};
