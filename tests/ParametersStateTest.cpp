/*
 * Pins down what a host and a saved session see of NolvarProcessor: its parameters' ids, order,
 * defaults and texts, and the bytes of its state block. Each test starts with its own processor,
 * changes values through setParameter or public members, and reads them back with realValue or as
 * a block from stateOf. The state tests move from the exact layout to a round trip, then to trees
 * with parts absent or unknown, and last to damaged blocks, which must leave the current values
 * alone.
 */
#include "helpers/ProcessorHarness.h"
#include "helpers/StateBlocks.h"

#include <gtest/gtest.h>

namespace
{
// The id must exist, because the pointer found is dereferenced unchecked.
juce::RangedAudioParameter& parameter (NolvarProcessor& p, const char* id)
{
    return *p.parameters.getParameter (id);
}

// Gives the value in its own unit, such as dB or Hz, not the 0 to 1 value a host works with.
float realValue (NolvarProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

juce::MemoryBlock stateOf (NolvarProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

} // namespace

TEST (Parameters, HostSeesItsParametersInOrder)
{
    NolvarProcessor p;
    struct Expected
    {
        const char* id;
        const char* name;
        float defaultValue;
        const char* defaultText;
    };
    // Entry i is compared with the host's parameter i, so the order here is part of what is
    // tested.
    const Expected expected[] = { { "level", "Master", 0.0f, "0.0 dB" },
                                  { "room", "Reverb", 0.3f, "0.30" },
                                  { "a4", "Tune A4", 446.0f, "446.0 Hz" },
                                  { "refLevel", "Reference", -6.0f, "-6.0 dB" },
                                  { "brightness", "Brightness", 0.0f, "0.00" } };

    const auto& all = p.getParameters();
    // An ASSERT, because the loop below indexes five entries.
    ASSERT_EQ (all.size(), 5);
    for (int i = 0; i < 5; ++i)
    {
        auto* param = dynamic_cast<juce::AudioParameterFloat*> (all[i]);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->getParameterID(), expected[i].id);
        EXPECT_EQ (param->getName (100), expected[i].name);
        EXPECT_EQ (param->get(), expected[i].defaultValue);
        EXPECT_EQ (param->getCurrentValueAsText(), expected[i].defaultText);
        EXPECT_TRUE (param->isAutomatable());
        EXPECT_FALSE (param->isMetaParameter());
        // The unit is already in the value's text, so a label would make a host that appends it
        // show the unit twice.
        EXPECT_EQ (param->getLabel(), "");
        EXPECT_EQ (param->getVersionHint(), 1);
    }
}

TEST (Parameters, ValueTextsAndParsing)
{
    NolvarProcessor p;
    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };
    for (const auto& c : { Case { "level", -48.0f, "-48.0 dB" }, Case { "level", 6.0f, "6.0 dB" },
                           Case { "room", 0.3f, "0.30" }, Case { "room", 1.0f, "1.00" },
                           Case { "a4", 440.0f, "440.0 Hz" }, Case { "refLevel", -12.5f, "-12.5 dB" } })
    {
        auto& param = parameter (p, c.id);
        // getText expects the 0 to 1 value, so the real one is converted first.
        EXPECT_EQ (param.getText (param.convertTo0to1 (c.value), 0), c.text);
    }

    struct ParseCase
    {
        const char* id;
        const char* text;
        float expected;
    };
    // Text without a number ends up as 0 held within the range: 0.0 for room, but 420 for a4, its
    // lowest value. In the same way 99 dB stops at level's top of 6.
    for (const auto& c : { ParseCase { "level", "-12.5 dB", -12.5f }, ParseCase { "a4", "440Hz", 440.0f },
                           ParseCase { "room", "abc", 0.0f }, ParseCase { "a4", "abc", 420.0f },
                           ParseCase { "level", "99", 6.0f }, ParseCase { "room", "0.75", 0.75f } })
    {
        auto& param = parameter (p, c.id);
        EXPECT_NEAR (param.convertFrom0to1 (param.getValueForText (c.text)), c.expected, 1.0e-4f) << c.text;
    }

    // Linear ranges: mid-travel is the middle of the range.
    EXPECT_NEAR (parameter (p, "a4").convertFrom0to1 (0.5f), 440.0f, 1.0e-4f);
    // The range runs from -48 to 6 dB, and (-48 + 6) / 2 = -21.
    EXPECT_NEAR (parameter (p, "level").convertFrom0to1 (0.5f), -21.0f, 1.0e-4f);
}

TEST (State, SavedBlockLayout)
{
    NolvarProcessor p;
    const auto block = stateOf (p);
    const auto* bytes = static_cast<const char*> (block.getData());
    const auto size = block.getSize();

    // Nine bytes surround the XML: four of magic, four of length and a closing zero. More than
    // nine means there is some text and the indexing below stays in bounds.
    ASSERT_GT (size, 9u);
    EXPECT_EQ (juce::String (bytes, 4), "VC2!");
    // The length counts the XML alone, without the eight bytes before it or the zero after it.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) (size - 9));
    EXPECT_EQ (bytes[size - 1], 0);

    // The whole text is compared, so attribute order and number formatting count too. Long
    // decimals such as 0.300000011920929 are floats written out as doubles. The PARAM children are
    // in alphabetical order of id, unlike the host's order.
    const juce::String xml (juce::CharPointer_UTF8 (bytes + 8), juce::CharPointer_UTF8 (bytes + size - 1));
    // The performance controls ride on the root, beside the parameters.
    EXPECT_EQ (
        xml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Nolvar modWheel=\"0.449999988079071\" "
             "vibratoAmount=\"1.0\" vibratoSpeed=\"1.0\" trillSpeed=\"1.0\" articulationType=\"0\" "
             "vibratoOn=\"1\" vibratoFast=\"0\" trillMode=\"0\" trillContinuous=\"1\" breathSource=\"wheel\" "
             "mpe=\"0\">"
             "<PARAM id=\"a4\" value=\"446.0\"/>"
             "<PARAM id=\"brightness\" value=\"0.0\"/>"
             "<PARAM id=\"level\" value=\"0.0\"/><PARAM id=\"refLevel\" value=\"-6.0\"/>"
             "<PARAM id=\"room\" value=\"0.300000011920929\"/></Nolvar>");
}

TEST (State, RoundTripIntoASecondInstance)
{
    NolvarProcessor source;
    setParameter (source, "level", -12.5f);
    setParameter (source, "room", 0.8f);
    setParameter (source, "a4", 432.0f);
    setParameter (source, "refLevel", -30.0f);
    source.parameters.state.setProperty ("spectrumVisible", false, nullptr);
    source.modWheel = 0.9f;

    NolvarProcessor target;
    // The target starts with settings of its own, to tell what a restore overwrites from what it
    // leaves: trillMode must go from 2 to the source's 0, while the loop start and switch must
    // survive.
    target.trillMode = 2;
    target.referencePlayer.setLoopStart (1.5);
    target.referencePlayer.setLoopEnabled (true);
    const auto block = stateOf (source);
    target.setStateInformation (block.getData(), (int) block.getSize());

    for (const auto* id : { "level", "room", "a4", "refLevel" })
        EXPECT_NEAR (realValue (target, id), realValue (source, id), 1.0e-5f) << id;
    // The fallback is true, so a property lost on the way would fail here instead of passing as
    // false.
    EXPECT_FALSE ((bool) target.parameters.state.getProperty ("spectrumVisible", true));

    // The performance controls come back as they were saved; marks and loop switch are never
    // part of the state.
    EXPECT_EQ (target.modWheel.load(), 0.9f);
    EXPECT_EQ (target.trillMode.load(), 0);
    EXPECT_EQ (target.referencePlayer.getLoopStart(), 1.5);
    EXPECT_TRUE (target.referencePlayer.isLoopEnabled());

    // Saved again, the restored instance gives the same block.
    EXPECT_EQ (stateOf (target), block);
}

TEST (State, PartialAndForeignTreesRestoreWhatTheyCan)
{
    NolvarProcessor p;
    // Both values are moved off their defaults of -6 and 0.3, so that a kept value and a reset one
    // can be told apart.
    setParameter (p, "refLevel", -20.0f);
    setParameter (p, "room", 0.9f);

    // No child for "refLevel": it keeps its value; "room" has no value attribute: default.
    const auto block = blockWithXml ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Nolvar extra=\"x\">"
                                     "<PARAM id=\"a4\" value=\"430.0\"/><PARAM id=\"level\" value=\"-3.0\"/>"
                                     "<PARAM id=\"room\"/><UNKNOWN a=\"1\"/></Nolvar>");
    p.setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_EQ (realValue (p, "a4"), 430.0f);
    EXPECT_EQ (realValue (p, "level"), -3.0f);
    EXPECT_EQ (realValue (p, "refLevel"), -20.0f);
    EXPECT_NEAR (realValue (p, "room"), 0.3f, 1.0e-6f);

    // Unknown content travels on into the next save.
    const auto saved = stateOf (p);
    // Skips the eight header bytes and leaves out the closing zero, nine bytes in all.
    const auto text =
        juce::String::fromUTF8 (static_cast<const char*> (saved.getData()) + 8, (int) saved.getSize() - 9);
    EXPECT_TRUE (text.contains ("<UNKNOWN a=\"1\"/>"));
    EXPECT_TRUE (text.contains ("extra=\"x\""));
    // The restored tree had no child for refLevel, yet the kept value is written to the next save.
    EXPECT_TRUE (text.contains ("<PARAM id=\"refLevel\" value=\"-20.0\"/>"));
}

TEST (State, MalformedBlocksChangeNothing)
{
    NolvarProcessor p;
    setParameter (p, "a4", 450.0f);
    const auto good = stateOf (p);
    // The saved block holds 450 and the live value is now 425, so a block that was wrongly applied
    // would show.
    setParameter (p, "a4", 425.0f);

    auto withLength = [&good] (juce::uint32 length)
    {
        auto copy = good;
        auto* lengthField = static_cast<juce::uint8*> (copy.getData()) + 4;
        // Writes the length with its lowest byte first: 0x80000010 becomes 10 00 00 80.
        for (int i = 0; i < 4; ++i)
            lengthField[i] = (juce::uint8) (length >> (8 * i));
        return copy;
    };
    auto swappedMagic = good;
    std::swap (static_cast<char*> (swappedMagic.getData())[0],
               static_cast<char*> (swappedMagic.getData())[3]);

    // Several cases still carry a4 at 450, so even a partly accepted block would move it. The
    // length with its top bit set is negative when read as a signed int.
    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "eight bytes", juce::MemoryBlock (good.getData(), 8) },
        { "nothing", juce::MemoryBlock() },
        { "magic bytes in another order", swappedMagic },
        { "zero length", withLength (0) },
        { "top bit set", withLength (0x80000010u) },
        { "malformed XML", blockWithXml ("<?xml version=\"1.0\"?> <Nolvar><PARAM id=\"a4\" value=\"450\"") },
        { "another plug-in's root", blockWithXml ("<Other><PARAM id=\"a4\" value=\"450.0\"/></Other>") },
        { "not XML at all", juce::MemoryBlock ("just some bytes here", 20) },
    };

    // One processor takes all the blocks in turn, so a4 must still be 425 after each.
    for (const auto& [what, block] : cases)
    {
        p.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (realValue (p, "a4"), 425.0f) << what;
    }

    // A length larger than the data is fine: only the bytes present are read.
    const auto longer = withLength ((juce::uint32) good.getSize() * 4);
    // This also proves the checks above: the same content, once accepted, does move a4 from 425 to
    // 450, so the earlier blocks really were refused.
    p.setStateInformation (longer.getData(), (int) longer.getSize());
    EXPECT_EQ (realValue (p, "a4"), 450.0f);
}
