#pragma once

#include "editor/PlayersGuide.h"
#include "midi/MidiInterpreter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

// The zooms the window offers and the one new windows open at, remembered in the player's settings
// file (NOLVAR_USER_SETTINGS, when absolute, names another file). [message thread]
struct WindowZoom
{
    static constexpr std::array<float, 5> zooms { 0.75f, 1.0f, 1.25f, 1.5f, 2.0f };

    static float limited (float zoom) noexcept;
    // The offered zoom nearest to this one, moved by steps (+1 larger, -1 smaller).
    static float step (float zoom, int steps) noexcept;
    static juce::File settingsFile();
    static float remembered();
    static void remember (float zoom);
};

// The Options button beside the version line and its menu: where breath comes from, MPE forced
// on, the window's zoom and the player's guide. [message thread]
class OptionsButton : public juce::TextButton
{
public:
    OptionsButton (MidiInterpreter& midi, std::function<float()> currentZoom,
                   std::function<void (float)> chooseZoom);

    juce::PopupMenu createMenu();
    void setPlayersGuide (PlayersGuide guideToOpen) { guide = std::move (guideToOpen); }

private:
    MidiInterpreter& midi;
    std::function<float()> currentZoom;
    std::function<void (float)> chooseZoom;
    PlayersGuide guide;
};
