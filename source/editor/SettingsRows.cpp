/*
 * Ties four sliders to four atomic values in the performance controls. A slider moved by the
 * player writes its value straight away; in the other direction refresh() has to be called
 * regularly to bring in values changed elsewhere. The controls are held by address, so they must
 * outlive this component.
 */
#include "SettingsRows.h"

#include "editor/PanelPainting.h"

SettingsRows::SettingsRows (PerformanceControls& controls)
{
    // Unclipped, the panel's face is drawn exactly as the title panel's: a face clipped to its own
    // bounds comes out a shade darker in its last column.
    setPaintingIsUnclipped (true);
    struct Spec
    {
        const char* id;
        const char* text;
        double minimum, maximum, interval;
        std::atomic<float>& control;
    };
    const Spec specs[] = {
        { "modWheel", "Mod wheel (CC1)", 0.0, 1.0, 0.001, controls.modWheel },
        { "vibratoAmount", "Vibrato amount", 0.0, 2.0, 0.01, controls.vibratoAmount },
        { "vibratoSpeed", "Vibrato speed", 0.5, 1.5, 0.01, controls.vibratoSpeed },
        { "trillSpeed", "Trill speed", 0.5, 1.5, 0.01, controls.trillSpeed },
    };
    // Rows and specs are matched by index, so both need the same count and order; the mod wheel
    // must stay first for the test on i below.
    for (size_t i = 0; i < rows.size(); ++i)
    {
        auto& row = rows[i];
        const auto& spec = specs[i];
        row.control = &spec.control;
        row.slider.setComponentID (spec.id);
        row.slider.setSliderStyle (juce::Slider::LinearHorizontal);
        row.slider.setRange (spec.minimum, spec.maximum, spec.interval);
        row.slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 48, 18);
        row.slider.setNumDecimalPlacesToDisplay (2);
        // The mod wheel has no neutral value to return to; the others return to 1.
        if (i > 0)
            row.slider.setDoubleClickReturnValue (true, 1.0, juce::ModifierKeys::altModifier);
        row.slider.setValue (row.control->load(), juce::dontSendNotification);
        // Capturing the row by reference is sound because the array is a member and its elements
        // never move.
        row.slider.onValueChange = [&row] { *row.control = (float) row.slider.getValue(); };
        row.label.setText (spec.text, juce::dontSendNotification);
        row.label.setFont (makeFont (labelFontHeight));
        addAndMakeVisible (row.slider);
        addAndMakeVisible (row.label);
    }
}

void SettingsRows::refresh()
{
    // Judged per row: while one slider is held, the other three still follow. Setting without
    // notification keeps a value the slider has rounded or limited from being written back.
    for (auto& row : rows)
        if (! row.slider.isMouseButtonDown())
            row.slider.setValue (row.control->load(), juce::dontSendNotification);
}

void SettingsRows::resized()
{
    // 28 for the panel's title, then 26 for each row: four rows need a height of 132.
    auto area = getLocalBounds().withTrimmedTop (28).reduced (10, 0);
    for (auto& row : rows)
    {
        auto line = area.removeFromTop (26);
        row.label.setBounds (line.removeFromLeft (116));
        row.slider.setBounds (line);
    }
}

void SettingsRows::paint (juce::Graphics& g)
{
    paintPanel (g, getLocalBounds(), "Settings");
}
