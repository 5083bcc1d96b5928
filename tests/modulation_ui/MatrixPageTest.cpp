/*
 * Exercises the modulation matrix page and its rows against real parameters and an undo manager.
 * Tests change a route by dropping a source, using the combos or right-clicking the toggle, then
 * compare raw parameter values, widget state and the name of the undo step. Widgets follow
 * parameters only once bindings are polled or the row's timer callback runs, so the tests do that
 * by hand before looking at them. The last test repeats a drop with mouse events in a real window.
 */
#include "modulation_ui/MatrixPage.h"
#include "modulation_ui/MiniDisplay.h"

#include "core/ParameterEdits.h"
#include "support/GuiTestSupport.h"
#include "support/ModulationTestContext.h"
#include "support/ParameterHost.h"

#include <gtest/gtest.h>

using namespace Quendral::ModUi;
using namespace quendral::test;

namespace
{
// Raw values of the destination parameter. Combo item ids are one higher, because a ComboBox uses
// id 0 for no selection: raw 29 is item 30.
constexpr int lfo2Rate = 29, lfo3Rate = 30, delayFreeTime = 32, delaySynced = 34;

struct MatrixFixture : ::testing::Test, ModulationTestState
{
    // Rows count from 0 and parameter ids from 1, so slot (2, "source") is "mod.slot3.source".
    juce::String slot (int row, const char* field) const
    {
        return "mod.slot" + juce::String (row + 1) + "." + field;
    }
    void set (const juce::String& id, float value)
    {
        Quendral::setParameterAsGesture (host.parameters, id, value);
    }
    // Hides the base version to poll the bindings afterwards; without that the widgets would still
    // show the values from before the undo.
    void undo()
    {
        ModulationTestState::undo();
        Quendral::ParameterBinding::pollAllBindings();
    }

    // There is no source component, so a row has to decide from the text alone.
    static juce::DragAndDropTarget::SourceDetails drag (const juce::String& text)
    {
        return { text, nullptr, {} };
    }
};

struct LayoutCase
{
    int pageWidth, columns, contentHeight;
};
} // namespace

TEST_F (MatrixFixture, RowsTakeTwoColumnsFrom1040PixelsOfContent)
{
    MatrixPage page (context);
    // The page width includes the scroll bar, so its thickness is added to put the content at
    // exactly 1040 or 1039 pixels.
    const auto bar = page.getViewport().getScrollBarThickness();
    const LayoutCase cases[] = { { 1040 + bar, 2, 384 }, { 1039 + bar, 1, 768 }, { 300, 1, 768 } };

    for (const auto& c : cases)
    {
        page.setSize (c.pageWidth, 420);
        EXPECT_EQ (page.getColumns(), c.columns) << c.pageWidth;
        // Rows are 32 high: 768 is 24 rows in one column and 384 is 12 in each of two.
        EXPECT_EQ (page.getViewport().getViewedComponent()->getHeight(), c.contentHeight) << c.pageWidth;

        const auto& thirteenth = page.getRow (12);
        if (c.columns == 2)
        {
            EXPECT_EQ (thirteenth.getBounds(), juce::Rectangle<int> (520, 0, 520, 32));
        }
        else
        {
            EXPECT_EQ (thirteenth.getY(), 12 * 32);
            EXPECT_EQ (thirteenth.getX(), 0);
            // A row never gets narrower than 520, so on a 300-pixel page the content is wider than
            // the view.
            EXPECT_EQ (thirteenth.getWidth(), std::max (520, c.pageWidth - bar));
        }
    }
}

TEST_F (MatrixFixture, DroppedSourceIsAssignedAsOneNamedStep)
{
    MatrixRow row (context, 2);
    edit (slot (2, "destination"), (float) lfo2Rate);
    set (slot (2, "amount"), 0.5f); // a knob edit not yet recorded: it must stay a step of its own
    Quendral::ParameterBinding::pollAllBindings();

    // Anything but a source description is ignored.
    for (auto* bad : { "qdmod:3:0:copy", "QDMOD:0:1:copy", "qdmod:0:1", "hello" })
    {
        // The drop is made even though the row declines it, to prove that itemDropped() checks the
        // text itself and writes nothing.
        EXPECT_FALSE (row.isInterestedInDragSource (drag (bad))) << bad;
        row.itemDropped (drag (bad));
    }
    EXPECT_EQ (raw (slot (2, "source")), 0.0f);

    const auto lfo2 = makeDragDescription ({ SourceKind::lfo, 1 }, false);
    ASSERT_TRUE (row.isInterestedInDragSource (drag (lfo2)));
    row.itemDragEnter (drag (lfo2));
    EXPECT_TRUE (row.getSourceCombo().isDropHighlighted());
    row.itemDropped (drag (lfo2));
    EXPECT_FALSE (row.getSourceCombo().isDropHighlighted());

    // Aimed at LFO 2's own rate: the destination goes to None, the source is LFO 2, the route is on.
    EXPECT_EQ (raw (slot (2, "source")), 2.0f);
    EXPECT_EQ (raw (slot (2, "destination")), 0.0f);
    EXPECT_EQ (raw (slot (2, "enabled")), 1.0f);
    EXPECT_EQ (row.getSourceCombo().getSelectedId(), 3);
    EXPECT_EQ (undoName(), "Assign LFO 2 to Mod Slot 3");

    // A single undo has to restore source, destination and enabled together, while the amount
    // stays at 0.5 because that edit is a separate, earlier step.
    undo();
    EXPECT_EQ (raw (slot (2, "source")), 0.0f);
    EXPECT_EQ (raw (slot (2, "destination")), (float) lfo2Rate);
    EXPECT_EQ (raw (slot (2, "enabled")), 0.0f);
    EXPECT_FLOAT_EQ (raw (slot (2, "amount")), 0.5f);
    EXPECT_EQ (row.getSourceCombo().getSelectedId(), 1);
}

TEST_F (MatrixFixture, ChoosingASourceSwitchesTheRouteOnAndHidesTheLfosOwnRate)
{
    MatrixRow row (context, 0);
    auto& sources = row.getSourceCombo();

    sources.setSelectedId (1, juce::sendNotificationSync); // "Off"
    EXPECT_EQ (raw (slot (0, "enabled")), 0.0f);

    sources.setSelectedId (4, juce::sendNotificationSync); // LFO 3
    EXPECT_EQ (raw (slot (0, "source")), 3.0f);
    EXPECT_EQ (raw (slot (0, "enabled")), 1.0f);
    EXPECT_EQ (undoName(), "Source chosen");
    // A negative index means the item is not in the list. LFO 3 loses its own rate as a
    // destination, while LFO 2's rate stays on offer.
    EXPECT_LT (row.getDestinationCombo().indexOfItemId (lfo3Rate + 1), 0);
    EXPECT_GE (row.getDestinationCombo().indexOfItemId (lfo2Rate + 1), 0);

    // Re-choosing the source a switched-off route already has switches it back on.
    edit (slot (0, "enabled"), 0.0f);
    // Called directly, since setting the id that is already selected would not notify.
    sources.onChange();
    EXPECT_EQ (raw (slot (0, "enabled")), 1.0f);

    // Choosing a destination is a step of its own.
    row.getDestinationCombo().setSelectedId (lfo2Rate + 1, juce::sendNotificationSync);
    EXPECT_EQ (raw (slot (0, "destination")), (float) lfo2Rate);
    EXPECT_EQ (undoName(), "Destination chosen");
}

TEST_F (MatrixFixture, RightClickOnTheToggleClearsTheRouteButKeepsTheDepth)
{
    MatrixRow row (context, 4);
    // The row needs a size so that its toggle has an area to click in.
    row.setSize (600, 32);
    edit (slot (4, "source"), 5.0f);
    edit (slot (4, "destination"), 3.0f);
    edit (slot (4, "enabled"), 1.0f);
    edit (slot (4, "amount"), -0.25f);
    // Brings the toggle in line with the edits, or the assertion below would see its old state.
    Quendral::ParameterBinding::pollAllBindings();
    ASSERT_TRUE (row.getRouteToggle().getToggleState());

    clickWith (row.getRouteToggle(), rightButton, { 10.0f, 10.0f });
    Quendral::ParameterBinding::pollAllBindings();

    EXPECT_EQ (raw (slot (4, "enabled")), 0.0f);
    EXPECT_EQ (raw (slot (4, "source")), 0.0f);
    EXPECT_EQ (raw (slot (4, "destination")), 0.0f);
    EXPECT_FLOAT_EQ (raw (slot (4, "amount")), -0.25f);
    EXPECT_FALSE (row.getRouteToggle().getToggleState());
    EXPECT_EQ (undoName(), "Clear Mod Slot 5");

    undo();
    // One undo brings all three values back, so clearing is a single step.
    EXPECT_EQ (raw (slot (4, "source")), 5.0f);
    EXPECT_EQ (raw (slot (4, "destination")), 3.0f);
    EXPECT_EQ (raw (slot (4, "enabled")), 1.0f);
}

TEST_F (MatrixFixture, TheTimerNeverWritesAndTheRowShowsTheDelayTimeInEffect)
{
    MatrixRow row (context, 7);
    edit (slot (7, "destination"), (float) delayFreeTime);
    Quendral::ParameterBinding::pollAllBindings();
    EXPECT_EQ (row.getDestinationCombo().getSelectedId(), delayFreeTime + 1);

    edit ("layer1.delay.mode", 1.0f);
    row.timerCallback();
    // Pushes pending parameter changes through, so a write made by the timer would be visible to
    // the checks below.
    Quendral::flushParameterChanges (host.parameters);

    // Shown as the synced division, which the engine plays; the slot itself is untouched.
    EXPECT_EQ (row.getDestinationCombo().getSelectedId(), delaySynced + 1);
    EXPECT_EQ (row.getDestinationCombo().getText(), "Delay Synced Divisions");
    EXPECT_EQ (raw (slot (7, "destination")), (float) delayFreeTime);

    undo();
    EXPECT_EQ (raw ("layer1.delay.mode"), 0.0f);
    row.timerCallback();
    Quendral::flushParameterChanges (host.parameters);
    // A new edit after an undo would discard the redo history, so being able to redo shows that
    // the timer recorded nothing.
    EXPECT_TRUE (host.undoManager.canRedo());
    EXPECT_EQ (row.getDestinationCombo().getSelectedId(), delayFreeTime + 1);

    // The next Undo reaches the edit before the mode change.
    undo();
    EXPECT_EQ (raw (slot (7, "destination")), 0.0f);
}

namespace
{
// A dragged component looks for a DragAndDropContainer among its parents, so the window's content
// has to be one.
struct DragHost : juce::Component, juce::DragAndDropContainer
{
};

// Feeds the event straight to the window's peer, in window coordinates and without moving the real
// pointer.
void inject (juce::ComponentPeer& peer, juce::Point<int> at, juce::ModifierKeys mods)
{
    peer.handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at.toFloat(), mods,
                           juce::MouseInputSource::defaultPressure,
                           juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
}
} // namespace

TEST_F (MatrixFixture, ASourceDraggedWithTheMouseLandsOnTheRow)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no display";

    installXErrorHandlers();
    DragHost hostWindow;
    MiniDisplay source (context, { SourceKind::wander, 1 });
    MatrixPage page (context);
    hostWindow.addAndMakeVisible (source);
    hostWindow.addAndMakeVisible (page);
    hostWindow.setSize (700, 400);
    source.setBounds (10, 10, 80, 40);
    page.setBounds (0, 60, 700, 340);

    // Away from the windows other tests on the shared display move the pointer over.
    ScopedWindow window (hostWindow, { 1200, 780, 700, 400 });
    auto* peer = hostWindow.getPeer();
    ASSERT_NE (peer, nullptr);

    auto& target = page.getRow (1);
    // The combo's bounds are relative to its row, while injected events need a position in the
    // host window.
    const auto dropPoint =
        hostWindow.getLocalPoint (&target, target.getSourceCombo().getBounds().getCentre());

    // Lies inside the source display, which covers x 10 to 90 and y 10 to 50.
    const juce::Point<int> start { 40, 30 };
    inject (*peer, start, juce::ModifierKeys::leftButtonModifier);
    for (int i = 1; i <= 10; ++i)
    {
        // Ten moves with the button held let the drag start and the row notice it. Multiplying
        // before dividing makes the tenth land exactly on dropPoint despite integer rounding.
        inject (*peer, start + (dropPoint - start) * i / 10, juce::ModifierKeys::leftButtonModifier);
        pumpMessages (20);
    }
    EXPECT_TRUE (hostWindow.isDragAndDropActive());
    EXPECT_TRUE (target.getSourceCombo().isDropHighlighted());
    // Empty modifiers mean that no button is down any more, which is the release that drops the
    // source.
    inject (*peer, dropPoint, juce::ModifierKeys());
    // The drag ends through the message loop, so the parameters are read only after it is over.
    pumpUntil ([&] { return !hostWindow.isDragAndDropActive(); }, 2000);

    EXPECT_EQ (raw (slot (1, "source")), 9.0f); // Ramble
    EXPECT_EQ (raw (slot (1, "enabled")), 1.0f);
    EXPECT_FALSE (target.getSourceCombo().isDropHighlighted());
    EXPECT_EQ (undoName(), "Assign Ramble to Mod Slot 2");
}
