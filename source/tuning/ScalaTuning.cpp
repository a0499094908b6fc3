/*
 * Turns the text of a scale file and a keyboard mapping file into a fractional note number per
 * key. parseScale and parseMapping split their text into numbered lines, read the values in file
 * order and stop at the first bad one with a message. keyPitches joins the two results, putting
 * twelve equal steps or a linear mapping in place of an absent one. Tuning::set runs this chain on
 * both texts, and setScale and setMapping enter it with the other text as stored. The tuning's
 * members are assigned only after the whole chain has succeeded, so a refused file leaves the
 * tuning as it was.
 */
#include "ScalaTuning.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace scala
{
namespace
{
// The text is a view into the string being parsed, so a Line must not outlive that string.
struct Line
{
    int number = 0;
    std::string_view text; // without the line break and surrounding blanks
};

// The carriage return counts as blank, so files with CR LF line ends parse like those with LF
// alone.
bool isBlank (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trimmed (std::string_view text) noexcept
{
    while (! text.empty() && isBlank (text.front()))
        text.remove_prefix (1);
    while (! text.empty() && isBlank (text.back()))
        text.remove_suffix (1);
    return text;
}

// Whatever follows the first blank is dropped, so a value may carry a remark: "3/2 fifth" gives
// "3/2". An empty line gives an empty token, which the number parsers refuse.
std::string_view firstToken (std::string_view text) noexcept
{
    text = trimmed (text);
    const auto end = std::find_if (text.begin(), text.end(), isBlank);
    return text.substr (0, (size_t) (end - text.begin()));
}

// Every line that is not a comment, in order, numbered from 1 as an editor numbers them.
std::vector<Line> contentLines (std::string_view text)
{
    std::vector<Line> lines;
    int number = 0;
    while (! text.empty())
    {
        const auto end = text.find ('\n');
        const auto raw = text.substr (0, end);
        // A last line without a line break takes all the remaining text, which ends the loop.
        text.remove_prefix (end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        // Only a "!" in the very first column marks a comment, because the test looks at the raw
        // line before trimming. Skipped lines have already been counted, so error messages keep
        // the file's own numbering.
        if (! raw.empty() && raw.front() == '!')
            continue;
        // Blank lines are kept as empty entries: a scale's description may be blank and must still
        // hold its place. The parsers skip the other blank ones themselves.
        lines.push_back ({ number, trimmed (raw) });
    }
    return lines;
}

std::string atLine (int number, const std::string& message)
{
    return "line " + std::to_string (number) + ": " + message;
}

// Succeeds only if the number uses up the whole token, so "12a" fails. The leading plus is removed
// because from_chars does not accept one. With an unsigned type a minus sign fails too, which is
// how parsePitch refuses negative ratios.
template <typename Integer>
bool parseInteger (std::string_view token, Integer& value) noexcept
{
    if (! token.empty() && token.front() == '+')
        token.remove_prefix (1);
    const auto result = std::from_chars (token.data(), token.data() + token.size(), value);
    return result.ec == std::errc() && result.ptr == token.data() + token.size();
}

bool parseDecimal (std::string_view token, double& value) noexcept
{
    if (! token.empty() && token.front() == '+')
        token.remove_prefix (1);
    // from_chars reads the decimal point whatever the process's locale says.
    const auto result = std::from_chars (token.data(), token.data() + token.size(), value);
    // Accepts a token such as "100." even if the parser stops before the point. The character is
    // read only when exactly one is left, so the pointer never reads past the end.
    const bool trailingPoint = result.ptr + 1 == token.data() + token.size() && *result.ptr == '.';
    // from_chars also accepts "inf" and "nan", so the finite test is what keeps them out.
    return result.ec == std::errc() && (result.ptr == token.data() + token.size() || trailingPoint) &&
           std::isfinite (value);
}

// A pitch line's value in cents: with a decimal point it is cents, otherwise a ratio n/d or n.
std::optional<double> parsePitch (std::string_view line)
{
    const auto token = firstToken (line);
    // The point decides before the slash is looked for: "701.955" is cents, "2" is the ratio 2/1
    // or 1200 cents, and "3/2" gives 1200 * log2(1.5), about 701.955.
    if (token.find ('.') != std::string_view::npos)
    {
        double cents = 0.0;
        if (parseDecimal (token, cents))
            return cents;
        return std::nullopt;
    }

    const auto slash = token.find ('/');
    uint64_t numerator = 0, denominator = 1;
    if (! parseInteger (token.substr (0, slash), numerator))
        return std::nullopt;
    if (slash != std::string_view::npos && ! parseInteger (token.substr (slash + 1), denominator))
        return std::nullopt;
    // A zero on either side would make the logarithm infinite or undefined.
    if (numerator == 0 || denominator == 0)
        return std::nullopt;
    return 1200.0 * std::log2 ((double) numerator / (double) denominator);
}

// Rounds towards minus infinity, where the language's division rounds towards zero: -1 / 12 gives
// -1 here instead of 0, while -12 / 12 stays -1. The remainder left to the callers is therefore
// never negative for a positive divisor and can serve as an index.
long floorDivide (long value, long divisor) noexcept
{
    const long quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

Scale twelveEqualSteps()
{
    Scale scale;
    scale.description = "12-TET";
    for (int step = 1; step <= 12; ++step)
        scale.cents.push_back (100.0 * step);
    return scale;
}

// The directory goes first, so a dot in a folder name cannot cut the name short. Only the last
// extension is removed ("a.b.scl" gives "a.b"), and a name that starts with its only dot is kept
// whole.
std::string stem (std::string_view fileName)
{
    const auto slash = fileName.find_last_of ("/\\");
    if (slash != std::string_view::npos)
        fileName.remove_prefix (slash + 1);
    const auto dot = fileName.find_last_of ('.');
    if (dot != std::string_view::npos && dot > 0)
        fileName = fileName.substr (0, dot);
    return std::string (fileName);
}
} // namespace

// Needs at least one entry in cents, since their number is the divisor. Degree 0 is not stored, so
// place p is found at index p - 1. In twelve equal steps, degree -1 is period -1 and place 11:
// -1200 + 1100 = -100 cents.
double Scale::centsOfDegree (long degree) const noexcept
{
    const auto notes = (long) cents.size();
    const long periods = floorDivide (degree, notes);
    const long place = degree - periods * notes;
    return (double) periods * cents.back() + (place == 0 ? 0.0 : cents[(size_t) place - 1]);
}

Parsed<Scale> parseScale (std::string_view text)
{
    const auto lines = contentLines (text);
    if (lines.empty())
        return { std::nullopt, "the file has no description line" };

    Scale scale;
    scale.description = std::string (lines.front().text);

    // The count and the pitches come from the lines after the description that are not blank.
    size_t next = 1;
    // The pointer returned stays valid because lines is not changed after it is built. Null means
    // that the text has run out.
    auto nextValueLine = [&]() -> const Line*
    {
        while (next < lines.size() && lines[next].text.empty())
            ++next;
        return next < lines.size() ? &lines[next++] : nullptr;
    };

    const auto* countLine = nextValueLine();
    if (countLine == nullptr)
        return { std::nullopt, "the number of notes is missing" };
    int count = 0;
    if (! parseInteger (firstToken (countLine->text), count))
        return { std::nullopt, atLine (countLine->number, "the number of notes is not a whole number") };
    if (count < 1 || count > mostScaleNotes)
        return { std::nullopt, atLine (countLine->number, "the number of notes must be 1 to " +
                                                              std::to_string (mostScaleNotes)) };

    // Pitches need not ascend and may be negative; lines beyond the announced count are not read.
    for (int degree = 1; degree <= count; ++degree)
    {
        const auto* pitchLine = nextValueLine();
        if (pitchLine == nullptr)
            return { std::nullopt, "the file lists " + std::to_string (degree - 1) + " of its " +
                                       std::to_string (count) + " pitches" };
        const auto cents = parsePitch (pitchLine->text);
        if (! cents)
            return { std::nullopt,
                     atLine (pitchLine->number, "\"" + std::string (firstToken (pitchLine->text)) +
                                                    "\" is neither cents (with a decimal point) nor a "
                                                    "positive ratio") };
        scale.cents.push_back (*cents);
    }

    // The last pitch is what centsOfDegree adds per period, so at zero or below the scale would
    // stand still or fall from one period to the next.
    if (! (scale.cents.back() > 0.0))
        return { std::nullopt, "the last pitch (the period) must lie above 1/1" };
    return { std::move (scale), {} };
}

Parsed<KeyboardMapping> parseMapping (std::string_view text)
{
    const auto lines = contentLines (text);
    size_t next = 0;
    auto nextValueLine = [&]() -> const Line*
    {
        while (next < lines.size() && lines[next].text.empty())
            ++next;
        return next < lines.size() ? &lines[next++] : nullptr;
    };

    KeyboardMapping mapping;
    struct Field
    {
        const char* name;
        int* value;
        int lowest, highest;
    };
    // The table's order is the order of the values in the file, so rows cannot be rearranged
    // freely. Each value is written straight into mapping through its pointer and checked against
    // its range afterwards.
    const Field keyFields[] { { "map size", &mapping.size, 0, mostScaleNotes },
                              { "first key", &mapping.firstKey, 0, 127 },
                              { "last key", &mapping.lastKey, 0, 127 },
                              { "middle key", &mapping.middleKey, 0, 127 },
                              { "reference key", &mapping.referenceKey, 0, 127 } };
    for (const auto& field : keyFields)
    {
        const auto* line = nextValueLine();
        if (line == nullptr)
            return { std::nullopt, std::string ("the ") + field.name + " is missing" };
        if (! parseInteger (firstToken (line->text), *field.value) || *field.value < field.lowest ||
            *field.value > field.highest)
            return { std::nullopt,
                     atLine (line->number,
                             std::string ("the ") + field.name + " must be a whole number from " +
                                 std::to_string (field.lowest) + " to " + std::to_string (field.highest)) };
    }
    if (mapping.firstKey > mapping.lastKey)
        return { std::nullopt, "the first key lies above the last key" };

    const auto* frequencyLine = nextValueLine();
    if (frequencyLine == nullptr)
        return { std::nullopt, "the reference frequency is missing" };
    if (! parseDecimal (firstToken (frequencyLine->text), mapping.referenceHz) ||
        ! (mapping.referenceHz > 0.0))
        return { std::nullopt,
                 atLine (frequencyLine->number, "the reference frequency must be a positive number") };

    const auto* octaveLine = nextValueLine();
    if (octaveLine == nullptr)
        return { std::nullopt, "the octave degree is missing" };
    if (! parseInteger (firstToken (octaveLine->text), mapping.octaveDegree) || mapping.octaveDegree < 0 ||
        mapping.octaveDegree > mostScaleNotes)
        return { std::nullopt,
                 atLine (octaveLine->number, "the octave degree must be a whole number from 0 to " +
                                                 std::to_string (mostScaleNotes)) };

    // Entries the file leaves out do not sound.
    mapping.degrees.assign ((size_t) mapping.size, -1);
    for (auto& degree : mapping.degrees)
    {
        const auto* line = nextValueLine();
        if (line == nullptr)
            break;
        const auto token = firstToken (line->text);
        if (token == "x" || token == "X")
            continue;
        // A degree may exceed the scale's number of notes, as centsOfDegree carries it into later
        // periods. The sign test keeps a file from writing the -1 that marks a silent key.
        if (! parseInteger (token, degree) || degree < 0)
            return { std::nullopt, atLine (line->number, "a mapping entry must be a scale degree or x") };
    }
    return { std::move (mapping), {} };
}

Parsed<KeyPitches> keyPitches (const Scale* scale, const KeyboardMapping* mapping)
{
    const Scale fallbackScale = scale == nullptr ? twelveEqualSteps() : Scale {};
    const Scale& steps = scale != nullptr ? *scale : fallbackScale;

    KeyboardMapping linear;
    // Reaches key 129, so the two extra keys above the MIDI range sound as well. A parsed mapping
    // ends at 127 at the latest and leaves them unmapped.
    linear.lastKey = KeyPitches::numKeys - 1;
    const KeyboardMapping& map = mapping != nullptr ? *mapping : linear;
    const long octaveDegree = map.octaveDegree > 0 ? map.octaveDegree : (long) steps.cents.size();
    // The rise from one repeat of the pattern to the next, which is independent of the number of
    // keys in it: 12 keys with octave degree 19 climb 19 scale degrees per repeat.
    const double patternCents = steps.centsOfDegree (octaveDegree);

    auto centsOfKey = [&] (int key) -> std::optional<double>
    {
        if (key < map.firstKey || key > map.lastKey)
            return std::nullopt;
        const long fromMiddle = key - map.middleKey;
        if (map.size == 0)
            return steps.centsOfDegree (fromMiddle);
        // With a pattern of 12 and middle key 60, key 59 is -1 from the middle: pattern -1, place
        // 11. It takes the last entry's degree, lowered by one patternCents.
        const long patterns = floorDivide (fromMiddle, map.size);
        const auto place = (size_t) (fromMiddle - patterns * map.size);
        const int degree = map.degrees[place];
        if (degree < 0)
            return std::nullopt;
        return (double) patterns * patternCents + steps.centsOfDegree (degree);
    };

    // The reference key goes through the same lookup as the others, so it has to lie between the
    // first and last key and must not be an x entry.
    const auto referenceCents = centsOfKey (map.referenceKey);
    if (! referenceCents)
        return { std::nullopt, "the reference key " + std::to_string (map.referenceKey) + " is not mapped" };
    // The reference frequency as a note number: 440 Hz gives 69 and 220 Hz gives 57.
    const double referenceNote =
        mapping != nullptr ? 69.0 + 12.0 * std::log2 (map.referenceHz / 440.0) : 69.0;

    KeyPitches pitches;
    for (int key = 0; key < KeyPitches::numKeys; ++key)
    {
        const auto cents = centsOfKey (key);
        if (! cents)
            continue;
        // Only the distance from the reference key counts, so the choice of degree 0 cancels out.
        // By default key 60 lies at 0 cents and key 69 at 900, giving 69 + (0 - 900) / 100 = 60.
        const double note = referenceNote + (*cents - *referenceCents) / 100.0;
        // Huge cents values can overflow once multiplied by the number of periods. Such a key
        // stays unmapped, and the tuning as a whole is still accepted.
        if (! std::isfinite (note))
            continue;
        // Far beyond hearing either way; the voice limits the frequency anyway.
        pitches.notes[(size_t) key] = (float) std::clamp (note, -1000.0, 1000.0);
        pitches.mapped[(size_t) key] = true;
    }
    return { pitches, {} };
}

//==============================================================================
std::string Tuning::setScale (std::string_view text, std::string_view fileName)
{
    // The stored mapping name is passed as it is, since it must not go through stem a second time
    // and lose another part after a dot.
    return set (text, stem (fileName), mappingText, mappingName);
}

std::string Tuning::setMapping (std::string_view text, std::string_view fileName)
{
    return set (scaleText, scaleName, text, stem (fileName));
}

void Tuning::setEqualTemperament()
{
    *this = Tuning();
}

// Parses both texts again even if only one is new, because the pitches depend on the pair. An
// empty text stands for an absent file and is not parsed.
std::string Tuning::set (std::string_view newScaleText, std::string_view newScaleName,
                         std::string_view newMappingText, std::string_view newMappingName)
{
    std::optional<Scale> scale;
    if (! newScaleText.empty())
    {
        auto parsed = parseScale (newScaleText);
        if (! parsed.value)
            return "Scale " + std::string (newScaleName) + ": " + parsed.error;
        scale = std::move (parsed.value);
    }

    std::optional<KeyboardMapping> mapping;
    if (! newMappingText.empty())
    {
        auto parsed = parseMapping (newMappingText);
        if (! parsed.value)
            return "Keyboard mapping " + std::string (newMappingName) + ": " + parsed.error;
        mapping = std::move (parsed.value);
    }

    // This fails only over an unmapped reference key. The linear mapping always includes key 69,
    // so the fault lies with a given mapping and the message names that.
    auto newPitches = keyPitches (scale ? &*scale : nullptr, mapping ? &*mapping : nullptr);
    if (! newPitches.value)
        return "Keyboard mapping " + std::string (newMappingName) + ": " + newPitches.error;

    // Copies first: the arguments may view this tuning's own strings.
    std::string scaleTextCopy (newScaleText), scaleNameCopy (newScaleName);
    std::string mappingTextCopy (newMappingText), mappingNameCopy (newMappingName);
    scaleText = std::move (scaleTextCopy);
    // Tests the text just assigned, so the text has to be stored before its name. A name without a
    // text is dropped.
    scaleName = scaleText.empty() ? std::string() : std::move (scaleNameCopy);
    mappingText = std::move (mappingTextCopy);
    mappingName = mappingText.empty() ? std::string() : std::move (mappingNameCopy);
    pitches = *newPitches.value;

    // A mapping alone shows as "12-TET / " and its name; a text that came without a name shows as
    // "Scale" or "mapping".
    name = scaleText.empty() ? "12-TET" : (scaleName.empty() ? std::string ("Scale") : scaleName);
    if (! mappingText.empty())
        name += " / " + (mappingName.empty() ? std::string ("mapping") : mappingName);
    return {};
}
} // namespace scala
