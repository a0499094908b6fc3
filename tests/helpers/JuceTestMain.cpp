#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#if ! defined(_WIN32)
#include <X11/Xlib.h>
#endif

#include <cstdlib>

namespace
{
#if defined(_WIN32)
struct WindowManagerAtoms
{
};
#else
// A bare virtual display has no window manager, so the window-manager atoms JUCE looks up
// (without creating them) do not exist and putting a window on screen fails. Creating them
// first, on a connection held open for the whole run, gives the display what a desktop has.
class WindowManagerAtoms
{
public:
    WindowManagerAtoms()
    {
        if (std::getenv ("DISPLAY") == nullptr || (display = XOpenDisplay (nullptr)) == nullptr)
            return;
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                  "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                  "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE_NORMAL", "_MOTIF_WM_HINTS" })
            XInternAtom (display, name, False);
        XSync (display, False);
    }
    ~WindowManagerAtoms()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

private:
    Display* display = nullptr;
};
#endif

// One message manager for the whole run: the parameter tree, the editor and plug-in hosting need it.
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};
} // namespace

// The tests' windows remember their zoom in a file of the run's own, not the user's.
void useOwnUserSettings()
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("nolvar-tests-" + juce::String (juce::Time::currentTimeMillis()))
                          .getChildFile ("Nolvar.settings");
#if defined(_WIN32)
    _putenv_s ("NOLVAR_USER_SETTINGS", file.getFullPathName().toRawUTF8());
#else
    setenv ("NOLVAR_USER_SETTINGS", file.getFullPathName().toRawUTF8(), 1);
#endif
}

int main (int argc, char** argv)
{
    const WindowManagerAtoms atoms;
    useOwnUserSettings();
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new JuceEnvironment());
    return RUN_ALL_TESTS();
}
