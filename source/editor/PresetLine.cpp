/*
 * Shows the current preset's name between two stepping buttons and offers a menu to load, save,
 * rename and delete presets. The sound's state lives in the session and the user presets in the
 * library; this component adds userPresetName, which is empty unless a user preset was loaded or
 * saved last. That name decides where stepping starts, what the menu ticks and whether Save,
 * Rename and Delete are enabled. Actions that change the preset finish with refresh, so the
 * button's text follows at once.
 */
#include "PresetLine.h"

#include "editor/ProblemBox.h"

PresetLine::PresetLine (PresetSession& s)
    : session (s)
{
    // Clicks on the line's own area pass through to what lies behind, while its buttons still
    // receive theirs.
    setInterceptsMouseClicks (false, true);
    presetButton.setComponentID ("preset");
    presetButton.onClick = [this] { showMenu(); };
    previousPresetButton.setComponentID ("previousPreset");
    previousPresetButton.onClick = [this] { stepPreset (-1); };
    nextPresetButton.setComponentID ("nextPreset");
    nextPresetButton.onClick = [this] { stepPreset (1); };
    for (auto* button : { &previousPresetButton, &presetButton, &nextPresetButton })
        addAndMakeVisible (button);
}

void PresetLine::resized()
{
    // The two arrows take 22 units from each end first; the name button gets what is left, less a
    // gap of 2 on each side.
    auto line = getLocalBounds();
    previousPresetButton.setBounds (line.removeFromLeft (22));
    nextPresetButton.setBounds (line.removeFromRight (22));
    presetButton.setBounds (line.reduced (2, 0));
}

void PresetLine::refresh()
{
    // A session without a preset name is shown as "Default".
    const auto presetName = session.getPresetName();
    const auto presetText = (presetName.isNotEmpty() ? presetName : juce::String ("Default")) +
                            (session.isPresetModified() ? " (modified)" : "");
    if (presetButton.getButtonText() != presetText)
        presetButton.setButtonText (presetText);
}

// Factory programs and user presets form one ring, factory first. With 10 programs and 3 user
// presets, index 12 is the last user preset and one step forward from it returns to program 0.
void PresetLine::stepPreset (int direction)
{
    const auto factory = session.getNumPrograms();
    const auto user = presets.names();
    const int count = factory + user.size();
    if (count == 0)
        return;
    // A user preset no longer in the library cannot be a starting point, so stepping then goes on
    // from the session's current program.
    const int current = userPresetName.isNotEmpty() && user.contains (userPresetName)
                            ? factory + user.indexOf (userPresetName)
                            : session.getCurrentProgram();
    // The remainder of a negative number is negative in C++, hence the added count: from 0 with -1
    // and 13 presets, (-1 + 13) % 13 gives 12.
    const int next = ((current + direction) % count + count) % count;
    if (next < factory)
    {
        // Cleared so that the menu treats the session as being on a factory program, with Save,
        // Rename and Delete disabled.
        userPresetName = {};
        session.setCurrentProgram (next);
    }
    else
    {
        loadUserPreset (user[next - factory]);
    }
    refresh();
}

// Returns an empty string on success, otherwise the problem, which the player has already been
// shown. The session is given the text only when reading succeeded, and userPresetName changes
// only when both steps did.
juce::String PresetLine::loadUserPreset (const juce::String& name)
{
    juce::String text;
    auto problem = presets.read (name, text);
    if (problem.isEmpty())
        problem = session.setStateText (text, name);
    if (problem.isNotEmpty())
    {
        showProblem (problem);
        return problem;
    }
    userPresetName = name;
    refresh();
    return {};
}

juce::String PresetLine::saveUserPreset (const juce::String& name)
{
    // The library's usable form of the name is used throughout, so the session, the saved file and
    // userPresetName agree even when the typed name differs.
    const auto usable = PresetLibrary::usableName (name);
    // Set before getStateText, so that the state is taken under the new name.
    session.setPresetName (usable);
    const auto problem = presets.save (usable, session.getStateText());
    if (problem.isNotEmpty())
    {
        showProblem (problem);
        return problem;
    }
    session.setPresetName (usable); // the saved text is the new baseline
    userPresetName = usable;
    refresh();
    return {};
}

void PresetLine::showProblem (const juce::String& problem)
{
    // Adds the full stop itself, so problem texts are expected without one.
    showProblemBox (*this, "Preset", problem + ".");
}

// Returns at once; use is called later, and only if OK is pressed. The dialog is held in a member
// because it must outlive this call, and asking again replaces the previous one.
void PresetLine::askForName (const juce::String& title, const juce::String& initial,
                             std::function<void (const juce::String&)> use)
{
    nameDialog = std::make_unique<juce::AlertWindow> (title, "Name:", juce::MessageBoxIconType::NoIcon,
                                                      &windowOf (*this));
    nameDialog->addTextEditor ("name", initial);
    nameDialog->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    nameDialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    // The modal state is not asked to delete the window when it closes, since nameDialog owns it.
    nameDialog->enterModalState (true, juce::ModalCallbackFunction::create (
                                           [this, use] (int result)
                                           {
                                               const auto name = nameDialog->getTextEditorContents ("name");
                                               // 1 is the value given to the OK button above;
                                               // Cancel gives 0 and the name is dropped.
                                               if (result == 1)
                                                   use (name);
                                           }));
}

// Built afresh at each opening from the session and the library. The items' actions run after this
// method has returned, so they capture copies and this, never references to its locals.
void PresetLine::showMenu()
{
    juce::PopupMenu factory, user;
    for (int i = 0; i < session.getNumPrograms(); ++i)
        factory.addItem (session.getProgramName (i), true,
                         userPresetName.isEmpty() && session.getCurrentProgram() == i &&
                             session.getPresetName() == session.getProgramName (i),
                         [this, i]
                         {
                             userPresetName = {};
                             session.setCurrentProgram (i);
                             refresh();
                         });
    for (const auto& name : presets.names())
        user.addItem (name, true, name == userPresetName, [this, name] { loadUserPreset (name); });

    juce::PopupMenu menu;
    menu.addSubMenu ("Factory", factory);
    menu.addSubMenu ("User", user, user.getNumItems() > 0);
    menu.addSeparator();
    // Save overwrites the active user preset without asking for a name; on a factory program only
    // "Save as..." is available.
    menu.addItem ("Save", userPresetName.isNotEmpty(), false, [this] { saveUserPreset (userPresetName); });
    menu.addItem ("Save as...",
                  [this]
                  {
                      askForName ("Save preset as", session.getPresetName(),
                                  [this] (const juce::String& name) { saveUserPreset (name); });
                  });
    menu.addItem ("Rename...", userPresetName.isNotEmpty(), false,
                  [this]
                  {
                      askForName ("Rename preset", userPresetName,
                                  [this] (const juce::String& name)
                                  {
                                      // The library gets the name as typed, and what is kept
                                      // afterwards is its usable form. After a problem the old
                                      // name stays in force.
                                      const auto problem = presets.rename (userPresetName, name);
                                      if (problem.isNotEmpty())
                                          return showProblem (problem);
                                      userPresetName = PresetLibrary::usableName (name);
                                      session.setPresetName (userPresetName);
                                      refresh();
                                  });
                  });
    menu.addItem ("Delete", userPresetName.isNotEmpty(), false,
                  [this]
                  {
                      const auto problem = presets.remove (userPresetName);
                      if (problem.isNotEmpty())
                          return showProblem (problem);
                      // Only the names are cleared: no other program is selected here, and the
                      // button goes back to "Default".
                      userPresetName = {};
                      session.setPresetName ({});
                      refresh();
                  });
    menu.addSeparator();
    menu.addItem ("Open the presets folder",
                  [this]
                  {
                      // The folder may not exist before the first save, so it is created before
                      // the system is asked to show it.
                      presets.getFolder().createDirectory();
                      presets.getFolder().startAsProcess();
                  });
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (presetButton));
}
