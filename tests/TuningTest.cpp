#include "tuning/ScalaTuning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

// Scala files as the published format describes them, and the key pitches they give.
namespace
{
using namespace scala;

std::string twelveEqualText()
{
    std::string text = "! 12-tet.scl\n!\n12 equal\n12\n!\n";
    for (int step = 1; step <= 11; ++step)
        text += std::to_string (step * 100) + ".0\n";
    return text + "2/1\n";
}

KeyPitches pitchesOf (const std::string& scaleText, const std::string& mappingText = {})
{
    Tuning tuning;
    const auto error = tuning.set (scaleText, "scale", mappingText, "mapping");
    EXPECT_EQ (error, "");
    return tuning.getKeyPitches();
}
} // namespace

TEST (ScalaScale, ReadsEveryFormOfPitchLine)
{
    // Comments, an empty description, blank lines, cents with a decimal point (and a trailing
    // one), ratios, bare integers, text after the value, a degree beyond the period.
    const auto parsed = parseScale ("! odd.scl\n"
                                    "!\n"
                                    "\n"
                                    " 7\n"
                                    "! the pitches\n"
                                    "100.0\n"
                                    "\n"
                                    "  3/2   a fifth\n"
                                    "-20.5\n"
                                    "700.\n"
                                    "3\n"
                                    "2400.0 ! beyond the period\n"
                                    "2/1\n");
    ASSERT_TRUE (parsed.value) << parsed.error;
    const auto& scale = *parsed.value;
    EXPECT_EQ (scale.description, "");
    ASSERT_EQ (scale.cents.size(), 7u);
    EXPECT_DOUBLE_EQ (scale.cents[0], 100.0);
    EXPECT_NEAR (scale.cents[1], 701.955, 1.0e-3);
    EXPECT_DOUBLE_EQ (scale.cents[2], -20.5);
    EXPECT_DOUBLE_EQ (scale.cents[3], 700.0);
    EXPECT_NEAR (scale.cents[4], 1901.955, 1.0e-3);
    EXPECT_DOUBLE_EQ (scale.cents[5], 2400.0);
    EXPECT_DOUBLE_EQ (scale.cents[6], 1200.0);

    // Degrees repeat at the period both ways.
    EXPECT_DOUBLE_EQ (scale.centsOfDegree (0), 0.0);
    EXPECT_DOUBLE_EQ (scale.centsOfDegree (8), 1300.0);
    EXPECT_DOUBLE_EQ (scale.centsOfDegree (-7), -1200.0);
    EXPECT_DOUBLE_EQ (scale.centsOfDegree (-6), -1100.0);
}

TEST (ScalaScale, MalformedFilesAreRefusedWithTheReason)
{
    struct Case
    {
        const char* text;
        const char* reason;
    };
    const Case cases[] = {
        { "", "no description" },
        { "! only comments\n", "no description" },
        { "name\n", "number of notes is missing" },
        { "name\ntwelve\n", "line 2: the number of notes is not a whole number" },
        { "name\n0\n", "must be 1 to" },
        { "name\n99999\n", "must be 1 to" },
        { "name\n3\n100.0\n2/1\n", "lists 2 of its 3 pitches" },
        { "name\n2\n100.0\nfifth\n", "line 4: \"fifth\" is neither" },
        { "name\n2\n0/1\n2/1\n", "line 3" },
        { "name\n2\n3/0\n2/1\n", "line 3" },
        { "name\n2\n-3/2\n2/1\n", "line 3" },
        { "name\n2\n1e999.0\n2/1\n", "line 3" },
        { "name\n2\n100.0\n0.0\n", "period" },
        { "name\n1\n1/2\n", "period" },
    };
    for (const auto& c : cases)
    {
        const auto parsed = parseScale (c.text);
        EXPECT_FALSE (parsed.value) << c.text;
        EXPECT_NE (parsed.error.find (c.reason), std::string::npos) << c.text << " -> " << parsed.error;
    }
}

TEST (ScalaMapping, ReadsTheHeaderAndUnmappedKeys)
{
    const auto parsed = parseMapping ("! white keys only\n"
                                      "12\n"
                                      "0\n127\n"
                                      "60\n69\n440.0\n"
                                      "7\n"
                                      "! the pattern\n"
                                      "0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n");
    ASSERT_TRUE (parsed.value) << parsed.error;
    const auto& mapping = *parsed.value;
    EXPECT_EQ (mapping.size, 12);
    EXPECT_EQ (mapping.middleKey, 60);
    EXPECT_EQ (mapping.referenceKey, 69);
    EXPECT_DOUBLE_EQ (mapping.referenceHz, 440.0);
    EXPECT_EQ (mapping.octaveDegree, 7);
    // Eleven entries given: the twelfth does not sound either.
    const std::vector<int> expected { 0, -1, 1, -1, 2, 3, -1, 4, -1, 5, -1, -1 };
    EXPECT_EQ (mapping.degrees, expected);

    struct Case
    {
        const char* text;
        const char* reason;
    };
    const Case malformed[] = {
        { "", "map size is missing" },
        { "12\n0\n", "last key is missing" },
        { "12\n0\n128\n60\n69\n440.0\n12\n", "line 3: the last key must be" },
        { "12\n100\n20\n60\n69\n440.0\n12\n", "first key lies above" },
        { "12\n0\n127\n60\n69\n-440.0\n12\n", "reference frequency must be" },
        { "12\n0\n127\n60\n69\n440.0\n-1\n", "octave degree" },
        { "2\n0\n127\n60\n69\n440.0\n12\n0\ny\n", "line 9: a mapping entry" },
    };
    for (const auto& c : malformed)
    {
        const auto bad = parseMapping (c.text);
        EXPECT_FALSE (bad.value) << c.text;
        EXPECT_NE (bad.error.find (c.reason), std::string::npos) << c.text << " -> " << bad.error;
    }
}

TEST (ScalaTuning, TwelveEqualStepsAreEqualTemperamentBitForBit)
{
    EXPECT_TRUE (pitchesOf (twelveEqualText()) == KeyPitches::equalTemperament());
    // The same with the standard mapping spelled out (middle C, A4 at 440 Hz) on its 128 keys.
    const auto mapped = pitchesOf (twelveEqualText(), "0\n0\n127\n60\n69\n440.0\n0\n");
    const auto equal = KeyPitches::equalTemperament();
    for (size_t key = 0; key < 128; ++key)
    {
        EXPECT_EQ (mapped.notes[key], equal.notes[key]) << key;
        EXPECT_TRUE (mapped.mapped[key]) << key;
    }
}

TEST (ScalaTuning, KeysTakeTheirDegreesAroundTheReference)
{
    std::string quarterTones = "quarter tones\n24\n";
    for (int step = 1; step <= 24; ++step)
        quarterTones += std::to_string (step * 50) + ".0\n";

    // Without a mapping key 60 is degree 0 and key 69 keeps A4: 69 is degree 9, 450 cents up.
    const auto plain = pitchesOf (quarterTones);
    EXPECT_FLOAT_EQ (plain.notes[69], 69.0f);
    EXPECT_FLOAT_EQ (plain.notes[70], 69.5f);
    EXPECT_FLOAT_EQ (plain.notes[60], 64.5f);
    EXPECT_FLOAT_EQ (plain.notes[84], 76.5f);
    EXPECT_FLOAT_EQ (plain.notes[36], 52.5f);

    // A mapping's reference key holds its frequency: C4 at 261.6256 Hz is note 60 (less than a
    // hundredth of a cent off), and the other keys follow by quarter tones.
    const auto mapped = pitchesOf (quarterTones, "0\n0\n127\n60\n60\n261.6256\n0\n");
    EXPECT_NEAR (mapped.notes[60], 60.0f, 1.0e-4f);
    EXPECT_NEAR (mapped.notes[62], 61.0f, 1.0e-4f);
    EXPECT_NEAR (mapped.notes[48], 54.0f, 1.0e-4f);

    // White keys only: the black keys and the keys outside first..last do not sound, and the
    // pattern repeats at the octave degree.
    const auto whiteKeys = pitchesOf (twelveEqualText(), "12\n21\n108\n60\n69\n440.0\n12\n"
                                                         "0\nx\n2\nx\n4\n5\nx\n7\nx\n9\nx\n11\n");
    EXPECT_TRUE (whiteKeys.sounds (60));
    EXPECT_FALSE (whiteKeys.sounds (61));
    EXPECT_FALSE (whiteKeys.sounds (20));
    EXPECT_FALSE (whiteKeys.sounds (109));
    EXPECT_FLOAT_EQ (whiteKeys.notes[72], 72.0f);
    EXPECT_FLOAT_EQ (whiteKeys.notes[47], 47.0f);
}

TEST (ScalaTuning, AFailedChangeLeavesTheTuningAsItWas)
{
    Tuning tuning;
    ASSERT_EQ (tuning.setScale (twelveEqualText(), "/tunings/equal.scl"), "");
    EXPECT_EQ (tuning.getName(), "equal");
    const auto before = tuning.getKeyPitches();

    EXPECT_NE (tuning.setScale ("broken\n3\n100.0\n", "broken.scl"), "");
    // A mapping whose reference key is unmapped cannot place the scale.
    EXPECT_NE (
        tuning.setMapping ("2\n0\n127\n60\n69\n440.0\n0\n0\nx\n", "holes.kbm").find ("reference key 69"),
        std::string::npos);
    EXPECT_EQ (tuning.getName(), "equal");
    EXPECT_TRUE (tuning.getKeyPitches() == before);

    ASSERT_EQ (tuning.setMapping ("0\n0\n127\n60\n69\n415.0\n0\n", "baroque.kbm"), "");
    EXPECT_EQ (tuning.getName(), "equal / baroque");
    tuning.setEqualTemperament();
    EXPECT_EQ (tuning.getName(), "12-TET");
    EXPECT_TRUE (tuning.isEqualTemperament());
}
