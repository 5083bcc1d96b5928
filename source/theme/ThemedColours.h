#pragma once

#include "theme/ThemeSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace QuenTheme
{
// Widgets that draw prepared pictures rebuild them here when the theme changes.
class Themeable
{
public:
    virtual ~Themeable() = default;
    virtual void themeChanged() = 0;
};

// The designed colour as the current theme shows it. Message thread; no lock, no allocation.
juce::Colour remapColour (juce::Colour designed, int group = -1) noexcept;

// The group a colour is themed by (0, 1, 2 or 4), or -1 when it is left alone. Hue in turns.
int classifyColour (float hue, float saturation, float brightness) noexcept;

// Recomputes the remap from the settings' hues and brightness factors.
void publishRemap (const Settings& settings) noexcept;

// Component colours that remember their designed value, so reapplyTheme can follow later theme changes.
void setThemedColour (juce::Component& component, int colourId, juce::Colour designed);
void setColourSource (juce::Component& component, int colourId, std::function<juce::Colour()> source);
void reapplyTheme (juce::Component& component);

// One owner at a time may pulse the theme's colours on top of the user's settings.
bool claimColourAnimation (const void* owner) noexcept;
void setColourAnimation (const void* owner, const GroupValues& hueOffsetsInTurns,
                         const GroupValues& brightnessFactors) noexcept;
void releaseColourAnimation (const void* owner) noexcept;
bool isColourAnimationActive() noexcept;

// A swatch colour of the group at the given hue (degrees) and brightness factor.
juce::Colour colourForHue (int group, float hueDegrees, float brightnessFactor) noexcept;
} // namespace QuenTheme
