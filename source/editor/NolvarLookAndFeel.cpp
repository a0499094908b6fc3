/*
 * Draws the window's rotary knobs and fixes the keyswitch buttons' font. Each knob is painted from
 * the centre and radii that knobGeometry works out from the slider's area, back to front: the full
 * track, the value arc over it, the shaded body and the pointer. Nothing is kept between calls, so
 * the slider's position and angles alone decide the picture.
 */
#include "NolvarLookAndFeel.h"

#include "Palette.h"
#include "compat/JuceCompat.h"

// Leaves 9 units free on every side and fits the circle to the shorter side. A 68 by 68 area at 0,
// 0 gives a 50 unit box, centre 34, 34, radius 25, arc radius 23.5 and body radius 19.
NolvarLookAndFeel::KnobGeometry NolvarLookAndFeel::knobGeometry (int x, int y, int width, int height) noexcept
{
    const float boxWidth = (float) juce::jmax (0, width - 18);
    const float boxHeight = (float) juce::jmax (0, height - 18);
    const float radius = juce::jmin (boxWidth, boxHeight) * 0.5f;
    return { (float) x + 9.0f + boxWidth * 0.5f, (float) y + 9.0f + boxHeight * 0.5f, radius, radius - 1.5f,
             radius - 6.0f };
}

void NolvarLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                          float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                                          juce::Slider& slider)
{
    const auto knob = knobGeometry (x, y, width, height);
    const float cx = knob.centreX, cy = knob.centreY, kr = knob.knobRadius;
    // A position of 0 gives the start angle and 1 the end angle, so the value arc grows from
    // nothing to the whole track.
    const float valueAngle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    const juce::PathStrokeType arcStroke (2.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);

    juce::Path track;
    track.addCentredArc (cx, cy, knob.arcRadius, knob.arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle,
                         true);
    g.setColour (juce::Colour (knobTrackColour));
    g.strokePath (track, arcStroke);

    juce::Path value;
    value.addCentredArc (cx, cy, knob.arcRadius, knob.arcRadius, 0.0f, rotaryStartAngle, valueAngle, true);
    g.setColour (slider.findColour (juce::Slider::rotarySliderFillColourId));
    g.strokePath (value, arcStroke);

    const juce::Rectangle<float> body (cx - kr, cy - kr, 2.0f * kr, 2.0f * kr);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff5a5f66), cx - 0.5f * kr, cy - 0.7f * kr,
                                             juce::Colour (0xff1c1e21), cx + 0.6f * kr, cy + kr, true));
    g.fillEllipse (body);
    g.setColour (juce::Colour (0xff0e0f10));
    g.drawEllipse (body, 1.2f);

    juce::Path pointer;
    // Built pointing straight up around the origin, so it must be rotated before it is moved to
    // the centre. With a body radius of 19 it runs from 17 to 7.5 units above the centre.
    pointer.addRoundedRectangle (-1.5f, 2.0f - kr, 3.0f, 0.5f * kr, 1.0f);
    g.setColour (juce::Colours::white);
    g.fillPath (pointer, juce::AffineTransform::rotation (valueAngle).translated (cx, cy));
}

juce::Font KeyswitchLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return makeFont (13.5f);
}
