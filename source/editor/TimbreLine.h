#pragma once

#include "editor/RecordingJob.h"
#include "matching/RecordingFit.h"
#include "matching/RecordingPerformance.h"
#include "processor/EditorSessions.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The timbre's name under the tuning's ("Timbre: <profile>" or the instrument's own) and its menu:
// load and save profiles, return to the instrument's own timbre, and in the developer build match
// the loaded reference; in every build fit a recording the player chooses, or find the
// performance in one. A fit or a performance runs on a background thread; its progress bar and a
// Cancel button take the line's place until it ends. A performance found is saved as MIDI beside
// its recording, and the line offers it to drag onto a host's track until Done. [message thread]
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
    void cancelMatching()
    {
        matcher.cancel();
        performer.cancel();
    }
    bool isMatching() const noexcept { return matcher.isRunning() || performer.isRunning(); }

    // Finds the performance in a recording the player chose, for the timbre in force at the
    // instrument's A4. False when it could not start (a box says why).
    bool startPerformingRecording (const juce::File& recording);
    // The same for the loaded reference (developer build); its performance then also plays beside
    // it from the reference player's "Play" and "Ref + synth".
    bool startPerformingReference();
    // The MIDI file of the last performance found, while the line offers it; none otherwise.
    juce::File getOfferedPerformance() const { return offeredPerformance; }
    void closePerformance();

    // Takes a finished match's profile and follows the session's timbre.
    void refresh();
    void resized() override;

private:
    juce::String lineText() const;
    juce::String tooltipText() const;
    void showMenu();
    void chooseFile (bool saving);
    void chooseRecording();
    void chooseRecordingToPerform();
    bool startFitting (const juce::File& recording, bool fromReference);
    void offerToSave();
    void followMatching();
    void followPerforming();
    void showLineParts();
    void choosePerformanceTarget();

    // A button that, dragged, hands its file to whatever it is dropped on (a host's track).
    struct FileDragButton : juce::TextButton
    {
        juce::File file;
        void mouseDrag (const juce::MouseEvent& event) override
        {
            if (file.existsAsFile() && event.getDistanceFromDragStart() > 4 && ! dragging)
            {
                dragging = true;
                juce::DragAndDropContainer::performExternalDragDropOfFiles (
                    { file.getFullPathName() }, false, this, [this] { dragging = false; });
            }
        }
        bool dragging = false;
    };

    TimbreSession& session;
    const bool offersMatching;
    juce::TextButton timbreButton;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::File folder;
    RecordingJob<RecordingFit> matcher { "Nolvar timbre fit" };
    RecordingJob<RecordingPerformance> performer { "Nolvar performance" };
    bool fittingReference = false; // the running fit's recording is the reference, not a chosen file
    juce::File performedRecording, offeredPerformance;
    bool performingReference = false;
    double shownProgress = 0.0;
    juce::ProgressBar matchProgress { shownProgress };
    juce::TextButton cancelMatchButton { "Cancel" };
    FileDragButton performanceButton;
    juce::TextButton savePerformanceButton { "Save as..." }, closePerformanceButton { "Done" };
};
