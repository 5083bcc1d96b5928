/*
 * Computes the rectangle of each control on the settings page from the width and height alone.
 * Bands are cut in turn from the remaining area, so the order of the cuts is the layout: each one
 * changes what later ones get. The bottom strip and its labels are taken before the slider rows,
 * which share the space left between.
 */
#include "theme/UiSettingsLayout.h"

namespace Quendral
{
namespace
{
// Fills exactly four cells, so the pointer must have that many behind it.
void layoutButtonRow (juce::Rectangle<int> row, int cellWidth, juce::Rectangle<int>* cells)
{
    for (int i = 0; i < 4; ++i)
        cells[i] = row.removeFromLeft (juce::jmin (row.getWidth(), cellWidth)).reduced (3, 2);
}

juce::Rectangle<int> takeRight (juce::Rectangle<int>& area, int width)
{
    return area.removeFromRight (juce::jmin (area.getWidth(), juce::jmax (width, 0)));
}
} // namespace

int schemeButtonSide (int innerWidth) noexcept
{
    // The two cases meet at 442: 442 / 17 is 26, less a gap of 4 gives 22. Growth stops at 42,
    // reached at a width of 782.
    return innerWidth < 442 ? 22 : juce::jmin (innerWidth / 17 - 4, 42);
}

UiSettingsLayout layoutUiSettingsPage (int width, int height)
{
    UiSettingsLayout layout;
    auto area = juce::Rectangle<int> (0, 0, juce::jmax (width, 0), juce::jmax (height, 0)).reduced (18, 10);
    const int areaWidth = juce::jmax (width - 36, 0);

    layout.title = area.removeFromTop (28);
    layout.intro = area.removeFromTop (22);
    area.removeFromTop (6);

    layoutButtonRow (area.removeFromTop (34), areaWidth / 4, &layout.optionButtons[0]);
    area.removeFromTop (4);
    layoutButtonRow (area.removeFromTop (34), areaWidth / 4, &layout.optionButtons[4]);
    area.removeFromTop (10);

    layout.colourPanel = area;
    auto inner = area.reduced (12, 8);
    const int innerWidth = juce::jmax (width - 60, 0);

    // The header is filled from the right, so the title takes whatever the buttons and the name
    // field leave.
    auto header = inner.removeFromTop (32);
    layout.randomiseButton = takeRight (header, 34).reduced (1);
    takeRight (header, 6);
    layout.loadButton = takeRight (header, 66).reduced (2);
    layout.saveButton = takeRight (header, 66).reduced (2);
    layout.profileNameEditor = takeRight (header, juce::jmin (header.getWidth() / 3, 220)).reduced (2, 4);
    takeRight (header, 6);
    layout.presetRecallButton = takeRight (header, 130).reduced (2);
    layout.coloursTitle = header;

    layout.coloursHint = inner.removeFromTop (22);

    auto strip = inner.removeFromBottom (44);
    auto labelRow = inner.removeFromBottom (20);
    layout.statusLabel = takeRight (labelRow, innerWidth / 2);
    // The odd pixel goes to this label: a width of 401 is split into 200 for the status and 201
    // here.
    layout.schemesLabel = labelRow.removeFromLeft (innerWidth - innerWidth / 2);

    inner.removeFromTop (4);
    // Four groups are adjustable, hence the division by 4. The minimum of 30 may exceed the space
    // left, so each row is capped again below.
    const int rowHeight = juce::jlimit (30, 52, inner.getHeight() / 4);

    for (int group = 0; group < QuenTheme::numGroups; ++group)
    {
        if (!QuenTheme::isGroupAdjustable (group))
            continue;

        auto row = inner.removeFromTop (juce::jmin (inner.getHeight(), rowHeight));
        layout.sliderCaptions[(size_t) group] = row.removeFromLeft (juce::jmin (innerWidth, 230));
        layout.sliders[(size_t) group] =
            row.translated (0, 4).withHeight (juce::jmax (row.getHeight() - 8, 0));
    }

    const int side = schemeButtonSide (innerWidth);

    for (auto& button : layout.schemeButtons)
    {
        const auto cell = strip.removeFromLeft (juce::jmin (strip.getWidth(), side));
        const int shortfall = side - cell.getWidth();
        // A button keeps its full side even when the strip runs out, and is centred on its cell.
        // With a side of 22 and a cell of 10, the shortfall of 12 moves it 6 pixels left.
        button = juce::Rectangle<int> (cell.getX() - shortfall / 2,
                                       strip.getY() + (strip.getHeight() - side) / 2, side, side);
        strip.removeFromLeft (juce::jmin (strip.getWidth(), 4));
    }

    return layout;
}
} // namespace Quendral
