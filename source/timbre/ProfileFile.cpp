/*
 * Turns a timbre profile into lines of "key: value" text and reads such text back. Writer and
 * parser both walk the lists from tablesOf and articulationKeysOf, which tie a key to pointers
 * into a record, so the order of the values on a line is fixed in one place for both directions.
 * Attack registers, the release curve and the room stand outside those lists and are written and
 * read by their own code. The parser stops at the first problem and returns a message, with a line
 * number where one line is to blame; what must be present is checked after the last line.
 */
#include "ProfileFile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace timbre
{
namespace
{
// A key and the run of floats its line holds. It owns nothing: values points into the profile
// given to tablesOf, which must stay in place while the table is used.
struct Table
{
    const char* key;
    float* values;
    size_t count;
};

// Takes the profile by non-const reference because the parser stores through these pointers; the
// writer passes a copy. A key listed here is also a required one: the parser refuses a file that
// lacks it.
std::vector<Table> tablesOf (TimbreProfile& profile)
{
    return { { "envBase", profile.envBaseDb.data(), profile.envBaseDb.size() },
             { "envSlopeB", profile.envSlopeBDb.data(), profile.envSlopeBDb.size() },
             { "lowBase", profile.lowBaseDb.data(), profile.lowBaseDb.size() },
             { "lowSlopeB", profile.lowSlopeBDb.data(), profile.lowSlopeBDb.size() },
             { "lowSlopeS", profile.lowSlopeSDb.data(), profile.lowSlopeSDb.size() },
             { "noiseBase", profile.noiseBaseDb.data(), profile.noiseBaseDb.size() } };
}

// Returns a view into the same characters, so the text behind it must outlive the result.
std::string_view trimmed (std::string_view text)
{
    while (! text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix (1);
    // The carriage return goes too, so files with CRLF line ends read the same as those with LF.
    while (! text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix (1);
    return text;
}

// Takes the sequence length from the lead byte, then checks that the bytes after it are
// continuation bytes. For 0xC3 0xA9, 0xC3 >> 5 is 6, so one more byte is due; 0xA9 >> 6 is 2, so
// it fits and i moves on by 2.
bool isValidUtf8 (std::string_view text)
{
    size_t i = 0;
    while (i < text.size())
    {
        const auto c = (unsigned char) text[i];
        // How many continuation bytes must follow; 4 marks a byte that cannot start a sequence,
        // such as a stray continuation byte.
        const size_t extra = c < 0x80           ? 0
                             : (c >> 5) == 0x6  ? 1
                             : (c >> 4) == 0xe  ? 2
                             : (c >> 3) == 0x1e ? 3
                                                : 4;
        // The sequence's last byte is at i + extra, so this test must come before the loop below
        // reads it: a lone 0xC3 at the end of the text is refused here. Lead bytes 0xC0 and 0xC1
        // could only spell ASCII the long way, hence the 0xC2.
        if (extra == 4 || (extra > 0 && (c < 0xc2 || i + extra >= text.size())))
            return false;
        for (size_t k = 1; k <= extra; ++k)
            if (((unsigned char) text[i + k] >> 6) != 0x2)
                return false;
        i += extra + 1;
    }
    return true;
}

ProfileParseResult refuse (int line, const std::string& why)
{
    ProfileParseResult result;
    result.error = line > 0 ? "line " + std::to_string (line) + ": " + why : why;
    return result;
}

// A line's numbers; an empty string, else why not.
std::string readNumbers (std::string_view key, std::string_view value, std::vector<double>& numbers)
{
    // The caller uses one vector for line after line, so the last line's numbers must go first.
    numbers.clear();
    // strtod needs a terminated string, which a view into the middle of the file is not.
    const std::string text (value);
    const char* at = text.c_str();
    for (;;)
    {
        while (*at == ' ' || *at == '\t')
            ++at;
        // A blank value ends here with no numbers and no error; the caller's count check refuses
        // it.
        if (*at == '\0')
            return {};
        char* after = nullptr;
        const double number = std::strtod (at, &after);
        // The number must end at a blank or at the end of the text, so "1.5x" is refused as a
        // whole instead of being read as 1.5.
        if (after == at || (*after != '\0' && *after != ' ' && *after != '\t'))
        {
            const auto token = std::string (at).substr (0, std::string (at).find_first_of (" \t"));
            return std::string (key) + ": \"" + token + "\" is not a number";
        }
        numbers.push_back (number);
        // Tested after the push, so a very long line comes back with 65 numbers and not its true
        // count.
        if (numbers.size() > 64) // more than any key takes; the count is refused by its key
            return {};
        at = after;
    }
}

// Both ends are allowed values.
struct Range
{
    double lowest, highest;
};

// The articulation's keys: each value's place in the record and its range.
struct ArticulationKey
{
    const char* key;
    // In the order the numbers stand on the line. The pointers lead into the record given to
    // articulationKeysOf.
    std::vector<std::pair<float*, Range>> values;
};

// The record must stay in place while the list is in use. The ranges serve the parser; the writer
// follows only the pointers. A key added here is written, read and required without further code,
// so files lacking it are then refused.
std::vector<ArticulationKey> articulationKeysOf (RecordedArticulation& a)
{
    constexpr Range longestMs { 0.0, 10000.0 };
    return { { "scoop", { { &a.scoopCents, { -200.0, 200.0 } }, { &a.scoopMs, { 50.0, 10000.0 } } } },
             { "onsetNoise", { { &a.onsetNoise, { 0.0, 1.0 } } } },
             { "release",
               { { &a.releaseMs, { 1.0, 10000.0 } },
                 { &a.release.referenceDynamic, { -3.0, 3.0 } },
                 { &a.release.doublingPerDynamic, { -4.0, 4.0 } } } },
             { "legatoDip", { { &a.legatoDip, { 0.0, 1.0 } } } },
             { "vibrato",
               { { &a.vibratoRateHz, { 0.1, 20.0 } },
                 { &a.vibratoCents, { 0.0, 200.0 } },
                 { &a.vibratoDelayMs, longestMs },
                 { &a.vibratoFadeMs, longestMs },
                 { &a.tremoloDepth, { 0.0, 1.0 } } } },
             { "brightnessOnset",
               { { &a.brightnessHoldMs, longestMs }, { &a.brightnessFadeMs, longestMs } } } };
}

// Ranges for the keys that parseProfileFile checks by its own code rather than through the list
// above.
constexpr Range releaseCurveRange { -120.0, 12.0 };
constexpr Range noteRange { 0.0, 127.0 }, attackMsRange { 1.0, 10000.0 }, attackCurveRange { -1.0, 1.0 };
constexpr Range roomT60Range { 0.05, 30.0 }, roomLevelRange { -60.0, 20.0 }, reverbAmountRange { 0.0, 1.0 };

void writeArticulation (const RecordedArticulation& a, std::ostringstream& out)
{
    out << "attackRegisters:";
    // At least one register is written, since the parser refuses an attackRegisters line without
    // numbers.
    for (int r = 0; r < std::clamp (a.registers, 1, RecordedArticulation::maxRegisters); ++r)
    {
        const auto& attack = a.attacks[(size_t) r];
        char numbers[96];
        // Notes go out without decimals because the parser takes only whole ones: 59.6 is written
        // as 60. The two leading spaces set the registers apart for the eye; readNumbers skips any
        // run of blanks.
        std::snprintf (numbers, sizeof (numbers), "  %.0f %.0f %.3f %.3f", (double) attack.lowestNote,
                       (double) attack.highestNote, (double) attack.attackMs, (double) attack.attackCurve);
        out << numbers;
    }
    out << "\n";
    // articulationKeysOf needs a record it may write to, and this one is const.
    auto copy = a;
    for (const auto& key : articulationKeysOf (copy))
    {
        out << key.key << ":";
        for (const auto& [value, range] : key.values)
        {
            char number[32];
            std::snprintf (number, sizeof (number), " %.3f", (double) *value);
            out << number;
        }
        out << "\n";
    }
    // The flag has no key of its own: the line's presence carries it, and the parser sets useCurve
    // when it reads one.
    if (a.release.useCurve)
    {
        out << "releaseCurve:";
        for (const float db : a.release.curve.levelDb)
        {
            char number[32];
            std::snprintf (number, sizeof (number), " %.2f", (double) db);
            out << number;
        }
        out << "\n";
    }
}
} // namespace

// Numbers are rounded to the printed decimals, so a profile read back can differ slightly from the
// one written: a table value of 1.23456 returns as 1.235.
std::string writeProfileFile (const ProfileFile& file)
{
    std::ostringstream out;
    out << "# Nolvar timbre profile: offsets in dB to the instrument's spectral tables\n";
    out << "name: " << file.name << "\n";
    out << "recording: " << file.recording << "\n";
    out << "date: " << file.date << "\n";
    auto profile = file.profile;
    for (const auto& table : tablesOf (profile))
    {
        out << table.key << ":";
        for (size_t i = 0; i < table.count; ++i)
        {
            char number[32];
            std::snprintf (number, sizeof (number), " %.3f", (double) table.values[i]);
            out << number;
        }
        out << "\n";
    }
    if (file.articulation)
        writeArticulation (*file.articulation, out);
    if (file.room)
    {
        char line[96];
        // Three states survive a round trip: no room gives no line, a room not found gives "none",
        // and a found one gives its three numbers.
        if (file.room->found())
            std::snprintf (line, sizeof (line), "room: %.3f %.2f %.3f\n", (double) file.room->t60Seconds,
                           (double) file.room->reverberantDb, (double) file.room->matchingReverb);
        else
            std::snprintf (line, sizeof (line), "room: none\n");
        out << line;
    }
    return out.str();
}

// Size and encoding are checked before any line is read, so the work below is bounded and the
// texts kept from the file have passed isValidUtf8.
ProfileParseResult parseProfileFile (std::string_view text)
{
    if (text.size() > largestProfileFileBytes)
        return refuse (0, "the file is larger than a profile can be");
    if (! isValidUtf8 (text))
        return refuse (0, "the file is not UTF-8 text");

    ProfileParseResult result;
    // These point into result, so numbers land in the profile as they are read, and result must
    // not be moved or replaced before the loop is done.
    auto tables = tablesOf (result.file.profile);
    std::vector<bool> seen (tables.size(), false);
    bool seenName = false, seenRecording = false, seenDate = false;
    // Gathered apart from result and copied in at the end, once it is known to be complete.
    RecordedArticulation articulation;
    auto articulationKeys = articulationKeysOf (articulation);
    std::vector<bool> seenArticulation (articulationKeys.size(), false);
    bool seenRegisters = false, seenReleaseCurve = false;
    std::vector<double> numbers;

    int lineNumber = 0;
    while (! text.empty())
    {
        const auto end = text.find ('\n');
        const auto line = trimmed (text.substr (0, end));
        // A last line without a line break has no end position; the whole remainder is then taken,
        // which ends the loop.
        text.remove_prefix (end == std::string_view::npos ? text.size() : end + 1);
        ++lineNumber;
        // Blank lines and comments are counted before they are skipped, so the numbers in messages
        // match an editor's. A '#' is a comment only at the start of a line; inside a name it is
        // kept.
        if (line.empty() || line.front() == '#')
            continue;

        // The first colon splits the line, so a value may hold more of them: "name: Horn: take 2"
        // gives the name "Horn: take 2".
        const auto colon = line.find (':');
        if (colon == std::string_view::npos)
            return refuse (lineNumber, "expected \"key: value\"");
        const auto key = trimmed (line.substr (0, colon));
        const auto value = trimmed (line.substr (colon + 1));
        const auto twice = std::string (key) + " appears twice";

        auto takeText = [&] (bool& seenKey, std::string& into) -> bool
        {
            if (seenKey)
                return false;
            seenKey = true;
            into = std::string (value);
            return true;
        };
        // These three may be left out: their flags only catch repeats, and nothing after the loop
        // asks for them.
        if (key == "name" || key == "recording" || key == "date")
        {
            auto& flag = key == "name" ? seenName : key == "recording" ? seenRecording : seenDate;
            auto& into = key == "name"        ? result.file.name
                         : key == "recording" ? result.file.recording
                                              : result.file.date;
            if (! takeText (flag, into))
                return refuse (lineNumber, twice);
            continue;
        }

        if (key == "room")
        {
            // The optional doubles as the seen flag, which is why it is filled just below before
            // the value is looked at; a second line is refused even after "none".
            if (result.file.room)
                return refuse (lineNumber, twice);
            result.file.room = RecordingRoom {};
            if (value == "none")
                continue;
            if (const auto problem = readNumbers (key, value, numbers); ! problem.empty())
                return refuse (lineNumber, problem);
            if (numbers.size() != 3)
                return refuse (lineNumber,
                               "room needs \"none\" or 3 values (T60 s, reverberant dB, Reverb amount)");
            // strtod also reads "nan", and comparisons with it are false. Asking for "not inside"
            // therefore refuses it, where "below or above" would let it through; the other range
            // checks are written the same way.
            for (const auto& [number, range] :
                 { std::pair (numbers[0], roomT60Range), std::pair (numbers[1], roomLevelRange),
                   std::pair (numbers[2], reverbAmountRange) })
                if (! (number >= range.lowest && number <= range.highest))
                    return refuse (lineNumber, "room: " + std::to_string (number) + " is out of range");
            result.file.room = RecordingRoom { (float) numbers[0], (float) numbers[1], (float) numbers[2] };
            continue;
        }

        const auto table =
            std::find_if (tables.begin(), tables.end(), [&] (const Table& t) { return key == t.key; });
        const auto found = std::find_if (articulationKeys.begin(), articulationKeys.end(),
                                         [&] (const auto& k) { return key == k.key; });
        // Checked before the numbers are read, so a misspelt key is reported as unknown and not as
        // a bad number.
        if (table == tables.end() && found == articulationKeys.end() && key != "attackRegisters" &&
            key != "releaseCurve")
            return refuse (lineNumber, "unknown key \"" + std::string (key) + "\"");
        if (const auto problem = readNumbers (key, value, numbers); ! problem.empty())
            return refuse (lineNumber, problem);
        auto outOfRange = [&] (double number, const char* unit)
        {
            return refuse (lineNumber,
                           std::string (key) + ": " + std::to_string (number) + unit + " is out of range");
        };
        auto wrongCount = [&] (size_t expected)
        {
            // Too many values are reported without their count, because readNumbers may have
            // stopped early and the true count is not known.
            return refuse (lineNumber,
                           numbers.size() > expected
                               ? std::string (key) + " has more than " + std::to_string (expected) + " values"
                               : std::string (key) + " has " + std::to_string (numbers.size()) +
                                     " values, not " + std::to_string (expected));
        };

        if (key == "attackRegisters")
        {
            if (seenRegisters)
                return refuse (lineNumber, twice);
            seenRegisters = true;
            constexpr size_t perRegister = 4;
            // Empty needs its own test, as 0 is a multiple of 4 too. Eight numbers make two
            // registers; nine are refused.
            if (numbers.empty() || numbers.size() % perRegister != 0 ||
                numbers.size() > perRegister * RecordedArticulation::maxRegisters)
                return refuse (lineNumber,
                               "attackRegisters needs 4 values (lowest note, highest note, ms, curve) "
                               "for each of 1 to 16 registers");
            articulation.registers = (int) (numbers.size() / perRegister);
            for (size_t r = 0; r < (size_t) articulation.registers; ++r)
            {
                // Register 1, the second, starts at number 4.
                const double* v = numbers.data() + perRegister * r;
                for (const auto& [number, range] :
                     { std::pair (v[0], noteRange), std::pair (v[1], noteRange),
                       std::pair (v[2], attackMsRange), std::pair (v[3], attackCurveRange) })
                    if (! (number >= range.lowest && number <= range.highest))
                        return outOfRange (number, "");
                // Equal notes pass: a register may cover a single note.
                if (v[0] > v[1] || v[0] != std::floor (v[0]) || v[1] != std::floor (v[1]))
                    return refuse (
                        lineNumber,
                        "attackRegisters: a register's notes are not whole numbers from low to high");
                articulation.attacks[r] = { (float) v[0], (float) v[1], (float) v[2], (float) v[3] };
            }
            continue;
        }
        if (key == "releaseCurve")
        {
            if (seenReleaseCurve)
                return refuse (lineNumber, twice);
            seenReleaseCurve = true;
            if (numbers.size() != (size_t) ReleaseCurve::points)
                return wrongCount ((size_t) ReleaseCurve::points);
            for (size_t i = 0; i < numbers.size(); ++i)
            {
                if (! (numbers[i] >= releaseCurveRange.lowest && numbers[i] <= releaseCurveRange.highest))
                    return outOfRange (numbers[i], " dB");
                articulation.release.curve.levelDb[i] = (float) numbers[i];
            }
            // Set only once the whole curve has been read and found in range.
            articulation.release.useCurve = true;
            continue;
        }
        if (found != articulationKeys.end())
        {
            // seenArticulation runs parallel to articulationKeys, so a key's position in the list
            // is its index in both.
            const auto index = (size_t) (found - articulationKeys.begin());
            if (seenArticulation[index])
                return refuse (lineNumber, twice);
            seenArticulation[index] = true;
            if (numbers.size() != found->values.size())
                return wrongCount (found->values.size());
            for (size_t i = 0; i < numbers.size(); ++i)
            {
                const auto& [into, range] = found->values[i];
                if (! (numbers[i] >= range.lowest && numbers[i] <= range.highest))
                    return outOfRange (numbers[i], "");
                *into = (float) numbers[i];
            }
            continue;
        }

        // Only a table's key can get this far: unknown keys were refused above and the other kinds
        // have continued, so table is not the end iterator.
        const auto index = (size_t) (table - tables.begin());
        if (seen[index])
            return refuse (lineNumber, twice);
        seen[index] = true;

        // The values: exactly the table's count of finite numbers within the allowed range.
        if (numbers.size() != tables[index].count)
            return wrongCount (tables[index].count);
        for (size_t i = 0; i < numbers.size(); ++i)
        {
            // The limit is the same on both sides of zero; infinities and NaN fail it as well.
            if (! (std::abs (numbers[i]) <= largestOffsetDb))
                return outOfRange (numbers[i], " dB");
            tables[index].values[i] = (float) numbers[i];
        }
    }

    for (size_t i = 0; i < tables.size(); ++i)
        if (! seen[i])
            return refuse (0, std::string ("the file has no ") + tables[i].key);

    // The articulation is all there or not at all.
    const bool anyArticulation =
        seenRegisters || seenReleaseCurve ||
        std::find (seenArticulation.begin(), seenArticulation.end(), true) != seenArticulation.end();
    // Any one articulation line makes attackRegisters and the listed keys compulsory. releaseCurve
    // counts as such a line but is not itself demanded, just as the writer leaves it out when the
    // curve is not in use.
    if (anyArticulation)
    {
        if (! seenRegisters)
            return refuse (0, "the articulation has no attackRegisters");
        for (size_t i = 0; i < articulationKeys.size(); ++i)
            if (! seenArticulation[i])
                return refuse (0, std::string ("the articulation has no ") + articulationKeys[i].key);
        result.file.articulation = articulation;
    }
    // Reached only when no check has refused the file.
    result.ok = true;
    return result;
}
} // namespace timbre
