/*
 * Checks the hue sliders, colour scheme buttons, moth button and page layout by calling their
 * mouse, paint and layout functions directly. Slider tests feed synthetic mouse events in and read
 * back the value, the mode or painted pixels. Scheme button tests work on the theme manager of
 * their fixture, so they clear or store the numbered slots they use before acting. Layout tests
 * compare plain rectangles computed from a page width and height.
 */
#include "theme/HueSlider.h"
#include "theme/MothDelayButton.h"
#include "theme/PaletteButton.h"
#include "theme/UiSettingsLayout.h"

#include "UiSettingsTestSupport.h"

namespace
{
using Quendral::UiSettingsPage;
using HueSlider = Quendral::UiSettingsPage::HueSlider;
using PaletteButton = Quendral::UiSettingsPage::PaletteButton;
using namespace quendral::test;

//==============================================================================
TEST (HueSliderTest, APointerLeftOfTheTrackSetsTheMinimumAndOnTheSwatchesTheMaximum)
{
    for (bool brightness : { false, true })
    {
        for (int group : { QuenTheme::cyan, QuenTheme::background })
        {
            HueSlider slider (group);
            slider.setBrightnessMode (brightness);
            slider.configure();
            slider.setSize (400, 40);
            // Starts a quarter of the way along the range, away from both ends, so the press and
            // the drag each have to move the value to pass.
            slider.setValue (slider.getMinimum() + 0.25 * (slider.getMaximum() - slider.getMinimum()));

            // In the 400 px wide control, x = 1 lies left of the track and x = 390 lies past its
            // right end, over the swatches. Both positions have to clamp to the end of the range.
            slider.mouseDown (mouseAt (slider, { 1.0f, 20.0f }, leftButton));
            EXPECT_EQ (slider.getValue(), slider.getMinimum());
            slider.mouseDrag (mouseAt (slider, { 390.0f, 20.0f }, leftButton));
            EXPECT_EQ (slider.getValue(), slider.getMaximum());
        }
    }
}

TEST (HueSliderTest, PointerValuesSnapToTheStepButTheDefaultIsExact)
{
    HueSlider slider (QuenTheme::magenta);
    slider.setSize (400, 40);
    const auto track = HueSlider::geometryFor (slider.getLocalBounds().toFloat()).track;

    // On a range of 0 to 360, a proportion of 0.3337 gives about 120.13, which has to land on a
    // multiple of 0.5 such as 120.0.
    slider.mouseDown (mouseAt (slider, { track.getX() + track.getWidth() * 0.3337f, 20.0f }, leftButton));
    EXPECT_EQ (std::fmod (slider.getValue(), 0.5), 0.0);

    slider.mouseDoubleClick (mouseAt (slider, { 20.0f, 20.0f }, leftButton, 2));
    EXPECT_EQ (slider.getValue(), (double) QuenTheme::defaultHue (QuenTheme::magenta));
    // The group's default is itself off the 0.5 grid. Without that, the exact match above would
    // not show that a double click bypasses the snapping.
    EXPECT_NE (std::fmod (slider.getValue(), 0.5), 0.0);
}

TEST (HueSliderTest, ARightClickSwitchesModeWithoutChangingTheValue)
{
    HueSlider slider (QuenTheme::purple);
    slider.setSize (400, 40);
    slider.setValue (123.0);
    int modeChanges = 0;
    int valueChanges = 0;
    slider.onModeChanged = [&] { ++modeChanges; };
    slider.onValueChange = [&] { ++valueChanges; };

    // The press flips the mode. The drag with the same button held must neither flip it back nor
    // move the value towards the pointer.
    slider.mouseDown (mouseAt (slider, { 200.0f, 20.0f }, rightButton));
    slider.mouseDrag (mouseAt (slider, { 300.0f, 20.0f }, rightButton));
    EXPECT_TRUE (slider.isBrightnessMode());
    EXPECT_EQ (slider.getValue(), 123.0);

    // A second press returns to hue mode, which makes two mode callbacks in total and no value
    // callback.
    slider.mouseDown (mouseAt (slider, { 200.0f, 20.0f }, rightButton));
    EXPECT_FALSE (slider.isBrightnessMode());
    EXPECT_EQ (modeChanges, 2);
    EXPECT_EQ (valueChanges, 0);
}

TEST (HueSliderTest, ASliderTooNarrowForItsTrackIgnoresThePointer)
{
    HueSlider slider (QuenTheme::cyan);
    // At 29 px the track is left with 1 px or less, too little to map a pointer position to a
    // value, so the press and the drag both have to leave 50 in place.
    slider.setSize (29, 40);
    slider.setValue (50.0);
    EXPECT_LE (HueSlider::geometryFor (slider.getLocalBounds().toFloat()).track.getWidth(), 1.0f);

    slider.mouseDown (mouseAt (slider, { 2.0f, 20.0f }, leftButton));
    slider.mouseDrag (mouseAt (slider, { 28.0f, 20.0f }, leftButton));
    EXPECT_EQ (slider.getValue(), 50.0);
}

TEST (HueSliderTest, TheBrightnessMarkSitsAtTheDesignedLookForEveryGroup)
{
    for (int group = 0; group < QuenTheme::numGroups; ++group)
    {
        HueSlider slider (group);
        // In hue mode the mark is the group's default hue as a share of the 360 degree circle. In
        // brightness mode it is the middle of the track for each group, and a double click returns
        // to 1.0.
        EXPECT_DOUBLE_EQ (slider.markProportion(), QuenTheme::defaultHue (group) / 360.0);
        slider.setBrightnessMode (true);
        slider.configure();
        EXPECT_DOUBLE_EQ (slider.markProportion(), 0.5);
        EXPECT_EQ (slider.getDoubleClickReturnValue(), 1.0);
    }
}

TEST (HueSliderTest, TheThumbIsPaintedInTheColourOfItsValue)
{
    HueSlider slider (QuenTheme::cyan);
    slider.setSize (400, 40);
    slider.setValue (120.0);
    const auto track = HueSlider::geometryFor (slider.getLocalBounds().toFloat()).track;

    juce::Image image (juce::Image::ARGB, 400, 40, true);
    {
        juce::Graphics g (image);
        slider.paint (g);
    }

    // A value of 120 out of 360 puts the thumb a third of the way along the track, and the same
    // third is the hue passed to fromHSV below.
    const auto thumbCentre = image.getPixelAt (juce::roundToInt (track.getX() + track.getWidth() / 3.0f),
                                               (int) track.getCentreY());
    EXPECT_TRUE (coloursClose (thumbCentre, juce::Colour::fromHSV (1.0f / 3.0f, 0.62f, 0.92f, 1.0f)))
        << thumbCentre.toDisplayString (true);
}

//==============================================================================
class PaletteButtonTest : public SharedThemeTest
{
};

// One press and release on a scheme button: the slot's state before it, how the click is made, and
// what has to hold afterwards.
struct SchemeClick
{
    int scheme;
    // Has no effect on the setup for scheme 0, which the test does not store itself.
    bool storedBefore;
    bool rightButton;
    bool releaseInside;
    // Empty when the click must not report a status.
    juce::String status;
    bool storedAfter;
    // Whether the cyan hue has to end up different from the 300 set just before the click.
    bool coloursChange;
};

TEST_F (PaletteButtonTest, ClicksApplyStoreAndClearAsTheTableSays)
{
    // Scheme 5 covers both buttons on a filled and an empty slot with the release inside, then
    // shows that a filled slot survives a release outside. Scheme 0 is the factory scheme, which
    // can be applied but not cleared.
    const std::vector<SchemeClick> cases = {
        { 0, true, false, true, "FACTORY COLOUR SCHEME APPLIED", true, true },
        { 0, true, true, true, "THE FACTORY COLOUR SCHEME CANNOT BE CLEARED", true, false },
        { 5, false, false, true, "CURRENT COLOURS STORED ON COLOUR SCHEME 5", true, false },
        { 5, true, false, true, "COLOUR SCHEME 5 APPLIED", true, true },
        { 5, true, true, true, "COLOUR SCHEME 5 CLEARED", false, false },
        { 5, false, true, true, "COLOUR SCHEME 5 IS ALREADY EMPTY", false, false },
        { 5, true, false, false, {}, true, false },
        { 5, true, true, false, {}, true, false },
        { 16, false, false, false, {}, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.scheme) + (c.rightButton ? " right" : " left") +
                      (c.releaseInside ? " inside" : " outside"));

        // The rows share one manager, so the slot is emptied first. For scheme 0 this call must
        // change nothing, because its rows expect the slot to be stored afterwards.
        manager->clearPalette (c.scheme);
        if (c.storedBefore && c.scheme != 0)
        {
            // The slot is stored with hue 20 and the current hue then moves to 300. Applying the
            // slot therefore shows as a change away from 300, while storing or clearing leaves 300
            // in place.
            manager->setHue (QuenTheme::cyan, 20.0f);
            manager->storePalette (c.scheme);
        }
        manager->setHue (QuenTheme::cyan, 300.0f);

        PaletteButton button (*manager, c.scheme);
        button.setSize (30, 30);
        juce::String reported;
        button.onStatus = [&] (const juce::String& text) { reported = text; };

        const auto modifiers = c.rightButton ? rightButton : leftButton;
        // The outside release at x = 45 is 15 px beyond the right edge of the 30 px button.
        const juce::Point<float> release =
            c.releaseInside ? juce::Point<float> (15.0f, 15.0f) : juce::Point<float> (45.0f, 15.0f);
        button.mouseDown (mouseAt (button, { 15.0f, 15.0f }, modifiers));
        button.mouseUp (mouseAt (button, release, modifiers));

        EXPECT_EQ (reported, c.status);
        EXPECT_EQ (manager->isPaletteStored (c.scheme), c.storedAfter);
        EXPECT_EQ (manager->settings.hue[QuenTheme::cyan] != 300.0f, c.coloursChange);
        // A left click released inside ends with the current colours matching the slot, whether it
        // applied the slot or stored into it.
        if (c.storedAfter && c.releaseInside && !c.rightButton)
        {
            EXPECT_TRUE (manager->isPaletteCurrent (c.scheme));
        }
    }
}

TEST_F (PaletteButtonTest, TooltipsFollowTheSlot)
{
    PaletteButton factory (*manager, 0);
    EXPECT_TRUE (factory.getTooltip().startsWith ("FACTORY COLOUR SCHEME: left-click restores"));

    manager->clearPalette (7);
    PaletteButton seven (*manager, 7);
    EXPECT_EQ (seven.getTooltip(), "COLOUR SCHEME 7: empty. Left-click stores the current colours here.");

    seven.setSize (30, 30);
    // The click stores the current colours in the empty slot, and the same button object has to
    // change its tooltip without being rebuilt.
    seven.mouseDown (mouseAt (seven, { 10.0f, 10.0f }, leftButton));
    seven.mouseUp (mouseAt (seven, { 10.0f, 10.0f }, leftButton));
    EXPECT_TRUE (seven.getTooltip().startsWith ("COLOUR SCHEME 7: left-click applies these stored colours"));
    EXPECT_TRUE (seven.getTooltip().endsWith ("Right-click clears the button."));
}

TEST (PaletteButtonIconTest, TheIconIsACircleAndThreeStrokesTopToBottom)
{
    const auto& icon = PaletteButton::sharedIcon();
    ASSERT_TRUE (icon.valid);
    EXPECT_EQ (icon.strokeWidth, 2.0f);
    // The first path is the circle, checked by its width. The other three are the strokes, whose
    // centre heights of 8.6, 12 and 15.6 put them in order from top to bottom.
    EXPECT_NEAR (icon.paths[0].getBounds().getWidth(), 18.0f, 0.5f);
    EXPECT_NEAR (icon.paths[1].getBounds().getCentreY(), 8.6f, 0.5f);
    EXPECT_NEAR (icon.paths[2].getBounds().getCentreY(), 12.0f, 0.01f);
    EXPECT_NEAR (icon.paths[3].getBounds().getCentreY(), 15.6f, 0.5f);

    // A single path element holding two strokes has to be rejected through the valid flag.
    EXPECT_FALSE (PaletteButton::parseIcon (R"(<path d="M0 0 L1 1 M2 2 L3 3"/>)").valid);
}

TEST_F (PaletteButtonTest, AStoredSchemeIsDrawnInItsColoursAndAnEmptyOneInFaintWhite)
{
    // Cyan is given hue 0, so the ring searched for below is red and cannot be confused with the
    // faint white of an empty slot.
    manager->setPalette ({ 0.0f, 120.0f, 240.0f, 36.0f, 60.0f }, { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f });
    manager->storePalette (9);
    manager->clearPalette (10);

    const auto paint = [] (PaletteButton& button)
    {
        button.setSize (42, 42);
        juce::Image image (juce::Image::ARGB, 42, 42, true);
        juce::Graphics g (image);
        button.paint (g);
        return image;
    };

    PaletteButton stored (*manager, 9), empty (*manager, 10);
    const auto storedImage = paint (stored);
    const auto emptyImage = paint (empty);
    const auto redRing = QuenTheme::colourForHue (QuenTheme::cyan, 0.0f, 1.0f);

    // The alpha floor of 240 leaves out the soft, partly transparent pixels at the edge of the
    // ring.
    const auto isRing = [&] (juce::Colour c) { return c.getAlpha() >= 240 && coloursClose (c, redRing, 12); };
    EXPECT_GT (countPixels (storedImage, isRing), 20);
    EXPECT_EQ (countPixels (emptyImage, isRing), 0);
}

//==============================================================================
TEST (MothDelayButtonTest, TheEmbeddedMothIsFoundByName)
{
    // The default constructor has to find the picture itself, while the tests below pass one in.
    EXPECT_TRUE (Quendral::MothDelayButton().hasMothImage());
}

TEST (MothDelayButtonTest, WithoutThePictureItIsAPlainTextButton)
{
    Quendral::MothDelayButton moth { juce::Image() };
    juce::TextButton plain;

    // Both buttons get the same text and size, so a differing pixel can only come from the moth
    // button's own drawing.
    for (juce::TextButton* b : { static_cast<juce::TextButton*> (&moth), &plain })
    {
        b->setButtonText ("3 Minutes");
        b->setSize (160, 30);
    }

    const auto a = moth.createComponentSnapshot (moth.getLocalBounds());
    const auto b = plain.createComponentSnapshot (plain.getLocalBounds());
    // The predicate accepts any colour, so this checks the snapshot's size, 4800 pixels, before
    // the loop compares it pixel by pixel.
    EXPECT_EQ (countPixels (a, [] (juce::Colour) { return true; }), 160 * 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 160; ++x)
            ASSERT_EQ (a.getPixelAt (x, y), b.getPixelAt (x, y));
}

TEST (MothDelayButtonTest, TheMothKeepsItsOwnColourWhileTheThemeColoursPulse)
{
    // A white disc replaces the moth, so the colour read at its centre shows the tint that the
    // button gives the picture.
    juce::Image picture (juce::Image::ARGB, 32, 32, true);
    {
        juce::Graphics g (picture);
        g.setColour (juce::Colours::white);
        g.fillEllipse (0.0f, 0.0f, 32.0f, 32.0f);
    }

    Quendral::MothDelayButton button (picture);
    button.setButtonText ("OFF");
    button.setSize (160, 30);
    const auto centre = Quendral::MothDelayButton::mothArea (30).getCentre().toInt();

    const auto still = button.createComponentSnapshot (button.getLocalBounds());
    const int owner = 0;
    // The address of the local variable identifies the claimant, and the same address is needed to
    // set and release the animation. The release comes before the checks so that later tests do
    // not run with pulsing colours.
    ASSERT_TRUE (QuenTheme::claimColourAnimation (&owner));
    QuenTheme::setColourAnimation (&owner, { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f },
                                   { 1.5f, 1.5f, 1.5f, 1.5f, 2.0f });
    const auto pulsing = button.createComponentSnapshot (button.getLocalBounds());
    QuenTheme::releaseColourAnimation (&owner);

    EXPECT_TRUE (coloursClose (still.getPixelAt (centre.x, centre.y), juce::Colour (0xffd9cfb8), 40))
        << still.getPixelAt (centre.x, centre.y).toDisplayString (true);
    // Exact equality, unlike the tolerance of 40 above: the animation must not shift this pixel at
    // all.
    EXPECT_EQ (still.getPixelAt (centre.x, centre.y), pulsing.getPixelAt (centre.x, centre.y));
}

//==============================================================================
TEST (UiSettingsLayoutTest, SchemeButtonsAre22SquareBelowAnInnerWidthOf442AndAtMost42)
{
    // The expected sides fit 17 slots of one button plus a 4 px gap. 442 / 17 = 26 leaves 22, and
    // 600 / 17 = 35 leaves 31. A width of 441 would leave 21, raised to 22, and 850 would leave
    // 46, capped at 42.
    EXPECT_EQ (Quendral::schemeButtonSide (441), 22);
    EXPECT_EQ (Quendral::schemeButtonSide (442), 22);
    EXPECT_EQ (Quendral::schemeButtonSide (850), 42);
    EXPECT_EQ (Quendral::schemeButtonSide (600), 31);

    // With 30 px taken off each side, a page width of 501 gives the inner width 441 and 910 gives
    // 850, the two extremes checked above.
    const auto narrow = Quendral::layoutUiSettingsPage (501, 600);
    EXPECT_EQ (narrow.schemeButtons[0].getWidth(), 22);

    const auto wide = Quendral::layoutUiSettingsPage (910, 600);
    EXPECT_EQ (wide.schemeButtons[0], juce::Rectangle<int> (30, wide.schemeButtons[0].getY(), 42, 42));
    EXPECT_EQ (wide.schemeButtons[1].getX(), 30 + 42 + 4);
}

TEST (UiSettingsLayoutTest, FourSliderRowsShareTheHeightAndAmberGetsNone)
{
    const auto layout = Quendral::layoutUiSettingsPage (900, 620);
    EXPECT_TRUE (layout.sliders[QuenTheme::amber].isEmpty());
    EXPECT_TRUE (layout.sliderCaptions[QuenTheme::amber].isEmpty());

    const int rowHeight = layout.sliderCaptions[QuenTheme::cyan].getHeight();
    EXPECT_GE (rowHeight, 30);
    EXPECT_LE (rowHeight, 52);

    // Carries the lower edge from row to row, so the captions must follow this order without
    // overlapping, starting below the hint and ending above the schemes label.
    int previousBottom = layout.coloursHint.getBottom();
    for (int group : { QuenTheme::cyan, QuenTheme::purple, QuenTheme::magenta, QuenTheme::background })
    {
        const auto caption = layout.sliderCaptions[(size_t) group];
        const auto slider = layout.sliders[(size_t) group];
        EXPECT_GE (caption.getY(), previousBottom);
        EXPECT_EQ (caption.getWidth(), 230);
        EXPECT_EQ (slider.getX(), caption.getRight());
        // The slider is inset by 4 px at the top and bottom of its row: a 40 px caption goes with
        // a 32 px slider.
        EXPECT_EQ (slider.getY(), caption.getY() + 4);
        EXPECT_EQ (slider.getHeight(), caption.getHeight() - 8);
        previousBottom = caption.getBottom();
    }
    EXPECT_LE (previousBottom, layout.schemesLabel.getY());
}

TEST (UiSettingsLayoutTest, OptionButtonsFillFourCellsPerRowAndNothingGoesNegative)
{
    const auto layout = Quendral::layoutUiSettingsPage (836, 600);
    // A page width of 836 less 18 px on each side leaves 800, so four cells of 200. A 3 px inset
    // on both sides of a cell then gives x = 21 and a width of 194.
    EXPECT_EQ (layout.optionButtons[0], juce::Rectangle<int> (21, 68, 194, 30));
    EXPECT_EQ (layout.optionButtons[3].getX(), 18 + 3 * 200 + 3);
    // Index 4 is the fifth button, so it opens the second row, 38 px lower at y = 106.
    EXPECT_EQ (layout.optionButtons[4].getY(), 68 + 34 + 4);

    // Widths of 0 and 10 are smaller than the side margins alone, so plain subtraction would go
    // below zero. The widths have to stop at 0 instead.
    for (int w : { 0, 10, 60, 200 })
    {
        const auto tiny = Quendral::layoutUiSettingsPage (w, w);
        for (const auto& r : tiny.optionButtons)
            EXPECT_GE (r.getWidth(), 0);
        EXPECT_GE (tiny.profileNameEditor.getWidth(), 0);
    }
}
} // namespace
