/*
 * Shows the session's timbre as a button with a menu, and turns the player's choices into session
 * calls or background work. A profile reaches the session from a file, the factory list or a
 * finished fit, and the line then reads name and room back from the session rather than keeping
 * its own copy. Recordings go to matcher or performer, whose outcomes are taken up only in
 * refresh(), so refresh() must be called regularly while work runs. It polls both jobs first, then
 * decides which parts are visible, then rewrites the text. Dialogs, menus and boxes are
 * asynchronous: their callbacks carry on after the method that opened them has returned.
 */
#include "TimbreLine.h"

#include "editor/ControlHelp.h"
#include "editor/ProblemBox.h"
#include "presets/FactoryPresets.h"
#include "timbre/ProfileFile.h"

TimbreLine::TimbreLine (TimbreSession& s, bool matching)
    : session (s)
    , offersMatching (matching)
{
    // The line itself lets clicks through to whatever lies behind it; only its child buttons
    // receive them.
    setInterceptsMouseClicks (false, true);
    timbreButton.setComponentID ("timbre");
    timbreButton.setButtonText (lineText());
    timbreButton.setTooltip (tooltipText());
    timbreButton.onClick = [this] { showMenu(); };
    addAndMakeVisible (timbreButton);
    matchProgress.setComponentID ("matchProgress");
    cancelMatchButton.setComponentID ("cancelMatch");
    cancelMatchButton.onClick = [this] { cancelMatching(); };
    // addChildComponent() adds a part without making it visible, so at first only timbreButton
    // shows. From then on showLineParts() decides.
    addChildComponent (matchProgress);
    addChildComponent (cancelMatchButton);
    performanceButton.setComponentID ("performance");
    savePerformanceButton.setComponentID ("savePerformance");
    savePerformanceButton.onClick = [this] { choosePerformanceTarget(); };
    closePerformanceButton.setComponentID ("closePerformance");
    closePerformanceButton.onClick = [this] { closePerformance(); };
    for (juce::Button* part : std::initializer_list<juce::Button*> {
             &performanceButton, &savePerformanceButton, &closePerformanceButton })
        addChildComponent (part);
}

// Lays out three alternatives over the same bounds, which works because showLineParts() never
// shows two of them together. At a width of 300, Cancel gets the right 70 and the bar 224 after a
// gap of 6; in the offer, Done gets 48, Save as 70 and the drag button the remaining 182. The jmin
// calls keep a line narrower than a button from asking for more than is left.
void TimbreLine::resized()
{
    auto line = getLocalBounds();
    timbreButton.setBounds (line);
    cancelMatchButton.setBounds (line.removeFromRight (juce::jmin (70, line.getWidth())));
    matchProgress.setBounds (line.withTrimmedRight (juce::jmin (6, line.getWidth())));
    auto offer = getLocalBounds();
    closePerformanceButton.setBounds (offer.removeFromRight (juce::jmin (48, offer.getWidth())));
    savePerformanceButton.setBounds (offer.removeFromRight (juce::jmin (70, offer.getWidth())));
    performanceButton.setBounds (offer);
}

// Builds the text from the session each time. A profile named Cello with a found room of 1.24 s
// and -14.3 dB reads "Timbre: Cello (room 1.2 s, −14 dB)"; without a found room the brackets are
// left out.
juce::String TimbreLine::lineText() const
{
    const auto name = session.getTimbreName();
    auto text = "Timbre: " + (name.isNotEmpty() ? name : juce::String ("the instrument's own"));
    if (const auto room = session.getTimbreRoom(); room && room->found())
        text << " (" << roomSummary (*room) << ")";
    return text;
}

juce::String TimbreLine::tooltipText() const
{
    // What the line does, and the room of the profile's recording in full.
    auto tooltip = control_help::tooltipFor ("timbre");
    if (const auto room = session.getTimbreRoom(); room && room->found())
        tooltip << "\n" << roomDescription (room);
    return tooltip;
}

// The order matters: a finished fit changes the session's profile and a finished performance sets
// the offer, so both are taken up before the parts and texts are worked out. Otherwise the line
// would show the old state until the next call.
void TimbreLine::refresh()
{
    followMatching();
    followPerforming();
    showLineParts();
    // Text and tooltip are set only when they differ, so repeated calls leave an unchanged button
    // alone.
    if (const auto text = lineText(); timbreButton.getButtonText() != text)
        timbreButton.setButtonText (text);
    if (const auto tooltip = tooltipText(); timbreButton.getTooltip() != tooltip)
        timbreButton.setTooltip (tooltip);
}

void TimbreLine::showMenu()
{
    // Either a name or a profile text counts as fitted, so a profile without a name can still be
    // saved or reset.
    const bool fitted = session.getTimbreName().isNotEmpty() || session.getTimbreProfileText().isNotEmpty();
    juce::PopupMenu menu;
    menu.addItem ("Load timbre profile...", [this] { chooseFile (false); });
    menu.addItem ("Save timbre profile...", fitted, false, [this] { chooseFile (true); });
    juce::PopupMenu factory;
    // The tick goes by name alone. The profile text is captured by value because the item runs
    // after showMenu() has returned and the loop variable is gone.
    for (const auto& shipped : factoryTimbres())
        factory.addItem (shipped.name, true, shipped.name == session.getTimbreName(),
                         [this, text = shipped.text]
                         {
                             const auto problem = session.setTimbreProfile (text);
                             if (problem.isNotEmpty())
                                 showProblemBox (*this, "Timbre not changed", problem);
                             refresh();
                         });
    menu.addSubMenu ("Factory", factory);
    menu.addSeparator();
    menu.addItem ("Return to the instrument's own timbre", fitted, false,
                  [this]
                  {
                      session.resetTimbre();
                      refresh();
                  });
    menu.addSeparator();
    // isMatching() covers both jobs, so a running fit also blocks a new performance and the other
    // way round; they share one progress bar and one Cancel button.
    menu.addItem ("Fit a recording...", ! isMatching(), false, [this] { chooseRecording(); });
    menu.addItem ("Perform a recording...", ! isMatching(), false, [this] { chooseRecordingToPerform(); });
    if (offersMatching)
    {
        // The reference is checked when the menu opens: the items stay visible but disabled
        // without a reference file on disk or while work runs.
        const bool reference = session.getReferenceFile().existsAsFile() && ! isMatching();
        menu.addItem ("Match the reference", reference, false, [this] { startMatchingReference(); });
        menu.addItem ("Perform the reference", reference, false, [this] { startPerformingReference(); });
    }
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (timbreButton));
}

void TimbreLine::chooseFile (bool saving)
{
    // folder is empty until a file has been used, and may have been deleted since; in both cases
    // the dialog starts in the documents directory.
    const auto start =
        folder.isDirectory() ? folder : juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    // A timbre name may hold characters a file name cannot, so they are dropped first: "Cello 1/2"
    // is suggested as "Cello 12.profile".
    const auto first =
        saving ? start.getChildFile (juce::File::createLegalFileName (session.getTimbreName()) + ".profile")
               : start;
    // The chooser has to outlive this method for its callback to run, hence the member. Assigning
    // a new one destroys the previous one, so there is one dialog at a time.
    chooser =
        std::make_unique<juce::FileChooser> (saving ? "Save the timbre profile" : "Choose a timbre profile",
                                             first, "*.profile", true, false, nullptr);
    const int flags =
        saving ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::warnAboutOverwriting
               : juce::FileBrowserComponent::openMode;
    chooser->launchAsync (flags | juce::FileBrowserComponent::canSelectFiles,
                          [this, saving] (const juce::FileChooser& fileChooser)
                          {
                              const auto file = fileChooser.getResult();
                              // A dismissed dialog gives an empty File, which must not reach
                              // loadFile() or saveFile().
                              if (file == juce::File())
                                  return;
                              if (saving)
                                  saveFile (file);
                              else
                                  loadFile (file);
                          });
}

void TimbreLine::loadFile (const juce::File& file)
{
    // Remembered before the outcome is known, so after a failed load the next dialog still opens
    // where the player was looking.
    folder = file.getParentDirectory();
    const auto problem = session.loadTimbreProfile (file);
    if (problem.isNotEmpty())
        showProblemBox (*this, "Timbre not changed", problem + "\n\nThe current timbre stays in force.");
    refresh();
}

bool TimbreLine::saveFile (const juce::File& file)
{
    folder = file.getParentDirectory();
    const auto text = session.getTimbreProfileText();
    // An empty profile text counts as a failure and is tested first, so an existing file is not
    // replaced with nothing. The arguments ask for UTF-8 without a byte order mark and for plain
    // line feeds on every platform.
    if (text.isEmpty() || ! file.replaceWithText (text, false, false, "\n"))
    {
        showProblemBox (*this, "Timbre not saved", "Could not write " + file.getFullPathName() + ".");
        return false;
    }
    return true;
}

void TimbreLine::chooseRecording()
{
    const auto start =
        folder.isDirectory() ? folder : juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    chooser = std::make_unique<juce::FileChooser> (
        "Choose a recording to fit", start, "*.wav;*.aif;*.aiff;*.flac;*.ogg;*.mp3", true, false, nullptr);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [this] (const juce::FileChooser& fileChooser)
                          {
                              const auto file = fileChooser.getResult();
                              if (file != juce::File())
                                  startFittingRecording (file);
                          });
}

bool TimbreLine::startMatchingReference()
{
    return startFitting (session.getReferenceFile(), true);
}

bool TimbreLine::startFittingRecording (const juce::File& recording)
{
    folder = recording.getParentDirectory();
    return startFitting (recording, false);
}

// The common start of both kinds of fit. True means only that the work has begun; the result
// arrives later through followMatching().
bool TimbreLine::startFitting (const juce::File& recording, bool fromReference)
{
    const auto problem = matcher.start (recording);
    if (problem.isNotEmpty())
    {
        showProblemBox (*this, "Timbre not changed", problem + "\n\nThe current timbre stays in force.");
        return false;
    }
    // Set only after a successful start, so a refused one leaves the flag of a fit already under
    // way as it was, and set before refresh(), which may read it.
    fittingReference = fromReference;
    refresh();
    return true;
}

void TimbreLine::offerToSave()
{
    juce::AlertWindow::showAsync (
        juce::MessageBoxOptions()
            .withIconType (juce::MessageBoxIconType::InfoIcon)
            .withTitle ("Timbre fitted")
            .withMessage ("\"" + session.getTimbreName() + "\" plays now. Save it as a profile file?")
            .withButton ("Save...")
            .withButton ("Not now")
            .withAssociatedComponent (&windowOf (*this)),
        [safe = juce::Component::SafePointer<TimbreLine> (this)] (int result)
        {
            if (safe != nullptr && result == 1)
                safe->chooseFile (true);
        });
}

// Takes a finished fit's outcome, if there is one. The profile is written out as profile text and
// handed to setTimbreProfile(), the same way a factory timbre goes in, so the session can refuse
// it with a reason. After a reference fit the reverb is matched to the room; after a chosen
// recording the player is offered a save.
void TimbreLine::followMatching()
{
    if (auto outcome = matcher.poll())
    {
        if (outcome->error.isEmpty())
        {
            const auto problem = session.setTimbreProfile (
                juce::String::fromUTF8 (timbre::writeProfileFile (outcome->profile).c_str()));
            if (problem.isNotEmpty())
                showProblemBox (*this, "Timbre not changed", problem);
            else if (fittingReference)
                session.matchReverbToTimbreRoom();
            else
                offerToSave();
        }
        else if (! outcome->cancelled)
        {
            showProblemBox (*this, "Timbre not changed",
                            (fittingReference ? "The reference cannot be matched: "
                                              : "The recording cannot be fitted: ") +
                                outcome->error + ".\n\nThe current timbre stays in force.");
        }
    }
}

bool TimbreLine::startPerformingReference()
{
    if (! startPerformingRecording (session.getReferenceFile()))
        return false;
    // Has to follow the start, because startPerformingRecording() clears the flag for recordings
    // the player chose.
    performingReference = true;
    return true;
}

bool TimbreLine::startPerformingRecording (const juce::File& recording)
{
    folder = recording.getParentDirectory();
    performingReference = false;
    // Stays empty when the instrument plays its own timbre or the text does not parse; the
    // performer is then started without a profile.
    std::optional<timbre::ProfileFile> profile;
    if (const auto text = session.getTimbreProfileText(); text.isNotEmpty())
        if (auto parsed = timbre::parseProfileFile (text.toStdString()); parsed.ok)
            profile = parsed.file;
    const auto problem = performer.start (recording, profile, session.getTuneA4());
    if (problem.isNotEmpty())
    {
        showProblemBox (*this, "Nothing performed", problem + ".");
        return false;
    }
    // The earlier offer is withdrawn only once the new work has started, so a recording that
    // cannot be opened does not cost the player the last result.
    closePerformance();
    performedRecording = recording;
    refresh();
    return true;
}

// Takes a finished performance's outcome, writes it as MIDI and makes the offer. Each failure
// returns before offeredPerformance is set, so the line never offers a file that was not written.
void TimbreLine::followPerforming()
{
    auto outcome = performer.poll();
    if (! outcome)
        return;
    if (outcome->error.isNotEmpty())
    {
        if (! outcome->cancelled)
            showProblemBox (*this, "Nothing performed",
                            "The recording cannot be performed: " + outcome->error + ".");
        return;
    }
    // Beside the recording, under its name (never over another file).
    auto target = performedRecording.withFileExtension ("mid");
    // A second run on take.wav finds take.mid there and gets a sibling with a number in brackets.
    if (target.exists())
        target = target.getNonexistentSibling (true);
    if (const auto problem = writeMidiFile (outcome->midi, target); problem.isNotEmpty())
    {
        showProblemBox (*this, "Nothing performed", "The performance was found but " + problem + ".");
        return;
    }
    // The reference may have been exchanged while the work ran, so the performance is handed over
    // only if the recording is still the loaded one.
    if (performingReference && performedRecording == session.getReferenceFile())
        session.setReferencePerformance (outcome->midi);
    offeredPerformance = target;
    performanceButton.file = target;
    performanceButton.setButtonText ("Drag " + target.getFileName() + " to a track");
    performanceButton.setTooltip (control_help::tooltipFor ("performance") + "\n" + target.getFullPathName() +
                                  " (" + juce::String ((int) outcome->performance.notes.size()) + " notes)");
}

// Withdraws the offer without touching the MIDI file, which stays beside its recording. The
// button's file is cleared as well, since dragging acts on that copy.
void TimbreLine::closePerformance()
{
    offeredPerformance = juce::File();
    performanceButton.file = juce::File();
    showLineParts();
}

void TimbreLine::choosePerformanceTarget()
{
    // The file may have been moved or deleted since it was offered; the click then does nothing.
    if (! offeredPerformance.existsAsFile())
        return;
    chooser = std::make_unique<juce::FileChooser> ("Save the performance", offeredPerformance, "*.mid", true,
                                                   false, nullptr);
    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                              juce::FileBrowserComponent::warnAboutOverwriting,
                          [this] (const juce::FileChooser& fileChooser)
                          {
                              const auto target = fileChooser.getResult();
                              // Choosing the offered file itself needs no copy. After a copy
                              // elsewhere the offer still names the original.
                              if (target == juce::File() || target == offeredPerformance)
                                  return;
                              if (! offeredPerformance.copyFileTo (target))
                                  showProblemBox (*this, "Performance not saved",
                                                  "Could not write " + target.getFullPathName() + ".");
                          });
}

void TimbreLine::chooseRecordingToPerform()
{
    const auto start =
        folder.isDirectory() ? folder : juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    chooser =
        std::make_unique<juce::FileChooser> ("Choose a recording to perform", start,
                                             "*.wav;*.aif;*.aiff;*.flac;*.ogg;*.mp3", true, false, nullptr);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [this] (const juce::FileChooser& fileChooser)
                          {
                              const auto file = fileChooser.getResult();
                              if (file != juce::File())
                                  startPerformingRecording (file);
                          });
}

// The line shows the running work's progress, else the offered performance, else the timbre.
void TimbreLine::showLineParts()
{
    // Running work hides an offer without clearing it, so an offer made before a fit comes back
    // once the fit ends or is cancelled.
    const bool running = isMatching();
    // matchProgress holds a reference to shownProgress, so assigning here is what moves the bar.
    shownProgress = matcher.isRunning() ? matcher.getProgress() : performer.getProgress();
    const bool offering = ! running && offeredPerformance != juce::File();
    matchProgress.setVisible (running);
    cancelMatchButton.setVisible (running);
    for (juce::Button* part : std::initializer_list<juce::Button*> {
             &performanceButton, &savePerformanceButton, &closePerformanceButton })
        part->setVisible (offering);
    timbreButton.setVisible (! running && ! offering);
}
