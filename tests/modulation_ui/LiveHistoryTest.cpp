/*
 * Tests the drawing helpers behind the live modulation displays. LiveHistory stores time and value
 * pairs, and buildHistoryTrace() turns those in a time window into a path whose bounds the tests
 * measure. The rest checks LFO shapes at their edges, the label and cycle count of the shape
 * window, and step patterns by reading pixels from an image.
 */
#include "modulation_ui/LiveHistory.h"

#include "support/ParameterHost.h"

#include <gtest/gtest.h>

using namespace Quendral::ModUi;

namespace
{
// Maps +1 to y 0, 0 to y 50 and -1 to y 100, clamping beyond that. Smaller y is higher, so a peak
// shows up in the path's getY().
float bipolarY (float v)
{
    return 100.0f - 100.0f * juce::jlimit (0.0f, 1.0f, v * 0.5f + 0.5f);
}
} // namespace

TEST (ModUiLiveHistory, StillValuesAreThinnedAndTheRingWraps)
{
    LiveHistory history;
    for (int i = 0; i < 64; ++i)
        history.push (i / 64.0, 0.25f); // one second of an unchanging value read at 64 Hz
    // Of 64 equal readings in a second, one in four is kept, which is one per 1/16 s.
    EXPECT_EQ (history.size(), 16);

    LiveHistory moving;
    for (int i = 0; i < 1500; ++i)
        moving.push (i * 0.01, (float) i);
    EXPECT_EQ (moving.size(), LiveHistory::capacity);
    // Changing values are all kept until the ring is full; then the oldest goes first. After 1500
    // pushes index 0 holds 1500 - 1024 = 476 and index 1023 the newest, 1499.
    EXPECT_FLOAT_EQ (moving.at (0).value, 1500.0f - 1024.0f);
    EXPECT_FLOAT_EQ (moving.at (1023).value, 1499.0f);
}

TEST (ModUiLiveHistory, TraceNeedsTwoEntriesAndAnArea)
{
    LiveHistory history;
    juce::Path path;
    history.push (1.0, 0.5f);
    buildHistoryTrace (history, path, { 0, 0, 200, 100 }, 2.0, 6.0, bipolarY);
    EXPECT_TRUE (path.isEmpty());
    history.push (1.5, -0.5f);
    // Two entries are enough now, but the area has no width, so the path must still stay empty.
    buildHistoryTrace (history, path, { 0, 0, 0, 100 }, 2.0, 6.0, bipolarY);
    EXPECT_TRUE (path.isEmpty());
    buildHistoryTrace (history, path, { 0, 0, 200, 100 }, 2.0, 6.0, bipolarY);
    EXPECT_FALSE (path.isEmpty());
}

TEST (ModUiLiveHistory, AShortHistoryStartsPartWayAndEndsAtTheRight)
{
    LiveHistory history;
    for (int i = 0; i <= 300; ++i)
        history.push (10.0 + i * 0.01, std::sin (i * 0.1f)); // three seconds
    juce::Path path;
    // The window covers the 6 seconds up to 13.0, so it starts at 7.0. The first entry, at 10.0,
    // lies halfway: 20 + 300 * 3 / 6 = 170. The last, at 13.0, lands on the right edge, 320.
    buildHistoryTrace (history, path, { 20, 0, 300, 100 }, 13.0, 6.0, bipolarY);
    const auto bounds = path.getBounds();
    EXPECT_NEAR (bounds.getX(), 20.0f + 150.0f, 1.0f);
    EXPECT_NEAR (bounds.getRight(), 320.0f, 0.5f);
}

TEST (ModUiLiveHistory, SmoothingRoundsOffASingleSpike)
{
    // A one-sample spike 20 ms wide in a quiet second: the trace never reaches the spike's full height,
    // while a step that holds is reached in full.
    LiveHistory history;
    for (int i = 0; i <= 100; ++i)
        history.push (i * 0.01, i == 50 ? 1.0f : -1.0f);
    juce::Path path;
    buildHistoryTrace (history, path, { 0, 0, 600, 100 }, 1.0, 1.0, bipolarY);
    // Unsmoothed, the spike would reach y 0. It has to stay below y 20 yet rise above y 95, so it
    // is softened but not lost.
    EXPECT_GT (path.getBounds().getY(), 20.0f);
    EXPECT_LT (path.getBounds().getY(), 95.0f);

    LiveHistory held;
    for (int i = 0; i <= 100; ++i)
        held.push (i * 0.01, i >= 50 ? 1.0f : -1.0f);
    buildHistoryTrace (held, path, { 0, 0, 600, 100 }, 1.0, 1.0, bipolarY);
    EXPECT_NEAR (path.getBounds().getY(), 0.0f, 0.5f);
    EXPECT_NEAR (path.getBounds().getBottom(), 100.0f, 0.5f);
}

TEST (ModUiLfoShape, ShapesAtTheirEdges)
{
    // Phase 0.5 already belongs to the second half of shape 4.
    EXPECT_FLOAT_EQ (evaluateLfoShape (4, 0.5, 0), -1.0f);
    EXPECT_FLOAT_EQ (evaluateLfoShape (4, 0.49, 0), 1.0f);
    EXPECT_FLOAT_EQ (evaluateLfoShape (9, 0.25, 0), 1.0f);
    // Phase beyond 1 wraps, so 1.25 reads as 0.25.
    EXPECT_FLOAT_EQ (evaluateLfoShape (0, 1.25, 0), 1.0f);
    EXPECT_FLOAT_EQ (evaluateLfoShape (1, 0.5, 0), 1.0f);
    EXPECT_FLOAT_EQ (evaluateLfoShape (2, 0.0, 0), -1.0f);
    EXPECT_FLOAT_EQ (evaluateLfoShape (3, 0.0, 0), 1.0f);
    // Shape 5 holds one value for the whole cycle, whereas shape 6 glides from hashNoise (n) to
    // hashNoise (n + 1), so its end meets the start of the next cycle.
    EXPECT_FLOAT_EQ (evaluateLfoShape (5, 0.1, 7), evaluateLfoShape (5, 0.9, 7));
    EXPECT_FLOAT_EQ (evaluateLfoShape (6, 0.0, 3), hashNoise (3));
    EXPECT_NEAR (evaluateLfoShape (6, 0.9999999, 3), hashNoise (4), 1.0e-4f);
    for (int n = -50; n < 50; ++n)
    {
        EXPECT_GE (hashNoise (n), -1.0f);
        EXPECT_LE (hashNoise (n), 1.0f);
    }
}

// Free rates show one second's worth of cycles, held between 1 and 32: 0.5 Hz gives one cycle, 10
// Hz gives 10 and 40 Hz stops at 32. Synced rows show a bar, or one cycle where the division is
// that long.
TEST (ModUiShapeWindow, LabelsFollowTheTiming)
{
    struct Case
    {
        bool synced;
        int division, modifier;
        float rate;
        const char* label;
        double cycles;
    };
    for (const auto& c :
         { Case { true, 4, 0, 0.0f, "1 bar", 16.0 }, Case { true, 7, 0, 0.0f, "1 cycle", 1.0 },
           Case { true, 0, 0, 0.0f, "1 cycle", 1.0 }, Case { true, 2, 2, 0.0f, "1 bar", 6.0 },
           Case { false, 0, 0, 0.5f, "1 cycle", 1.0 }, Case { false, 0, 0, 10.0f, "1 second", 10.0 },
           Case { false, 0, 0, 40.0f, "32 cycles", 32.0 } })
    {
        const auto window = shapeWindow (c.synced, c.division, c.modifier, c.rate);
        EXPECT_EQ (window.label, c.label) << c.division << " " << c.rate;
        EXPECT_NEAR (window.cycles, c.cycles, 1.0e-9);
    }
}

TEST (ModUiStepPattern, PaintedStepsWithAutoOffPlayedPatternWithAutoOn)
{
    quendral::test::ParameterHost host;
    Context context;
    assignParameterIds (context, &host.parameters);
    // The audio thread's last pattern: every step at the top.
    context.autoStepLevel = [] (int, int) { return 7; };
    // Relies on the sixteen step ids following seqStep01 without gaps.
    for (int i = 0; i < 16; ++i)
        setParameter (context, context.sequencerIds[0][(size_t) (seqStep01 + i)], 0.0f);
    setParameter (context, context.sequencerIds[0][seqLength], 14.0f);

    const auto paint = [&]
    {
        // The image starts out transparent, so alpha 0 means nothing was painted there. Sixteen
        // steps over 160 pixels are 10 wide, which puts x 5 in the first step and x 155 in the
        // last.
        juce::Image image (juce::Image::ARGB, 160, 80, true);
        juce::Graphics g (image);
        paintStepPattern (g, { 0, 0, 160, 80 }, context, 0, -1, juce::Colours::white);
        return image;
    };
    setParameter (context, context.sequencerIds[0][seqAuto], 0.0f);
    auto image = paint();
    EXPECT_EQ (image.getPixelAt (5, 5).getAlpha(), 0); // level 0 fills only the bottom eighth
    EXPECT_GT (image.getPixelAt (5, 75).getAlpha(), 200);
    EXPECT_GT (image.getPixelAt (155, 75).getAlpha(), 200); // length 14 loops all 16 steps

    setParameter (context, context.sequencerIds[0][seqAuto], 1.0f);
    image = paint();
    // Level 7 fills all eight eighths, so the top pixel that was empty for the painted steps is
    // now covered.
    EXPECT_GT (image.getPixelAt (5, 5).getAlpha(), 200);
}
