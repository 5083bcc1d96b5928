#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Quendral
{
// The editor's tooltip window: the Help button's own tooltip always pops up, every other control's
// only while full tooltips are wanted. It lies over the editor unscaled ("quenUnscaled"), so tips
// appear under the mouse whatever the window's scale. Message thread.
class HelpTooltipWindow : public juce::TooltipWindow
{
public:
    static constexpr int delayMilliseconds = 650;

    HelpTooltipWindow (juce::Component& editor, juce::Component& helpButton,
                       std::function<bool()> isHelpActive);

    // The framework's own lookup shows nothing unless one of the process's windows has keyboard focus,
    // which a plug-in window inside a host often has not: the control's tooltip is read directly,
    // still nothing while a mouse button is down or a modal component blocks the control.
    juce::String getTipFor (juce::Component& component) override;

    // The property that keeps a direct child of the editor out of its scaling transform.
    static const juce::Identifier& unscaledProperty();

private:
    juce::Component& helpButton;
    std::function<bool()> isHelpActive;

    JUCE_DECLARE_NON_COPYABLE (HelpTooltipWindow)
};
} // namespace Quendral
