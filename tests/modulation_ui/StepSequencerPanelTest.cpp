#include "modulation_ui/StepSequencerPanel.h"

#include "support/GuiTestSupport.h"
#include "support/ModulationTestContext.h"

#include <gtest/gtest.h>

using namespace Quendral::ModUi;
using namespace quendral::test;

namespace
{
struct StepSequencerFixture : ::testing::Test, ModulationTestState
{
    juce::String step (int sequencer, int index) const
    {
        // Both numbers are raised by 1 and the step is padded to two digits: sequencer 0 with
        // index 8 gives mod.seq1.step09.
        return "mod.seq" + juce::String (sequencer + 1) + ".step" +
               juce::String (index + 1).paddedLeft ('0', 2);
    }
    std::vector<float> steps (int sequencer) const
    {
        std::vector<float> out;
        for (int i = 0; i < 16; ++i)
            out.push_back (raw (step (sequencer, i)));
        return out;
    }
    // A press, a drag through the points and a release, as the mouse would deliver them.
    static void stroke (StepGrid& grid, std::initializer_list<juce::Point<float>> points)
    {
        // Needs at least one point. A single point gives a press and a release on the same spot
        // with no drag between.
        auto it = points.begin();
        grid.mouseDown (mouseEventAt (grid, *it, leftButton));
        for (++it; it != points.end(); ++it)
            grid.mouseDrag (mouseEventAt (grid, *it, leftButton));
        grid.mouseUp (mouseEventAt (grid, *std::prev (points.end()), leftButton));
    }
};
} // namespace

TEST_F (StepSequencerFixture, APaintStrokeIsOneUndoStep)
{
    StepGrid grid (context, 0);
    // Sixteen columns and eight rows, level 7 at the top. The point (45, 65) is column 2 and row
    // 3, so step 3 gets level 4.
    grid.setSize (320, 160); // 20 pixels a step, 20 a level
    const auto before = steps (0);

    // Top of step 1, bottom of step 2, then across steps 3 to 6 at level 4.
    stroke (grid, { { 5.0f, 1.0f },
                    { 25.0f, 159.0f },
                    { 45.0f, 65.0f },
                    { 65.0f, 65.0f },
                    { 85.0f, 65.0f },
                    { 105.0f, 65.0f } });

    const std::vector<float> expected { 7.0f, 0.0f, 4.0f, 4.0f, 4.0f, 4.0f };
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ (raw (step (0, (int) i)), expected[i]) << i;
    EXPECT_EQ (grid.stepLevel (0), 7);
    EXPECT_EQ (host.undoManager.getUndoDescription(), "Edit Step Seq 1");

    undo();
    EXPECT_EQ (steps (0), before);

    // A second stroke is a step of its own.
    edit (step (0, 9), 2.0f);
    // x 190 falls in column 9, which is step 10. Undo must return it to 2, so the stroke may not
    // join the edit made just before.
    stroke (grid, { { 190.0f, 1.0f } });
    EXPECT_EQ (raw (step (0, 9)), 7.0f);
    undo();
    EXPECT_EQ (raw (step (0, 9)), 2.0f);
}

TEST_F (StepSequencerFixture, WithAutoOnPaintingWritesNothingAndTheGridShowsThePlayedPattern)
{
    StepGrid grid (context, 1);
    grid.setSize (320, 160);
    edit ("mod.seq2.auto", 1.0f);
    // The played levels run 0, 3, 6, 1 and so on, a pattern that the painted steps are not set to.
    for (int i = 0; i < 16; ++i)
        live.playedLevels[1][i] = (i * 3) % 8;
    const auto before = steps (1);
    const auto undoBefore = host.undoManager.getNumActionsInCurrentTransaction();

    stroke (grid, { { 5.0f, 1.0f }, { 300.0f, 150.0f } });
    // Brings out any write still pending, so the checks that nothing changed cannot pass too
    // early.
    Quendral::flushParameterChanges (host.parameters);

    EXPECT_EQ (steps (1), before);
    EXPECT_EQ (host.undoManager.getNumActionsInCurrentTransaction(), undoBefore);
    EXPECT_EQ (host.undoManager.getUndoDescription(), juce::String());
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (grid.stepLevel (i), (i * 3) % 8);

    // AUTO off again: the painted steps come back, whatever the sequencer last played.
    edit ("mod.seq2.auto", 0.0f);
    // Levels 7 and 2 differ from the 0 and 3 still held as played levels, so the grid must have
    // gone back to the parameters.
    edit (step (1, 0), 7.0f);
    edit (step (1, 1), 2.0f);
    EXPECT_EQ (grid.stepLevel (0), 7);
    EXPECT_EQ (grid.stepLevel (1), 2);
}

TEST_F (StepSequencerFixture, TheGridDrawsPaintedStepsAndDimsThoseBeyondTheLoop)
{
    StepGrid grid (context, 0);
    // A border of 1 pixel on each side leaves 320 by 160, again 20 pixels a cell. This is why the
    // probes below start from 1.
    grid.setSize (322, 162);
    edit ("mod.seq1.length", 6.0f); // 8 steps
    edit (step (0, 0), 7.0f);
    edit (step (0, 1), 0.0f);
    edit (step (0, 12), 7.0f);
    live.playingStep[0] = 3;

    const auto image = paintComponent (grid);
    const auto sequencerColour = QuenTheme::remapColour (juce::Colour (0xff26dfff));
    // Picks the centre of a column's top cell, which is lit at level 7 alone: index 12 is read at
    // (251, 11).
    const auto litTop = [&] (int stepIndex) { return image.getPixelAt (1 + stepIndex * 20 + 10, 1 + 10); };

    // Step 1's top cell lit brightly, step 13's (outside the loop) dimly, step 2's (level 0) dark.
    const auto inside = litTop (0), outside = litTop (12), unlit = litTop (1);
    EXPECT_GT (inside.getGreen(), 90);
    EXPECT_LT (outside.getGreen(), inside.getGreen() / 2);
    EXPECT_GT (outside.getGreen(), unlit.getGreen());
    EXPECT_TRUE (
        hasPixelNear (image, { 21, 141, 18, 18 },
                      sequencerColour.withAlpha (0.9f).overlaidWith (juce::Colours::transparentBlack), 255));
    // The playing step's column carries the warm highlight.
    const auto playingBottom = image.getPixelAt (1 + 3 * 20 + 10, 150);
    // The sequencer colour has just 38 of 255 in red before remapping, so strong red in this
    // bottom cell points to the highlight.
    EXPECT_GT (playingBottom.getRed(), 150);
}

TEST_F (StepSequencerFixture, TheDiceRandomisesAllStepsAsOneNamedStep)
{
    StepSequencerPanel panel (context, 1);
    panel.setSize (900, 300);
    for (int i = 0; i < 16; ++i)
        edit (step (1, i), 3.0f);

    panel.getDiceButton().triggerClick();
    // triggerClick posts its click as a message, so the steps change once the queue has run.
    pumpMessages (20);

    EXPECT_EQ (host.undoManager.getUndoDescription(), "Randomise Step Seq 2");
    EXPECT_NE (steps (1), std::vector<float> (16, 3.0f));
    for (auto v : steps (1))
        EXPECT_TRUE (v >= 0.0f && v <= 7.0f && v == std::round (v));

    undo();
    EXPECT_EQ (steps (1), std::vector<float> (16, 3.0f));
}

TEST_F (StepSequencerFixture, ThePanelLaysOutItsRowAboveTheGrid)
{
    StepSequencerPanel panel (context, 0);
    panel.setSize (900, 320);
    const auto& grid = panel.getGrid();
    // The grid starts at y 80 and is 234 high, ending 6 pixels above the panel's lower edge. Auto
    // spans x 766 to 842 and dice 850 to 890, level with the grid's right side.
    EXPECT_EQ (grid.getBounds(), juce::Rectangle<int> (10, 18 + 50 + 6 + 6, 880, 320 - 12 - 18 - 50 - 6));
    EXPECT_EQ (panel.getAutoButton().getBounds(),
               juce::Rectangle<int> (10 + 880 - 124, 18 + 25 - 14, 76, 40));
    EXPECT_EQ (panel.getDiceButton().getBounds(), juce::Rectangle<int> (10 + 880 - 40, 18 + 25 - 14, 40, 40));
}
