/*
 * Shows a combo box's items as a popup in columns of similar height that break only between
 * groups. The box's own menu is split into headed groups, a planner chooses the number of columns
 * and the row limit, and the builder fills a new menu by the same rule. The choice comes back
 * asynchronously and is passed on even if it repeats the current selection. The drop highlight is
 * separate state, painted on top of the box.
 */
#include "modulation_ui/ColumnMenuCombo.h"

#include <algorithm>

namespace Quendral::ModUi
{
namespace
{
constexpr int minimumColumnRows = 15;

// Fills columns in order and never splits a group; one larger than the capacity gets a column to
// itself. Groups of 6, 6 and 6 rows with capacity 15 need two columns, as the third would make 18.
int columnsFor (const std::vector<int>& groupRows, int capacity)
{
    int columns = 0, sum = 0;

    for (auto rows : groupRows)
    {
        if (rows <= 0)
            continue;

        if (columns == 0 || (sum > 0 && sum + rows > capacity))
        {
            ++columns;
            sum = 0;
        }

        sum += rows;
    }

    return columns;
}

struct Group
{
    juce::String heading;
    std::vector<juce::PopupMenu::Item> items;

    // The heading takes up a row of its own, so it counts towards the column height.
    int rows() const { return (int) items.size() + (heading.isEmpty() ? 0 : 1); }
};

std::vector<Group> groupsOf (const juce::PopupMenu& menu)
{
    // The first group has no heading and collects the items that precede any section header. It
    // may stay empty and is then skipped for having no rows.
    std::vector<Group> groups (1);

    for (juce::PopupMenu::MenuItemIterator it (menu, false); it.next();)
    {
        const auto& item = it.getItem();

        // Separators are dropped because the builder sets its own between groups.
        if (item.isSeparator)
            continue;

        if (item.isSectionHeader)
            groups.push_back ({ item.text, {} });
        else
            groups.back().items.push_back (item);
    }

    return groups;
}

std::vector<int> rowsOf (const std::vector<Group>& groups)
{
    std::vector<int> rows;

    for (const auto& g : groups)
        rows.push_back (g.rows());

    return rows;
}
} // namespace

ColumnPlan planColumns (const std::vector<int>& groupRows)
{
    int total = 0, largest = 0;

    for (auto rows : groupRows)
    {
        total += std::max (0, rows);
        largest = std::max (largest, rows);
    }

    if (total == 0)
        return {};

    const auto maxRows = std::max (minimumColumnRows, largest);
    const auto columns = columnsFor (groupRows, maxRows);

    // Looks for the lowest row limit that still needs no extra column, which evens out the
    // heights. The search starts at the average height rounded up, as nothing lower can fit.
    // Groups of 6, 6 and 6 start at 9 and settle on 12, giving columns of 12 and 6 rows. There is
    // at least one column here, since total is above zero.
    for (int r = std::max (largest, (total + columns - 1) / columns); r < maxRows; ++r)
        if (columnsFor (groupRows, r) == columns)
            return { columns, r };

    return { columns, maxRows };
}

ColumnMenuCombo::ColumnMenuCombo() : juce::ComboBox (juce::String()) {}

juce::PopupMenu ColumnMenuCombo::buildColumnMenu (int& columns)
{
    const auto groups = groupsOf (*getRootMenu());
    const auto plan = planColumns (rowsOf (groups));
    const auto selected = getSelectedId();

    juce::PopupMenu menu;
    int sum = 0;

    for (const auto& g : groups)
    {
        const auto rows = g.rows();

        if (rows == 0)
            continue;

        if (sum > 0)
        {
            // Must stay the same test as in columnsFor(), or the menu would break into a different
            // number of columns than planned.
            if (sum + rows > plan.capacity)
            {
                menu.addColumnBreak();
                sum = 0;
            }
            else
            {
                menu.addSeparator();
            }
        }

        if (g.heading.isNotEmpty())
            menu.addSectionHeader (g.heading);

        for (auto item : g.items)
        {
            // Ticks are set anew from the current selection. Id 0 is excluded because
            // getSelectedId() also returns 0 when nothing is selected.
            item.isTicked = item.itemID != 0 && item.itemID == selected;
            menu.addItem (item);
        }

        sum += rows;
    }

    columns = plan.columns;
    return menu;
}

void ColumnMenuCombo::showPopup()
{
    int columns = 0;
    auto menu = buildColumnMenu (columns);

    // Without any columns there is nothing to lay out, and the base class handles the empty box in
    // its usual way.
    if (columns == 0)
    {
        juce::ComboBox::showPopup();
        return;
    }

    menu.setLookAndFeel (&getLookAndFeel());

    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (this)
                             .withItemThatMustBeVisible (getSelectedId())
                             .withMinimumWidth (getWidth())
                             .withMaximumNumColumns (std::max (1, columns));

    // The menu outlives this call, and the box may be deleted while it is open, hence the
    // SafePointer.
    menu.showMenuAsync (options,
                        [safe = juce::Component::SafePointer<ColumnMenuCombo> (this)] (int result)
                        {
                            if (safe != nullptr)
                                safe->handleMenuResult (result);
                        });
}

void ColumnMenuCombo::handleMenuResult (int itemId)
{
    // The base class only lets the box open again once it has been told the popup is gone.
    hidePopup();

    if (itemId == 0)
        return;

    if (itemId != getSelectedId())
    {
        setSelectedId (itemId, juce::sendNotificationAsync);
        return;
    }

    // An unchanged selection sends no change message of its own.
    juce::MessageManager::callAsync (
        [safe = juce::Component::SafePointer<ColumnMenuCombo> (this)]
        {
            // Posted so that a repeated choice, like a new one, is reported after this function
            // has returned.
            if (safe != nullptr && safe->onChange)
                safe->onChange();
        });
}

void ColumnMenuCombo::setDropHighlight (bool on, juce::Colour colour)
{
    // Repeated calls with the same state cost no repaint.
    if (on == dropHighlight && colour == highlightColour)
        return;

    dropHighlight = on;
    highlightColour = colour;
    repaint();
}

void ColumnMenuCombo::paintOverChildren (juce::Graphics& g)
{
    if (!dropHighlight)
        return;

    auto r = getLocalBounds().toFloat();
    // The inset of one pixel keeps the two-pixel outline inside the bounds, and the limits at 0
    // cover a box smaller than that.
    r = { r.getX() + 1.0f, r.getY() + 1.0f, std::max (0.0f, r.getWidth() - 2.0f),
          std::max (0.0f, r.getHeight() - 2.0f) };

    g.setColour (highlightColour.withMultipliedAlpha (0.2f));
    g.fillRoundedRectangle (r, 4.0f);
    g.setColour (highlightColour);
    g.drawRoundedRectangle (r, 4.0f, 2.0f);
}
} // namespace Quendral::ModUi
