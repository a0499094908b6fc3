#pragma once

#include "editor/NolvarLookAndFeel.h"
#include "midi/PerformanceControls.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// The keyswitch panel: the attack (Swell, Soft, Short, and Recorded while the timbre profile
// carries a recorded articulation), the vibrato (Auto, Fast, Off) and the
// trills (+1, +2, continuous or once) as buttons, each with its note name beside it. Clicks write
// the performance controls; the refresh follows what keyswitch notes changed. [message thread]
class KeyswitchColumn : public juce::Component
{
public:
    explicit KeyswitchColumn (PerformanceControls& controls);
    ~KeyswitchColumn() override;

    // The headings of the three groups, in the column's own coordinates.
    juce::Rectangle<int> getGroupHeadingArea (int group) const noexcept
    {
        return groupHeadingAreas[(size_t) group];
    }

    // recordedOffered: the profile has a recorded articulation, so its button is shown.
    void refresh (bool recordedOffered = false);
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    std::array<KeyswitchButton*, 11> buttons() noexcept;

    PerformanceControls& controls;
    KeyswitchLookAndFeel keyswitchLookAndFeel;
    KeyswitchButton swellButton { "Swell", "C1" }, softButton { "Soft", "C#1" },
        shortButton { "Short", "D1" }, recordedButton { "Recorded", "B1" };
    KeyswitchButton autoVibratoButton { "Auto", "E1" }, fastVibratoButton { "Fast", "D#1" },
        vibratoOffButton { "Off", "F1" };
    KeyswitchButton trillPlusOneButton { "Trill +1", "F#1" }, trillPlusTwoButton { "Trill +2", "G1" };
    KeyswitchButton continuousButton { "Continuous", "A1" }, onceButton { "Once", "A#1" };
    std::array<juce::Rectangle<int>, 3> groupHeadingAreas;
};
