/*
 * Checks the popup menu's look in three ways: single items are drawn into images and their pixels
 * counted, sizes and options are compared with exact numbers, and finally a real menu is opened
 * inside a window. Item tests describe an item in a small struct and hand it to a helper that
 * makes a new look and feel and a cleared image each time, so they share no drawing state. The
 * last test needs a display and a running message loop, and is skipped without the former.
 */
#include "support/GuiTestSupport.h"
#include "theme/QuenMenuLookAndFeel.h"
#include "theme/ThemedColours.h"

#include <gtest/gtest.h>

namespace
{
using namespace quendral::test;

// The defaults describe a plain active item, so a test sets just the fields it is about. The
// colour is borrowed, not owned, and must stay alive until the drawing is done; null means the
// item has no colour dot.
struct ItemDrawing
{
    bool separator = false, active = true, highlighted = false, ticked = false, subMenu = false;
    juce::String text, shortcut;
    const juce::Colour* colour = nullptr;
};

juce::Image drawItem (int width, int height, const ItemDrawing& item)
{
    Quendral::QuenMenuLookAndFeel lookAndFeel;
    // The image is kept at least 1 x 1 because JUCE cannot draw into an empty one, while the
    // item's area still gets the true width, even 0.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, width), juce::jmax (1, height), true);
    juce::Graphics g (image);
    lookAndFeel.drawPopupMenuItem (g, { 0, 0, width, height }, item.separator, item.active, item.highlighted,
                                   item.ticked, item.subMenu, item.text, item.shortcut, nullptr, item.colour);
    return image;
}

int paintedPixels (const juce::Image& image)
{
    return countPixels (image, [] (juce::Colour c) { return c.getAlpha() > 0; });
}

TEST (QuenMenuLookAndFeelTest, AnItemNarrowerThanItsMarginsDrawsNothing)
{
    const juce::Colour red (0xffff0000);
    // Every optional part is switched on, so any of them that ignored the narrow width would leave
    // pixels behind.
    ItemDrawing everything;
    everything.ticked = everything.subMenu = true;
    everything.text = "Randomise everything";
    everything.shortcut = "Ctrl+R";
    everything.colour = &red;

    for (const int width : { 0, 1, 12, 23, 24 })
        EXPECT_EQ (paintedPixels (drawItem (width, 28, everything)), 0) << width;

    // The same item at a normal width must draw, or the zeros above would prove nothing.
    EXPECT_GT (paintedPixels (drawItem (200, 28, everything)), 0);
}

TEST (QuenMenuLookAndFeelTest, AColouredItemShowsItsDotNotTheTick)
{
    const juce::Colour red (0xffff0000);
    const auto tickColour = QuenTheme::remapColour (juce::Colour (0xff57d8ff), -1);

    ItemDrawing coloured;
    coloured.ticked = true;
    coloured.colour = &red;
    const auto withDot = drawItem (200, 28, coloured);
    // (20, 14) is halfway down the 28-pixel item, at the dot on its left.
    EXPECT_TRUE (coloursClose (withDot.getPixelAt (20, 14), red, 4));
    // The item is ticked as well, so not one nearly opaque pixel in the tick's colour shows that
    // the dot takes the tick's place.
    EXPECT_EQ (countPixels (withDot, [&] (juce::Colour c)
                            { return c.getAlpha() > 200 && coloursClose (c, tickColour, 30); }),
               0);

    ItemDrawing ticked;
    ticked.ticked = true;
    const auto withTick = drawItem (200, 28, ticked);
    EXPECT_GT (countPixels (withTick, [&] (juce::Colour c)
                            { return c.getAlpha() > 100 && coloursClose (c, tickColour, 30); }),
               0);

    // Inactive: the dot is faded.
    coloured.active = false;
    // Opaque would be 255, so below 120 means that the dot has lost more than half its strength.
    EXPECT_LT (drawItem (200, 28, coloured).getPixelAt (20, 14).getAlpha(), 120);
}

TEST (QuenMenuLookAndFeelTest, ASeparatorDrawsOnlyItsLineEvenWhenHighlighted)
{
    ItemDrawing separator;
    // Highlighting would normally fill the item. The three bands checked below, rows 0 to 2, 3 to
    // 4 and 5 to 8, cover all nine rows, so a fill would show in the outer two.
    separator.separator = separator.highlighted = true;
    const auto image = drawItem (200, 9, separator);

    // The line is one pixel high at the middle (rows 3..4 with anti-aliasing); nothing else.
    EXPECT_GT (countPixels (image, { 0, 3, 200, 2 }, [] (juce::Colour c) { return c.getAlpha() > 0; }), 0);
    EXPECT_EQ (countPixels (image, { 0, 0, 200, 3 }, [] (juce::Colour c) { return c.getAlpha() > 0; }), 0);
    EXPECT_EQ (countPixels (image, { 0, 5, 200, 4 }, [] (juce::Colour c) { return c.getAlpha() > 0; }), 0);
}

TEST (QuenMenuLookAndFeelTest, HighlightOnlyForActiveItems)
{
    ItemDrawing item;
    item.highlighted = true;
    // The item has no text, tick or arrow, so paint at this point near the top edge can come from
    // the highlight alone.
    EXPECT_GT (drawItem (200, 28, item).getPixelAt (100, 2).getAlpha(), 0);

    item.active = false;
    EXPECT_EQ (drawItem (200, 28, item).getPixelAt (100, 2).getAlpha(), 0);
}

TEST (QuenMenuLookAndFeelTest, ItemSizesAreRoomierThanTheFrameworks)
{
    Quendral::QuenMenuLookAndFeel lookAndFeel;
    int w = 0, h = 0;

    // For a separator the text and the standard height of 20 have no say in the height, which is
    // 9.
    lookAndFeel.getIdealPopupMenuItemSize ("Anything", true, 20, w, h);
    EXPECT_EQ (w, 60);
    EXPECT_EQ (h, 9);

    int w20 = 0, h20 = 0, w28 = 0, h28 = 0;
    lookAndFeel.getIdealPopupMenuItemSize ("Randomise all", false, 20, w20, h20);
    // Asking for 20 or 28 must give the same size, and it is at least 28 high, so a low standard
    // height cannot squeeze the items.
    lookAndFeel.getIdealPopupMenuItemSize ("Randomise all", false, 28, w28, h28);
    EXPECT_EQ (w20, w28);
    EXPECT_EQ (h20, h28);
    EXPECT_GE (h20, 28);

    // The framework's sizing, measured in the menu's own font.
    struct Framework : juce::LookAndFeel_V4
    {
        // Both sides must measure the text in the same font, or the difference of 30 in width
        // below would also contain a difference between fonts.
        juce::Font getPopupMenuFont() override { return juce::Font (15.0f, juce::Font::plain); }
    } framework;
    int fw = 0, fh = 0;
    framework.getIdealPopupMenuItemSize ("Randomise all", false, 28, fw, fh);
    EXPECT_EQ (w28, fw + 30);

    EXPECT_EQ (lookAndFeel.getPopupMenuBorderSize(), 6);
    EXPECT_EQ (lookAndFeel.getPopupMenuBorderSizeWithOptions (juce::PopupMenu::Options()), 6);
}

TEST (QuenMenuLookAndFeelTest, MenuOptionsAndOverlayMarker)
{
    const auto options = Quendral::popupMenuOptionsFor ({ 300, 200 });
    // A bare point becomes a target area of one pixel at that point.
    EXPECT_EQ (options.getTargetScreenArea(), juce::Rectangle<int> (300, 200, 1, 1));
    EXPECT_EQ (options.getMinimumWidth(), 220);
    EXPECT_EQ (options.getStandardItemHeight(), 28);

    juce::Component overlay;
    EXPECT_FALSE ((bool) overlay.getProperties().getWithDefault ("quenOverlayOpen", false));
    Quendral::setOverlayOpen (overlay, true);
    EXPECT_TRUE ((bool) overlay.getProperties()["quenOverlayOpen"]);
    Quendral::setOverlayOpen (overlay, false);
    // A property that was removed also converts to false, so this holds whether closing stores
    // false or takes the marker away.
    EXPECT_FALSE ((bool) overlay.getProperties()["quenOverlayOpen"]);

    // Comparing with the remap's result instead of fixed colours makes sure these three follow the
    // theme.
    EXPECT_EQ (Quendral::themedCyan(), QuenTheme::remapColour (juce::Colour (0xff57d8ff), -1));
    EXPECT_EQ (Quendral::themedMagenta(), QuenTheme::remapColour (juce::Colour (0xffff55db), -1));
    EXPECT_EQ (Quendral::themedPurple(), QuenTheme::remapColour (juce::Colour (0xff9d78ff), -1));
}

TEST (QuenMenuLookAndFeelTest, OneSharedInstanceWhileHeld)
{
    std::weak_ptr<Quendral::QuenMenuLookAndFeel> weak;
    {
        const auto a = Quendral::QuenMenuLookAndFeel::getShared();
        const auto b = Quendral::QuenMenuLookAndFeel::getShared();
        EXPECT_EQ (a, b);
        weak = a;
    }
    // Once both holders are gone the instance must go too, so the shared accessor may not keep it
    // alive by itself.
    EXPECT_TRUE (weak.expired());
}

// A real popup in a real window: the menu opens, its items leave the 6-pixel border, and it closes.
TEST (QuenMenuLookAndFeelTest, APopupOpensInAWindowWithTheMenuLook)
{
    if (!hasDisplay())
        GTEST_SKIP() << "needs an X display";

    juce::Component host;
    ScopedWindow window (host, { 50, 50, 500, 400 });
    // Held for the whole test because the menu receives a plain pointer and does not own its look
    // and feel.
    const auto lookAndFeel = Quendral::QuenMenuLookAndFeel::getShared();

    juce::PopupMenu menu;
    menu.setLookAndFeel (lookAndFeel.get());
    menu.addItem (1, "First");
    menu.addItem (2, "Second");
    // Giving the host as parent makes the popup a child component instead of a desktop window of
    // its own, which is how the test finds it. The later target area replaces the one made from
    // the empty point.
    menu.showMenuAsync (Quendral::popupMenuOptionsFor ({}).withParentComponent (&host).withTargetScreenArea (
        { 20, 20, 1, 1 }));

    juce::Component* popup = nullptr;
    // The menu opens asynchronously, so the condition is tried repeatedly and picks up the popup
    // as it appears. ASSERT matters here, since the pointer is dereferenced right after.
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            popup = host.getNumChildComponents() > 0 ? host.getChildComponent (0) : nullptr;
            return popup != nullptr && popup->isVisible();
        },
        2000));

    EXPECT_EQ (&popup->getLookAndFeel(), lookAndFeel.get());
    EXPECT_GE (popup->getWidth(), 220);
    ASSERT_GT (popup->getNumChildComponents(), 0);

    // Starts from the popup's full height and takes the smallest child position, so every child
    // has to lie below the 6-pixel border.
    int top = popup->getHeight();
    for (auto* item : popup->getChildren())
        top = juce::jmin (top, item->getY());
    EXPECT_GE (top, 6);

    juce::PopupMenu::dismissAllActiveMenus();
    // Waits until the popup has left the host, so that no menu is still using the host or the look
    // and feel when they are destroyed.
    EXPECT_TRUE (pumpUntil ([&] { return host.getNumChildComponents() == 0; }, 2000));
}
} // namespace
