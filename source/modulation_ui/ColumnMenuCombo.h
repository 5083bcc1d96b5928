#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace Quendral::ModUi
{
// How a grouped list spreads over popup columns: how many columns, and how many rows each may hold
// at most. Every group stays in one column.
struct ColumnPlan
{
    int columns = 0;
    int capacity = 0;
};

// Groups are given by their row counts (a heading counts as a row). The tallest group, or 15 rows,
// decides the column count; the capacity then shrinks as far as it can without adding a column, so
// the last column is not left nearly empty.
ColumnPlan planColumns (const std::vector<int>& groupRows);

// A choice box whose popup lays its headed groups side by side in balanced columns, ticks the
// selected item, and draws a coloured frame over itself while a dragged source hovers its row.
// Picking the item that is already selected fires onChange again (so a route can be switched on by
// re-choosing its source). Message thread.
class ColumnMenuCombo : public juce::ComboBox
{
public:
    ColumnMenuCombo();

    void showPopup() override;
    void paintOverChildren (juce::Graphics&) override;

    void setDropHighlight (bool on, juce::Colour colour);
    bool isDropHighlighted() const noexcept { return dropHighlight; }

    // The popup as showPopup lays it out, and what it does with a picked item id (0: dismissed).
    juce::PopupMenu buildColumnMenu (int& columns);
    void handleMenuResult (int itemId);

private:
    bool dropHighlight = false;
    juce::Colour highlightColour { juce::Colours::transparentBlack };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColumnMenuCombo)
};
} // namespace Quendral::ModUi
