/*
 * Shows the performance controls as buttons and writes clicks back to them. The controls hold the
 * real state: a click handler stores into them, and refresh() reads them again and sets the button
 * faces without notifying, so changes made elsewhere show up as well. resized() places the buttons
 * in three groups and records the heading areas, which paint() then uses for the headings, reading
 * the buttons' own bounds for the note names. The visibility of the Recorded button is shared
 * state too: refresh() changes it, and both layout and painting depend on it.
 */
#include "KeyswitchColumn.h"

#include "editor/PanelPainting.h"

#include <functional>
#include <tuple>
#include <vector>

KeyswitchColumn::KeyswitchColumn (PerformanceControls& c)
    : controls (c)
{
    // Unclipped, the panel's face is drawn exactly as the title panel's: a face clipped to its own
    // bounds comes out a shade darker in its last column.
    setPaintingIsUnclipped (true);
    // Set before the buttons are given this look-and-feel, so they find the keyswitch face colour
    // from the start.
    keyswitchLookAndFeel.setColour (juce::TextButton::buttonColourId, juce::Colour (keyswitchFaceColour));
    for (auto* button : buttons())
        button->setLookAndFeel (&keyswitchLookAndFeel);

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
        // The init-captures copy the pointer and the interval out of the structured binding, which
        // a C++17 lambda cannot capture directly, and keep them valid after the loop's temporary
        // tuples are gone.
        button->onClick = [this, button = button, interval = interval]
        {
            // The toggle state has already flipped when onClick runs. With +2 sounding, a click on
            // +1 stores 1, and the next refresh() turns the +2 face off; a second click on +1
            // stores 0, no trill. A radio group would not allow that second step, since a radio
            // button cannot be clicked off.
            controls.trillMode = button->getToggleState() ? interval : 0;
            controls.trillOnceUsed = 0;
        };
        addAndMakeVisible (*button);
    }

    struct Radio
    {
        KeyswitchButton& button;
        const char* id;
        int group;
        std::function<void()> action;
    };
    // The lambdas below capture this reference by reference, which binds them to the controls
    // object itself, so they stay valid after the constructor returns. The controls must outlive
    // the column.
    auto& p = controls;
    const Radio radios[] = {
        { swellButton, "swell", 1, [&p] { p.articulationType = 0; } },
        { softButton, "soft", 1, [&p] { p.articulationType = 1; } },
        { shortButton, "short", 1, [&p] { p.articulationType = 2; } },
        { recordedButton, "recorded", 1, [&p] { p.articulationType = 3; } },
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
        // The group number makes JUCE switch off the siblings when one is clicked; numbers 1 to 3
        // keep type, vibrato and trill length apart.
        radio.button.setRadioGroupId (radio.group);
        radio.button.onClick = radio.action;
        addAndMakeVisible (radio.button);
    }
    // Must follow the loop, which makes each radio button visible. It stays hidden until refresh
    // (true).
    recordedButton.setVisible (false);
}

KeyswitchColumn::~KeyswitchColumn()
{
    // setLookAndFeel() takes no ownership, so the buttons are detached while the look-and-feel
    // still exists.
    for (auto* button : buttons())
        button->setLookAndFeel (nullptr);
}

// Every button, the hidden one included. The look-and-feel and the painted note names are handed
// out through this list, so a new button has to be added here as well as in resized().
std::array<KeyswitchButton*, 11> KeyswitchColumn::buttons() noexcept
{
    return { &swellButton,        &softButton,        &shortButton,      &recordedButton,
             &autoVibratoButton,  &fastVibratoButton, &vibratoOffButton, &trillPlusOneButton,
             &trillPlusTwoButton, &continuousButton,  &onceButton };
}

void KeyswitchColumn::refresh (bool recordedOffered)
{
    // Laid out again only on a change, since refresh() is called repeatedly. Showing a child does
    // not lay out its parent, and the headings and note names are painted by the column, so both
    // calls are needed.
    if (recordedButton.isVisible() != recordedOffered)
    {
        recordedButton.setVisible (recordedOffered);
        resized();
        repaint();
    }
    auto& p = controls;
    // No notification here or below: it would run the click handlers, which write to the controls
    // that are being read.
    recordedButton.setToggleState (p.articulationType.load() == 3, juce::dontSendNotification);
    swellButton.setToggleState (p.articulationType.load() == 0, juce::dontSendNotification);
    softButton.setToggleState (p.articulationType.load() == 1, juce::dontSendNotification);
    shortButton.setToggleState (p.articulationType.load() == 2, juce::dontSendNotification);
    // Off leaves vibratoFast as it was, so Auto and Fast both test vibratoOn as well: off with
    // fast still set lights only Off.
    autoVibratoButton.setToggleState (p.vibratoOn.load() && ! p.vibratoFast.load(),
                                      juce::dontSendNotification);
    fastVibratoButton.setToggleState (p.vibratoOn.load() && p.vibratoFast.load(), juce::dontSendNotification);
    trillPlusOneButton.setToggleState (p.trillMode.load() == 1, juce::dontSendNotification);
    trillPlusTwoButton.setToggleState (p.trillMode.load() == 2, juce::dontSendNotification);
    vibratoOffButton.setToggleState (! p.vibratoOn.load(), juce::dontSendNotification);
    continuousButton.setToggleState (p.trillContinuous.load(), juce::dontSendNotification);
    onceButton.setToggleState (! p.trillContinuous.load(), juce::dontSendNotification);
}

void KeyswitchColumn::resized()
{
    // Three groups of buttons, each button followed by room for its note name.
    auto column = getLocalBounds().withTrimmedTop (28).reduced (9, 0);
    std::array<std::vector<KeyswitchButton*>, 3> groups { {
        { &swellButton, &softButton, &shortButton },
        { &autoVibratoButton, &fastVibratoButton, &vibratoOffButton },
        { &trillPlusOneButton, &trillPlusTwoButton, &continuousButton, &onceButton },
    } };
    if (recordedButton.isVisible())
        groups[0].push_back (&recordedButton);

    // The buttons closer together where the extra one would not fit the short window.
    int rowGap = 3, groupGap = 8;
    const int buttonCount = (int) (groups[0].size() + groups[1].size() + groups[2].size());
    // A group costs 18 for its heading, 3 below it and the group gap; a button costs 22 and the
    // row gap. Ten buttons need 3 * 29 + 10 * 25 = 337, eleven need 362. With the tight gaps
    // eleven need 3 * 23 + 11 * 23 = 322.
    if ((int) groups.size() * (21 + groupGap) + buttonCount * (22 + rowGap) > column.getHeight())
        rowGap = 1, groupGap = 2;
    for (size_t i = 0; i < groups.size(); ++i)
    {
        groupHeadingAreas[i] = column.removeFromTop (18);
        column.removeFromTop (3);
        for (auto* button : groups[i])
        {
            const auto row = column.removeFromTop (22);
            // The 34 pixels kept free at the right hold the note name that paint() draws; a column
            // narrower than that gives buttons of zero width, not a negative one.
            button->setBounds (row.getX(), row.getY(), juce::jmax (0, column.getWidth() - 34),
                               row.getHeight());
            column.removeFromTop (rowGap);
        }
        column.removeFromTop (groupGap);
    }
}

void KeyswitchColumn::paint (juce::Graphics& g)
{
    paintPanel (g, getLocalBounds(), "Keyswitches");

    // In the same order as the groups in resized(), because both are matched by index.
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
    // A hidden Recorded button may still have bounds from an earlier layout, so its note name must
    // be skipped here.
    for (auto* button : buttons())
        if (button->isVisible())
            g.drawText (button->noteName, button->getRight() + 4, button->getY(), 34, button->getHeight(),
                        juce::Justification::centredLeft, true);
}
