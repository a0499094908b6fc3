/*
 * Keeps the window's zoom within the offered steps, stores it in a settings file and builds the
 * Options menu. The menu holds no state of its own: ticks are read from the MIDI interpreter and
 * the zoom callback when it is built, and choices go straight back to them. A chosen zoom is
 * handed to the owner's callback, and nothing in the menu code writes it to the file.
 */
#include "OptionsButton.h"

#include <cmath>

float WindowZoom::limited (float zoom) noexcept
{
    // The finite test comes first because NaN compares false with both limits and could not be
    // clamped; NaN and infinity become 1.
    return juce::jlimit (zooms.front(), zooms.back(), std::isfinite (zoom) ? zoom : 1.0f);
}

float WindowZoom::step (float zoom, int steps) noexcept
{
    // Finds the nearest offered zoom, then moves by index and stops at the ends: 1.1 with +1 goes
    // from 1.0 to 1.25, and 2.0 with +1 stays 2.0. The strict comparison gives a tie to the
    // smaller zoom, so 1.125 counts as 1.0.
    int nearest = 0;
    for (int i = 0; i < (int) zooms.size(); ++i)
        if (std::abs (zooms[(size_t) i] - zoom) < std::abs (zooms[(size_t) nearest] - zoom))
            nearest = i;
    return zooms[(size_t) juce::jlimit (0, (int) zooms.size() - 1, nearest + steps)];
}

juce::File WindowZoom::settingsFile()
{
    const auto overridden = juce::SystemStats::getEnvironmentVariable ("NOLVAR_USER_SETTINGS", {});
    // A relative path is ignored, since juce::File needs an absolute one.
    if (juce::File::isAbsolutePath (overridden))
        return juce::File (overridden);
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Nolvar/Nolvar.settings");
}

float WindowZoom::remembered()
{
    juce::PropertiesFile::Options options;
    juce::PropertiesFile settings (settingsFile(), options);
    // A missing entry reads as 1.0, and a hand-edited one outside the range is clamped.
    return juce::jlimit (zooms.front(), zooms.back(), (float) settings.getDoubleValue ("zoom", 1.0));
}

void WindowZoom::remember (float zoom)
{
    juce::PropertiesFile::Options options;
    juce::PropertiesFile settings (settingsFile(), options);
    // The file is written when settings goes out of scope, as its destructor saves pending
    // changes.
    settings.setValue ("zoom", zoom);
}

OptionsButton::OptionsButton (MidiInterpreter& m, std::function<float()> current,
                              std::function<void (float)> choose)
    : juce::TextButton ("Options")
    , midi (m)
    , currentZoom (std::move (current))
    , chooseZoom (std::move (choose))
{
    setComponentID ("options");
    // A new menu for each click, so the ticks show the state at that moment.
    onClick = [this] { createMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this)); };
}

juce::PopupMenu OptionsButton::createMenu()
{
    juce::PopupMenu breath;
    const std::pair<BreathSource, const char*> sources[] = {
        { BreathSource::wheel, "Mod wheel / breath controller" },
        { BreathSource::channelPressure, "Channel pressure" },
        { BreathSource::polyAftertouch, "Poly aftertouch" },
    };
    // The copy s is needed because C++17 lambdas cannot capture a structured binding by name.
    for (const auto& [source, name] : sources)
        breath.addItem (name, true, midi.getBreathSource() == source,
                        [this, s = source] { midi.setBreathSource (s); });

    juce::PopupMenu zoomMenu;
    const float zoom = currentZoom();
    for (const auto z : WindowZoom::zooms)
        zoomMenu.addItem (juce::String (juce::roundToInt (z * 100.0f)) + " %", true,
                          std::abs (z - zoom) < 0.01f, [this, z] { chooseZoom (z); });

    juce::PopupMenu menu;
    menu.addSubMenu ("Breath from", breath);
    menu.addItem ("MPE on (without the controller's set-up)", true, midi.isMpeForced(),
                  [this] { midi.setMpeForced (! midi.isMpeForced()); });
    menu.addSubMenu ("Zoom", zoomMenu);
    menu.addSeparator();
    menu.addItem ("Player's guide...", [this] { guide.open (*this); });
    return menu;
}
