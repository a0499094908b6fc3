#pragma once

#include "editor/TimbreMatcher.h"
#include "processor/EditorSessions.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The timbre's name under the tuning's ("Timbre: <profile>" or the instrument's own) and its menu:
// load and save profiles, return to the instrument's own timbre, and in the developer build match
// the loaded reference. A match runs on a background thread; its progress bar and a Cancel button
// take the line's place until it ends. [message thread]
class TimbreLine : public juce::Component
{
public:
    TimbreLine (TimbreSession& session, bool offersMatching);

    juce::TextButton& getNameButton() noexcept { return timbreButton; }
    void loadFile (const juce::File& file);
    bool saveFile (const juce::File& file);
    // False when the match could not start (a box says why).
    bool startMatchingReference();
    void cancelMatching() { matcher.cancel(); }
    bool isMatching() const noexcept { return matcher.isRunning(); }

    // Takes a finished match's profile and follows the session's timbre.
    void refresh();
    void resized() override;

private:
    juce::String lineText() const;
    void showMenu();
    void chooseFile (bool saving);
    void followMatching();

    TimbreSession& session;
    const bool offersMatching;
    juce::TextButton timbreButton;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::File folder;
    TimbreMatcher matcher;
    juce::ProgressBar matchProgress { matcher.getProgress() };
    juce::TextButton cancelMatchButton { "Cancel" };
};
