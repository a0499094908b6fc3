/*
 * Runs one fit at a time on a low-priority thread: start() opens the recording on the caller's
 * thread, run() publishes through atomics, and poll() collects.
 */
#include "TimbreMatcher.h"

TimbreMatcher::TimbreMatcher()
    : juce::Thread ("Nolvar timbre fit")
{
}

TimbreMatcher::~TimbreMatcher()
{
    cancel();
    stopThread (-1);
}

juce::String TimbreMatcher::start (const juce::File& recording)
{
    if (isRunning())
        return "a fit is already running";
    auto opened = std::make_unique<RecordingFit> (recording);
    if (opened->getProblem().isNotEmpty())
        return opened->getProblem();
    stopThread (-1); // the previous run has ended; join it before starting again
    fit = std::move (opened);
    finished = false;
    progress = 0.0f;
    shownProgress = 0.0;
    startThread (juce::Thread::Priority::low);
    return {};
}

void TimbreMatcher::cancel()
{
    signalThreadShouldExit();
}

std::optional<RecordingFit::Outcome> TimbreMatcher::poll()
{
    shownProgress = progress.load();
    if (fit == nullptr || ! finished.load())
        return std::nullopt;
    // Joins first, so run() is done with fit and outcome before they are released and moved out.
    stopThread (-1);
    fit.reset();
    return std::move (outcome);
}

void TimbreMatcher::run()
{
    outcome = fit->run (
        [this] (const char*, float fraction)
        {
            progress = fraction;
            return ! threadShouldExit();
        });
    // Set last: poll() reads outcome only after seeing this flag.
    finished = true;
}
