#pragma once

#include <juce_graphics/juce_graphics.h>

// The default sans-serif typeface at a height: JUCE 8 builds fonts from FontOptions, JUCE 7 from
// a height and style flags. This is the one place that knows the difference.
inline juce::Font makeFont (float height, bool bold = false)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, bold ? juce::Font::bold : juce::Font::plain));
#else
    return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain);
#endif
}
