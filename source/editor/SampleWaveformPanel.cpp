/*
 * Draws the sample's waveform with its loop, transwave and playhead markers, and turns mouse input
 * into zoom, pan and parameter edits. Positions are fractions of the sample from 0 to 1; viewStart
 * and viewEnd bound the visible window, and xForPosition and positionAtX convert between positions
 * and pixels for drawing and hit tests alike. A marker drag only writes a parameter, and the
 * markers are worked out from the parameters whenever they are needed. A ticker compares them with
 * the values last drawn, repaints what moved, and passes the visible window to the MIDI manager as
 * the controllers' range.
 */
#include "editor/SampleWaveformPanel.h"

#include "core/ParameterEdits.h"
#include "core/QuendralAudioProcessor.h"
#include "editor/ParameterWidgets.h"
#include "theme/ThemedColours.h"

namespace Quendral
{
namespace
{
const char* const startId = "layer1.sample.start";
const char* const endId = "layer1.sample.end";
const char* const shiftId = "layer1.sample.loopShift";
const char* const transwaveId = "layer1.transwave.position";
const char* const loopSwitchId = "layer1.sample.loop";
const char* const engineModeId = "layer1.engine.mode";
const char* const bypassId = "layer1.sample.bypassEngine";

constexpr int transwaveEngine = 2;
// The shortest loop, as a fraction of the sample: it keeps the end above the start when the
// parameters meet or cross.
constexpr float minimumLoop = 1.0e-6f;
// The deepest zoom shows 1/50,000 of the sample.
constexpr float minimumSpan = 2.0e-5f;

juce::Colour themed (juce::uint32 designed, float alpha = 1.0f)
{
    // The alpha is applied after the remap, so it scales whatever colour the theme returns.
    return QuenTheme::remapColour (juce::Colour (designed)).withMultipliedAlpha (alpha);
}

const char* undoNameFor (SampleWaveformPanel::DragMode mode)
{
    switch (mode)
    {
        case SampleWaveformPanel::DragMode::LoopIn:
            return "Move Loop In";
        case SampleWaveformPanel::DragMode::LoopOut:
            return "Move Loop Out";
        case SampleWaveformPanel::DragMode::Transwave:
            return "Move Transwave Marker";
        case SampleWaveformPanel::DragMode::None:
            break;
    }
    return "";
}

// Must cover the same modes as undoNameFor: beginDrag looks up both for one drag, and a mode
// without an id gets no gesture.
const char* parameterIdFor (SampleWaveformPanel::DragMode mode)
{
    switch (mode)
    {
        case SampleWaveformPanel::DragMode::LoopIn:
            return startId;
        case SampleWaveformPanel::DragMode::LoopOut:
            return endId;
        case SampleWaveformPanel::DragMode::Transwave:
            return transwaveId;
        case SampleWaveformPanel::DragMode::None:
            break;
    }
    return nullptr;
}
} // namespace

SampleWaveformPanel::SampleWaveformPanel (juce::AudioProcessorValueTreeState& t, QuendralAudioProcessor& p)
    : tree (t), processor (p)
{
    formatManager.registerBasicFormats();
    thumbnail.addChangeListener (this);
    setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
    setTooltip (
        "Waveform overview. Mouse-wheel down zooms in and wheel up zooms out around the cursor. Hold the "
        "mouse-wheel/middle button and drag to pan a zoomed view. Right-click resets the zoom. Drag visible "
        "loop markers to edit them. When zoomed so a marker is off-screen, left-click the left half to place "
        "Loop In at the cursor or the right half to place Loop Out.");
    // Creates the first ticker; until then nothing polls the parameters or the playhead.
    updateTimerRate();
}

SampleWaveformPanel::~SampleWaveformPanel()
{
    // The ticker goes first, as a later tick could publish the narrowed window again after the
    // full ranges are restored below. endDrag then closes a gesture and undo step that a drag may
    // still hold open.
    ticker.reset();
    endDrag();
    thumbnail.removeChangeListener (this);
    // Controllers mapped to the loop parameters must not stay narrowed to a window nobody sees.
    publishFullControlRanges();
}

//==============================================================================
void SampleWaveformPanel::setSample (std::shared_ptr<const SampleData> newSample)
{
    if (newSample == nullptr)
    {
        clearSample();
        return;
    }
    // Setting the same sample again keeps the current zoom and the finished overview.
    if (newSample == sample)
        return;

    sample = std::move (newSample);
    resetView();
    // The overview comes from the decoded sample, never from the file again.
    thumbnail.reset (sample->numChannels, sample->sampleRate, sample->lengthInSamples);
    // The thumbnail was just reset to this sample's length, so the whole buffer goes in as one
    // block from position 0.
    thumbnail.addBlock (0, sample->buffer, 0, sample->buffer.getNumSamples());
    repaint();
}

void SampleWaveformPanel::clearSample()
{
    sample.reset();
    resetView();
    thumbnail.clear();
    repaint();
}

void SampleWaveformPanel::resetView()
{
    viewStart = 0.0f;
    viewEnd = 1.0f;
    updateTimerRate();
}

// Picks the poll rate from the zoom, because the playhead crosses more pixels per second in a
// narrow view: 30 Hz for the full view, 60 Hz from a span of 0.1 down, 90 Hz from 0.03 down. Call
// it after each change of span; panning keeps the span and needs no call.
void SampleWaveformPanel::updateTimerRate()
{
    const auto span = viewEnd - viewStart;
    const int hz = span <= 0.03f ? 90 : span <= 0.1f ? 60 : 30;
    // An unchanged rate keeps the running ticker, so a series of wheel steps does not keep
    // restarting it.
    if (hz == tickHz)
        return;
    tickHz = hz;
    ticker = std::make_unique<ShowingTicker> (*this, hz, [this] { timerCallback(); });
}

float SampleWaveformPanel::parameterValue (const char* id) const
{
    // Reads the parameter's plain value, not its 0 to 1 form. An unknown id reads as 0.
    if (auto* raw = tree.getRawParameterValue (id))
        return raw->load (std::memory_order_relaxed);
    return 0.0f;
}

bool SampleWaveformPanel::isSampleFileName (const juce::String& fileName)
{
    // Only the extension counts, in either case: the file is neither opened nor looked for on
    // disk.
    const auto extension =
        juce::File::createFileWithoutCheckingPath ("/" + fileName).getFileExtension().toLowerCase();
    return extension == ".wav" || extension == ".wave" || extension == ".aif" || extension == ".aiff" ||
           extension == ".flac";
}

//==============================================================================
SampleWaveformPanel::LoopRegion SampleWaveformPanel::effectiveLoopRegion() const
{
    // Start and end are the parameters put in order; loopStart and loopEnd add the shift and the
    // slot's offsets and are what is drawn. dragMarkerTo needs both pairs to get from a drawn
    // marker back to its parameter.
    LoopRegion r;
    r.start = juce::jlimit (0.0f, 1.0f, parameterValue (startId));
    const auto end = parameterValue (endId);
    r.end = end < r.start + minimumLoop ? r.start + minimumLoop : juce::jmin (end, 1.0f);

    auto shift = parameterValue (shiftId);
    // The shift may move the loop only as far as the sample's ends, so its length is kept. With
    // start 0.25 and end 0.75, a shift of 0.5 is cut to 0.25, and without slot offsets the loop is
    // 0.5 to 1.0.
    shift = shift > juce::jmax (1.0f - r.end, 0.0f) ? juce::jmax (1.0f - r.end, 0.0f)
                                                    : juce::jmax (-juce::jmax (r.start, 0.0f), shift);

    // The offsets are added after the shift was limited and can push past the ends, so the result
    // is clamped again. Stopping just short of 1 leaves room for the minimum loop.
    r.loopStart = juce::jlimit (0.0f, 0.999999f, r.start + shift + processor.sampleSlot.getLoopStartOffset());
    const auto loopEnd = r.end + shift + processor.sampleSlot.getLoopEndOffset();
    r.loopEnd = loopEnd < r.loopStart + minimumLoop ? r.loopStart + minimumLoop : juce::jmin (loopEnd, 1.0f);
    return r;
}

bool SampleWaveformPanel::isTranswaveMarkerShown() const
{
    // The parameters are read as floats, so the mode is rounded before it is compared and the
    // switch counts as on from 0.5.
    return juce::roundToInt (parameterValue (engineModeId)) == transwaveEngine &&
           parameterValue (bypassId) < 0.5f;
}

namespace
{
juce::Range<float> transwaveBase (const SampleWaveformPanel::LoopRegion& r, bool loopOn)
{
    // The transwave position is relative to this range: the drawn loop when looping is on,
    // otherwise the whole sample. Drawing and dragging both use it, so the marker lands under the
    // pointer.
    return loopOn ? juce::Range<float> (r.loopStart, r.loopEnd) : juce::Range<float> (0.0f, 1.0f);
}
} // namespace

float SampleWaveformPanel::transwaveMarkerPosition() const
{
    const auto base = transwaveBase (effectiveLoopRegion(), parameterValue (loopSwitchId) >= 0.5f);
    // With a loop from 0.2 to 0.6, a parameter value of 0.25 puts the marker at 0.3.
    return base.getStart() + base.getLength() * juce::jlimit (0.0f, 1.0f, parameterValue (transwaveId));
}

//==============================================================================
juce::Rectangle<float> SampleWaveformPanel::waveformArea() const noexcept
{
    // Leaves 12 pixels at the sides and 15 above and below; a component smaller than its margins
    // gives an empty area, not a negative one.
    return { 12.0f, 15.0f, (float) juce::jmax (0, getWidth() - 24),
             (float) juce::jmax (0, getHeight() - 30) };
}

float SampleWaveformPanel::xForPosition (float position) const noexcept
{
    const auto area = waveformArea();
    // The result is not clamped: positions outside the view give x outside the area, so callers
    // test visibility first. In a view from 0.25 to 0.75 over 400 pixels, position 0.5 is at 12 +
    // 0.5 * 400 = 212.
    return area.getX() + (position - viewStart) / juce::jmax (viewEnd - viewStart, 1.0e-6f) * area.getWidth();
}

// The inverse of xForPosition, but clamped to the view: a pointer dragged past the edge gives the
// edge's position, and the view does not scroll.
float SampleWaveformPanel::positionAtX (float x) const noexcept
{
    const auto area = waveformArea();
    if (area.getWidth() <= 0.0f)
        return viewStart;
    const auto p =
        viewStart + (viewEnd - viewStart) * juce::jlimit (0.0f, 1.0f, (x - area.getX()) / area.getWidth());
    return juce::jlimit (0.0f, 1.0f, p);
}

//==============================================================================
void SampleWaveformPanel::paint (juce::Graphics& g)
{
    const auto area = waveformArea();
    const auto x0 = area.getX(), y0 = area.getY(), w = area.getWidth(), h = area.getHeight();
    auto inView = [this] (float p) { return viewStart <= p && p <= viewEnd; };

    g.setGradientFill (
        juce::ColourGradient (themed (0xff090d20), x0, y0, themed (0xff121b38), x0 + w, y0 + h, false));
    g.fillRoundedRectangle (area, 9.0f);
    g.setColour (themed (0xff3b6095, 0.7f));
    g.drawRoundedRectangle (area, 9.0f, 1.2f);

    const auto length = thumbnail.getTotalLength();
    if (length > 0.0)
    {
        g.setColour (themed (0xff52e6ff));
        // The thumbnail works in seconds: with a 4 second sample, a view from 0.25 to 0.5 draws
        // seconds 1 to 2.
        thumbnail.drawChannels (g, area.toNearestInt(), viewStart * length, viewEnd * length, 0.88f);
    }
    else
    {
        g.setColour (themed (0xff8396b6));
        g.setFont (juce::Font (16.0f));
        g.drawFittedText ("DRAG A SAMPLE HERE (WAV, AIFF, FLAC)", area.toNearestInt(),
                          juce::Justification::centred, 1);
    }

    const auto r = effectiveLoopRegion();
    g.setColour (themed (0xff03040a, 0.7f));
    // Everything outside the loop is darkened, up to the edge of the view. When the loop starts
    // left of the view, shadeLeft equals viewStart and nothing is shaded there; the right side
    // mirrors this.
    const auto shadeLeft = juce::jmax (viewStart, r.loopStart);
    if (shadeLeft > viewStart)
        g.fillRect (juce::Rectangle<float> (x0, y0, xForPosition (shadeLeft) - x0, h));
    const auto shadeRight = juce::jmin (viewEnd, r.loopEnd);
    if (shadeRight < viewEnd)
        g.fillRect (
            juce::Rectangle<float>::leftTopRightBottom (xForPosition (shadeRight), y0, x0 + w, y0 + h));

    auto markerLine = [&] (float x) { g.drawLine (x, y0, x, y0 + h, 2.0f); };
    if (inView (r.loopStart))
    {
        const auto x = xForPosition (r.loopStart);
        g.setColour (themed (0xffff54dd));
        markerLine (x);
        g.fillRoundedRectangle (x - 5.0f, y0, 10.0f, 17.0f, 3.0f);
    }
    if (inView (r.loopEnd))
    {
        const auto x = xForPosition (r.loopEnd);
        g.setColour (themed (0xff51e7ff));
        markerLine (x);
        g.fillRoundedRectangle (x - 5.0f, y0 + h - 17.0f, 10.0f, 17.0f, 3.0f);
    }
    if (isTranswaveMarkerShown())
    {
        const auto p = transwaveMarkerPosition();
        if (inView (p))
        {
            const auto x = xForPosition (p), m = y0 + h / 2.0f;
            g.setColour (themed (0xffffb84d));
            markerLine (x);
            juce::Path diamond;
            diamond.addQuadrilateral (x, m - 9.0f, x + 7.0f, m, x, m + 9.0f, x - 7.0f, m);
            g.fillPath (diamond);
        }
    }

    const auto play = processor.sampleSlot.getPlayPosition();
    // A negative play position means there is no playhead to draw.
    if (play >= 0.0f && length > 0.0 && inView (play))
    {
        const auto x = xForPosition (juce::jmin (play, 1.0f));
        g.setColour (themed (0xffffd36a, 0.2f));
        g.drawLine (x, y0, x, y0 + h, 6.0f);
        g.setColour (themed (0xffffe49b));
        g.drawLine (x, y0, x, y0 + h, 1.6f);
        juce::Path head;
        head.addTriangle (x - 5.0f, y0 + 1.0f, x + 5.0f, y0 + 1.0f, x, y0 + 9.0f);
        g.fillPath (head);
    }

    if (fileDragOver)
    {
        g.setColour (themed (0xff59e8ff, 0.18f));
        g.fillRoundedRectangle (area, 9.0f);
        g.setColour (themed (0xff9af3ff));
        g.drawRoundedRectangle (area.getX() + 2.0f, area.getY() + 2.0f, juce::jmax (0.0f, w - 4.0f),
                                juce::jmax (0.0f, h - 4.0f), 8.0f, 2.0f);
    }
}

//==============================================================================
void SampleWaveformPanel::mouseDown (const juce::MouseEvent& e)
{
    const auto area = waveformArea();
    const auto mx = e.position.x, my = e.position.y;
    const auto x0 = area.getX(), y0 = area.getY(), w = area.getWidth(), h = area.getHeight();
    const auto r = effectiveLoopRegion();
    const bool inIn = viewStart <= r.loopStart && r.loopStart <= viewEnd;
    const bool inOut = viewStart <= r.loopEnd && r.loopEnd <= viewEnd;

    // The handles are tested before the area check below, so one at the edge can also be grabbed
    // from just outside the waveform. Grabbing a handle does not move it until the mouse is
    // dragged. Where both handles are within reach, Loop In wins.
    if (e.mods.isLeftButtonDown() && my >= y0 - markerGrabSlack && my <= y0 + h + markerGrabSlack)
    {
        if (inIn && std::abs (mx - xForPosition (r.loopStart)) <= (float) markerGrabPixels)
            return beginDrag (DragMode::LoopIn);
        if (inOut && std::abs (mx - xForPosition (r.loopEnd)) <= (float) markerGrabPixels)
            return beginDrag (DragMode::LoopOut);
    }

    if (!(mx >= x0 && mx < x0 + w && my >= y0 && my < y0 + h))
        return;

    if (e.mods.isRightButtonDown() || e.mods.isPopupMenu())
    {
        resetView();
        repaint();
        return;
    }

    if (e.mods.isMiddleButtonDown())
    {
        panning = true;
        dragMode = DragMode::None;
        // Panning works from the view as it was at the press; mouseDrag applies the total distance
        // to this copy.
        panStartViewStart = viewStart;
        panStartViewEnd = viewEnd;
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
        return;
    }

    if (!e.mods.isLeftButtonDown())
        return;

    auto mode = DragMode::None;
    // While the transwave marker is shown, a click away from the loop handles moves it and leaves
    // the loop alone.
    if (isTranswaveMarkerShown())
        mode = DragMode::Transwave;
    else
    {
        const auto mid = x0 + w / 2.0f;
        // In a zoomed view, a marker that is off-screen can be fetched to the click: Loop In from
        // the left half, Loop Out from the right.
        if (viewEnd - viewStart < 0.999f)
        {
            if (!inIn && mx < mid)
                mode = DragMode::LoopIn;
            else if (!inOut && mx >= mid)
                mode = DragMode::LoopOut;
        }
        if (mode == DragMode::None)
        {
            // Otherwise the nearer visible marker is taken, with a tie going to Loop In. With one
            // marker in view that one moves, and with none the half of the view decides.
            if (inIn && inOut)
                mode = std::abs (mx - xForPosition (r.loopStart)) <= std::abs (mx - xForPosition (r.loopEnd))
                           ? DragMode::LoopIn
                           : DragMode::LoopOut;
            else if (inIn)
                mode = DragMode::LoopIn;
            else if (inOut)
                mode = DragMode::LoopOut;
            else
                mode = mx < mid ? DragMode::LoopIn : DragMode::LoopOut;
        }
    }
    beginDrag (mode);
    // Unlike a grabbed handle, a click elsewhere makes the marker jump to the pointer at once.
    dragMarkerTo (mx);
}

void SampleWaveformPanel::mouseDrag (const juce::MouseEvent& e)
{
    if (!panning)
    {
        dragMarkerTo (e.position.x);
        return;
    }

    const auto w = waveformArea().getWidth();
    const auto span = panStartViewEnd - panStartViewStart;
    // The full view has nowhere to pan to.
    if (w <= 0.0f || span >= 0.9999f)
        return;

    // Dragging right shows earlier audio. From a view of 0.25 to 0.75, 100 pixels right in a 400
    // pixel area moves the start by 100 / 400 * 0.5 to 0.125. The clamp stops the view at the
    // sample's ends without changing its span.
    const auto newStart = juce::jlimit (0.0f, 1.0f - span,
                                        panStartViewStart - (float) e.getDistanceFromDragStartX() / w * span);
    viewStart = newStart;
    viewEnd = newStart + span;
    repaint();
}

void SampleWaveformPanel::mouseUp (const juce::MouseEvent&)
{
    endDrag();
    if (panning)
    {
        panning = false;
        setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
    }
}

// A marker drag is one named undo step and one host gesture, from press to release.
void SampleWaveformPanel::beginDrag (DragMode mode)
{
    // Closes a drag that is still open, so that each begun gesture gets its end before the next
    // one starts.
    endDrag();
    dragMode = mode;
    dragParameter = tree.getParameter (parameterIdFor (mode));
    if (dragParameter == nullptr)
        return;
    // The undo step opens before the gesture and closes after it, so all changes of the drag fall
    // inside the step.
    dragUndoStep = std::make_unique<ScopedUndoStep> (tree, undoNameFor (mode));
    dragParameter->beginChangeGesture();
}

// Can be called when no drag is open: the gesture is ended only when a parameter is held, and that
// is cleared afterwards so it cannot end twice.
void SampleWaveformPanel::endDrag()
{
    if (dragParameter != nullptr)
        dragParameter->endChangeGesture();
    dragParameter = nullptr;
    dragUndoStep.reset();
    dragMode = DragMode::None;
}

void SampleWaveformPanel::dragMarkerTo (float x)
{
    if (dragMode == DragMode::None || dragParameter == nullptr)
        return;

    const auto r = effectiveLoopRegion();
    const auto n = positionAtX (x);
    float value = 0.0f;
    switch (dragMode)
    {
        case DragMode::LoopIn:
            // The pointer sets the drawn marker, so the shift and slot offset are taken off again.
            // With start 0.25 drawn at 0.375, dropping it at 0.5 stores 0.5 - 0.125 = 0.375. The
            // upper limit keeps Loop In below Loop Out.
            value = juce::jmin (juce::jmax (0.0f, n - (r.loopStart - r.start)), r.end - minimumLoop);
            break;
        case DragMode::LoopOut:
            value = juce::jmax (juce::jmin (n - (r.loopEnd - r.end), 1.0f), r.start + minimumLoop);
            break;
        case DragMode::Transwave:
        {
            const auto base = transwaveBase (r, parameterValue (loopSwitchId) >= 0.5f);
            // The pointer becomes a fraction of the base range: 0.3 in a loop from 0.2 to 0.6
            // gives 0.25. The lower bound on the length avoids dividing by zero.
            value = juce::jlimit (0.0f, 1.0f, (n - base.getStart()) / juce::jmax (base.getLength(), 1.0e-9f));
            break;
        }
        case DragMode::None:
            return;
    }
    // The host takes normalised values, while the value above is in the parameter's own units.
    dragParameter->setValueNotifyingHost (dragParameter->convertTo0to1 (value));
    repaint();
}

void SampleWaveformPanel::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (thumbnail.getTotalLength() <= 0.0 || std::abs (wheel.deltaY) < 1.0e-5f)
        return;

    const auto p = positionAtX (e.position.x);
    const auto span = viewEnd - viewStart;
    // The two factors are reciprocal, so one step in and one step out return to the same span,
    // apart from rounding.
    auto newSpan = span * (wheel.deltaY < 0.0f ? 0.75f : 1.3333334f);
    newSpan = newSpan < minimumSpan ? minimumSpan : juce::jmin (newSpan, 1.0f);
    // A span this close to 1 becomes exactly the full view, so rounding cannot leave a sliver of
    // zoom behind.
    if (newSpan >= 0.9999f)
    {
        resetView();
        repaint();
        return;
    }

    // The point under the pointer stays put.
    const auto ratio = span > 0.0f ? (p - viewStart) / span : 0.5f;
    // With the pointer at 0.5 in the full view, a span of 0.75 starts at 0.5 - 0.75 * 0.5 = 0.125.
    // When zooming out near an end of the sample, the clamp takes precedence over the pointer.
    const auto newStart = juce::jlimit (0.0f, 1.0f - newSpan, p - newSpan * ratio);
    viewStart = newStart;
    viewEnd = newStart + newSpan;
    updateTimerRate();
    repaint();
}

//==============================================================================
bool SampleWaveformPanel::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Only the first file decides, and it is also the only one filesDropped passes on.
    return !files.isEmpty() && isSampleFileName (files[0]);
}

void SampleWaveformPanel::fileDragEnter (const juce::StringArray&, int, int)
{
    fileDragOver = true;
    repaint();
}

void SampleWaveformPanel::fileDragExit (const juce::StringArray&)
{
    fileDragOver = false;
    repaint();
}

void SampleWaveformPanel::filesDropped (const juce::StringArray& files, int, int)
{
    // A drop may come without a fileDragExit, so the highlight is cleared here too.
    fileDragOver = false;
    if (!files.isEmpty() && onFileDropped != nullptr)
        onFileDropped (juce::File (files[0]));
    repaint();
}

//==============================================================================
void SampleWaveformPanel::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The thumbnail reports here when its contents change.
    repaint();
}

void SampleWaveformPanel::timerCallback()
{
    // Under an open overlay nothing is redrawn, but controllers still follow the view. The last
    // drawn values stay as they are, so the first tick after it closes finds what moved.
    if (isOverlayOpen (*this))
    {
        publishControlRange();
        return;
    }

    // A hidden marker counts as -1, which repaintStripAt ignores, so showing or hiding it repaints
    // just the one strip that matters.
    const auto marker = isTranswaveMarkerShown() ? transwaveMarkerPosition() : -1.0f;
    if (marker != lastDrawnTranswaveMarker)
    {
        repaintStripAt (lastDrawnTranswaveMarker);
        lastDrawnTranswaveMarker = marker;
        repaintStripAt (marker);
    }

    publishControlRange();

    const auto r = effectiveLoopRegion();
    // The shading changes along with the loop, so strips around the markers would not be enough.
    if (r.loopStart != lastDrawnLoopStart || r.loopEnd != lastDrawnLoopEnd)
    {
        lastDrawnLoopStart = r.loopStart;
        lastDrawnLoopEnd = r.loopEnd;
        repaint();
    }

    const auto p = processor.sampleSlot.getPlayPosition();
    // Half a pixel in sample positions: with the full view 500 pixels wide, the playhead must move
    // by more than 0.001. The sign test below catches a start or stop however small the step.
    const auto threshold =
        juce::jmax ((viewEnd - viewStart) / juce::jmax (waveformArea().getWidth(), 1.0f) * 0.5f, 1.0e-6f);
    if (std::abs (p - lastDrawnPlayhead) > threshold || (p < 0.0f) != (lastDrawnPlayhead < 0.0f))
    {
        repaintStripAt (lastDrawnPlayhead);
        lastDrawnPlayhead = p;
        repaintStripAt (p);
    }
}

void SampleWaveformPanel::repaintStripAt (float position)
{
    if (position < 0.0f || position < viewStart || position > viewEnd)
        return;

    // Wide enough for the playhead's glow and head and the transwave marker's diamond.
    const auto area = waveformArea();
    const auto x = xForPosition (juce::jmin (position, 1.0f));
    repaint (juce::Rectangle<float> (x - 9.0f, area.getY(), 18.0f, area.getHeight())
                 .getSmallestIntegerContainer());
}

// Narrows the controllers of the loop parameters to the visible window, so that their full travel
// gives finer control when zoomed in. An unchanged view sends nothing.
void SampleWaveformPanel::publishControlRange()
{
    if (viewStart == lastPublishedViewStart && viewEnd == lastPublishedViewEnd)
        return;
    lastPublishedViewStart = viewStart;
    lastPublishedViewEnd = viewEnd;

    for (auto* id : { startId, endId })
        if (auto* parameter = tree.getParameter (id))
        {
            const auto range = parameter->getNormalisableRange();
            // The view is in sample positions, so it is clipped to the parameter's range and
            // normalised; this also accounts for a skewed range.
            auto normalised = [&] (float v) { return range.convertTo0to1 (range.getRange().clipValue (v)); };
            processor.midiManager.setControlRange (id, normalised (viewStart), normalised (viewEnd));
        }

    // The shift has no place in the window, so its range stays centred on 0.5 and shrinks with the
    // span: 0.25 to 0.75 in the full view, 0.375 to 0.625 at half of it.
    const auto s = juce::jlimit (0.0f, 1.0f, viewEnd - viewStart);
    processor.midiManager.setControlRange (shiftId, 0.5f - 0.25f * s, 0.5f + 0.25f * s);
}

void SampleWaveformPanel::publishFullControlRanges()
{
    for (auto* id : { startId, endId, shiftId })
        processor.midiManager.setControlRange (id, 0.0f, 1.0f);
}
} // namespace Quendral
