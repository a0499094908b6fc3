#pragma once

#include "editor/NolvarEditor.h"
#include "editor/SpectrumView.h"

#include <memory>
#include <stdexcept>
#include <vector>

// Finding, clicking and picturing the window's controls in tests, on a virtual display.
using Rect = juce::Rectangle<int>;

inline juce::Component* findDescendant (juce::Component& parent, const juce::String& id)
{
    for (auto* c : parent.getChildren())
    {
        if (c->getComponentID() == id)
            return c;
        if (auto* found = findDescendant (*c, id))
            return found;
    }
    return nullptr;
}

inline void collectDescendants (juce::Component& parent, std::vector<juce::Component*>& out)
{
    for (auto* c : parent.getChildren())
    {
        out.push_back (c);
        collectDescendants (*c, out);
    }
}

// Every control of the window, at any depth.
inline std::vector<juce::Component*> controlsOf (juce::Component& editor)
{
    std::vector<juce::Component*> out;
    collectDescendants (editor, out);
    return out;
}

// Controls sit inside the window's scaled content, in its unzoomed units.
inline juce::Component& child (juce::Component& editor, const juce::String& id)
{
    auto* found = findDescendant (editor, id);
    if (found == nullptr)
        throw std::runtime_error ("no child " + id.toStdString());
    return *found;
}

// A control's rectangle in the window's layout (unzoomed units), whichever part holds it.
inline Rect layoutBounds (juce::Component& editor, const juce::String& id)
{
    auto& control = child (editor, id);
    auto bounds = control.getBounds();
    for (auto* part = control.getParentComponent(); part != nullptr && part->getParentComponent() != &editor;
         part = part->getParentComponent())
        bounds += part->getPosition();
    return bounds;
}

inline juce::Button& button (juce::Component& editor, const juce::String& id)
{
    return dynamic_cast<juce::Button&> (child (editor, id));
}

inline juce::Slider& slider (juce::Component& editor, const juce::String& id)
{
    return dynamic_cast<juce::Slider&> (child (editor, id));
}

inline std::unique_ptr<NolvarEditor> openEditor (NolvarProcessor& p, bool developer)
{
    return std::make_unique<NolvarEditor> (p, developer);
}

// A real mouse press (and release) on a component, through the window's peer.
struct MousePress
{
    juce::ComponentPeer& peer;
    juce::Point<float> position;

    MousePress (juce::Component& window, juce::Component& target, juce::Point<int> local)
        : peer (*window.getPeer())
        , position (window.getLocalPoint (&target, local).toFloat())
    {
        send (juce::ModifierKeys::leftButtonModifier);
    }
    ~MousePress() { send (juce::ModifierKeys()); }

    void send (juce::ModifierKeys buttons)
    {
        peer.handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, buttons,
                               juce::MouseInputSource::defaultPressure,
                               juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    }
};

// A real click: press and release at the centre of the control, on a window on the desktop.
inline void click (juce::Component& editor, const juce::String& id)
{
    if (! editor.isOnDesktop())
    {
        editor.addToDesktop (0);
        editor.setVisible (true);
    }
    auto& target = child (editor, id);
    MousePress press (editor, target, target.getLocalBounds().getCentre());
}

// The spectrum view filled from what its taps hold now (its smoothing settled), and the window
// brought up to date, ready for a snapshot.
inline void settleSpectra (NolvarEditor& editor)
{
    auto& view = dynamic_cast<SpectrumView&> (child (editor, "spectrum"));
    for (int i = 0; i < 10; ++i)
        view.updateSpectra();
    editor.refresh();
}

inline void writeSnapshot (juce::Component& component, const juce::String& name)
{
    const auto folder = juce::File (NOLVAR_TEST_OUTPUT_DIR);
    folder.createDirectory();
    const auto image = component.createComponentSnapshot (component.getLocalBounds());
    const auto file = folder.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}
