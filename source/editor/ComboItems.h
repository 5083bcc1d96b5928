#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace Quendral
{
// One entry of a choice box's menu, as removeComboItemKeepingLayout replays it.
struct ComboItemRecord
{
    juce::String text;
    int itemId = 0;
    bool enabled = true;
    bool isSeparator = false;
    bool isSectionHeading = false;
};

// The entries of the box's menu in order.
std::vector<ComboItemRecord> snapshotComboItems (juce::ComboBox& box);

// Clears the box without notification and lists the 14 modulation sources under the headings LFO,
// WANDERING, STEP SEQUENCERS and PERFORMANCE; item id = source index + 1, so bind it by id.
void fillModulationSourceCombo (juce::ComboBox& box);

// Removes one item, keeping separators, headings, disabled items and the selection (which is
// cleared when it was the removed item). Nothing for an id the box does not hold.
void removeComboItemKeepingLayout (juce::ComboBox& box, int itemId);

// Musical divisions ("1/16", "1/4", "2 bars") shown shortest first: the list indices in display
// order, ties by index. Empty when any item is not a division (the parameter's order is kept).
std::vector<int> divisionDisplayOrder (const juce::StringArray& items);
} // namespace Quendral
