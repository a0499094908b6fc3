#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <optional>

// A long piece of work on a recording (a timbre fit, a performance) on a thread of its own, so the
// window stays responsive. Work is made on the message thread (its transforms are planned there),
// says on making why it cannot go on (getProblem()), and run (progress) returns an Outcome with
// `error` and `cancelled`; progress (stage, 0 to 1) returns false to stop it. [message thread]
template <typename Work>
class RecordingJob : private juce::Thread
{
public:
    using Outcome = decltype (std::declval<Work&>().run());

    explicit RecordingJob (const juce::String& threadName)
        : juce::Thread (threadName)
    {
    }
    ~RecordingJob() override
    {
        cancel();
        stopThread (-1);
    }

    // Makes the work and starts it. The problem found on making it, empty when started.
    template <typename... Arguments>
    juce::String start (Arguments&&... arguments)
    {
        if (isRunning())
            return "the work on a recording is already running";
        auto made = std::make_unique<Work> (std::forward<Arguments> (arguments)...);
        if (made->getProblem().isNotEmpty())
            return made->getProblem();
        stopThread (-1); // the previous run has ended; join it before starting again
        work = std::move (made);
        finished = false;
        progress = 0.0f;
        startThread (juce::Thread::Priority::low);
        return {};
    }

    // Asks the work to stop; poll() then hands back a cancelled outcome.
    void cancel() { signalThreadShouldExit(); }
    bool isRunning() const noexcept { return work != nullptr; }
    float getProgress() const noexcept { return progress.load(); }

    // Call regularly: once the work has ended, its outcome (once).
    std::optional<Outcome> poll()
    {
        if (work == nullptr || ! finished.load())
            return std::nullopt;
        stopThread (-1);
        work.reset();
        return std::move (outcome);
    }

private:
    void run() override
    {
        outcome = work->run (
            [this] (const char*, float fraction)
            {
                progress = fraction;
                return ! threadShouldExit();
            });
        finished = true;
    }

    std::unique_ptr<Work> work;
    Outcome outcome;
    std::atomic<float> progress { 0.0f };
    std::atomic<bool> finished { false };
};
