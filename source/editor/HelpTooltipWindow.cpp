/*
 * Decides whether a control may show its tip: getTipFor, asked about the component under the
 * mouse, returns an empty string, which shows nothing, unless that component is the Help button or
 * isHelpActive reports true.
 */
#include "editor/HelpTooltipWindow.h"

namespace Quendral
{
HelpTooltipWindow::HelpTooltipWindow (juce::Component& editor, juce::Component& help,
                                      std::function<bool()> active)
    : juce::TooltipWindow (&editor, delayMilliseconds), helpButton (help), isHelpActive (std::move (active))
{
    getProperties().set (unscaledProperty(), true);
}

const juce::Identifier& HelpTooltipWindow::unscaledProperty()
{
    static const juce::Identifier id ("quenUnscaled");
    return id;
}

juce::String HelpTooltipWindow::getTipFor (juce::Component& component)
{
    // Children of the Help button count as the button, since the mouse may be over one of them.
    const bool onHelp = &component == &helpButton || helpButton.isParentOf (&component);
    if (!onHelp && !(isHelpActive != nullptr && isHelpActive()))
        return {};

    if (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown() ||
        component.isCurrentlyBlockedByAnotherModalComponent())
        return {};

    if (auto* client = dynamic_cast<juce::TooltipClient*> (&component))
        return client->getTooltip();
    return {};
}
} // namespace Quendral
