#include "helpers/ProcessorHarness.h"
#include "helpers/SignalAnalysis.h"
#include "midi/MidiInterpreter.h"
#include "timbre/HarmonicAnalyser.h"

#include <gtest/gtest.h>

#include <cmath>

// Breath from pressure, MPE and brightness: the interpreter on its own with a real voice, then
// the sound through the real processor.
namespace
{
struct Interpreter
{
    std::atomic<float> modWheel { 0.45f }, vibratoAmount { 1.0f }, vibratoSpeed { 1.0f }, trillSpeed { 1.0f };
    std::atomic<int> articulationType { 0 }, trillOnceUsed { 0 }, trillMode { 0 };
    std::atomic<bool> vibratoOn { true }, vibratoFast { false }, trillContinuous { true };
    MidiInterpreter midi { { modWheel, vibratoAmount, vibratoSpeed, trillSpeed, articulationType, vibratoOn,
                             vibratoFast, trillContinuous, trillOnceUsed, trillMode } };
    WoodwindVoice voice;

    Interpreter() { voice.prepare (48000.0); }

    void send (const juce::MidiMessage& message)
    {
        midi.handle (message.getRawData(), message.getRawDataSize(), voice, 446.0f);
    }
    void sendAll (const juce::MidiBuffer& buffer)
    {
        for (const auto metadata : buffer)
            send (metadata.getMessage());
    }
};

// The MPE Configuration Message: RPN 6 on the zone's master channel (1 lower, 16 upper).
juce::MidiBuffer configureZone (bool lower, int memberChannels)
{
    return lower ? juce::MPEMessages::setLowerZone (memberChannels)
                 : juce::MPEMessages::setUpperZone (memberChannels);
}

juce::MidiMessage bend (int channel, float amount) // -1..1
{
    return juce::MidiMessage::pitchWheel (
        channel, juce::jlimit (0, 16383, 8192 + (int) std::lround (amount * 8192.0f)));
}
} // namespace

TEST (BreathSource, OnlyTheChosenSourceBlows)
{
    struct Case
    {
        BreathSource source;
        float afterWheel, afterChannelPressure, afterOtherKeysAftertouch, afterSoundingKeysAftertouch;
    };
    const Case cases[] = {
        { BreathSource::wheel, 64 / 127.0f, 64 / 127.0f, 64 / 127.0f, 64 / 127.0f },
        { BreathSource::channelPressure, 0.45f, 100 / 127.0f, 100 / 127.0f, 100 / 127.0f },
        { BreathSource::polyAftertouch, 0.45f, 0.45f, 0.45f, 90 / 127.0f },
    };
    for (const auto& c : cases)
    {
        Interpreter in;
        in.midi.setBreathSource (c.source);
        in.send (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
        in.send (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100)); // sounds; 60 still held
        in.send (juce::MidiMessage::controllerEvent (1, 1, 64));
        EXPECT_FLOAT_EQ (in.modWheel.load(), c.afterWheel) << (int) c.source;
        in.send (juce::MidiMessage::channelPressureChange (1, 100));
        EXPECT_FLOAT_EQ (in.modWheel.load(), c.afterChannelPressure) << (int) c.source;
        in.send (juce::MidiMessage::aftertouchChange (1, 60, 30));
        EXPECT_FLOAT_EQ (in.modWheel.load(), c.afterOtherKeysAftertouch) << (int) c.source;
        in.send (juce::MidiMessage::aftertouchChange (1, 64, 90));
        EXPECT_FLOAT_EQ (in.modWheel.load(), c.afterSoundingKeysAftertouch) << (int) c.source;
    }
}

// Lower and upper zones: the sounding note's member channel bends it by the per-note range, the
// master channel's bend adds its own range, a legato note takes its own channel's bend and the
// release returns to the held note's; a zone of no channels turns MPE off again.
TEST (Mpe, TheSoundingNotesChannelBendsIt)
{
    for (const bool lower : { true, false })
    {
        SCOPED_TRACE (lower ? "lower zone" : "upper zone");
        Interpreter in;
        EXPECT_FALSE (in.midi.isMpeOn());
        in.sendAll (configureZone (lower, 4));
        ASSERT_TRUE (in.midi.isMpeOn());
        const int master = lower ? 1 : 16, first = lower ? 2 : 15, second = lower ? 3 : 14;

        in.send (bend (first, 0.25f)); // before its note: kept for it
        in.send (bend (second, -0.5f));
        in.send (juce::MidiMessage::noteOn (first, 69, (juce::uint8) 100));
        EXPECT_NEAR (in.voice.pitchBend, 12.0f, 1.0e-3f); // a quarter of 48
        in.send (juce::MidiMessage::noteOn (second, 72, (juce::uint8) 100));
        EXPECT_NEAR (in.voice.pitchBend, -24.0f, 1.0e-3f);
        in.send (bend (first, 0.5f)); // the held, silent note's channel: nothing moves
        EXPECT_NEAR (in.voice.pitchBend, -24.0f, 1.0e-3f);
        in.send (juce::MidiMessage::noteOff (second, 72));
        EXPECT_NEAR (in.voice.pitchBend, 24.0f, 1.0e-3f);
        in.send (bend (master, 1.0f));
        EXPECT_NEAR (in.voice.pitchBend, 24.0f + 2.0f * 8191.0f / 8192.0f, 1.0e-3f);

        // RPN 0 on a member channel sets the zone's per-note range.
        in.sendAll (lower ? juce::MPEMessages::setLowerZonePerNotePitchbendRange (12)
                          : juce::MPEMessages::setUpperZonePerNotePitchbendRange (12));
        in.send (bend (first, 0.5f));
        EXPECT_NEAR (in.voice.pitchBend, 6.0f + 2.0f * 8191.0f / 8192.0f, 1.0e-3f);

        in.sendAll (configureZone (lower, 0));
        EXPECT_FALSE (in.midi.isMpeOn());
        in.send (bend (5, 0.5f)); // without MPE, any channel, +-2 semitones
        EXPECT_NEAR (in.voice.pitchBend, 1.0f, 1.0e-3f);
    }
}

TEST (Mpe, ForcedOnUsesALowerZoneAndCC74SetsBrightness)
{
    Interpreter in;
    in.send (juce::MidiMessage::controllerEvent (2, 74, 127));
    EXPECT_EQ (in.midi.getBrightness(), 0.0f); // without MPE CC74 does nothing
    in.midi.setMpeForced (true);
    ASSERT_TRUE (in.midi.isMpeOn());
    in.send (juce::MidiMessage::noteOn (2, 69, (juce::uint8) 100));
    EXPECT_EQ (in.midi.getBrightness(), 1.0f);
    for (const auto& [value, brightness] :
         { std::pair { 64, 0.0f }, std::pair { 0, -1.0f }, std::pair { 96, 32.0f / 63.0f } })
    {
        in.send (juce::MidiMessage::controllerEvent (2, 74, value));
        EXPECT_FLOAT_EQ (in.midi.getBrightness(), brightness) << value;
    }
    // The member channel's pressure is the breath, whatever the breath source.
    in.send (juce::MidiMessage::channelPressureChange (2, 127));
    EXPECT_FLOAT_EQ (in.modWheel.load(), 1.0f);
    in.send (juce::MidiMessage::channelPressureChange (3, 10)); // no note there
    EXPECT_FLOAT_EQ (in.modWheel.load(), 1.0f);
}

// Channel pressure with "Channel pressure" chosen plays exactly as the same CC1 ramp does.
TEST (BreathSource, ChannelPressurePlaysLikeTheModWheel)
{
    auto render = [] (BreathSource source)
    {
        NolvarProcessor p;
        p.midi.setBreathSource (source);
        p.prepareToPlay (48000.0, 256);
        std::vector<ScheduledEvent> events { { 0, noteOn (67) } };
        for (int step = 0; step <= 127; ++step)
        {
            const auto time = (juce::int64) (4800 + step * 300);
            events.push_back ({ time, source == BreathSource::wheel
                                          ? controller (1, step)
                                          : juce::MidiMessage::channelPressureChange (1, step) });
        }
        return renderProcessor (p, 48000 * 2, 256, events);
    };
    const auto wheel = render (BreathSource::wheel);
    const auto pressure = render (BreathSource::channelPressure);
    ASSERT_EQ (wheel.left.size(), pressure.left.size());
    EXPECT_GT (measure::rms (wheel.left.data(), (int) wheel.left.size()), 0.001f);
    EXPECT_EQ (wheel.left, pressure.left);
    EXPECT_EQ (wheel.right, pressure.right);
}

// Through the processor: a member channel's bend moves only the note sounding on it, by the
// configured range.
TEST (Mpe, MemberBendsMoveOnlyTheSoundingNote)
{
    NolvarProcessor p;
    setParameter (p, "room", 0.0f);
    p.prepareToPlay (48000.0, 256);
    std::vector<ScheduledEvent> events;
    for (const auto metadata : configureZone (true, 15))
        events.push_back ({ 0, metadata.getMessage() });
    for (const auto metadata : juce::MPEMessages::setLowerZonePerNotePitchbendRange (12))
        events.push_back ({ 0, metadata.getMessage() });
    events.push_back ({ 0, juce::MidiMessage::noteOn (1, 29, (juce::uint8) 100) }); // vibrato off
    events.push_back ({ 10, juce::MidiMessage::noteOn (2, 69, (juce::uint8) 100) });
    events.push_back ({ 10, bend (3, 0.5f) });     // another channel: the sounding note stays
    events.push_back ({ 48000, bend (2, 0.25f) }); // +3 semitones of 12
    const auto out = renderProcessor (p, 48000 * 2, 256, events);

    const float a4 = 446.0f;
    const float before = measure::detectPitch (out.left.data() + 36000, 4096, 48000.0);
    const float after = measure::detectPitch (out.left.data() + 84000, 4096, 48000.0);
    EXPECT_NEAR (measure::centsBetween (before, a4), 0.0f, 15.0f);
    EXPECT_NEAR (measure::centsBetween (after, a4), 300.0f, 15.0f);
}

// CC74 tilts the partials above 1 kHz by 6 dB an octave at its ends (the host's "brightness"
// does the same); 64 is the instrument as designed.
TEST (Mpe, CC74TiltsThePartialsAboveAKilohertz)
{
    struct Played
    {
        std::vector<float> audio;
        std::array<float, 24> partialDb {}; // the voice's own partial amplitudes at the end
    };
    auto render = [] (int cc74, float brightnessParameter, bool mpe = true)
    {
        NolvarProcessor p;
        setParameter (p, "room", 0.0f);
        setParameter (p, "brightness", brightnessParameter);
        p.midi.setMpeForced (mpe);
        p.prepareToPlay (48000.0, 256);
        Played played;
        played.audio = renderProcessor (p, 48000 * 3, 256,
                                        { { 0, juce::MidiMessage::noteOn (1, 29, (juce::uint8) 100) },
                                          { 0, juce::MidiMessage::controllerEvent (2, 74, cc74) },
                                          { 10, juce::MidiMessage::noteOn (2, 57, (juce::uint8) 100) } })
                           .left;
        for (int k = 0; k < 24; ++k)
            played.partialDb[(size_t) k] = measure::gainToDb (p.getVoice().getPartialAmplitude (k));
        return played;
    };
    const auto designed = render (64, 0.0f), bright = render (127, 0.0f), dark = render (0, 0.0f),
               host = render (64, 1.0f);
    EXPECT_EQ (render (127, 0.0f, false).audio, designed.audio); // CC74 is MPE's alone
    EXPECT_EQ (bright.audio, host.audio);                        // CC74 at its top is brightness 1

    // A3 at A4 = 446 Hz: 223 Hz. Partials below 1 kHz keep their balance; above, each moves by
    // 6 dB per octave, up or down.
    const double f0 = 223.0;
    for (size_t j = 1; j < 24 && (j + 1) * f0 < 0.45 * 48000.0; ++j)
    {
        const double octavesAbove = std::max (0.0, std::log2 ((double) (j + 1) * f0 / 1000.0));
        auto tilt = [&] (const Played& played) {
            return (played.partialDb[j] - played.partialDb[0]) -
                   (designed.partialDb[j] - designed.partialDb[0]);
        };
        EXPECT_NEAR (tilt (bright), 6.0 * octavesAbove, 0.05) << "partial " << j + 1;
        EXPECT_NEAR (tilt (dark), -6.0 * octavesAbove, 0.05) << "partial " << j + 1;
    }

    // And as heard: the partials that stand clear of the breath noise in both.
    timbre::HarmonicAnalyser analyser (48000.0, 8192);
    const auto heardDesigned = analyser.analyse (designed.audio.data() + 120000, (float) f0);
    const auto heardBright = analyser.analyse (bright.audio.data() + 120000, (float) f0);
    int heard = 0;
    for (size_t j = 4; j < 24; ++j)
        if (heardDesigned.partialDb[j] > -150.0f && heardBright.partialDb[j] > -150.0f)
        {
            const double octavesAbove = std::log2 ((double) (j + 1) * f0 / 1000.0);
            EXPECT_NEAR ((heardBright.partialDb[j] - heardBright.partialDb[0]) -
                             (heardDesigned.partialDb[j] - heardDesigned.partialDb[0]),
                         6.0 * octavesAbove, 1.5)
                << "partial " << j + 1;
            ++heard;
        }
    EXPECT_GE (heard, 3);
}
