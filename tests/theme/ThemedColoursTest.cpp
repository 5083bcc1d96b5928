/*
 * Checks how a published theme changes colours: first as a plain mapping from one colour to
 * another, then through components that remember their designed colour or a function supplying it.
 * Publishing replaces the mapping for the whole process but leaves components as they are until
 * the theme is re-applied to their tree. A colour animation can sit on top of the theme, driven by
 * a single owner. Since both the mapping and the ownership are shared state, the fixture restores
 * them around each test.
 */
#include "theme/ThemedColours.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
using QuenTheme::Settings;

// All three values run from 0 to 1. Hue is counted in turns, so degrees have to be divided by 360
// before comparing.
struct Hsb
{
    float h, s, b;
};

Hsb hsbOf (juce::Colour c)
{
    Hsb v{};
    c.getHSB (v.h, v.s, v.b);
    return v;
}

// Distance the short way round the hue circle: 0.98 and 0.03 differ by 0.95, which gives 0.05. The
// inputs must lie within one turn of each other, as a larger gap would give a negative result.
float turnsApart (float a, float b)
{
    const float d = std::abs (a - b);
    return std::min (d, 1.0f - d);
}

class ThemedColoursTest : public ::testing::Test
{
protected:
    void SetUp() override { QuenTheme::publishRemap (Settings{}); }
    void TearDown() override
    {
        // The fixture's address is the owner key used by the animation test. Releasing it here
        // frees the claim even if a failed assertion left that test early.
        QuenTheme::releaseColourAnimation (this);
        QuenTheme::publishRemap (Settings{});
    }

    // Starts from default settings on each call, so a theme holds just the change passed in and
    // nothing from an earlier case.
    static void publish (const std::function<void (Settings&)>& change)
    {
        Settings s;
        change (s);
        QuenTheme::publishRemap (s);
    }
};

TEST_F (ThemedColoursTest, TheDefaultThemeLeavesEveryColourBitForBitUnchanged)
{
    // Hues set to exactly their designed values are the default theme too, not an almost-identity.
    publish ([] (Settings& s) { s.hue = QuenTheme::defaultHues(); });

    // The fixed seed gives the same colours on every run, so a failing index can be reproduced.
    // Alpha is random too.
    juce::Random random (7);
    for (int i = 0; i < 20000; ++i)
    {
        const juce::Colour c ((juce::uint32) random.nextInt());
        // Group -1 lets the colour be classified by its own hue, saturation and brightness; the
        // other values name its group outright. An assertion is used so that the first mismatch
        // ends the test instead of flooding the log.
        for (int group = -1; group < QuenTheme::numGroups; ++group)
            ASSERT_EQ (QuenTheme::remapColour (c, group).getARGB(), c.getARGB()) << i << " group " << group;
    }

    for (auto designed : QuenTheme::designedColours)
        EXPECT_EQ (QuenTheme::remapColour (juce::Colour (designed)).getARGB(), designed);
}

// One row of the mapping table. The check receives both the input and the result, so it can test a
// relation between them and not just a fixed colour.
struct RemapCase
{
    const char* what;
    std::function<void (Settings&)> theme;
    juce::Colour input;
    int group;
    std::function<void (juce::Colour in, juce::Colour out)> check;
};

TEST_F (ThemedColoursTest, RemapMovesEachColourByItsGroup)
{
    const float cyanHue = QuenTheme::defaultHue (QuenTheme::cyan);
    auto cyanPlus40 = [cyanHue] (Settings& s) { s.hue[0] = cyanHue + 40.0f; };
    // Moves every hue and factor away from its default, so that an unchanged colour in the rows
    // using it means the colour is exempt and not that the theme did nothing. The remainder keeps
    // hues within the circle: 312.71 + 90 becomes 42.71.
    auto everythingMoved = [] (Settings& s)
    {
        for (auto& h : s.hue)
            h = std::fmod (h + 90.0f, 360.0f);
        s.brightness = {1.5f, 1.5f, 1.5f, 1.5f, 2.0f};
    };
    auto unchanged = [] (juce::Colour in, juce::Colour out) { EXPECT_EQ (out.getARGB(), in.getARGB()); };
    // Allows one degree of hue error for rounding to 8-bit channels. Saturation and brightness
    // must stay within 0.01, and alpha must match exactly.
    auto hueBecomes = [] (float degrees)
    {
        return [degrees] (juce::Colour in, juce::Colour out)
        {
            const auto a = hsbOf (in), b = hsbOf (out);
            EXPECT_LT (turnsApart (b.h, degrees / 360.0f), 1.0f / 360.0f);
            EXPECT_NEAR (b.s, a.s, 0.01f);
            EXPECT_NEAR (b.b, a.b, 0.01f);
            EXPECT_EQ (out.getAlpha(), in.getAlpha());
        };
    };
    auto brightnessBecomes = [] (float factor)
    {
        return [factor] (juce::Colour in, juce::Colour out)
        { EXPECT_NEAR (hsbOf (out).b, juce::jmin (1.0f, hsbOf (in).b * factor), 0.01f); };
    };

    // A hue setting shifts its group rather than replacing the hue: with cyan moved by 40 degrees,
    // an input at 200 lands on 240. In the wrapping row 0.95 turns is 342 degrees, and 342 + 36 =
    // 378 comes round to 18.
    const RemapCase cases[] = {
        {"designed cyan lands on the chosen hue", cyanPlus40, juce::Colour (0xff57d8ffu), -1,
         hueBecomes (cyanHue + 40.0f)},
        {"a cyan-group colour keeps its distance", cyanPlus40,
         juce::Colour (200.0f / 360.0f, 0.8f, 0.9f, 1.0f), -1, hueBecomes (240.0f)},
        {"alpha is kept", cyanPlus40, juce::Colour (0x8057d8ffu), -1, hueBecomes (cyanHue + 40.0f)},
        {"a purple colour is not touched by cyan", cyanPlus40, juce::Colour (0xff9d78ffu), -1, unchanged},
        {"white", everythingMoved, juce::Colours::white, -1, unchanged},
        {"a light grey", everythingMoved, juce::Colour (0xffa0a8b0u), -1, unchanged},
        {"a pale colour (saturation below 0.25)", everythingMoved, juce::Colour (0xffc0d8e0u), -1, unchanged},
        {"black under any factor", everythingMoved, juce::Colours::black, -1, unchanged},
        {"designed amber is not classified", everythingMoved, juce::Colour (0xffffb84du), -1, unchanged},
        {"amber passed as its group follows no setting", everythingMoved, juce::Colour (0xffffb84du), 3,
         unchanged},
        {"reds are not themed", everythingMoved, juce::Colour (0xffff3030u), -1, unchanged},
        {"a group outside 0..4", everythingMoved, juce::Colour (0xff57d8ffu), 9, unchanged},
        {"a dark panel doubles with the background at 2", [] (Settings& s) { s.brightness[4] = 2.0f; },
         juce::Colour (0xff070a16u), -1, brightnessBecomes (2.0f)},
        {"a dark panel goes black with the background at 0", [] (Settings& s) { s.brightness[4] = 0.0f; },
         juce::Colour (0xff070a16u), -1,
         [] (juce::Colour, juce::Colour out) { EXPECT_EQ (out.getARGB(), 0xff000000u); }},
        {"a hue of 0.95 turns moved by 0.1 wraps to 0.05",
         [] (Settings& s) { s.hue[2] = QuenTheme::defaultHue (2) + 36.0f; },
         juce::Colour (0.95f, 0.8f, 0.9f, 1.0f), -1, hueBecomes (18.0f)},
        {"a cyan moved into purple hues is not moved again as purple",
         [cyanHue] (Settings& s)
         {
             // This puts cyan at about 244 degrees, inside the purple range of 228 to 292. The
             // group must be decided from the original hue, or purple's own shift of 100 would be
             // added on top.
             s.hue[0] = cyanHue + 50.0f;
             s.hue[1] = QuenTheme::defaultHue (1) + 100.0f;
         },
         juce::Colour (0xff57d8ffu), -1, hueBecomes (cyanHue + 50.0f)},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The theme has to be published before the mapping is asked, because the mapping reads the
        // published values and takes no settings itself.
        publish (c.theme);
        c.check (c.input, QuenTheme::remapColour (c.input, c.group));
    }
}

TEST_F (ThemedColoursTest, ClassificationBoundaries)
{
    struct Case
    {
        float degrees, s, b;
        int group;
    };

    // Hue ranges include their lower bound and exclude the upper one: 227.9 is still cyan and
    // 228.0 is already purple. Brightness of 0.35 or less means background whatever the hue, and
    // above that a saturation of 0.24 is too pale for a group.
    const Case cases[] = {
        {200.0f, 0.0f, 0.35f, 4}, // brightness decides before saturation
        {200.0f, 0.9f, 0.0f, 4},  {200.0f, 0.24f, 0.5f, -1}, {164.9f, 0.5f, 0.5f, -1},
        {165.0f, 0.5f, 0.5f, 0},  {227.9f, 0.5f, 0.5f, 0},   {228.0f, 0.5f, 0.5f, 1},
        {291.9f, 0.5f, 0.5f, 1},  {292.0f, 0.5f, 0.5f, 2},   {344.9f, 0.5f, 0.5f, 2},
        {345.0f, 0.5f, 0.5f, -1}, {36.0f, 1.0f, 1.0f, -1},
    };

    for (const auto& c : cases)
        EXPECT_EQ (QuenTheme::classifyColour (c.degrees / 360.0f, c.s, c.b), c.group)
            << c.degrees << " " << c.s << " " << c.b;
}

//==============================================================================
struct ThemedIcon : juce::Component, QuenTheme::Themeable
{
    // Counts the calls, so a test can tell one visit per re-apply from none or several.
    void themeChanged() override { ++rebuilt; }
    int rebuilt = 0;
};

TEST_F (ThemedColoursTest, ReapplyThemeFollowsTheDesignedColoursThroughTheTree)
{
    const juce::Colour cyan (0xff57d8ffu);
    juce::Component root;
    juce::Label label;
    ThemedIcon icon;
    // The icon sits inside the label and the label inside the root, so re-applying at the root has
    // to go down two levels.
    root.addAndMakeVisible (label);
    label.addAndMakeVisible (icon);

    QuenTheme::setThemedColour (label, juce::Label::textColourId, cyan);
    // The designed colour is kept as a property on the component, its name ending in the colour ID
    // in hexadecimal. It has to be stored because the colour set on the label is already the
    // mapped one.
    EXPECT_TRUE (label.getProperties().contains ("qdraw_1000281"));
    EXPECT_EQ (label.findColour (juce::Label::textColourId), cyan);

    publish ([] (Settings& s) { s.hue[0] = 100.0f; });
    EXPECT_EQ (label.findColour (juce::Label::textColourId), cyan) << "nothing moves until re-applied";

    QuenTheme::reapplyTheme (root);
    EXPECT_EQ (label.findColour (juce::Label::textColourId), QuenTheme::remapColour (cyan));
    EXPECT_NE (label.findColour (juce::Label::textColourId), cyan);
    EXPECT_EQ (icon.rebuilt, 1);
}

TEST_F (ThemedColoursTest, AColourSourceReplacesTheDesignedColourAndIsAskedAgainOnReapply)
{
    juce::Label label;
    juce::Colour next (0xff112233u);

    QuenTheme::setThemedColour (label, juce::Label::textColourId, juce::Colour (0xff57d8ffu));
    // The function is asked at once, and again on each re-apply. It refers to the local variable,
    // so nothing may re-apply the theme to the label after that variable is gone.
    QuenTheme::setColourSource (label, juce::Label::textColourId, [&next] { return next; });

    EXPECT_FALSE (label.getProperties().contains ("qdraw_1000281"));
    EXPECT_TRUE (label.getProperties().contains ("qdsrc_1000281"));
    EXPECT_EQ (label.findColour (juce::Label::textColourId), next);

    next = juce::Colour (0xff445566u);
    QuenTheme::reapplyTheme (label);
    EXPECT_EQ (label.findColour (juce::Label::textColourId), next);

    QuenTheme::setColourSource (label, juce::Label::textColourId, {});
    EXPECT_TRUE (label.getProperties().contains ("qdsrc_1000281")) << "an empty function changes nothing";

    // The replacement works in the other direction too. A colour ID has either a designed colour
    // or a source, so a re-apply does not have to choose between them.
    QuenTheme::setThemedColour (label, juce::Label::textColourId, juce::Colour (0xff57d8ffu));
    EXPECT_FALSE (label.getProperties().contains ("qdsrc_1000281"));
}

TEST_F (ThemedColoursTest, APageOfATabNotInFrontIsRecolouredToo)
{
    const juce::Colour cyan (0xff57d8ffu);
    juce::TabbedComponent tabs (juce::TabbedButtonBar::TabsAtTop);
    auto* front = new juce::Label();
    auto* back = new juce::Label();
    // The final true hands the label over to the tab component, which deletes it, so the bare new
    // needs no matching delete.
    tabs.addTab ("front", juce::Colours::black, front, true);
    tabs.addTab ("back", juce::Colours::black, back, true);
    tabs.setCurrentTabIndex (0);
    // Confirms the situation under test: a page that is not in front has no parent here, so a walk
    // over child components alone would miss it.
    ASSERT_NE (back->getParentComponent(), &tabs);

    QuenTheme::setThemedColour (*back, juce::Label::textColourId, cyan);
    publish ([] (Settings& s) { s.hue[0] = 20.0f; });
    QuenTheme::reapplyTheme (tabs);

    EXPECT_EQ (back->findColour (juce::Label::textColourId), QuenTheme::remapColour (cyan));
}

TEST_F (ThemedColoursTest, OnlyTheOwnerDrivesTheColourAnimation)
{
    // Only the address matters, as an identity different from the fixture's. The value is not
    // used.
    int otherOwner = 0;
    const juce::Colour amber (0xffffb84du);
    // Offsets are in turns and only their fraction counts, so 1.25 acts as 0.25. Amber, near 0.10
    // turns, should end near 0.35 with half its brightness.
    const QuenTheme::GroupValues offsets{0.1f, 0.1f, 0.1f, 1.25f, 0.1f}, factors{1, 1, 1, 0.5f, 1};

    ASSERT_TRUE (QuenTheme::claimColourAnimation (this));
    EXPECT_TRUE (QuenTheme::claimColourAnimation (this));
    EXPECT_FALSE (QuenTheme::claimColourAnimation (&otherOwner));

    // A call from anyone but the owner is ignored, so the animation stays inactive and amber keeps
    // its colour.
    QuenTheme::setColourAnimation (&otherOwner, offsets, factors);
    EXPECT_FALSE (QuenTheme::isColourAnimationActive());
    EXPECT_EQ (QuenTheme::remapColour (amber, 3), amber);

    QuenTheme::setColourAnimation (this, offsets, factors);
    EXPECT_TRUE (QuenTheme::isColourAnimationActive());
    // Amber follows no theme setting, but the animation does reach it when it is passed with its
    // group number.
    const auto animated = QuenTheme::remapColour (amber, 3);
    EXPECT_LT (turnsApart (hsbOf (animated).h, hsbOf (amber).h + 0.25f), 0.005f) << "offset wrapped to 0.25";
    EXPECT_NEAR (hsbOf (animated).b, 0.5f, 0.01f);

    QuenTheme::releaseColourAnimation (&otherOwner);
    EXPECT_TRUE (QuenTheme::isColourAnimationActive());

    QuenTheme::releaseColourAnimation (this);
    EXPECT_FALSE (QuenTheme::isColourAnimationActive());
    EXPECT_EQ (QuenTheme::remapColour (amber, 3), amber);
    EXPECT_TRUE (QuenTheme::claimColourAnimation (&otherOwner));
    // The fixture's teardown releases only its own claim, so this one has to be given back here or
    // it would block later claims.
    QuenTheme::releaseColourAnimation (&otherOwner);
}

TEST_F (ThemedColoursTest, SwatchColours)
{
    const auto cyan = QuenTheme::colourForHue (0, QuenTheme::defaultHue (0), 1.0f);
    EXPECT_LT (turnsApart (hsbOf (cyan).h, hsbOf (juce::Colour (0xff57d8ffu)).h), 0.003f);
    EXPECT_NEAR (hsbOf (cyan).b, 1.0f, 0.01f);

    // The hue of 810 degrees wraps to 90, a quarter turn. The brightness of 0.62 x 2 = 1.24 is
    // limited to 1.
    const auto backdrop = QuenTheme::colourForHue (4, 720.0f + 90.0f, 2.0f);
    EXPECT_NEAR (hsbOf (backdrop).h, 0.25f, 0.005f);
    EXPECT_NEAR (hsbOf (backdrop).s, 0.7f, 0.01f);
    EXPECT_NEAR (hsbOf (backdrop).b, 1.0f, 0.01f) << "0.62 x 2 clamped to 1";
}
} // namespace
