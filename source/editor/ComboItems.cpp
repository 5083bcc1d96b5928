/*
 * Fills and edits combo box menus, and works out a display order for note lengths. Removing an
 * item is done by rebuilding: the menu is copied into plain records, the box is cleared, and the
 * records are replayed without the unwanted id. The ordering function is separate; it touches no
 * box and only returns indices into the list it was given.
 */
#include "editor/ComboItems.h"

#include <algorithm>

namespace Quendral
{
std::vector<ComboItemRecord> snapshotComboItems (juce::ComboBox& box)
{
    std::vector<ComboItemRecord> records;
    for (juce::PopupMenu::MenuItemIterator it (*box.getRootMenu()); it.next();)
    {
        const auto& item = it.getItem();
        records.push_back (
            { item.text, item.itemID, item.isEnabled, item.isSeparator, item.isSectionHeader });
    }
    return records;
}

void fillModulationSourceCombo (juce::ComboBox& box)
{
    box.clear (juce::dontSendNotification);
    box.addItem ("Off", 1);

    // Ids do not follow the order on screen: Ramble is 10 but is listed straight after Wander, 6.
    // A row's position therefore cannot stand in for its id.
    const struct
    {
        const char* heading;
        std::initializer_list<std::pair<const char*, int>> items;
    } groups[] = {
        { "LFO", { { "LFO 1", 2 }, { "LFO 2", 3 }, { "LFO 3", 4 }, { "LFO 4", 5 } } },
        { "WANDERING", { { "Wander", 6 }, { "Ramble", 10 }, { "Meander", 11 }, { "Deviate", 12 } } },
        { "STEP SEQUENCERS", { { "Step Seq 1", 13 }, { "Step Seq 2", 14 } } },
        { "PERFORMANCE", { { "Velocity", 7 }, { "Mod Wheel", 8 }, { "Amp Envelope", 9 } } },
    };
    for (const auto& group : groups)
    {
        box.addSeparator();
        box.addSectionHeading (group.heading);
        for (const auto& [text, id] : group.items)
            box.addItem (text, id);
    }
}

void removeComboItemKeepingLayout (juce::ComboBox& box, int itemId)
{
    // An unknown id leaves the box untouched, with no rebuild.
    if (box.indexOfItemId (itemId) < 0)
        return;

    // Both the records and the selection must be read before clear(), which wipes them.
    const auto records = snapshotComboItems (box);
    const int selected = box.getSelectedId();
    box.clear (juce::dontSendNotification);

    for (const auto& r : records)
    {
        if (r.isSeparator)
            box.addSeparator();
        else if (r.isSectionHeading)
            box.addSectionHeading (r.text);
        else if (r.itemId != itemId && r.itemId != 0)
        {
            box.addItem (r.text, r.itemId);
            // addItem adds an enabled item, so the disabled state has to be put back afterwards.
            if (!r.enabled)
                box.setItemEnabled (r.itemId, false);
        }
    }

    // Id 0 means nothing was selected. The selection is restored silently, so listeners do not
    // take the rebuild for a user's choice.
    if (selected != itemId && selected != 0)
        box.setSelectedId (selected, juce::dontSendNotification);
}

// Lengths are compared in quarter-note beats, with four to a bar: "1/4" is 1, "2 bars" is 8 and
// "1/16" is 0.25, so that list gives { 2, 0, 1 }.
std::vector<int> divisionDisplayOrder (const juce::StringArray& items)
{
    std::vector<std::pair<double, int>> lengths;
    for (int i = 0; i < items.size(); ++i)
    {
        const auto item = items[i].trim();
        double beats = 0.0;
        if (item.matchesWildcard ("*/*", true))
        {
            const double numerator = item.upToFirstOccurrenceOf ("/", false, false).getDoubleValue();
            const double denominator = item.fromFirstOccurrenceOf ("/", false, false).getDoubleValue();
            if (numerator > 0.0 && denominator > 0.0)
                beats = 4.0 * numerator / denominator;
        }
        else if (item.endsWithIgnoreCase ("bars") || item.endsWithIgnoreCase ("bar"))
        {
            const double bars = item.upToFirstOccurrenceOf (" ", false, false).getDoubleValue();
            if (bars > 0.0)
                beats = 4.0 * bars;
        }

        // Zero is left by unknown text and by a zero or negative part, and one such item abandons
        // the whole ordering.
        if (!(beats > 0.0))
            return {};
        lengths.emplace_back (beats, i);
    }

    // Pairs compare by length and then by index, which settles ties such as "1/4" and "2/8".
    std::sort (lengths.begin(), lengths.end());
    std::vector<int> order;
    for (const auto& entry : lengths)
        order.push_back (entry.second);
    return order;
}
} // namespace Quendral
