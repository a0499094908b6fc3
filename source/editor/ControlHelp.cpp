/*
 * Turns a component ID into its tooltip by searching three constant tables, and walks a component
 * tree to hand the texts out. applyTooltips() descends from a root and asks tooltipFor() about the
 * children that can carry a tooltip; tooltipFor() tries the keyswitches, then the fixed control
 * texts, then the knobs, and the first match wins. Keyswitch and knob texts are assembled on each
 * call from the note number and the parameter's default, so they follow a change to either.
 * Component IDs must be set before the walk, because a later ID is not noticed.
 */
#include "ControlHelp.h"

#include "processor/Parameters.h"

namespace control_help
{
namespace
{
struct Help
{
    const char* id;
    const char* text;
};

// The knobs' texts end with the value a double-click returns to, read from the parameter.
constexpr Help knobs[] = {
    { "knob.level", "Master — the output level. All the way down is silence." },
    { "knob.room", "Reverb — how much of the instrument's room (a hall that dies away in 3.5 s) is "
                   "heard. 0 is dry." },
    { "knob.a4", "Tune A4 — the pitch of the A above middle C, 420 to 460 Hz. Every note and tuning "
                 "follows it." },
    { "knob.refLevel", "Ref level — the reference recording's level, to match it by ear with the "
                       "instrument." },
};

// Fixed texts, returned as they stand. An ID must match the component's exactly, upper and lower
// case included; a misspelt one gives no error, only a control without a tooltip from here.
// Default values named in these texts are plain words and have to be edited by hand if the
// control's default changes.
constexpr Help controls[] = {
    { "modWheel", "Mod wheel (CC1) — the breath: how hard the reed is blown, from the softest to full. "
                  "Also CC2 or pressure, see Options." },
    { "vibratoAmount", "Vibrato amount — how wide the vibrato swings: 0 none, 1 the instrument's own, "
                       "2 twice as wide. Double-click for 1." },
    { "vibratoSpeed", "Vibrato speed — how fast the vibrato swings, from half to one and a half times "
                      "its own pace. Double-click for 1." },
    { "trillSpeed", "Trill speed — how fast a trill alternates, from half to one and a half times its "
                    "own pace. Double-click for 1." },
    { "previousPreset", "The previous preset." },
    { "nextPreset", "The next preset." },
    { "preset", "The preset in force: the factory presets and your own, and Save, Save as, Rename, "
                "Delete. A preset holds every setting of the window, the tuning and the timbre." },
    { "tuning", "The tuning: load a Scala scale (.scl) or keyboard mapping (.kbm), or return to "
                "12-TET. A file dropped on the window loads too." },
    { "timbre", "The timbre: the instrument's own, a factory profile (oboe, English horn, bassoon), "
                "or one fitted from a recording. Load, save, or fit a recording here." },
    { "cancelMatch", "Stops the work on the recording. The timbre in force stays." },
    { "performance", "The recording's performance as a MIDI file: drag it onto a track of your host to "
                     "play the phrase there." },
    { "savePerformance", "Saves a copy of the performance's MIDI file where you choose." },
    { "closePerformance", "Done: the line shows the timbre again. The MIDI file stays where it was saved." },
    { "options", "Options — where the breath comes from (mod wheel, breath controller, pressure), "
                 "MPE, the window's zoom, and the player's guide." },
    { "spectrumToggle", "Shows or hides the live spectrum of the instrument (and of the reference "
                        "recording, in the developer build)." },
    { "keyboard", "Click to play. The keys C1 to B1 are the keyswitches (the buttons on the left); "
                  "notes from C2 up play." },
    { "load", "Load... — choose a reference recording (WAV, AIFF, FLAC, Ogg Vorbis, MP3). A file "
              "dropped on the window loads too." },
    { "play", "Play or pause the reference recording." },
    { "demo", "Ref + synth — plays the reference and the instrument's demo phrase together; click "
              "again to stop." },
    { "setA", "Set A — the loop starts where the reference is now." },
    { "setB", "Set B — the loop ends where the reference is now." },
    { "loop", "Loop A-B — repeats the reference between A and B." },
    { "position", "Where the reference is playing. Drag to move." },
};
} // namespace

// The rows run in note order without gaps, so the row for a note is at note - 24: note 30 is row
// 6, "Trill +1". "Recorded" belongs to the "Type" group but stands last because its note is 35, so
// rows of one group are not all neighbours.
const std::array<Keyswitch, 12>& keyswitches()
{
    static const std::array<Keyswitch, 12> table { {
        { 24, "Type", "swell", "Swell",
          "notes start softly and grow for most of a second, scooping up to the pitch." },
        { 25, "Type", "soft", "Soft", "a gentle start, a quarter of a second long, with a touch of breath." },
        { 26, "Type", "short", "Short", "a quick, tongued start with a puff of breath and a short release." },
        { 27, "Vibrato", "fast", "Fast", "a quicker, wider vibrato that starts sooner." },
        { 28, "Vibrato", "auto", "Auto",
          "the instrument's own vibrato, which grows in after the note starts "
          "(the recorded vibrato while Recorded is chosen)." },
        { 29, "Vibrato", "off", "Off", "no vibrato." },
        { 30, "Trills", "trill+1", "Trill +1", "notes trill a semitone up. Click again to stop." },
        { 31, "Trills", "trill+2", "Trill +2", "notes trill a whole tone up. Click again to stop." },
        { 32, "Trills", nullptr, "Trill off", "notes stop trilling." },
        { 33, "Trills", "continuous", "Continuous",
          "a trill goes on for every note until it is turned off." },
        { 34, "Trills", "once", "Once", "a trill plays on the next note only." },
        { 35, "Type", "recorded", "Recorded",
          "the attacks, releases and vibrato of the recording the timbre "
          "profile was fitted from." },
    } };
    // The table is a function-local static, so the returned reference stays valid after the call.
    return table;
}

juce::String noteName (int note)
{
    // Sharps, with the octave number, and middle C (60) as C4. Note 24 is three octaves below that
    // and gives "C1"; note 30 gives "F#1".
    return juce::MidiMessage::getMidiNoteName (note, true, true, 4);
}

// The texts are UTF-8 (their dashes are not ASCII).
static juce::String text (const char* utf8)
{
    // A plain juce::String constructor takes 8-bit text as ASCII, which would garble the dashes.
    return juce::String::fromUTF8 (utf8);
}

juce::String tooltipFor (const juce::String& componentId)
{
    // The row without a button is skipped before the comparison, since its ID is null. For
    // "trill+1" the pieces join to "Trill +1 — notes trill a semitone up. Click again to stop.
    // Keyswitch F#1."
    for (const auto& keyswitch : keyswitches())
        if (keyswitch.buttonId != nullptr && componentId == keyswitch.buttonId)
            return text (keyswitch.name) + text (" — ") + text (keyswitch.action) + " Keyswitch " +
                   noteName (keyswitch.note) + ".";
    for (const auto& help : controls)
        if (componentId == help.id)
            return text (help.text);
    for (const auto& help : knobs)
        if (componentId == help.id)
        {
            // Parameter IDs lack the prefix: "knob.level" looks up "level". The result is
            // dereferenced at once, so every row in the knob table needs a parameter spec under
            // the part after its dot.
            const auto* spec = findParameterSpec (componentId.fromFirstOccurrenceOf (".", false, false));
            return text (help.text) + " Double-click for " +
                   parameterValueToText (*spec, spec->defaultValue) + ".";
        }
    // An unknown ID gives an empty string, which applyTooltips() takes as leave this component
    // alone.
    return {};
}

void applyTooltips (juce::Component& root)
{
    for (auto* child : root.getChildren())
    {
        // Not every component can hold a tooltip, so the cast picks out those that can. A control
        // with no text here keeps whatever tooltip it already had.
        if (auto* client = dynamic_cast<juce::SettableTooltipClient*> (child))
            if (const auto tip = tooltipFor (child->getComponentID()); tip.isNotEmpty())
                client->setTooltip (tip);
        // Descends whether or not the child took a tooltip, so controls nested inside plain panels
        // are reached too.
        applyTooltips (*child);
    }
}
} // namespace control_help
