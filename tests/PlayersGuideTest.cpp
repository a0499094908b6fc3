#include "editor/ControlHelp.h"
#include "editor/NolvarEditor.h"
#include "helpers/EditorInspection.h"
#include "helpers/MessagePump.h"
#include "helpers/ProcessorHarness.h"
#include "presets/FactoryPresets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

// What the window tells a player about itself (a tooltip on every control, the Options menu's way
// to the guide), and the guide's pictures, made from the real window.
namespace
{
bool isControl (juce::Component& c)
{
    return dynamic_cast<juce::Button*> (&c) != nullptr || dynamic_cast<juce::Slider*> (&c) != nullptr ||
           dynamic_cast<juce::ComboBox*> (&c) != nullptr ||
           dynamic_cast<juce::KeyboardComponentBase*> (&c) != nullptr;
}

bool shownIn (juce::Component& c, juce::Component& window)
{
    for (auto* part = &c; part != nullptr && part != &window; part = part->getParentComponent())
        if (! part->isVisible())
            return false;
    return true;
}

juce::String tooltipOf (juce::Component& c)
{
    auto* client = dynamic_cast<juce::TooltipClient*> (&c);
    return client != nullptr ? client->getTooltip() : juce::String();
}

juce::TooltipWindow* tooltipWindowOf (juce::Component& window)
{
    for (auto* c : controlsOf (window))
        if (auto* tooltipWindow = dynamic_cast<juce::TooltipWindow*> (c))
            return tooltipWindow;
    return nullptr;
}

// A player's window with a fitted profile (so every keyswitch button shows) and a note sounding.
void playANote (NolvarProcessor& p, int note = 67)
{
    ASSERT_EQ (p.setTimbreProfile (shippedTimbreText ("oboe.profile")), "");
    p.prepareToPlay (48000.0, 512);
    renderProcessor (p, 48000, 512, { { 0, noteOn (note) } });
}
// Chooses Options > "Player's guide..."; false when the menu has no such entry.
bool chooseGuide (OptionsButton& options)
{
    auto menu = options.createMenu();
    for (juce::PopupMenu::MenuItemIterator item (menu, true); item.next();)
        if (item.getItem().text == "Player's guide...")
        {
            item.getItem().action();
            return true;
        }
    return false;
}

#if JUCE_LINUX
// Chooses the guide with a stand-in for the desktop's opener first on the PATH, and returns what
// it was asked to open.
juce::String pathOpenedByTheMenu (OptionsButton& options, const juce::File& scratch)
{
    const auto opened = scratch.getChildFile ("opened.txt");
    const auto opener = scratch.getChildFile ("bin/xdg-open");
    opened.deleteFile();
    opener.create();
    opener.replaceWithText ("#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.getFullPathName() + "'\n", false,
                            false, "\n");
    opener.setExecutePermission (true);
    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    setenv ("PATH", (opener.getParentDirectory().getFullPathName() + ":" + path).toRawUTF8(), 1);
    const bool chosen = chooseGuide (options);
    for (int i = 0; chosen && i < 500 && opened.loadFileAsString().isEmpty(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    setenv ("PATH", path.toRawUTF8(), 1);
    return opened.loadFileAsString();
}
#endif

OptionsButton& optionsOf (juce::Component& window)
{
    return dynamic_cast<OptionsButton&> (child (window, "options"));
}
} // namespace

TEST (PlayersGuide, EveryControlExplainsItselfAtEveryZoom)
{
    for (const bool developer : { false, true })
    {
        SCOPED_TRACE (developer ? "developer window" : "player's window");
        NolvarProcessor p;
        playANote (p);
        auto editor = openEditor (p, developer);
        auto& e = *editor;
        e.refresh();

        int controls = 0;
        for (auto* c : controlsOf (e))
        {
            if (! isControl (*c) || ! shownIn (*c, e) || ! c->isEnabled())
                continue;
            ++controls;
            const auto tooltip = tooltipOf (*c);
            EXPECT_TRUE (tooltip.isNotEmpty())
                << "no tooltip on \"" << c->getComponentID() << "\" (" << typeid (*c).name() << ")";
            // A slider's value box says the same as its slider.
            if (auto* slider = dynamic_cast<juce::Slider*> (c))
            {
                for (auto* box : slider->getChildren())
                {
                    if (dynamic_cast<juce::Label*> (box) != nullptr)
                    {
                        EXPECT_EQ (tooltipOf (*box), tooltip) << c->getComponentID();
                    }
                }
            }
        }
        std::cout << (developer ? "developer" : "player's") << " window: " << controls
                  << " controls, each with a tooltip\n";
        EXPECT_EQ (controls, developer ? 34 : 26);

        // The keyswitch buttons name their notes, the knobs the value a double-click returns to.
        EXPECT_EQ (tooltipOf (child (e, "swell")),
                   juce::String::fromUTF8 ("Swell — notes start softly and grow for most of a second, "
                                           "scooping up to the pitch. Keyswitch C1."));
        EXPECT_TRUE (tooltipOf (child (e, "recorded")).endsWith ("Keyswitch B1."));
        EXPECT_TRUE (tooltipOf (child (e, "knob.a4")).endsWith ("Double-click for 446.0 Hz."));
        EXPECT_TRUE (tooltipOf (child (e, "modWheel")).startsWith ("Mod wheel (CC1)"));

        // A tip shows inside the window's scaled content: at 150 % it is half as big again.
        e.addToDesktop (0);
        e.setVisible (true);
        auto* tips = tooltipWindowOf (e);
        ASSERT_NE (tips, nullptr);
        for (const float zoom : { 1.0f, 1.5f })
        {
            e.setZoom (zoom);
            auto& options = child (e, "options");
            tips->displayTip (options.getScreenBounds().getCentre(), tooltipOf (options));
            ASSERT_TRUE (tips->isVisible());
            EXPECT_NEAR ((float) tips->getScreenBounds().getWidth(), zoom * (float) tips->getWidth(), 2.0f);
            EXPECT_TRUE (e.getScreenBounds().contains (tips->getScreenBounds()));
            tips->hideTip();
        }
        e.setZoom (1.0f);
    }
}

TEST (PlayersGuide, OptionsMenuOpensTheInstalledGuideOrSaysWhereItIs)
{
    NolvarProcessor p;
    auto editor = openEditor (p, false);
    auto& options = optionsOf (*editor);
    const auto folder = juce::File::createTempFile ("guide");
    folder.createDirectory();
    const auto missing = folder.getChildFile ("not-installed/guide.html");

    // Where the package puts it is the last place looked at, and what the box names.
#if JUCE_LINUX
    EXPECT_EQ (PlayersGuide::installedPlaces().getLast(), juce::File (PlayersGuide::linuxInstalledPath));
#endif
    options.setPlayersGuide (PlayersGuide (juce::Array<juce::File> { missing }));
    ASSERT_TRUE (chooseGuide (options));
    deliverPendingMessages();
    EXPECT_NE (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0) << "no box";
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    deliverPendingMessages();
    EXPECT_TRUE (PlayersGuide (juce::Array<juce::File> { missing })
                     .notFoundMessage()
                     .contains (missing.getFullPathName()));

#if JUCE_LINUX
    // With a copy in place, the desktop's opener gets its path (as an argument, not through a shell).
    const auto installed = folder.getChildFile ("doc/guide.html");
    installed.create();
    options.setPlayersGuide (PlayersGuide (juce::Array<juce::File> { missing, installed }));
    EXPECT_EQ (pathOpenedByTheMenu (options, folder), installed.getFullPathName());
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
#endif
    folder.deleteRecursively();
}

// Run by the package's and the installer's tests once installed: the window finds the copy they
// installed, and on Linux the Options menu opens it.
TEST (PlayersGuide, OptionsMenuOpensThePackagesCopy)
{
    const auto expected = juce::SystemStats::getEnvironmentVariable ("NOLVAR_TEST_INSTALLED_GUIDE", {});
    if (expected.isEmpty())
        GTEST_SKIP() << "runs after a package's install (NOLVAR_TEST_INSTALLED_GUIDE)";
    EXPECT_EQ (PlayersGuide().find(), juce::File (expected));
#if JUCE_LINUX
    NolvarProcessor p;
    auto editor = openEditor (p, false);
    const auto folder = juce::File::createTempFile ("guide");
    folder.createDirectory();
    EXPECT_EQ (pathOpenedByTheMenu (optionsOf (*editor), folder), expected);
    folder.deleteRecursively();
#endif
}

// The guide keeps up with the instrument: every factory preset in its table, every keyswitch named
// with its note.
TEST (PlayersGuide, GuideNamesEveryPresetAndKeyswitch)
{
    const auto guide = juce::File (NOLVAR_DOCS_DIR).getSiblingFile ("guide.md").loadFileAsString();
    ASSERT_TRUE (guide.isNotEmpty());
    NolvarProcessor p;
    for (int program = 0; program < p.getNumPrograms(); ++program)
        EXPECT_TRUE (guide.contains ("\n| " + p.getProgramName (program) + " |"))
            << p.getProgramName (program);
    for (const auto& keyswitch : control_help::keyswitches())
        EXPECT_TRUE (guide.contains (juce::String ("**") + keyswitch.name + "** (" +
                                     control_help::noteName (keyswitch.note) + ")"))
            << keyswitch.name;
}
