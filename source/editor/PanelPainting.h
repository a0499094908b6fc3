#pragma once

#include "compat/JuceCompat.h"
#include "editor/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

// A panel of the window: a rounded face with its heading in the accent colour.
inline void paintPanel (juce::Graphics& g, juce::Rectangle<int> panel, const juce::String& heading)
{
    g.setColour (juce::Colour (panelColour));
    g.fillRoundedRectangle (panel.toFloat(), 6.0f);
    g.setColour (juce::Colour (accentColour));
    g.setFont (makeFont (14.0f, true));
    g.drawText (heading, panel.getX() + 10, panel.getY() + 4, 260, 18, juce::Justification::centredLeft,
                true);
}

// The height of the labels beside the window's sliders and knobs.
inline constexpr float labelFontHeight = 13.5f;
