#pragma once

#include "midi/PerformanceControls.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// The Settings panel: the mod wheel, vibrato amount and speed and trill speed as sliders that write
// the performance controls and follow controllers and restored projects, unless the player holds
// one. [message thread]
class SettingsRows : public juce::Component
{
public:
    explicit SettingsRows (PerformanceControls& controls);

    void refresh();
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    struct Row
    {
        juce::Slider slider;
        juce::Label label;
        std::atomic<float>* control = nullptr;
    };

    std::array<Row, 4> rows;
};
