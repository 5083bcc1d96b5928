#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cmath>

namespace Quendral::Headings
{
// A heading h points along (sin h, -cos h): 0 is up, angles grow clockwise (y grows downwards), as
// moths and larvae face.
inline juce::Point<float> along (float heading)
{
    return { std::sin (heading), -std::cos (heading) };
}

inline float headingOf (juce::Point<float> v)
{
    return std::atan2 (v.x, -v.y);
}

// Into -pi..pi.
inline float wrapAngle (float a)
{
    return std::remainder (a, juce::MathConstants<float>::twoPi);
}
} // namespace Quendral::Headings
