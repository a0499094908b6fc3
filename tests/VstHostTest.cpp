/*
 * Tests the built plug-in from outside, through the interfaces a host uses, instead of calling its
 * classes. A VST3 test runs describeBundle to scan the bundle, loadBundle to create an instance
 * from that description, and ownParameters to leave out the parameters the wrapper adds; its
 * checks then go through state blocks, programs, parameter texts and processed audio. One test
 * runs an audio thread against random host actions on the test's thread, with a mutex that keeps
 * preparation and processing apart. The LV2 tests, built when a bundle path is defined, load
 * nothing and read the bundle's description files as text.
 */
#include "helpers/MessagePump.h"
#include "helpers/SignalAnalysis.h"

#include "presets/FactoryPresets.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

// Must be defined before the include. It limits the header to the VST3 SDK's declarations; the
// definitions are already compiled into JUCE's audio processor module and would otherwise be
// defined twice.
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

#include <mutex>
#include <thread>

// Loads the built Nolvar.vst3 bundle through JUCE's own VST3 hosting, as a host would.
namespace
{
// The bundle this build made, or the one NOLVAR_TEST_VST3_BUNDLE names (an installed copy).
juce::String bundlePath()
{
    // An unset and an empty variable count the same: both fall back to the path compiled in.
    const auto installed = juce::SystemStats::getEnvironmentVariable ("NOLVAR_TEST_VST3_BUNDLE", {});
    const juce::File bundle (installed.isNotEmpty() ? installed : juce::String (NOLVAR_VST3_BUNDLE));
#if JUCE_WINDOWS
    // JUCE's VST3 hosting on Windows opens the module inside the bundle, as Windows hosts list it.
    if (bundle.isDirectory())
        return bundle.getChildFile ("Contents/x86_64-win/Nolvar.vst3").getFullPathName();
#endif
    return bundle.getFullPathName();
}

// Returns null unless the scan finds exactly one plug-in type, so callers assert on the result
// before they use it. The description is copied because the OwnedArray deletes its own when this
// function ends.
std::unique_ptr<juce::PluginDescription> describeBundle()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundlePath());
    if (types.size() != 1)
        return {};
    return std::make_unique<juce::PluginDescription> (*types[0]);
}

// A load error is recorded with EXPECT, which doesn't stop the test, and the null instance goes
// back to the caller; hence the ASSERT_NE after each call. Instances start at 48 kHz with blocks
// of 512.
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
    // The pointers belong to the instance and must not outlive it. The order of getParameters is
    // kept, so the tests can use fixed indices: 0 Master, 1 Reverb, 2 Tune A4, 3 Reference, 4
    // Brightness. The filter goes by name, so a new parameter of the plug-in called "Program" or
    // starting with "MIDI CC" would be dropped here.
    juce::Array<juce::AudioProcessorParameter*> result;
    for (auto* parameter : instance.getParameters())
    {
        const auto name = parameter->getName (100);
        if (name != "Bypass" && name != "Program" && ! name.startsWith ("MIDI CC"))
            result.add (parameter);
    }
    return result;
}
} // namespace

TEST (VstHost, BundleDescribesTheInstrument)
{
    const auto description = describeBundle();
    ASSERT_NE (description, nullptr) << "no plug-in found in " << bundlePath();
    EXPECT_EQ (description->name, "Nolvar");
    EXPECT_EQ (description->manufacturerName, "Quillmoor");
    EXPECT_EQ (description->version, "0.5.0");
    EXPECT_EQ (description->category, "Instrument|Synth");
    EXPECT_TRUE (description->isInstrument);

    std::unique_ptr<juce::AudioPluginInstance> loaded;
    // Where scanning doesn't report channel counts, they are read from a loaded instance's
    // description instead.
    if (! juce_compat::vst3ScanReportsChannelCounts)
    {
        loaded = loadBundle (*description);
        ASSERT_NE (loaded, nullptr);
    }
    const auto channels = loaded != nullptr ? loaded->getPluginDescription() : *description;
    EXPECT_EQ (channels.numInputChannels, 0);
    EXPECT_EQ (channels.numOutputChannels, 2);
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
    ASSERT_EQ (parameters.size(), 5);
    const char* names[] = { "Master", "Reverb", "Tune A4", "Reference", "Brightness" };
    const char* texts[] = { "0.0 dB", "0.30", "446.0 Hz", "-6.0 dB", "0.00" };
    // Nothing has been set yet, so these are the defaults, formatted by the plug-in and passed on
    // by the host side.
    for (int i = 0; i < 5; ++i)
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
    ASSERT_EQ (restored.size(), 5);
    EXPECT_NEAR (restored[0]->getValue(), 0.25f, 1.0e-4f);
    EXPECT_EQ (restored[0]->getCurrentValueAsText(), "-34.5 dB");
    EXPECT_EQ (restored[2]->getCurrentValueAsText(), "440.0 Hz");
    // Reverb was never changed, so it has to come back at its default.
    EXPECT_EQ (restored[1]->getCurrentValueAsText(), "0.30");
}

// A project saved on Linux opens on Windows and the other way round: the state blocks are the same
// on both, byte for byte. One fixture saved by each build's bundle; NOLVAR_WRITE_STATE_FIXTURE=1
// makes this build save its own again.
TEST (VstHost, RestoresStatesSavedOnEitherPlatform)
{
    const auto description = describeBundle();
    ASSERT_NE (description, nullptr);
    auto plugin = loadBundle (*description);
    ASSERT_NE (plugin, nullptr);

    auto parameters = ownParameters (*plugin);
    ASSERT_EQ (parameters.size(), 5);
    // These values must stay as they are: the fixtures were saved with them and are compared byte
    // for byte. Changing one means saving both fixtures again, each on its own platform.
    parameters[0]->setValueNotifyingHost (0.25f); // Master -34.5 dB
    parameters[1]->setValueNotifyingHost (0.7f);  // Reverb 0.70
    parameters[2]->setValueNotifyingHost (0.5f);  // Tune A4 440 Hz
    parameters[3]->setValueNotifyingHost (1.0f);  // Reference 6 dB
    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);

    const juce::File fixtures (NOLVAR_FIXTURES_DIR);
#if defined(_WIN32)
    const auto own = fixtures.getChildFile ("state-saved-on-windows.bin");
#else
    const auto own = fixtures.getChildFile ("state-saved-on-linux.bin");
#endif
    // The file is written before the loop below reads it, so in such a run this platform's fixture
    // matches by construction, while the other platform's is still a real comparison.
    if (juce::SystemStats::getEnvironmentVariable ("NOLVAR_WRITE_STATE_FIXTURE", {}).isNotEmpty())
    {
        ASSERT_TRUE (own.replaceWithData (saved.getData(), saved.getSize()));
    }

    for (const char* name : { "state-saved-on-linux.bin", "state-saved-on-windows.bin" })
    {
        juce::MemoryBlock fixture;
        ASSERT_TRUE (fixtures.getChildFile (name).loadFileAsData (fixture)) << name;
        EXPECT_EQ (fixture, saved) << name << " differs from what this build saves";

        // A new instance for each fixture, so that the values read back can't be left over from
        // the instance that was set by hand above.
        auto fresh = loadBundle (*description);
        ASSERT_NE (fresh, nullptr);
        fresh->setStateInformation (fixture.getData(), (int) fixture.getSize());
        const auto restored = ownParameters (*fresh);
        ASSERT_EQ (restored.size(), 5);
        const char* texts[] = { "-34.5 dB", "0.70", "440.0 Hz", "6.0 dB" };
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (restored[i]->getCurrentValueAsText(), texts[i]) << name;
    }

    // Projects saved by version 0.5 (before "brightness") open with brightness at 0, on both.
    for (const char* name : { "state-saved-by-0.5-on-linux.bin", "state-saved-by-0.5-on-windows.bin" })
    {
        juce::MemoryBlock fixture;
        ASSERT_TRUE (fixtures.getChildFile (name).loadFileAsData (fixture)) << name;
        auto fresh = loadBundle (*description);
        ASSERT_NE (fresh, nullptr);
        auto freshParameters = ownParameters (*fresh);
        ASSERT_EQ (freshParameters.size(), 5);
        // Moves brightness away from 0 first. Otherwise 0.00 at the end would prove nothing, as it
        // is also the default; now the load itself has to reset it.
        freshParameters[4]->setValueNotifyingHost (1.0f);
        fresh->setStateInformation (fixture.getData(), (int) fixture.getSize());
        const auto restored = ownParameters (*fresh);
        EXPECT_EQ (restored[0]->getCurrentValueAsText(), "-34.5 dB") << name;
        EXPECT_EQ (restored[4]->getCurrentValueAsText(), "0.00") << name;
    }
}

// The factory presets are the bundle's program list: named through IUnitInfo (which Steinberg's
// validator reads), and each one chosen through the host's program interface comes back as chosen.
TEST (VstHost, TheFactoryPresetsAreTheProgramList)
{
    const auto description = describeBundle();
    ASSERT_NE (description, nullptr);
    auto plugin = loadBundle (*description);
    ASSERT_NE (plugin, nullptr);
    const auto& presets = factoryPresets();

    // getExtensions calls the visit function that fits the instance's format; for another format
    // than VST3 component would stay null. The pointer is borrowed from the instance, so it is not
    // released here.
    struct Visitor : juce::ExtensionsVisitor
    {
        Steinberg::Vst::IComponent* component = nullptr;
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
    } visitor;
    plugin->getExtensions (visitor);
    ASSERT_NE (visitor.component, nullptr);

    // queryInterface hands out a counted reference, which the release after the loop gives back.
    Steinberg::Vst::IUnitInfo* units = nullptr;
    ASSERT_EQ (visitor.component->queryInterface (Steinberg::Vst::IUnitInfo::iid, (void**) &units),
               Steinberg::kResultOk);
    ASSERT_EQ (units->getProgramListCount(), 1);
    Steinberg::Vst::ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), Steinberg::kResultOk);
    ASSERT_EQ (list.programCount, (int) presets.size());
    for (int i = 0; i < list.programCount; ++i)
    {
        Steinberg::Vst::String128 name {};
        ASSERT_EQ (units->getProgramName (list.id, i, name), Steinberg::kResultOk);
        // String128 holds UTF-16 units. JUCE's UTF-16 pointer may use another character type of
        // the same size, hence the cast before comparing.
        EXPECT_EQ (juce::String (juce::CharPointer_UTF16 ((juce::CharPointer_UTF16::CharType*) name)),
                   presets[(size_t) i].name);
    }
    units->release();

    ASSERT_EQ (plugin->getNumPrograms(), (int) presets.size());
    // Counts down so that program 0 is chosen last, after other presets were current. Chosen
    // first, it might already be the current one and pass without any change.
    for (int i = (int) presets.size(); --i >= 0;)
    {
        plugin->setCurrentProgram (i);
        EXPECT_EQ (plugin->getCurrentProgram(), i);
        EXPECT_EQ (plugin->getProgramName (i), presets[(size_t) i].name);
        // The preset is what the plug-in now saves (the host keeps the plug-in's own block, base64
        // encoded, in its state).
        juce::MemoryBlock hostState, ownState;
        plugin->getStateInformation (hostState);
        const auto outer =
            juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        ASSERT_NE (outer, nullptr);
        ASSERT_NE (outer->getChildByName ("IComponent"), nullptr);
        // Two layers are unpacked: the host's block is XML whose IComponent element holds base64
        // text, and the decoded bytes are again a block with XML inside, the plug-in's own state.
        ASSERT_TRUE (ownState.fromBase64Encoding (outer->getChildByName ("IComponent")->getAllSubText()));
        const auto xml =
            juce::AudioProcessor::getXmlFromBinary (ownState.getData(), (int) ownState.getSize());
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getStringAttribute ("presetName"), presets[(size_t) i].name);
        EXPECT_FLOAT_EQ ((float) xml->getDoubleAttribute ("modWheel"), presets[(size_t) i].modWheel);
        // Preset name and mod wheel are attributes of the root, but room is a parameter, stored as
        // a child element with an id and a value.
        const auto* room = xml->getChildByAttribute ("id", "room");
        ASSERT_NE (room, nullptr);
        EXPECT_FLOAT_EQ ((float) room->getDoubleAttribute ("value"), presets[(size_t) i].room);
    }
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
            // One instance goes through all 12 combinations, so preparing again after
            // releaseResources is tested as well. The layout, no inputs and two outputs, and the
            // rate are set before prepareToPlay.
            plugin->setPlayConfigDetails (0, 2, rate, blockSize);
            plugin->prepareToPlay (rate, blockSize);

            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            const int total = (int) (0.25 * rate);
            float loudest = 0.0f;
            bool finite = true;
            // Whole blocks until at least a quarter of a second is done: at 44.1 kHz with 4096
            // samples that is 3 blocks, 12288 samples for the 11025 wanted.
            for (int done = 0; done < total; done += blockSize)
            {
                buffer.clear();
                // The note goes out once, at the start of the first block. Without the clear it
                // would be struck again in every block.
                midi.clear();
                if (done == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 67, (juce::uint8) 110), 0);
                plugin->processBlock (buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                {
                    // Once false it stays false, so one bad sample in any block fails the
                    // combination.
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

// What a host may do to an instance over a session, in a random order, while its audio thread
// runs: the checks a plug-in validator makes.
TEST (VstHost, SurvivesAHostsRandomUse)
{
    const auto description = describeBundle();
    ASSERT_NE (description, nullptr);
    auto plugin = loadBundle (*description);
    ASSERT_NE (plugin, nullptr);
    const auto parameters = ownParameters (*plugin);
    ASSERT_EQ (parameters.size(), 5);

    // Taken before the audio thread starts, so it is an undisturbed state for the steps that
    // damage or restore it and for the check at the end.
    juce::MemoryBlock freshState;
    plugin->getStateInformation (freshState);

    // Of the random steps, only the preparation takes this lock. The others run while a block may
    // be in progress, which is the point of the test.
    std::mutex callbackLock; // the host never prepares while a block runs
    std::atomic<bool> running { true }, finite { true };
    std::atomic<float> loudest { 0.0f };
    std::atomic<int> blockSize { 512 };
    std::atomic<int> blocks { 0 };
    plugin->setPlayConfigDetails (0, 2, 48000.0, 512);
    plugin->prepareToPlay (48000.0, 512);

    std::thread audio (
        [&]
        {
            // Each thread has a generator of its own, because juce::Random isn't made for sharing.
            // The fixed seeds repeat both sequences of choices, but not how the threads
            // interleave.
            juce::Random random (11);
            juce::AudioBuffer<float> buffer (2, 8192);
            juce::MidiBuffer midi;
            while (running)
            {
                const std::lock_guard<std::mutex> lock (callbackLock);
                // nextInt leaves out its upper bound, so the + 1 allows a full block, and 0 gives
                // an empty one. The size is read under the lock and therefore belongs to the
                // latest preparation.
                const int n = random.nextInt (blockSize.load() + 1);
                buffer.setSize (2, n, false, false, true);
                midi.clear();
                for (int e = random.nextInt (4); --e >= 0;)
                {
                    const int at = n > 0 ? random.nextInt (n) : 0;
                    // The status byte can be anything from 0x80 to 0xFF, so system messages occur
                    // too, and three bytes are sent even where the message would be shorter.
                    const juce::uint8 bytes[] = { (juce::uint8) (0x80 | random.nextInt (0x80)),
                                                  (juce::uint8) random.nextInt (128),
                                                  (juce::uint8) random.nextInt (128) };
                    midi.addEvent (bytes, 3, at);
                }
                // Automation at a random offset: the block split around the change.
                const int split = n > 0 ? random.nextInt (n) : 0;
                // Both buffers refer to the same memory without copying: first covers samples 0 to
                // split - 1, rest covers split to n - 1. With n = 100 and split = 30 they hold 30
                // and 70; a split of 0 makes the first one empty.
                juce::AudioBuffer<float> first (buffer.getArrayOfWritePointers(), 2, split);
                juce::MidiBuffer none;
                plugin->processBlock (first, none);
                parameters[random.nextInt (parameters.size())]->setValue (random.nextFloat());
                juce::AudioBuffer<float> rest (buffer.getArrayOfWritePointers(), 2, split, n - split);
                plugin->processBlock (rest, midi);

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                    {
                        // The finite check comes first because NaN fails every comparison and
                        // would slip past the loudness test. This thread is the only writer of
                        // loudest while it runs, so comparing and then storing loses no update.
                        const float magnitude = std::abs (buffer.getSample (ch, i));
                        if (! std::isfinite (magnitude))
                            finite = false;
                        else if (magnitude > loudest)
                            loudest = magnitude;
                    }
                ++blocks;
            }
        });

    juce::Random random (7);
    const double rates[] = { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 };
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    for (int step = 0; step < 400; ++step)
    {
        switch (random.nextInt (9))
        {
            case 0:
                // Opens the editor if it is closed and deletes it if it is open, so later steps
                // meet the plug-in in both conditions.
                editor.reset (editor == nullptr ? plugin->createEditorIfNeeded() : nullptr);
                break;
            case 1:
            {
                juce::MemoryBlock state;
                plugin->getStateInformation (state);
                plugin->setStateInformation (state.getData(), (int) state.getSize());
                break;
            }
            case 2:
            {
                // A damaged copy of the state: random bytes changed.
                juce::MemoryBlock state (freshState);
                // Up to four bytes change, as positions may repeat. The restore may give any
                // result here; the plug-in just has to go on running within the limits checked at
                // the end.
                for (int k = 0; k < 4; ++k)
                    static_cast<char*> (state.getData())[random.nextInt ((int) state.getSize())] =
                        (char) random.nextInt (256);
                plugin->setStateInformation (state.getData(), (int) state.getSize());
                break;
            }
            case 3:
            {
                const std::lock_guard<std::mutex> lock (callbackLock);
                const int size = 1 + random.nextInt (4096);
                const double rate = rates[random.nextInt ((int) std::size (rates))];
                // (Not setPlayConfigDetails first: JUCE's hosting would then take the new size as
                // already prepared and the plug-in would be sent blocks larger than it was told.)
                if (random.nextBool())
                    plugin->releaseResources();
                plugin->prepareToPlay (rate, size);
                // Stored while the lock is still held, so the audio thread can't combine the new
                // size with the old preparation. The largest size, 4096, fits the 8192 samples
                // allocated there.
                blockSize = size;
                break;
            }
            case 4:
                for (auto* parameter : parameters)
                    parameter->setValueNotifyingHost (random.nextFloat());
                break;
            case 5:
            {
                // Any factory preset, chosen as a host's preset menu does.
                const int program = random.nextInt (plugin->getNumPrograms());
                plugin->setCurrentProgram (program);
                // EXPECT rather than ASSERT while the audio thread runs: an ASSERT would return
                // from the test, and destroying a thread that hasn't been joined ends the whole
                // program.
                EXPECT_EQ (plugin->getCurrentProgram(), program);
                EXPECT_TRUE (plugin->getProgramName (program).isNotEmpty());
                EXPECT_EQ (plugin->getTailLengthSeconds(), 4.0);
                break;
            }
            case 6:
                plugin->setStateInformation (freshState.getData(), (int) freshState.getSize());
                break;
            case 7:
                // The host resizes the open window at its shape: to any zoom from 75 to 200 %.
                if (editor != nullptr)
                {
                    // Dividing by the present height keeps the window's shape, and jmax avoids a
                    // division by 0. At 100 % the width is 1080, so the zoom range gives widths
                    // from 810 to 2160.
                    const double shape = (double) editor->getWidth() / juce::jmax (1, editor->getHeight());
                    const float zoom = 0.75f + 1.25f * random.nextFloat();
                    editor->setSize (juce::roundToInt (1080 * zoom), juce::roundToInt (1080 * zoom / shape));
                }
                break;
            default:
                juce::Thread::sleep (1);
                break;
        }
        // The test blocks the message thread, so what the step posted is delivered here rather
        // than piling up until the end.
        deliverPendingMessages();
    }
    // The editor has to go before the plug-in it belongs to. Here it closes while audio still
    // runs; the join after that makes it certain that no block is in progress when the results are
    // read.
    editor.reset();
    running = false;
    audio.join();

    EXPECT_TRUE (finite.load());
    EXPECT_LE (loudest.load(), 4.0f);
    // Without enough blocks the two checks above would say little, since they pass when nothing
    // was processed.
    EXPECT_GT (blocks.load(), 50);

    // Afterwards, from a clean state, a note sounds.
    plugin->setStateInformation (freshState.getData(), (int) freshState.getSize());
    plugin->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // Random MIDI may have left expression low or the pitch bent, so expression goes to full and
    // the wheel to 8192, its centre, before the note.
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 11, 127), 0);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 8192), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 0);
    float peak = 0.0f;
    // 40 blocks of 512 are 20480 samples, about 0.43 s, with the three events sent in the first
    // block alone.
    for (int i = 0; i < 40; ++i)
    {
        buffer.clear();
        plugin->processBlock (buffer, midi);
        midi.clear();
        peak = std::max (peak, buffer.getMagnitude (0, 512));
    }
    EXPECT_TRUE (measure::allFinite (buffer.getReadPointer (0), 512));
    EXPECT_GT (peak, 0.01f);
}

#ifdef NOLVAR_LV2_BUNDLE
// An LV2 host reads the version from the bundle's description: the release and the minor and
// micro version numbers of 0.5.0.
TEST (Lv2Bundle, CarriesTheProductVersion)
{
    // A missing file gives an empty string, so the assertion below reports the bundle path instead
    // of letting every text check fail.
    const auto description = juce::File (NOLVAR_LV2_BUNDLE).getChildFile ("dsp.ttl").loadFileAsString();
    ASSERT_TRUE (description.isNotEmpty()) << NOLVAR_LV2_BUNDLE;
    EXPECT_TRUE (description.contains ("doap:revision \"" JucePlugin_VersionString "\""));
    // The space and semicolon belong to the search text: without them a minor version of 50 would
    // match as well. These two numbers are written out, so they must be raised by hand with the
    // product version.
    EXPECT_TRUE (description.contains ("lv2:minorVersion 5 ;"));
    EXPECT_TRUE (description.contains ("lv2:microVersion 0 ;"));
    EXPECT_TRUE (description.contains ("<https://quillmoor.com/plugins/nolvar>"));
}

// The maintainer is named, and no address of it is empty: an empty one, <>, resolves to the
// description file itself, which a host would then show as the author's e-mail and homepage.
TEST (Lv2Bundle, NamesItsMaintainerWithoutEmptyAddresses)
{
    const auto description = juce::File (NOLVAR_LV2_BUNDLE).getChildFile ("dsp.ttl").loadFileAsString();
    ASSERT_TRUE (description.isNotEmpty()) << NOLVAR_LV2_BUNDLE;
    EXPECT_TRUE (description.contains ("foaf:name \"Quillmoor\" ;"));
    // Looks at the .ttl files directly in the bundle folder; the false means that subfolders are
    // not searched.
    for (const auto& file :
         juce::File (NOLVAR_LV2_BUNDLE).findChildFiles (juce::File::findFiles, false, "*.ttl"))
        EXPECT_FALSE (file.loadFileAsString().contains ("<>")) << file.getFileName();
}

// An LV2 host's preset menu lists the factory presets.
TEST (Lv2Bundle, ListsTheFactoryPresets)
{
    const auto manifest = juce::File (NOLVAR_LV2_BUNDLE).getChildFile ("manifest.ttl").loadFileAsString();
    ASSERT_TRUE (manifest.isNotEmpty()) << NOLVAR_LV2_BUNDLE;
    int presetCount = 0;
    // Each pass cuts the text off behind the first match, so it gets shorter until none is left,
    // and the number of passes is the number of presets.
    for (auto rest = manifest; rest.contains ("a pset:Preset"); ++presetCount)
        rest = rest.fromFirstOccurrenceOf ("a pset:Preset", false, false);
    EXPECT_EQ (presetCount, (int) factoryPresets().size());
    // The count alone wouldn't notice a wrong name. The closing quote is part of the search, so a
    // preset whose name merely begins another's isn't taken as found.
    for (const auto& preset : factoryPresets())
        EXPECT_TRUE (manifest.contains ("rdfs:label \"" + juce::String (preset.name) + "\"")) << preset.name;
}
#endif
