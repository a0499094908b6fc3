#pragma once

#include "matching/RecordingFit.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <optional>

// Fits the timbre to a recording on a thread of its own, so the window stays responsive.
// [message thread] for everything here: the fit's transforms are planned and released on it.
class TimbreMatcher : private juce::Thread
{
public:
    TimbreMatcher();
    ~TimbreMatcher() override;

    // Opens the recording and starts the fit. The problem found on opening, empty when started.
    juce::String start (const juce::File& recording);
    // Asks the fit to stop; poll() then hands back a cancelled outcome.
    void cancel();
    bool isRunning() const noexcept { return fit != nullptr; }

    // 0 to 1, for a progress bar (updated by poll()).
    double& getProgress() noexcept { return shownProgress; }

    // Call regularly: once the fit has ended, its outcome (once).
    std::optional<RecordingFit::Outcome> poll();

private:
    void run() override;

    std::unique_ptr<RecordingFit> fit;
    RecordingFit::Outcome outcome;
    std::atomic<float> progress { 0.0f };
    std::atomic<bool> finished { false };
    double shownProgress = 0.0;
};
