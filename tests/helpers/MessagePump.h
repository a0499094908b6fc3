#pragma once

#include <juce_events/juce_events.h>

// JUCE's own message pump (Linux), for delivering queued asynchronous messages in a test without
// modal loops. JUCE 8 moved it into juce::detail.
#if JUCE_MAJOR_VERSION >= 8
namespace juce::detail
#else
namespace juce
#endif
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

// Delivers whatever messages are waiting, then returns.
inline void deliverPendingMessages()
{
#if JUCE_MAJOR_VERSION >= 8
    using juce::detail::dispatchNextMessageOnSystemQueue;
#else
    using juce::dispatchNextMessageOnSystemQueue;
#endif
    for (int i = 0; i < 10000 && dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}
