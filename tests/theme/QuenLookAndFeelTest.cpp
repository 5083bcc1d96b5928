/*
 * Paints knobs and button plates into images and judges the look and feel by sampled pixels, and
 * steps the knob glow by hand. A slider passes its modulation and glow to the drawing code through
 * its component properties, so tests set those, paint and then look at chosen points. Expected
 * colours go through the same remap as the drawing, which keeps them right for whatever theme is
 * published. Glow tests replace the mouse check with a flag and call the timer callback directly,
 * so nothing depends on real time or a real mouse. The fixture publishes default settings after
 * each test because the remap is shared by the process.
 */
#include "support/GuiTestSupport.h"
#include "theme/PinnedFont.h"
#include "theme/QuenLookAndFeel.h"
#include "theme/ThemedColours.h"

#include <gtest/gtest.h>

namespace
{
using namespace quendral::test;

// Evaluates the remap at the moment of the call. A colour kept from before a publishRemap
// therefore still belongs to the old theme, which some tests use on purpose.
juce::Colour themed (juce::uint32 designed)
{
    return QuenTheme::remapColour (juce::Colour (designed), -1);
}

// A rotary knob of 120 x 120 without a text box: radius 52 about (60, 60), the ring on radius 56.
struct Knob
{
    static constexpr float centre = 60.0f;
    static constexpr float radius = 52.0f;
    static constexpr float ringRadius = 56.0f;

    Knob()
    {
        slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        slider.setRange (0.0, 1.0);
        slider.setLookAndFeel (&lookAndFeel);
        slider.setSize (120, 120);
    }

    // The slider has to let go of the look and feel before that is destroyed; JUCE asserts when
    // one is deleted while a component still uses it.
    ~Knob() { slider.setLookAndFeel (nullptr); }

    float angleOf (float position) const
    {
        // Turns a position from 0 to 1 into an angle between the slider's own end stops. The range
        // is also 0 to 1, so slider values can be passed as positions.
        const auto params = slider.getRotaryParameters();
        return params.startAngleRadians + position * (params.endAngleRadians - params.startAngleRadians);
    }

    juce::Colour pixelOnRing (const juce::Image& image, float position) const
    {
        // JUCE measures rotary angles clockwise from twelve o'clock, hence sine for x and minus
        // cosine for y. Angle 0 gives the point (60, 4), straight above the centre.
        const auto angle = angleOf (position);
        return image.getPixelAt (juce::roundToInt (centre + ringRadius * std::sin (angle)),
                                 juce::roundToInt (centre - ringRadius * std::cos (angle)));
    }

    // Declared before the slider so that it is destroyed after it.
    Quendral::QuenLookAndFeel lookAndFeel;
    juce::Slider slider;
};

class QuenLookAndFeelTest : public ::testing::Test
{
protected:
    void TearDown() override { QuenTheme::publishRemap (QuenTheme::Settings {}); }
};

TEST_F (QuenLookAndFeelTest, RingShowsModulationAboveInCyanAndBelowInMagenta)
{
    const auto above = themed (0xff39f2ff), below = themed (0xffff43d1);

    struct Case
    {
        double value, modValue;
        juce::Colour expected, other;
    };

    for (const auto& c : { Case { 0.3, 0.8, above, below }, Case { 0.7, 0.2, below, above } })
    {
        Knob knob;
        knob.slider.setValue (c.value, juce::dontSendNotification);
        knob.slider.getProperties().set (Quendral::modActiveProperty(), true);
        knob.slider.getProperties().set (Quendral::modValueProperty(), c.modValue);

        const auto image = paintComponent (knob.slider);
        // Halfway between value and modulated value lies inside the arc in both cases: 0.55 for
        // 0.3 to 0.8, and 0.45 for 0.7 to 0.2.
        const auto midway = (float) (c.value + c.modValue) / 2.0f;
        const auto pixel = knob.pixelOnRing (image, midway);

        EXPECT_TRUE (coloursClose (pixel, c.expected, 40))
            << c.value << " -> " << c.modValue << ": " << pixel.toString();
        // Rejecting uses a wider tolerance than accepting, 60 against 40, so even a shade merely
        // near the wrong colour fails.
        EXPECT_FALSE (coloursClose (pixel, c.other, 60));

        // The track beyond both positions shows no modulation colour.
        const auto beyond = knob.pixelOnRing (image, (float) juce::jmax (c.value, c.modValue) + 0.1f);
        EXPECT_FALSE (coloursClose (beyond, c.expected, 60)) << beyond.toString();
    }
}

TEST_F (QuenLookAndFeelTest, NoRingWithoutModulationAndNoArcWithoutAModulatedValue)
{
    Knob plain;
    plain.slider.setValue (0.3, juce::dontSendNotification);
    // A modulated value is set but the active flag is not. Position 0.6 lies between 0.3 and 0.9,
    // where an arc would be if the value alone were enough.
    plain.slider.getProperties().set (Quendral::modValueProperty(), 0.9);
    const auto unmodulated = paintComponent (plain.slider);
    EXPECT_EQ (plain.pixelOnRing (unmodulated, 0.6f).getAlpha(), 0);

    // Active with no value of its own: the ring's track is drawn, the arc between the angles is not.
    Knob trackOnly;
    trackOnly.slider.setValue (0.3, juce::dontSendNotification);
    trackOnly.slider.getProperties().set (Quendral::modActiveProperty(), true);
    const auto image = paintComponent (trackOnly.slider);
    const auto pixel = trackOnly.pixelOnRing (image, 0.6f);
    EXPECT_GT (pixel.getAlpha(), 0);
    EXPECT_FALSE (coloursClose (pixel, themed (0xff39f2ff), 60)) << pixel.toString();
    EXPECT_FALSE (coloursClose (pixel, themed (0xffff43d1), 60)) << pixel.toString();
}

TEST_F (QuenLookAndFeelTest, AModulatedValueBeyondTheRangeIsDrawnAtTheEnd)
{
    Knob over, atEnd;

    for (auto* knob : { &over, &atEnd })
    {
        knob->slider.setValue (0.2, juce::dontSendNotification);
        knob->slider.getProperties().set (Quendral::modActiveProperty(), true);
    }

    over.slider.getProperties().set (Quendral::modValueProperty(), 1.7);
    atEnd.slider.getProperties().set (Quendral::modValueProperty(), 1.0);

    const auto a = paintComponent (over.slider), b = paintComponent (atEnd.slider);
    // The predicate accepts every pixel, so this compares the areas of the two images before they
    // are compared point by point.
    EXPECT_EQ (countPixels (a, [] (juce::Colour) { return true; }),
               countPixels (b, [] (juce::Colour) { return true; }));

    // Sampling every third pixel both ways still covers the whole knob, with 1600 points on a 120
    // x 120 image. ASSERT ends the test at the first difference instead of reporting hundreds.
    for (int y = 0; y < a.getHeight(); y += 3)
        for (int x = 0; x < a.getWidth(); x += 3)
            ASSERT_EQ (a.getPixelAt (x, y).getARGB(), b.getPixelAt (x, y).getARGB()) << x << "," << y;
}

TEST_F (QuenLookAndFeelTest, TinyKnobsCollapseWithoutFailing)
{
    // At size 120 the radius is 52, which is 8 less than half the width. By the same margin size
    // 16 leaves a radius of 0, and sizes 0 and 1 would go below it.
    for (const int size : { 0, 1, 16 })
    {
        Knob knob;
        knob.slider.setSize (size, size);
        knob.slider.getProperties().set (Quendral::modActiveProperty(), true);
        knob.slider.getProperties().set (Quendral::modValueProperty(), 0.9);
        knob.slider.getProperties().set (Quendral::glowProperty(), 1.0);
        const auto image = paintComponent (knob.slider);
        EXPECT_TRUE (image.isValid());
    }
}

TEST_F (QuenLookAndFeelTest, GlowBrightensTheOutline)
{
    Knob dark, glowing;
    glowing.slider.getProperties().set (Quendral::glowProperty(), 1.0);
    const auto a = paintComponent (dark.slider), b = paintComponent (glowing.slider);

    // The outline at the end of the track: brighter with the glow, and the glow spreads beyond it.
    const auto atOutline = [] (const juce::Image& image, const Knob& knob, float radius)
    {
        const auto angle = knob.angleOf (0.95f);
        return image.getPixelAt (juce::roundToInt (Knob::centre + radius * std::sin (angle)),
                                 juce::roundToInt (Knob::centre - radius * std::cos (angle)));
    };

    EXPECT_GT (atOutline (b, glowing, Knob::radius).getBrightness(),
               atOutline (a, dark, Knob::radius).getBrightness() + 0.1f);
    // 5.5 pixels outside the outline the dark knob leaves the image fully transparent, so any
    // alpha there in the other image comes from the glow.
    EXPECT_EQ (atOutline (a, dark, Knob::radius + 5.5f).getAlpha(), 0);
    EXPECT_GT (atOutline (b, glowing, Knob::radius + 5.5f).getAlpha(), 0);
}

//==============================================================================
bool heldForTest = false;
// Answers for the mouse, whichever slider is asked about. The flag lives outside the tests and
// keeps its value between them, so each test that uses it sets it first.
bool heldByTest (const juce::Slider&)
{
    return heldForTest;
}

float glowOf (const juce::Slider& slider)
{
    // A missing property reads as 0, so a knob that never glowed and one that has faded out give
    // the same result.
    return (float) static_cast<double> (
        slider.getProperties().getWithDefault (Quendral::glowProperty(), 0.0));
}

TEST_F (QuenLookAndFeelTest, GlowRisesWhileHeldAndFadesAfterRelease)
{
    Quendral::KnobGlow glow;
    glow.isMouseHeld = &heldByTest;
    juce::Slider knob;
    heldForTest = true;

    // Painting happens again and again while a knob is held, so noting the same slider twice must
    // leave one entry.
    glow.noteSliderPainted (knob);
    glow.noteSliderPainted (knob);
    ASSERT_EQ (glow.sliders.size(), 1u);
    EXPECT_TRUE (glow.isTimerRunning());

    // Each tick adds 0.34 and stops at full glow: 0.34, 0.68, then 1.02 held at 1.0, where it
    // stays.
    for (const float expected : { 0.34f, 0.68f, 1.0f, 1.0f })
    {
        glow.timerCallback();
        EXPECT_NEAR (glowOf (knob), expected, 1.0e-5f);
    }

    heldForTest = false;

    // Fading is slower, 0.09 a tick. After eleven ticks 0.01 is left, so the slider must still be
    // on the list.
    for (int tick = 1; tick <= 11; ++tick)
    {
        glow.timerCallback();
        EXPECT_NEAR (glowOf (knob), 1.0f - 0.09f * (float) tick, 1.0e-4f) << tick;
        EXPECT_EQ (glow.sliders.size(), 1u);
    }

    // The twelfth tick would reach -0.08. It has to land on exactly 0, drop the slider and, with
    // the list now empty, stop the timer.
    glow.timerCallback();
    EXPECT_EQ (glowOf (knob), 0.0f);
    EXPECT_TRUE (glow.sliders.empty());
    EXPECT_FALSE (glow.isTimerRunning());
}

TEST_F (QuenLookAndFeelTest, PaintingAHeldKnobStartsItsGlow)
{
    Knob knob;
    const auto glow = knob.lookAndFeel.knobGlow;
    // The glow object can be shared with other look and feels, so its own mouse check is kept here
    // and put back at the end.
    const auto restore = glow->isMouseHeld;
    glow->isMouseHeld = &heldByTest;
    heldForTest = true;

    // Nothing registers the slider by hand: drawing it must be enough to list it and start the
    // timer.
    paintComponent (knob.slider);
    EXPECT_EQ (glow->sliders.size(), 1u);
    EXPECT_TRUE (glow->isTimerRunning());
    glow->timerCallback();
    EXPECT_NEAR (glowOf (knob.slider), 0.34f, 1.0e-5f);

    heldForTest = false;
    glow->isMouseHeld = restore;
    // Emptied by hand because the knob is still partly lit, at 0.34, and no further ticks follow
    // to fade it out.
    glow->sliders.clear();
    glow->stopTimer();
}

TEST_F (QuenLookAndFeelTest, ADisabledKnobNeverGlowsAndADeletedOneIsDropped)
{
    Quendral::KnobGlow glow;
    glow.isMouseHeld = &heldByTest;
    heldForTest = true;

    juce::Slider disabled;
    disabled.setEnabled (false);
    glow.noteSliderPainted (disabled);
    EXPECT_TRUE (glow.sliders.empty());
    EXPECT_FALSE (glow.isTimerRunning());

    auto deleted = std::make_unique<juce::Slider>();
    glow.noteSliderPainted (*deleted);
    // Deleted while still listed. The next tick must notice that without touching the slider, then
    // stop the timer as no entries remain.
    deleted.reset();
    glow.timerCallback();
    EXPECT_TRUE (glow.sliders.empty());
    EXPECT_FALSE (glow.isTimerRunning());
    heldForTest = false;
}

TEST_F (QuenLookAndFeelTest, EditorsShareOneGlowTimerUntilTheLastGoes)
{
    std::weak_ptr<Quendral::KnobGlow> first;
    {
        Quendral::QuenLookAndFeel a, b;
        EXPECT_EQ (a.knobGlow, b.knobGlow);
        // A weak pointer, so the test itself does not keep the shared glow alive beyond the two
        // look and feels.
        first = a.knobGlow;
    }
    EXPECT_TRUE (first.expired());

    // After the shared glow has gone, the next look and feel must be able to make a new one.
    Quendral::QuenLookAndFeel c;
    EXPECT_NE (c.knobGlow, nullptr);
}

//==============================================================================
juce::Colour plateCentre (juce::Button& button, juce::LookAndFeel& lookAndFeel, bool highlighted, bool down)
{
    // Draws the background alone into a cleared image, so no button text can cover the sampled
    // centre. Red is passed as the button colour, so a plate that used it would be far from the
    // expected theme colours.
    juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
    juce::Graphics g (image);
    lookAndFeel.drawButtonBackground (g, button, juce::Colours::red, highlighted, down);
    return image.getPixelAt (button.getWidth() / 2, button.getHeight() / 2);
}

TEST_F (QuenLookAndFeelTest, ButtonPlatesFollowTheThemeWhateverColourIsPassed)
{
    Quendral::QuenLookAndFeel lookAndFeel;
    juce::TextButton button;
    button.setSize (80, 30);

    const auto off = themed (0xff142044), on = themed (0xff713a91);

    struct Case
    {
        bool toggled, highlighted, down;
        juce::Colour expected;
    };

    // Hovering brightens by 0.12 and pressing darkens by 0.15. With both, the brightening comes
    // first, and the order matters for the resulting colour.
    for (const auto& c :
         { Case { false, false, false, off }, Case { true, false, false, on },
           Case { true, true, false, on.brighter (0.12f) }, Case { false, false, true, off.darker (0.15f) },
           Case { true, true, true, on.brighter (0.12f).darker (0.15f) } })
    {
        button.setToggleState (c.toggled, juce::dontSendNotification);
        const auto pixel = plateCentre (button, lookAndFeel, c.highlighted, c.down);
        EXPECT_TRUE (coloursClose (pixel, c.expected, 2))
            << c.toggled << c.highlighted << c.down << " " << pixel.toString() << " vs "
            << c.expected.toString();
    }

    // A plate of a theme with another purple hue.
    QuenTheme::Settings settings;
    // The modulo brings a shifted hue back onto the circle: 300 plus 90 would become 30.
    settings.hue[QuenTheme::purple] = std::fmod (QuenTheme::defaultHue (QuenTheme::purple) + 90.0f, 360.0f);
    QuenTheme::publishRemap (settings);
    button.setToggleState (true, juce::dontSendNotification);
    EXPECT_TRUE (coloursClose (plateCentre (button, lookAndFeel, false, false), themed (0xff713a91), 2));
    // Here "on" still holds the colour of the first theme. Without this check the one above could
    // pass with a shift too small to see.
    EXPECT_FALSE (coloursClose (themed (0xff713a91), on, 10));
}

TEST_F (QuenLookAndFeelTest, ThemeColoursAreSetAgainAfterAThemeChange)
{
    Quendral::QuenLookAndFeel lookAndFeel;
    const auto before = lookAndFeel.findColour (juce::Slider::rotarySliderFillColourId);
    EXPECT_EQ (lookAndFeel.findColour (juce::Slider::textBoxTextColourId), juce::Colour (0xffffffff));

    QuenTheme::Settings settings;
    settings.hue[QuenTheme::cyan] = std::fmod (QuenTheme::defaultHue (QuenTheme::cyan) + 120.0f, 360.0f);
    QuenTheme::publishRemap (settings);
    // findColour returns colours stored in the look and feel, so they have to be stored again once
    // the new remap is published, in this order.
    lookAndFeel.applyThemeColours();

    EXPECT_EQ (lookAndFeel.findColour (juce::Slider::rotarySliderFillColourId), themed (0xff26dfff));
    EXPECT_NE (lookAndFeel.findColour (juce::Slider::rotarySliderFillColourId), before);
    // White has no hue to shift, so the text box colour is the same before and after.
    EXPECT_EQ (lookAndFeel.findColour (juce::Slider::textBoxTextColourId), juce::Colour (0xffffffff));
}

TEST_F (QuenLookAndFeelTest, EveryTextIsSetInThePinnedFace)
{
    ASSERT_TRUE (Quendral::isPinnedTypefaceAvailable())
        << "fonts-dejavu-core is installed by the set-up script";
    // Nothing below refers to this object, but it is alive while the fonts, which name no face
    // themselves, look up their typeface.
    const Quendral::QuenLookAndFeel lookAndFeel;
    EXPECT_EQ (juce::Font (14.0f).getTypefacePtr()->getName(), Quendral::pinnedTypefaceName);
    EXPECT_EQ (juce::Font (11.0f, juce::Font::bold).getTypefacePtr()->getName(),
               Quendral::pinnedTypefaceName);
}
} // namespace
