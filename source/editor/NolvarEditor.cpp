#include "NolvarEditor.h"

#include "compat/JuceCompat.h"
#include "editor/Palette.h"
#include "processor/NolvarProcessor.h"

namespace
{
constexpr float labelFontHeight = 13.5f;

bool isStandalone (const juce::AudioProcessor& processor)
{
    return processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
}
} // namespace

bool isDeveloperExecutableName (const juce::String& nameWithoutExtension)
{
    return nameWithoutExtension.endsWithIgnoreCase ("_dev");
}

bool isDeveloperBuild()
{
    return isDeveloperExecutableName (
        juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileNameWithoutExtension());
}

//==============================================================================
NolvarEditor::NolvarEditor (NolvarProcessor& p)
    : NolvarEditor (p, isStandalone (p) && isDeveloperBuild())
{
}

NolvarEditor::NolvarEditor (NolvarProcessor& p, bool developerMode)
    : juce::AudioProcessorEditor (p)
    , processor (p)
    , spectrumView (p)
    , devMode (developerMode)
    , keyboard (p.keyboardState, juce::KeyboardComponentBase::horizontalKeyboard)
    , tuningLine (p)
    , timbreLine (p, developerMode)
    , presetLine (p)
{
    lookAndFeel.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (accentColour));
    lookAndFeel.setColour (juce::Slider::thumbColourId, juce::Colours::white);
    lookAndFeel.setColour (juce::Slider::textBoxTextColourId, juce::Colours::white);
    lookAndFeel.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    lookAndFeel.setColour (juce::TextButton::buttonColourId, juce::Colour (buttonFaceColour));
    setLookAndFeel (&lookAndFeel);

    keyswitchLookAndFeel.setColour (juce::TextButton::buttonColourId, juce::Colour (keyswitchFaceColour));
    for (auto* button : keyswitchButtons())
        button->setLookAndFeel (&keyswitchLookAndFeel);

    buildParameterKnobs();
    buildSettingsRows();
    buildKeyswitchButtons();

    spectrumView.setComponentID ("spectrum");
    content.addAndMakeVisible (spectrumView);

    buildReferenceRow();

    keyboard.setComponentID ("keyboard");
    keyboard.setAvailableRange (24, 84);
    keyboard.setKeyWidth (26.0f);
    keyboard.setOctaveForMiddleC (4);
    keyboard.setLowestVisibleKey (24);
    content.addAndMakeVisible (keyboard);

    const bool spectrumShown = isSpectrumVisible();
    spectrumButton.setComponentID ("spectrumToggle");
    spectrumButton.setToggleState (spectrumShown, juce::dontSendNotification);
    spectrumButton.onClick = [this] { showSpectrum (spectrumButton.getToggleState()); };
    content.addAndMakeVisible (spectrumButton);

    content.addAndMakeVisible (tuningLine);
    timbreLine.setComponentID ("timbreLine");
    content.addAndMakeVisible (timbreLine);

    // A value box copies its colours when it is made, before its slider has a parent to find this
    // look-and-feel through; setting them on the slider remakes the box in the window's colours.
    for (auto* child : content.getChildren())
        if (auto* slider = dynamic_cast<juce::Slider*> (child))
            for (const auto id : { juce::Slider::textBoxTextColourId, juce::Slider::textBoxOutlineColourId })
                slider->setColour (id, lookAndFeel.findColour (id));

    spectrumView.setVisible (spectrumShown);
    presetLine.setComponentID ("presetLine");
    content.addAndMakeVisible (presetLine);
    optionsButton.setComponentID ("options");
    optionsButton.onClick = [this] { showOptionsMenu(); };
    content.addAndMakeVisible (optionsButton);
    addAndMakeVisible (content);

    // The host may resize the window, keeping its shape; no resize corner is drawn.
    setResizable (true, false);
    const float projectZoom = processor.getEditorZoom();
    if (projectZoom > 0.0f)
        zoom = projectZoom;
    else
    {
        juce::PropertiesFile::Options options;
        juce::PropertiesFile settings (userSettingsFile(), options);
        zoom = juce::jlimit (zooms.front(), zooms.back(), (float) settings.getDoubleValue ("zoom", 1.0));
    }
    applyZoom (zoom);
    setWantsKeyboardFocus (isStandalone (processor));
    versionLine = getVersionLine();
    startTimerHz (15);
}

NolvarEditor::~NolvarEditor()
{
    for (auto* button : keyswitchButtons())
        button->setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
    fileChooser.reset();
}

std::array<KeyswitchButton*, 10> NolvarEditor::keyswitchButtons() noexcept
{
    return { &swellButton,       &softButton,       &shortButton,        &autoVibratoButton,
             &fastVibratoButton, &vibratoOffButton, &trillPlusOneButton, &trillPlusTwoButton,
             &continuousButton,  &onceButton };
}

NolvarEditor::ParameterKnob&
NolvarEditor::addParameterKnob (const ParameterSpec& spec, const char* group, const juce::String& caption,
                                const std::function<void (ParameterKnob&)>& style)
{
    auto knob = std::make_unique<ParameterKnob>();
    knob->group = group;
    knob->slider.setComponentID (juce::String ("knob.") + spec.id);
    knob->slider.setDoubleClickReturnValue (true, spec.defaultValue, juce::ModifierKeys::altModifier);
    knob->label.setComponentID (juce::String ("knobLabel.") + spec.id);
    knob->label.setText (caption, juce::dontSendNotification);
    knob->label.setFont (makeFont (labelFontHeight));
    style (*knob);

    // Attached last, so the parameter sets the slider's range and value texts.
    knob->attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        processor.parameters, spec.id, knob->slider);
    content.addAndMakeVisible (knob->slider);
    content.addAndMakeVisible (knob->label);
    knobs.push_back (std::move (knob));
    return *knobs.back();
}

void NolvarEditor::buildParameterKnobs()
{
    for (const auto& spec : parameterSpecs)
    {
        // The reference level has its own slider; brightness comes from the player (CC74 or the host).
        if (juce::String (spec.id) == "refLevel" || juce::String (spec.section) != "Sound")
            continue;

        addParameterKnob (spec, spec.section, spec.name,
                          [&spec] (ParameterKnob& knob)
                          {
                              knob.slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
                              knob.slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 72, 16);
                              knob.slider.setNumDecimalPlacesToDisplay (spec.decimals);
                              knob.label.setJustificationType (juce::Justification::centred);
                          });
    }
}

void NolvarEditor::buildSettingsRows()
{
    modWheelSlider.setComponentID ("modWheel");
    modWheelSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    modWheelSlider.setRange (0.0, 1.0, 0.001);
    modWheelSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 48, 18);
    modWheelSlider.setNumDecimalPlacesToDisplay (2);
    modWheelSlider.setValue (processor.modWheel.load(), juce::dontSendNotification);
    modWheelSlider.onValueChange = [this] { processor.modWheel = (float) modWheelSlider.getValue(); };
    modWheelLabel.setText ("Mod wheel (CC1)", juce::dontSendNotification);
    modWheelLabel.setFont (makeFont (labelFontHeight));
    content.addAndMakeVisible (modWheelSlider);
    content.addAndMakeVisible (modWheelLabel);

    struct Row
    {
        juce::Slider& slider;
        juce::Label& label;
        const char* id;
        const char* text;
        double minimum, maximum;
        std::atomic<float>& member;
    };
    const Row rows[] = {
        { vibratoAmountSlider, vibratoAmountLabel, "vibratoAmount", "Vibrato amount", 0.0, 2.0,
          processor.vibratoAmount },
        { vibratoSpeedSlider, vibratoSpeedLabel, "vibratoSpeed", "Vibrato speed", 0.5, 1.5,
          processor.vibratoSpeed },
        { trillSpeedSlider, trillSpeedLabel, "trillSpeed", "Trill speed", 0.5, 1.5, processor.trillSpeed },
    };
    for (const auto& row : rows)
    {
        row.slider.setComponentID (row.id);
        row.slider.setSliderStyle (juce::Slider::LinearHorizontal);
        row.slider.setRange (row.minimum, row.maximum, 0.01);
        row.slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 48, 18);
        row.slider.setNumDecimalPlacesToDisplay (2);
        row.slider.setDoubleClickReturnValue (true, 1.0, juce::ModifierKeys::altModifier);
        row.slider.setValue (row.member.load(), juce::dontSendNotification);
        auto* slider = &row.slider;
        auto* member = &row.member;
        row.slider.onValueChange = [slider, member] { *member = (float) slider->getValue(); };
        row.label.setText (row.text, juce::dontSendNotification);
        row.label.setFont (makeFont (labelFontHeight));
        content.addAndMakeVisible (row.slider);
        content.addAndMakeVisible (row.label);
    }
}

void NolvarEditor::buildKeyswitchButtons()
{
    auto style = [] (KeyswitchButton& button, const char* id)
    {
        button.setComponentID (id);
        button.setClickingTogglesState (true);
        button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (accentColour));
        button.setColour (juce::TextButton::textColourOnId, juce::Colours::black);
    };

    // The trill buttons are independent toggles; clicking either re-arms the once-only trill.
    for (auto [button, interval, id] : { std::tuple { &trillPlusOneButton, 1, "trill+1" },
                                         std::tuple { &trillPlusTwoButton, 2, "trill+2" } })
    {
        style (*button, id);
        button->onClick = [this, button = button, interval = interval]
        {
            processor.trillMode = button->getToggleState() ? interval : 0;
            processor.trillOnceUsed = 0;
        };
        content.addAndMakeVisible (*button);
    }

    struct Radio
    {
        KeyswitchButton& button;
        const char* id;
        int group;
        std::function<void()> action;
    };
    auto& p = processor;
    const Radio radios[] = {
        { swellButton, "swell", 1, [&p] { p.articulationType = 0; } },
        { softButton, "soft", 1, [&p] { p.articulationType = 1; } },
        { shortButton, "short", 1, [&p] { p.articulationType = 2; } },
        { autoVibratoButton, "auto", 2,
          [&p]
          {
              p.vibratoOn = true;
              p.vibratoFast = false;
          } },
        { fastVibratoButton, "fast", 2,
          [&p]
          {
              p.vibratoOn = true;
              p.vibratoFast = true;
          } },
        { vibratoOffButton, "off", 2, [&p] { p.vibratoOn = false; } },
        { continuousButton, "continuous", 3, [&p] { p.trillContinuous = true; } },
        { onceButton, "once", 3, [&p] { p.trillContinuous = false; } },
    };
    for (const auto& radio : radios)
    {
        style (radio.button, radio.id);
        radio.button.setRadioGroupId (radio.group);
        radio.button.onClick = radio.action;
        content.addAndMakeVisible (radio.button);
    }
}

void NolvarEditor::buildReferenceRow()
{
    referenceLabel.setComponentID ("referenceName");
    const auto& referenceName = processor.referencePlayer.getName();
    referenceLabel.setText (referenceName.isNotEmpty() ? referenceName : "no reference loaded",
                            juce::dontSendNotification);
    referenceLabel.setFont (makeFont (labelFontHeight));
    timeLabel.setComponentID ("time");
    timeLabel.setText ("0:00 / 0:00", juce::dontSendNotification);
    timeLabel.setFont (makeFont (labelFontHeight));

    positionSlider.setComponentID ("position");
    positionSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    positionSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    positionSlider.setRange (0.0, juce::jmax (1.0, processor.referencePlayer.getLengthInSeconds()), 0.01);

    auto& transport = processor.referencePlayer;
    positionSlider.onValueChange = [this, &transport]
    {
        if (positionSlider.isMouseButtonDown())
            transport.setPosition (positionSlider.getValue());
    };
    loadButton.onClick = [this] { chooseReference(); };
    playButton.onClick = [this, &transport]
    {
        if (transport.isPlaying())
            transport.stop();
        else
            transport.start();
        playButton.setButtonText (transport.isPlaying() ? "Pause" : "Play");
    };
    demoButton.onClick = [this] { processor.demo.request = processor.demo.state.load() != 0 ? 2 : 1; };
    setAButton.onClick = [&transport] { transport.setLoopStart (transport.getCurrentPosition()); };
    setBButton.onClick = [&transport] { transport.setLoopEnd (transport.getCurrentPosition()); };
    loopButton.onClick = [this, &transport] { transport.setLoopEnabled (loopButton.getToggleState()); };

    const std::pair<juce::Component*, const char*> row[] = {
        { &loadButton, "load" },      { &playButton, "play" }, { &demoButton, "demo" },
        { &setAButton, "setA" },      { &setBButton, "setB" }, { &loopButton, "loop" },
        { &positionSlider, nullptr }, { &timeLabel, nullptr }, { &referenceLabel, nullptr },
    };
    for (const auto& [component, id] : row)
    {
        if (id != nullptr)
            component->setComponentID (id);
        content.addAndMakeVisible (component);
    }

    // The reference level, as a linear slider in the row.
    addParameterKnob (*findParameterSpec ("refLevel"), "Reference", "Ref level",
                      [] (ParameterKnob& knob)
                      {
                          knob.slider.setSliderStyle (juce::Slider::LinearHorizontal);
                          knob.slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 64, 18);
                          knob.slider.setNumDecimalPlacesToDisplay (1);
                      });

    if (! devMode)
    {
        for (const auto& [component, id] : row)
            component->setVisible (false);
        for (auto& k : knobs)
            if (juce::String (k->group) == "Reference")
            {
                k->slider.setVisible (false);
                k->label.setVisible (false);
            }
    }
}

//==============================================================================
bool NolvarEditor::isSpectrumVisible() const
{
    return processor.isSpectrumVisible();
}

void NolvarEditor::showSpectrum (bool shouldShow)
{
    processor.setSpectrumVisible (shouldShow);
    spectrumView.setVisible (shouldShow);
    spectrumButton.setToggleState (shouldShow, juce::dontSendNotification);
    applyZoom (zoom);
}

void NolvarEditor::chooseReference()
{
    fileChooser = std::make_unique<juce::FileChooser> (
        "Choose a reference recording", NolvarProcessor::defaultReferenceFolder(),
        processor.referencePlayer.getWildcard(), true, false, nullptr);

    const auto flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    fileChooser->launchAsync (flags,
                              [this] (const juce::FileChooser& chooser)
                              {
                                  const auto file = chooser.getResult();
                                  if (file.existsAsFile() && processor.loadReference (file))
                                      referenceLoaded();
                              });
}

void NolvarEditor::referenceLoaded()
{
    referenceLabel.setText (processor.referencePlayer.getName(), juce::dontSendNotification);
    positionSlider.setRange (0.0, juce::jmax (1.0, processor.referencePlayer.getLengthInSeconds()), 0.01);
}

bool NolvarEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    if (files.size() != 1)
        return false;
    const juce::File file (files[0]);
    if (TuningLine::isTuningFile (file))
        return true;
    return devMode &&
           processor.referencePlayer.getWildcard().containsIgnoreCase ("*" + file.getFileExtension());
}

void NolvarEditor::filesDropped (const juce::StringArray& files, int, int)
{
    if (! isInterestedInFileDrag (files))
        return;
    const juce::File file (files[0]);
    if (TuningLine::isTuningFile (file))
        tuningLine.loadFile (file);
    else if (file.existsAsFile() && processor.loadReference (file))
        referenceLoaded();
}

void NolvarEditor::showOptionsMenu()
{
    juce::PopupMenu breath;
    const std::pair<BreathSource, const char*> sources[] = {
        { BreathSource::wheel, "Mod wheel / breath controller" },
        { BreathSource::channelPressure, "Channel pressure" },
        { BreathSource::polyAftertouch, "Poly aftertouch" },
    };
    for (const auto& [source, name] : sources)
        breath.addItem (name, true, processor.midi.getBreathSource() == source,
                        [this, s = source] { processor.midi.setBreathSource (s); });

    juce::PopupMenu zoomMenu;
    for (const auto z : zooms)
        zoomMenu.addItem (juce::String (juce::roundToInt (z * 100.0f)) + " %", true,
                          std::abs (z - zoom) < 0.01f, [this, z] { setZoom (z); });

    juce::PopupMenu menu;
    menu.addSubMenu ("Breath from", breath);
    menu.addItem ("MPE on (without the controller's set-up)", true, processor.midi.isMpeForced(),
                  [this] { processor.midi.setMpeForced (! processor.midi.isMpeForced()); });
    menu.addSubMenu ("Zoom", zoomMenu);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (optionsButton));
}

juce::String NolvarEditor::formatTime (double seconds)
{
    const auto whole = (juce::int64) seconds;
    return juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
}

void NolvarEditor::timerCallback()
{
    refresh();
}

void NolvarEditor::refresh()
{
    auto& transport = processor.referencePlayer;
    if (! positionSlider.isMouseButtonDown())
        positionSlider.setValue (transport.getCurrentPosition(), juce::dontSendNotification);
    timeLabel.setText (formatTime (transport.getCurrentPosition()) + " / " +
                           formatTime (transport.getLengthInSeconds()),
                       juce::dontSendNotification);
    playButton.setButtonText (transport.isPlaying() ? "Pause" : "Play");
    const bool demoRunning = processor.demo.state.load() != 0;
    demoButton.setButtonText (demoRunning ? "Stop demo" : "Ref + synth");
    loopButton.setToggleState (transport.isLoopEnabled(), juce::dontSendNotification);
    // While the demo runs it owns the transport.
    for (auto* control :
         std::initializer_list<juce::Component*> { &playButton, &positionSlider, &setAButton, &setBButton })
        control->setEnabled (! demoRunning);

    // The sliders follow controllers and restored projects, unless the player holds one.
    for (auto [slider, control] : { std::pair { &modWheelSlider, &processor.modWheel },
                                    std::pair { &vibratoAmountSlider, &processor.vibratoAmount },
                                    std::pair { &vibratoSpeedSlider, &processor.vibratoSpeed },
                                    std::pair { &trillSpeedSlider, &processor.trillSpeed } })
        if (! slider->isMouseButtonDown())
            slider->setValue (control->load(), juce::dontSendNotification);

    tuningLine.refresh();
    presetLine.refresh();
    timbreLine.refresh();

    auto& p = processor;
    swellButton.setToggleState (p.articulationType.load() == 0, juce::dontSendNotification);
    softButton.setToggleState (p.articulationType.load() == 1, juce::dontSendNotification);
    shortButton.setToggleState (p.articulationType.load() == 2, juce::dontSendNotification);
    autoVibratoButton.setToggleState (p.vibratoOn.load() && ! p.vibratoFast.load(),
                                      juce::dontSendNotification);
    fastVibratoButton.setToggleState (p.vibratoOn.load() && p.vibratoFast.load(), juce::dontSendNotification);
    trillPlusOneButton.setToggleState (p.trillMode.load() == 1, juce::dontSendNotification);
    trillPlusTwoButton.setToggleState (p.trillMode.load() == 2, juce::dontSendNotification);
    vibratoOffButton.setToggleState (! p.vibratoOn.load(), juce::dontSendNotification);
    continuousButton.setToggleState (p.trillContinuous.load(), juce::dontSendNotification);
    onceButton.setToggleState (! p.trillContinuous.load(), juce::dontSendNotification);
}

//==============================================================================
int NolvarEditor::unzoomedHeight() const
{
    return spectrumView.isVisible() ? heightWithSpectrum : heightWithoutSpectrum;
}

juce::File NolvarEditor::userSettingsFile()
{
    const auto overridden = juce::SystemStats::getEnvironmentVariable ("NOLVAR_USER_SETTINGS", {});
    if (juce::File::isAbsolutePath (overridden))
        return juce::File (overridden);
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Nolvar/Nolvar.settings");
}

void NolvarEditor::applyZoom (float newZoom)
{
    zoom = juce::jlimit (zooms.front(), zooms.back(), std::isfinite (newZoom) ? newZoom : 1.0f);
    const int height = unzoomedHeight();
    if (auto* constrainer = getConstrainer())
    {
        constrainer->setFixedAspectRatio ((double) windowWidth / height);
        constrainer->setSizeLimits (
            juce::roundToInt (windowWidth * zooms.front()), juce::roundToInt (height * zooms.front()),
            juce::roundToInt (windowWidth * zooms.back()), juce::roundToInt (height * zooms.back()));
    }
    setSize (juce::roundToInt (windowWidth * zoom), juce::roundToInt (height * zoom));
    resized(); // the size may not have changed, the zoom has
}

void NolvarEditor::setZoom (float newZoom)
{
    applyZoom (newZoom);
    // A zoom the player chose is where new windows open.
    juce::PropertiesFile::Options options;
    juce::PropertiesFile settings (userSettingsFile(), options);
    settings.setValue ("zoom", zoom);
}

bool NolvarEditor::keyPressed (const juce::KeyPress& key)
{
    if (! key.getModifiers().isCommandDown())
        return false;
    const auto c = key.getTextCharacter();
    auto step = [this] (int direction)
    {
        int nearest = 0;
        for (int i = 0; i < (int) zooms.size(); ++i)
            if (std::abs (zooms[(size_t) i] - zoom) < std::abs (zooms[(size_t) nearest] - zoom))
                nearest = i;
        setZoom (zooms[(size_t) juce::jlimit (0, (int) zooms.size() - 1, nearest + direction)]);
    };
    if (c == '+' || c == '=' || key.getKeyCode() == juce::KeyPress::numberPadAdd)
        step (1);
    else if (c == '-' || key.getKeyCode() == juce::KeyPress::numberPadSubtract)
        step (-1);
    else if (c == '0' || key.getKeyCode() == juce::KeyPress::numberPad0)
        setZoom (1.0f);
    else
        return false;
    return true;
}

void NolvarEditor::resized()
{
    // A host's resize sets the zoom from the width; the content is laid out at 100 % and scaled.
    zoom = juce::jlimit (zooms.front(), zooms.back(), (float) getWidth() / (float) windowWidth);
    content.setTransform (juce::AffineTransform::scale (zoom));
    content.setBounds (0, 0, windowWidth, unzoomedHeight());
    if (processor.getEditorZoom() != zoom)
        processor.setEditorZoom (zoom); // saved with the project, whoever resized
}

void NolvarEditor::layoutContent()
{
    auto area = content.getLocalBounds().reduced (12);
    keyswitchPanel = area.removeFromLeft (128);

    // Keyswitch column: three groups of buttons, each button followed by room for its note name.
    auto column = keyswitchPanel.withTrimmedTop (28).reduced (9, 0);
    const std::array<std::vector<KeyswitchButton*>, 3> groups { {
        { &swellButton, &softButton, &shortButton },
        { &autoVibratoButton, &fastVibratoButton, &vibratoOffButton },
        { &trillPlusOneButton, &trillPlusTwoButton, &continuousButton, &onceButton },
    } };
    for (size_t i = 0; i < groups.size(); ++i)
    {
        groupHeadingAreas[i] = column.removeFromTop (18);
        column.removeFromTop (3);
        for (auto* button : groups[i])
        {
            const auto row = column.removeFromTop (22);
            button->setBounds (row.getX(), row.getY(), juce::jmax (0, column.getWidth() - 34),
                               row.getHeight());
            column.removeFromTop (3);
        }
        column.removeFromTop (8);
    }

    area.removeFromLeft (8);
    auto top = area.removeFromTop (136);
    settingsPanel = top.removeFromLeft ((top.getWidth() - 254) / 2);
    top.removeFromLeft (8);
    soundPanel = top.removeFromLeft (246);
    top.removeFromLeft (8);
    titlePanel = top;

    spectrumButton.setBounds (settingsPanel.getX(), settingsPanel.getBottom() + 4, 110, 24);
    // The preset line beside the product's name, the options under it at the version line's end.
    presetLine.setBounds (titlePanel.getX() + 76, titlePanel.getY() + 4,
                          juce::jmax (0, titlePanel.getWidth() - 84), 22);
    optionsButton.setBounds (titlePanel.getRight() - 8 - 70, titlePanel.getY() + 28, 70, 20);

    // In the title panel's free space under the caption, one line above the other.
    const int lineWidth = juce::jmax (0, titlePanel.getWidth() - 20);
    tuningLine.setBounds (titlePanel.getX() + 10, titlePanel.getBottom() - 54, lineWidth, 24);
    timbreLine.setBounds (titlePanel.getX() + 10, titlePanel.getBottom() - 28, lineWidth, 24);

    auto sound = soundPanel.withTrimmedTop (24).reduced (6, 0);
    for (auto& knob : knobs)
    {
        if (juce::String (knob->group) != "Sound")
            continue;
        auto knobColumn = sound.removeFromLeft (78);
        knob->label.setBounds (knobColumn.removeFromTop (16));
        knob->slider.setBounds (knobColumn);
    }

    auto rows = settingsPanel.withTrimmedTop (28).reduced (10, 0);
    for (auto [label, slider] : { std::pair { &modWheelLabel, &modWheelSlider },
                                  std::pair { &vibratoAmountLabel, &vibratoAmountSlider },
                                  std::pair { &vibratoSpeedLabel, &vibratoSpeedSlider },
                                  std::pair { &trillSpeedLabel, &trillSpeedSlider } })
    {
        auto row = rows.removeFromTop (26);
        label->setBounds (row.removeFromLeft (116));
        slider->setBounds (row);
    }

    area.removeFromTop (8);
    area.removeFromTop (56);

    keyboard.setBounds (area.removeFromBottom (116));
    keyboard.setKeyWidth ((float) keyboard.getWidth() / 36.0f);
    area.removeFromBottom (6);

    // Reference row (developer build only); elsewhere its controls get empty bounds.
    auto row = devMode ? area.removeFromBottom (28) : juce::Rectangle<int>();
    loadButton.setBounds (row.removeFromLeft (70));
    row.removeFromLeft (4);
    playButton.setBounds (row.removeFromLeft (60));
    row.removeFromLeft (4);
    demoButton.setBounds (row.removeFromLeft (90));
    row.removeFromLeft (8);
    timeLabel.setBounds (row.removeFromLeft (84));

    auto levelArea = row.removeFromRight (230);
    for (auto& knob : knobs)
    {
        if (juce::String (knob->group) != "Reference")
            continue;
        knob->label.setBounds (levelArea.removeFromLeft (60));
        knob->slider.setBounds (levelArea);
    }

    loopButton.setBounds (row.removeFromRight (86));
    setBButton.setBounds (row.removeFromRight (56));
    row.removeFromRight (4);
    setAButton.setBounds (row.removeFromRight (56));
    positionSlider.setBounds (row.reduced (6, 0));

    if (devMode)
        referenceLabel.setBounds (area.removeFromBottom (18));
    else
        referenceLabel.setBounds ({});

    spectrumView.setBounds (area);
}

juce::String NolvarEditor::getVersionLine() const
{
    auto version = juce::String (JucePlugin_VersionString);
    if (version.endsWith (".0"))
        version = version.dropLastCharacters (2);

    juce::String wrapper = " VST3";
    if (isStandalone (processor))
        wrapper = isDeveloperBuild() ? " standalone dev" : " standalone";
    else if (processor.wrapperType == juce::AudioProcessor::wrapperType_LV2)
        wrapper = " LV2";
    return "version " + version + wrapper;
}

void NolvarEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (backgroundColour));
}

void NolvarEditor::paintContent (juce::Graphics& g)
{
    g.fillAll (juce::Colour (backgroundColour));

    auto drawPanel = [&g] (juce::Rectangle<int> panel, const juce::String& heading)
    {
        g.setColour (juce::Colour (panelColour));
        g.fillRoundedRectangle (panel.toFloat(), 6.0f);
        g.setColour (juce::Colour (accentColour));
        g.setFont (makeFont (14.0f, true));
        g.drawText (heading, panel.getX() + 10, panel.getY() + 4, 260, 18, juce::Justification::centredLeft,
                    true);
    };

    drawPanel (titlePanel, "Nolvar");
    g.setColour (juce::Colours::lightgrey);
    g.setFont (makeFont (13.0f));
    g.drawText (versionLine, titlePanel.getX() + 10, titlePanel.getY() + 28, titlePanel.getWidth() - 20, 18,
                juce::Justification::centredLeft, true);
    g.setColour (juce::Colours::grey);
    g.drawFittedText ("spectral model: harmonics + breath noise", titlePanel.getX() + 10,
                      titlePanel.getY() + 50, juce::jmax (0, titlePanel.getWidth() - 20),
                      juce::jmax (0, titlePanel.getHeight() - 50), juce::Justification::topLeft, 2);

    drawPanel (keyswitchPanel, "Keyswitches");
    drawPanel (settingsPanel, "Settings");
    drawPanel (soundPanel, "Sound");

    const char* headings[] = { "Type", "Vibrato", "Trills" };
    for (size_t i = 0; i < groupHeadingAreas.size(); ++i)
    {
        const auto& heading = groupHeadingAreas[i];
        g.setColour (juce::Colours::lightgrey);
        g.setFont (makeFont (14.0f, true));
        g.drawText (headings[i], heading, juce::Justification::centredLeft, true);
        g.setColour (juce::Colours::grey.withAlpha (0.5f));
        g.drawHorizontalLine (heading.getBottom(), (float) heading.getX(), (float) heading.getRight());
    }

    g.setColour (juce::Colour (noteNameColour));
    g.setFont (makeFont (12.0f, true));
    for (auto* button : keyswitchButtons())
        g.drawText (button->noteName, button->getRight() + 4, button->getY(), 34, button->getHeight(),
                    juce::Justification::centredLeft, true);
}
