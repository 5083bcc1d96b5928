#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Quendral::ModUi
{
// An opaque child over the solid inside of a live display. The software renderer leaves out everything
// an opaque component covers, so a display that repaints only this surface does not redraw the
// panels and gradients below it many times a second. It paints through its owner, in the owner's
// coordinates, and takes no mouse input. Message thread.
class OpaqueSurface : public juce::Component
{
public:
    explicit OpaqueSurface (std::function<void (juce::Graphics&)> paintOwner)
        : paintOwner (std::move (paintOwner))
    {
        setOpaque (true);
        setInterceptsMouseClicks (false, false);
    }

    void paint (juce::Graphics& g) override
    {
        g.setOrigin (-getPosition());
        if (paintOwner)
            paintOwner (g);
    }

private:
    std::function<void (juce::Graphics&)> paintOwner;
};
} // namespace Quendral::ModUi
