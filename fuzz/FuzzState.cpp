// Arbitrary bytes as a saved state (setStateInformation) and as a preset file (the same state's
// text), then audio. No crash, finite output within +12 dBFS, and a block or file that is
// rejected changes nothing at all.
#include "FuzzSupport.h"
#include "processor/NolvarProcessor.h"
#include "state/SessionState.h"
#include "state/StateBlock.h"

namespace
{
constexpr int blockSize = 256;

// Two views of one processor: the exact bits of each parameter and the state it would save.
// Comparing bits rather than floats lets a NaN equal itself and tells -0 from 0.
struct Snapshot
{
    std::array<uint32_t, parameterSpecs.size()> parameterBits {};
    juce::MemoryBlock state;
};

Snapshot snapshotOf (NolvarProcessor& p)
{
    Snapshot s;
    for (size_t i = 0; i < parameterSpecs.size(); ++i)
    {
        const float value = p.parameters.getRawParameterValue (parameterSpecs[i].id)->load();
        std::memcpy (&s.parameterBits[i], &value, sizeof (float));
    }
    // Comparing these blocks relies on an unchanged processor saving identical bytes each time, so
    // anything that varies from call to call in the saved state would make the checks below fail.
    p.getStateInformation (s.state);
    return s;
}

// What the processor is allowed to accept: a readable block whose XML has the exact root tag.
bool isAcceptable (const uint8_t* data, size_t size)
{
    // The block check runs before the XML is parsed, and a null result from the parser counts as
    // not acceptable.
    if (! isReadableStateBlock (data, (int) size))
        return false;
    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, (int) size);
    return xml != nullptr && xml->getTagName() == "Nolvar";
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    initialiseJuceOnce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Inputs above 1,048,576 bytes are skipped, which bounds the parsing time and keeps the casts
    // of size to int exact.
    if (size > (1u << 20))
        return 0;
    initialiseJuceOnce();

    NolvarProcessor p;
    p.prepareToPlay (48000.0, blockSize);
    const auto before = snapshotOf (p);

    p.setStateInformation (data, (int) size);
    const auto after = snapshotOf (p);

    // Only rejection is tied to an exact result. An acceptable block may change anything, as long
    // as the range check that follows holds.
    if (! isAcceptable (data, size))
    {
        FUZZ_CHECK (before.parameterBits == after.parameterBits, "a rejected state changed a parameter");
        FUZZ_CHECK (before.state == after.state, "a rejected state changed the saved state");
    }
    for (const auto& spec : parameterSpecs)
    {
        const float value = p.parameters.getRawParameterValue (spec.id)->load();
        FUZZ_CHECK (std::isfinite (value) && value >= spec.minValue && value <= spec.maxValue,
                    "a restored parameter is outside its range");
    }

    // The same bytes as a preset file.
    NolvarProcessor preset;
    // This second processor is never prepared and renders nothing; only its parameters and saved
    // state are compared. The audio at the end comes from the first one.
    const auto beforePreset = snapshotOf (preset);
    juce::String text;
    // Both calls return an error text, empty on success. The || stops at the first error, so
    // setStateText only ever sees text that was decoded.
    const bool refused = SessionState::textFromBytes (data, size, text).isNotEmpty() ||
                         preset.setStateText (text, "fuzz").isNotEmpty();
    if (refused)
    {
        const auto afterPreset = snapshotOf (preset);
        FUZZ_CHECK (beforePreset.parameterBits == afterPreset.parameterBits,
                    "a refused preset changed a parameter");
        FUZZ_CHECK (beforePreset.state == afterPreset.state, "a refused preset changed the state");
    }
    // Runs for refused and accepted presets alike, since the defaults have to lie within their
    // ranges too.
    for (const auto& spec : parameterSpecs)
    {
        const float value = preset.parameters.getRawParameterValue (spec.id)->load();
        FUZZ_CHECK (std::isfinite (value) && value >= spec.minValue && value <= spec.maxValue,
                    "a preset's parameter is outside its range");
    }

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    // 16 blocks of 256 samples are 4096 samples, about 85 ms at 48 kHz, with the note sent in the
    // first block only. No minimum level is asked for, because an accepted state may be a quiet
    // one.
    for (int block = 0; block < 16; ++block)
    {
        midi.clear();
        if (block == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 0);
        p.processBlock (buffer, midi);
        for (int channel = 0; channel < 2; ++channel)
            FUZZ_CHECK (loudestSample (buffer.getReadPointer (channel), blockSize) <= 4.0f,
                        "output not finite or above +12 dBFS");
    }
    return 0;
}
