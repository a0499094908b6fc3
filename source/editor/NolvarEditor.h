#pragma once

#include "editor/NolvarLookAndFeel.h"
#include "editor/PresetLine.h"
#include "editor/SpectrumView.h"
#include "editor/TimbreLine.h"
#include "editor/TuningLine.h"
#include "processor/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <memory>
#include <vector>

class NolvarProcessor;

// True when the running executable's name, without extension, ends in "_dev" (any case):
// the standalone app started that way shows the reference player.
bool isDeveloperBuild();
bool isDeveloperExecutableName (const juce::String& nameWithoutExtension);

// The plug-in window: keyswitch panel, Settings sliders, Sound knobs, title, spectrum, the
// reference player row (developer build only) and a five-octave keyboard. [message thread]
class NolvarEditor : public juce::AudioProcessorEditor,
                     public juce::FileDragAndDropTarget,
                     private juce::Timer
{
public:
    static constexpr int windowWidth = 1080;
    static constexpr int heightWithSpectrum = 690;
    static constexpr int heightWithoutSpectrum = 392;
    // The zooms the window offers; the layout below is in unzoomed units throughout.
    static constexpr std::array<float, 5> zooms { 0.75f, 1.0f, 1.25f, 1.5f, 2.0f };

    explicit NolvarEditor (NolvarProcessor&);
    // Chooses the developer layout explicitly instead of from the running program.
    NolvarEditor (NolvarProcessor&, bool developerMode);
    ~NolvarEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;

    // The whole window at a zoom (0.75 to 2): saved with the project and remembered for new
    // windows. A host that resizes the window sets the zoom from its width (the aspect is kept).
    void setZoom (float zoom);
    float getZoom() const noexcept { return zoom; }
    // Where the zoom new windows open at is remembered.
    static juce::File userSettingsFile();

    // The title panel's lines: the preset, the tuning and the timbre.
    PresetLine& getPresetLine() noexcept { return presetLine; }
    TuningLine& getTuningLine() noexcept { return tuningLine; }
    TimbreLine& getTimbreLine() noexcept { return timbreLine; }

    // Dropped files: a Scala scale or keyboard mapping sets the tuning; in the developer build an
    // audio file becomes the reference, with the same checks as "Load...".
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // The 15 Hz refresh: follows what the audio thread and the host changed.
    void refresh();

    // "spectrumVisible" on the parameter tree's root; absent means shown.
    bool isSpectrumVisible() const;

    juce::Rectangle<int> getKeyswitchPanel() const noexcept { return keyswitchPanel; }
    juce::Rectangle<int> getSettingsPanel() const noexcept { return settingsPanel; }
    juce::Rectangle<int> getSoundPanel() const noexcept { return soundPanel; }
    juce::Rectangle<int> getTitlePanel() const noexcept { return titlePanel; }
    juce::Rectangle<int> getGroupHeadingArea (int group) const noexcept
    {
        return groupHeadingAreas[(size_t) group];
    }
    juce::String getVersionLine() const;

    static juce::String formatTime (double seconds);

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

    struct ParameterKnob
    {
        juce::Slider slider;
        juce::Label label;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
        const char* group = "";
    };

    void timerCallback() override;
    void paintContent (juce::Graphics&);
    void layoutContent();
    int unzoomedHeight() const;
    void applyZoom (float zoom);
    void showOptionsMenu();
    ParameterKnob& addParameterKnob (const ParameterSpec& spec, const char* group,
                                     const juce::String& caption,
                                     const std::function<void (ParameterKnob&)>& style);
    void buildParameterKnobs();
    void buildSettingsRows();
    void buildKeyswitchButtons();
    void buildReferenceRow();
    void chooseReference();
    void referenceLoaded();
    void showSpectrum (bool shouldShow);
    std::array<KeyswitchButton*, 10> keyswitchButtons() noexcept;

    NolvarProcessor& processor;

    NolvarLookAndFeel lookAndFeel;
    KeyswitchLookAndFeel keyswitchLookAndFeel;
    Content content { *this };
    float zoom = 1.0f;

    std::vector<std::unique_ptr<ParameterKnob>> knobs;

    juce::Slider modWheelSlider, vibratoAmountSlider, vibratoSpeedSlider, trillSpeedSlider;
    juce::Label modWheelLabel, vibratoAmountLabel, vibratoSpeedLabel, trillSpeedLabel;

    KeyswitchButton swellButton { "Swell", "C1" }, softButton { "Soft", "C#1" },
        shortButton { "Short", "D1" };
    KeyswitchButton autoVibratoButton { "Auto", "E1" }, fastVibratoButton { "Fast", "D#1" },
        vibratoOffButton { "Off", "F1" };
    KeyswitchButton trillPlusOneButton { "Trill +1", "F#1" }, trillPlusTwoButton { "Trill +2", "G1" };
    KeyswitchButton continuousButton { "Continuous", "A1" }, onceButton { "Once", "A#1" };

    SpectrumView spectrumView;

    juce::TextButton loadButton { "Load..." }, playButton { "Play" }, demoButton { "Ref + synth" },
        setAButton { "Set A" }, setBButton { "Set B" };
    juce::ToggleButton loopButton { "Loop A-B" }, spectrumButton { "Spectrum" };

    bool devMode = false;

    juce::Slider positionSlider;
    juce::Label timeLabel, referenceLabel;
    juce::MidiKeyboardComponent keyboard;
    std::unique_ptr<juce::FileChooser> fileChooser;
    TuningLine tuningLine;
    TimbreLine timbreLine;
    PresetLine presetLine;
    juce::TextButton optionsButton { "Options" };

    juce::Rectangle<int> keyswitchPanel, soundPanel, settingsPanel, titlePanel;
    juce::String versionLine; // looked up once: it names the running program
    std::array<juce::Rectangle<int>, 3> groupHeadingAreas;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NolvarEditor)
};
