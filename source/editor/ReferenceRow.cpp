/*
 * Drives the reference transport from a row of controls and keeps the row in step with it. Clicks
 * act on the transport directly or leave a request for the demo. The transport reports nothing
 * back, so refresh() has to be called regularly to copy position, play and loop state into the
 * controls. With a performance present, Play and Ref + synth share one transport and differ by the
 * mode they set: 2 for the performance alone, 1 for both together, 0 once stopped.
 */
#include "ReferenceRow.h"

#include "editor/ProblemBox.h"

ReferenceRow::ReferenceRow (ReferencePlayer& player, DemoSequencer& sequencer, PerformancePlayback& performed,
                            juce::AudioProcessorValueTreeState& parameters, juce::File folder,
                            bool shouldShow)
    : transport (player)
    , demo (sequencer)
    , performance (performed)
    , defaultFolder (std::move (folder))
    , shown (shouldShow)
{
    // The row itself lets clicks through to what lies behind it; its buttons and sliders still
    // take theirs.
    setInterceptsMouseClicks (false, true);
    referenceLabel.setComponentID ("referenceName");
    const auto& referenceName = transport.getName();
    referenceLabel.setText (referenceName.isNotEmpty() ? referenceName : "no reference loaded",
                            juce::dontSendNotification);
    referenceLabel.setFont (makeFont (labelFontHeight));
    timeLabel.setComponentID ("time");
    timeLabel.setText ("0:00 / 0:00", juce::dontSendNotification);
    timeLabel.setFont (makeFont (labelFontHeight));

    positionSlider.setComponentID ("position");
    positionSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    positionSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // At least one second long, so that the range is not empty while the length is 0.
    positionSlider.setRange (0.0, juce::jmax (1.0, transport.getLengthInSeconds()), 0.01);
    positionSlider.onValueChange = [this]
    {
        // Seeks only while the mouse holds the slider; other changes of its value leave the
        // transport alone.
        if (positionSlider.isMouseButtonDown())
            transport.setPosition (positionSlider.getValue());
    };
    loadButton.onClick = [this] { choose(); };
    // With the reference's performance, Play plays it alone and Ref + synth both together.
    auto playPerformance = [this] (int mode)
    {
        // A second press on the button of the mode in force stops; a press on the other button
        // while playing goes to the else branch and switches mode.
        if (transport.isPlaying() && performance.mode.load() == mode)
        {
            transport.stop();
            performance.mode = 0;
        }
        else
        {
            // The mode is set before start(), so it is already in place when the transport begins.
            performance.mode = mode;
            transport.start();
        }
    };
    playButton.onClick = [this, playPerformance]
    {
        // Without a performance this is a plain play and pause of the recording, and the mode is
        // left untouched.
        if (performance.hasSequence())
            playPerformance (2);
        else if (transport.isPlaying())
            transport.stop();
        else
            transport.start();
        // Sets the text at once instead of waiting for the next refresh().
        playButton.setButtonText (transport.isPlaying() ? "Pause" : "Play");
    };
    demoButton.onClick = [this, playPerformance]
    {
        // A running demo takes the second branch even when a performance has arrived meanwhile, so
        // this button can still stop it. Request 1 starts the demo and 2 stops it; the row reads
        // the result from demo.state.
        if (performance.hasSequence() && demo.state.load() == 0)
            playPerformance (1);
        else
            demo.request = demo.state.load() != 0 ? 2 : 1;
    };
    setAButton.onClick = [this] { transport.setLoopStart (transport.getCurrentPosition()); };
    setBButton.onClick = [this] { transport.setLoopEnd (transport.getCurrentPosition()); };
    loopButton.onClick = [this] { transport.setLoopEnabled (loopButton.getToggleState()); };

    // The reference level, as a linear slider in the row.
    level = std::make_unique<ParameterKnob> (parameters, *findParameterSpec ("refLevel"), "Ref level",
                                             [] (ParameterKnob& knob)
                                             {
                                                 knob.slider.setSliderStyle (juce::Slider::LinearHorizontal);
                                                 knob.slider.setTextBoxStyle (juce::Slider::TextBoxRight,
                                                                              false, 64, 18);
                                                 knob.slider.setNumDecimalPlacesToDisplay (1);
                                             });

    const std::pair<juce::Component*, const char*> row[] = {
        { &loadButton, "load" },      { &playButton, "play" },    { &demoButton, "demo" },
        { &setAButton, "setA" },      { &setBButton, "setB" },    { &loopButton, "loop" },
        { &positionSlider, nullptr }, { &timeLabel, nullptr },    { &referenceLabel, nullptr },
        { &level->slider, nullptr },  { &level->label, nullptr },
    };
    for (const auto& [component, id] : row)
    {
        // A null id keeps what was set earlier, such as "position" and "time" above.
        if (id != nullptr)
            component->setComponentID (id);
        // Added invisible first, so a hidden row never shows its children.
        addChildComponent (component);
        component->setVisible (shown);
    }
}

juce::String ReferenceRow::formatTime (double seconds)
{
    // Fractions are cut off, not rounded, and minutes run on past the hour: 125.9 gives "2:05" and
    // 3725 gives "62:05".
    const auto whole = (juce::int64) seconds;
    return juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
}

bool ReferenceRow::canLoad (const juce::File& file) const
{
    // The wildcard is a list of patterns, so ".WAV" is looked up as "*.WAV" in it, ignoring case.
    // A hidden row accepts nothing.
    return shown && transport.getWildcard().containsIgnoreCase ("*" + file.getFileExtension());
}

void ReferenceRow::loadFile (const juce::File& file)
{
    // An empty File, as a cancelled chooser returns, fails here and also skips the box below, so
    // cancelling stays silent.
    if (file.existsAsFile() && transport.load (file))
    {
        performance.setSequence (nullptr); // it was the old recording's
        loaded();
    }
    else if (file != juce::File())
        showProblemBox (*this, "Reference not loaded",
                        file.getFileName() + " could not be read as a recording (" +
                            transport.getWildcard().replace (";", ", ") + "). The current reference stays.");
}

void ReferenceRow::choose()
{
    // Held in a member because launchAsync() returns at once, and the chooser has to live until
    // its callback has run.
    chooser = std::make_unique<juce::FileChooser> ("Choose a reference recording", defaultFolder,
                                                   transport.getWildcard(), true, false, nullptr);
    const auto flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    chooser->launchAsync (flags, [this] (const juce::FileChooser& fileChooser)
                          { loadFile (fileChooser.getResult()); });
}

void ReferenceRow::loaded()
{
    // Only the name and the range depend on the file alone; time, position and button texts follow
    // at the next refresh().
    referenceLabel.setText (transport.getName(), juce::dontSendNotification);
    positionSlider.setRange (0.0, juce::jmax (1.0, transport.getLengthInSeconds()), 0.01);
}

void ReferenceRow::refresh()
{
    // A slider being dragged is left to the mouse, or the thumb would jump back to the playing
    // position.
    if (! positionSlider.isMouseButtonDown())
        positionSlider.setValue (transport.getCurrentPosition(), juce::dontSendNotification);
    timeLabel.setText (formatTime (transport.getCurrentPosition()) + " / " +
                           formatTime (transport.getLengthInSeconds()),
                       juce::dontSendNotification);
    playButton.setButtonText (transport.isPlaying() ? "Pause" : "Play");
    const bool demoRunning = demo.state.load() != 0;
    // Mode 1 only: the performance playing alone was started with Play, so this button keeps
    // offering "Ref + synth".
    const bool performing =
        performance.hasSequence() && performance.mode.load() == 1 && transport.isPlaying();
    demoButton.setButtonText (demoRunning ? "Stop demo" : performing ? "Stop" : "Ref + synth");
    // Without notification, so that reading the loop state back does not count as a click and
    // write it again.
    loopButton.setToggleState (transport.isLoopEnabled(), juce::dontSendNotification);
    // While the demo runs it owns the transport.
    for (auto* control :
         std::initializer_list<juce::Component*> { &playButton, &positionSlider, &setAButton, &setBButton })
        control->setEnabled (! demoRunning);
}

void ReferenceRow::resized()
{
    // The recording's name above the row; hidden, both take no room.
    auto area = shown ? getLocalBounds() : juce::Rectangle<int>();
    // For a hidden row the area is empty, and each piece cut from an empty rectangle is empty too,
    // so the same layout code serves both cases.
    referenceLabel.setBounds (area.removeFromTop (shown ? 18 : 0));
    auto row = area;
    loadButton.setBounds (row.removeFromLeft (70));
    row.removeFromLeft (4);
    playButton.setBounds (row.removeFromLeft (60));
    row.removeFromLeft (4);
    demoButton.setBounds (row.removeFromLeft (90));
    row.removeFromLeft (8);
    timeLabel.setBounds (row.removeFromLeft (84));

    auto levelArea = row.removeFromRight (230);
    level->label.setBounds (levelArea.removeFromLeft (60));
    level->slider.setBounds (levelArea);

    loopButton.setBounds (row.removeFromRight (86));
    setBButton.setBounds (row.removeFromRight (56));
    row.removeFromRight (4);
    setAButton.setBounds (row.removeFromRight (56));
    // Takes what the fixed widths leave: 320 on the left and 432 on the right, so a row 1000 wide
    // leaves 248, or 236 after the margins.
    positionSlider.setBounds (row.reduced (6, 0));
}
