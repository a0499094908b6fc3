/*
 * Shows the session's tuning name on a button whose menu loads a scale or keyboard mapping or
 * returns to equal temperament. Each choice goes to the session, and refresh() then reads the name
 * back, so the button keeps no tuning of its own.
 */
#include "TuningLine.h"

#include "editor/ProblemBox.h"

TuningLine::TuningLine (TuningSession& s)
    : session (s)
{
    setComponentID ("tuning");
    setButtonText ("Tuning: " + session.getTuningName());
    onClick = [this] { showMenu(); };
}

void TuningLine::refresh()
{
    const auto text = "Tuning: " + session.getTuningName();
    if (getButtonText() != text)
        setButtonText (text);
}

void TuningLine::showMenu()
{
    juce::PopupMenu menu;
    menu.addItem ("Load scale (.scl)...", [this] { chooseFile (false); });
    menu.addItem ("Load keyboard mapping (.kbm)...", [this] { chooseFile (true); });
    menu.addSeparator();
    // Disabled while the tuning is already equal temperament, as there is nothing to reset.
    menu.addItem ("Return to 12-TET", ! session.isTuningEqualTemperament(), false,
                  [this]
                  {
                      session.resetTuning();
                      refresh();
                  });
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this));
}

void TuningLine::chooseFile (bool mapping)
{
    const auto start =
        folder.isDirectory() ? folder : juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    // Kept as a member because the dialog outlives this method and its callback needs the chooser
    // alive.
    chooser = std::make_unique<juce::FileChooser> (mapping ? "Choose a Scala keyboard mapping"
                                                           : "Choose a Scala scale",
                                                   start, mapping ? "*.kbm" : "*.scl", true, false, nullptr);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [this] (const juce::FileChooser& fileChooser)
                          {
                              const auto file = fileChooser.getResult();
                              if (file != juce::File())
                                  loadFile (file);
                          });
}

void TuningLine::loadFile (const juce::File& file)
{
    folder = file.getParentDirectory();
    // The extension decides, not the menu item that was used: kbm in upper or lower case loads as
    // a mapping, anything else as a scale. A file passed in from elsewhere therefore needs no
    // extra flag.
    const auto problem =
        file.hasFileExtension ("kbm") ? session.loadTuningMapping (file) : session.loadTuningScale (file);
    if (problem.isNotEmpty())
        showProblemBox (*this, "Tuning not changed", problem + "\n\nThe current tuning stays in force.");
    refresh();
}
