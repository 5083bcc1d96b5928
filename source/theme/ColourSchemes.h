#pragma once

#include "theme/ThemeSettings.h"

namespace QuenTheme
{
// The colour text: five hues with two decimals, then five factors with three, comma separated.
juce::String paletteToString (const GroupValues& hues, const GroupValues& factors);

// True with both arrays filled when the text holds exactly ten plain decimal numbers (hues clamped
// to 0..360, factors to their group's range); false with the arrays untouched otherwise.
bool paletteFromString (const juce::String& text, GroupValues& hues, GroupValues& factors);

// The designed look, scheme 0.
Palette factoryScheme() noexcept;

// The four schemes written once into slots 1-4 of a fresh settings file; index 1..4.
Palette seededScheme (int slot) noexcept;

// A colour harmony around the Cyan hue. A group whose flag is set (shown as a brightness slider)
// keeps its hue and gets a new factor; the others get a new hue and keep their factor.
Palette randomHarmony (const Palette& current, const std::array<bool, numGroups>& brightnessMode,
                       bool keepBackground, juce::Random& random);
} // namespace QuenTheme
