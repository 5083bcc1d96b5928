/*
 * Covers the combo box whose popup is laid out in columns. planColumns() is tested on bare group
 * sizes, buildColumnMenu() by walking the finished menu, and the drop highlight by painting the
 * box and looking for its colour. The last test opens the popup with clicks in a real window, so
 * it is skipped without a display and has to pump messages before it checks anything the menu does
 * asynchronously.
 */
#include "modulation_ui/ColumnMenuCombo.h"

#include "support/GuiTestSupport.h"
#include "support/ModulationTestContext.h"

#include <gtest/gtest.h>

using namespace Quendral::ModUi;
using namespace quendral::test;

namespace
{
struct PlanCase
{
    // Rows per group, a heading counting as a row; groups are not split across columns.
    std::vector<int> groups;
    // capacity is the number of rows in the tallest column. For { 10, 10, 10, 2 } a limit of 15
    // gives 10, 10 and 12, so three columns need just 12, while 11 would force a fourth.
    int columns, capacity;
};

// The last column has no break after it, so n columns show n - 1 breaks.
int breaksIn (const juce::PopupMenu& menu)
{
    int breaks = 0;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        breaks += it.getItem().shouldBreakAfter ? 1 : 0;
    return breaks;
}
} // namespace

TEST (ColumnMenuComboTest, PlansBalancedColumnsForGroupedLists)
{
    const PlanCase cases[] = {
        { {}, 0, 0 },
        { { 0, 11 }, 1, 11 },                        // one heading and ten items: one column
        { { 1, 9, 5, 4, 4, 4, 6, 6, 5, 4 }, 4, 15 }, // the destinations: no smaller height keeps 4 columns
        { { 10, 10, 10, 2 }, 3, 12 },                // the last column is evened out
        { { 20, 3 }, 2, 20 },                        // a group taller than 15 sets the height
    };

    for (const auto& c : cases)
    {
        const auto plan = planColumns (c.groups);
        EXPECT_EQ (plan.columns, c.columns) << c.groups.size();
        EXPECT_EQ (plan.capacity, c.capacity) << c.groups.size();
    }
}

TEST (ColumnMenuComboTest, DestinationsSpreadOverColumnsWithTheSelectionTicked)
{
    ColumnMenuCombo box;
    Quendral::fillModulationDestinationCombo (box, false, false, 0);
    box.setSelectedId (19, juce::dontSendNotification);

    int columns = 0;
    const auto menu = box.buildColumnMenu (columns);
    EXPECT_EQ (columns, 4);
    EXPECT_EQ (breaksIn (menu), 3);

    int items = 0, ticked = 0, tickedId = 0, rowsInColumn = 0, tallest = 0;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        // Headings take up a row in the column, separators are left out of the count.
        if (!item.isSeparator)
            ++rowsInColumn;
        if (item.itemID != 0 && !item.isSectionHeader)
            ++items;
        if (item.isTicked)
        {
            ++ticked;
            tickedId = item.itemID;
        }
        if (item.shouldBreakAfter)
        {
            tallest = std::max (tallest, rowsInColumn);
            rowsInColumn = 0;
        }
    }
    EXPECT_EQ (items, 39); // all 41 less Grain Spacing (spacing mode off) and the inactive delay time
    EXPECT_EQ (ticked, 1);
    EXPECT_EQ (tickedId, 19);
    // The last column ends without a break, so its rows were never compared inside the loop.
    EXPECT_LE (std::max (tallest, rowsInColumn), 15);
}

TEST (ColumnMenuComboTest, OwnSeparatorsAreDroppedAndGroupsInOneColumnAreSeparated)
{
    ColumnMenuCombo box;
    box.addItem ("a", 1);
    box.addSeparator();
    box.addSeparator();
    box.addSectionHeading ("ONE");
    box.addItem ("b", 2);
    box.addSectionHeading ("TWO");
    box.addItem ("c", 3);

    int columns = 0;
    const auto menu = box.buildColumnMenu (columns);
    EXPECT_EQ (columns, 1);

    juce::StringArray shape;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        shape.add (it.getItem().isSeparator ? "-" : it.getItem().text);
    // The two separators added after "a" leave a single one, and the one before TWO was never
    // added by the caller: it comes from the group boundary.
    EXPECT_EQ (shape.joinIntoString (" "), "a - ONE b - TWO c");
}

TEST (ColumnMenuComboTest, DropHighlightDrawsAFrameOnlyWhileOn)
{
    ColumnMenuCombo box;
    box.setBounds (0, 0, 120, 26);
    const auto colour = juce::Colour (0xff57d8ff);

    // Shows that the plain box has no pixel near this colour, so a later match can come only from
    // the frame.
    EXPECT_FALSE (hasPixelNear (paintComponent (box), colour, 10));
    box.setDropHighlight (true, colour);
    EXPECT_TRUE (hasPixelNear (paintComponent (box), colour, 10));
    box.setDropHighlight (false, juce::Colours::transparentBlack);
    EXPECT_FALSE (hasPixelNear (paintComponent (box), colour, 10));
}

TEST (ColumnMenuComboTest, PickingTheTickedItemFiresAndTheBoxOpensAgain)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no display";

    installXErrorHandlers();
    juce::Component content;
    content.setSize (300, 200);
    ColumnMenuCombo box;
    content.addAndMakeVisible (box);
    box.setBounds (10, 10, 160, 26);
    Quendral::fillModulationDestinationCombo (box, false, false, 0);
    box.setSelectedId (5, juce::dontSendNotification);
    int changes = 0;
    box.onChange = [&] { ++changes; };

    // Away from the windows other tests on the shared display move the pointer over.
    ScopedWindow window (content, { 1500, 100, 300, 200 });
    pumpMessages (100);

    // Any modal component counts as the open menu, so an earlier menu has to be gone before this
    // is called.
    const auto openByClick = [&]
    {
        clickWith (box, leftButton, { 40.0f, 13.0f });
        return pumpUntil (
            [&] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }, 2000);
    };

    ASSERT_TRUE (openByClick());
    EXPECT_TRUE (box.isPopupActive());

    // Dismissed: the selection stays and nothing fires.
    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE (pumpUntil ([&] { return !box.isPopupActive(); }, 2000));
    EXPECT_EQ (box.getSelectedId(), 5);
    EXPECT_EQ (changes, 0);

    // The ticked item picked again: it fires, and the box still opens.
    ASSERT_TRUE (openByClick());
    juce::PopupMenu::dismissAllActiveMenus();
    // Hands over the result directly, as if item 5 had been picked. A ComboBox normally stays
    // silent when the selected id is set again, so this checks that the box still notifies.
    box.handleMenuResult (5);
    EXPECT_TRUE (pumpUntil ([&] { return changes == 1; }, 2000));
    EXPECT_EQ (box.getSelectedId(), 5);
    EXPECT_FALSE (box.isPopupActive());
    // Lets the dismissed menu finish closing; a leftover modal component would make the next
    // openByClick() pass without a new menu.
    pumpMessages (50);
    ASSERT_TRUE (openByClick());
    juce::PopupMenu::dismissAllActiveMenus();
    pumpUntil ([&] { return !box.isPopupActive(); }, 2000);

    // Another item: selected and fired once.
    box.handleMenuResult (9);
    // The count is a running total: one from picking item 5 again and one from this choice.
    EXPECT_TRUE (pumpUntil ([&] { return changes == 2; }, 2000));
    EXPECT_EQ (box.getSelectedId(), 9);
}
