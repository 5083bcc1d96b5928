/*
 * Runs the modulation displays against a real processor and judges them by painted pixels, view
 * titles and changed parameters. The fixture renders audio in 10 ms blocks and moves a hand-driven
 * clock by the same amount before each display tick, so the results do not depend on real time or
 * a running timer. Displays reach the processor through a context built from its parameters, and
 * each test that runs them replaces their clock first. The last test uses no display and asks the
 * context's own callbacks how destinations follow the sound settings.
 */
#include "core/QuendralAudioProcessor.h"
#include "editor/ModulationContextBuilder.h"
#include "modulation_ui/MiniDisplay.h"
#include "modulation_ui/ScopeDisplay.h"
#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

using namespace Quendral::ModUi;

namespace
{
// A processor whose LFO 1 runs as a fast sine, rendered block by block against a test clock.
struct LiveProcessor : ::testing::Test
{
    // Has to outlive the context, which is built from this processor and its parameters.
    QuendralAudioProcessor processor;
    ContextPtr context;
    // 480 samples at 48000 per second last 10 ms, the same step by which run moves the clock.
    juce::AudioBuffer<float> audio { 2, 480 };
    juce::MidiBuffer midi;
    double now = 100.0;

    void SetUp() override
    {
        // The processor must be prepared with the block size used here before run calls
        // processBlock.
        processor.prepareToPlay (48000.0, 480);
        context = Quendral::makeModulationContext (processor.parameters, processor);
        set ("mod.lfo1.rate", 2.0f);
        set ("mod.lfo1.shape", 0.0f);
    }

    void set (const char* id, float value)
    {
        auto* p = processor.parameters.getParameter (id);
        // Callers pass real units, but the host call takes 0 to 1, hence the conversion.
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    // Renders 10 ms and advances the clock by as much between display ticks.
    template <typename Display> void run (Display& display, int ticks)
    {
        for (int i = 0; i < ticks; ++i)
        {
            // Order matters: the block is rendered and the clock moved first, so the tick records
            // the new value at its new time.
            processor.processBlock (audio, midi);
            now += 0.01;
            display.timerCallback();
        }
    }

    static int countColour (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
    {
        return quendral::test::countPixels (
            image, area, [colour] (juce::Colour c) { return quendral::test::coloursClose (c, colour, 40); });
    }
};
} // namespace

TEST_F (LiveProcessor, ScopePaintsTheRenderedLfoAcrossItsPlot)
{
    ScopeDisplay scope (context, { SourceKind::lfo, 0 });
    scope.clock = [this] { return now; };
    scope.setBounds (0, 0, 400, 160);
    run (scope, 300); // three seconds: half the window
    // Source 1 is LFO 1, since source numbers start at 1 here. A non-zero value shows that the LFO
    // ran, so an empty plot would be the display's doing.
    EXPECT_NE (processor.sampleSlot.getModulationSourceValue (1), 0.0f);

    const auto image = quendral::test::paintComponent (scope);
    const auto colour = sourceColour ({ SourceKind::lfo, 0 });
    // The plot spans x 9 to 391 and y 22 to 150, so three seconds of a six-second window begin
    // near x 200. The left probe ends at x 159, well short of that, and the right one covers x 219
    // to 351, clear of both ends of the trace.
    const juce::Rectangle<int> plot (9, 22, 382, 128);
    // The trace fills the right half, reaching both the upper and the lower quarter, and leaves the
    // left half (before the recording began) empty.
    EXPECT_EQ (countColour (image, plot.withWidth (150), colour), 0);
    const auto right = plot.withTrimmedLeft (210).withTrimmedRight (40);
    EXPECT_GT (countColour (image, right.withHeight (40), colour), 10);
    EXPECT_GT (countColour (image, right.withTrimmedTop (88), colour), 10);
}

TEST_F (LiveProcessor, LiveOutputBarFollowsTheValue)
{
    set ("mod.lfo1.rate", 0.05f); // nearly still over the test
    ScopeDisplay scope (context, { SourceKind::lfo, 0 });
    scope.clock = [this] { return now; };
    scope.setBounds (0, 0, 400, 160);
    scope.mouseDown (quendral::test::mouseEventAt (scope, { 50, 50 }, quendral::test::leftButton));
    // Two clicks take an LFO from the live waveform past its shape to the live output. The
    // assertion stops the test otherwise, as the pixel sums below fit that view alone.
    scope.mouseDown (quendral::test::mouseEventAt (scope, { 50, 50 }, quendral::test::leftButton));
    ASSERT_EQ (scope.getView(), ScopeDisplay::liveOutput);
    run (scope, 5);

    // Read after the last tick with no block rendered since, so it is the value the display last
    // saw.
    const float v = processor.sampleSlot.getModulationSourceValue (1);
    const auto image = quendral::test::paintComponent (scope);
    const auto colour = sourceColour ({ SourceKind::lfo, 0 });
    // Bipolar: the bar grows from the centre towards the value's side.
    const int centre = 200;
    // A full-scale value fills half of a 378-pixel track: v of 0.5 gives 94 pixels and v of -1
    // gives 189 on the left.
    const int expectedWidth = (int) std::abs (v * 0.5f * 378.0f);
    // The middle row of the plot, halfway between y 22 and 150.
    const int row = 86;
    int filled = 0;
    for (int x = 0; x < 400; ++x)
        if (quendral::test::coloursClose (image.getPixelAt (x, row), colour, 50))
            ++filled;
    EXPECT_NEAR (filled, expectedWidth, 4);
    const int side = v >= 0.0f ? centre + 3 : centre - 4;
    // A bar of 8 pixels or less is too narrow to probe beside the centre, so just its width is
    // checked.
    if (expectedWidth > 8)
        EXPECT_TRUE (quendral::test::coloursClose (image.getPixelAt (side, row), colour, 50));
}

TEST_F (LiveProcessor, ViewsCycleByKindAndHiddenDisplaysIgnoreClicks)
{
    const auto click = [] (ScopeDisplay& s, juce::ModifierKeys button) {
        s.mouseDown (quendral::test::mouseEventAt (s, { 10, 10 }, button));
    };
    ScopeDisplay wander (context, { SourceKind::wander, 0 }), lfo (context, { SourceKind::lfo, 1 }),
        seq (context, { SourceKind::sequencer, 0 });
    for (auto* s : { &wander, &lfo, &seq })
        s->setBounds (0, 0, 200, 100);
    std::vector<juce::String> titles;
    // The click sits in the loop's increment, so it also runs after the third title is stored.
    // That leaves this display on LIVE OUTPUT, which the static-display check below relies on.
    for (int i = 0; i < 3; ++i, click (wander, quendral::test::leftButton))
        titles.push_back (wander.viewTitle());
    EXPECT_EQ (titles, (std::vector<juce::String> { "LIVE WAVEFORM", "LIVE OUTPUT", "LIVE WAVEFORM" }));
    click (lfo, quendral::test::leftButton);
    EXPECT_EQ (lfo.viewTitle(), "SHAPE");
    click (lfo, quendral::test::rightButton);
    EXPECT_EQ (lfo.viewTitle(), "SHAPE");
    click (seq, quendral::test::leftButton);
    EXPECT_EQ (seq.viewTitle(), "PATTERN");

    // Hiding applies to LFO displays: clicks no longer change the view and nothing is painted,
    // while the sequencer's display stays available.
    processor.theme->setHideLfoLiveOutput (true);
    click (lfo, quendral::test::leftButton);
    EXPECT_EQ (lfo.viewTitle(), "SHAPE");
    EXPECT_TRUE (lfo.isLiveOutputHidden());
    EXPECT_FALSE (seq.isLiveOutputHidden());
    const auto image = quendral::test::paintComponent (lfo);
    EXPECT_EQ (quendral::test::countPixels (image, [] (juce::Colour c) { return c.getAlpha() > 0; }), 0);
    processor.theme->setHideLfoLiveOutput (false);

    // With static displays a new scope opens on its shape, and a tick leaves the views already
    // chosen in place. The first tick after the setting is cleared sends the sequencer back to its
    // live waveform.
    processor.theme->setStaticLfoDisplays (true);
    ScopeDisplay fresh (context, { SourceKind::lfo, 2 });
    EXPECT_EQ (fresh.getView(), ScopeDisplay::shapeOrPattern);
    wander.timerCallback();
    seq.timerCallback();
    EXPECT_EQ (wander.viewTitle(), "LIVE OUTPUT");
    EXPECT_EQ (seq.viewTitle(), "PATTERN");
    processor.theme->setStaticLfoDisplays (false);
    seq.timerCallback();
    EXPECT_EQ (seq.viewTitle(), "LIVE WAVEFORM");
}

TEST_F (LiveProcessor, MiniDisplayDrawsTheSequencerItPlays)
{
    // With auto off the sequencer plays the painted steps, so the alternating 7 and 0 below decide
    // what is drawn.
    set ("mod.seq1.auto", 0.0f);
    for (int i = 0; i < 16; ++i)
        set (context->sequencerIds[0][(size_t) (seqStep01 + i)], i % 2 == 0 ? 7.0f : 0.0f);
    set ("mod.seq1.length", 14.0f);
    MiniDisplay mini (context, { SourceKind::sequencer, 0 });
    mini.clock = [this] { return now; };
    mini.setBounds (0, 0, 64, 22);
    run (mini, 20);

    const auto image = quendral::test::paintComponent (mini);
    // Step 1 (painted full) reaches the top of the plot; step 2 (painted empty) only its bottom.
    const auto tallTop = image.getPixelAt (5, 5), lowTop = image.getPixelAt (8, 5);
    EXPECT_GT (tallTop.getBrightness(), 0.5f);
    EXPECT_LT (lowTop.getBrightness(), 0.2f);
}

TEST_F (LiveProcessor, MiniDisplayClicksAndDrops)
{
    MiniDisplay lfo1 (context, { SourceKind::lfo, 0 }), lfo2 (context, { SourceKind::lfo, 1 });
    lfo2.setBounds (0, 0, 60, 22);
    int clicks = 0;
    lfo2.onClick = [&clicks] { ++clicks; };
    // A press that moves 4 pixels before release still counts as a click.
    quendral::test::clickWith (lfo2, quendral::test::leftButton, { 10, 10 }, { 14, 10 });
    EXPECT_EQ (clicks, 1);
    quendral::test::clickWith (lfo2, quendral::test::rightButton, { 10, 10 });
    EXPECT_EQ (clicks, 1);

    const auto details = [&lfo1] (bool swap)
    {
        return juce::DragAndDropTarget::SourceDetails (makeDragDescription ({ SourceKind::lfo, 0 }, swap),
                                                       &lfo1, {});
    };
    // A display refuses its own source, and further down also a text whose kind, 5, does not
    // exist.
    EXPECT_FALSE (lfo1.isInterestedInDragSource (details (false)));
    EXPECT_TRUE (lfo2.isInterestedInDragSource (details (false)));
    EXPECT_FALSE (lfo2.isInterestedInDragSource ({ "qdmod:5:0:copy", &lfo1, {} }));

    set ("mod.lfo1.shape", 3.0f);
    set ("mod.lfo2.shape", 1.0f);
    // Both sources are LFOs, so the swap runs both ways and the distinct shapes 3 and 1 change
    // places.
    lfo2.itemDropped (details (true));
    EXPECT_FLOAT_EQ (parameterValue (*context, "mod.lfo2.shape"), 3.0f);
    EXPECT_FLOAT_EQ (parameterValue (*context, "mod.lfo1.shape"), 1.0f);
    EXPECT_EQ (processor.undoManager.getUndoDescription(), "Swap LFO 1 and LFO 2");
}

TEST_F (LiveProcessor, ContextCallbacksFollowTheSoundSettings)
{
    const auto& c = *context;
    // The argument is a source number counted from 1: 4 is LFO 4 and has a rate destination, while
    // 0 is no source and 5 is past the LFOs.
    EXPECT_EQ (c.ownRateDestination (0), -1);
    EXPECT_EQ (c.ownRateDestination (5), -1);
    EXPECT_EQ (c.ownRateDestination (4), 31);
    EXPECT_EQ (c.effectiveDestination (33), 33);
    // Destinations 32 and 34 stand in for each other according to the delay mode: whichever is
    // inactive resolves to the active one, and 33 stays itself.
    EXPECT_EQ (c.effectiveDestination (34), 32);
    set ("layer1.delay.mode", 1.0f);
    EXPECT_EQ (c.effectiveDestination (32), 34);

    set ("layer1.filter.type", 8.0f);
    EXPECT_EQ (c.destinationLayoutKey(), "r12");
    juce::ComboBox box;
    c.fillDestinationCombo (box, 7);
    // Item IDs are the destination plus 1, because a combo box reserves 0 for no selection. IDs 14
    // and 15 are therefore destinations 13 and 14, whose labels follow the filter type.
    EXPECT_EQ (box.getItemText (box.indexOfItemId (14)), "Comb Tune");
    EXPECT_EQ (box.getItemText (box.indexOfItemId (15)), "Comb Feedback");
    EXPECT_EQ (box.indexOfItemId (33), -1); // the delay time the mode makes inactive
    EXPECT_GE (box.indexOfItemId (35), 0);

    set ("layer1.grain.spacingMode", 1.0f);
    c.fillDestinationCombo (box, 7);
    EXPECT_GE (box.indexOfItemId (8), 0);
    // Item 8 is destination 7, the one passed in. With this spacing mode it stays listed in its
    // usual place ahead of item 9, but it cannot be picked.
    EXPECT_FALSE (box.isItemEnabled (8));
    EXPECT_LT (box.indexOfItemId (8), box.indexOfItemId (9));
    EXPECT_LT (box.indexOfItemId (9), box.indexOfItemId (34));
    EXPECT_TRUE (box.isItemEnabled (34));
}
