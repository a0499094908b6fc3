#pragma once

#include <juce_core/juce_core.h>

#include <iostream>

// Everything a started program printed, once it has finished (or the timeout has passed). JUCE's
// Windows pipe reader stops when it finds the pipe empty and the program gone, which can fall
// between the program's last write and its exit: what is still in the pipe is read after it ends.
inline juce::String outputOfFinishedProcess (juce::ChildProcess& process, int timeoutMs, bool& finished)
{
    auto output = process.readAllProcessOutput();
    finished = process.waitForProcessToFinish (timeoutMs);
    return output + process.readAllProcessOutput();
}

struct ProcessRun
{
    bool started = false;
    bool finished = false; // within the timeout
    int exitCode = -1;
    juce::String output; // standard output and error together
};

// Whether a run ended before the program itself had run at all. Under Wine, now and then a start
// fails (ChildProcess::start returns false) or Wine ends the new process with an error before it
// has printed a word. The programs the tests start always say why they fail, so a failure with no
// word is Wine's. Natively a start that fails is a real fault, and is reported as it is.
inline bool failedBeforeTheProgramRan (const ProcessRun& run)
{
#if JUCE_WINDOWS
    return ! run.started || (run.finished && run.exitCode != 0 && run.output.isEmpty());
#else
    juce::ignoreUnused (run);
    return false;
#endif
}

// Every program a test starts goes through here: it runs the command to its end (or the timeout)
// and returns what it printed and returned. A start that failed before the program ran is tried
// again, at most twice, and the test's output says so; whatever the program itself did stands.
inline ProcessRun runProcess (const juce::StringArray& command, int timeoutMs)
{
    constexpr int starts = 3;
    ProcessRun run;
    for (int attempt = 1; attempt <= starts; ++attempt)
    {
        run = {};
        juce::ChildProcess process;
        run.started =
            process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
        if (run.started)
        {
            run.output = outputOfFinishedProcess (process, timeoutMs, run.finished);
            if (run.finished)
                run.exitCode = (int) process.getExitCode();
            else
                process.kill();
        }
        if (! failedBeforeTheProgramRan (run) || attempt == starts)
            break;
        std::cout << "runProcess: " << command[0] << " did not start (start " << attempt << " of " << starts
                  << "; "
                  << (run.started ? "it ended with " + juce::String (run.exitCode) + " and no word"
                                  : "no process")
                  << "), starting it again\n";
        juce::Thread::sleep (200);
    }
    if (! run.started)
        std::cout << "runProcess: could not start " << command.joinIntoString (" ") << "\n";
    return run;
}
