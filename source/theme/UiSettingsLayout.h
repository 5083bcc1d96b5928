#pragma once

#include "theme/ThemeSettings.h"

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace Quendral
{
// Where every control of the interface settings page sits, from the page's size alone. Bands are taken
// from the remaining area and clamp at nothing; a group without a slider gets empty rectangles.
struct UiSettingsLayout
{
    static constexpr int numOptionButtons = 8;
    static constexpr int numSchemeButtons = QuenTheme::numPaletteSlots;

    juce::Rectangle<int> title, intro;
    std::array<juce::Rectangle<int>, numOptionButtons> optionButtons; // row 1 then row 2, left to right
    juce::Rectangle<int> colourPanel;
    juce::Rectangle<int> randomiseButton, loadButton, saveButton, profileNameEditor, presetRecallButton,
        coloursTitle, coloursHint;
    juce::Rectangle<int> statusLabel, schemesLabel;
    std::array<juce::Rectangle<int>, QuenTheme::numGroups> sliderCaptions, sliders;
    std::array<juce::Rectangle<int>, numSchemeButtons> schemeButtons;
};

UiSettingsLayout layoutUiSettingsPage (int width, int height);

// The side of a scheme button for an inner colour-panel width.
int schemeButtonSide (int innerWidth) noexcept;
} // namespace Quendral
