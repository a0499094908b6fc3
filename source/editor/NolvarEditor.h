#pragma once

#include "editor/KeyswitchColumn.h"
#include "editor/NolvarLookAndFeel.h"
#include "editor/OptionsButton.h"
#include "editor/PresetLine.h"
#include "editor/ReferenceRow.h"
#include "editor/SettingsRows.h"
#include "editor/SoundKnobs.h"
#include "editor/SpectrumView.h"
#include "editor/TimbreLine.h"
#include "editor/TuningLine.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

class NolvarProcessor;

// The window's keyboard, with a tooltip as every other control has.
struct TooltipKeyboard : juce::MidiKeyboardComponent, juce::SettableTooltipClient
{
    using juce::MidiKeyboardComponent::MidiKeyboardComponent;
};

// True when the running executable's name, without extension, ends in "_dev" (any case):
// the standalone app started that way shows the reference player.
bool isDeveloperBuild();
bool isDeveloperExecutableName (const juce::String& nameWithoutExtension);

// The plug-in window: it composes the parts (keyswitch column, Settings rows, Sound knobs, the
// title panel's preset, tuning and timbre lines and Options, the spectrum, the reference player's
// row in the developer build, and a five-octave keyboard), lays them out at 100 % and scales the
// whole, takes dropped files and the zoom keys, and refreshes every part at 15 Hz. [message thread]
class NolvarEditor : public juce::AudioProcessorEditor,
                     public juce::FileDragAndDropTarget,
                     private juce::Timer
{
public:
    static constexpr int windowWidth = 1080;
    static constexpr int heightWithSpectrum = 690;
    static constexpr int heightWithoutSpectrum = 392;
    // The zooms the window offers; the layout below is in unzoomed units throughout.
    static constexpr auto zooms = WindowZoom::zooms;

    explicit NolvarEditor (NolvarProcessor&);
    // Chooses the developer layout explicitly instead of from the running program.
    NolvarEditor (NolvarProcessor&, bool developerMode);
    ~NolvarEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    // Ctrl (Cmd) with plus, minus or 0 steps the zoom or returns it to 100 %.
    bool keyPressed (const juce::KeyPress& key) override;

    // The whole window at a zoom (0.75 to 2): saved with the project and remembered for new
    // windows. A host that resizes the window sets the zoom from its width (the aspect is kept).
    void setZoom (float zoom);
    float getZoom() const noexcept { return zoom; }
    static juce::File userSettingsFile() { return WindowZoom::settingsFile(); }

    // Dropped files: a Scala scale or keyboard mapping sets the tuning; in the developer build an
    // audio file becomes the reference, with the same checks as "Load...".
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    PresetLine& getPresetLine() noexcept { return presetLine; }
    TuningLine& getTuningLine() noexcept { return tuningLine; }
    TimbreLine& getTimbreLine() noexcept { return timbreLine; }

    // The 15 Hz refresh: follows what the audio thread and the host changed.
    void refresh();

    // "spectrumVisible" on the parameter tree's root; absent means shown.
    bool isSpectrumVisible() const;

    juce::Rectangle<int> getKeyswitchPanel() const noexcept { return keyswitchColumn.getBounds(); }
    juce::Rectangle<int> getSettingsPanel() const noexcept { return settingsRows.getBounds(); }
    juce::Rectangle<int> getSoundPanel() const noexcept { return soundKnobs.getBounds(); }
    juce::Rectangle<int> getTitlePanel() const noexcept { return titlePanel; }
    juce::Rectangle<int> getGroupHeadingArea (int group) const noexcept
    {
        return keyswitchColumn.getGroupHeadingArea (group) + keyswitchColumn.getPosition();
    }
    juce::String getVersionLine() const;

    static juce::String formatTime (double seconds) { return ReferenceRow::formatTime (seconds); }

private:
    // Everything in the window, laid out at 100 % and scaled as a whole.
    struct Content : juce::Component
    {
        explicit Content (NolvarEditor& e)
            : editor (e)
        {
        }
        void paint (juce::Graphics& g) override { editor.paintContent (g); }
        void resized() override { editor.layoutContent(); }
        NolvarEditor& editor;
    };

    void timerCallback() override;
    void paintContent (juce::Graphics&);
    void layoutContent();
    int unzoomedHeight() const;
    void applyZoom (float zoom);
    void showSpectrum (bool shouldShow);

    NolvarProcessor& processor;

    NolvarLookAndFeel lookAndFeel;
    Content content { *this };
    // A child of the scaled content, so that tooltips follow the zoom.
    juce::TooltipWindow tooltipWindow { &content, 600 };
    float zoom = 1.0f;
    const bool devMode;

    SoundKnobs soundKnobs;
    SettingsRows settingsRows;
    KeyswitchColumn keyswitchColumn;
    SpectrumView spectrumView;
    ReferenceRow referenceRow;
    TooltipKeyboard keyboard;
    juce::ToggleButton spectrumButton { "Spectrum" };
    TuningLine tuningLine;
    TimbreLine timbreLine;
    PresetLine presetLine;
    OptionsButton optionsButton;

    juce::Rectangle<int> titlePanel;
    juce::String versionLine; // looked up once: it names the running program

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NolvarEditor)
};
