/*
 * Drives a waveform panel with made-up mouse, wheel and file-drop events and checks what reaches
 * the processor: marker and transwave parameters, gestures, undo steps and MIDI control ranges.
 * Each fixture test gets a fresh processor and a panel of fixed size, so a pixel can be worked out
 * from a sample position. Presses and drags write parameters, the wheel changes the view, and
 * timerCallback, called by hand, passes that view on to the control ranges. The panel is built on
 * the processor and so has to be deleted first.
 */
#include "editor/EditorTestSupport.h"
#include "editor/SampleWaveformPanel.h"

#include "support/SampleFixtures.h"
#include "theme/ThemedColours.h"

#include <gtest/gtest.h>

using Quendral::SampleWaveformPanel;
using namespace quendral::test;

namespace
{
// The waveform area is 1000 px wide from x = 12, 146 px high from y = 15.
constexpr float areaLeft = 12.0f, areaTop = 15.0f, areaWidth = 1000.0f, areaHeight = 146.0f;

// Holds for the full view: position 0.2 is at 12 + 0.2 * 1000 = 212. In a zoomed view the result
// is just a pixel, and positionAtX tells which position lies there.
float xAt (float position)
{
    return areaLeft + position * areaWidth;
}

class SampleWaveformPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor.prepareToPlay (44100.0, 512);
        panel = std::make_unique<SampleWaveformPanel> (processor.parameters, processor);
        // 24 and 30 are the margins of both sides together, 12 + 12 and 15 + 15, which makes the
        // panel 1024 by 176.
        panel->setSize ((int) areaWidth + 24, (int) areaHeight + 30);
        panel->setSample (makeSineSample (110.0));
    }

    void TearDown() override
    {
        // The panel goes while its processor is still there. In a test that has already deleted
        // the panel this does nothing.
        panel.reset();
        processor.releaseResources();
    }

    void setLoop (float start, float end, float shift = 0.0f)
    {
        setParameter (processor, "layer1.sample.start", start);
        setParameter (processor, "layer1.sample.end", end);
        setParameter (processor, "layer1.sample.loopShift", shift);
    }

    // Leaves the button down; a test that needs the drag finished must send mouseUp itself.
    void press (float x, float y, juce::ModifierKeys mods)
    {
        panel->mouseDown (mouseEventOn (*panel, { x, y }, mods));
    }

    // A negative deltaY zooms in around x and a positive one zooms out.
    void wheel (float x, float deltaY)
    {
        juce::MouseWheelDetails details {};
        details.deltaY = deltaY;
        panel->mouseWheelMove (mouseEventOn (*panel, { x, areaTop + 50.0f }, {}), details);
    }

    // The range is in normalised 0 to 1 parameter values, not in sample positions.
    juce::Range<float> controlRange (const char* id)
    {
        return processor.midiManager.getControlRange (processor.midiManager.indexOfTarget (id));
    }

    QuendralAudioProcessor processor;
    std::unique_ptr<SampleWaveformPanel> panel;
};

const juce::ModifierKeys leftButton (juce::ModifierKeys::leftButtonModifier);
} // namespace

TEST_F (SampleWaveformPanelTest, MarkerDragTable)
{
    struct Case
    {
        const char* what;
        float start, end, shift;
        float pressX, pressY, dragToX;
        const char* changedId;
        float expected;
    };
    // The grab distance is 12 px. At 13 px, x = 225, the press misses and places the nearer marker
    // at (225 - 12) / 1000 = 0.213. With a shift of 0.1 the marker for start 0.2 is met at 0.3,
    // and a drag to 0.5 stores 0.5 - 0.1 = 0.4. An end of 1.0 leaves no room for the shift, so the
    // same drag stores 0.5.
    const Case cases[] = {
        { "grab Loop In at the marker", 0.2f, 0.6f, 0.0f, xAt (0.2f), areaTop + 50, xAt (0.3f),
          "layer1.sample.start", 0.3f },
        { "grab 12 px beside Loop In", 0.2f, 0.6f, 0.0f, xAt (0.2f) + 12, areaTop + 50, xAt (0.25f),
          "layer1.sample.start", 0.25f },
        { "grab 3 px above the area", 0.2f, 0.6f, 0.0f, xAt (0.6f), areaTop - 3, xAt (0.7f),
          "layer1.sample.end", 0.7f },
        { "13 px beside: the nearer marker jumps", 0.2f, 0.6f, 0.0f, xAt (0.2f) + 13, areaTop + 50,
          xAt (0.2f) + 13, "layer1.sample.start", 0.213f },
        { "shifted loop: Loop In lands under the pointer", 0.2f, 0.6f, 0.1f, xAt (0.3f), areaTop + 50,
          xAt (0.5f), "layer1.sample.start", 0.4f },
        { "no room for the shift", 0.2f, 1.0f, 0.1f, xAt (0.2f), areaTop + 50, xAt (0.5f),
          "layer1.sample.start", 0.5f },
        { "Loop In stops before Loop Out", 0.2f, 0.6f, 0.0f, xAt (0.2f), areaTop + 50, xAt (0.9f),
          "layer1.sample.start", 0.6f - 1.0e-6f },
        { "Loop Out stops after Loop In", 0.2f, 0.6f, 0.0f, xAt (0.6f), areaTop + 50, xAt (0.05f),
          "layer1.sample.end", 0.2f + 1.0e-6f },
    };

    for (const auto& c : cases)
    {
        setLoop (c.start, c.end, c.shift);
        // The marker that is not dragged, read first so that it can be compared exactly
        // afterwards.
        const auto before = parameterValue (processor, juce::String (c.changedId) == "layer1.sample.start"
                                                           ? "layer1.sample.end"
                                                           : "layer1.sample.start");
        leftDrag (*panel, { c.pressX, c.pressY }, { c.dragToX, c.pressY });
        // The tolerance of 1.0e-3 is one pixel in the full view.
        EXPECT_NEAR (parameterValue (processor, c.changedId), c.expected, 1.0e-3f) << c.what;
        EXPECT_EQ (parameterValue (processor, juce::String (c.changedId) == "layer1.sample.start"
                                                  ? "layer1.sample.end"
                                                  : "layer1.sample.start"),
                   before)
            << c.what;
        EXPECT_EQ (panel->getDragMode(), SampleWaveformPanel::DragMode::None) << c.what;
    }
}

TEST_F (SampleWaveformPanelTest, GrabMovesNothingAndAPressOutsideDoesNothing)
{
    setLoop (0.2f, 0.6f);
    // The press grabs the marker without pulling it to the pointer; if it jumped, start would read
    // 0.212.
    press (xAt (0.2f) + 12, areaTop + 50, leftButton);
    EXPECT_EQ (panel->getDragMode(), SampleWaveformPanel::DragMode::LoopIn);
    EXPECT_FLOAT_EQ (parameterValue (processor, "layer1.sample.start"), 0.2f);
    // Ends the first drag, so the mode checked next comes from the second press.
    panel->mouseUp (mouseEventOn (*panel, { 0, 0 }, {}));

    press (xAt (0.4f), areaTop - 4, leftButton); // above the area and not beside a marker
    EXPECT_EQ (panel->getDragMode(), SampleWaveformPanel::DragMode::None);
    EXPECT_FLOAT_EQ (parameterValue (processor, "layer1.sample.start"), 0.2f);
    EXPECT_FLOAT_EQ (parameterValue (processor, "layer1.sample.end"), 0.6f);
}

TEST_F (SampleWaveformPanelTest, TranswaveClickFollowsTheLoopSwitch)
{
    setLoop (0.2f, 0.6f);
    // With these two values a click sets the transwave position instead of moving a loop marker.
    setParameter (processor, "layer1.engine.mode", 2.0f);
    setParameter (processor, "layer1.sample.bypassEngine", 0.0f);

    setParameter (processor, "layer1.sample.loop", 1.0f);
    // With the loop on, the click counts within the loop: (0.4 - 0.2) / (0.6 - 0.2) = 0.5. With it
    // off, below, the same click counts over the whole sample and gives 0.4.
    leftDrag (*panel, { xAt (0.4f), areaTop + 50 }, { xAt (0.4f), areaTop + 50 });
    EXPECT_NEAR (parameterValue (processor, "layer1.transwave.position"), 0.5f, 1.0e-3f);

    setParameter (processor, "layer1.sample.loop", 0.0f);
    leftDrag (*panel, { xAt (0.4f), areaTop + 50 }, { xAt (0.4f), areaTop + 50 });
    EXPECT_NEAR (parameterValue (processor, "layer1.transwave.position"), 0.4f, 1.0e-3f);
    EXPECT_FLOAT_EQ (parameterValue (processor, "layer1.sample.start"), 0.2f);
}

TEST_F (SampleWaveformPanelTest, OffScreenMarkerIsPlacedByHalf)
{
    setLoop (0.1f, 0.9f);
    for (int i = 0; i < 8; ++i)
        wheel (xAt (0.5f), -1.0f); // about 0.1 of the sample around the middle
    const auto view = panel->getView();
    // Both markers must be out of view, or the first press could grab one instead of placing it.
    ASSERT_GT (view.getStart(), 0.1f);
    ASSERT_LT (view.getEnd(), 0.9f);

    // 100 px lies in the left half of the area, so the press places Loop In there although the
    // marker itself was off screen.
    press (areaLeft + 100, areaTop + 50, leftButton);
    panel->mouseUp (mouseEventOn (*panel, { 0, 0 }, {}));
    EXPECT_NEAR (parameterValue (processor, "layer1.sample.start"), panel->positionAtX (areaLeft + 100),
                 1.0e-4f);

    // Loop In is now in view, 800 px to the left, but a press in the right half still places Loop
    // Out.
    press (areaLeft + 900, areaTop + 50, leftButton);
    panel->mouseUp (mouseEventOn (*panel, { 0, 0 }, {}));
    EXPECT_NEAR (parameterValue (processor, "layer1.sample.end"), panel->positionAtX (areaLeft + 900),
                 1.0e-4f);
}

TEST_F (SampleWaveformPanelTest, WheelZoomsAroundThePointerWithinItsLimits)
{
    // One step keeps 0.75 of the length and splits what it cuts off around the pointer: the view
    // becomes 0.0625 to 0.8125, with 0.25 still a quarter of the way in.
    wheel (xAt (0.25f), -1.0f);
    auto view = panel->getView();
    EXPECT_NEAR (view.getLength(), 0.75f, 1.0e-5f);
    EXPECT_NEAR (panel->positionAtX (xAt (0.25f)), 0.25f, 1.0e-5f); // the point under the pointer stays
    // Integer division gives 33 ms here and 11 ms at the deepest zoom below.
    EXPECT_EQ (panel->getTimerInterval(), 1000 / 30);

    // The smallest length, 2.0e-5, is reached within 40 steps; the remaining ones must leave it
    // there.
    for (int i = 0; i < 100; ++i)
        wheel (xAt (0.25f), -1.0f);
    EXPECT_NEAR (panel->getView().getLength(), 2.0e-5f, 1.0e-7f);
    EXPECT_EQ (panel->getTimerInterval(), 1000 / 90);

    wheel (xAt (0.25f), 0.0f); // no vertical movement
    EXPECT_NEAR (panel->getView().getLength(), 2.0e-5f, 1.0e-7f);

    for (int i = 0; i < 100; ++i)
        wheel (xAt (0.5f), 1.0f);
    EXPECT_EQ (panel->getView(), juce::Range<float> (0.0f, 1.0f)); // snapped back whole
    EXPECT_EQ (panel->getTimerInterval(), 1000 / 30);

    panel->clearSample();
    wheel (xAt (0.5f), -1.0f); // nothing to zoom
    EXPECT_EQ (panel->getView(), juce::Range<float> (0.0f, 1.0f));
}

TEST_F (SampleWaveformPanelTest, RightClickResetsTheZoomOnlyInsideTheArea)
{
    wheel (xAt (0.5f), -1.0f);
    const juce::ModifierKeys right (juce::ModifierKeys::rightButtonModifier);
    // x = 4 is in the margin left of the area, which starts at 12, so the zoom stays.
    press (4.0f, areaTop + 50, right);
    EXPECT_LT (panel->getView().getLength(), 1.0f);
    press (xAt (0.5f), areaTop + 50, right);
    EXPECT_EQ (panel->getView(), juce::Range<float> (0.0f, 1.0f));
}

TEST_F (SampleWaveformPanelTest, MiddleButtonPansAZoomedView)
{
    wheel (xAt (0.5f), -1.0f);
    const auto before = panel->getView();
    const juce::ModifierKeys middle (juce::ModifierKeys::middleButtonModifier);
    panel->mouseDown (mouseEventOn (*panel, { xAt (0.5f), areaTop + 50 }, middle));
    // The last point is where the button went down. 100 px to the right is a tenth of the area, so
    // the view moves back by a tenth of its length, from 0.125 to 0.05, without meeting the limit
    // at 0.
    panel->mouseDrag (
        mouseEventOn (*panel, { xAt (0.5f) + 100, areaTop + 50 }, middle, { xAt (0.5f), areaTop + 50 }));
    panel->mouseUp (mouseEventOn (*panel, { xAt (0.5f) + 100, areaTop + 50 }, {}));
    EXPECT_NEAR (panel->getView().getStart(), before.getStart() - 0.1f * before.getLength(), 1.0e-5f);
    EXPECT_NEAR (panel->getView().getLength(), before.getLength(), 1.0e-5f);
    // A middle-button drag must not place a marker on its way.
    EXPECT_FLOAT_EQ (parameterValue (processor, "layer1.sample.start"), 0.0f);
}

TEST_F (SampleWaveformPanelTest, ControlRangesFollowTheViewAndComeBackFullWhenThePanelGoes)
{
    // The test runs no message loop that could fire the timer, so it calls the callback itself.
    // The shift range is 0.5 plus or minus a quarter of the view length, which is 0.25 to 0.75 for
    // the full view.
    panel->timerCallback();
    EXPECT_EQ (controlRange ("layer1.sample.loopShift"), juce::Range<float> (0.25f, 0.75f));

    // Four steps leave 0.75^4, about 0.316, so the view is roughly 0.342 to 0.658.
    for (int i = 0; i < 4; ++i)
        wheel (xAt (0.5f), -1.0f);
    panel->timerCallback();
    const auto view = panel->getView();
    const auto* start = processor.parameters.getParameter ("layer1.sample.start");
    const auto startRange = controlRange ("layer1.sample.start");
    // Control ranges are normalised, so the view's sample positions go through the parameter's own
    // conversion first.
    EXPECT_NEAR (startRange.getStart(), start->convertTo0to1 (view.getStart()), 1.0e-5f);
    EXPECT_NEAR (startRange.getEnd(), start->convertTo0to1 (view.getEnd()), 1.0e-5f);
    const auto endRange = controlRange ("layer1.sample.end");
    const auto* endParameter = processor.parameters.getParameter ("layer1.sample.end");
    // The limit of 0.01 matters when the view starts before it; here the view's own start, about
    // 0.342, is larger and is used.
    EXPECT_NEAR (endRange.getStart(), endParameter->convertTo0to1 (juce::jmax (0.01f, view.getStart())),
                 1.0e-5f);
    EXPECT_NEAR (endRange.getEnd(), endParameter->convertTo0to1 (view.getEnd()), 1.0e-5f);
    const auto shiftRange = controlRange ("layer1.sample.loopShift");
    // At this zoom the range is about 0.421 to 0.579, so a controller moves the shift in finer
    // steps the closer the view.
    EXPECT_NEAR (shiftRange.getStart(), 0.5f - 0.25f * view.getLength(), 1.0e-5f);
    EXPECT_NEAR (shiftRange.getEnd(), 0.5f + 0.25f * view.getLength(), 1.0e-5f);

    // An open overlay stops the repaints but not the ranges.
    juce::Component host;
    // The flag is set on the panel's parent, not on the panel itself.
    host.getProperties().set ("quenOverlayOpen", true);
    host.addChildComponent (*panel);
    wheel (xAt (0.5f), -1.0f);
    panel->timerCallback();
    EXPECT_NEAR (controlRange ("layer1.sample.loopShift").getLength(), 0.5f * panel->getView().getLength(),
                 1.0e-5f);
    // addChildComponent takes no ownership: the panel still belongs to the fixture and leaves this
    // local parent before it is deleted.
    host.removeChildComponent (panel.get());

    // Deleting the panel must lift its narrowed ranges, or controllers would stay tied to a view
    // that is gone.
    panel.reset();
    for (auto* id : { "layer1.sample.start", "layer1.sample.end", "layer1.sample.loopShift" })
        EXPECT_EQ (controlRange (id), juce::Range<float> (0.0f, 1.0f)) << id;
}

TEST_F (SampleWaveformPanelTest, DropTable)
{
    struct Case
    {
        juce::StringArray files;
        bool interested;
    };
    // Letter case doesn't matter, a name without an extension is refused, and so is a list that
    // has a text file ahead of a sample.
    const Case cases[] = {
        { { "/tmp/a.WAV" }, true },
        { { "/tmp/b.wave" }, true },
        { { "/tmp/c.aif" }, true },
        { { "/tmp/d.AIFF" }, true },
        { { "/tmp/e.flac" }, true },
        { { "/tmp/t.txt" }, false },
        { { "/tmp/t.txt", "/tmp/a.wav" }, false },
        { { "/tmp/wav" }, false },
        { {}, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (panel->isInterestedInFileDrag (c.files), c.interested) << c.files.joinIntoString (",");

    juce::File dropped;
    panel->onFileDropped = [&] (const juce::File& f) { dropped = f; };
    panel->fileDragEnter ({ "/tmp/a.WAV" }, 10, 10);
    // The first file is the one delivered; a further call for b.wav would overwrite dropped and
    // fail the check.
    panel->filesDropped ({ "/tmp/a.WAV", "/tmp/b.wav" }, 10, 10);
    EXPECT_EQ (dropped, juce::File ("/tmp/a.WAV"));
}

TEST_F (SampleWaveformPanelTest, DragIsOneNamedUndoStepAndOneGesture)
{
    GestureCounter gestures;
    processor.addListener (&gestures);
    setLoop (0.2f, 0.6f);

    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
    const auto from = juce::Point<float> (xAt (0.2f), areaTop + 50);
    // setLoop ran with the listener already attached, so whatever it counted is dropped before the
    // drag.
    gestures = {};
    panel->mouseDown (mouseEventOn (*panel, from, left));
    // Ten moves of 10 px carry Loop In from 0.2 to 0.3 inside one gesture, which stays open until
    // the release.
    for (int i = 1; i <= 10; ++i)
        panel->mouseDrag (mouseEventOn (*panel, from.translated (10.0f * i, 0), left, from));
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 0);
    panel->mouseUp (mouseEventOn (*panel, from.translated (100, 0), {}, from));
    EXPECT_EQ (gestures.ends, 1);
    EXPECT_EQ (processor.undoManager.getUndoDescription(), "Move Loop In");

    // A single undo goes back over all ten moves, to the 0.2 from before the press.
    EXPECT_TRUE (processor.undo());
    EXPECT_FLOAT_EQ (parameterValue (processor, "layer1.sample.start"), 0.2f);
    EXPECT_FLOAT_EQ (parameterValue (processor, "layer1.sample.end"), 0.6f);
    // The counter is a local that the fixture's processor outlives, so it has to be removed before
    // the test returns.
    processor.removeListener (&gestures);
}

TEST_F (SampleWaveformPanelTest, PanelDestroyedMidDragEndsItsGesture)
{
    GestureCounter gestures;
    processor.addListener (&gestures);
    setLoop (0.2f, 0.6f);
    gestures = {};
    press (xAt (0.2f), areaTop + 50, leftButton);
    // No mouseUp arrives, so deleting the panel has to end the gesture; otherwise the host would
    // take the parameter as still held.
    panel.reset();
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
    processor.removeListener (&gestures);
}

TEST_F (SampleWaveformPanelTest, PaintsTheSampleItWasGiven)
{
    // Drawn from the decoded data alone: the sample has no file behind it.
    auto image = juce::Image (juce::Image::ARGB, panel->getWidth(), panel->getHeight(), true);
    {
        juce::Graphics g (image);
        panel->paint (g);
    }
    // Wave pixels are told by a hue within 0.02 of this themed colour and a brightness above 0.8,
    // which leaves out darker pixels of a similar hue.
    const auto wave = QuenTheme::remapColour (juce::Colour (0xff52e6ff));
    int wavePixels = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (std::abs (image.getPixelAt (x, y).getHue() - wave.getHue()) < 0.02f &&
                image.getPixelAt (x, y).getBrightness() > 0.8f)
                ++wavePixels;
    EXPECT_GT (wavePixels, 1000);

    panel->clearSample();
    // Wiped so that pixels of the first paint are not counted again.
    image.clear (image.getBounds());
    {
        juce::Graphics g (image);
        panel->paint (g);
    }
    // Counts an inner block of 800 by 80 px. A few pixels of the wave's hue may remain, but fewer
    // than a tenth of the first count.
    int afterClear = 0;
    for (int y = 40; y < 120; ++y)
        for (int x = 100; x < 900; ++x)
            if (std::abs (image.getPixelAt (x, y).getHue() - wave.getHue()) < 0.02f &&
                image.getPixelAt (x, y).getBrightness() > 0.8f)
                ++afterClear;
    EXPECT_LT (afterClear, wavePixels / 10);
}
