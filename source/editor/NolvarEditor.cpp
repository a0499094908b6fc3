/*
 * Builds the plug-in's window and keeps its parts in step with the processor. The parts live in
 * one content component that is laid out at 100 % and scaled as a whole, so layout and painting
 * work in unzoomed coordinates. Zoom runs both ways: applyZoom() turns a factor into a window
 * size, and resized() turns the window's width back into the factor and stores it in the
 * processor. Spectrum visibility is kept in the processor too and decides the window's height. A
 * timer polls the parts through refresh(), so changes made outside the window appear on a later
 * tick.
 */
#include "NolvarEditor.h"

#include "editor/ControlHelp.h"
#include "editor/PanelPainting.h"
#include "processor/NolvarProcessor.h"

namespace
{
bool isStandalone (const juce::AudioProcessor& processor)
{
    return processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
}

// Depth first, so sliders nested inside panels are found too. The list holds plain pointers and is
// only good while the components exist.
void collectSliders (juce::Component& parent, std::vector<juce::Slider*>& sliders)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* slider = dynamic_cast<juce::Slider*> (child))
            sliders.push_back (slider);
        collectSliders (*child, sliders);
    }
}
} // namespace

bool isDeveloperExecutableName (const juce::String& nameWithoutExtension)
{
    // Only the end of the name counts, in either case: "synth_DEV" matches, "synth_dev2" does not.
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

// Takes the mode as an argument, so a caller can ask for the developer window whatever the
// executable is called; the other constructor works it out from the wrapper and the name.
NolvarEditor::NolvarEditor (NolvarProcessor& p, bool developerMode)
    : juce::AudioProcessorEditor (p)
    , processor (p)
    , devMode (developerMode)
    , soundKnobs (p.parameters)
    , settingsRows (p.controls)
    , keyswitchColumn (p.controls)
    , spectrumView (p)
    , referenceRow (p.referencePlayer, p.demo, p.performance, p.parameters,
                    NolvarProcessor::defaultReferenceFolder(), developerMode)
    , keyboard (p.keyboardState, juce::KeyboardComponentBase::horizontalKeyboard)
    , tuningLine (p)
    , timbreLine (p, developerMode)
    , presetLine (p)
    , optionsButton (
          p.midi, [this] { return zoom; }, [this] (float z) { setZoom (z); })
{
    lookAndFeel.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (accentColour));
    lookAndFeel.setColour (juce::Slider::thumbColourId, juce::Colours::white);
    lookAndFeel.setColour (juce::Slider::textBoxTextColourId, juce::Colours::white);
    lookAndFeel.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    lookAndFeel.setColour (juce::TextButton::buttonColourId, juce::Colour (buttonFaceColour));
    // Children without a look-and-feel of their own find this one through their parents, once they
    // are attached to the window.
    setLookAndFeel (&lookAndFeel);

    spectrumView.setComponentID ("spectrum");
    keyboard.setComponentID ("keyboard");
    keyboard.setAvailableRange (24, 84);
    keyboard.setKeyWidth (26.0f);
    keyboard.setOctaveForMiddleC (4);
    keyboard.setLowestVisibleKey (24);

    const bool spectrumShown = isSpectrumVisible();
    spectrumButton.setComponentID ("spectrumToggle");
    spectrumButton.setToggleState (spectrumShown, juce::dontSendNotification);
    spectrumButton.onClick = [this] { showSpectrum (spectrumButton.getToggleState()); };

    soundKnobs.setComponentID ("soundPanel");
    settingsRows.setComponentID ("settingsPanel");
    keyswitchColumn.setComponentID ("keyswitchPanel");
    referenceRow.setComponentID ("referenceRow");
    timbreLine.setComponentID ("timbreLine");
    presetLine.setComponentID ("presetLine");
    for (juce::Component* part : std::initializer_list<juce::Component*> {
             &soundKnobs, &settingsRows, &keyswitchColumn, &spectrumView, &referenceRow, &keyboard,
             &spectrumButton, &tuningLine, &timbreLine, &presetLine, &optionsButton })
        content.addAndMakeVisible (part);
    // After the loop, because addAndMakeVisible() has just shown every part. It must also come
    // before applyZoom(), which takes the window's height from this visibility.
    spectrumView.setVisible (spectrumShown);

    // After the IDs are set, since they are the lookup keys, and before the value boxes are remade
    // below, so that the new boxes copy the tooltips.
    control_help::applyTooltips (content);

    // A value box copies its colours (and its slider's tooltip) when it is made, before its slider has a
    // parent to find this look-and-feel through; setting them on the slider remakes the box in the window's
    // colours.
    std::vector<juce::Slider*> sliders;
    collectSliders (content, sliders);
    for (auto* slider : sliders)
        for (const auto id : { juce::Slider::textBoxTextColourId, juce::Slider::textBoxOutlineColourId })
            slider->setColour (id, lookAndFeel.findColour (id));

    addAndMakeVisible (content);

    // The host may resize the window, keeping its shape; no resize corner is drawn.
    setResizable (true, false);
    const float projectZoom = processor.getEditorZoom();
    // A stored zoom of zero or less means the project has none, and the remembered one is used
    // instead.
    zoom = projectZoom > 0.0f ? projectZoom : WindowZoom::remembered();
    // Not setZoom(), which would make the zoom of an opened project the default for new windows.
    applyZoom (zoom);
    // As a plug-in the window does not ask for the keyboard, which leaves key presses to the host.
    setWantsKeyboardFocus (isStandalone (processor));
    versionLine = getVersionLine();
    startTimerHz (15);
}

NolvarEditor::~NolvarEditor()
{
    // The look-and-feel is a member, so the window lets go of it before the members are destroyed.
    setLookAndFeel (nullptr);
}

//==============================================================================
bool NolvarEditor::isSpectrumVisible() const
{
    return processor.isSpectrumVisible();
}

void NolvarEditor::showSpectrum (bool shouldShow)
{
    // The view's visibility has to change before applyZoom(), which reads it for the new height.
    // The zoom stays the same; only the height and the aspect ratio change.
    processor.setSpectrumVisible (shouldShow);
    spectrumView.setVisible (shouldShow);
    spectrumButton.setToggleState (shouldShow, juce::dontSendNotification);
    applyZoom (zoom);
}

bool NolvarEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Exactly one file: filesDropped() looks only at the first, so a larger drop would lose the
    // rest without a word.
    if (files.size() != 1)
        return false;
    const juce::File file (files[0]);
    return TuningLine::isTuningFile (file) || referenceRow.canLoad (file);
}

void NolvarEditor::filesDropped (const juce::StringArray& files, int, int)
{
    // Tested again so that there is a first file to read, and so that the else branch below gets
    // only a file the reference row can load.
    if (! isInterestedInFileDrag (files))
        return;
    const juce::File file (files[0]);
    // Tuning files are tried first, so the tuning line gets any file that both would take.
    if (TuningLine::isTuningFile (file))
        tuningLine.loadFile (file);
    else
        referenceRow.loadFile (file);
}

void NolvarEditor::timerCallback()
{
    refresh();
}

void NolvarEditor::refresh()
{
    referenceRow.refresh();
    settingsRows.refresh();
    tuningLine.refresh();
    presetLine.refresh();
    timbreLine.refresh();
    keyswitchColumn.refresh (processor.hasRecordedArticulation());
}

//==============================================================================
int NolvarEditor::unzoomedHeight() const
{
    return spectrumView.isVisible() ? heightWithSpectrum : heightWithoutSpectrum;
}

void NolvarEditor::applyZoom (float newZoom)
{
    // Clamped first, so the size asked for below lies within the limits given to the constrainer.
    zoom = WindowZoom::limited (newZoom);
    const int height = unzoomedHeight();
    if (auto* constrainer = getConstrainer())
    {
        // Renewed on each call because the height depends on the spectrum. It is set before
        // setSize(), so the new shape is not judged by the old ratio.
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
    // By now resized() has recomputed the zoom from the rounded pixel width, so the remembered
    // value is the one in force and may differ slightly from newZoom.
    WindowZoom::remember (zoom); // a zoom the player chose is where new windows open
}

bool NolvarEditor::keyPressed (const juce::KeyPress& key)
{
    // Command on macOS, Ctrl elsewhere. Returning false passes the key on to whoever else wants
    // it.
    if (! key.getModifiers().isCommandDown())
        return false;
    const auto c = key.getTextCharacter();
    // '=' counts as plus because many layouts have '+' as its shifted form; the number pad is
    // matched by key code.
    if (c == '+' || c == '=' || key.getKeyCode() == juce::KeyPress::numberPadAdd)
        setZoom (WindowZoom::step (zoom, 1));
    else if (c == '-' || key.getKeyCode() == juce::KeyPress::numberPadSubtract)
        setZoom (WindowZoom::step (zoom, -1));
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
    // Written only on a change, so a repeated layout at the same size does not touch the
    // processor.
    if (processor.getEditorZoom() != zoom)
        processor.setEditorZoom (zoom); // saved with the project, whoever resized
}

void NolvarEditor::layoutContent()
{
    auto area = content.getLocalBounds().reduced (12);
    keyswitchColumn.setBounds (area.removeFromLeft (128));

    area.removeFromLeft (8);
    auto top = area.removeFromTop (136);
    // 254 is the knobs' 246 plus one gap of 8. In a row 800 wide the settings get (800 - 254) / 2
    // = 273; after the gap, the knobs and another gap, the title panel keeps 265.
    const auto settingsPanel = top.removeFromLeft ((top.getWidth() - 254) / 2);
    settingsRows.setBounds (settingsPanel);
    top.removeFromLeft (8);
    soundKnobs.setBounds (top.removeFromLeft (246));
    top.removeFromLeft (8);
    titlePanel = top;

    spectrumButton.setBounds (settingsPanel.getX(), settingsPanel.getBottom() + 4, 110, 24);
    // The preset line beside the product's name, the options under it at the version line's end.
    presetLine.setBounds (titlePanel.getX() + 76, titlePanel.getY() + 4,
                          juce::jmax (0, titlePanel.getWidth() - 84), 22);
    optionsButton.setBounds (titlePanel.getRight() - 8 - 70, titlePanel.getY() + 28, 70, 20);

    // In the title panel's free space under the caption, one line above the other.
    const int lineWidth = juce::jmax (0, titlePanel.getWidth() - 20);
    // The tuning line ends 30 above the panel's bottom and the timbre line starts 28 above it, so
    // 2 pixels separate them.
    tuningLine.setBounds (titlePanel.getX() + 10, titlePanel.getBottom() - 54, lineWidth, 24);
    timbreLine.setBounds (titlePanel.getX() + 10, titlePanel.getBottom() - 28, lineWidth, 24);

    // Together 64 pixels under the top row. The spectrum button, already placed, takes up 4 to 28
    // of them.
    area.removeFromTop (8);
    area.removeFromTop (56);

    keyboard.setBounds (area.removeFromBottom (116));
    // The range 24 to 84 is five octaves and a closing C, 5 * 7 + 1 = 36 white keys, so the keys
    // fill the width exactly. A change to the range needs a new divisor.
    keyboard.setKeyWidth ((float) keyboard.getWidth() / 36.0f);
    area.removeFromBottom (6);

    // The reference player's name and row (developer build only).
    referenceRow.setBounds (referenceRow.isShown() ? area.removeFromBottom (46) : juce::Rectangle<int>());
    // Last, because it takes what is left: without the reference row the spectrum is 46 pixels
    // taller.
    spectrumView.setBounds (area);
}

juce::String NolvarEditor::getVersionLine() const
{
    auto version = juce::String (JucePlugin_VersionString);
    // Drops one trailing ".0" only: "1.2.0" becomes "1.2" and "2.0.0" becomes "2.0".
    if (version.endsWith (".0"))
        version = version.dropLastCharacters (2);

    // The label for any wrapper that is neither standalone nor LV2.
    juce::String wrapper = " VST3";
    if (isStandalone (processor))
        wrapper = isDeveloperBuild() ? " standalone dev" : " standalone";
    else if (processor.wrapperType == juce::AudioProcessor::wrapperType_LV2)
        wrapper = " LV2";
    return "version " + version + wrapper;
}

void NolvarEditor::paint (juce::Graphics& g)
{
    // Fills the whole window, so a strip that the scaled content does not reach, after rounding or
    // an odd host size, still has the background colour.
    g.fillAll (juce::Colour (backgroundColour));
}

void NolvarEditor::paintContent (juce::Graphics& g)
{
    g.fillAll (juce::Colour (backgroundColour));

    // titlePanel is set by layoutContent() in unzoomed coordinates, so a layout has to come before
    // this painting.
    paintPanel (g, titlePanel, "Nolvar");
    g.setColour (juce::Colours::lightgrey);
    g.setFont (makeFont (13.0f));
    g.drawText (versionLine, titlePanel.getX() + 10, titlePanel.getY() + 28, titlePanel.getWidth() - 20, 18,
                juce::Justification::centredLeft, true);
    g.setColour (juce::Colours::grey);
    // Wraps to at most two lines; the clamped sizes keep the area from going negative in a small
    // panel.
    g.drawFittedText ("spectral model: harmonics + breath noise", titlePanel.getX() + 10,
                      titlePanel.getY() + 50, juce::jmax (0, titlePanel.getWidth() - 20),
                      juce::jmax (0, titlePanel.getHeight() - 50), juce::Justification::topLeft, 2);
}
