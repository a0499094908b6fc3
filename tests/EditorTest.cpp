#include "editor/NolvarEditor.h"
#include "helpers/AllocationCounter.h"
#include "helpers/EditorInspection.h"
#include "helpers/MessagePump.h"
#include "helpers/ProcessorHarness.h"
#include "helpers/RecordedInstruments.h"
#include "matching/RecordingFit.h"
#include "presets/FactoryPresets.h"
#include "presets/PresetLibrary.h"
#include "timbre/ProfileFile.h"
#include "timbre/ProfileFitting.h"
#include "timbre/RoomAnalysis.h"

#include <gtest/gtest.h>

#include <thread>

// The window, headless on a virtual display: layout against the design's table, the controls'
// behaviour, the spectrum's numbers, snapshots for a person to look at, and open/close churn.

TEST (Editor, LayoutMatchesTheTableAtBothHeights)
{
    struct Case
    {
        bool developer;
        bool spectrum;
    };
    for (const auto& c :
         { Case { true, false }, Case { true, true }, Case { false, false }, Case { false, true } })
    {
        NolvarProcessor p;
        p.parameters.state.setProperty ("spectrumVisible", c.spectrum, nullptr);
        auto editor = openEditor (p, c.developer);
        auto& e = *editor;
        const int height = c.spectrum ? 690 : 392;
        const auto what = juce::String (c.developer ? "developer " : "") + juce::String (height);
        SCOPED_TRACE (what.toStdString());

        ASSERT_EQ (e.getBounds(), Rect (0, 0, 1080, height));
        EXPECT_EQ (e.getKeyswitchPanel(), Rect (12, 12, 128, height - 24));
        for (int g = 0; g < 3; ++g)
            EXPECT_EQ (e.getGroupHeadingArea (g), Rect (21, 40 + 104 * g, 110, 18));

        const std::pair<const char*, int> keyswitches[] = {
            { "swell", 61 }, { "soft", 86 },     { "short", 111 },   { "auto", 165 },       { "fast", 190 },
            { "off", 215 },  { "trill+1", 269 }, { "trill+2", 294 }, { "continuous", 319 }, { "once", 344 }
        };
        for (const auto& [id, y] : keyswitches)
            EXPECT_EQ (layoutBounds (e, id), Rect (21, y, 76, 22)) << id;
        EXPECT_FALSE (child (e, "recorded").isVisible()) << "no profile with a recorded articulation";

        EXPECT_EQ (e.getSettingsPanel(), Rect (148, 12, 333, 136));
        EXPECT_EQ (e.getSoundPanel(), Rect (489, 12, 246, 136));
        EXPECT_EQ (e.getTitlePanel(), Rect (743, 12, 325, 136));
        EXPECT_EQ (layoutBounds (e, "spectrumToggle"), Rect (148, 152, 110, 24));

        const char* rows[] = { "modWheel", "vibratoAmount", "vibratoSpeed", "trillSpeed" };
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (layoutBounds (e, rows[i]), Rect (274, 40 + 26 * i, 197, 26)) << rows[i];

        const char* knobs[] = { "level", "room", "a4" };
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ (layoutBounds (e, juce::String ("knobLabel.") + knobs[i]),
                       Rect (495 + 78 * i, 36, 78, 16));
            EXPECT_EQ (layoutBounds (e, juce::String ("knob.") + knobs[i]), Rect (495 + 78 * i, 52, 78, 96));
        }

        auto& keyboard = dynamic_cast<juce::MidiKeyboardComponent&> (child (e, "keyboard"));
        EXPECT_EQ (keyboard.getBounds(), Rect (148, height - 128, 920, 116));
        EXPECT_FLOAT_EQ (keyboard.getKeyWidth(), 920.0f / 36.0f);

        const int rowY = height - 162;
        const std::tuple<const char*, int, int> referenceRow[] = {
            { "load", 148, 70 },           { "play", 222, 60 },      { "demo", 286, 90 },
            { "time", 384, 84 },           { "position", 474, 156 }, { "setA", 636, 56 },
            { "setB", 696, 56 },           { "loop", 752, 86 },      { "knobLabel.refLevel", 838, 60 },
            { "knob.refLevel", 898, 170 },
        };
        for (const auto& [id, x, width] : referenceRow)
        {
            auto& component = child (e, id);
            if (c.developer)
                EXPECT_EQ (layoutBounds (e, id), Rect (x, rowY, width, 28)) << id;
            else
                EXPECT_TRUE (component.getBounds().isEmpty()) << id;
            EXPECT_EQ (component.isVisible(), c.developer) << id;
        }

        auto& name = child (e, "referenceName");
        auto& spectrum = child (e, "spectrum");
        if (c.developer)
        {
            EXPECT_EQ (layoutBounds (e, "referenceName"), Rect (148, height - 180, 920, 18));
            EXPECT_EQ (spectrum.getBounds(), Rect (148, 212, 920, c.spectrum ? 298 : 0));
        }
        else
        {
            EXPECT_TRUE (name.getBounds().isEmpty());
            EXPECT_EQ (spectrum.getBounds(), Rect (148, 212, 920, c.spectrum ? 344 : 46));
        }
        EXPECT_EQ (spectrum.isVisible(), c.spectrum);
    }
}

// "Recorded" joins the attack types while the timbre profile carries a recorded articulation: the
// fourth button of the Type group, every button still inside the column (closer together in the
// short window), and gone again with the profile.
TEST (Editor, RecordedButtonOnlyWithARecordedArticulation)
{
    for (bool spectrumShown : { true, false })
    {
        NolvarProcessor p;
        p.parameters.state.setProperty ("spectrumVisible", spectrumShown, nullptr);
        auto editor = openEditor (p, false);
        auto& e = *editor;
        SCOPED_TRACE (spectrumShown ? "with the spectrum" : "without the spectrum");
        ASSERT_EQ (p.setTimbreProfile (shippedTimbreText ("oboe.profile")), "");
        e.refresh();
        ASSERT_TRUE (child (e, "recorded").isVisible());
        EXPECT_TRUE (button (e, "recorded").getToggleState());

        const char* order[] = { "swell", "soft",    "short",   "recorded",   "auto", "fast",
                                "off",   "trill+1", "trill+2", "continuous", "once" };
        int previousBottom = 0;
        for (const char* id : order)
        {
            const auto bounds = layoutBounds (e, id);
            EXPECT_GE (bounds.getY(), previousBottom) << id;
            EXPECT_TRUE (e.getKeyswitchPanel().contains (bounds)) << id;
            EXPECT_EQ (bounds.getX(), 21) << id;
            previousBottom = bounds.getBottom();
        }
        EXPECT_EQ (layoutBounds (e, "recorded").getY(),
                   layoutBounds (e, "short").getBottom() + (spectrumShown ? 3 : 1));

        click (e, "swell");
        EXPECT_EQ (p.articulationType.load(), 0);
        click (e, "recorded");
        EXPECT_EQ (p.articulationType.load(), 3);
        if (spectrumShown)
            writeSnapshot (e, "editor-recorded-articulation");

        p.resetTimbre();
        e.refresh();
        EXPECT_FALSE (child (e, "recorded").isVisible());
        EXPECT_EQ (layoutBounds (e, "once"), Rect (21, 344, 76, 22)) << "back to the table's layout";
    }
}

TEST (Editor, KeyswitchButtonsWriteTheControls)
{
    NolvarProcessor p;
    auto editor = openEditor (p, false);
    auto& e = *editor;
    e.refresh();

    // "Trill +2" while "Trill +1" is on: mode 2, and +1 still looks on until the next refresh.
    click (e, "trill+1");
    EXPECT_EQ (p.trillMode.load(), 1);
    p.trillOnceUsed = 1;
    click (e, "trill+2");
    EXPECT_EQ (p.trillMode.load(), 2);
    EXPECT_EQ (p.trillOnceUsed.load(), 0);
    EXPECT_TRUE (button (e, "trill+1").getToggleState());
    e.refresh();
    EXPECT_FALSE (button (e, "trill+1").getToggleState());

    // Clicking the lit one turns the trill off and re-arms the once-only trill.
    p.trillOnceUsed = 1;
    click (e, "trill+2");
    EXPECT_EQ (p.trillMode.load(), 0);
    EXPECT_EQ (p.trillOnceUsed.load(), 0);

    // "Fast", "Off", then "Auto": back to slow vibrato.
    for (const char* id : { "fast", "off", "auto" })
    {
        click (e, id);
    }
    EXPECT_TRUE (p.vibratoOn.load());
    EXPECT_FALSE (p.vibratoFast.load());

    struct Case
    {
        const char* id;
        std::function<bool()> holds;
    };
    const Case cases[] = {
        { "soft", [&p] { return p.articulationType.load() == 1; } },
        { "short", [&p] { return p.articulationType.load() == 2; } },
        { "swell", [&p] { return p.articulationType.load() == 0; } },
        { "once", [&p] { return ! p.trillContinuous.load(); } },
        { "continuous", [&p] { return p.trillContinuous.load(); } },
    };
    for (const auto& c : cases)
    {
        click (e, c.id);
        EXPECT_TRUE (c.holds()) << c.id;
    }

    // The Settings sliders write their members.
    slider (e, "vibratoSpeed").setValue (1.3, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (p.vibratoSpeed.load(), 1.3f);
    slider (e, "modWheel").setValue (0.8, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (p.modWheel.load(), 0.8f);
}

TEST (Editor, RefreshFollowsTheProcessor)
{
    NolvarProcessor p;
    p.prepareToPlay (48000.0, 256);
    auto editor = openEditor (p, true);
    auto& e = *editor;

    // Keyswitches played from MIDI move the highlight.
    renderProcessor (p, 256, 256,
                     { { 0, noteOn (26) }, { 1, noteOn (27) }, { 2, noteOn (31) }, { 3, noteOn (34) } });
    e.refresh();
    EXPECT_TRUE (button (e, "short").getToggleState());
    EXPECT_FALSE (button (e, "swell").getToggleState());
    EXPECT_TRUE (button (e, "fast").getToggleState());
    EXPECT_FALSE (button (e, "auto").getToggleState());
    EXPECT_TRUE (button (e, "trill+2").getToggleState());
    EXPECT_TRUE (button (e, "once").getToggleState());

    renderProcessor (p, 256, 256, { { 0, controller (1, 127) } });
    e.refresh();
    EXPECT_EQ (slider (e, "modWheel").getValue(), 1.0);

    // "Ref + synth" only requests: its text changes once the audio thread has started the demo
    // (looping, so that without a reference it keeps running).
    p.referencePlayer.setLoopEnabled (true);
    click (e, "demo");
    EXPECT_EQ (p.demo.request.load(), 1);
    e.refresh();
    EXPECT_EQ (button (e, "demo").getButtonText(), "Ref + synth");
    renderProcessor (p, 256, 256);
    e.refresh();
    EXPECT_EQ (button (e, "demo").getButtonText(), "Stop demo");
    // While the demo owns the transport its controls rest; the loop switch shows the player's.
    for (const char* id : { "play", "position", "setA", "setB" })
        EXPECT_FALSE (child (e, id).isEnabled()) << id;
    EXPECT_TRUE (button (e, "loop").getToggleState());
    click (e, "demo");
    EXPECT_EQ (p.demo.request.load(), 2);
    renderProcessor (p, 256, 256);
    e.refresh();
    for (const char* id : { "play", "position", "setA", "setB" })
        EXPECT_TRUE (child (e, id).isEnabled()) << id;

    EXPECT_EQ (NolvarEditor::formatTime (75 * 60 + 3), "75:03");
    EXPECT_EQ (NolvarEditor::formatTime (59.9), "0:59");
    EXPECT_EQ (dynamic_cast<juce::Label&> (child (e, "time")).getText(), "0:00 / 0:00");
}

TEST (Editor, ReopenedWindowShowsTheLoopAndValueBoxesHaveNoOutline)
{
    NolvarProcessor p;
    p.referencePlayer.setLoopEnabled (true);
    auto editor = openEditor (p, true);
    editor->refresh();
    EXPECT_TRUE (button (*editor, "loop").getToggleState());
    click (*editor, "loop");
    EXPECT_FALSE (p.referencePlayer.isLoopEnabled()) << "one click stops the loop";

    int valueBoxes = 0;
    for (auto* component : controlsOf (*editor))
        if (auto* s = dynamic_cast<juce::Slider*> (component))
            for (auto* inner : s->getChildren())
                if (auto* box = dynamic_cast<juce::Label*> (inner))
                {
                    ++valueBoxes;
                    EXPECT_TRUE (box->findColour (juce::Label::outlineColourId).isTransparent())
                        << s->getComponentID();
                    EXPECT_EQ (box->findColour (juce::Label::textColourId), juce::Colours::white)
                        << s->getComponentID();
                }
    EXPECT_EQ (valueBoxes, 8);
}

TEST (Editor, HeldSlidersAreLeftAloneAndThePositionSeeksOnlyUnderTheMouse)
{
    juce::TemporaryFile wavFile (".wav");
    {
        auto stream = std::make_unique<juce::FileOutputStream> (wavFile.getFile());
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (stream.release(), 48000.0, 1, 16, {}, 0));
        juce::AudioBuffer<float> silence (1, 48000 * 10);
        silence.clear();
        writer->writeFromAudioSampleBuffer (silence, 0, silence.getNumSamples());
    }

    NolvarProcessor p;
    p.prepareToPlay (48000.0, 256);
    ASSERT_TRUE (p.loadReference (wavFile.getFile()));
    auto editor = openEditor (p, true);
    auto& e = *editor;
    e.addToDesktop (0);
    e.setVisible (true);
    auto& position = slider (e, "position");
    position.setRange (0.0, 10.0, 0.01);

    // The refresh sets the position without seeking.
    p.referencePlayer.setPosition (2.0);
    e.refresh();
    EXPECT_NEAR (position.getValue(), 2.0, 0.01);

    {
        // Pressing at the middle of the slider seeks there; the refresh leaves it alone meanwhile.
        MousePress press (e, position, position.getLocalBounds().getCentre());
        EXPECT_TRUE (position.isMouseButtonDown());
        EXPECT_NEAR (p.referencePlayer.getCurrentPosition(), position.getValue(), 0.02);
        const double held = position.getValue();
        p.referencePlayer.setPosition (8.0);
        e.refresh();
        EXPECT_EQ (position.getValue(), held);
    }
    e.refresh();
    EXPECT_NEAR (position.getValue(), 8.0, 0.01);

    // A held mod-wheel slider is not moved by CC1 arriving; after release it jumps to it.
    auto& wheel = slider (e, "modWheel");
    {
        MousePress press (e, wheel, { 5, wheel.getHeight() / 2 });
        const double held = wheel.getValue();
        p.modWheel = 0.9f;
        e.refresh();
        EXPECT_EQ (wheel.getValue(), held);
    }
    e.refresh();
    EXPECT_FLOAT_EQ ((float) wheel.getValue(), 0.9f);
    e.removeFromDesktop();
}

TEST (Editor, SpectrumChoiceIsSavedAndSurvivesReopening)
{
    NolvarProcessor p;
    {
        auto editor = openEditor (p, false);
        EXPECT_EQ (editor->getHeight(), 690);
        click (*editor, "spectrumToggle");
        EXPECT_EQ (editor->getHeight(), 392);
        EXPECT_FALSE (child (*editor, "spectrum").isVisible());
        EXPECT_FALSE ((bool) p.parameters.state.getProperty ("spectrumVisible"));
    }
    {
        auto editor = openEditor (p, false);
        EXPECT_EQ (editor->getHeight(), 392);
        EXPECT_FALSE (button (*editor, "spectrumToggle").getToggleState());
    }

    juce::MemoryBlock state;
    p.getStateInformation (state);
    NolvarProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    auto editor = openEditor (restored, false);
    EXPECT_EQ (editor->getHeight(), 392);
    click (*editor, "spectrumToggle");
    EXPECT_EQ (editor->getHeight(), 690);
    EXPECT_TRUE (child (*editor, "spectrum").isVisible());
}

TEST (Editor, VersionLineAndDeveloperName)
{
    NolvarProcessor p;
    auto editor = openEditor (p, false);
    EXPECT_EQ (editor->getVersionLine(), "version 0.5 VST3");

    struct Case
    {
        const char* name;
        bool developer;
    };
    for (const auto& c :
         { Case { "Nolvar_dev", true }, Case { "Nolvar_DEV", true }, Case { "Nolvar_Dev", true },
           Case { "Nolvar_dev2", false }, Case { "Nolvar", false }, Case { "dev", false } })
        EXPECT_EQ (isDeveloperExecutableName (c.name), c.developer) << c.name;
}

TEST (Spectrum, ReadsLevelsAtTheRightPlace)
{
    NolvarProcessor p;
    SpectrumView view (p);
    view.setBounds (0, 0, 920, 344);
    const auto plot = view.getPlotArea();
    EXPECT_EQ (plot, juce::Rectangle<float> (34.0f, 8.0f, 852.0f, 314.0f));

    // Silence lies on the bottom line.
    view.updateSpectra();
    const auto silent = view.buildSpectrumPath (view.getSynthSpectrum());
    EXPECT_FLOAT_EQ (silent.getBounds().getY(), plot.getBottom());
    EXPECT_FLOAT_EQ (silent.getBounds().getHeight(), 0.0f);

    // A sine of amplitude 0.1 centred on a bin reads -20 dB; at 1 kHz, a third of a bin off centre,
    // the Hann window's scalloping takes 0.63 dB off. Either is drawn at 61 % of the plot's width.
    const double binCentred = 341.0 * 48000.0 / 16384.0;
    for (int i = 0; i < 16384; ++i)
        p.synthTap.push (0.1f * (float) std::sin (6.283185307179586 * binCentred * i / 48000.0));
    for (int refresh = 0; refresh < 30; ++refresh)
        view.updateSpectra();
    EXPECT_NEAR (10.0f * std::log10 (view.getSynthSpectrum()[341]), -20.0f, 0.05f);

    for (int i = 0; i < 16384; ++i)
        p.synthTap.push (0.1f * (float) std::sin (6.283185307179586 * 1000.0 * i / 48000.0));
    view.updateSpectra();
    const float stepFrom = 0.01f; // -20 dB power of the bin-centred tone
    const float afterStep = view.getSynthSpectrum()[341];
    for (int refresh = 0; refresh < 30; ++refresh)
        view.updateSpectra();

    const auto& spectrum = view.getSynthSpectrum();
    const auto peakBin =
        (size_t) std::distance (spectrum.begin(), std::max_element (spectrum.begin(), spectrum.end()));
    EXPECT_NEAR ((double) peakBin * 48000.0 / 16384.0, 1000.0, 3.0);
    const float levelDb = 10.0f * std::log10 (spectrum[peakBin]);
    EXPECT_NEAR (levelDb, -20.63f, 0.05f);
    // One refresh after the step moved the smoothed power 35 % of the way to its new value.
    EXPECT_NEAR (afterStep, stepFrom + 0.35f * (spectrum[peakBin] - stepFrom), 2.0e-4f);

    const auto curve = view.buildSpectrumPath (spectrum);
    const float topY = curve.getBounds().getY();
    const float expectedY = plot.getBottom() - (levelDb + 100.0f) * plot.getHeight() / 90.0f;
    EXPECT_NEAR (topY, expectedY, 0.5f);
    const float expectedX = plot.getX() + plot.getWidth() * std::log (1000.0f / 60.0f) / std::log (100.0f);
    EXPECT_NEAR (expectedX - plot.getX(), 0.611f * plot.getWidth(), 1.0f);
    // The curve is highest in the column of 1 kHz.
    juce::Point<float> highest (0.0f, 1.0e9f);
    juce::Path::Iterator points (curve);
    while (points.next())
        if (points.y1 < highest.y)
            highest = { points.x1, points.y1 };
    EXPECT_NEAR (highest.x, expectedX, 2.0f);

    // Small views: no plot height below 31 pixels, no curve at 68 pixels or narrower.
    view.setBounds (0, 0, 400, 30);
    EXPECT_EQ (view.getPlotArea().getHeight(), 0.0f);
    view.setBounds (0, 0, 68, 200);
    EXPECT_TRUE (view.buildSpectrumPath (spectrum).isEmpty());
}

TEST (Editor, Snapshots)
{
    // A note and a reference tone playing, so the spectrum shows both curves.
    NolvarProcessor p;
    p.prepareToPlay (48000.0, 512);
    renderProcessor (p, 48000, 512, { { 0, noteOn (67) } });
    for (int i = 0; i < 32768; ++i)
        p.referenceTap.push (0.05f * (float) (std::sin (6.2831853 * 392.0 * i / 48000.0) +
                                              0.5 * std::sin (6.2831853 * 784.0 * i / 48000.0)));

    for (bool developer : { false, true })
        for (bool spectrumShown : { true, false })
        {
            p.parameters.state.setProperty ("spectrumVisible", spectrumShown, nullptr);
            auto editor = openEditor (p, developer);
            settleSpectra (*editor);
            writeSnapshot (*editor, juce::String ("editor-") + (developer ? "developer-" : "") +
                                        juce::String (editor->getHeight()));
        }
    SUCCEED() << "snapshots in " << NOLVAR_TEST_OUTPUT_DIR;
}

TEST (Editor, OpeningAndClosingWhileAudioRunsLeaksNothing)
{
    NolvarProcessor p;
    p.prepareToPlay (48000.0, 256);

    std::atomic<bool> running { true };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            int block = 0;
            while (running)
            {
                midi.clear();
                if (block++ % 100 == 0)
                    midi.addEvent (noteOn (60 + block % 12), 0);
                p.processBlock (buffer, midi);
            }
        });

    auto cycle = [&p] (int index)
    {
        auto editor = std::make_unique<NolvarEditor> (p, index % 2 == 0);
        editor->refresh();
        editor->createComponentSnapshot (editor->getLocalBounds());
        editor.reset();
        deliverPendingMessages();
    };
    // The first hundred fill whatever caches fill once (fonts, glyphs, images); a second hundred
    // must leave nothing more behind.
    for (int i = 0; i < 100; ++i)
        cycle (i);
    const auto before = liveHeapBlocks();
    for (int i = 0; i < 100; ++i)
        cycle (i);
    const auto after = liveHeapBlocks();

    running = false;
    audio.join();
    EXPECT_LE (after - before, 10) << "heap blocks left behind by 100 editors";
}

TEST (LookAndFeel, KnobGeometryAndKeyswitchFont)
{
    // The worked example: a 78 x 80 rotary area.
    const auto knob = NolvarLookAndFeel::knobGeometry (0, 0, 78, 80);
    EXPECT_FLOAT_EQ (knob.centreX, 39.0f);
    EXPECT_FLOAT_EQ (knob.centreY, 40.0f);
    EXPECT_FLOAT_EQ (knob.radius, 30.0f);
    EXPECT_FLOAT_EQ (knob.arcRadius, 28.5f);
    EXPECT_FLOAT_EQ (knob.knobRadius, 24.0f);

    // Too small an area gives a zero radius rather than a negative box.
    EXPECT_FLOAT_EQ (NolvarLookAndFeel::knobGeometry (0, 0, 10, 80).radius, 0.0f);

    KeyswitchLookAndFeel keyswitchLook;
    KeyswitchButton button ("Swell", "C1");
    for (int height : { 10, 22, 60 })
        EXPECT_FLOAT_EQ (keyswitchLook.getTextButtonFont (button, height).getHeight(), 13.5f);
    EXPECT_EQ (button.noteName, "C1");
    EXPECT_EQ (button.getButtonText(), "Swell");

    // A knob at its minimum and maximum draws without trouble at the layout's size.
    NolvarLookAndFeel look;
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    juce::Image image (juce::Image::ARGB, 78, 80, true);
    juce::Graphics g (image);
    for (float position : { 0.0f, 1.0f })
        look.drawRotarySlider (g, 0, 0, 78, 80, position, 3.77f, 8.8f, slider);
    EXPECT_NE (image.getPixelAt (39, 40).getAlpha(), 0); // the knob body
}

TEST (Editor, TuningSitsUnderTheCaptionAndFilesCanBeDropped)
{
    const auto folder = juce::File::createTempFile ("drops");
    folder.createDirectory();
    const auto scale = juce::File (NOLVAR_TUNINGS_DIR).getChildFile ("meantone-quarter-comma.scl");
    const auto recording = folder.getChildFile ("take.wav");
    {
        juce::AudioBuffer<float> tone (2, 4800);
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (0, i, 0.25f * std::sin (0.06f * (float) i));
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (recording.createOutputStream().release(), 48000.0, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
    }
    const auto brokenScale = folder.getChildFile ("broken.scl");
    brokenScale.replaceWithText ("broken\n3\n100.0\n");
    const auto notAudio = folder.getChildFile ("notes.wav");
    notAudio.replaceWithText ("not audio");

    for (const bool developer : { false, true })
    {
        NolvarProcessor p;
        auto editor = openEditor (p, developer);
        auto& e = *editor;
        SCOPED_TRACE (developer ? "developer" : "plug-in");

        // In the title panel's free space, clear of the caption's two lines, every layout rectangle
        // where it was.
        auto& tuning = button (e, "tuning");
        EXPECT_EQ (tuning.getBounds(), Rect (753, 94, 305, 24));
        EXPECT_TRUE (e.getTitlePanel().contains (tuning.getBounds()));
        EXPECT_GE (tuning.getY(), e.getTitlePanel().getY() + 50 + 2 * 16);
        EXPECT_EQ (tuning.getButtonText(), "Tuning: 12-TET");

        // A dropped scale retunes; a dropped recording becomes the reference in the developer
        // build only, and a file no format reads changes nothing.
        EXPECT_TRUE (e.isInterestedInFileDrag ({ scale.getFullPathName() }));
        e.filesDropped ({ scale.getFullPathName() }, 10, 10);
        e.refresh();
        EXPECT_EQ (tuning.getButtonText(), "Tuning: meantone-quarter-comma");

        // A file that does not parse says why in a message box and changes nothing.
        e.filesDropped ({ brokenScale.getFullPathName() }, 10, 10);
        deliverPendingMessages();
        auto* modal = juce::Component::getCurrentlyModalComponent();
        ASSERT_NE (dynamic_cast<juce::AlertWindow*> (modal), nullptr);
        EXPECT_EQ (modal->getName(), "Tuning not changed");
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        deliverPendingMessages();
        e.refresh();
        EXPECT_EQ (tuning.getButtonText(), "Tuning: meantone-quarter-comma");

        EXPECT_EQ (e.isInterestedInFileDrag ({ recording.getFullPathName() }), developer);
        EXPECT_FALSE (e.isInterestedInFileDrag ({ recording.getFullPathName(), scale.getFullPathName() }));
        const auto before = p.referencePlayer.getName();
        e.filesDropped ({ recording.getFullPathName() }, 10, 10);
        const auto expected = developer ? juce::String ("take.wav") : before;
        EXPECT_EQ (p.referencePlayer.getName(), expected);
        e.filesDropped ({ notAudio.getFullPathName() }, 10, 10);
        EXPECT_EQ (p.referencePlayer.getName(), expected);
        if (developer)
        {
            // A file that is not a recording is refused with a box, not in silence.
            deliverPendingMessages();
            auto* box = juce::ModalComponentManager::getInstance()->getModalComponent (0);
            ASSERT_NE (box, nullptr);
            EXPECT_EQ (box->getName(), "Reference not loaded");
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            deliverPendingMessages();
        }

        // A restored project moves every Settings slider.
        p.vibratoAmount = 0.6f;
        p.trillSpeed = 1.3f;
        e.refresh();
        EXPECT_FLOAT_EQ ((float) slider (e, "vibratoAmount").getValue(), 0.6f);
        EXPECT_FLOAT_EQ ((float) slider (e, "trillSpeed").getValue(), 1.3f);
    }
    folder.deleteRecursively();
}

// The timbre line sits under the tuning's; profiles load, save and return to the instrument's
// own; in the developer build the loaded reference is matched on a background thread (the window
// keeps refreshing meanwhile), and a cancelled or failed match changes nothing.
TEST (Editor, TimbreLineLoadsSavesAndMatchesTheReference)
{
    const auto folder = juce::File::createTempFile ("timbre");
    folder.createDirectory();
    // Held harmonic notes with vibrato: something to match.
    const auto recording = folder.getChildFile ("reed.wav");
    {
        const double rate = 44100.0;
        juce::AudioBuffer<float> notes (1, (int) (4.0 * rate));
        double phase = 0.0;
        for (int i = 0; i < notes.getNumSamples(); ++i)
        {
            const double t = i / rate, f0 = t < 2.0 ? 293.66 : 440.0, inNote = std::fmod (t, 2.0);
            phase += 6.283185307179586 * f0 * std::pow (2.0, 0.2 / 12.0 * std::sin (31.4 * t)) / rate;
            double sum = 0.0;
            for (int k = 1; k <= 10; ++k)
                sum += std::pow (0.6, k) * std::sin (k * phase);
            notes.setSample (0, i,
                             (float) (0.3 * std::min ({ 1.0, inNote / 0.05, (2.0 - inNote) / 0.05 }) * sum));
        }
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
            recording.createOutputStream().release(), rate, 1, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (notes, 0, notes.getNumSamples());
    }
    const auto silence = folder.getChildFile ("silence.wav");
    {
        juce::AudioBuffer<float> quiet (1, 3 * 44100);
        quiet.clear();
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
            silence.createOutputStream().release(), 44100.0, 1, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (quiet, 0, quiet.getNumSamples());
    }

    NolvarProcessor p;
    auto editor = openEditor (p, true);
    auto& e = *editor;
    auto& timbre = button (e, "timbre");
    EXPECT_EQ (layoutBounds (e, "timbre"), Rect (753, 120, 305, 24));
    EXPECT_TRUE (e.getTitlePanel().contains (layoutBounds (e, "timbre")));
    EXPECT_FALSE (layoutBounds (e, "timbre").intersects (layoutBounds (e, "tuning")));
    auto& line = e.getTimbreLine();
    EXPECT_EQ (timbre.getButtonText(), "Timbre: the instrument's own");

    auto waitForMatch = [&]
    {
        for (int i = 0; i < 600 && line.isMatching(); ++i)
        {
            juce::Thread::sleep (50);
            e.refresh();
            deliverPendingMessages();
        }
        return ! line.isMatching();
    };

    // Matching needs a reference; then it runs in the background with its progress bar.
    ASSERT_TRUE (p.loadReference (recording));
    ASSERT_TRUE (line.startMatchingReference());
    e.refresh();
    EXPECT_TRUE (child (e, "matchProgress").isVisible());
    EXPECT_TRUE (child (e, "cancelMatch").isVisible());
    EXPECT_FALSE (timbre.isVisible());
    ASSERT_TRUE (waitForMatch());
    EXPECT_TRUE (timbre.isVisible());
    EXPECT_FALSE (child (e, "matchProgress").isVisible());
    EXPECT_EQ (timbre.getButtonText(), "Timbre: reed");
    const auto matched = p.getTimbreProfileText();
    EXPECT_TRUE (matched.contains ("recording: reed.wav"));

    // Saved, returned to the instrument's own, loaded back.
    const auto saved = folder.getChildFile ("reed.profile");
    ASSERT_TRUE (line.saveFile (saved));
    p.resetTimbre();
    e.refresh();
    EXPECT_EQ (timbre.getButtonText(), "Timbre: the instrument's own");
    line.loadFile (saved);
    e.refresh();
    EXPECT_EQ (timbre.getButtonText(), "Timbre: reed");
    EXPECT_EQ (p.getTimbreProfileText(), matched);

    // A cancelled match and a reference that cannot be matched leave the timbre as it was; the
    // latter says why. (From the instrument's own timbre, so a match that went on would show.)
    p.resetTimbre();
    ASSERT_TRUE (line.startMatchingReference());
    line.cancelMatching();
    ASSERT_TRUE (waitForMatch());
    EXPECT_TRUE (p.getTimbreProfileText().isEmpty());
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
    line.loadFile (saved);

    ASSERT_TRUE (p.loadReference (silence));
    ASSERT_TRUE (line.startMatchingReference());
    ASSERT_TRUE (waitForMatch());
    deliverPendingMessages();
    auto* modal = juce::Component::getCurrentlyModalComponent();
    ASSERT_NE (dynamic_cast<juce::AlertWindow*> (modal), nullptr);
    EXPECT_EQ (modal->getName(), "Timbre not changed");
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    deliverPendingMessages();
    EXPECT_EQ (p.getTimbreProfileText(), matched);

    // A profile file that does not read changes nothing either.
    const auto broken = folder.getChildFile ("broken.profile");
    broken.replaceWithText ("# Nolvar timbre profile\nname: x\nenvBase: 1 2 3\n");
    line.loadFile (broken);
    deliverPendingMessages();
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    deliverPendingMessages();
    EXPECT_EQ (p.getTimbreProfileText(), matched);

    // A profile fitted in a room names it in short, within the line, and in full as its tooltip.
    const auto inRoom = folder.getChildFile ("hall.profile");
    ASSERT_TRUE (matched.contains ("room: none\n"));
    inRoom.replaceWithText (matched.replace ("name: reed", "name: Oboe (FluidR3 GM)")
                                .replace ("room: none", "room: 1.449 -13.10 0.050"));
    line.loadFile (inRoom);
    e.refresh();
    EXPECT_EQ (timbre.getButtonText(),
               juce::String (juce::CharPointer_UTF8 ("Timbre: Oboe (FluidR3 GM) (room 1.4 s, \xe2\x88\x92"
                                                     "13 dB)")));
    EXPECT_TRUE (timbre.getTooltip().endsWith (
        juce::String (juce::CharPointer_UTF8 ("\nroom: T60 1.4 s, reverberant level \xe2\x88\x92"
                                              "13 dB"))));
    auto& nameButton = e.getTimbreLine().getNameButton();
    const auto font = nameButton.getLookAndFeel().getTextButtonFont (nameButton, nameButton.getHeight());
    EXPECT_LE (font.getStringWidthFloat (timbre.getButtonText()), (float) timbre.getWidth());
    writeSnapshot (e, "editor-timbre-in-a-room");
    line.loadFile (saved);

    // Closing the window while a match runs stops it.
    ASSERT_TRUE (p.loadReference (recording));
    ASSERT_TRUE (line.startMatchingReference());
    editor.reset();

    // In the player's window too, a recording the player chooses is fitted in the background; the
    // new profile plays and a box offers to save it.
    NolvarProcessor player;
    auto playerEditor = openEditor (player, false);
    auto& playerLine = playerEditor->getTimbreLine();
    ASSERT_TRUE (playerLine.startFittingRecording (recording));
    EXPECT_TRUE (child (*playerEditor, "matchProgress").isVisible());
    for (int i = 0; i < 600 && playerLine.isMatching(); ++i)
    {
        juce::Thread::sleep (50);
        playerEditor->refresh();
        deliverPendingMessages();
    }
    ASSERT_FALSE (playerLine.isMatching());
    deliverPendingMessages();
    EXPECT_EQ (button (*playerEditor, "timbre").getButtonText(), "Timbre: reed");
    auto* offer = juce::Component::getCurrentlyModalComponent();
    ASSERT_NE (dynamic_cast<juce::AlertWindow*> (offer), nullptr);
    EXPECT_EQ (offer->getName(), "Timbre fitted");
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    deliverPendingMessages();
    // A file that is no recording is refused with the reason; the timbre stays.
    EXPECT_FALSE (playerLine.startFittingRecording (broken));
    deliverPendingMessages();
    EXPECT_NE (dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent()), nullptr);
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    deliverPendingMessages();
    EXPECT_EQ (button (*playerEditor, "timbre").getButtonText(), "Timbre: reed");
    playerEditor.reset();
    folder.deleteRecursively();
}

// For a person to look at: the spectrum of a held C4 beside the recorded oboe's (fluidsynth's
// General MIDI oboe), with the instrument's own timbre and with one fitted to an oboe scale.
// The onset of a note played with the shipped oboe profile beside the same note's onset recorded:
// the spectrum's transform window (16384 samples) holds each note's first 0.3 s and the silence
// before it, once with the recorded articulation and once with Swell, for a person to compare.
TEST (Editor, RecordedOboeOnsetSnapshotBesideItsRecording)
{
    if (! recorded::canPlayRecordedInstruments())
        GTEST_SKIP() << "needs fluidsynth and fluid-soundfont-gm (scripts/setup installs both)";
    double rate = 0.0;
    const int note = 61; // C#4, low in the oboe's range
    const auto recording = recorded::recordedInstrument (recorded::oboe, { note }, 2.0, 85, rate, 0.5);
    ASSERT_GT (recording.size(), (size_t) (1.5 * rate));
    const double onsetSeconds = 0.3;
    const auto windowLength = (size_t) SpectrumView::fftSize;
    const auto recordedEnd = (size_t) ((0.5 + onsetSeconds) * rate);

    for (const int attackKeyswitch : { 35, 24 })
    {
        NolvarProcessor p;
        setParameter (p, "room", 0.0f);
        ASSERT_EQ (p.setTimbreProfile (shippedTimbreText ("oboe.profile")), "");
        setParameter (p, "a4", 440.0f);
        p.prepareToPlay (rate, 512);
        const auto noteOnAt = (juce::int64) windowLength;
        renderProcessor (p, noteOnAt + (juce::int64) (onsetSeconds * rate), 512,
                         { { 0, noteOn (attackKeyswitch) }, { noteOnAt, noteOn (note) } });
        for (size_t i = recordedEnd - windowLength; i < recordedEnd; ++i)
            p.referenceTap.push (recording[i]);
        auto editor = openEditor (p, true);
        settleSpectra (*editor);
        writeSnapshot (*editor, attackKeyswitch == 35 ? "oboe-onset-recorded" : "oboe-onset-swell");
    }
}

// A held-out note's release, played with a profile fitted to a phrase recorded in a room, beside
// the same note recorded dry: the transform window (16384 samples) ends 0.3 s after the note-off,
// so that it holds the release and little of the note before it. A fit that took the room's tail
// for the instrument's release would ring on here; a person compares the two.
TEST (Editor, ReleaseFittedInARoomSnapshotBesideTheDryNote)
{
    if (! recorded::canPlayRecordedInstruments())
        GTEST_SKIP() << "needs fluidsynth and fluid-soundfont-gm (scripts/setup installs both)";
    double rate = 0.0;
    auto phrase = recorded::recordedPhrase (
        recorded::oboe, recorded::melody (58, 91, 1, recorded::MelodySpan::wholeRange), rate);
    ASSERT_FALSE (phrase.empty());
    RoomReverb::Parameters hall;
    hall.decaySeconds = 1.5f;
    hall.mix = 0.1f;
    phrase.resize (phrase.size() + (size_t) (1.5 * rate), 0.0f);
    const auto inRoom = timbre::monoThroughRoom (phrase, rate, hall);
    timbre::RecordingAnalyser analyser (rate);
    const auto fitting = timbre::fitProfile (inRoom, analyser, nullptr);
    ASSERT_TRUE (fitting.articulation.has_value());
    ASSERT_TRUE (fitting.room.found());
    timbre::ProfileFile file;
    file.name = "Oboe, phrase in a room";
    file.profile = fitting.fit.profile;
    file.articulation = fitting.articulation;
    file.room = fitting.room;

    const int note = 70;
    const double start = 0.5, held = 2.0, after = 0.3;
    const auto recording = recorded::recordedInstrument (recorded::oboe, { note }, held, 85, rate, start);
    ASSERT_GT (recording.size(), (size_t) ((start + held + after) * rate));
    const auto windowLength = (size_t) SpectrumView::fftSize;
    const auto windowEnd = (size_t) ((start + held + after) * rate);

    NolvarProcessor p;
    setParameter (p, "room", 0.0f);
    ASSERT_EQ (p.setTimbreProfile (timbre::writeProfileFile (file)), "");
    setParameter (p, "a4", 440.0f);
    p.prepareToPlay (rate, 512);
    const auto noteOnAt = (juce::int64) (start * rate), noteOffAt = (juce::int64) ((start + held) * rate);
    renderProcessor (p, (juce::int64) windowEnd, 512,
                     { { 0, noteOn (35) }, { noteOnAt, noteOn (note) }, { noteOffAt, noteOff (note) } });
    for (size_t i = windowEnd - windowLength; i < windowEnd; ++i)
        p.referenceTap.push (recording[i]);
    auto editor = openEditor (p, true);
    settleSpectra (*editor);
    writeSnapshot (*editor, "oboe-release-fitted-in-a-room");
}

TEST (Editor, FittedOboeSnapshotBesideItsRecording)
{
    if (! recorded::canPlayRecordedInstruments())
        GTEST_SKIP() << "needs fluidsynth and fluid-soundfont-gm (scripts/setup installs both)";
    const auto folder = juce::File::createTempFile ("oboe");
    folder.createDirectory();
    auto writeRecording = [&] (const char* name, const std::vector<float>& mono, double rate)
    {
        const auto file = folder.getChildFile (name);
        juce::AudioBuffer<float> audio (1, (int) mono.size());
        audio.copyFrom (0, 0, mono.data(), (int) mono.size());
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (file.createOutputStream().release(), rate, 1, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        return file;
    };
    std::vector<float> scale;
    double rate = 0.0;
    for (const int velocity : { 50, 85, 120 })
    {
        const auto part = recorded::recordedInstrument (
            recorded::oboe, { 58, 60, 62, 64, 65, 67, 69, 71, 72, 74, 76, 77, 79, 81, 83, 84 }, 0.5, velocity,
            rate);
        scale.insert (scale.end(), part.begin(), part.end());
    }
    ASSERT_FALSE (scale.empty());
    RecordingFit fit (writeRecording ("oboe-scale.wav", scale, rate), {}, "GM oboe");
    const auto outcome = fit.run();
    ASSERT_TRUE (outcome.error.isEmpty()) << outcome.error;
    const auto c4 = recorded::recordedInstrument (recorded::oboe, { 60 }, 2.0, 85, rate);
    ASSERT_GT (c4.size(), (size_t) (1.8 * rate));

    for (const bool fitted : { false, true })
    {
        NolvarProcessor p;
        if (fitted)
        {
            ASSERT_TRUE (p.setTimbreProfile (
                              juce::String::fromUTF8 (timbre::writeProfileFile (outcome.profile).c_str()))
                             .isEmpty());
        }
        p.prepareToPlay (rate, 512);
        renderProcessor (p, (juce::int64) (2.5 * rate), 512, { { 0, noteOn (60) } });
        for (size_t i = (size_t) (0.8 * rate); i < (size_t) (1.8 * rate); ++i)
            p.referenceTap.push (c4[i]);
        auto editor = openEditor (p, true);
        settleSpectra (*editor);
        writeSnapshot (*editor, fitted ? "oboe-c4-fitted" : "oboe-c4-own");
    }
    folder.deleteRecursively();
}

// At every zoom each control sits on its 100 % rectangle scaled, the window keeps its shape when
// the host resizes it, and the zoom is saved with the project and remembered for new windows.
TEST (Editor, ZoomScalesTheWholeLayout)
{
    for (const bool spectrum : { true, false })
    {
        NolvarProcessor p;
        p.setSpectrumVisible (spectrum);
        auto editor = openEditor (p, true);
        auto& e = *editor;
        ASSERT_EQ (e.getZoom(), 1.0f);
        const int height = spectrum ? NolvarEditor::heightWithSpectrum : NolvarEditor::heightWithoutSpectrum;
        ASSERT_EQ (e.getBounds(), Rect (0, 0, 1080, height));

        std::vector<std::pair<juce::Component*, Rect>> atFull;
        for (auto* c : controlsOf (e))
            if (c->getComponentID().isNotEmpty() && c->isVisible())
                atFull.push_back ({ c, e.getLocalArea (c, c->getLocalBounds()) });
        ASSERT_GT (atFull.size(), 30u);

        for (const float zoom : NolvarEditor::zooms)
        {
            SCOPED_TRACE (juce::String (zoom) + (spectrum ? " with spectrum" : " without"));
            e.setZoom (zoom);
            EXPECT_EQ (e.getWidth(), juce::roundToInt (1080 * zoom));
            EXPECT_EQ (e.getHeight(), juce::roundToInt (height * zoom));
            for (const auto& [c, rect] : atFull)
            {
                const auto scaled = rect.toFloat() * zoom;
                const auto now = e.getLocalArea (c, c->getLocalBounds().toFloat());
                EXPECT_NEAR (now.getX(), scaled.getX(), 0.51f) << c->getComponentID();
                EXPECT_NEAR (now.getY(), scaled.getY(), 0.51f) << c->getComponentID();
                EXPECT_NEAR (now.getWidth(), scaled.getWidth(), 0.51f) << c->getComponentID();
                EXPECT_NEAR (now.getHeight(), scaled.getHeight(), 0.51f) << c->getComponentID();
            }
        }

        // A host's resize keeps the aspect and sets the zoom from the width, saved with the project.
        ASSERT_NE (e.getConstrainer(), nullptr);
        EXPECT_NEAR (e.getConstrainer()->getFixedAspectRatio(), 1080.0 / height, 1.0e-9);
        e.setSize (1620, juce::roundToInt (height * 1.5));
        EXPECT_FLOAT_EQ (e.getZoom(), 1.5f);
        EXPECT_FLOAT_EQ (p.getEditorZoom(), 1.5f);

        // Ctrl+plus, Ctrl+minus and Ctrl+0 step through the zooms.
        const auto ctrl = juce::ModifierKeys::commandModifier;
        EXPECT_TRUE (e.keyPressed (juce::KeyPress ('=', ctrl, '+')));
        EXPECT_FLOAT_EQ (e.getZoom(), 2.0f);
        EXPECT_TRUE (e.keyPressed (juce::KeyPress ('=', ctrl, '+')));
        EXPECT_FLOAT_EQ (e.getZoom(), 2.0f);
        EXPECT_TRUE (e.keyPressed (juce::KeyPress ('-', ctrl, '-')));
        EXPECT_FLOAT_EQ (e.getZoom(), 1.5f);
        EXPECT_TRUE (e.keyPressed (juce::KeyPress ('0', ctrl, '0')));
        EXPECT_FLOAT_EQ (e.getZoom(), 1.0f);
        EXPECT_FALSE (e.keyPressed (juce::KeyPress ('=', {}, '+'))) << "without Ctrl the key is the host's";
        EXPECT_FLOAT_EQ (e.getZoom(), 1.0f);

        e.setZoom (1.25f);
        EXPECT_FLOAT_EQ (p.getEditorZoom(), 1.25f);

        // Saved with the project; a new project's window opens at the last zoom chosen.
        juce::MemoryBlock state;
        p.getStateInformation (state);
        editor.reset();
        NolvarProcessor restored;
        restored.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_FLOAT_EQ (openEditor (restored, false)->getZoom(), 1.25f);
        NolvarProcessor fresh;
        fresh.setSpectrumVisible (spectrum);
        auto another = openEditor (fresh, false);
        EXPECT_FLOAT_EQ (another->getZoom(), 1.25f);
        another->setZoom (1.0f);
    }
}

// For a person to look at: the window at 150 % and 200 %.
TEST (Editor, ZoomedSnapshots)
{
    NolvarProcessor p;
    p.prepareToPlay (48000.0, 512);
    renderProcessor (p, 48000, 512, { { 0, noteOn (67) } });
    for (const float zoom : { 1.5f, 2.0f })
    {
        auto editor = openEditor (p, true);
        editor->setZoom (zoom);
        settleSpectra (*editor);
        writeSnapshot (*editor, "editor-developer-" + juce::String (juce::roundToInt (zoom * 100)));
        editor->setZoom (1.0f);
    }
}

// The preset line: the name, "(modified)" after a change, previous and next through the factory
// presets and then the player's own.
TEST (Editor, PresetLineStepsThroughFactoryAndUserPresets)
{
    const auto folder = juce::File::createTempFile ("presets");
    NolvarProcessor p;
    auto editor = openEditor (p, false);
    auto& e = *editor;
    auto& presets = e.getPresetLine();
    presets.setLibrary (PresetLibrary (folder));
    auto& preset = button (e, "preset");
    EXPECT_TRUE (e.getTitlePanel().contains (layoutBounds (e, "preset")));
    for (const auto* id : { "previousPreset", "nextPreset", "options" })
    {
        EXPECT_TRUE (e.getTitlePanel().contains (layoutBounds (e, id))) << id;
        for (const auto* other : { "tuning", "timbre" })
            EXPECT_FALSE (layoutBounds (e, id).intersects (layoutBounds (e, other))) << id;
    }

    presets.stepPreset (1);
    e.refresh();
    EXPECT_EQ (preset.getButtonText(), p.getProgramName (1));
    p.vibratoAmount = 0.2f;
    e.refresh();
    EXPECT_EQ (preset.getButtonText(), p.getProgramName (1) + " (modified)");

    EXPECT_EQ (presets.saveUserPreset ("Mine"), juce::String());
    e.refresh();
    EXPECT_EQ (preset.getButtonText(), "Mine");
    EXPECT_TRUE (folder.getChildFile ("Mine.nolvarpreset").existsAsFile());

    // From the player's preset, next wraps round to the first factory preset, previous goes back.
    presets.stepPreset (1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getPresetName(), p.getProgramName (0));
    presets.stepPreset (-1);
    EXPECT_EQ (p.getPresetName(), "Mine");
    EXPECT_FLOAT_EQ (p.vibratoAmount.load(), 0.2f);
    presets.stepPreset (-1);
    EXPECT_EQ (p.getPresetName(), p.getProgramName (p.getNumPrograms() - 1));
    editor.reset();
    folder.deleteRecursively();
}
