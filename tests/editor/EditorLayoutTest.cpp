#include "editor/EditorLayout.h"

#include <gtest/gtest.h>

using namespace Quendral;
using Rect = juce::Rectangle<int>;

namespace
{
void expectRect (const Rect& actual, const Rect& expected, const char* what)
{
    EXPECT_EQ (actual, expected) << what << ": " << actual.toString() << " instead of "
                                 << expected.toString();
}
} // namespace

TEST (EditorLayout, CompactAtBaseSizeWithTheBannerExpanded)
{
    const auto l = computeEditorLayout (compactScaling, 980, 750, 0.0f, false, 0.0f);

    EXPECT_EQ (l.header, 132);
    expectRect (l.loadSample, { 14, 134, 126, 38 }, "LOAD SAMPLE");
    expectRect (l.clear, { 144, 134, 76, 38 }, "CLEAR");
    expectRect (l.sampleName, { 230, 134, 340, 38 }, "sample name");
    expectRect (l.load, { 580, 134, 64, 38 }, "LOAD");
    expectRect (l.save, { 648, 134, 82, 38 }, "SAVE");
    expectRect (l.init, { 734, 134, 54, 38 }, "INIT");
    expectRect (l.undoRedo, { 804, 134, 38, 38 }, "Undo / Redo");
    expectRect (l.settings, { 846, 134, 38, 38 }, "Settings");
    expectRect (l.help, { 888, 134, 38, 38 }, "Help");
    expectRect (l.bannerButton, { 930, 134, 38, 38 }, "banner button");
    EXPECT_TRUE (l.waveformVisible);
    expectRect (l.waveform, { 12, 174, 956, 146 }, "waveform");
    expectRect (l.knobs.front(), { 15, 327, 100, 116 }, "first knob");
    expectRect (l.knobs.back(), { 863, 327, 100, 116 }, "last knob");
    expectRect (l.tabs, { 12, 449, 956, 271 }, "tabs");
    expectRect (l.workspaceButton, { 930, 447, 38, 38 }, "workspace button");
    expectRect (l.status, { 16, 723, 790, 27 }, "status");
    expectRect (l.limit, { 814, 723, 150, 27 }, "LIMIT");
}

TEST (EditorLayout, SmallLogoFreesTheBannerButtonSlice)
{
    const auto l = computeEditorLayout (compactScaling, 980, 750, 1.0f, true, 0.0f);

    EXPECT_EQ (l.header, 69);
    EXPECT_TRUE (l.bannerButton.isEmpty());
    expectRect (l.help, { 930, 71, 38, 38 }, "Help");
    expectRect (l.settings, { 888, 71, 38, 38 }, "Settings");
    expectRect (l.undoRedo, { 846, 71, 38, 38 }, "Undo / Redo");
    expectRect (l.sampleName, { 230, 71, 382, 38 }, "sample name");
    expectRect (l.load, { 622, 71, 64, 38 }, "LOAD");
    expectRect (l.waveform, { 12, 111, 956, 146 }, "waveform");
    expectRect (l.tabs, { 12, 386, 956, 334 }, "tabs");
}

TEST (EditorLayout, HeaderHeightsPerMode)
{
    struct Case
    {
        int layoutHeight;
        float bannerAmount;
        int expected;
    };
    const Case cases[] = { { 750, 0.0f, 132 },  { 750, 1.0f, 69 },   { 940, 0.0f, 183 },  { 940, 1.0f, 95 },
                           { 1080, 0.0f, 220 }, { 1080, 1.0f, 114 }, { 2160, 0.0f, 220 }, { 400, 1.0f, 69 } };
    for (const auto& c : cases)
        EXPECT_EQ (headerHeight (c.layoutHeight, c.bannerAmount), c.expected)
            << c.layoutHeight << " " << c.bannerAmount;
}

TEST (EditorLayout, ScalingModesGiveTheirAreaAndScale)
{
    // RELAXED lays out at its base size and magnifies by the smaller ratio, anchored top left.
    const auto relaxed = computeUiScale (relaxedScaling, 1960, 1439);
    EXPECT_EQ (relaxed.layoutArea, Rect (0, 0, 1280, 940));
    EXPECT_FLOAT_EQ (relaxed.scale, 1439.0f / 940.0f);
    EXPECT_EQ (windowSizeForScalingMode (relaxedScaling, 1960, 500), juce::Point<int> (1960, 1439));

    const auto compact = computeUiScale (compactScaling, 1960, 1000);
    EXPECT_EQ (compact.layoutArea, Rect (0, 0, 980, 750));
    EXPECT_FLOAT_EQ (compact.scale, 1000.0f / 750.0f);

    const auto classic = computeUiScale (classicScaling, 1500, 1080);
    EXPECT_EQ (classic.layoutArea, Rect (0, 0, 1500, 1080));
    EXPECT_FLOAT_EQ (classic.scale, 1.0f);
    EXPECT_EQ (windowSizeForScalingMode (classicScaling, 1500, 1080), juce::Point<int> (1500, 1080));

    // Switching to COMPACT clamps the width and takes the mode's aspect ratio.
    EXPECT_EQ (windowSizeForScalingMode (compactScaling, 1500, 1080), juce::Point<int> (1500, 1148));
    EXPECT_EQ (windowSizeForScalingMode (compactScaling, 500, 1080), juce::Point<int> (980, 750));
    EXPECT_EQ (windowSizeForScalingMode (compactScaling, 5000, 1080), juce::Point<int> (3200, 2449));

    const auto relaxedLimits = scalingModeLimits (relaxedScaling);
    EXPECT_EQ (relaxedLimits.minHeight, 720);
    EXPECT_EQ (relaxedLimits.maxHeight, 2350);
    EXPECT_EQ (scalingModeLimits (compactScaling).maxHeight, 2449);
    EXPECT_FALSE (scalingModeLimits (classicScaling).fixedAspect);
    EXPECT_EQ (scalingModeLimits (classicScaling).maxHeight, 2160);

    // A degenerate window still gets a usable scale.
    EXPECT_FLOAT_EQ (computeUiScale (compactScaling, 0, 0).scale, 0.25f);
}

TEST (EditorLayout, EveryModeFillsItsArea)
{
    struct Case
    {
        int mode, width, height;
    };
    const Case cases[] = { { compactScaling, 980, 750 },
                           { relaxedScaling, 1120, 823 },
                           { classicScaling, 1600, 1000 } };
    for (const auto& c : cases)
    {
        const auto area = computeUiScale (c.mode, c.width, c.height).layoutArea;
        const auto l = computeEditorLayout (c.mode, c.width, c.height, 0.0f, false, 0.0f);
        EXPECT_EQ (l.status.getBottom(), area.getBottom()) << c.mode;
        EXPECT_EQ (l.bannerButton.getRight(), area.getRight() - 12) << c.mode;
        EXPECT_EQ (l.tabs.getBottom(), l.status.getY() - 3) << c.mode;
        EXPECT_EQ (l.knobs.back().getRight() - l.knobs.front().getX(),
                   8 * ((area.getWidth() - 24) / 9) + (area.getWidth() - 24) / 9 - 6)
            << c.mode;
    }
    const auto relaxed = computeEditorLayout (relaxedScaling, 1120, 823, 0.0f, false, 0.0f);
    EXPECT_EQ (relaxed.header, 183);
    const auto classic = computeEditorLayout (classicScaling, 1600, 1080, 0.0f, false, 0.0f);
    EXPECT_EQ (classic.header, 220);
}

TEST (EditorLayout, ExpandedWorkspaceHidesTheWaveform)
{
    const auto l = computeEditorLayout (compactScaling, 980, 750, 0.0f, false, 1.0f);
    EXPECT_FALSE (l.waveformVisible);
    EXPECT_TRUE (l.waveform.isEmpty());
    EXPECT_EQ (l.knobs.front().getY(), 174 + 3); // right under the sample row
    EXPECT_EQ (l.tabs.getY(), 174 + 122 + 3);

    const auto half = computeEditorLayout (compactScaling, 980, 750, 0.0f, false, 0.5f);
    EXPECT_TRUE (half.waveformVisible);
    EXPECT_EQ (half.waveform.getHeight(), 73);
}

TEST (EditorLayout, LogoBoundsFitTheHeader)
{
    // The banner is limited by the header height: 1.22 x 132 / 458.
    const auto logo = logoBounds (980, 132, 1584, 458);
    const auto s = 1.22 * 132 / 458;
    EXPECT_EQ (logo.getWidth(), (int) std::lround (1584 * s));
    EXPECT_EQ (logo.getHeight(), (int) std::lround (458 * s));
    EXPECT_EQ (logo.getCentreX(), 490);
    EXPECT_EQ (logoBounds (980, 132, 0, 0), Rect (0, 0, 980, 132));
    // Never above 0.54 of the image's size.
    EXPECT_EQ (logoBounds (3200, 2000, 1584, 458).getWidth(), (int) std::lround (1584 * 0.54));
}
