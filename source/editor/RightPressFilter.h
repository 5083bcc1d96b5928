#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quendral
{
// JUCE's buttons treat every mouse button alike: a right press pushes the button down and its release
// runs the left action. The buttons with a right-click action keep right presses away from that
// handling: with an action the press waits for its release, without one it is ignored altogether, so a
// button is never left drawn down with no click to follow.
class RightPressFilter
{
public:
    // True when the press belongs to the filter and the button must not see it.
    bool takeDown (const juce::MouseEvent& event, bool hasRightClickAction) noexcept
    {
        const bool right = event.mods.isRightButtonDown();
        pending = right && hasRightClickAction;
        return right;
    }

    static bool takesDrag (const juce::MouseEvent& event) noexcept { return event.mods.isRightButtonDown(); }

    enum class Release
    {
        toButton,  // a left release: the button's own handling
        ignored,   // a right release without a pending press
        rightClick // the release of a pending right press
    };

    // In mouseUp the modifiers name the button that was released.
    Release takeUp (const juce::MouseEvent& event) noexcept
    {
        if (std::exchange (pending, false))
            return Release::rightClick;

        return event.mods.isRightButtonDown() ? Release::ignored : Release::toButton;
    }

    // Redraws the button as not pressed (it may have looked at the mouse while the right button was down).
    static void release (juce::Button& button)
    {
        button.setState (button.isMouseOver (true) ? juce::Button::buttonOver : juce::Button::buttonNormal);
    }

private:
    bool pending = false;
};
} // namespace Quendral
