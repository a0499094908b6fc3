/*
 * Turns raw MIDI messages into settings, targets and note calls for one voice. handle() sorts each
 * message: low notes change the performance controls, higher ones change the held list and the
 * voice together, and controllers, bends and pressure set breath, expression or pitch.
 * updateVoice() works out the voice's settings and targets afresh from the controls. Under MPE the
 * state of each channel is kept here, and followSoundingNote() passes on that of the newest held
 * key. The held list must stay in the voice's own order, or bend and breath would follow a key
 * that is not sounding.
 */
#include "MidiInterpreter.h"

#include "voice/AttackTypes.h"
#include "voice/BreathCurve.h"
#include "voice/ScalarMath.h"

#include <array>
#include <cmath>

namespace
{
constexpr int forcedMemberChannels = 15;

// The window's scaling controls (amount and speeds, 1 meaning as designed), kept to values that
// leave the voice's arithmetic finite whatever was stored into them.
float performanceFactor (const std::atomic<float>& control) noexcept
{
    const float value = control.load();
    // A stored -2 becomes 0 and 40 becomes 16; NaN or infinity falls back to 1.
    return std::isfinite (value) ? juce::jlimit (0.0f, 16.0f, value) : 1.0f;
}
float breathCurveAt (float wheel) noexcept
{
    return breathOfControllerValue (wheel);
}

// The curve at the wheel's 128 MIDI values, where a streaming breath controller sends it, built
// when the program loads.
const std::array<float, 128> breathCurveOfMidiValue = []
{
    std::array<float, 128> curve {};
    for (size_t value = 0; value < curve.size(); ++value)
        curve[value] = breathCurveAt ((float) value / 127.0f);
    return curve;
}();

// Breath from the wheel (0..1).
float breathCurve (float wheel) noexcept
{
    const auto value = (int) (wheel * 127.0f + 0.5f);
    return (float) value / 127.0f == wheel ? breathCurveOfMidiValue[(size_t) value] : breathCurveAt (wheel);
}
} // namespace

MidiInterpreter::MidiInterpreter (PerformanceControls performanceControls)
    : controls (performanceControls)
{
}

// The performance controls, the breath source, forced MPE and the recorded articulation are left
// as they are.
void MidiInterpreter::reset()
{
    zones = {};
    mpeConfigured = false;
    channels = {};
    expression = 1.0f;
    heldCount = 0;
}

void MidiInterpreter::setRecordedArticulation (const RecordedArticulation* articulation) noexcept
{
    // Uses of the recorded articulation test this flag first, so null can leave the old copy in
    // place.
    recordedAvailable = articulation != nullptr;
    if (articulation != nullptr)
        recorded = *articulation;
}

VoiceSettings MidiInterpreter::makeVoiceSettings (float a4Hz) const noexcept
{
    // The order matters: the articulation sets its values, fast vibrato and the single trill
    // overwrite some of them, and the amount and speed factors come last so that they scale
    // whichever values won.
    VoiceSettings s;

    switch (controls.articulationType.load())
    {
        case recordedArticulationType:
            // The recorded vibrato is its "Auto"; "Fast" below replaces it as it replaces the design's.
            if (recordedAvailable)
                recorded.applyTo (s, (float) lastNote);
            break;
        case 1:
        case 2:
            applyAttackType (s, (AttackType) controls.articulationType.load());
            break;
        default: // Swell keeps the defaults
            break;
    }

    if (controls.vibratoFast.load())
    {
        s.vibratoRateHz = 4.9f;
        s.vibratoCents = 17.0f;
        s.vibratoDelayMs = 200.0f;
        s.vibratoFadeMs = 300.0f;
    }

    const bool continuous = controls.trillContinuous.load();
    s.trillInterval = (float) juce::jlimit (0, 2, controls.trillMode.load());
    // Continuous is a high count, not a mode of its own. The single trill also gets its own timing
    // and accents below, while a continuous one keeps the values already in the settings.
    s.trillRepeats = continuous ? 1000 : 1;

    if (! continuous)
    {
        s.trillDelayMs = 160.0f;
        s.trillHoldMs = 66.0f;
        s.trillAccentDb = 5.0f;
        s.trillBrightnessDb = 13.0f;
        s.trillUpperDipDb = 4.5f;
        s.trillAccentPull = 0.875f;
    }

    s.vibratoCents *= performanceFactor (controls.vibratoAmount);
    s.vibratoRateHz *= performanceFactor (controls.vibratoSpeed);

    // The speed factor may be 0, so the floor of 0.1 prevents a division by zero. A hold of 66 ms
    // becomes 33 at speed 2 and 660 at speed 0. The delay before the trill is not scaled.
    const float trillDivisor = juce::jmax (performanceFactor (controls.trillSpeed), 0.1f);
    s.trillRiseMs /= trillDivisor;
    s.trillHoldMs /= trillDivisor;
    s.trillFallMs /= trillDivisor;
    s.trillGapMs /= trillDivisor;

    s.a4Hz = a4Hz;
    return s;
}

void MidiInterpreter::updateVoice (WoodwindVoice& voice, float a4Hz) const noexcept
{
    voice.settings = makeVoiceSettings (a4Hz);
    const bool playsRecorded =
        recordedAvailable && controls.articulationType.load() == recordedArticulationType;
    // Going back to the default shape keeps a recorded release from lingering after another attack
    // type is chosen.
    voice.releaseShape = playsRecorded ? recorded.release : ReleaseShape {};
    const float stored = controls.modWheel.load();
    // The clamp also keeps breathCurve inside its table.
    const float wheel = std::isfinite (stored) ? juce::jlimit (0.0f, 1.0f, stored) : 0.45f;
    voice.breathTarget = breathCurve (wheel) * expression;
    // With vibrato on, the wheel moves the depth between half and full: 0 gives 0.5, 0.5 gives
    // 0.75, 1 gives 1.
    voice.vibratoDepthTarget = controls.vibratoOn.load() ? 0.5f + 0.5f * wheel : 0.0f;
}

float MidiInterpreter::getBrightness() const noexcept
{
    if (! isMpeOn())
        return 0.0f;
    const int channel = soundingChannel();
    const float cc74 = channel > 0 ? channels[(size_t) channel].timbre : -1.0f;
    // CC74 at 64 gives 0 and 127 gives 1; 0 would give about -1.016 and is held to -1. A channel
    // that has sent none stays neutral.
    return cc74 < 0.0f ? 0.0f : juce::jlimit (-1.0f, 1.0f, (cc74 * 127.0f - 64.0f) / 63.0f);
}

juce::MPEZone MidiInterpreter::activeZone() const noexcept
{
    // When both zones are set up the lower one is used. With neither, as when MPE is only forced,
    // channel 1 is the master and 2 to 16 are members.
    if (zones.getLowerZone().isActive())
        return zones.getLowerZone();
    if (zones.getUpperZone().isActive())
        return zones.getUpperZone();
    return juce::MPEZone (juce::MPEZone::Type::lower, forcedMemberChannels);
}

bool MidiInterpreter::isMemberChannel (int channel) const noexcept
{
    return isMpeOn() && activeZone().isUsingChannelAsMemberChannel (channel);
}

int MidiInterpreter::soundingChannel() const noexcept
{
    // Channels count from 1, so 0 can mean that nothing is held.
    return heldCount > 0 ? held[(size_t) heldCount - 1].second : 0;
}

int MidiInterpreter::soundingNote() const noexcept
{
    return heldCount > 0 ? held[(size_t) heldCount - 1].first : -1;
}

void MidiInterpreter::setBreath (float value, WoodwindVoice& voice, float a4Hz) noexcept
{
    // Stored in the control, not just in the voice, so that later updateVoice() calls keep this
    // breath.
    controls.modWheel = value;
    updateVoice (voice, a4Hz);
}

// Under MPE the sounding note's channel owns the bend, the breath and the brightness: a new note,
// or a return to a held one, takes its channel's.
void MidiInterpreter::followSoundingNote (WoodwindVoice& voice, float a4Hz) noexcept
{
    if (! isMpeOn())
        return;
    const auto zone = activeZone();
    const int channel = soundingChannel();
    const auto& master = channels[(size_t) zone.getMasterChannel()];
    // The two bends add up in semitones: with ranges of 2 for the master and 48 per note, a master
    // bend of 1 and a member bend of 0.25 give 2 + 12 = 14. With nothing held, only the master's
    // counts.
    float bend = master.bend * (float) zone.masterPitchbendRange;
    if (channel > 0 && zone.isUsingChannelAsMemberChannel (channel))
    {
        const auto& member = channels[(size_t) channel];
        bend += member.bend * (float) zone.perNotePitchbendRange;
        // Negative means the channel has sent no pressure yet; the current breath then stays.
        if (member.pressure >= 0.0f)
            setBreath (member.pressure, voice, a4Hz);
    }
    voice.pitchBend = bend;
}

void MidiInterpreter::noteOn (int channel, int note, int velocity, WoodwindVoice& voice, float a4Hz)
{
    if (! voice.keyPitches.sounds (note))
        return;

    // Once mode: the first note after a trill selection carries the trill, the next clears it.
    if (! controls.trillContinuous.load() && controls.trillMode.load() > 0)
    {
        // A trill keyswitch sets the count to 0. The first note finds 0, keeps the trill and sets
        // 1; the second finds 1, clears the trill and sets 0 again.
        if (controls.trillOnceUsed.load() > 0)
            controls.trillMode = 0;
        controls.trillOnceUsed = controls.trillOnceUsed.load() <= 0 ? 1 : 0;
        voice.settings = makeVoiceSettings (a4Hz);
    }

    // The recorded attack of the note's own register.
    if (recordedAvailable && controls.articulationType.load() == recordedArticulationType)
    {
        // Set before the settings are made, because makeVoiceSettings picks the register from it.
        lastNote = note;
        voice.settings = makeVoiceSettings (a4Hz);
    }

    // As the voice does: a key held again moves to the newest place.
    forgetKey (note);
    // With the key's old entry just removed, the list holds each key at most once, so 128 places
    // are enough for the 128 MIDI notes.
    if (heldCount < (int) held.size())
        held[(size_t) heldCount++] = { note, channel };

    // Before the voice's note-on, so that the note starts with its own channel's bend and breath.
    followSoundingNote (voice, a4Hz);
    voice.noteOn (note, (float) velocity / 127.0f);
}

void MidiInterpreter::forgetKey (int note) noexcept
{
    int kept = 0;
    // Closes the gap in place and keeps the order: 60, 64, 67 without 64 becomes 60, 67.
    for (int i = 0; i < heldCount; ++i)
        if (held[(size_t) i].first != note)
            held[(size_t) kept++] = held[(size_t) i];
    heldCount = kept;
}

void MidiInterpreter::handle (const juce::uint8* data, int numBytes, WoodwindVoice& voice, float a4Hz)
{
    // Only channel messages pass; data without a status byte and system messages are dropped.
    if (numBytes < 1 || data[0] < 0x80 || data[0] >= 0xf0)
        return;

    // MIDI data bytes carry seven bits.
    const int status = data[0] & 0xf0;
    const int channel = (data[0] & 0x0f) + 1;
    const int data1 = numBytes > 1 ? data[1] & 0x7f : 0;
    const int data2 = numBytes > 2 ? data[2] & 0x7f : 0;
    const auto source = getBreathSource();

    // A note-on with velocity 0 is a release by the MIDI standard and falls through to the next
    // branch.
    if (status == 0x90 && data2 > 0)
    {
        if (data1 < lowestPlayedNote)
        {
            applyKeyswitch (data1);
            updateVoice (voice, a4Hz);
        }
        else
        {
            noteOn (channel, data1, data2, voice, a4Hz);
        }
    }
    else if (status == 0x80 || status == 0x90)
    {
        // Every key is released, mapped or not: the tuning may have changed while it was held.
        if (data1 >= lowestPlayedNote)
        {
            // The key leaves the list first, so that followSoundingNote() finds the key returned
            // to.
            forgetKey (data1);
            voice.noteOff (data1);
            followSoundingNote (voice, a4Hz);
        }
    }
    else if (status == 0xb0)
    {
        // Zone configuration (RPN 6) and bend ranges (RPN 0) arrive as controller sequences.
        const bool wasOn = isMpeOn();
        zones.processNextMidiEvent (juce::MidiMessage (data[0], data1, data2));
        mpeConfigured = zones.isActive();
        // The bend was scaled by the ranges of the mode just left, so it is cleared when MPE goes
        // on or off.
        if (wasOn != isMpeOn())
            voice.pitchBend = 0.0f;

        if (data1 == 123 || data1 == 120)
        {
            // Cleared along with the voice's notes, or later bends and pressure would follow a key
            // no longer played.
            heldCount = 0;
            voice.allNotesOff();
        }
        else if ((data1 == 1 || data1 == 2) && source == BreathSource::wheel)
        {
            // A breath controller (CC2) blows the same breath as the mod wheel; the last one wins.
            setBreath ((float) data2 / 127.0f, voice, a4Hz);
        }
        else if (data1 == 11)
        {
            expression = (float) data2 / 127.0f;
            updateVoice (voice, a4Hz);
        }
        else if (data1 == 74)
        {
            // Kept even without MPE; getBrightness() reads it only when MPE is on.
            channels[(size_t) channel].timbre = (float) data2 / 127.0f;
        }
        else if (data1 == 121)
        {
            // Reset all controllers: wheel centred, expression full. The mod wheel is the player's
            // breath setting, shown in the window, and keeps its value.
            channels[(size_t) channel] = {};
            voice.pitchBend = 0.0f;
            expression = 1.0f;
            updateVoice (voice, a4Hz);
            // Under MPE the sounding note may be on another channel, whose bend must be put back
            // after the zero above.
            followSoundingNote (voice, a4Hz);
        }
    }
    else if (status == 0xe0)
    {
        // The low seven bits come first: bytes 0 and 64 make 8192, the centre, so 0. The lowest
        // value gives -1, the highest just under 1.
        const float bend = (float) ((data1 | (data2 << 7)) - 8192) / 8192.0f;
        channels[(size_t) channel].bend = bend;
        if (isMpeOn())
            followSoundingNote (voice, a4Hz);
        else
            voice.pitchBend = bend * pitchBendRange;
    }
    else if (status == 0xd0)
    {
        const float pressure = (float) data1 / 127.0f;
        if (isMemberChannel (channel))
        {
            // Stored even for a held key that is not sounding, so its breath is there on a return
            // to it. A member channel's pressure blows the voice whatever breath source is chosen.
            channels[(size_t) channel].pressure = pressure;
            if (channel == soundingChannel())
                setBreath (pressure, voice, a4Hz);
        }
        else if (source == BreathSource::channelPressure)
        {
            setBreath (pressure, voice, a4Hz);
        }
    }
    else if (status == 0xa0)
    {
        // With nothing held the sounding note is -1, which no data byte equals.
        if (source == BreathSource::polyAftertouch && data1 == soundingNote())
            setBreath ((float) data2 / 127.0f, voice, a4Hz);
    }
}

void MidiInterpreter::applyKeyswitch (int note) noexcept
{
    switch (note)
    {
        case 24:
            controls.articulationType = 0;
            break;
        case 25:
            controls.articulationType = 1;
            break;
        case 26:
            controls.articulationType = 2;
            break;
        case 35:
            // Without a recorded articulation the current attack type stays.
            if (recordedAvailable)
                controls.articulationType = recordedArticulationType;
            break;
        case 27:
            controls.vibratoOn = true;
            controls.vibratoFast = true;
            break;
        case 28:
            controls.vibratoOn = true;
            controls.vibratoFast = false;
            break;
        case 29:
            controls.vibratoOn = false;
            break;
        case 30:
            controls.trillMode = 1;
            // Restarts the single trill's count, so the next note carries it even if the last
            // selection was half used.
            controls.trillOnceUsed = 0;
            break;
        case 31:
            controls.trillMode = 2;
            controls.trillOnceUsed = 0;
            break;
        case 32:
            controls.trillMode = 0;
            break;
        case 33:
            controls.trillContinuous = true;
            break;
        case 34:
            controls.trillContinuous = false;
            break;
        // Other notes below the played range change no control.
        default:
            break;
    }
}
