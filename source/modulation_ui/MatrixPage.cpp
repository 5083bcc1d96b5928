/*
 * Edits the modulation routes, one row to a slot, under captions that stay put while the rows
 * scroll. A picked item or a dropped source is written to the parameters inside one undo step;
 * polled watches then bring the stored values back to the combo boxes, which is also how outside
 * changes arrive. Combo item ids are the stored index plus one, since JUCE keeps id 0 for no
 * selection. The updating flags stop a refill from being taken for a user's choice.
 */
#include "modulation_ui/MatrixPage.h"

#include "core/ParameterEdits.h"
#include "editor/ComboItems.h"
#include "theme/ThemedColours.h"

#include <algorithm>

namespace Quendral::ModUi
{
namespace
{
// The four cells of a row (and of its caption): toggle, source, destination, depth.
struct RowWidths
{
    // rest is what the toggle leaves for source, destination and depth together; the depth cell is
    // rest minus the other two.
    int toggle, source, destination, rest;
};

// A width of 512 gives toggle 50, rest 462, source 125 and destination 162, leaving 175 for depth.
// Callers clamp available to zero or more; the min calls then keep the cells from going negative.
RowWidths rowWidths (int available)
{
    RowWidths w {};
    w.toggle = std::min (50, available);
    w.rest = available - w.toggle;
    w.source = std::min (w.rest, juce::roundToInt (w.rest * 0.27));
    w.destination = std::min (w.rest - w.source, juce::roundToInt (w.rest * 0.35));
    return w;
}

juce::String slotName (int row)
{
    return "Mod Slot " + juce::String (row + 1);
}
} // namespace

//==============================================================================
void RouteToggle::mouseDown (const juce::MouseEvent& e)
{
    // The flag carries the right click over to mouseUp, so the base class sees neither the press
    // nor the release and cannot toggle. The callback runs on the press.
    rightClickInProgress = e.mods.isRightButtonDown();

    if (!rightClickInProgress)
    {
        juce::ToggleButton::mouseDown (e);
        return;
    }

    if (onRightClick)
        onRightClick();
}

void RouteToggle::mouseUp (const juce::MouseEvent& e)
{
    if (rightClickInProgress || e.mods.isRightButtonDown())
    {
        rightClickInProgress = false;
        return;
    }

    juce::ToggleButton::mouseUp (e);
}

//==============================================================================
ParameterWatch::ParameterWatch (juce::AudioProcessorValueTreeState& s, const juce::String& parameterId,
                                std::function<void (float)> callback)
    : ParameterBinding (s, parameterId), onMove (std::move (callback))
{
}

void ParameterWatch::showValue (float normalisedValue)
{
    if (onMove != nullptr && parameter != nullptr)
        onMove (parameter->convertFrom0to1 (normalisedValue));
}

//==============================================================================
MatrixRow::MatrixRow (ContextPtr contextToUse, int rowIndex)
    : context (std::move (contextToUse)), row (juce::jlimit (0, Context::numSlots - 1, rowIndex))
{
    jassert (context != nullptr);

    routeToggle.setButtonText (juce::String (row + 1));
    routeToggle.setTooltip (
        "Switches this route on and off. Right-click clears the row's source and destination.");
    routeToggle.onRightClick = [this] { clearRoute(); };

    // Recorded before the lists are filled, so the first tick finds the same key unless the layout
    // has changed since.
    if (context->destinationLayoutKey)
        layoutKey = context->destinationLayoutKey();

    refreshSources();
    refreshDestinations();

    depthSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    depthSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 58, 22);
    depthSlider.setDoubleClickReturnValue (true, 0.0);
    depthSlider.learnParameterId =
        id (slotAmount) != nullptr ? juce::String (id (slotAmount)) : juce::String();
    // The learn slider appends its own right-click hint.
    depthSlider.setTooltip ("Signed modulation depth: positive follows the source; negative inverts it.");

    sourceCombo.setTooltip ("Choose a modulation source. Choosing one switches the row on. A mini display "
                            "from the header can also be dropped here.");
    destinationCombo.setTooltip ("Choose the target for this row. Choosing one switches the row on.");

    addAndMakeVisible (routeToggle);
    addAndMakeVisible (sourceCombo);
    addAndMakeVisible (destinationCombo);
    addAndMakeVisible (depthSlider);

    auto* state = context->state;

    if (state == nullptr)
        return;

    if (id (slotEnabled) != nullptr)
        enabledBinding = std::make_unique<ButtonBinding> (*state, id (slotEnabled), routeToggle);

    if (id (slotAmount) != nullptr)
    {
        amountBinding = std::make_unique<SliderBinding> (*state, id (slotAmount), depthSlider);
        depthSlider.setDoubleClickReturnValue (true, 0.0);
    }

    if (id (slotSource) != nullptr && state->getParameter (id (slotSource)) != nullptr)
    {
        sourceWatch = std::make_unique<ParameterWatch> (*state, id (slotSource),
                                                        [this] (float v) { sourceChanged (v); });
        sourceWatch->refresh();
        // Attached only when the state and the parameter exist, and after the first refresh has
        // shown the stored value.
        sourceCombo.onChange = [this] { sourceChosen(); };
    }

    if (id (slotDestination) != nullptr && state->getParameter (id (slotDestination)) != nullptr)
    {
        destinationWatch = std::make_unique<ParameterWatch> (*state, id (slotDestination),
                                                             [this] (float v) { destinationChanged (v); });
        destinationWatch->refresh();
        destinationCombo.onChange = [this] { destinationChosen(); };
    }
}

MatrixRow::~MatrixRow() = default;

int MatrixRow::rawChoice (SlotField field) const
{
    return juce::roundToInt (parameterValue (*context, id (field)));
}

int MatrixRow::shownDestination (int destination) const
{
    return context->effectiveDestination ? context->effectiveDestination (destination) : destination;
}

void MatrixRow::refreshSources()
{
    if (!context->fillSourceCombo)
        return;

    const juce::ScopedValueSetter<bool> updating (updatingSource, true);
    context->fillSourceCombo (sourceCombo);
    sourceCombo.setSelectedId (rawChoice (slotSource) + 1, juce::dontSendNotification);
}

void MatrixRow::refreshDestinations()
{
    if (!context->fillDestinationCombo)
        return;

    // A slot aimed at the delay time the delay mode does not use shows the one the engine plays.
    const auto d = shownDestination (rawChoice (slotDestination));
    // Fill, trim, then select: a later fill could bring the removed own-rate item back, and the
    // selection has to be made in the final list.
    const juce::ScopedValueSetter<bool> updating (updatingDestination, true);
    context->fillDestinationCombo (destinationCombo, d);

    // An LFO is not offered its own rate unless the slot already aims there.
    if (context->ownRateDestination)
        if (const auto own = context->ownRateDestination (rawChoice (slotSource)); own >= 0 && own != d)
            removeComboItemKeepingLayout (destinationCombo, own + 1);

    destinationCombo.setSelectedId (d + 1, juce::dontSendNotification);
}

void MatrixRow::showOwnEdits()
{
    // The poll would show them within a tick; the row that made them shows them now.
    for (auto* binding : { (ParameterBinding*) enabledBinding.get(), (ParameterBinding*) sourceWatch.get(),
                           (ParameterBinding*) destinationWatch.get() })
        if (binding != nullptr)
            binding->poll();
}

void MatrixRow::switchOn()
{
    setParameter (*context, id (slotEnabled), 1.0f);
}

void MatrixRow::clearRoute()
{
    if (context->state == nullptr)
        return;

    // One undo brings back the switch, source and destination together. Depth is not touched, so
    // the row keeps it for its next route.
    performUndoStep (*context->state, "Clear " + slotName (row),
                     [this]
                     {
                         setParameter (*context, id (slotEnabled), 0.0f);
                         setParameter (*context, id (slotSource), 0.0f);
                         setParameter (*context, id (slotDestination), 0.0f);
                     });
    showOwnEdits();
}

void MatrixRow::sourceChanged (float value)
{
    {
        const juce::ScopedValueSetter<bool> updating (updatingSource, true);
        sourceCombo.setSelectedId (juce::roundToInt (value) + 1, juce::dontSendNotification);
    }
    // Which own-rate item to hide depends on the source, so the destination list is rebuilt with
    // it.
    refreshDestinations();
}

void MatrixRow::destinationChanged (float value)
{
    // The setter restores the previous value, not false, so the flag stays up after a nested
    // refreshDestinations returns.
    const juce::ScopedValueSetter<bool> updating (updatingDestination, true);
    const auto itemId = shownDestination (juce::roundToInt (value)) + 1;

    // The item can be missing, for example when automation aims an LFO at its own rate after that
    // item was removed. The rebuild keeps it, because the slot now holds it.
    if (destinationCombo.indexOfItemId (itemId) < 0)
        refreshDestinations();

    destinationCombo.setSelectedId (itemId, juce::dontSendNotification);
}

// Keeps a newly assigned source from driving its own rate: if that destination is 6 and the slot
// stores 6, the slot goes back to 0. Callers run this in the same undo step as the source write,
// so one undo restores both.
void MatrixRow::clearOwnRateTarget (int source)
{
    if (!context->ownRateDestination || destinationWatch == nullptr)
        return;

    if (const auto own = context->ownRateDestination (source); own >= 0 && rawChoice (slotDestination) == own)
        setParameter (*context, id (slotDestination), 0.0f);
}

void MatrixRow::sourceChosen()
{
    // sourceWatch exists only when context->state does, so this test also covers the dereference
    // below.
    if (updatingSource || sourceWatch == nullptr)
        return;

    // No selection has id 0 and would give -1; max turns that into source 0. Item 4 means source
    // 3.
    const auto source = std::max (0, sourceCombo.getSelectedId() - 1);

    performUndoStep (*context->state, "Source chosen",
                     [this, source]
                     {
                         clearOwnRateTarget (source);
                         setParameter (*context, id (slotSource), (float) source);

                         // Choosing source 0 does not switch the row on, and leaves an active row
                         // active.
                         if (source > 0)
                             switchOn();
                     });
    showOwnEdits();
    // Choosing the current source again does not move its parameter, so the source watch has
    // nothing to report. This rebuild still removes an own-rate item that clearOwnRateTarget has
    // just vacated.
    refreshDestinations();
}

void MatrixRow::destinationChosen()
{
    if (updatingDestination || destinationWatch == nullptr)
        return;

    const auto itemId = destinationCombo.getSelectedId();

    performUndoStep (*context->state, "Destination chosen",
                     [this, itemId]
                     {
                         setParameter (*context, id (slotDestination),
                                       itemId <= 1 ? 0.0f : (float) (itemId - 1));

                         if (itemId > 1)
                             switchOn();
                     });
    showOwnEdits();
}

bool MatrixRow::isInterestedInDragSource (const SourceDetails& details)
{
    return parseDragDescription (details.description).has_value();
}

void MatrixRow::itemDragEnter (const SourceDetails& details)
{
    if (const auto dragged = parseDragDescription (details.description))
        sourceCombo.setDropHighlight (true, sourceKindColour (dragged->source.kind));
}

void MatrixRow::itemDragExit (const SourceDetails&)
{
    sourceCombo.setDropHighlight (false, juce::Colours::transparentBlack);
}

void MatrixRow::itemDropped (const SourceDetails& details)
{
    // A drop arrives in place of itemDragExit, so the frame has to be removed here, and before the
    // early return so that a refused drop removes it too.
    sourceCombo.setDropHighlight (false, juce::Colours::transparentBlack);

    const auto dragged = parseDragDescription (details.description);

    if (!dragged.has_value() || sourceWatch == nullptr)
        return;

    const auto source = sourceIndexOf (*context, dragged->source);

    performUndoStep (*context->state, "Assign " + sourceName (dragged->source) + " to " + slotName (row),
                     [this, source]
                     {
                         clearOwnRateTarget (source);
                         setParameter (*context, id (slotSource), (float) source);
                         // Unlike a choice from the list, a drop switches the row on whatever the
                         // source index is.
                         switchOn();
                     });
    showOwnEdits();
    refreshDestinations();
}

void MatrixRow::timerCallback()
{
    // Reads only: a write from here would be an edit nobody made (an undo step, host automation).
    const auto key = context->destinationLayoutKey ? context->destinationLayoutKey() : juce::String();

    // The key can change while the slot's parameters stand still, which the watches would not
    // report. Without a key callback both strings are empty and the list is left alone.
    if (key != layoutKey)
    {
        layoutKey = key;
        refreshDestinations();
    }
}

void MatrixRow::paint (juce::Graphics& g)
{
    // Rows with an odd index are tinted. With 12 rows to a column, index 12 starts the second
    // column untinted like index 0, so the stripes run level across both.
    if (row % 2 == 0)
        return;

    g.setColour (QuenTheme::remapColour (juce::Colour (0xff14213a)).withMultipliedAlpha (0.35f));
    g.fillRoundedRectangle (getLocalBounds().reduced (1).toFloat(), 3.0f);
}

void MatrixRow::resized()
{
    const auto x = 0, top = 3;
    const auto h = std::max (0, getHeight() - 6);
    // The 8 pixels match inner in MatrixPage::paint; change both together or the captions drift
    // from their cells. A row 520 wide puts the source at 56, the destination at 181 and the depth
    // at 344.
    const auto w = rowWidths (std::max (0, getWidth() - 8));

    routeToggle.setBounds (x + 4, top, w.toggle, h);
    sourceCombo.setBounds (x + w.toggle + 6, top, std::max (0, w.source - 4), h);
    destinationCombo.setBounds (x + w.toggle + w.source + 6, top, std::max (0, w.destination - 4), h);
    depthSlider.setBounds (x + w.toggle + w.source + w.destination + 7, top,
                           std::max (0, w.rest - w.source - w.destination - 6), h);
}

//==============================================================================
MatrixPage::MatrixPage (ContextPtr context)
{
    // content is a member of the page, so the viewport is told not to delete it.
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (true, false, false, false);
    addAndMakeVisible (viewport);

    for (int i = 0; i < Context::numSlots; ++i)
    {
        rows[(size_t) i] = std::make_unique<MatrixRow> (context, i);
        content.addAndMakeVisible (*rows[(size_t) i]);
    }
}

MatrixPage::~MatrixPage() = default;

void MatrixPage::resized()
{
    auto area = getLocalBounds();
    header = area.removeFromTop (std::min (area.getHeight(), 20));
    viewport.setBounds (area);

    // The scroll bar's width is taken off whether or not it shows, so its visibility cannot flip
    // the column count. Two columns start at 1040, which gives both the 520 pixels that a single
    // column has at least.
    contentWidth = std::max (520, viewport.getWidth() - viewport.getScrollBarThickness());
    columns = contentWidth >= twoColumnWidth ? 2 : 1;
    const auto rowsPerColumn = Context::numSlots / columns;
    content.setSize (contentWidth, rowsPerColumn * rowHeight);

    const auto columnWidth = contentWidth / columns;

    // Slots run down a column before moving right: with two columns of 12, index 13 lands in the
    // second column, second row.
    for (int i = 0; i < Context::numSlots; ++i)
        rows[(size_t) i]->setBounds (columnWidth * (i / rowsPerColumn), (i % rowsPerColumn) * rowHeight,
                                     columnWidth, rowHeight);
    repaint();
}

void MatrixPage::paint (juce::Graphics& g)
{
    g.setColour (QuenTheme::remapColour (juce::Colour (0xffa8c9ea)));
    g.setFont (juce::Font (12.0f));

    const auto columnWidth = contentWidth / std::max (1, columns);
    const auto y = header.getY(), h = header.getHeight();

    // Positions come from the contentWidth and columns that resized stored, so the captions follow
    // the rows. The texts after SLOT start 2 pixels inside the control below them.
    for (int column = 0; column < columns; ++column)
    {
        const auto m = header.getX() + columnWidth * column;
        const auto inner = std::max (0, columnWidth - 8);
        const auto w = rowWidths (inner);
        const auto caption = [&] (const char* text, int left, int width)
        { g.drawText (text, left, y, std::max (0, width), h, juce::Justification::centredLeft, true); };

        caption ("SLOT", m + 4, w.toggle);
        caption ("SOURCE", m + w.toggle + 8, w.source - 8);
        caption ("DESTINATION", m + w.toggle + w.source + 8, w.destination - 8);
        caption ("SIGNED DEPTH (+/-)", m + w.toggle + w.source + w.destination + 9,
                 inner - w.toggle - w.source - w.destination - 10);
    }
}
} // namespace Quendral::ModUi
