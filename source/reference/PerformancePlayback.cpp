/*
 * Turns a MIDI file into time-ordered events and plays them against the reference position. A
 * Sequence built by fromMidi() travels through `pending` to process(), which swaps it in and sends
 * the old one back through `retired`. Within process(), a start or jump goes through takeUp() and
 * an end through stop(). While `sounding` is true, `saved` holds the controls that stop() has to
 * put back.
 */
#include "PerformancePlayback.h"

#include <algorithm>
#include <cmath>

namespace
{
// A position further than this from where the last block ended is a jump (a seek, the loop).
constexpr double jumpSeconds = 0.05;
// Lower note numbers are treated as keyswitches; this one and those above are played notes.
constexpr int firstPlayingKey = 36;

void addBytes (juce::MidiBuffer& midi, const juce::uint8* bytes, int size, int offset) noexcept
{
    midi.addEvent (bytes, size, offset);
}
} // namespace

std::unique_ptr<PerformancePlayback::Sequence> PerformancePlayback::fromMidi (juce::MidiFile midi)
{
    midi.convertTimestampTicksToSeconds();
    auto sequence = std::make_unique<Sequence>();
    // Stays this large when the file has no playing note, so expression events up to that time
    // count as set-up.
    double firstNote = 1.0e9;
    for (int t = 0; t < midi.getNumTracks(); ++t)
        for (const auto* event : *midi.getTrack (t))
            if (event->message.isNoteOn() && event->message.getNoteNumber() >= firstPlayingKey)
                firstNote = std::min (firstNote, event->message.getTimeStamp());
    for (int t = 0; t < midi.getNumTracks(); ++t)
    {
        // A copy, because pairing note-ons with their note-offs modifies the sequence.
        juce::MidiMessageSequence track (*midi.getTrack (t));
        track.updateMatchedPairs();
        for (const auto* event : track)
        {
            const auto& m = event->message;
            // Event::bytes holds three bytes, so anything longer must not reach the copy below.
            if (m.isMetaEvent() || m.isSysEx() || m.getRawDataSize() > 3)
                continue;
            Event e;
            e.seconds = m.getTimeStamp();
            e.size = m.getRawDataSize();
            std::copy (m.getRawData(), m.getRawData() + e.size, e.bytes);
            const bool keyswitch = (m.isNoteOnOrOff()) && m.getNoteNumber() < firstPlayingKey;
            // Expression (controller 11) up to and including the first note is set-up, later
            // changes are ordinary events. With the first note at 2.0 s, a change at 1.5 s is
            // set-up and one at 3.0 s is not.
            const bool setUp =
                keyswitch || (m.isController() && m.getControllerNumber() == 11 && e.seconds <= firstNote);
            if (setUp)
            {
                // Keyswitch releases are dropped here because each press gets its own release
                // further down.
                if (! m.isNoteOff())
                    sequence->setUp.push_back (e);
                continue;
            }
            sequence->events.push_back (e);
            if (m.isNoteOn() && event->noteOffObject != nullptr)
                sequence->notes.push_back (
                    { e.seconds, event->noteOffObject->message.getTimeStamp(), m.getNoteNumber() });
        }
    }
    // Keyswitch presses become whole presses (on, then off) in the set-up.
    std::vector<Event> presses;
    for (const auto& e : sequence->setUp)
    {
        presses.push_back (e);
        if ((e.bytes[0] & 0xf0) == 0x90)
        {
            auto off = e;
            // Keeps the channel and swaps the message type: 0x91 becomes 0x81.
            off.bytes[0] = (juce::uint8) (0x80 | (e.bytes[0] & 0x0f));
            off.bytes[2] = 0;
            presses.push_back (off);
        }
    }
    sequence->setUp = presses;
    // Stable, so events with equal times keep the order in which they were collected.
    std::stable_sort (sequence->events.begin(), sequence->events.end(),
                      [] (const Event& a, const Event& b) { return a.seconds < b.seconds; });
    std::sort (sequence->notes.begin(), sequence->notes.end(),
               [] (const Note& a, const Note& b) { return a.start < b.start; });
    return sequence;
}

PerformancePlayback::PerformancePlayback (PerformanceControls controlsToRestore) noexcept
    : controls (controlsToRestore)
{
}

// Deletes `current` too, so the audio thread must have finished with process() by now.
PerformancePlayback::~PerformancePlayback()
{
    delete pending.exchange (nullptr);
    delete retired.exchange (nullptr);
    delete current;
}

void PerformancePlayback::setSequence (std::unique_ptr<Sequence> sequence)
{
    delete retired.exchange (nullptr);
    posted = sequence != nullptr;
    if (! posted)
        mode = 0;
    // An empty sequence stands for none, so that the audio thread lets go of the one it plays.
    delete pending.exchange (sequence != nullptr ? sequence.release() : new Sequence());
}

void PerformancePlayback::process (juce::MidiBuffer& midi, int numSamples, double sampleRate,
                                   bool referencePlaying, double referencePosition) noexcept
{
    if (auto* arriving = pending.exchange (nullptr))
    {
        // Ends the outgoing performance first; with `sounding` cleared, the new one then begins
        // through takeUp().
        if (sounding)
            stop (midi);
        auto* old = current;
        current = arriving;
        retired.store (old); // the message thread frees it before it hands over another
    }
    const bool play = current != nullptr && ! current->notes.empty() && mode.load() != 0 &&
                      referencePlaying && sampleRate > 0.0;
    if (! play)
    {
        if (sounding)
            stop (midi);
        return;
    }

    const double blockSeconds = numSamples / sampleRate;
    if (! sounding || std::abs (referencePosition - expectedPosition) > jumpSeconds)
    {
        // Saved on a start but not on a jump, when the controls may already carry the
        // performance's own changes.
        if (! sounding)
            saved = SavedPerformanceControls::of (controls);
        takeUp (midi, referencePosition);
        sounding = true;
    }
    const auto& events = current->events;
    // The window includes its start and excludes its end, so consecutive blocks do not send an
    // event twice. A 480-sample block at 48000 Hz from 10.0 s ends at 10.01 s, and an event at
    // 10.005 s lands near offset 240.
    auto it = std::lower_bound (events.begin(), events.end(), referencePosition,
                                [] (const Event& e, double t) { return e.seconds < t; });
    for (; it != events.end() && it->seconds < referencePosition + blockSeconds; ++it)
    {
        const int offset =
            std::clamp ((int) ((it->seconds - referencePosition) * sampleRate), 0, numSamples - 1);
        addBytes (midi, it->bytes, it->size, offset);
    }
    expectedPosition = referencePosition + blockSeconds;
}

// Everything goes in at offset 0, where MidiBuffer keeps the order of insertion. The held note
// comes last so that it starts with its keyswitch, breath and bend already set.
void PerformancePlayback::takeUp (juce::MidiBuffer& midi, double position) noexcept
{
    const juce::uint8 allNotesOff[] = { 0xb0, 123, 0 };
    addBytes (midi, allNotesOff, 3, 0);
    for (const auto& e : current->setUp)
        addBytes (midi, e.bytes, e.size, 0);
    // The breath and the bend in force here: the last of each before it.
    const Event* breath = nullptr;
    const Event* bend = nullptr;
    for (const auto& e : current->events)
    {
        // Events at exactly `position` are left to process(), which sends them in this same block.
        if (e.seconds >= position)
            break;
        if ((e.bytes[0] & 0xf0) == 0xb0 && e.bytes[1] == 2)
            breath = &e;
        else if ((e.bytes[0] & 0xf0) == 0xe0)
            bend = &e;
    }
    for (const auto* e : { breath, bend })
        if (e != nullptr)
            addBytes (midi, e->bytes, e->size, 0);
    for (const auto& note : current->notes)
    {
        if (note.start > position)
            break;
        // At position 5.0, a note from 4.2 to 6.0 is struck again, while one starting at 5.0 comes
        // from the ordinary events.
        if (note.start < position && note.end > position)
        {
            const juce::uint8 on[] = { 0x90, (juce::uint8) note.key, 127 };
            addBytes (midi, on, 3, 0);
        }
    }
}

void PerformancePlayback::stop (juce::MidiBuffer& midi) noexcept
{
    const juce::uint8 allNotesOff[] = { 0xb0, 123, 0 };
    addBytes (midi, allNotesOff, 3, 0);
    // Data bytes 0 and 64 make 64 * 128 = 8192, the middle of the 14-bit bend range.
    const juce::uint8 bendCentre[] = { 0xe0, 0, 64 };
    addBytes (midi, bendCentre, 3, 0);
    saved.restore (controls);
    sounding = false;
}
