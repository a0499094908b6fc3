#pragma once

#include "compat/JuceCompat.h"

// Delivers whatever messages are waiting, then returns.
inline void deliverPendingMessages()
{
    for (int i = 0; i < 10000 && juce_compat::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}
