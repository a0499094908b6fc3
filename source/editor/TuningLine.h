#pragma once

#include "processor/EditorSessions.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The tuning's name under the title ("Tuning: 12-TET" or the files' names) and its menu: load a
// Scala scale or keyboard mapping, or return to equal temperament. [message thread]
class TuningLine : public juce::TextButton
{
public:
    explicit TuningLine (TuningSession& session);

    static bool isTuningFile (const juce::File& file) { return file.hasFileExtension ("scl;kbm"); }
    // A scale (.scl) or mapping (.kbm); a box says why when the tuning stays as it was.
    void loadFile (const juce::File& file);

    void refresh();

private:
    void showMenu();
    void chooseFile (bool mapping);

    TuningSession& session;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::File folder;
};
