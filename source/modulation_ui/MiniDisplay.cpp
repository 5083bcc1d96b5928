/*
 * Shows a thumbnail of one modulation source, either a fading trace of its recent values or a
 * sequencer's step pattern, and turns mouse gestures on it into clicks, copies and swaps. Each
 * tick records the value first, then compares a hash of the picture with the last one and repaints
 * only when they differ. A drag carries the source and a swap flag as text, which the display
 * under the pointer parses and passes to copySharedSettings.
 */
#include "modulation_ui/MiniDisplay.h"

#include "editor/ParameterWidgets.h"
#include "theme/ThemedColours.h"

#include <cmath>

namespace Quendral::ModUi
{
namespace
{
// Seconds across the plot. paintSignature uses it too, so the trace keeps moving until the last
// change has scrolled out.
constexpr double traceSeconds = 3.0;
}

// The index is clamped once here, so the other methods can use source as a table position without
// checking it again.
MiniDisplay::MiniDisplay (ContextPtr c, SourceRef s) : context (std::move (c)), source (clamped (s))
{
    setTooltip (
        sourceName (source) +
        ". Click to open its page. Drag onto another source's display or tab to copy these settings "
        "there; right-drag onto one of the same kind to swap the two. Between different kinds only the "
        "settings they share (timing, polarity, retrigger) are copied. Drag onto a Matrix row to use it "
        "as that row's source.");
}

MiniDisplay::~MiniDisplay() = default;

void MiniDisplay::setCurrent (bool isCurrent)
{
    if (current == isCurrent)
        return;
    current = isCurrent;
    repaint();
}

juce::int64 MiniDisplay::paintSignature (double now) const
{
    // Unsigned, so the hash wraps instead of overflowing.
    juce::uint64 signature = (current ? 1u : 0u) + (dropHover ? 2u : 0u);
    // The pattern has no time axis, so the clock stays out of its hash.
    if (source.kind == SourceKind::sequencer)
        return (juce::int64) (signature * 1000003u +
                              (juce::uint64) patternSignature (*context, source.index));
    // After a change at 10.0 s the hash follows the clock until 13.1 s, then rests because the
    // trace is flat. Time counts in sixtieths of a second, so two ticks at 30 Hz get different
    // numbers.
    if (now - lastChangeTime < traceSeconds + 0.1)
        signature = signature * 31u + (juce::uint64) std::lround (std::fmod (now, 1000.0) * 60.0);
    return (juce::int64) signature;
}

void MiniDisplay::timerCallback()
{
    const double now = clock ? clock() : historyNow();
    const float value = context->sourceValue ? context->sourceValue (sourceIndexOf (*context, source)) : 0.0f;
    // Compared before the push below, while the newest entry is still the previous tick's value.
    if (history.size() == 0 || value != history.at (history.size() - 1).value)
        lastChangeTime = now;
    history.push (now, value);
    // Recording comes before this test, so a hidden display has a full trace when it is shown
    // again.
    if (!isVisibleInWindow (*this) || isOverlayOpen (*this))
        return;
    if (const auto signature = paintSignature (now); signature != lastSignature)
    {
        lastSignature = signature;
        repaint();
    }
}

void MiniDisplay::paint (juce::Graphics& g)
{
    const double now = clock ? clock() : historyNow();
    // A repaint can also come from setCurrent or a drag; storing the hash here keeps the next tick
    // from painting the same picture twice.
    lastSignature = paintSignature (now);
    const auto colour = sourceColour (source);
    auto r = getLocalBounds().toFloat().reduced (1.0f);
    r.setSize (std::max (0.0f, r.getWidth()), std::max (0.0f, r.getHeight()));
    g.setColour (QuenTheme::remapColour (juce::Colour (0xff050812)));
    g.fillRoundedRectangle (r, 3.0f);

    const juce::Rectangle<float> plot (r.getX() + 2.5f, r.getY() + 2.5f, std::max (0.0f, r.getWidth() - 5.0f),
                                       std::max (0.0f, r.getHeight() - 5.0f));
    if (source.kind == SourceKind::sequencer)
    {
        paintStepPattern (g, plot, *context, source.index, playingStep (*context, source.index), colour);
    }
    else
    {
        juce::Path trace;
        buildHistoryTrace (
            history, trace, plot, now, traceSeconds,
            [plot] (float v)
            { return plot.getBottom() - plot.getHeight() * juce::jlimit (0.0f, 1.0f, v * 0.5f + 0.5f); });
        strokeFadingPath (
            g, trace, plot, colour,
            juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    if (dropHover)
    {
        g.setColour (QuenTheme::remapColour (juce::Colour (0xffffe49b)));
        g.drawRoundedRectangle (r, 3.0f, 2.0f);
    }
    else if (current)
    {
        g.setColour (colour);
        g.drawRoundedRectangle (r, 3.0f, 1.6f);
    }
    else
    {
        g.setColour (QuenTheme::remapColour (juce::Colour (0xff365d8f)));
        g.drawRoundedRectangle (r, 3.0f, 1.0f);
    }
}

void MiniDisplay::mouseDown (const juce::MouseEvent& event)
{
    dragStarted = false;
    rightButtonDrag = event.mods.isRightButtonDown();
}

void MiniDisplay::mouseDrag (const juce::MouseEvent& event)
{
    // Less than 5 pixels of movement still counts as a click, and dragStarted limits each press to
    // one drag.
    if (dragStarted || event.getDistanceFromDragStart() < 5)
        return;
    if (auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this))
    {
        dragStarted = true;
        container->startDragging (makeDragDescription (source, rightButtonDrag), this, juce::ScaledImage(),
                                  false);
    }
}

void MiniDisplay::mouseUp (const juce::MouseEvent&)
{
    if (!dragStarted && !rightButtonDrag && onClick)
        onClick();
    dragStarted = false;
}

bool MiniDisplay::isInterestedInDragSource (const SourceDetails& details)
{
    const auto dragged = parseDragDescription (details.description);
    return dragged.has_value() && dragged->source != source;
}

void MiniDisplay::itemDragEnter (const SourceDetails&)
{
    dropHover = true;
    repaint();
}

void MiniDisplay::itemDragExit (const SourceDetails&)
{
    dropHover = false;
    repaint();
}

void MiniDisplay::itemDropped (const SourceDetails& details)
{
    // JUCE may not call itemDragExit after a drop, so the highlight is cleared here as well.
    dropHover = false;
    repaint();
    if (const auto dragged = parseDragDescription (details.description))
        copySharedSettings (*context, dragged->source, source, dragged->swap);
}
} // namespace Quendral::ModUi
