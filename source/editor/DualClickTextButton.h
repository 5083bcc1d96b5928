#pragma once

#include "editor/RightPressFilter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Quendral
{
// A text button with a separate right-click action. A right press never pushes the button down and
// never runs its left action; with an action set, the release runs it wherever the mouse ends up.
class DualClickTextButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;

    std::function<void()> onRightClick;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;

private:
    RightPressFilter rightPress;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DualClickTextButton)
};
} // namespace Quendral
