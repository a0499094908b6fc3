/*
 * Feeds the processor, and in places the voice, the room and the UTF-8 check directly, with input
 * they must survive. Most processor tests start from a freshly prepared instance, do the damage
 * and then read a parameter, compare saved state or play a note. The played note is the usual
 * verdict: it must be finite and loud enough to hear. The last test is a long seeded run over
 * random rates, block sizes and events, which also counts memory allocations inside processBlock.
 */
#include "helpers/AllocationCounter.h"
#include "helpers/ProcessorHarness.h"
#include "helpers/SignalAnalysis.h"
#include "helpers/StateBlocks.h"
#include "state/StateBlock.h"

#include <gtest/gtest.h>

#include <random>

// What hosts, saved projects and players throw at an instance: out-of-order calls, odd rates and
// block sizes, non-finite values and damaged state blocks. Nothing may hang it, crash it or leave
// it silent for good.
namespace
{
constexpr double rate = 48000.0;
constexpr float ceiling = 4.0f; // +12 dBFS

float realValue (NolvarProcessor& p, const char* id)
{
    // Reads the atomic value behind the parameter. The id must exist, because an unknown one
    // yields a null pointer.
    return p.parameters.getRawParameterValue (id)->load();
}

// Renders a held note and says whether the instrument sounds, finitely and within the ceiling.
struct Health
{
    bool finite;
    float peak;
};

// Half a second of one note, long enough to get past the attack. A processor can be checked
// repeatedly, since the key is released before returning.
Health playANote (NolvarProcessor& p, int note = 62)
{
    const auto out = renderProcessor (p, 24000, 512, { { 0, noteOn (note, 100) } });
    // Finite only if both channels are; the peak is the louder of the two. One silent channel
    // therefore goes unnoticed here.
    Health h { measure::allFinite (out.left.data(), (int) out.left.size()) &&
                   measure::allFinite (out.right.data(), (int) out.right.size()),
               std::max (measure::peak (out.left.data(), (int) out.left.size()),
                         measure::peak (out.right.data(), (int) out.right.size())) };
    // Sends the note-off in one more block, whose output is not examined, so that no key is left
    // held for the next call.
    renderProcessor (p, 512, 512, { { 0, noteOff (note) } });
    return h;
}

std::unique_ptr<NolvarProcessor> makeProcessor()
{
    auto p = std::make_unique<NolvarProcessor>();
    p->prepareToPlay (rate, 512);
    return p;
}
} // namespace

TEST (Robustness, NonFiniteValuesFromAStateOrTheHostNeverReachTheSound)
{
    for (const char* id : { "a4", "room", "level", "refLevel" })
        for (const char* text : { "nan", "inf", "-inf", "1e999" })
        {
            // A new instance per case, so a value accepted by mistake cannot affect the next one.
            auto p = makeProcessor();
            // Valid XML with a single parameter, so nothing but the number can be at fault. The
            // text 1e999 looks like an ordinary number but is too large for a double.
            const auto block = blockWithXml (
                juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Nolvar><PARAM id=\"") + id +
                "\" value=\"" + text + "\"/></Nolvar>");
            p->setStateInformation (block.getData(), (int) block.getSize());
            // Bad numbers must give the default, not the nearest limit. A NaN that got through
            // would fail too, because it equals nothing, itself included.
            EXPECT_EQ (realValue (*p, id), findParameterSpec (id)->defaultValue) << id << " = " << text;

            const auto health = playANote (*p);
            EXPECT_TRUE (health.finite) << id << " = " << text;
            EXPECT_GT (health.peak, 0.01f) << id << " = " << text;
        }

    // A host may deliver any normalised value; the parameter passes NaN on, the sound does not.
    auto p = makeProcessor();
    for (auto* parameter : p->getParameters())
        parameter->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
    auto health = playANote (*p);
    EXPECT_TRUE (health.finite);
    EXPECT_GT (health.peak, 0.01f);

    // So do wild values stored into the performance controls.
    p->modWheel = std::numeric_limits<float>::infinity();
    p->vibratoAmount = std::numeric_limits<float>::quiet_NaN();
    p->vibratoSpeed = 1.0e30f;
    p->trillSpeed = -std::numeric_limits<float>::infinity();
    p->trillMode = 1000;
    health = playANote (*p);
    // The values stay in place during the note. The test asks for finite output below the ceiling,
    // not for a particular loudness.
    EXPECT_TRUE (health.finite);
    EXPECT_LE (health.peak, ceiling);
}

TEST (Robustness, VoiceAndRoomRecoverFromANonFiniteValue)
{
    // What the processor does if a non-finite value gets into the voice or the room anyway.
    WoodwindVoice voice;
    voice.prepare (rate);
    voice.settings.a4Hz = std::numeric_limits<float>::quiet_NaN();
    voice.noteOn (69, 0.8f);
    std::vector<float> out (4800);
    voice.render (out.data(), (int) out.size());
    // Confirms that the NaN really spoils the output. Without this, the recovery below could pass
    // without having recovered from anything.
    ASSERT_FALSE (measure::allFinite (out.data(), (int) out.size())) << "the fault this guards against";

    // Clears the running state and then replaces the settings, because the NaN was put into a4Hz
    // by the test itself. The note is played anew after both steps.
    voice.restart();
    voice.settings = {};
    voice.noteOn (69, 0.8f);
    voice.render (out.data(), (int) out.size());
    EXPECT_TRUE (measure::allFinite (out.data(), (int) out.size()));
    EXPECT_GT (measure::peak (out.data(), (int) out.size()), 0.01f);

    RoomReverb room;
    room.prepare (rate);
    // NaN survives multiplication and addition, so once it is in a delay loop it keeps circulating
    // and no decay removes it. Only clearing the memory helps, which is what the reset has to do.
    std::vector<float> input (4800, std::numeric_limits<float>::quiet_NaN()), left (4800), right (4800);
    room.process (input.data(), left.data(), right.data(), 4800);
    room.reset();
    std::fill (input.begin(), input.end(), 0.0f);
    // An impulse sends real signal through the cleared room; reading only zeros would prove less.
    input[0] = 1.0f;
    room.process (input.data(), left.data(), right.data(), 4800);
    EXPECT_TRUE (measure::allFinite (left.data(), 4800) && measure::allFinite (right.data(), 4800));
}

TEST (Robustness, TheRootTagMustMatchExactly)
{
    // The tags differ from the right one only in case, and the XML is otherwise well formed.
    for (const char* tag : { "nolvar", "NOLVAR", "NolVar" })
    {
        auto p = makeProcessor();
        const auto block = blockWithXml (juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <") + tag +
                                         "><PARAM id=\"a4\" value=\"430\"/></" + tag + ">");
        p->setStateInformation (block.getData(), (int) block.getSize());
        // The block asks for 430, which differs from the default of 446, so a block accepted by
        // mistake would show.
        EXPECT_EQ (realValue (*p, "a4"), 446.0f) << tag;
        EXPECT_EQ (p->parameters.state.getType().toString(), "Nolvar") << tag;
    }
}

TEST (Robustness, DamagedStateBlocksAreRejectedWithoutChange)
{
    // Magic, length 4, "<a>", a byte that never appears in UTF-8, zero.
    const unsigned char invalidLead[] = { 0x56, 0x43, 0x32, 0x21, 0x04, 0x00, 0x00,
                                          0x00, 0x3c, 0x61, 0x3e, 0xff, 0x00 };
    auto p = makeProcessor();
    juce::MemoryBlock before;
    // The whole saved state is compared as bytes before and after, which catches a change to any
    // saved value, not just to one chosen parameter.
    p->getStateInformation (before);
    p->setStateInformation (invalidLead, (int) sizeof (invalidLead));
    juce::MemoryBlock after;
    p->getStateInformation (after);
    EXPECT_EQ (before, after);

    struct Case
    {
        // Checked with an explicit length and no terminator, so a character cut short must be
        // noticed without reading past the end. It must not be empty, since the failure message
        // prints the first byte.
        std::vector<unsigned char> text;
        bool valid;
    };
    const Case cases[] = {
        { { 'a', 'b', 'c' }, true },
        { { 0xc3, 0xa9 }, true },             // é
        { { 0xe2, 0x82, 0xac }, true },       // €
        { { 0xf0, 0x9f, 0x8e, 0xb5 }, true }, // a musical note
        { { 0xc0, 0x80 }, false },            // overlong
        { { 0xed, 0xa0, 0x80 }, false },      // surrogate
        { { 0xf5, 0x80, 0x80, 0x80 }, false },
        { { 0xe2, 0x82 }, false }, // cut inside a character
        { { 0x80 }, false },       // a lone continuation byte
        { { 0xff }, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isValidUtf8 (c.text.data(), c.text.size()), c.valid) << (int) c.text[0];
}

TEST (Robustness, OutOfOrderCallsAndUnusablePreparesAreSilent)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (noteOn (60), 0);

    NolvarProcessor unprepared;
    // A known non-zero sample means that silence afterwards proves the block was cleared, not
    // merely left alone.
    buffer.setSample (0, 0, 1.0f);
    unprepared.processBlock (buffer, midi); // returned at all: before, the room spun forever
    EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);

    for (const auto& [sampleRate, blockSize] :
         { std::pair { 0.0, 512 }, std::pair { -48000.0, 512 },
           std::pair { std::numeric_limits<double>::quiet_NaN(), 512 }, std::pair { 48000.0, -1 } })
    {
        // The instance has already been prepared properly, so the bad call must switch it to
        // silence and not fall back on the earlier good settings.
        auto p = makeProcessor();
        p->prepareToPlay (sampleRate, blockSize);
        buffer.setSample (0, 0, 1.0f);
        p->processBlock (buffer, midi);
        EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f) << sampleRate << " Hz, " << blockSize;

        // Refusing a bad prepare must not be permanent: the same instance has to play again after
        // a good one.
        p->prepareToPlay (rate, 512);
        EXPECT_GT (playANote (*p).peak, 0.01f) << "a usable prepare brings it back";
    }
}

TEST (Robustness, EveryRateAndBlockSizeInAnyOrder)
{
    const double rates[] = {
        8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 384000.0
    };
    // A fixed seed, so that a failing sequence can be run again.
    std::mt19937 random (20261217);
    auto p = std::make_unique<NolvarProcessor>();
    setParameter (*p, "level", 6.0f);
    setParameter (*p, "room", 0.0f);
    p->prepareToPlay (rates[0], 64);

    // Room for the largest block drawn below, as random() % 8193 gives 0 to 8192.
    juce::AudioBuffer<float> buffer (2, 8192);
    juce::MidiBuffer midi;
    midi.ensureSize (1 << 16);
    {
        // This block is far larger than the 64 samples announced. It runs before counting starts,
        // so storage that grows once for it is not charged to the loop.
        buffer.clear();
        p->processBlock (buffer, midi); // the largest block arrives once
    }

    std::size_t allocations = 0;
    float loudest = 0.0f;
    bool finite = true;
    for (int block = 0; block < 600; ++block)
    {
        // Prepares again every 40 blocks, 15 times in all, outside the counted part. The announced
        // size is drawn separately from the real ones, so blocks are often larger than promised
        // and the size may even be 0.
        if (block % 40 == 0)
            p->prepareToPlay (rates[random() % std::size (rates)], (int) (random() % 8193));

        // Every 17th block is empty, starting with the first; others can be empty by chance.
        const int n = block % 17 == 0 ? 0 : (int) (random() % 8193);
        // The last argument keeps the existing memory when the buffer shrinks. Nothing is cleared,
        // so old samples remain and the processor must overwrite them.
        buffer.setSize (2, n, false, false, true);
        midi.clear();
        for (int e = 0; e < 6; ++e)
        {
            // Keeps the position inside the block, and avoids a division by zero when the block is
            // empty. An empty block still carries its events, at position 0.
            const int at = n > 0 ? (int) (random() % (unsigned) n) : 0;
            switch (random() % 5)
            {
                case 0:
                    midi.addEvent (noteOn (36 + (int) (random() % 60), 1 + (int) (random() % 127)), at);
                    break;
                case 1:
                    // Keys 24 to 34, below the range of 36 to 95 used for the other notes.
                    midi.addEvent (noteOn (24 + (int) (random() % 11)), at);
                    break;
                case 2:
                    midi.addEvent (controller ((int) (random() % 2) == 0 ? 1 : 11, (int) (random() % 128)),
                                   at);
                    break;
                case 3:
                    midi.addEvent (juce::MidiMessage::pitchWheel (1, (int) (random() % 16384)), at);
                    break;
                default:
                    // The key is drawn independently of the note-ons, so many note-offs meet keys
                    // that are not held, and some notes stay on.
                    midi.addEvent (noteOff (36 + (int) (random() % 60)), at);
                    break;
            }
        }

        // Created just before the call and read just after it, so building the events and
        // measuring the result are not counted.
        ScopedAllocationCount count;
        p->processBlock (buffer, midi);
        allocations += count.count();
        for (int ch = 0; ch < 2; ++ch)
        {
            finite = finite && measure::allFinite (buffer.getReadPointer (ch), n);
            // std::max keeps the old value when the new one is NaN, so the peak alone would hide a
            // bad sample; the separate flag catches it.
            loudest = std::max (loudest, measure::peak (buffer.getReadPointer (ch), n));
        }
    }

    std::cout << "loudest sample " << loudest << "\n";
    EXPECT_TRUE (finite);
    EXPECT_LE (loudest, ceiling);
    // Without a lower bound, a processor that had fallen silent would pass the other checks.
    EXPECT_GT (loudest, 0.01f);
    // One allocation in any of the 600 blocks is enough to fail.
    EXPECT_EQ (allocations, 0u);
}
