#include "ProfileFile.h"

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
struct Table
{
    const char* key;
    float* values;
    size_t count;
};

std::vector<Table> tablesOf (TimbreProfile& profile)
{
    return { { "envBase", profile.envBaseDb.data(), profile.envBaseDb.size() },
             { "envSlopeB", profile.envSlopeBDb.data(), profile.envSlopeBDb.size() },
             { "lowBase", profile.lowBaseDb.data(), profile.lowBaseDb.size() },
             { "lowSlopeB", profile.lowSlopeBDb.data(), profile.lowSlopeBDb.size() },
             { "lowSlopeS", profile.lowSlopeSDb.data(), profile.lowSlopeSDb.size() },
             { "noiseBase", profile.noiseBaseDb.data(), profile.noiseBaseDb.size() } };
}

std::string_view trimmed (std::string_view text)
{
    while (! text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix (1);
    while (! text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix (1);
    return text;
}

bool isValidUtf8 (std::string_view text)
{
    size_t i = 0;
    while (i < text.size())
    {
        const auto c = (unsigned char) text[i];
        const size_t extra = c < 0x80           ? 0
                             : (c >> 5) == 0x6  ? 1
                             : (c >> 4) == 0xe  ? 2
                             : (c >> 3) == 0x1e ? 3
                                                : 4;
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
} // namespace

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
    return out.str();
}

ProfileParseResult parseProfileFile (std::string_view text)
{
    if (text.size() > largestProfileFileBytes)
        return refuse (0, "the file is larger than a profile can be");
    if (! isValidUtf8 (text))
        return refuse (0, "the file is not UTF-8 text");

    ProfileParseResult result;
    auto tables = tablesOf (result.file.profile);
    std::vector<bool> seen (tables.size(), false);
    bool seenName = false, seenRecording = false, seenDate = false;

    int lineNumber = 0;
    while (! text.empty())
    {
        const auto end = text.find ('\n');
        const auto line = trimmed (text.substr (0, end));
        text.remove_prefix (end == std::string_view::npos ? text.size() : end + 1);
        ++lineNumber;
        if (line.empty() || line.front() == '#')
            continue;

        const auto colon = line.find (':');
        if (colon == std::string_view::npos)
            return refuse (lineNumber, "expected \"key: value\"");
        const auto key = trimmed (line.substr (0, colon));
        const auto value = trimmed (line.substr (colon + 1));

        auto takeText = [&] (bool& seenKey, std::string& into) -> bool
        {
            if (seenKey)
                return false;
            seenKey = true;
            into = std::string (value);
            return true;
        };
        if (key == "name" || key == "recording" || key == "date")
        {
            auto& flag = key == "name" ? seenName : key == "recording" ? seenRecording : seenDate;
            auto& into = key == "name"        ? result.file.name
                         : key == "recording" ? result.file.recording
                                              : result.file.date;
            if (! takeText (flag, into))
                return refuse (lineNumber, std::string (key) + " appears twice");
            continue;
        }

        size_t index = 0;
        while (index < tables.size() && key != tables[index].key)
            ++index;
        if (index == tables.size())
            return refuse (lineNumber, "unknown key \"" + std::string (key) + "\"");
        if (seen[index])
            return refuse (lineNumber, std::string (key) + " appears twice");
        seen[index] = true;

        // The values: exactly the table's count of finite numbers within the allowed range.
        const std::string numbers (value);
        const char* at = numbers.c_str();
        size_t count = 0;
        for (;;)
        {
            while (*at == ' ' || *at == '\t')
                ++at;
            if (*at == '\0')
                break;
            char* after = nullptr;
            const double number = std::strtod (at, &after);
            if (after == at || (*after != '\0' && *after != ' ' && *after != '\t'))
            {
                const auto token = std::string (at).substr (0, std::string (at).find_first_of (" \t"));
                return refuse (lineNumber, std::string (key) + ": \"" + token + "\" is not a number");
            }
            if (! std::isfinite (number) || std::abs (number) > largestOffsetDb)
                return refuse (lineNumber,
                               std::string (key) + ": " + std::to_string (number) + " dB is out of range");
            if (count == tables[index].count)
                return refuse (lineNumber, std::string (key) + " has more than " +
                                               std::to_string (tables[index].count) + " values");
            tables[index].values[count++] = (float) number;
            at = after;
        }
        if (count != tables[index].count)
            return refuse (lineNumber, std::string (key) + " has " + std::to_string (count) +
                                           " values, not " + std::to_string (tables[index].count));
    }

    for (size_t i = 0; i < tables.size(); ++i)
        if (! seen[i])
            return refuse (0, std::string ("the file has no ") + tables[i].key);
    result.ok = true;
    return result;
}
} // namespace timbre
