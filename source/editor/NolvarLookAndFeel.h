#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The dark JUCE look with an orange accent and a custom rotary knob. Colours are set by the editor.
class NolvarLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    // The knob's geometry for a rotary area, exposed so it can be checked against its drawing.
    struct KnobGeometry
    {
        float centreX, centreY, radius, arcRadius, knobRadius;
    };
    static KnobGeometry knobGeometry (int x, int y, int width, int height) noexcept;
};

// The keyswitch buttons' look: a blue-grey face and a fixed 13.5 font whatever the button's height.
class KeyswitchLookAndFeel : public juce::LookAndFeel_V4
{
public:
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
};

// A text button that also carries the name of its keyswitch note, which the editor draws beside it.
class KeyswitchButton : public juce::TextButton
{
public:
    KeyswitchButton (const juce::String& text, const juce::String& noteNameToShow)
        : juce::TextButton (text)
        , noteName (noteNameToShow)
    {
    }
    ~KeyswitchButton() override = default;

    const juce::String noteName;
};
