#pragma once

#include <juce_core/juce_core.h>

// Everything a started program printed, once it has finished (or the timeout has passed). JUCE's
// Windows pipe reader stops when it finds the pipe empty and the program gone, which can fall
// between the program's last write and its exit: what is still in the pipe is read after it ends.
inline juce::String outputOfFinishedProcess (juce::ChildProcess& process, int timeoutMs, bool& finished)
{
    auto output = process.readAllProcessOutput();
    finished = process.waitForProcessToFinish (timeoutMs);
    return output + process.readAllProcessOutput();
}
