#pragma once

#include "voice/KeyPitches.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Scala scale (.scl) and keyboard mapping (.kbm) files, parsed to the published format
// description, and the key pitches they give. Pure text in, numbers out: no files, no JUCE.
namespace scala
{
struct Scale
{
    std::string description;
    // Degrees 1..n in cents above 1/1; the last one is the period the scale repeats at.
    std::vector<double> cents;

    // Cents of any degree, those beyond the period (or below 1/1) included.
    double centsOfDegree (long degree) const noexcept;
};

struct KeyboardMapping
{
    int size = 0; // 0: every key is the next degree
    int firstKey = 0, lastKey = 127;
    int middleKey = 60; // the key of degree 0
    int referenceKey = 69;
    double referenceHz = 440.0;
    int octaveDegree = 0;     // degree the pattern repeats at; 0 = the scale's period
    std::vector<int> degrees; // per place in the pattern; -1 = the key does not sound
};

// A parse gives the value or a message naming the line that is wrong.
template <typename Value>
struct Parsed
{
    std::optional<Value> value;
    std::string error;
};

inline constexpr int mostScaleNotes = 4096;

Parsed<Scale> parseScale (std::string_view text);
Parsed<KeyboardMapping> parseMapping (std::string_view text);

// The scale on the keys. Without a mapping, key 60 is degree 0 and key 69 keeps the voice's A4
// frequency; with one, its reference key keeps its reference frequency (times A4 / 440, applied by
// the voice). Without a scale, the mapping applies to twelve equal steps. Fails when the
// reference key does not sound or a pitch is out of reach.
Parsed<KeyPitches> keyPitches (const Scale* scale, const KeyboardMapping* mapping);

// A loaded tuning: the files' text as read (so it travels with a project) and what it gives.
class Tuning
{
public:
    const std::string& getName() const noexcept { return name; }
    const std::string& getScaleText() const noexcept { return scaleText; }
    const std::string& getScaleName() const noexcept { return scaleName; }
    const std::string& getMappingText() const noexcept { return mappingText; }
    const std::string& getMappingName() const noexcept { return mappingName; }
    const KeyPitches& getKeyPitches() const noexcept { return pitches; }
    bool isEqualTemperament() const noexcept { return scaleText.empty() && mappingText.empty(); }

    // Each returns an empty string when the tuning changed, else the reason, and then nothing
    // changes. An empty text removes that file.
    std::string setScale (std::string_view text, std::string_view fileName);
    std::string setMapping (std::string_view text, std::string_view fileName);
    void setEqualTemperament();
    // Both files at once, with the names to show as they are (as a saved project holds them).
    std::string set (std::string_view newScaleText, std::string_view newScaleName,
                     std::string_view newMappingText, std::string_view newMappingName);

private:
    std::string name = "12-TET";
    std::string scaleText, scaleName, mappingText, mappingName;
    KeyPitches pitches = KeyPitches::equalTemperament();
};
} // namespace scala
