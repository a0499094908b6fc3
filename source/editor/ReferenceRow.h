#pragma once

#include "editor/ParameterKnob.h"
#include "reference/DemoSequencer.h"
#include "reference/PerformancePlayback.h"
#include "reference/ReferencePlayer.h"

#include <memory>

// The reference player (developer build only): the recording's name above a row of Load..., Play,
// the demo ("Ref + synth"), the time, a position slider, the A-B loop and the reference level.
// Once the reference's performance is found, "Play" plays the performance alone through the
// instrument and "Ref + synth" the recording and the performance together, in step. Elsewhere it
// is hidden and takes no room. [message thread]
class ReferenceRow : public juce::Component
{
public:
    ReferenceRow (ReferencePlayer& transport, DemoSequencer& demo, PerformancePlayback& performance,
                  juce::AudioProcessorValueTreeState& parameters, juce::File defaultFolder, bool shown);

    bool isShown() const noexcept { return shown; }
    // Whether a dropped file is a recording this row can load.
    bool canLoad (const juce::File& file) const;
    void loadFile (const juce::File& file);

    static juce::String formatTime (double seconds);

    void refresh();
    void resized() override;

private:
    void choose();
    void loaded();

    ReferencePlayer& transport;
    DemoSequencer& demo;
    PerformancePlayback& performance;
    const juce::File defaultFolder;
    const bool shown;

    juce::Label referenceLabel, timeLabel;
    juce::TextButton loadButton { "Load..." }, playButton { "Play" }, demoButton { "Ref + synth" },
        setAButton { "Set A" }, setBButton { "Set B" };
    juce::ToggleButton loopButton { "Loop A-B" };
    juce::Slider positionSlider;
    std::unique_ptr<ParameterKnob> level;
    std::unique_ptr<juce::FileChooser> chooser;
};
