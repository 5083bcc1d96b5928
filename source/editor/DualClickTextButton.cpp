/*
 * Splits mouse presses between the ordinary text button and a right-click action. The filter sees
 * the press in mouseDown and classifies its release in mouseUp, so both must go through the same
 * rightPress object.
 */
#include "editor/DualClickTextButton.h"

namespace Quendral
{
void DualClickTextButton::mouseDown (const juce::MouseEvent& event)
{
    if (!rightPress.takeDown (event, onRightClick != nullptr))
        juce::TextButton::mouseDown (event);
}

void DualClickTextButton::mouseDrag (const juce::MouseEvent& event)
{
    if (!RightPressFilter::takesDrag (event))
        juce::TextButton::mouseDrag (event);
}

void DualClickTextButton::mouseUp (const juce::MouseEvent& event)
{
    const auto release = rightPress.takeUp (event);

    if (release == RightPressFilter::Release::toButton)
    {
        juce::TextButton::mouseUp (event);
        return;
    }

    RightPressFilter::release (*this);

    // The handler is called last, so nothing here uses the button after it returns.
    if (release == RightPressFilter::Release::rightClick && onRightClick != nullptr)
        onRightClick();
}
} // namespace Quendral
