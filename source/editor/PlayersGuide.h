#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The player's guide (one HTML file with its pictures inside) where the packages install it, and
// opening it in the system's viewer from the Options menu. [message thread]
class PlayersGuide
{
public:
    static constexpr const char* fileName = "guide.html";
    // The Debian package's copy.
    static constexpr const char* linuxInstalledPath = "/usr/share/doc/nolvar/guide.html";

    // Where to look, in order: beside the running program (and beside the plug-in bundle it is in,
    // as the Windows zip holds them), then where the platform's package or installer puts it.
    static juce::Array<juce::File> installedPlaces();

    explicit PlayersGuide (juce::Array<juce::File> places = installedPlaces());

    // The first place that holds the guide; none when no place does.
    juce::File find() const;

    // Opens the guide in the system's viewer; when there is none to open, or no viewer starts, a box
    // on the window says so and where the guide would be.
    void open (juce::Component& near);
    juce::String notFoundMessage() const;

private:
    bool startViewer (const juce::File& guide);

    juce::Array<juce::File> places;
    std::unique_ptr<juce::ChildProcess> viewer; // the last one started, reaped by the next
};
