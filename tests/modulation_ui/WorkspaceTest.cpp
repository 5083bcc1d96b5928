/*
 * Drives the whole modulation tab on a real processor: page switching, layout, mini displays,
 * header clicks, drops on tabs and the state of the source panels. The fixture builds the tab at a
 * fixed size in the compact layout and keeps a reference to its workspace. Page, tab and mini
 * display indices agree for the ten sources, and the matrix comes last without a mini display. Tab
 * changes are announced by message and panels refresh on their timer, so tests dispatch the
 * messages or call timerCallback before looking.
 */
#include "core/QuendralAudioProcessor.h"
#include "editor/ModulationTab.h"
#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

using namespace Quendral::ModUi;

namespace
{
struct WorkspaceFixture : ::testing::Test
{
    // Member order counts: the tab refers to the processor and workspace refers into the tab, so
    // each must exist before the next.
    QuendralAudioProcessor processor;
    Quendral::ModulationTab tab { processor.parameters, processor };
    Workspace& workspace = tab.getWorkspace();

    void SetUp() override
    {
        processor.theme->setRelaxedSourceLayout (false);
        tab.setBounds (0, 0, 1100, 560);
    }
    // Puts the layout setting back even when a test has switched it on or failed halfway.
    void TearDown() override { processor.theme->setRelaxedSourceLayout (false); }

    void show (int i)
    {
        workspace.setCurrentPage (i);
        // The tab bar reports its change asynchronously; delivering the message now makes the page
        // switch finish before any check.
        workspace.getTabBar().dispatchPendingMessages();
    }
    juce::Component& page (int i) { return *workspace.getPage (i); }
    juce::Component& matrix() { return page (Workspace::matrixTab); }

    juce::DragAndDropTarget::SourceDetails dragOf (SourceRef s, bool swap)
    {
        // The dragged component is mini display 0 whichever source is named, so the text alone
        // decides which source is dropped.
        return { makeDragDescription (s, swap), workspace.getMiniDisplay (0), {} };
    }
    SourceTabButton& tabButton (int i)
    {
        // Relies on the button at this index being a SourceTabButton; for any other type the cast
        // would yield null.
        return *dynamic_cast<SourceTabButton*> (workspace.getTabBar().getTabButton (i));
    }
    float raw (const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }
    void set (const char* id, float value)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }
};
} // namespace

TEST_F (WorkspaceFixture, TabsPagesAndMiniDisplaysInOrder)
{
    const juce::StringArray names { "LFO 1",   "LFO 2",   "LFO 3", "LFO 4", "WANDER", "RAMBLE",
                                    "MEANDER", "DEVIATE", "SEQ 1", "SEQ 2", "MATRIX" };
    EXPECT_EQ (workspace.getTabBar().getTabNames(), names);
    EXPECT_EQ (workspace.getNumMiniDisplays(), 10);
    EXPECT_EQ (&page (0), &tab.getLfoPanel (0));
    EXPECT_EQ (&page (7), &tab.getWanderPanel (3));
    EXPECT_EQ (workspace.getMiniDisplay (9)->getSource(), (SourceRef { SourceKind::sequencer, 1 }));
}

TEST_F (WorkspaceFixture, CompactLayoutKeepsTheMatrixBelowASourcePage)
{
    show (1);
    // The tab bar takes 30 pixels. In the compact layout an LFO page gets 250, then comes a gap of
    // 4, and the matrix fills the rest from y 284.
    const int content = workspace.getHeight() - 30;
    EXPECT_TRUE (page (1).isVisible());
    EXPECT_FALSE (page (0).isVisible());
    EXPECT_TRUE (matrix().isVisible());
    EXPECT_EQ (page (1).getY(), 30);
    EXPECT_EQ (page (1).getHeight(), 250);
    EXPECT_EQ (matrix().getY(), 30 + 250 + 4);
    EXPECT_EQ (matrix().getBottom(), 30 + content);

    // A sequencer page and the matrix itself each take the full height, so the matrix is not
    // repeated below page 8.
    for (int alone : { 8, Workspace::matrixTab })
    {
        show (alone);
        EXPECT_TRUE (page (alone).isVisible());
        EXPECT_EQ (matrix().isVisible(), alone == Workspace::matrixTab);
        EXPECT_EQ (page (alone).getBounds(), juce::Rectangle<int> (0, 30, workspace.getWidth(), content));
    }

    show (2);
    // The new layout has to apply to the page already open, with no resize or page change in
    // between.
    processor.theme->setRelaxedSourceLayout (true);
    EXPECT_FALSE (matrix().isVisible());
    EXPECT_EQ (page (2).getHeight(), content);
}

TEST_F (WorkspaceFixture, NarrowWorkspacesShrinkTheMiniDisplays)
{
    workspace.setSize (600, 400);
    // Mini displays scale with the width but stop at 64 pixels, and at 200 there is no room left
    // for them or the tab bar.
    EXPECT_EQ (workspace.getMiniDisplay (0)->getWidth(), 25);
    workspace.setSize (2000, 400);
    EXPECT_EQ (workspace.getMiniDisplay (0)->getWidth(), 64);
    workspace.setSize (200, 400);
    EXPECT_EQ (workspace.getTabBar().getWidth(), 0);
    EXPECT_EQ (workspace.getMiniDisplay (9)->getWidth(), 0);
}

TEST_F (WorkspaceFixture, ClickingAMiniDisplayOpensItsPage)
{
    auto& display = *workspace.getMiniDisplay (5);
    quendral::test::clickWith (display, quendral::test::leftButton, { 5, 5 });
    workspace.getTabBar().dispatchPendingMessages();
    EXPECT_EQ (workspace.getCurrentPage(), 5);
    EXPECT_TRUE (display.isCurrent());
    EXPECT_FALSE (workspace.getMiniDisplay (0)->isCurrent());
}

TEST_F (WorkspaceFixture, HeaderRightClicksRandomiseTheirPage)
{
    std::vector<int> calls;
    workspace.onHeaderRightClick = [&calls] (int p) { calls.push_back (p); };
    for (int i : { 9, Workspace::matrixTab, 4 })
        workspace.mouseDown (quendral::test::mouseEventAt (*workspace.getTabBar().getTabButton (i), { 4, 4 },
                                                           quendral::test::rightButton));
    // The callback hears of the matrix and page 4 but not of page 9, because the workspace
    // randomises sequencers itself. That still works below with no callback set, and the right
    // click does not open the page.
    EXPECT_EQ (calls, (std::vector<int> { Workspace::matrixTab, 4 }));
    workspace.onHeaderRightClick = nullptr;
    workspace.mouseDown (quendral::test::mouseEventAt (*workspace.getTabBar().getTabButton (9), { 4, 4 },
                                                       quendral::test::rightButton));
    EXPECT_EQ (processor.undoManager.getUndoDescription(), "Randomise Step Seq 2");
    EXPECT_EQ (workspace.getCurrentPage(), 0);
}

TEST_F (WorkspaceFixture, SourcesDroppedOnTabs)
{
    set ("mod.lfo1.mode", 1.0f);
    set ("mod.lfo1.division", 9.0f);
    const auto lfo1 = SourceRef { SourceKind::lfo, 0 };
    // A tab refuses its own source, the matrix refuses sources, and a text without its mode field
    // is refused too.
    EXPECT_FALSE (tabButton (0).isInterestedInDragSource (dragOf (lfo1, false)));
    EXPECT_FALSE (tabButton (Workspace::matrixTab).isInterestedInDragSource (dragOf (lfo1, false)));
    EXPECT_FALSE (tabButton (5).isInterestedInDragSource ({ "qdmod:0:0", nullptr, {} }));
    ASSERT_TRUE (tabButton (5).isInterestedInDragSource (dragOf (lfo1, true)));
    tabButton (5).itemDragEnter (dragOf (lfo1, true));
    EXPECT_TRUE (tabButton (5).isDropHover());
    // The drop must clear the hover mark itself, as no drag exit follows. LFO to wander crosses
    // kinds, so despite the swap flag the timing is copied one way.
    tabButton (5).itemDropped (dragOf (lfo1, true));
    EXPECT_FALSE (tabButton (5).isDropHover());
    EXPECT_FLOAT_EQ (raw ("mod.ramble.mode"), 1.0f);
    EXPECT_FLOAT_EQ (raw ("mod.ramble.division"), 9.0f);
    EXPECT_EQ (processor.undoManager.getUndoDescription(), "Copy LFO 1 timing to Ramble");
}

TEST_F (WorkspaceFixture, SourcePanelsShowWhatTheirSettingsUse)
{
    auto& lfo = tab.getLfoPanel (2);
    EXPECT_EQ (lfo.rate.getParameterId(), "mod.lfo3.rate");
    // One below the 31 that belongs to LFO 4, as rate destinations follow the LFO order.
    EXPECT_EQ (lfo.rateButton.getDestination(), 30);
    EXPECT_FALSE (lfo.randomSmooth.isVisible());
    set ("mod.lfo3.shape", 6.0f);
    set ("mod.lfo3.playSync", 1.0f);
    set ("mod.lfo3.mode", 1.0f);
    // Stands in for the panel's timer, which picks up changed settings. Shape 6 reveals the
    // smoothing control, play sync greys out retrigger but leaves it in place, and mode 1 replaces
    // rate with division and gives rate no space.
    lfo.timerCallback();
    EXPECT_TRUE (lfo.randomSmooth.isVisible());
    EXPECT_FALSE (lfo.noteRetrigger.isEnabled());
    EXPECT_TRUE (lfo.noteRetrigger.isVisible());
    EXPECT_FALSE (lfo.rate.isVisible());
    EXPECT_TRUE (lfo.division.isVisible());
    EXPECT_TRUE (lfo.rate.getBounds().isEmpty());

    EXPECT_TRUE (lfo.scope.isVisible());
    processor.theme->setHideLfoLiveOutput (true);
    lfo.timerCallback();
    EXPECT_FALSE (lfo.scope.isVisible());
    EXPECT_TRUE (tab.getWanderPanel (0).scope.isVisible());
    // TearDown restores just the layout setting, so this one is put back here.
    processor.theme->setHideLfoLiveOutput (false);
}
