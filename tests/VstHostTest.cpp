#include "helpers/SignalAnalysis.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

// Loads the built Nolvar.vst3 bundle through JUCE's own VST3 hosting, as a host would.
namespace
{
std::unique_ptr<juce::PluginDescription> describeBundle()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, NOLVAR_VST3_BUNDLE);
    if (types.size() != 1)
        return {};
    return std::make_unique<juce::PluginDescription> (*types[0]);
}

std::unique_ptr<juce::AudioPluginInstance> loadBundle (const juce::PluginDescription& description)
{
    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (description, 48000.0, 512, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

// The plug-in's own parameters: the wrapper adds a bypass switch and hidden MIDI controller slots.
juce::Array<juce::AudioProcessorParameter*> ownParameters (juce::AudioPluginInstance& instance)
{
    juce::Array<juce::AudioProcessorParameter*> result;
    for (auto* parameter : instance.getParameters())
    {
        const auto name = parameter->getName (100);
        if (name != "Bypass" && ! name.startsWith ("MIDI CC"))
            result.add (parameter);
    }
    return result;
}
} // namespace

TEST (VstHost, BundleDescribesTheInstrument)
{
    const auto description = describeBundle();
    ASSERT_NE (description, nullptr) << "no plug-in found in " << NOLVAR_VST3_BUNDLE;
    EXPECT_EQ (description->name, "Nolvar");
    EXPECT_EQ (description->manufacturerName, "Quillmoor");
    EXPECT_EQ (description->version, "0.5.0");
    EXPECT_EQ (description->category, "Instrument|Synth");
    EXPECT_TRUE (description->isInstrument);
    EXPECT_EQ (description->numInputChannels, 0);
    EXPECT_EQ (description->numOutputChannels, 2);
}

TEST (VstHost, ParametersBusesAndState)
{
    const auto description = describeBundle();
    ASSERT_NE (description, nullptr);
    auto plugin = loadBundle (*description);
    ASSERT_NE (plugin, nullptr);

    EXPECT_EQ (plugin->getBusCount (true), 0);
    ASSERT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (plugin->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());

    const auto parameters = ownParameters (*plugin);
    ASSERT_EQ (parameters.size(), 4);
    const char* names[] = { "Master", "Reverb", "Tune A4", "Reference" };
    const char* texts[] = { "0.0 dB", "0.30", "446.0 Hz", "-6.0 dB" };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (parameters[i]->getName (100), names[i]);
        EXPECT_EQ (parameters[i]->getCurrentValueAsText(), texts[i]);
    }

    // State round trip through the host's interfaces.
    parameters[0]->setValueNotifyingHost (0.25f);
    parameters[2]->setValueNotifyingHost (0.5f);
    juce::MemoryBlock state;
    plugin->getStateInformation (state);

    auto second = loadBundle (*description);
    ASSERT_NE (second, nullptr);
    second->setStateInformation (state.getData(), (int) state.getSize());
    const auto restored = ownParameters (*second);
    ASSERT_EQ (restored.size(), 4);
    EXPECT_NEAR (restored[0]->getValue(), 0.25f, 1.0e-4f);
    EXPECT_EQ (restored[0]->getCurrentValueAsText(), "-34.5 dB");
    EXPECT_EQ (restored[2]->getCurrentValueAsText(), "440.0 Hz");
    EXPECT_EQ (restored[1]->getCurrentValueAsText(), "0.30");
}

TEST (VstHost, ProcessesAtEveryRateAndBlockSize)
{
    const auto description = describeBundle();
    ASSERT_NE (description, nullptr);
    auto plugin = loadBundle (*description);
    ASSERT_NE (plugin, nullptr);

    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int blockSize : { 1, 64, 512, 4096 })
        {
            plugin->setPlayConfigDetails (0, 2, rate, blockSize);
            plugin->prepareToPlay (rate, blockSize);

            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            const int total = (int) (0.25 * rate);
            float loudest = 0.0f;
            bool finite = true;
            for (int done = 0; done < total; done += blockSize)
            {
                buffer.clear();
                midi.clear();
                if (done == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 67, (juce::uint8) 110), 0);
                plugin->processBlock (buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                {
                    finite = finite && measure::allFinite (buffer.getReadPointer (ch), blockSize);
                    loudest = std::max (loudest, measure::peak (buffer.getReadPointer (ch), blockSize));
                }
            }
            EXPECT_TRUE (finite) << rate << " Hz, block " << blockSize;
            EXPECT_GT (loudest, 0.01f) << rate << " Hz, block " << blockSize;
            EXPECT_LT (loudest, 4.0f) << rate << " Hz, block " << blockSize;

            plugin->releaseResources();
        }
}
