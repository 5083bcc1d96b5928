/*
 * Presses, releases and paints the editor's buttons without a window, then checks counters, button
 * states and single pixels. Mouse tests send a press point and a release point through clickWith
 * and count which action ran. Paint tests render a button into an image and compare chosen pixels
 * with a theme colour computed at that moment, so they follow the current hue. The colour remap is
 * shared by the whole process, so the fixture publishes default settings after each test.
 */
#include "editor/CogButton.h"
#include "editor/DualClickTextButton.h"
#include "editor/SvgIconButton.h"
#include "support/GuiTestSupport.h"
#include "theme/QuenLookAndFeel.h"
#include "theme/ThemeManager.h"
#include "theme/ThemedColours.h"

#include <gtest/gtest.h>

namespace
{
using namespace quendral::test;

// Icons as they are authored: shapes filled black and 0xff1c274c. The left half is one, the right the other.
const char twoFillIcon[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 20">
<rect x="0" y="0" width="10" height="20" fill="#000000"/>
<rect x="10" y="0" width="10" height="20" fill="#1c274c"/>
</svg>)";
// A black frame round a white square. Drawn 40 pixels wide each unit is 2 pixels, so the white
// runs from 8 to 32 pixels inside the icon and a corner probe and a centre probe see different
// colours.
const char smallSquareIcon[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 20">
<rect x="0" y="0" width="20" height="20" fill="#000000"/>
<rect x="4" y="4" width="12" height="12" fill="#ffffff"/>
</svg>)";
// sizeof counts the terminating zero of the literal, which is not part of the SVG text, hence the
// minus one.
constexpr int twoFillSize = (int) sizeof (twoFillIcon) - 1;
constexpr int smallSquareSize = (int) sizeof (smallSquareIcon) - 1;

// Computed on each call and not cached, so a test can call it before and after a hue change and
// get two different colours.
juce::Colour accent()
{
    return QuenTheme::remapColour (juce::Colour (Quendral::SvgIconButton::designedAccent), -1);
}

// Draws no plate, so probes see the icon alone.
struct BareLookAndFeel : juce::LookAndFeel_V4
{
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override {}
};

class ButtonsTest : public ::testing::Test
{
protected:
    // Runs after failed tests too, so a hue published by one test cannot shift the colours the
    // next one expects.
    void TearDown() override { QuenTheme::publishRemap (QuenTheme::Settings {}); }
};

TEST_F (ButtonsTest, TwoClickButtonKeepsItsActionsApart)
{
    Quendral::DualClickTextButton button ("INIT");
    button.setSize (80, 30);
    button.setVisible (true);
    int left = 0, right = 0;
    button.onClick = [&] { ++left; };
    button.onRightClick = [&] { ++right; };

    clickWith (button, leftButton, { 10, 10 }, { 10, 10 });
    EXPECT_EQ (left, 1);
    EXPECT_EQ (right, 0);

    // A right click never runs the left action, and runs its own wherever the release lands.
    clickWith (button, rightButton, { 10, 10 }, { 10, 10 });
    // The release at (500, 500) is far outside the 80 x 30 button, yet the right count still goes
    // from 1 to 2.
    clickWith (button, rightButton, { 10, 10 }, { 500, 500 });
    EXPECT_EQ (left, 1);
    EXPECT_EQ (right, 2);
    EXPECT_NE (button.getState(), juce::Button::buttonDown);
}

// With no onRightClick set, a right press must not put the button into its down state, and the
// release must not fall through to onClick. The state is read after both halves of the click.
TEST_F (ButtonsTest, ARightPressWithoutARightActionIsIgnored)
{
    Quendral::DualClickTextButton text ("CLEAR");
    Quendral::SvgIconButton icon ("Help", twoFillIcon, twoFillSize);
    int clicks = 0;

    for (juce::Button* button : { (juce::Button*) &text, (juce::Button*) &icon })
    {
        button->setSize (40, 40);
        button->setVisible (true);
        button->onClick = [&] { ++clicks; };

        // juce::Button overrides the mouse handlers as protected while juce::Component declares
        // them public, so the events go in through the base class.
        juce::Component& target = *button;
        target.mouseDown (mouseEventAt (*button, { 10, 10 }, rightButton));
        EXPECT_NE (button->getState(), juce::Button::buttonDown) << button->getName();
        target.mouseUp (mouseEventAt (*button, { 10, 10 }, rightButton));
        EXPECT_NE (button->getState(), juce::Button::buttonDown) << button->getName();
    }

    EXPECT_EQ (clicks, 0);
}

TEST_F (ButtonsTest, IconButtonRunsItsRightActionOnlyWhenReleasedOverIt)
{
    Quendral::SvgIconButton button ("Undo", twoFillIcon, twoFillSize);
    button.setSize (40, 40);
    button.setVisible (true);
    int left = 0, right = 0;
    button.onClick = [&] { ++left; };
    button.onRightClick = [&] { ++right; };

    // The button is 40 wide, so a release at x = 80 is outside and cancels the right action. This
    // differs from DualClickTextButton, which runs it anyway.
    clickWith (button, rightButton, { 10, 10 }, { 80, 10 });
    EXPECT_EQ (right, 0);
    clickWith (button, rightButton, { 10, 10 }, { 30, 30 });
    EXPECT_EQ (right, 1);
    clickWith (button, leftButton, { 10, 10 }, { 10, 10 });
    EXPECT_EQ (left, 1);
    EXPECT_EQ (right, 1);
}

TEST_F (ButtonsTest, IconsAreRecolouredInTheAccentAndDimmedWhenDisabled)
{
    BareLookAndFeel bare;
    Quendral::SvgIconButton button ("Help", twoFillIcon, twoFillSize);
    button.iconScale = 1.0f;
    button.setSize (46, 46);
    button.setLookAndFeel (&bare);

    // Icon square: 40 x 40 at (3, 3); black on its left half, 0xff1c274c on its right.
    const auto enabled = paintComponent (button);
    // The first point is 9 pixels into the icon, unit 4.5 of 20, in the black half. The second is
    // 31 pixels in, unit 15.5, in the other half. Both source colours must end up as the same
    // accent.
    for (const auto& point : { juce::Point<int> (12, 23), juce::Point<int> (34, 23) })
    {
        const auto pixel = enabled.getPixelAt (point.x, point.y);
        EXPECT_TRUE (coloursClose (pixel, accent(), 3)) << pixel.toString();
        EXPECT_NEAR (pixel.getFloatAlpha(), 0.9f, 0.02f);
    }

    button.setEnabled (false);
    EXPECT_NEAR (paintComponent (button).getPixelAt (12, 23).getFloatAlpha(), 0.35f, 0.02f);
    button.setLookAndFeel (nullptr);
}

TEST_F (ButtonsTest, AHueChangeRecoloursBothIconsAtOnce)
{
    BareLookAndFeel bare;
    // Only this parent is handed to reapplyTheme, so the button has to be reached as its child.
    juce::Component editor;
    Quendral::SvgIconButton button ("Help", twoFillIcon, twoFillSize);
    button.setAlternateIcon (smallSquareIcon, smallSquareSize);
    button.iconScale = 1.0f;
    button.setSize (46, 46);
    button.setLookAndFeel (&bare);
    editor.addAndMakeVisible (button);

    const auto before = accent();

    QuenTheme::Manager manager;
    // fmod keeps the shifted hue below 360: a hue of 250 becomes 400 and wraps to 40.
    manager.setHue (QuenTheme::cyan, std::fmod (manager.settings.hue[QuenTheme::cyan] + 150.0f, 360.0f));
    QuenTheme::reapplyTheme (editor);

    const auto after = accent();
    // If the two accents were nearly equal, an icon left in the old colour would pass the checks
    // below.
    ASSERT_FALSE (coloursClose (before, after, 20));

    EXPECT_TRUE (coloursClose (paintComponent (button).getPixelAt (12, 23), after, 3));
    button.setToggleState (true, juce::dontSendNotification);
    // Pixel (5, 5) is 2 pixels into the icon, on the black frame of the alternate icon, whose
    // white square starts at pixel 11.
    EXPECT_TRUE (coloursClose (paintComponent (button).getPixelAt (5, 5), after, 3));
    // The alternate icon is the one drawn while toggled: its centre is white.
    EXPECT_TRUE (coloursClose (paintComponent (button).getPixelAt (23, 23), juce::Colours::white, 3));

    manager.setHue (QuenTheme::cyan, QuenTheme::defaultHue (QuenTheme::cyan));
    button.setLookAndFeel (nullptr);
}

TEST_F (ButtonsTest, WithoutAnIconOnlyThePlateIsDrawn)
{
    Quendral::QuenLookAndFeel lookAndFeel;
    const char broken[] = "<svg this is not";

    // Three ways to end up without an icon: no data, a size of zero, and text that does not parse
    // as SVG. The first entry spells out the pair type and the other two take it from there.
    for (auto [data, size] : { std::pair<const void*, int> { nullptr, 10 },
                               { twoFillIcon, 0 },
                               { broken, (int) sizeof (broken) - 1 } })
    {
        Quendral::SvgIconButton button ("Empty", data, size);
        EXPECT_FALSE (button.hasIcon());
        button.setSize (40, 40);
        button.setLookAndFeel (&lookAndFeel);
        const auto image = paintComponent (button);
        EXPECT_TRUE (coloursClose (image.getPixelAt (20, 20),
                                   QuenTheme::remapColour (juce::Colour (0xff142044), -1), 2));
        button.setLookAndFeel (nullptr);
    }

    // Toggled on without an alternate icon: the normal icon.
    BareLookAndFeel bare;
    Quendral::SvgIconButton button ("Help", twoFillIcon, twoFillSize);
    button.setSize (46, 46);
    button.setLookAndFeel (&bare);
    button.setToggleState (true, juce::dontSendNotification);
    EXPECT_FALSE (button.hasAlternateIcon());
    // The centre is where the two halves of the icon meet. Both are recoloured to the accent, so
    // it does not matter which one the pixel falls on.
    EXPECT_TRUE (coloursClose (paintComponent (button).getPixelAt (23, 23), accent(), 3));
    button.setLookAndFeel (nullptr);
}

TEST_F (ButtonsTest, OwnPlateAndCogAreDrawnInTheTheme)
{
    Quendral::QuenLookAndFeel lookAndFeel;
    Quendral::SvgIconButton help ("Help", nullptr, 0);
    help.drawsOwnBackground = true;
    help.setSize (40, 40);
    help.setLookAndFeel (&lookAndFeel);
    const auto plate = paintComponent (help).getPixelAt (20, 20);
    const auto designed = QuenTheme::remapColour (juce::Colour (0xdd11102a), -1);
    EXPECT_TRUE (coloursClose (plate, designed, 3)) << plate.toString();
    // The designed plate is translucent, 0xdd being 221 of 255 or about 0.87, so its alpha gets a
    // check of its own.
    EXPECT_NEAR (plate.getFloatAlpha(), designed.getFloatAlpha(), 0.02f);
    help.setLookAndFeel (nullptr);

    // The cog's spoke pointing right, between radius 7u and 10u (u = 2 for 68 pixels).
    Quendral::CogButton cog;
    cog.setSize (68, 68);
    cog.setLookAndFeel (&lookAndFeel);
    // The centre is at 34 and 17 pixels are 8.5u, midway along the spoke from 14 to 20 pixels. The
    // disabled cog is probed at the same pixel with the same tolerance and must fall outside it.
    EXPECT_TRUE (coloursClose (paintComponent (cog).getPixelAt (34 + 17, 34), accent(), 30));
    cog.setEnabled (false);
    const auto dim = paintComponent (cog).getPixelAt (34 + 17, 34);
    EXPECT_FALSE (coloursClose (dim, accent(), 30)) << dim.toString();
    cog.setLookAndFeel (nullptr);
}
} // namespace
