/*
 * Runs one row of the MIDI page's slot table and builds the SET menu from which a row gets its
 * parameter. Data moves in a circle: a refresh copies the slot from the Manager into cached texts
 * and control states, and a user's change reads the controls back into a newly fetched slot that
 * is written through the page's edit step. Painting uses the cached fields, so a row shows the
 * state of its last refresh. The SET menu and the handler of its result share one numbering, the
 * target's index plus one, and must change together.
 */
#include "midi/MidiSettingsPage.h"

#include "midi/LearnSlider.h"
#include "theme/ThemedColours.h"

namespace Quendral
{
namespace
{
// Keeps the order of first appearance, which becomes the order of the sections and sub-groups in
// the SET menu.
void appendUnique (juce::StringArray& list, const juce::String& s)
{
    if (!list.contains (s))
        list.add (s);
}
} // namespace

// The handlers capture this, which is sound because the controls that hold them are members of the
// row. The closing refresh() gives the controls their first state, so the Manager must be ready to
// answer for this slot when the row is built.
MidiSettingsPage::Row::Row (MidiSettingsPage& p, int index) : page (p), manager (p.manager), slotIndex (index)
{
    setButton.setTooltip (
        "SET chooses the parameter this slot controls. A slot that already has a controller is "
        "re-pointed at once; an empty slot then waits for you to move a MIDI controller.");
    learnButton.setTooltip (
        "LEARN listens for the next MIDI CC or Pitch Bend message and remembers its channel. "
        "Choose a parameter with SET first. Click again to cancel.");
    channelBox.setTooltip (
        "OMNI accepts the controller on every MIDI channel; 1-16 restrict it to one channel.");
    invertButton.setTooltip ("INVERT reverses the controller: its minimum sets the parameter to maximum.");
    pickupButton.setTooltip (
        "PICKUP (soft takeover): the controller must cross the parameter's current value "
        "before it takes control. Turn it off for spring-centred pitch strips.");
    clearButton.setTooltip ("CLEAR removes this slot's assignment. Undo restores it.");

    // Item ids are the channel plus one, since a ComboBox uses id 0 for "nothing selected": omni
    // (0) is id 1 and channel 16 is id 17. refresh() and commit() rely on this offset.
    channelBox.addItem ("OMNI", 1);
    for (int n = 1; n <= 16; ++n)
        channelBox.addItem ("CH " + juce::String (n), n + 1);

    QuenTheme::setThemedColour (learnButton, juce::TextButton::buttonOnColourId, juce::Colour (0xff86307c));
    for (auto* toggle : { &invertButton, &pickupButton })
    {
        // The button flips its own state before onClick runs, so commit() already reads the new
        // value. LEARN is not set up this way: its toggle state comes from refresh() alone.
        toggle->setClickingTogglesState (true);
        QuenTheme::setThemedColour (*toggle, juce::TextButton::buttonOnColourId, juce::Colour (0xff86307c));
    }

    setButton.onClick = [this] { page.showSetMenu (slotIndex, setButton); };
    learnButton.onClick = [this] { learnClicked(); };
    channelBox.onChange = [this] { commit ("MIDI channel"); };
    invertButton.onClick = [this] { commit ("MIDI invert"); };
    pickupButton.onClick = [this] { commit ("MIDI pickup"); };
    clearButton.onClick = [this] { clearClicked(); };

    for (auto* c : std::initializer_list<juce::Component*> { &setButton, &learnButton, &channelBox,
                                                             &invertButton, &pickupButton, &clearButton })
        addAndMakeVisible (c);
    refresh();
}

// Sets the controls without notifications, so a refresh never writes back.
void MidiSettingsPage::Row::refresh()
{
    // A second guard beside the silent setters: commit() returns at once while this is set, should
    // a control call back during the update.
    updating = true;

    const auto slot = manager.getSlot (slotIndex);
    const auto& targets = manager.getTargets();
    // An index outside the current target list counts as no target, which keeps the lookup below
    // in bounds. A controller without a target is not shown either.
    hasTarget = slot.target >= 0 && slot.target < (int) targets.size();
    hasController = hasTarget && slot.controller >= 0;
    isLearning = manager.learningSlot() == slotIndex;

    targetName = hasTarget ? manager.slotTargetName (slotIndex) : juce::String();
    targetSection = {};
    if (hasTarget)
    {
        const auto& target = targets[(size_t) slot.target];
        targetSection = target.section;
        if (target.subGroup.isNotEmpty())
            targetSection << " / " << target.subGroup;
    }
    sourceText =
        hasController ? QuendralMidi::describeSource (slot.controller, slot.channel) : juce::String();

    channelBox.setSelectedId (slot.channel + 1, juce::dontSendNotification);
    invertButton.setToggleState (slot.invert, juce::dontSendNotification);
    // An empty slot shows PICKUP as on, the default of a new Slot, whatever the stored word says.
    pickupButton.setToggleState (hasTarget ? slot.pickup : true, juce::dontSendNotification);

    // The learning state is also the button's toggle state, for looks that draw every plate in
    // their own colours and mark only the toggled ones.
    learnButton.setButtonText (isLearning ? "CANCEL" : "LEARN");
    learnButton.setToggleState (isLearning, juce::dontSendNotification);
    QuenTheme::setThemedColour (learnButton, juce::TextButton::buttonColourId,
                                juce::Colour (isLearning ? 0xff86307c : 0xff145657));

    // SET and LEARN stay enabled on an empty slot: SET is the way to fill it, and LEARN answers
    // with a hint to use SET first.
    for (auto* c :
         std::initializer_list<juce::Component*> { &channelBox, &invertButton, &pickupButton, &clearButton })
        c->setEnabled (hasTarget);

    updating = false;
    repaint();
}

// No refresh follows the write: it changes the Manager's generation and the page's timer
// catches that.
void MidiSettingsPage::Row::commit (const juce::String& undoName)
{
    if (updating)
        return;

    // Starts from the Manager's present slot, not from cached values, so the controller, target
    // and enabled flag, which these controls do not edit, are written back as they are.
    auto slot = manager.getSlot (slotIndex);
    if (slot.target < 0)
    {
        // The slot may have lost its target since the last refresh. The controls then go back to
        // the Manager's state and nothing is written.
        refresh();
        return;
    }

    // Undoes the id offset: id 11 is channel 10. With nothing selected the id is 0, and the lower
    // limit turns the resulting -1 into omni.
    slot.channel = juce::jmax (0, channelBox.getSelectedId() - 1);
    slot.invert = invertButton.getToggleState();
    slot.pickup = pickupButton.getToggleState();

    page.hideConfirmation();
    page.performEdit (undoName, [this, slot] { manager.writeSlot (slotIndex, slot); });
}

// One button starts and cancels learning, and the status line tells which of the two happened or
// why neither could.
void MidiSettingsPage::Row::learnClicked()
{
    page.hideConfirmation();
    const auto number = juce::String (slotIndex + 1);
    // Asks the Manager instead of the cached isLearning, which can be out of date between two
    // polls of the page.
    if (manager.learningSlot() == slotIndex)
    {
        manager.cancelLearn();
        page.setStatus ("MIDI Learn cancelled.");
    }
    else if (manager.beginLearnForSlot (slotIndex))
        page.setStatus ("Slot " + number + ": move a MIDI controller...");
    else
        page.setStatus ("Slot " + number + " has no parameter yet - click SET first.");
    // Refreshes the whole page because the Manager reports a single learning slot: starting here
    // may mean that another row has to drop its learning look.
    page.refresh();
}

// Unlike commit(), where the clicked control already shows the new value, clearing changes the
// row's texts and enabled states, so the page is redrawn at once and does not wait for the timer.
void MidiSettingsPage::Row::clearClicked()
{
    page.hideConfirmation();
    page.performEdit ({}, [this] { manager.deleteSlot (slotIndex); });
    page.refresh();
}

juce::String MidiSettingsPage::Row::getParameterText() const
{
    if (!hasTarget)
        return "(empty - click SET)";
    return targetSection.isNotEmpty() ? targetSection + ":  " + targetName : targetName;
}

juce::String MidiSettingsPage::Row::getControllerText() const
{
    // Learning takes precedence, so a slot that already has a controller hides it until learning
    // ends.
    if (isLearning)
        return "MOVE A CONTROLLER...";
    return hasController ? sourceText : "-";
}

void MidiSettingsPage::Row::resized()
{
    // Cuts the controls off the right edge, from CLEAR inwards to SET. The widths add up to 388,
    // which must stay equal to controlsWidth because paint() uses that constant to keep its text
    // clear of the buttons.
    auto area = getLocalBounds().reduced (8, 4);
    const auto slice = [&area] (int width) { return area.removeFromRight (width).reduced (2, 0); };
    clearButton.setBounds (slice (60));
    pickupButton.setBounds (slice (68));
    invertButton.setBounds (slice (62));
    channelBox.setBounds (slice (78));
    learnButton.setBounds (slice (70));
    setButton.setBounds (slice (50));
}

void MidiSettingsPage::Row::paint (juce::Graphics& g)
{
    const auto r = getLocalBounds().toFloat().reduced (1.0f);
    const auto accent = QuendralMidi::learnAccentColour();

    if (slotIndex % 2 == 1)
    {
        g.setColour (juce::Colours::white.withAlpha (0.035f));
        g.fillRoundedRectangle (r, 4.0f);
    }
    if (isLearning)
    {
        g.setColour (accent.withAlpha (0.1f));
        g.fillRoundedRectangle (r, 4.0f);
        g.setColour (accent.withAlpha (0.75f));
        g.drawRoundedRectangle (r.reduced (0.5f), 4.0f, 1.2f);
    }

    // The 16 is the two side margins of resized(), the 6 a gap before SET. In a row 700 wide the
    // text gets 290 pixels, from x = 8 to 298, and the buttons start at 304.
    const int textWidth = juce::jmax (0, getWidth() - 16 - (controlsWidth + 6));
    const juce::Rectangle<int> text (8, 0, textWidth, getHeight());
    const float emphasis = (hasTarget || isLearning) ? 1.0f : 0.45f;

    g.setFont (juce::Font (11.5f, juce::Font::bold));
    g.setColour (QuenTheme::remapColour (juce::Colour (0xffa8c9ea)).withAlpha (0.75f * emphasis));
    g.drawText (juce::String (slotIndex + 1), text.withWidth (30), juce::Justification::centredLeft, false);

    g.setColour (accent.brighter (0.25f).withAlpha (0.95f * emphasis));
    auto controller = text;
    g.drawFittedText (getControllerText(), controller.removeFromRight (controllerColumnWidth),
                      juce::Justification::centredLeft, 1, 0.75f);

    g.setFont (juce::Font (12.5f, juce::Font::bold));
    g.setColour (juce::Colours::white.withAlpha (0.9f * emphasis));
    // Lies between the 30 pixels of the slot number and the controller column, less a gap of 8.
    // With 290 pixels of text this leaves 120, and the limit at 0 keeps a narrow row from giving a
    // negative width.
    const juce::Rectangle<int> parameter (38, 0, juce::jmax (0, textWidth - 30 - controllerColumnWidth - 8),
                                          getHeight());
    g.drawFittedText (getParameterText(), parameter, juce::Justification::centredLeft, 1, 0.75f);
}

//==============================================================================
// The chooser: one sub-menu per catalogue section; a section with several sub-groups nests
// one menu per named sub-group, and targets without a sub-group stay directly in the section.
juce::PopupMenu MidiSettingsPage::createSetMenu (int slotIndex) const
{
    const int current = manager.getSlot (slotIndex).target;
    const auto& targets = manager.getTargets();

    juce::StringArray sections;
    for (const auto& t : targets)
        appendUnique (sections, t.section);

    juce::PopupMenu menu;
    menu.addSectionHeader ("SLOT " + juce::String (slotIndex + 1) + ": CHOOSE A PARAMETER");

    for (const auto& section : sections)
    {
        juce::StringArray subGroups;
        for (const auto& t : targets)
            if (t.section == section)
                appendUnique (subGroups, t.subGroup);

        juce::PopupMenu sectionMenu;
        for (const auto& group : subGroups)
        {
            // A section with a single sub-group is not nested, which would only add a click. The
            // empty sub-group counts too: a section with plain targets and one named group nests
            // that group.
            const bool nested = subGroups.size() > 1 && group.isNotEmpty();
            juce::PopupMenu nestedMenu;
            auto& destination = nested ? nestedMenu : sectionMenu;

            // Goes through the full target list for each group so that i stays the index in that
            // list. The item id is i + 1 because a menu reports 0 when it is dismissed.
            for (int i = 0; i < (int) targets.size(); ++i)
            {
                const auto& t = targets[(size_t) i];
                if (t.section != section || t.subGroup != group)
                    continue;

                auto text = t.name;
                // Marks parameters that already have a controller, for example "[CC74]" or "[PB]".
                // They stay selectable.
                if (const int cc = manager.findController (t.id); cc >= 0)
                    text << "   ["
                         << (cc == QuendralMidi::pitchBendController ? juce::String ("PB")
                                                                     : "CC" + juce::String (cc))
                         << "]";
                destination.addItem (i + 1, text, true, i == current);
            }
            if (nested)
                sectionMenu.addSubMenu (group, nestedMenu);
        }
        menu.addSubMenu (section, sectionMenu, true);
    }
    return menu;
}

void MidiSettingsPage::showSetMenu (int slotIndex, juce::Component& setButton)
{
    hideConfirmation();
    showMenu (createSetMenu (slotIndex), setButton,
              [this, slotIndex] (int result) { handleSetChoice (slotIndex, result); });
}

void MidiSettingsPage::handleSetChoice (int slotIndex, int result)
{
    const auto& targets = manager.getTargets();
    // Zero means the menu was dismissed. The upper limit protects the lookup if the result does
    // not fit the present list; result 5 stands for target index 4.
    if (result <= 0 || result - 1 >= (int) targets.size())
        return;

    const auto& target = targets[(size_t) (result - 1)];
    const auto number = juce::String (slotIndex + 1);
    bool ok = false;
    // The lambda writes to the local ok, which is read right after, so performEdit() has to run
    // the edit before it returns.
    performEdit ({}, [&] { ok = manager.setSlotTarget (slotIndex, target.id, true); });
    if (!ok)
        setStatus ("That parameter can't be assigned.");
    else if (manager.getSlot (slotIndex).controller < 0)
        setStatus ("Slot " + number + ": move a MIDI controller for " + target.name + "...");
    else
        setStatus ("Slot " + number + " now controls " + target.name + ". Undo restores it.");
    refresh();
}
} // namespace Quendral
