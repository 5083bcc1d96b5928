/*
 * Tests the knobs, combo boxes and toggles that are bound to parameters, together with their help
 * texts, list ordering and overlay lookup. User edits enter through synchronous widget
 * notifications or simulated mouse events and are checked in the parameter, the gesture counts and
 * the undo history. Changes from the other side are written to the parameter and become visible
 * after pollAllBindings, so a test must poll before it reads the widget. Most binding tests share
 * one fixture with a fresh host each time, while the ring test needs the full processor because it
 * reads live modulation.
 */
#include "core/ParameterEdits.h"
#include "core/QuendralAudioProcessor.h"
#include "editor/ComboItems.h"
#include "editor/ModulationQuickButton.h"
#include "editor/ParameterHelpText.h"
#include "editor/ParameterWidgets.h"
#include "theme/QuenLookAndFeel.h"
#include "theme/QuenMenuLookAndFeel.h"
#include "support/ParameterHost.h"
#include "midi/MidiManager.h"
#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using quendral::test::ParameterHost;

// What the host sees of gestures.
struct GestureListener : juce::AudioProcessorListener
{
    // Counts every notified value change, including those outside a gesture. The test for missing
    // parameters relies on this count staying at zero.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }
    int changes = 0, begins = 0, ends = 0;
};

// Each test gets its own host, so parameters start at their defaults and the gesture counts at
// zero.
class ParameterWidgetsTest : public ::testing::Test
{
protected:
    void SetUp() override { host.addListener (&gestures); }
    // The listener has to be removed here because gestures is declared after host and is therefore
    // destroyed first.
    void TearDown() override { host.removeListener (&gestures); }

    // The id must name an existing parameter, as the result is a reference. Tests for unknown ids
    // go through the widgets instead.
    juce::RangedAudioParameter& parameter (const char* id)
    {
        auto* p = host.parameters.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    // Returns the value in real units, such as 500 for a 500 Hz cutoff, not the normalised 0 to 1
    // value.
    float raw (const char* id) { return host.parameters.getRawParameterValue (id)->load(); }

    // Converts real units to the normalised value and notifies the host without opening a gesture,
    // which is how automation looks to the widgets.
    void setRaw (const char* id, float value)
    {
        auto& p = parameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

    // The newest step comes first, and a transaction that was never named appears as an empty
    // string.
    juce::StringArray undoSteps() { return host.undoManager.getUndoDescriptions(); }

    ParameterHost host;
    GestureListener gestures;
};

//==============================================================================
TEST_F (ParameterWidgetsTest, AKnobFollowsItsParameterByIdAndWritesBackAsOneGesture)
{
    Quendral::LabeledSlider knob (host.parameters, "layer1.filter.cutoff", "CUTOFF");
    EXPECT_DOUBLE_EQ (knob.slider.getValue(), 20000.0);

    // Host automation reaches the knob at the next poll, not before: nothing runs on the mover's thread.
    setRaw ("layer1.filter.cutoff", 500.0f);
    EXPECT_DOUBLE_EQ (knob.slider.getValue(), 20000.0);
    Quendral::ParameterBinding::pollAllBindings();
    EXPECT_NEAR (knob.slider.getValue(), 500.0, 0.01);

    // The user's edit, as typing a value does it.
    const int begins = gestures.begins;
    // The synchronous notification runs the binding before setValue returns, so parameter and
    // gesture counts can be checked at once without a message loop.
    knob.slider.setValue (2000.0, juce::sendNotificationSync);
    EXPECT_NEAR (raw ("layer1.filter.cutoff"), 2000.0f, 0.01f);
    EXPECT_EQ (gestures.begins, begins + 1);
    EXPECT_EQ (gestures.ends, gestures.begins);

    // A drag is one gesture however many values it passes.
    {
        // The drag starts in this object's constructor and ends in its destructor. The surrounding
        // braces therefore close the gesture before the counts are compared.
        const juce::Slider::ScopedDragNotification drag (knob.slider);
        for (double v : { 2100.0, 2200.0, 2300.0 })
            knob.slider.setValue (v, juce::sendNotificationSync);
    }
    EXPECT_EQ (gestures.begins, begins + 2);
    EXPECT_EQ (gestures.ends, gestures.begins);
    EXPECT_NEAR (raw ("layer1.filter.cutoff"), 2300.0f, 0.01f);

    EXPECT_EQ (knob.slider.learnParameterId, "layer1.filter.cutoff");
    EXPECT_EQ (knob.slider.getTooltip(), Quendral::parameterHelpText ("layer1.filter.cutoff", "CUTOFF") +
                                             Quendral::knobHelpSuffix + QuendralMidi::LearnSlider::learnHint);
}

// Resetting must go through the parameter's own range conversion. On a skewed range the normalised
// default is not proportional to the real value, so using one for the other would land somewhere
// else.
TEST_F (ParameterWidgetsTest, DoubleClickReturnsToTheDefaultInRealUnitsAlsoOnSkewedRanges)
{
    const char* ids[] = { "global.outputGain",    "layer1.amp.attack",       "layer1.grain.size",
                          "layer1.filter.cutoff", "layer1.spectral.stretch", "layer1.pitch.fine" };
    for (auto* id : ids)
    {
        Quendral::LabeledSlider knob (host.parameters, id, "KNOB");
        knob.setBounds (0, 0, 90, 110);
        auto& p = parameter (id);
        const float expected = p.convertFrom0to1 (p.getDefaultValue());

        // Visiting both ends makes real edits first, so the double click starts from the minimum
        // and not from the value the knob was built with.
        knob.slider.setValue (knob.slider.getMaximum(), juce::sendNotificationSync);
        knob.slider.setValue (knob.slider.getMinimum(), juce::sendNotificationSync);
        knob.slider.mouseDoubleClick (quendral::test::mouseEventAt (knob.slider, { 45.0f, 40.0f }, {}, 2));

        // The tolerance scales with the value: a default of 20000 allows about 2, while a default
        // of 0 still leaves 0.000001.
        EXPECT_NEAR (raw (id), expected, 1.0e-4f * std::abs (expected) + 1.0e-6f) << id;
        EXPECT_NEAR (p.getValue(), p.getDefaultValue(), 1.0e-6f) << id;
    }
}

TEST_F (ParameterWidgetsTest, AnEditFollowedByANamedActionGivesTwoNamedUndoSteps)
{
    Quendral::LabeledSlider knob (host.parameters, "layer1.filter.resonance", "RESO");
    // Empties the history so that the exact list of steps below holds nothing from building the
    // knob.
    host.undoManager.clearUndoHistory();

    knob.slider.setValue (3.0, juce::sendNotificationSync);
    // The named step must open its own transaction. If it joined the knob edit before it, one undo
    // would take back both the resonance and the modulation source.
    Quendral::performUndoStep (
        host.parameters, "Quick modulation",
        [this] { Quendral::setParameterAsGesture (host.parameters, "mod.slot1.source", 3.0f); });

    // The later, named action is first in the list, and the plain knob edit follows with an empty
    // name.
    ASSERT_EQ (undoSteps(), juce::StringArray ({ "Quick modulation", "" }));

    host.undoManager.undo();
    EXPECT_EQ (raw ("mod.slot1.source"), 0.0f);
    EXPECT_NEAR (raw ("layer1.filter.resonance"), 3.0f, 1.0e-4f);
    host.undoManager.undo();
    EXPECT_NEAR (raw ("layer1.filter.resonance"), 0.7f, 1.0e-4f);

    // Undo moved the parameter; the knob shows it at the next poll.
    Quendral::ParameterBinding::pollAllBindings();
    EXPECT_NEAR (knob.slider.getValue(), 0.7, 1.0e-4);
}

// A right-press reaches the knob and, through its mouse listener, the widget, as JUCE delivers it.
struct LearnRecorder : juce::Component, QuendralMidi::LearnHost
{
    // Stands in for the editor as the knob's parent and notes each learn request by parameter id.
    // The manager is held by reference and must outlive it.
    explicit LearnRecorder (QuendralMidi::Manager& m) : manager (m) {}
    QuendralMidi::Manager& getMidiManager() override { return manager; }
    void handleLearnClick (const juce::String& id, juce::Component&) override { learned.add (id); }
    QuendralMidi::Manager& manager;
    juce::StringArray learned;
};

TEST_F (ParameterWidgetsTest, ARightClickRunsTheOwnersActionOrElseLearns)
{
    QuendralMidi::Manager manager (host, host.undoManager, "Quendral", "Quendral");
    LearnRecorder editor (manager);
    Quendral::LabeledSlider knob (host.parameters, "layer1.grain.reverseProbability", "REVERSE %");
    editor.addAndMakeVisible (knob);
    knob.setBounds (0, 0, 90, 110);

    // Sends the press to the inner slider first and then to the surrounding widget, with the
    // position converted to the widget's own coordinates. Both calls are needed, since the slider
    // and the widget each take part in handling a right click.
    const auto rightClick = [&knob]
    {
        const auto e =
            quendral::test::mouseEventAt (knob.slider, { 45.0f, 50.0f }, quendral::test::rightButton);
        knob.slider.mouseDown (e);
        knob.mouseDown (e.getEventRelativeTo (&knob));
        knob.slider.mouseUp (e);
    };

    rightClick();
    EXPECT_EQ (editor.learned, juce::StringArray ("layer1.grain.reverseProbability"));

    int swaps = 0;
    // Once an owner's action is set it replaces learning: the counter rises to 1 while the list of
    // learned ids stays at one entry.
    knob.onRightClick = [&swaps] { ++swaps; };
    rightClick();
    EXPECT_EQ (swaps, 1);
    EXPECT_EQ (editor.learned.size(), 1);
    EXPECT_FALSE (knob.slider.getTooltip().contains (QuendralMidi::LearnSlider::learnHint));
}

// The ring follows the destination's live modulation, touches the knob only on a change and rests
// while an overlay covers the editor.
TEST (LabeledSliderRing, FollowsLiveModulationAndRestsUnderAnOverlay)
{
    QuendralAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    const auto set = [&processor] (const char* id, float value)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    };
    // Routes a moving source to destination 13, the same number the knob is given later. If the
    // two differed, the ring would follow another target.
    set ("mod.slot1.enabled", 1.0f);
    set ("mod.slot1.source", 1.0f); // LFO 1
    set ("mod.slot1.destination", 13.0f);
    set ("mod.slot1.amount", 0.8f);

    juce::Component editor;
    Quendral::LabeledSlider knob (processor.parameters, "layer1.filter.cutoff", "CUTOFF");
    editor.addAndMakeVisible (knob);
    // A property that was never set converts to false, so this also works before the first update.
    const auto active = [&knob] { return (bool) knob.slider.getProperties()[Quendral::modActiveProperty()]; };
    const auto value = [&knob] { return (double) knob.slider.getProperties()[Quendral::modValueProperty()]; };

    // The timer callback is called by hand throughout, which makes each update happen at a known
    // point without waiting.
    knob.timerCallback(); // no destination yet: nothing
    EXPECT_FALSE (active());

    juce::AudioBuffer<float> audio (2, 256);
    juce::MidiBuffer midi;
    const auto render = [&] (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
            processor.processBlock (audio, midi);
    };
    // Modulation advances while audio is processed, so a few blocks have to be rendered before the
    // amount is read.
    render (4);
    knob.setModulationDestination (&processor, 13);
    knob.timerCallback();
    EXPECT_TRUE (active());
    // Nothing is rendered between the knob's update and this read, so both see the same modulation
    // amount.
    EXPECT_NEAR (value(), processor.sampleSlot.getModulationAmount (13), 1.0e-6);

    // The overlay goes up before the slot is switched off. The ring must then keep its old active
    // state, which shows that the update was skipped.
    editor.getProperties().set (Quendral::overlayOpenProperty(), true);
    set ("mod.slot1.enabled", 0.0f);
    render (4);
    knob.timerCallback();
    EXPECT_TRUE (active());

    // With the overlay gone, the next callback catches up with the change made underneath it.
    editor.getProperties().set (Quendral::overlayOpenProperty(), false);
    knob.timerCallback();
    EXPECT_FALSE (active());
}

//==============================================================================
TEST (DivisionDisplayOrder, SortsMusicalLengthsAndKeepsOtherLists)
{
    // Each order lists item indices by display row: { 3, 1, 0, 2 } shows 1/16, 1/8, 1/4 and then 1
    // bar. An empty order means the list is not sorted by length. A single entry that is no valid
    // division, such as "Straight", "0/4" or "1/0", is enough to give that result for the whole
    // list.
    const struct
    {
        juce::StringArray items;
        std::vector<int> order;
    } cases[] = {
        { { "1/4", "1/8", "1 bar", "1/16" }, { 3, 1, 0, 2 } },
        { { "1/4", "1/8", "1/16", "1 bar", "2 bars" }, { 2, 1, 0, 3, 4 } },
        { { "1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "1/64", "2 bars", "4 bars", "8 bars", "16 bars",
            "32 bars", "64 bars" },
          { 6, 5, 4, 3, 2, 1, 0, 7, 8, 9, 10, 11, 12 } },
        { { " 1/2 ", "2 BARS", "1/2" }, { 0, 2, 1 } }, // ties by index, case and spaces ignored
        { { "1/4", "Straight" }, {} },
        { { "2048", "4096", "8192" }, {} },
        { { "0/4", "1/4" }, {} },
        { { "1/0" }, {} },
        { {}, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Quendral::divisionDisplayOrder (c.items), c.order) << c.items.joinIntoString (",");
}

TEST_F (ParameterWidgetsTest, ADivisionComboListsShortestFirstAndAPickIsOneUndoStep)
{
    const juce::StringArray divisions { "1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "1/64" };
    // The names are passed in parameter order, longest first. The combo reverses them for display
    // only, so row and choice number differ.
    Quendral::LabeledCombo combo (host.parameters, "layer1.delay.division", "DIVISION", divisions);

    ASSERT_EQ (combo.box.getNumItems(), 7);
    EXPECT_EQ (combo.box.getItemText (0), "1/64");
    EXPECT_EQ (combo.box.getItemText (6), "1/1");
    EXPECT_EQ (combo.box.getText(), "1/8"); // the default, choice 3

    host.undoManager.clearUndoHistory();
    // Row 0 shows 1/64, which is choice 6 in the parameter. Writing the row number would have
    // stored 0, the choice for 1/1.
    combo.box.setSelectedItemIndex (0, juce::sendNotificationSync);
    EXPECT_EQ (raw ("layer1.delay.division"), 6.0f);
    // Gesture and undo step must match one to one, so that a single pick is a single edit for the
    // host and for the user.
    EXPECT_EQ (undoSteps().size(), 1);
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);

    host.undoManager.undo();
    EXPECT_EQ (raw ("layer1.delay.division"), 3.0f);
    Quendral::ParameterBinding::pollAllBindings();
    EXPECT_EQ (combo.box.getText(), "1/8");
    EXPECT_EQ (combo.box.getTooltip(),
               Quendral::parameterHelpText ("layer1.delay.division", "DIVISION") + Quendral::comboHelpSuffix);
}

TEST_F (ParameterWidgetsTest, AComboWithAPartialOrderShowsNothingForAnUnlistedChoice)
{
    // The order picks items by index: 4 is Void, 2 is Plate, and 9 lies beyond the five names and
    // is dropped, which leaves two rows.
    Quendral::LabeledCombo combo (host.parameters, "layer1.reverb.model", "MODEL",
                                  { "Room", "Hall", "Plate", "Cavern", "Void" }, { 4, 2, 9 });
    ASSERT_EQ (combo.box.getNumItems(), 2);
    EXPECT_EQ (combo.box.getItemText (0), "Void");
    // An id of 0 is how a combo box reports that nothing is selected. Hall stays in the parameter
    // although the box cannot show it.
    EXPECT_EQ (combo.box.getSelectedId(), 0); // default Hall is not listed
    setRaw ("layer1.reverb.model", 2.0f);
    Quendral::ParameterBinding::pollAllBindings();
    EXPECT_EQ (combo.box.getText(), "Plate");
}

// A grouped list bound by index would write the position of the row (Ramble is the seventh row
// and would read as "Step Seq 1"); bound by id it writes and shows the source itself.
TEST_F (ParameterWidgetsTest, AGroupedSourceBoxWritesAndShowsTheChosenSource)
{
    juce::ComboBox box;
    Quendral::fillModulationSourceCombo (box);
    Quendral::ComboBinding binding (host.parameters, "mod.slot1.source", box);

    // Item ids are the source index plus one, because 0 is reserved for no selection. Id 10
    // therefore writes 9.
    box.setSelectedId (10, juce::sendNotificationSync);
    EXPECT_EQ (box.getText(), "Ramble");
    EXPECT_EQ (raw ("mod.slot1.source"), 9.0f);

    // Goes through all sources in parameter order and compares the shown text with the name, so a
    // misplaced id in any group is caught.
    const juce::StringArray names = Quendral::ParameterLayout::modulationSourceNames();
    for (int source = 0; source < names.size(); ++source)
    {
        setRaw ("mod.slot1.source", (float) source);
        Quendral::ParameterBinding::pollAllBindings();
        EXPECT_EQ (box.getText(), names[source]) << source;
    }
}

TEST_F (ParameterWidgetsTest, AToggleFollowsAndWritesItsFlag)
{
    // The toggle is checked in both directions: a click writes the parameter, and a parameter
    // change reaches the button after a poll.
    auto toggle = Quendral::makeParameterToggle (host.parameters, "layer1.sample.reverse", "REVERSE");
    EXPECT_FALSE (toggle->getToggleState());
    toggle->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20); // the click arrives asynchronously
    EXPECT_EQ (raw ("layer1.sample.reverse"), 1.0f);
    setRaw ("layer1.sample.reverse", 0.0f);
    Quendral::ParameterBinding::pollAllBindings();
    EXPECT_FALSE (toggle->getToggleState());
    EXPECT_EQ (toggle->getTooltip(),
               Quendral::parameterHelpText ("layer1.sample.reverse", "REVERSE") + Quendral::toggleHelpSuffix);
}

TEST_F (ParameterWidgetsTest, ARightClickNeitherFlipsAToggleNorOpensTheQuickModulationCallOut)
{
    using namespace quendral::test;
    // The mouse events go through a real window here, because the buttons themselves must decide
    // which mouse button counts. Calling triggerClick would skip that decision.
    juce::Component content;
    content.setSize (300, 100);
    auto toggle = Quendral::makeParameterToggle (host.parameters, "layer1.sample.reverse", "REVERSE");
    toggle->setBounds (10, 10, 120, 24);
    Quendral::ModulationQuickButton mod (host.parameters, 13);
    mod.setBounds (150, 10, 40, 20);
    content.addAndMakeVisible (*toggle);
    content.addAndMakeVisible (mod);
    ScopedWindow window (content, { 60, 400, 300, 100 });

    clickThroughWindow (*toggle, rightButton);
    clickThroughWindow (mod, rightButton);
    // Clicks may take effect asynchronously, so messages are pumped before checking that nothing
    // happened. Without this the test could pass too early.
    pumpMessages (20);
    EXPECT_EQ (raw ("layer1.sample.reverse"), 0.0f);
    EXPECT_FALSE (mod.getCallOut().isOpen());

    // A left click on the same toggle does flip it, which proves that the simulated clicks arrive
    // and that the right click was really ignored.
    clickThroughWindow (*toggle, leftButton);
    pumpMessages (20);
    EXPECT_EQ (raw ("layer1.sample.reverse"), 1.0f);
}

// An unknown id must leave a widget that can still be built, edited, polled and painted. It shows
// itself as disabled and offers neither help nor a learn target.
TEST_F (ParameterWidgetsTest, WidgetsForAMissingParameterDrawDisabledAndDoNothing)
{
    Quendral::LabeledSlider knob (host.parameters, "layer1.no.such", "GONE");
    Quendral::LabeledCombo combo (host.parameters, "layer1.no.such", "GONE", { "A", "B" });
    Quendral::ParameterToggle toggle (host.parameters, "layer1.no.such", "GONE");
    // A null processor with a destination number must be accepted as well, and the timer callback
    // below runs in that state.
    knob.setModulationDestination (nullptr, 3);
    knob.setBounds (0, 0, 90, 110);

    EXPECT_FALSE (knob.slider.isEnabled());
    EXPECT_FALSE (combo.box.isEnabled());
    EXPECT_FALSE (toggle.isEnabled());
    EXPECT_TRUE (knob.slider.getTooltip().isEmpty());
    EXPECT_TRUE (combo.box.getTooltip().isEmpty());
    EXPECT_TRUE (knob.slider.learnParameterId.isEmpty());

    // Disabled widgets can still be changed from code, so these edits send notifications on
    // purpose to see whether anything gets through to the host.
    knob.slider.setValue (0.7, juce::sendNotificationSync);
    combo.box.setSelectedId (2, juce::sendNotificationSync);
    toggle.setToggleState (true, juce::sendNotificationSync);
    knob.timerCallback();
    Quendral::ParameterBinding::pollAllBindings();
    (void) quendral::test::paintComponent (knob);
    EXPECT_EQ (gestures.changes, 0);
    // No change may be recorded for undo either, or the user would meet a step that does nothing.
    EXPECT_EQ (host.undoManager.getNumActionsInCurrentTransaction(), 0);
}

//==============================================================================
TEST (ComboItems, RemovingAnItemKeepsHeadingsDisabledItemsAndTheSelection)
{
    juce::ComboBox box;
    Quendral::fillModulationSourceCombo (box);
    // Disabling one item and selecting another before the snapshot gives the removal two states to
    // preserve. A combo box has no call to remove a single item, so a rebuilt list could easily
    // lose them.
    box.setItemEnabled (7, false);
    box.setSelectedId (10, juce::dontSendNotification);
    const auto before = Quendral::snapshotComboItems (box);

    Quendral::removeComboItemKeepingLayout (box, 3);
    const auto after = Quendral::snapshotComboItems (box);
    // Exactly one row may disappear. Headings and separators are part of the snapshot, so losing
    // one would show up here.
    ASSERT_EQ (after.size() + 1, before.size());
    EXPECT_EQ (box.indexOfItemId (3), -1);
    EXPECT_EQ (box.getSelectedId(), 10);
    EXPECT_FALSE (box.isItemEnabled (7));
    int headings = 0;
    for (const auto& r : after)
        headings += r.isSectionHeading ? 1 : 0;
    // The four headings are LFO, WANDERING, STEP SEQUENCERS and PERFORMANCE.
    EXPECT_EQ (headings, 4);

    // An id the box does not hold changes nothing; removing the selection leaves none.
    Quendral::removeComboItemKeepingLayout (box, 99);
    EXPECT_EQ (Quendral::snapshotComboItems (box).size(), after.size());
    Quendral::removeComboItemKeepingLayout (box, 10);
    EXPECT_EQ (box.getSelectedId(), 0);
}

TEST (ComboItems, TheSourceListIsGroupedWithIdsOfTheSourceIndex)
{
    juce::ComboBox box;
    Quendral::fillModulationSourceCombo (box);
    juce::StringArray rows;
    // Flattens the list into readable text, with headings in brackets and items as name=id, so
    // that order, grouping and ids are all compared in one string. Separators are left out.
    for (const auto& r : Quendral::snapshotComboItems (box))
        if (!r.isSeparator)
            rows.add (r.isSectionHeading ? "[" + r.text + "]" : r.text + "=" + juce::String (r.itemId));
    // The ids follow the parameter's source order and not the rows: Ramble sits right after
    // Wander, yet has id 10 for source 9. Regrouping the list must leave the ids alone, since the
    // binding turns them into parameter values.
    EXPECT_EQ (
        rows.joinIntoString (","),
        "Off=1,[LFO],LFO 1=2,LFO 2=3,LFO 3=4,LFO 4=5,[WANDERING],Wander=6,Ramble=10,Meander=11,Deviate=12,"
        "[STEP SEQUENCERS],Step Seq 1=13,Step Seq 2=14,[PERFORMANCE],Velocity=7,Mod Wheel=8,Amp Envelope=9");
}

TEST (OverlayTest, TheNearestAncestorWithThePropertyDecides)
{
    // Builds a chain of three, top, middle and child, to show how the lookup climbs through the
    // parents.
    juce::Component top, middle, child;
    top.addChildComponent (middle);
    middle.addChildComponent (child);
    EXPECT_FALSE (Quendral::isOverlayOpen (child));

    top.getProperties().set ("quenOverlayOpen", true);
    EXPECT_TRUE (Quendral::isOverlayOpen (child));
    // The lookup stops at the first ancestor that has the property, even if its value is false.
    // The true value on top is then no longer reached.
    middle.getProperties().set ("quenOverlayOpen", false);
    EXPECT_FALSE (Quendral::isOverlayOpen (child));
    child.getProperties().set ("quenOverlayOpen", true); // the component itself does not count
    EXPECT_FALSE (Quendral::isOverlayOpen (child));
}

//==============================================================================
TEST (ParameterHelpText, ChoosesTheSentenceByIdThenSuffixThenFallback)
{
    const juce::String fallback = Quendral::fallbackHelpSentence;
    // The number in an id does not matter for a suffix match, so mod.lfo3.fade finds the general
    // fade sentence. The source kind does matter: range has a sentence for meander but not for an
    // LFO, and rate reads differently for lfo2 and deviate. Matching is case-sensitive, so
    // "Global.outputGain" gets the fallback. An empty caption still leaves the full stop and space
    // in front.
    const struct
    {
        const char* id;
        const char* caption;
        juce::String expected;
    } cases[] = {
        { "global.outputGain", "MASTER",
          "MASTER. Final plugin output level after the layer engine and safety limiter." },
        { "layer1.engine.mode", "MODE",
          "MODE. Selects the active resynthesis engine: Granular, Spectral Stretch or Transwave." },
        { "layer1.sample.bypassEngine", "BYPASS",
          "BYPASS. Bypasses granular, spectral or transwave resynthesis and plays the sample directly "
          "through the "
          "envelope and effects." },
        { "mod.lfo3.fade", "FADE", "FADE. Fades modulation depth in after the LFO is restarted." },
        { "mod.lfo1.smoothness", "X", "X. " + fallback },
        { "mod.lfo1.range", "X", "X. " + fallback },
        { "mod.seq1.step03", "X", "X. " + fallback },
        { "mod.meander.range", "RANGE",
          "RANGE. Scales the maximum excursion of this wandering modulation source." },
        { "mod.wander.shape", "X", "X. " + fallback },
        { "layer1.sample.start", "X", "X. " + fallback },
        { "layer1.transwave.position", "X", "X. " + fallback },
        { "", "", ". " + fallback },
        { "Global.outputGain", "X", "X. " + fallback },
        { "mod.lfo2.rate", "RATE",
          "RATE. Free-running LFO frequency. This control is hidden when Timing is Sync." },
        { "mod.deviate.rate", "RATE",
          "RATE. How frequently this wandering source chooses a new target in Free timing mode." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Quendral::parameterHelpText (c.id, c.caption), c.expected) << c.id;
}

TEST (ParameterHelpText, EveryEngineIsNamedWhereTheEngineIsChosenOrBypassed)
{
    // These two texts name the engines in plain words, so adding or renaming an engine means
    // editing both sentences. Lower-casing the text keeps the check independent of how the names
    // are capitalised.
    for (auto* id : { "layer1.engine.mode", "layer1.sample.bypassEngine" })
    {
        const auto text = Quendral::parameterHelpText (id, "X").toLowerCase();
        for (auto* engine : { "granular", "spectral", "transwave" })
            EXPECT_TRUE (text.contains (engine)) << id << " " << engine;
    }
}
} // namespace
