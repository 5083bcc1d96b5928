#pragma once

#include "screenshots/ScreenshotViews.h"

namespace quendral::screenshots
{
// The widgets.png sheet: titled sections of the widget kit in one editor-styled window. Each part of
// the kit registers its own sections in its own file:
//     static const SheetSectionRegistrar section { { "Knobs", 10, 380, 200, makeKnobs } };
// Sections are laid out in order, left to right, wrapping into rows.
struct SheetSection
{
    juce::String title;
    int order = 0;
    int width = 300;
    int height = 200;
    std::function<std::unique_ptr<juce::Component> (Context&)> create;
    // Runs once the sheet shows: press, hover, open a popup (the section component is passed).
    std::function<void (juce::Component&, Context&)> prepare;
};

struct SheetSectionRegistrar
{
    explicit SheetSectionRegistrar (SheetSection section);
};

std::vector<SheetSection> registeredSheetSections();

// The sheet's width; sections wider than it are given the whole row.
inline constexpr int widgetSheetWidth = 1200;
} // namespace quendral::screenshots
