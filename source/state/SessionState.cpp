/*
 * Moves the session's values between plain fields and properties on the state tree's root, and
 * checks state text that comes from outside. On the way in, a file's bytes pass through
 * textFromBytes() and then parseText(), and takeRoot() reads the values off a tree and strips them
 * from it. On the way out, writeRoot() puts them on the root. The property names are shared by
 * both directions, so the two must change together.
 */
#include "SessionState.h"

#include "state/StateBlock.h"

#include <cmath>

namespace
{
// The performance controls and the tuning travel as properties of the tree's root.
namespace session
{
// These names are the saved format: after renaming one, takeRoot() no longer finds the value in
// states saved earlier and falls back to its default. The position of a breath source's name below
// is the number held in SessionValues, so the order matters too.
const juce::Identifier modWheel ("modWheel"), vibratoAmount ("vibratoAmount"), vibratoSpeed ("vibratoSpeed"),
    trillSpeed ("trillSpeed"), articulationType ("articulationType"), vibratoOn ("vibratoOn"),
    vibratoFast ("vibratoFast"), trillMode ("trillMode"), trillContinuous ("trillContinuous"),
    tuningScale ("tuningScale"), tuningScaleName ("tuningScaleName"), tuningMapping ("tuningMapping"),
    tuningMappingName ("tuningMappingName"), timbreProfile ("timbreProfile"), breathSource ("breathSource"),
    mpe ("mpe"), presetName ("presetName");

// The breath source as the state names it.
const char* const breathSourceNames[] = { "wheel", "channelPressure", "polyAftertouch" };
} // namespace session

} // namespace

juce::String SessionState::textFromBytes (const void* data, size_t size, juce::String& text)
{
    // Checked first, so the later cast of the size to int cannot overflow. On either failure the
    // caller's text is left as it was.
    if (size > largestTextBytes)
        return "it is too large for a saved state";
    if (! isValidUtf8 (static_cast<const unsigned char*> (data), size))
        return "it is not UTF-8 text";
    text = juce::String::fromUTF8 (static_cast<const char*> (data), (int) size);
    return {};
}

std::unique_ptr<juce::XmlElement> SessionState::parseText (const juce::String& text, juce::String& error)
{
    // (A juce::String is valid UTF-8 already; bytes from a file go through textFromBytes first.)
    if (text.getNumBytesAsUTF8() > largestTextBytes)
    {
        error = "it is too large for a saved state";
        return nullptr;
    }
    // JUCE's reader forgives a text cut short; a preset file cut short is damaged.
    const auto trimmed = text.trimEnd();
    // The second ending admits a root without children, such as <Nolvar modWheel="0.45"/>. Only
    // trailing white space is ignored; anything else after the last tag is refused.
    if (! trimmed.endsWith ("</Nolvar>") && ! trimmed.endsWith ("/>"))
    {
        error = "it is not a complete Nolvar state";
        return nullptr;
    }
    juce::XmlDocument document (text);
    auto xml = document.getDocumentElement();
    if (xml == nullptr || document.getLastParseError().isNotEmpty() || xml->getTagName() != "Nolvar")
    {
        error = "it is not a Nolvar state";
        return nullptr;
    }
    return xml;
}

// Sets properties but removes none: an empty preset name, scale, mapping or profile is skipped, so
// an older value already on the tree would survive. The tree should therefore carry none of these,
// which is how takeRoot() leaves it. The null undo manager keeps the writes out of any undo
// history.
void SessionState::writeRoot (const SessionValues& v, juce::ValueTree& state)
{
    state.setProperty (session::modWheel, v.modWheel, nullptr);
    state.setProperty (session::vibratoAmount, v.vibratoAmount, nullptr);
    state.setProperty (session::vibratoSpeed, v.vibratoSpeed, nullptr);
    state.setProperty (session::trillSpeed, v.trillSpeed, nullptr);
    state.setProperty (session::articulationType, v.articulationType, nullptr);
    state.setProperty (session::vibratoOn, v.vibratoOn, nullptr);
    state.setProperty (session::vibratoFast, v.vibratoFast, nullptr);
    state.setProperty (session::trillMode, v.trillMode, nullptr);
    state.setProperty (session::trillContinuous, v.trillContinuous, nullptr);
    // Clamped so that the lookup stays inside the three names: 7 is saved as "polyAftertouch", -1
    // as "wheel".
    state.setProperty (session::breathSource, session::breathSourceNames[juce::jlimit (0, 2, v.breathSource)],
                       nullptr);
    // takeRoot() compares this as text with "1", which fits both the number set here and the
    // string it becomes after a trip through XML.
    state.setProperty (session::mpe, v.mpeForced ? 1 : 0, nullptr);
    if (v.presetName.isNotEmpty())
        state.setProperty (session::presetName, v.presetName, nullptr);

    // A name is saved only along with the text it belongs to, so a scale name without a scale is
    // dropped; the mapping below follows the same rule.
    if (v.tuningScale.isNotEmpty())
    {
        state.setProperty (session::tuningScale, v.tuningScale, nullptr);
        state.setProperty (session::tuningScaleName, v.tuningScaleName, nullptr);
    }
    if (v.timbreProfile.isNotEmpty())
        state.setProperty (session::timbreProfile, v.timbreProfile, nullptr);
    if (v.tuningMapping.isNotEmpty())
    {
        state.setProperty (session::tuningMapping, v.tuningMapping, nullptr);
        state.setProperty (session::tuningMappingName, v.tuningMappingName, nullptr);
    }
}

SessionValues SessionState::takeRoot (juce::ValueTree& state)
{
    // A property that is missing, or not a usable number, gives the control its initial value,
    // so a project saved before these were kept opens with the defaults.
    auto number = [&state] (const juce::Identifier& id, double fallback, double lowest, double highest)
    {
        if (! state.hasProperty (id))
            return fallback;
        const auto value = (double) state.getProperty (id);
        // The finite test comes first because limiting cannot repair a NaN. For the mod wheel, 1.7
        // becomes 1.0, while an infinity gives 0.45.
        return std::isfinite (value) ? juce::jlimit (lowest, highest, value) : fallback;
    };
    auto flag = [&state] (const juce::Identifier& id, bool fallback)
    { return state.hasProperty (id) ? (bool) state.getProperty (id) : fallback; };
    auto text = [&state] (const juce::Identifier& id) { return state.getProperty (id).toString(); };

    SessionValues v;
    // The fallbacks here repeat the defaults in SessionValues; change both together, or an old
    // project will open differently from a new instance.
    v.modWheel = (float) number (session::modWheel, 0.45, 0.0, 1.0);
    v.vibratoAmount = (float) number (session::vibratoAmount, 1.0, 0.0, 16.0);
    v.vibratoSpeed = (float) number (session::vibratoSpeed, 1.0, 0.0, 16.0);
    v.trillSpeed = (float) number (session::trillSpeed, 1.0, 0.0, 16.0);
    // The limits apply before the cast, so it always gets a value an int can hold; it then drops
    // the fraction, and 2.9 reads as 2.
    v.articulationType = (int) number (session::articulationType, 0.0, 0.0, 3.0); // 3: the profile's recorded
    v.vibratoOn = flag (session::vibratoOn, true);
    v.vibratoFast = flag (session::vibratoFast, false);
    v.trillMode = (int) number (session::trillMode, 0.0, 0.0, 2.0);
    v.trillContinuous = flag (session::trillContinuous, true);

    // Absent or unknown: the mod wheel, and MPE only when a controller configures it.
    const auto source = text (session::breathSource);
    for (int i = 0; i < 3; ++i)
        if (source == session::breathSourceNames[i])
            v.breathSource = i;
    v.mpeForced = text (session::mpe) == "1";
    // The name may come from an edited or damaged file, so it is cleaned again here.
    v.presetName = usablePresetName (text (session::presetName));

    v.tuningScale = text (session::tuningScale);
    v.tuningScaleName = text (session::tuningScaleName);
    v.tuningMapping = text (session::tuningMapping);
    v.tuningMappingName = text (session::tuningMappingName);
    v.timbreProfile = text (session::timbreProfile);

    // Removal waits until everything has been read. A new property must join this list too: left
    // on the tree, an old preset name would be saved again once the current one is empty, since
    // writeRoot() skips empty values.
    for (const auto* id :
         { &session::modWheel, &session::vibratoAmount, &session::vibratoSpeed, &session::trillSpeed,
           &session::articulationType, &session::vibratoOn, &session::vibratoFast, &session::trillMode,
           &session::trillContinuous, &session::tuningScale, &session::tuningScaleName,
           &session::tuningMapping, &session::tuningMappingName, &session::timbreProfile,
           &session::breathSource, &session::mpe, &session::presetName })
        state.removeProperty (*id, nullptr);
    return v;
}

// Works by removal, so different names can end up the same: " ..My:Song/1 " loses the colon, the
// slash, the outer spaces and then the dots, giving "MySong1". A name of dots alone comes out
// empty.
juce::String SessionState::usablePresetName (const juce::String& name)
{
    auto cleaned = name.removeCharacters ("/\\:*?\"<>|").trim();
    juce::String kept;
    for (const auto c : cleaned)
        if (c >= 0x20 && c != 0x7f)
            kept << juce::String::charToString (c);
    // Trimmed before the cut, since dropping control characters can expose spaces at the ends, and
    // again after it, since the 64th character may be a space.
    kept = kept.trim().substring (0, 64).trim();
    // Names that are not files of their own ("." and "..", a leading dot hides the file).
    while (kept.startsWithChar ('.'))
        kept = kept.substring (1).trim();
    return kept;
}
