/*
 * Covers the text form of a palette, the numbered palette slots and the randomiser. The text tests
 * call free functions that turn ten numbers into a string and back, and need no fixture. The
 * others work on a manager whose settings hold the live hues and factors: slots copy these in and
 * out, and randomising rewrites them. Randomness comes from seeded generators, so each run draws
 * the same colours.
 */
#include "theme/ColourSchemes.h"
#include "theme/ThemeManager.h"
#include "theme/ThemedColours.h"
#include "theme/UiSettingsFile.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using QuenTheme::GroupValues;
using QuenTheme::Manager;

TEST (ColourText, TheFactorySchemeReadsAsTheDocumentedText)
{
    const auto factory = QuenTheme::factoryScheme();
    EXPECT_EQ (QuenTheme::paletteToString (factory.hues, factory.brightness),
               "193.93,256.44,312.71,36.07,228.57,1.000,1.000,1.000,1.000,1.000");

    const GroupValues zeros{};
    // Edge values of the formatting: negative zero loses its sign, 0.004 rounds down to 0.00 and
    // 0.006 up to 0.01, and 359.999 becomes 360.00 instead of wrapping to 0.
    EXPECT_EQ (QuenTheme::paletteToString ({-0.0f, 360.0f, 0.004f, 0.006f, 359.999f}, zeros),
               "0.00,360.00,0.00,0.01,360.00,0.000,0.000,0.000,0.000,0.000");
}

TEST (ColourText, ParsingAcceptsOnlyTenPlainNumbers)
{
    // The first hue and the last factor are the two ends of the ten numbers, so a shifted or
    // dropped field shows up in one of them. Refused rows carry zeros that are not compared.
    struct Case
    {
        const char* text;
        bool ok;
        float hue0, factor4;
    };

    // Empty fields are skipped, so ",,10" still starts at 10. Hues are clamped to 0..360 and
    // factors to 0..2, which turns 400 into 360 and 9 into 2. ".5" and "1." pass as plain numbers,
    // but exponents, misplaced signs, a second point and a lone "." or "-" do not.
    const Case cases[] = {
        {"193.93, 256.44, 312.71, 36.07, 228.57, 1.000, 1.000, 1.000, 1.000, 1.000", true, 193.93f, 1.0f},
        {"10,20,30,40,50,1,1,1,1,9", true, 10.0f, 2.0f},
        {",,10,20,30,40,50,1,1,1,1,9", true, 10.0f, 2.0f},
        {"-20,20,30,40,50,1,1,1,1,0", true, 0.0f, 0.0f}, // clamped, not wrapped
        {"400,20,30,40,50,.5,1,1,1,1.", true, 360.0f, 1.0f},
        {"10,20,30,40,50,1,1,1,1", false, 0, 0},
        {"10,20,30,40,50,1,1,1,1,1,1", false, 0, 0},
        {"10,20,30,40,50,1,1,1,1,x", false, 0, 0},
        {"1e5,20,30,40,50,1,1,1,1,1", false, 0, 0},
        {"nan,20,30,40,50,1,1,1,1,1", false, 0, 0},
        {"1-2,20,30,40,50,1,1,1,1,1", false, 0, 0},
        {"--5,20,30,40,50,1,1,1,1,1", false, 0, 0},
        {"1.2.3,20,30,40,50,1,1,1,1,1", false, 0, 0},
        {".,20,30,40,50,1,1,1,1,1", false, 0, 0},
        {"-,20,30,40,50,1,1,1,1,1", false, 0, 0},
        {"99999999,20,30,40,50,1,1,1,1,1", false, 0, 0}, // absurd, not a hue to clamp
        {"", false, 0, 0},
    };

    for (const auto& c : cases)
    {
        // Filled with 7 so that a parse that fails halfway and has already written some values is
        // caught. As a factor, 7 could not come from parsing at all, being above 2.
        GroupValues hues{7, 7, 7, 7, 7}, factors{7, 7, 7, 7, 7};
        const bool ok = QuenTheme::paletteFromString (c.text, hues, factors);
        EXPECT_EQ (ok, c.ok) << c.text;

        if (c.ok)
        {
            EXPECT_FLOAT_EQ (hues[0], c.hue0) << c.text;
            EXPECT_FLOAT_EQ (factors[4], c.factor4) << c.text;
        }
        else
        {
            EXPECT_EQ (hues[0], 7.0f) << "untouched on failure: " << c.text;
            EXPECT_EQ (factors[4], 7.0f) << c.text;
        }
    }

    // A long run of digits overflows to infinity and must not sneak through as 360.
    GroupValues hues{}, factors{};
    // The other nine values are valid, so the first alone decides. 400 nines exceed even the
    // largest double, about 1.8e308.
    EXPECT_FALSE (QuenTheme::paletteFromString (
        juce::String::repeatedString ("9", 400) + ",1,1,1,1,1,1,1,1,1", hues, factors));
}

//==============================================================================
class ColourSchemesTest : public ::testing::Test
{
protected:
    void SetUp() override { QuenTheme::uiSettingsFile().deleteRecursively(); }
    void TearDown() override
    {
        QuenTheme::uiSettingsFile().deleteRecursively();
        QuenTheme::publishRemap ({});
        QuenTheme::publishSharedValues ({});
    }

    // Comes before manager, whose clock lambda reads it. Tests add to it to let time pass between
    // changes.
    double now = 1000.0;
    Manager manager{[this] { return now; }};
};

TEST_F (ColourSchemesTest, SlotsStoreApplyAndClear)
{
    // Slot 0 is the factory palette: it counts as stored and can be applied, but it refuses
    // storing and clearing. -1 and 17 lie outside the slots.
    EXPECT_FALSE (manager.storePalette (0));
    EXPECT_FALSE (manager.storePalette (17));
    EXPECT_FALSE (manager.clearPalette (0));
    EXPECT_FALSE (manager.applyPalette (-1));
    EXPECT_FALSE (manager.applyPalette (17));
    EXPECT_TRUE (manager.isPaletteStored (0));
    EXPECT_TRUE (manager.isPaletteStored (1)) << "seeded";
    EXPECT_FALSE (manager.isPaletteStored (5));

    manager.setHue (0, 111.0f);
    manager.setBrightness (4, 0.25f);
    ASSERT_TRUE (manager.storePalette (5));
    EXPECT_TRUE (manager.isPaletteCurrent (5));
    EXPECT_EQ (manager.paletteHues (5)[0], 111.0f);

    const auto before = manager.settings.hue;
    EXPECT_FALSE (manager.applyPalette (9)) << "empty slot";
    EXPECT_EQ (manager.settings.hue, before);
    EXPECT_FALSE (manager.isPaletteCurrent (9));
    EXPECT_TRUE (manager.clearPalette (9)) << "clearing an empty slot is fine";

    // Slot 2 is seeded too. Applying it moves the first live hue from 111 to 116.03, so slot 5 is
    // no longer in force when it is applied next.
    ASSERT_TRUE (manager.applyPalette (2));
    EXPECT_NEAR (manager.settings.hue[0], 116.03f, 0.001f);
    EXPECT_TRUE (manager.isPaletteCurrent (2));

    ASSERT_TRUE (manager.applyPalette (5));
    EXPECT_EQ (manager.settings.brightness[4], 0.25f);

    ASSERT_TRUE (manager.clearPalette (5));
    EXPECT_FALSE (manager.isPaletteStored (5));
    // A cleared slot reads as zero hues with neutral brightness, whereas a number outside the
    // slots, such as 42, reads as the factory hues.
    EXPECT_EQ (manager.paletteHues (5), GroupValues{});
    EXPECT_EQ (manager.paletteBrightness (5), QuenTheme::neutralBrightness());
    EXPECT_EQ (manager.paletteHues (0), QuenTheme::defaultHues());
    EXPECT_EQ (manager.paletteHues (42), QuenTheme::defaultHues());
}

TEST_F (ColourSchemesTest, StoringAndClearingTellListenersTheColoursDidNotChange)
{
    struct Listener : Manager::Listener
    {
        void uiSettingsChanged (bool c) override { calls.push_back (c); }
        std::vector<bool> calls;
    } listener;

    manager.listeners.add (&listener);
    manager.storePalette (6);
    now += 100.0;
    manager.clearPalette (6);
    // The whole list is compared, so a missing or additional notification fails as surely as a
    // wrong flag.
    EXPECT_EQ (listener.calls, (std::vector<bool>{false, false}));
    // The manager outlives this local listener and would otherwise keep a pointer to an object
    // that is gone.
    manager.listeners.remove (&listener);
}

TEST_F (ColourSchemesTest, TheFactorySchemeCountsAsCurrentWithinItsTolerance)
{
    ASSERT_TRUE (manager.applyPalette (0));
    EXPECT_TRUE (manager.isPaletteCurrent (0));

    const float cyan = QuenTheme::defaultHue (0);
    // The tolerance lies between 0.04 and 0.06 degrees: with a default of 193.93, a hue of 193.97
    // still counts as the factory scheme and 193.99 does not.
    manager.setHue (0, cyan + 0.04f);
    EXPECT_TRUE (manager.isPaletteCurrent (0));
    manager.setHue (0, cyan + 0.06f);
    EXPECT_FALSE (manager.isPaletteCurrent (0));
}

//==============================================================================
float circularDistance (float a, float b)
{
    // Distance the short way round the circle, from 0 to 180. For 350 and 10 the plain difference
    // is 340, and the smaller of 340 and 20 is 20.
    const float d = std::fmod (std::abs (a - b), 360.0f);
    return std::min (d, 360.0f - d);
}

TEST_F (ColourSchemesTest, RandomiseBuildsAHarmonyAroundCyan)
{
    // All false means that each group's slider controls hue, so the brightness factors must come
    // through unchanged.
    const std::array<bool, 5> allHues{};
    const auto startFactors = manager.settings.brightness;

    for (int seed = 1; seed <= 50; ++seed)
    {
        // Each round starts from the colours of the one before, so every hue has to move again for
        // every seed.
        const auto before = manager.settings.hue;
        juce::Random random (seed);
        manager.randomiseColours (allHues, false, random);
        const auto& h = manager.settings.hue;

        for (size_t g = 0; g < 5; ++g)
            EXPECT_NE (h[g], before[g]) << "seed " << seed << " group " << g;

        EXPECT_EQ (manager.settings.brightness, startFactors);

        // Offsets are measured from hue 0, with 0.01 of slack for float rounding. Magenta needs no
        // upper bound because a circular distance cannot exceed 180.
        const float purple = circularDistance (h[1], h[0]), magenta = circularDistance (h[2], h[0]),
                    amber = circularDistance (h[3], h[0]);
        EXPECT_GE (purple, 49.99f);
        EXPECT_LE (purple, 110.01f);
        EXPECT_GE (magenta, 139.99f);
        EXPECT_GE (amber, 69.99f); // 230..290 one way is 70..130 the other
        EXPECT_LE (amber, 130.01f);
        now += 100.0;
    }
}

TEST_F (ColourSchemesTest, RandomiseKeepsTheBackgroundWhenAskedAndDrawsFactorsForBrightnessSliders)
{
    manager.setHue (4, 77.0f);
    manager.setBrightness (4, 0.3f);
    manager.setHue (0, 150.0f);

    for (int seed = 1; seed <= 30; ++seed)
    {
        juce::Random random (seed);
        // The array marks group 0 as a brightness slider, so its factor is drawn and its hue
        // stays. The second argument protects group 4, which keeps both its hue and its factor.
        manager.randomiseColours ({true, false, false, false, false}, true, random);

        EXPECT_EQ (manager.settings.hue[4], 77.0f);
        EXPECT_EQ (manager.settings.brightness[4], 0.3f);
        EXPECT_EQ (manager.settings.hue[0], 150.0f) << "a brightness slider keeps its hue";
        EXPECT_GE (manager.settings.brightness[0], 0.5f);
        EXPECT_LT (manager.settings.brightness[0], 1.5f);
        now += 100.0;
    }

    juce::Random random (3);
    // Now group 4 is the brightness slider and is no longer protected: its hue of 77 still stays,
    // but its factor is drawn anew, with 2.0 as the limit here instead of 1.5.
    manager.randomiseColours ({false, false, false, false, true}, false, random);
    EXPECT_EQ (manager.settings.hue[4], 77.0f);
    EXPECT_GE (manager.settings.brightness[4], 0.5f);
    EXPECT_LE (manager.settings.brightness[4], 2.0f);
}
} // namespace
