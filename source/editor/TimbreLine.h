#pragma once

#include "editor/TimbreMatcher.h"
#include "processor/EditorSessions.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The timbre's name under the tuning's ("Timbre: <profile>" or the instrument's own) and its menu:
// load and save profiles, return to the instrument's own timbre, and in the developer build match
// the loaded reference; in every build fit a recording the player chooses. A fit runs on a
// background thread; its progress bar and a Cancel button take the line's place until it ends.
// [message thread]
class TimbreLine : public juce::Component
{
public:
    TimbreLine (TimbreSession& session, bool offersMatching);

    juce::TextButton& getNameButton() noexcept { return timbreButton; }
    void loadFile (const juce::File& file);
    bool saveFile (const juce::File& file);
    // False when the match could not start (a box says why).
    bool startMatchingReference();
    // Fits a recording the player chose, as the match does; once fitted, the profile plays and a
    // box offers to save it. False when the fit could not start (a box says why).
    bool startFittingRecording (const juce::File& recording);
    void cancelMatching() { matcher.cancel(); }
    bool isMatching() const noexcept { return matcher.isRunning(); }

    // Takes a finished match's profile and follows the session's timbre.
    void refresh();
    void resized() override;

private:
    juce::String lineText() const;
    juce::String tooltipText() const;
    void showMenu();
    void chooseFile (bool saving);
    void chooseRecording();
    bool startFitting (const juce::File& recording, bool fromReference);
    void offerToSave();
    void followMatching();

    TimbreSession& session;
    const bool offersMatching;
    juce::TextButton timbreButton;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::File folder;
    TimbreMatcher matcher;
    bool fittingReference = false; // the running fit's recording is the reference, not a chosen file
    juce::ProgressBar matchProgress { matcher.getProgress() };
    juce::TextButton cancelMatchButton { "Cancel" };
};
