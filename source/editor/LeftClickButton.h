#pragma once

#include "editor/RightPressFilter.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quendral
{
// A button that answers the left mouse button only. JUCE's buttons run their click on a right release
// too, so a right click on CANCEL or a toggle would act as a left one.
template <typename ButtonType> class LeftClickButton : public ButtonType
{
public:
    using ButtonType::ButtonType;

    void mouseDown (const juce::MouseEvent& event) override
    {
        if (!rightPress.takeDown (event, false))
            ButtonType::mouseDown (event);
    }

    void mouseDrag (const juce::MouseEvent& event) override
    {
        if (!RightPressFilter::takesDrag (event))
            ButtonType::mouseDrag (event);
    }

    void mouseUp (const juce::MouseEvent& event) override
    {
        if (rightPress.takeUp (event) == RightPressFilter::Release::toButton)
            ButtonType::mouseUp (event);
        else
            RightPressFilter::release (*this);
    }

private:
    RightPressFilter rightPress;
};
} // namespace Quendral
