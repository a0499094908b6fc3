#pragma once

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

// Everything this code uses that JUCE 7 and JUCE 8 spell differently, in one place: nothing else
// looks at JUCE_MAJOR_VERSION.

// The default sans-serif typeface at a height: JUCE 8 builds fonts from FontOptions, JUCE 7 from
// a height and style flags.
inline juce::Font makeFont (float height, bool bold = false)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, bold ? juce::Font::bold : juce::Font::plain));
#else
    return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain);
#endif
}

// JUCE's own message pump, which JUCE 8 moved into juce::detail. It delivers one queued message
// (tests use it to run asynchronous callbacks without modal loops).
#if JUCE_MAJOR_VERSION >= 8
namespace juce::detail
#else
namespace juce
#endif
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace juce_compat
{
#if JUCE_MAJOR_VERSION >= 8
using juce::detail::dispatchNextMessageOnSystemQueue;
#else
using juce::dispatchNextMessageOnSystemQueue;
#endif

// Whether JUCE's VST3 scan (findAllTypesForFile) reports a plug-in's channel counts. JUCE 7 loads
// the plug-in to describe it; JUCE 8 reads the bundle's moduleinfo.json, which has no channel
// counts, so there they come from the loaded instance's own description.
inline constexpr bool vst3ScanReportsChannelCounts = JUCE_MAJOR_VERSION < 8;
} // namespace juce_compat
