/*
 * Routes a modulation source to one destination without a visit to the matrix.
 * ModulationQuickButton polls the slots to light itself, and a click launches a QuickModEditor in
 * a call-out. The editor picks its slot once, in the constructor, through chooseQuickModSlot, and
 * its route edits then go to that slot's parameters. A slot that is new to the destination stays
 * unclaimed, and unwritten, until sourceChosen receives a real source and claimSlot takes it over.
 */
#include "editor/ModulationQuickButton.h"

#include "core/ParameterEdits.h"
#include "core/ParameterLayout.h"
#include "editor/ComboItems.h"
#include "theme/ThemedColours.h"

namespace Quendral
{
namespace
{
namespace Layout = ParameterLayout;

int readIndex (const juce::AudioProcessorValueTreeState& state, const char* id)
{
    if (auto* raw = state.getRawParameterValue (id))
        return juce::roundToInt (raw->load());
    return 0;
}

bool readFlag (const juce::AudioProcessorValueTreeState& state, const char* id)
{
    if (auto* raw = state.getRawParameterValue (id))
        return raw->load() >= 0.5f;
    return false;
}

struct SlotView
{
    bool enabled;
    int source, destination;
};

SlotView readSlot (const juce::AudioProcessorValueTreeState& state, int slot)
{
    // Looks all three parameters up by id on each call; the polled button keeps the value pointers
    // in slotValues instead.
    const auto n = (size_t) slot;
    return { readFlag (state, Layout::slotIds.enabled[n]), readIndex (state, Layout::slotIds.source[n]),
             readIndex (state, Layout::slotIds.destination[n]) };
}

// The unipolar flag of a source item id (source index + 1), or null for sources without one.
const char* unipolarIdForItem (int itemId)
{
    // LFO items 2 to 5 map to LFO indices 0 to 3, so item 4 reads index 2. The four wander sources
    // are not contiguous: items 7 to 9 lie between the first and the second.
    if (itemId >= 2 && itemId <= 5)
        return Layout::lfoIds.unipolar[(size_t) (itemId - 2)];
    switch (itemId)
    {
        case 6:
            return Layout::wanderIds.unipolar[0];
        case 10:
            return Layout::wanderIds.unipolar[1];
        case 11:
            return Layout::wanderIds.unipolar[2];
        case 12:
            return Layout::wanderIds.unipolar[3];
        default:
            return nullptr;
    }
}

// These sources have no unipolar parameter but are unipolar by nature, so refreshUnipolar shows
// them ticked and locked.
bool isPerformanceItem (int itemId)
{
    return itemId >= 7 && itemId <= 9;
}

void themed (juce::Label& label, juce::uint32 colour)
{
    QuenTheme::setThemedColour (label, juce::Label::textColourId, juce::Colour (colour));
}
} // namespace

//==============================================================================
QuickModSlotChoice chooseQuickModSlot (const juce::AudioProcessorValueTreeState& state,
                                       ModulationDestination d)
{
    // Scans from slot 0 upwards, so among equal candidates the lowest slot wins.
    const auto find = [&state] (auto&& matches)
    {
        for (int slot = 0; slot < Layout::numSlots; ++slot)
            if (matches (readSlot (state, slot)))
                return slot;
        return -1;
    };

    // The order of the searches is the priority. If slot 3 holds a switched-off route to d and
    // slot 7 a live one, slot 7 is returned, so the editor opens on the route that is heard.
    if (const int live = find ([d] (SlotView s) { return s.enabled && s.source > 0 && s.destination == d; });
        live >= 0)
        return { live, false };
    // A slot that points to d without a source matches here too. It counts as an existing route,
    // so its stored depth is kept rather than reset by claimSlot.
    if (const int own = find ([d] (SlotView s) { return s.destination == d; }); own >= 0)
        return { own, false };
    if (const int empty = find ([] (SlotView s) { return s.source == 0 && s.destination == 0; }); empty >= 0)
        return { empty, true };
    // A slot without a source or without a destination routes nothing, switched on or not.
    if (const int idle = find ([] (SlotView s) { return s.source == 0 || s.destination == 0; }); idle >= 0)
        return { idle, true };
    return {};
}

void setParameterValue (juce::AudioProcessorValueTreeState& state, const juce::String& id, float realValue)
{
    setParameterAsGesture (state, id, realValue);
}

//==============================================================================
QuickModEditor::QuickModEditor (juce::AudioProcessorValueTreeState& s, ModulationDestination d)
    : state (s), destination (d)
{
    title.setText ("QUICK MOD: " + modulationDestinationName (destination), juce::dontSendNotification);
    title.setFont (juce::Font (14.0f));
    themed (title, 0xff65eaff);
    addAndMakeVisible (title);

    const auto choice = chooseQuickModSlot (state, destination);
    slot = choice.slot;
    unclaimed = choice.isNewRoute;

    // In this state enabledToggle and depthBinding stay null and no handlers are set, so code that
    // uses them must test slot first, as resized does when setSize calls it.
    if (slot < 0)
    {
        message.setText ("All 24 modulation slots are in use. Clear a matrix slot first.",
                         juce::dontSendNotification);
        themed (message, 0xffffa84d);
        message.setJustificationType (juce::Justification::centred);
        addAndMakeVisible (message);
        setSize (390, 110);
        return;
    }

    const auto n = (size_t) slot;
    enabledToggle = makeParameterToggle (state, Layout::slotIds.enabled[n], "Enabled");
    enabledToggle->getBinding().setUndoStepName (undoStepName);
    addAndMakeVisible (*enabledToggle);

    sourceLabel.setText ("Source", juce::dontSendNotification);
    themed (sourceLabel, 0xffd7eaff);
    addAndMakeVisible (sourceLabel);

    fillModulationSourceCombo (sourceBox);
    // Destinations 28 to 31 are the LFO rates and items 2 to 5 the LFOs: destination 30 removes
    // item 30 - 26 = 4, which is source 3.
    if (destination >= 28 && destination <= 31)
        removeComboItemKeepingLayout (sourceBox, destination - 26); // an LFO does not modulate its own rate
    addAndMakeVisible (sourceBox);

    unipolarToggle.setButtonText ("Unipolar source");
    unipolarToggle.setTooltip (
        "Changes the selected LFO or Wander source globally. Velocity, Mod Wheel and Amp "
        "Envelope are already unipolar.");
    unipolarToggle.setColour (juce::ToggleButton::textColourId, juce::Colours::white);
    addAndMakeVisible (unipolarToggle);

    depthLabel.setText ("Signed depth (+/-)", juce::dontSendNotification);
    themed (depthLabel, 0xffd7eaff);
    addAndMakeVisible (depthLabel);

    depthSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    depthSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 68, 22);
    depthSlider.setTooltip ("Positive depth follows the source; negative depth inverts it.");
    depthBinding = std::make_unique<SliderBinding> (state, Layout::slotIds.amount[n], depthSlider);
    depthBinding->setUndoStepName (undoStepName);
    // A double-click, or a single click with Alt held, returns the depth to zero.
    depthSlider.setDoubleClickReturnValue (true, 0.0, juce::ModifierKeys::altModifier);
    addAndMakeVisible (depthSlider);

    addAndMakeVisible (clearButton);

    // An unclaimed slot shows "None" even if it still stores a source without a destination. The
    // controls are filled before the handlers are attached and without notification, so opening
    // the editor writes no parameter.
    sourceBox.setSelectedId (unclaimed ? 1 : readSlot (state, slot).source + 1, juce::dontSendNotification);
    refreshUnipolar();
    showClaimed();

    sourceBox.onChange = [this] { sourceChosen(); };
    unipolarToggle.onClick = [this] { unipolarClicked(); };
    clearButton.onClick = [this] { clearRoute(); };

    // Comes last because it triggers resized, which dereferences enabledToggle.
    setSize (430, 220);
}

QuickModEditor::~QuickModEditor() = default;

// Depth and the switch act on a route; until a source makes one they have nothing to act on.
void QuickModEditor::showClaimed()
{
    depthSlider.setEnabled (!unclaimed);
    enabledToggle->setEnabled (!unclaimed);
}

// Takes the slot over for this destination. It is called inside the caller's undo step, so the
// reset and the new route are undone together.
void QuickModEditor::claimSlot()
{
    const auto n = (size_t) slot;
    if (unclaimed)
    {
        // Each parameter changes on its own, so the slot is switched off first and its leftover
        // source and depth are zeroed before the destination is written. Otherwise an old source
        // could briefly drive the new destination at an old depth.
        setParameterValue (state, Layout::slotIds.enabled[n], 0.0f);
        setParameterValue (state, Layout::slotIds.source[n], 0.0f);
        setParameterValue (state, Layout::slotIds.amount[n], 0.0f);
        unclaimed = false;
        showClaimed();
    }
    // Written for a slot already claimed too, so that choosing a source also points the slot at
    // this editor's destination again.
    setParameterValue (state, Layout::slotIds.destination[n], (float) destination);
}

void QuickModEditor::sourceChosen()
{
    const int id = sourceBox.getSelectedId();
    const bool off = id <= 1;
    // Picking "None" while nothing is claimed leaves the slot untouched and creates no undo step.
    if (!(off && unclaimed))
    {
        const ScopedUndoStep step (state, undoStepName);
        claimSlot();
        const auto n = (size_t) slot;
        // Item 5 stores source 4 and switches the slot on. "None" on a claimed slot stores source
        // 0 and switches it off, but keeps destination and depth, so chooseQuickModSlot can find
        // the slot again for this destination.
        setParameterValue (state, Layout::slotIds.source[n], off ? 0.0f : (float) (id - 1));
        setParameterValue (state, Layout::slotIds.enabled[n], off ? 0.0f : 1.0f);
        enabledToggle->setToggleState (!off, juce::dontSendNotification);
    }
    refreshUnipolar();
}

void QuickModEditor::refreshUnipolar()
{
    const int id = sourceBox.getSelectedId();
    if (auto* unipolarId = unipolarIdForItem (id))
    {
        unipolarToggle.setEnabled (true);
        unipolarToggle.setToggleState (readFlag (state, unipolarId), juce::dontSendNotification);
    }
    else
    {
        // With no flag to edit, the toggle only informs: ticked for items 7 to 9, unticked for
        // "None".
        unipolarToggle.setEnabled (false);
        unipolarToggle.setToggleState (isPerformanceItem (id), juce::dontSendNotification);
    }
}

void QuickModEditor::unipolarClicked()
{
    if (auto* unipolarId = unipolarIdForItem (sourceBox.getSelectedId()))
    {
        // The flag belongs to the source, not to the slot, so every route that uses this source
        // follows the change.
        const ScopedUndoStep step (state, undoStepName);
        setParameterValue (state, unipolarId, unipolarToggle.getToggleState() ? 1.0f : 0.0f);
    }
}

void QuickModEditor::clearRoute()
{
    // An unclaimed slot was never written by this editor, so there is nothing to clear and the
    // call-out just closes.
    if (slot >= 0 && !unclaimed)
    {
        const ScopedUndoStep step (state, undoStepName);
        const auto n = (size_t) slot;
        for (auto* id : { Layout::slotIds.enabled[n], Layout::slotIds.source[n],
                          Layout::slotIds.destination[n], Layout::slotIds.amount[n] })
            setParameterValue (state, id, 0.0f);
    }
    // The box is null when the editor is used outside a call-out. dismiss posts a message instead
    // of deleting at once, so this editor still exists when the click handler returns.
    if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
        box->dismiss();
}

void QuickModEditor::paint (juce::Graphics& g)
{
    g.fillAll (QuenTheme::remapColour (juce::Colour (0xff080c19)));
    g.setColour (QuenTheme::remapColour (juce::Colour (0xff315183)));
    g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (1.0f), 7.0f, 1.0f);
}

void QuickModEditor::resized()
{
    const auto cut = [] (juce::Rectangle<int>& area, int amount, bool fromTop)
    {
        return fromTop ? area.removeFromTop (juce::jmax (0, amount))
                       : area.removeFromLeft (juce::jmax (0, amount));
    };

    // At the full size of 430 x 220 the content is 406 x 196. Title, gap and the three rows take
    // 26 + 4 + 42 + 34 + 48 = 154, which leaves 42 at the bottom for the 34 high strip of the
    // clear button.
    auto content = getLocalBounds().reduced (12);
    const auto whole = content;
    title.setBounds (cut (content, 26, true));
    cut (content, 4, true);

    if (slot < 0)
    {
        message.setBounds (content);
        return;
    }

    auto row1 = cut (content, 42, true);
    sourceLabel.setBounds (cut (row1, 70, false));
    sourceBox.setBounds (cut (row1, 250, false).reduced (2, 6));

    auto row2 = cut (content, 34, true);
    enabledToggle->setBounds (cut (row2, 110, false).reduced (2));
    unipolarToggle.setBounds (cut (row2, 180, false).reduced (2));

    auto row3 = cut (content, 48, true);
    depthLabel.setBounds (cut (row3, 126, false));
    depthSlider.setBounds (row3.reduced (2, 5));

    // Measured from the bottom right corner of the whole area rather than from what the rows left
    // over, so the button stays in its corner if the rows change.
    clearButton.setBounds (whole.withTrimmedTop (juce::jmax (0, whole.getHeight() - 34))
                               .withTrimmedLeft (juce::jmax (0, whole.getWidth() - 120))
                               .reduced (2));
}

//==============================================================================
ModulationQuickButton::ModulationQuickButton (juce::AudioProcessorValueTreeState& s, ModulationDestination d)
    : LeftClickButton<juce::TextButton> ("MOD"), state (s), destination (d)
{
    // The toggle state means "lit" and belongs to timerCallback; a click must not flip it.
    setClickingTogglesState (false);
    setTooltip (tooltipFor (destination));
    onClick = [this] { showQuickModEditor(); };

    // Parameters missing from the state leave null pointers, which timerCallback reads as 0, so
    // such a slot never lights the button.
    for (size_t n = 0; n < slotValues.size(); ++n)
        slotValues[n] = { state.getRawParameterValue (Layout::slotIds.enabled[n]),
                          state.getRawParameterValue (Layout::slotIds.source[n]),
                          state.getRawParameterValue (Layout::slotIds.destination[n]) };
}

ModulationQuickButton::~ModulationQuickButton() = default;

juce::String ModulationQuickButton::tooltipFor (ModulationDestination d)
{
    return "Quickly assign a modulation source and signed depth to " + modulationDestinationName (d) + ".";
}

void ModulationQuickButton::setDestination (ModulationDestination d)
{
    if (d == destination)
        return;
    // The lit state still belongs to the old destination until the next timerCallback. An editor
    // already open keeps the destination it was built with.
    destination = d;
    setTooltip (tooltipFor (destination));
    repaint();
}

void ModulationQuickButton::showQuickModEditor()
{
    // The call-out becomes a child of the top-level component, so the button's bounds have to be
    // given in that component's coordinates.
    auto* top = getTopLevelComponent();
    const auto area = top->getLocalArea (this, getLocalBounds());

    // In a plug-in the top level is the host's wrapper, which knows nothing of the editor's look.
    auto content = std::make_unique<QuickModEditor> (state, destination);
    // Has to happen before launch, as the pointer is empty once the content has been moved.
    content->setLookAndFeel (&getLookAndFeel());
    getCallOut().launch (std::move (content), area, top).setLookAndFeel (&getLookAndFeel());
}

void ModulationQuickButton::timerCallback()
{
    const auto read = [] (const std::atomic<float>* value)
    { return value != nullptr ? value->load() : 0.0f; };

    // The test is the same as for a live route in chooseQuickModSlot; keep the two alike, or a lit
    // button could open on another slot. Depth is not considered, so a live route at zero depth
    // lights the button as well.
    bool lit = false;
    for (const auto& slot : slotValues)
        if (read (slot.enabled) >= 0.5f && juce::roundToInt (read (slot.source)) > 0 &&
            juce::roundToInt (read (slot.destination)) == destination)
        {
            lit = true;
            break;
        }
    setToggleState (lit, juce::dontSendNotification);
}
} // namespace Quendral
