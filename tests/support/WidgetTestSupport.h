#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quendral::test
{
// A press of the given buttons at the centre of the component, as the component receives it.
inline juce::MouseEvent mouseEventFor (juce::Component& component, juce::ModifierKeys modifiers,
                                       int clicks = 1)
{
    const auto centre = component.getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             centre,
             modifiers,
             juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY,
             &component,
             &component,
             now,
             centre,
             now,
             clicks,
             false };
}

inline juce::MouseEvent rightPress (juce::Component& component)
{
    return mouseEventFor (component, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
}

// The component and its children painted over an opaque background.
inline juce::Image paintOver (juce::Component& component, juce::Colour background = juce::Colours::black)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()),
                       juce::jmax (1, component.getHeight()), true);
    juce::Graphics g (image);
    g.fillAll (background);
    component.paintEntireComponent (g, true);
    return image;
}

// Pixels inside the area whose hue is within the tolerance of the colour's hue and which are
// clearly saturated and lit (so blends over dark backgrounds count, greys do not).
inline int countPixelsOfHue (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour,
                             float tolerance = 0.04f)
{
    int count = 0;
    const float hue = colour.getHue();
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            float distance = std::abs (c.getHue() - hue);
            distance = juce::jmin (distance, 1.0f - distance);
            if (distance <= tolerance && c.getSaturation() > 0.45f && c.getBrightness() > 0.3f)
                ++count;
        }
    return count;
}
} // namespace quendral::test
