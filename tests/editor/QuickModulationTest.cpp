/*
 * Checks how a quick-modulation editor picks one matrix slot for a destination, when it writes to
 * that slot, and how long its call-out lives. The fixture tests fill slots through route, build an
 * editor or button on the same parameters, drive its controls directly and read the raw values
 * back. The slot is chosen as the editor is built, which changes no slot value; picking a source
 * is what claims it, as one undo step. The lifetime tests at the end are about ownership instead:
 * who deletes the call-out, and that this happens before the parameters go.
 */
#include "core/QuendralAudioProcessor.h"
#include "editor/ModulationQuickButton.h"
#include "support/ParameterHost.h"

#include <gtest/gtest.h>

namespace
{
namespace Layout = Quendral::ParameterLayout;
using quendral::test::ParameterHost;

constexpr int cutoff = 13; // "Filter Cutoff"

class QuickModulationTest : public ::testing::Test
{
public:
    // Takes a plain value, such as source 7, and converts it to the 0 to 1 form that
    // setValueNotifyingHost expects. The ASSERT returns from this helper alone, so the calling
    // test runs on after an unknown id.
    void set (const char* id, float value)
    {
        auto* p = host.parameters.getParameter (id);
        ASSERT_NE (p, nullptr) << id;
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    float raw (const char* id) { return host.parameters.getRawParameterValue (id)->load(); }

    // Slots count from 0 here but from 1 in the parameter ids, so route (1, ...) fills mod.slot2.
    // A route is live only when it is enabled and its source is not 0.
    void route (int slot, bool enabled, int source, int destination, float amount = 0.5f)
    {
        const auto n = (size_t) slot;
        set (Layout::slotIds.enabled[n], enabled ? 1.0f : 0.0f);
        set (Layout::slotIds.source[n], (float) source);
        set (Layout::slotIds.destination[n], (float) destination);
        set (Layout::slotIds.amount[n], amount);
    }

    // Flattens the matrix to four values a slot in a fixed order, so that two snapshots can be
    // compared with one EXPECT_EQ.
    std::vector<float> allSlotValues()
    {
        std::vector<float> values;
        for (size_t n = 0; n < (size_t) Layout::numSlots; ++n)
            for (auto* id : { Layout::slotIds.enabled[n], Layout::slotIds.source[n],
                              Layout::slotIds.destination[n], Layout::slotIds.amount[n] })
                values.push_back (raw (id));
        return values;
    }

    ParameterHost host;
};

TEST_F (QuickModulationTest, SlotChoiceKeepsLiveAndDisabledRoutesOfOtherDestinations)
{
    const struct
    {
        const char* name;
        std::function<void (QuickModulationTest&)> arrange;
        int slot;
        bool isNew;
    } cases[] = {
        { "all empty: the first slot, new", [] (QuickModulationTest&) {}, 0, true },
        { "a live route to it wins over an earlier disabled one",
          [] (QuickModulationTest& t)
          {
              t.route (2, false, 3, cutoff);
              t.route (5, true, 1, cutoff);
          },
          5, false },
        { "its own disabled route is edited, not replaced",
          [] (QuickModulationTest& t) { t.route (4, false, 3, cutoff); }, 4, false },
        { "live and disabled routes elsewhere are kept; the first truly empty slot is taken",
          [] (QuickModulationTest& t)
          {
              t.route (0, true, 1, 20);
              t.route (1, false, 2, 21);
              t.route (2, false, 0, 22); // no source: routes nothing, but not empty either
          },
          3, true },
        { "with no empty slot, one that routes nothing",
          [] (QuickModulationTest& t)
          {
              // Even slots are live and odd ones disabled. The destinations run from 1 to 12 and
              // so stay clear of cutoff, 13, which would make a slot match as the destination's
              // own route.
              for (int s = 0; s < Layout::numSlots; ++s)
                  t.route (s, s % 2 == 0, 1 + s % 13, 1 + s % 12);
              // The loop left slot 17 disabled but with a source. Now it is enabled with source 0,
              // the one slot here without a source.
              t.route (17, true, 0, 22);
          },
          17, true },
        { "all busy with live or disabled routes: none",
          [] (QuickModulationTest& t)
          {
              for (int s = 0; s < Layout::numSlots; ++s)
                  t.route (s, s % 2 == 0, 1 + s % 13, 1 + s % 12);
          },
          -1, false },
    };

    for (const auto& c : cases)
    {
        // The cases share one host, so each starts from emptied slots; a leftover route would
        // change the choice.
        for (int s = 0; s < Layout::numSlots; ++s)
            route (s, false, 0, 0, 0.0f);
        c.arrange (*this);
        // Taken after arrange and before the choice, so a write by the chooser or by the editor's
        // constructor shows up below.
        const auto before = allSlotValues();

        const auto choice = Quendral::chooseQuickModSlot (host.parameters, cutoff);
        EXPECT_EQ (choice.slot, c.slot) << c.name;
        EXPECT_EQ (choice.isNewRoute, c.isNew) << c.name;

        // Opening the editor writes nothing, whatever it chose.
        Quendral::QuickModEditor editor (host.parameters, cutoff);
        EXPECT_EQ (editor.getSlot(), c.slot) << c.name;
        EXPECT_EQ (allSlotValues(), before) << c.name;
        // -1 means that no slot could be used. The editor can still be built and says why in its
        // message.
        if (c.slot < 0)
        {
            EXPECT_EQ (editor.message.getText(),
                       "All 24 modulation slots are in use. Clear a matrix slot first.");
            EXPECT_EQ (editor.getWidth(), 390);
        }
    }
}

TEST_F (QuickModulationTest, PickingASourceClaimsTheSlotAsOneNamedUndoStep)
{
    route (0, true, 1, 20, 0.3f);
    route (1, false, 7, 0, 0.8f); // routes nothing: taken, and its stale values cleared
    route (2, false, 4, 21, 0.9f);
    // Live routes fill the rest, which leaves slot 1 as the candidate: slot 2 is disabled but has
    // a source and a destination, so it is kept.
    for (int s = 3; s < Layout::numSlots; ++s)
        route (s, true, 2, 22);

    // An unrelated edit just before, as a knob drag leaves it.
    Quendral::performUndoStep (
        host.parameters, {},
        [this] { Quendral::setParameterAsGesture (host.parameters, "layer1.filter.resonance", 4.0f); });

    Quendral::QuickModEditor editor (host.parameters, cutoff);
    ASSERT_EQ (editor.getSlot(), 1);
    EXPECT_FALSE (editor.isClaimed());
    // Choosing a slot does not claim it. Until a source is picked there is no route whose depth
    // could be set.
    EXPECT_FALSE (editor.depthSlider.isEnabled());
    // Item ids are the source number plus one, because a ComboBox reserves id 0 for no selection.
    // Id 1 is source 0, and id 11 below is source 10.
    EXPECT_EQ (editor.sourceBox.getSelectedId(), 1);

    editor.sourceBox.setSelectedId (11, juce::sendNotificationSync); // Meander
    EXPECT_TRUE (editor.isClaimed());
    EXPECT_EQ (raw ("mod.slot2.source"), 10.0f);
    EXPECT_EQ (raw ("mod.slot2.enabled"), 1.0f);
    EXPECT_EQ (raw ("mod.slot2.destination"), (float) cutoff);
    // The 0.8 left in the slot is reset, so the new route starts without depth.
    EXPECT_EQ (raw ("mod.slot2.amount"), 0.0f);
    EXPECT_TRUE (editor.depthSlider.isEnabled());
    EXPECT_TRUE (editor.unipolarToggle.isEnabled());

    const auto steps = host.undoManager.getUndoDescriptions();
    ASSERT_GE (steps.size(), 2);
    // Index 0 is the step that undo takes back next. The resonance edit has to stay a separate
    // step below it.
    EXPECT_EQ (steps[0], "Quick modulation");

    // One undo takes back the whole pick and nothing else.
    host.undoManager.undo();
    // The slot's four values return together, stale source 7 and amount 0.8 included. A pick split
    // into several steps, or merged with the resonance edit, would fail one of these checks.
    EXPECT_EQ (raw ("mod.slot2.source"), 7.0f);
    EXPECT_EQ (raw ("mod.slot2.enabled"), 0.0f);
    EXPECT_EQ (raw ("mod.slot2.destination"), 0.0f);
    EXPECT_NEAR (raw ("mod.slot2.amount"), 0.8f, 1.0e-6f);
    EXPECT_NEAR (raw ("layer1.filter.resonance"), 4.0f, 1.0e-4f);
    EXPECT_NEAR (raw ("mod.slot1.amount"), 0.3f, 1.0e-6f);
    EXPECT_NEAR (raw ("mod.slot3.amount"), 0.9f, 1.0e-6f);
}

TEST_F (QuickModulationTest, OffSwitchesTheRouteOffAndClearRouteEmptiesIt)
{
    route (3, true, 2, cutoff, -0.4f);
    Quendral::QuickModEditor editor (host.parameters, cutoff);
    ASSERT_EQ (editor.getSlot(), 3);
    EXPECT_EQ (editor.sourceBox.getText(), "LFO 2");

    // Id 1 is source 0: the route is switched off and loses its source, but the editor stays on
    // slot 3, as the next pick shows.
    editor.sourceBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (raw ("mod.slot4.enabled"), 0.0f);
    EXPECT_EQ (raw ("mod.slot4.source"), 0.0f);
    EXPECT_FALSE (editor.enabledToggle->getToggleState());

    editor.sourceBox.setSelectedId (7, juce::sendNotificationSync); // Velocity
    EXPECT_EQ (raw ("mod.slot4.enabled"), 1.0f);
    // Source 6 shows as unipolar and the user can't change it. Source 12 below is locked the other
    // way, with the toggle off.
    EXPECT_TRUE (editor.unipolarToggle.getToggleState());
    EXPECT_FALSE (editor.unipolarToggle.isEnabled());

    editor.sourceBox.setSelectedId (13, juce::sendNotificationSync); // Step Seq 1
    EXPECT_FALSE (editor.unipolarToggle.getToggleState());
    EXPECT_FALSE (editor.unipolarToggle.isEnabled());

    // triggerClick posts the click as a message, so the loop must run before the values are read.
    editor.clearButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    for (auto* id : { "mod.slot4.enabled", "mod.slot4.source", "mod.slot4.destination", "mod.slot4.amount" })
        EXPECT_EQ (raw (id), 0.0f) << id;
    EXPECT_EQ (host.undoManager.getUndoDescription(), "Quick modulation");
}

TEST_F (QuickModulationTest, TheUnipolarToggleWritesTheSourcesFlag)
{
    route (0, true, 3, cutoff);
    Quendral::QuickModEditor editor (host.parameters, cutoff);
    EXPECT_TRUE (editor.unipolarToggle.isEnabled());
    EXPECT_FALSE (editor.unipolarToggle.getToggleState());
    // Setting the state silently and then calling onClick runs the handler once, with the new
    // state already in place.
    editor.unipolarToggle.setToggleState (true, juce::dontSendNotification);
    editor.unipolarToggle.onClick();
    EXPECT_EQ (raw ("mod.lfo3.unipolar"), 1.0f);
}

TEST_F (QuickModulationTest, AnLfoRateListLeavesOutThatLfo)
{
    Quendral::QuickModEditor editor (host.parameters, 29); // LFO 2 Rate
    // Id 3 is source 2, LFO 2 itself. Source 1, id 2, must still be offered.
    EXPECT_EQ (editor.sourceBox.indexOfItemId (3), -1);
    EXPECT_GE (editor.sourceBox.indexOfItemId (2), 0);
    EXPECT_TRUE (editor.title.getText().startsWith ("QUICK MOD: "));
}

TEST_F (QuickModulationTest, TheButtonLightsOnlyForLiveRoutes)
{
    Quendral::ModulationQuickButton button (host.parameters, cutoff);
    EXPECT_EQ (button.getTooltip(), "Quickly assign a modulation source and signed depth to Filter Cutoff.");
    // Enabled without a source, then a source without enabled: neither lights the button. The
    // timer callback is called directly, so the test need not wait for the timer.
    route (6, true, 0, cutoff);
    button.timerCallback();
    EXPECT_FALSE (button.getToggleState());
    route (7, false, 2, cutoff);
    button.timerCallback();
    EXPECT_FALSE (button.getToggleState());
    route (8, true, 2, cutoff);
    button.timerCallback();
    EXPECT_TRUE (button.getToggleState());
    // No route goes to 14, so the light must go out although slot 8 is still live.
    button.setDestination (14);
    button.timerCallback();
    EXPECT_FALSE (button.getToggleState());
}

// The plug-in window closes with the call-out open and the host deletes the processor next. The
// call-out went with the editor; nothing is left to touch the freed parameters (AddressSanitizer
// builds report any access).
TEST (QuickModulationLifetime, ClosingTheWindowAndDeletingTheProcessorWithTheCallOutOpen)
{
    // Held by pointer so that the test can delete it while hostWindow still exists.
    auto processor = std::make_unique<QuendralAudioProcessor>();
    juce::Component hostWindow; // the host's window, which outlives the editor
    hostWindow.setBounds (0, 0, 900, 600);

    auto editor = std::make_unique<juce::Component>();
    editor->setBounds (hostWindow.getLocalBounds());
    hostWindow.addAndMakeVisible (*editor);
    auto button = std::make_unique<Quendral::ModulationQuickButton> (processor->parameters, cutoff);
    button->setBounds (100, 100, 40, 20);
    editor->addAndMakeVisible (*button);

    button->showQuickModEditor();
    ASSERT_TRUE (button->getCallOut().isOpen());
    auto* box = button->getCallOut().getBox();
    // The box sits in the host's window, not in the editor, so its life depends on the button that
    // owns it and not on the editor's child list.
    EXPECT_EQ (box->getParentComponent(), &hostWindow);
    EXPECT_EQ (juce::Component::getNumCurrentlyModalComponents(), 1);

    // The editor owns the button and with it the call-out.
    const juce::Component::SafePointer<juce::Component> watch (box);
    button.reset();
    editor.reset();
    EXPECT_EQ (watch.getComponent(), nullptr);
    EXPECT_EQ (hostWindow.getNumChildComponents(), 0);

    processor.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    // Polls whatever bindings remain; one left over from the call-out would read the deleted
    // parameters here.
    Quendral::ParameterBinding::pollAllBindings();
    EXPECT_EQ (juce::Component::getNumCurrentlyModalComponents(), 0);
}

TEST (QuickModulationLifetime, ADismissedCallOutIsDeletedByItsOwner)
{
    ParameterHost host;
    juce::Component window;
    window.setBounds (0, 0, 900, 600);
    // Declared before the button and so destroyed after it, because the button is given this
    // owner's address.
    Quendral::OwnedCallOut owner;
    Quendral::ModulationQuickButton button (host.parameters, cutoff);
    button.setCallOutOwner (&owner);
    button.setBounds (100, 100, 40, 20);
    window.addAndMakeVisible (button);

    button.showQuickModEditor();
    ASSERT_TRUE (owner.isOpen());
    // The box is closed through a message, so the loop has to run before the owner is checked.
    owner.getBox()->dismiss();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_FALSE (owner.isOpen());
    // The child that remains is the button.
    EXPECT_EQ (window.getNumChildComponents(), 1);
}
} // namespace
