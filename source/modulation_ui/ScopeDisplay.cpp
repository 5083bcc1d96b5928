/*
 * Draws one source in a choice of views: a scrolling trace of recorded values, the LFO shape or
 * step pattern worked out from the parameters, and a bar for the present level. Each tick records
 * the value, follows a change of the theme's static display setting, and asks for a repaint only
 * when a hash of the picture has changed. paint draws the background and title, then hands the
 * plot rectangle to the painter of the current view. While the theme hides the display, paint
 * draws nothing and clicks do nothing, but recording goes on.
 */
#include "modulation_ui/ScopeDisplay.h"

#include "editor/ParameterWidgets.h"
#include "editor/TabPanel.h"
#include "theme/ThemedColours.h"

#include <cmath>

namespace Quendral::ModUi
{
namespace
{
// Seconds across the plot, and also how long paintSignature keeps the trace moving after the last
// change.
constexpr double traceSeconds = 6.0;

// Colours are written as designed and remapped at each use, so nothing holds on to a remapped
// colour between paints.
juce::Colour themed (juce::uint32 designed)
{
    return QuenTheme::remapColour (juce::Colour (designed));
}
} // namespace

ScopeDisplay::ScopeDisplay (ContextPtr c, SourceRef s)
    : context (std::move (c)), source (clamped (s)), theme (QuenTheme::Manager::getShared())
{
    // Remembered so that the first tick does not take the present setting for a change and reset
    // the view.
    lastStaticDisplays = theme->settings.staticLfoDisplays;
    // Wander has no shape view, so it starts with the live waveform whatever the setting says.
    view = (lastStaticDisplays && source.kind != SourceKind::wander) ? shapeOrPattern : liveWaveform;
    setTooltip (
        source.kind == SourceKind::wander
            ? "Click to switch between the live waveform and the live output level."
            : "Click to cycle the display: live waveform, the shape itself, then the live output level.");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

ScopeDisplay::~ScopeDisplay() = default;

// The theme has one switch for LFOs and one for Wander sources; a sequencer's display cannot be
// hidden.
bool ScopeDisplay::isLiveOutputHidden() const
{
    if (source.kind == SourceKind::lfo)
        return theme->settings.hideLfoLiveOutput;
    if (source.kind == SourceKind::wander)
        return theme->settings.hideWanderLiveOutput;
    return false;
}

juce::String ScopeDisplay::viewTitle() const
{
    if (view == liveWaveform)
        return "LIVE WAVEFORM";
    if (view == liveOutput)
        return "LIVE OUTPUT";
    return source.kind == SourceKind::sequencer ? "PATTERN" : "SHAPE";
}

// A sequencer stores the opposite flag, so its result is inverted, and without that parameter it
// counts as unipolar. For the other kinds a missing parameter reads as 0, which means bipolar.
bool ScopeDisplay::isUnipolar() const
{
    const auto& c = *context;
    if (source.kind == SourceKind::sequencer)
    {
        const auto id = c.sequencerIds[(size_t) source.index][seqBipolar];
        const bool exists = id != nullptr && c.state != nullptr && c.state->getParameter (id) != nullptr;
        return !(exists && parameterValue (c, id) >= 0.5f);
    }
    const auto id = source.kind == SourceKind::lfo ? c.lfoIds[(size_t) source.index][lfoUnipolar]
                                                   : c.wanderIds[(size_t) source.index][wanderUnipolar];
    return parameterValue (c, id) >= 0.5f;
}

float ScopeDisplay::liveValue() const
{
    return context->sourceValue ? context->sourceValue (sourceIndexOf (*context, source)) : 0.0f;
}

// A number that changes whenever the picture would: the live views move while the value has changed
// within the trace's window, the shape view only with its parameters, the pattern with its steps.
juce::int64 ScopeDisplay::paintSignature (double now) const
{
    // Unsigned, so the hash wraps instead of overflowing.
    auto signature =
        (juce::uint64) (view * 1000003 + (isUnipolar() ? 7 : 0) + (isLiveOutputHidden() ? 11 : 0));
    // Folds one number into the hash in steps of 1/4096, so 0.5 adds 2048 and much smaller changes
    // cause no repaint. Multiplying by 31 first makes the order of the values count.
    const auto mix = [&signature] (float v)
    { signature = signature * 31u + (juce::uint64) std::lround (v * 4096.0f); };
    if (view == liveOutput)
    {
        mix (liveValue());
    }
    else if (view == liveWaveform)
    {
        // A change at 20.0 s keeps the hash following the clock until 26.1 s. By then the change
        // has left the plot and the flat trace can stand still.
        if (now - lastChangeTime < traceSeconds + 0.1)
            mix ((float) std::fmod (now, 1000.0) * 60.0f);
    }
    else if (source.kind == SourceKind::sequencer)
    {
        signature = signature * 1000003u + (juce::uint64) patternSignature (*context, source.index);
    }
    else
    {
        // Takes in all the LFO's parameters, which covers those paintShape reads. One it does not
        // read, such as the fade, costs just an extra repaint.
        for (auto* id : context->lfoIds[(size_t) source.index])
            mix (parameterValue (*context, id));
    }
    return (juce::int64) signature;
}

void ScopeDisplay::timerCallback()
{
    const double now = clock ? clock() : historyNow();
    const float value = liveValue();
    // Has to come before the push, while the newest entry is still the previous value. An empty
    // history counts as a change, so a new trace starts moving.
    if (history.size() == 0 || value != history.at (history.size() - 1).value)
        lastChangeTime = now;
    history.push (now, value);

    const bool staticDisplays = theme->settings.staticLfoDisplays;
    // Only a change of the setting moves the view. Until then the view chosen by a click stays.
    if (staticDisplays != lastStaticDisplays)
    {
        lastStaticDisplays = staticDisplays;
        if (source.kind != SourceKind::wander)
            view = staticDisplays ? shapeOrPattern : liveWaveform;
    }

    // Recording and the view switch are already done at this point, so a display that was covered
    // comes back with its full trace and the right view.
    if (!isVisibleInWindow (*this) || isOverlayOpen (*this))
        return;
    const auto signature = paintSignature (now);
    if (signature == lastSignature)
        return;
    lastSignature = signature;
    // While the view (and whether it is hidden) stays, only the plot moves: the frame and title around it
    // need no redraw (and neither does the page under it). The margin takes in a trace's stroke at the plot's
    // edges.
    const int frame = view * 2 + (isLiveOutputHidden() ? 1 : 0);
    if (frame == lastPaintedFrame && !plotArea().isEmpty())
        repaint (plotArea().expanded (3.0f).getSmallestIntegerContainer());
    else
        repaint();
    lastPaintedFrame = frame;
}

// Only the left button steps through the views: waveform, shape or pattern, level, and back to the
// waveform. Wander skips the middle one.
void ScopeDisplay::mouseDown (const juce::MouseEvent& event)
{
    if (!event.mods.isLeftButtonDown() || isLiveOutputHidden())
        return;
    if (view == liveWaveform)
        view = source.kind == SourceKind::wander ? liveOutput : shapeOrPattern;
    else if (view == shapeOrPattern)
        view = liveOutput;
    else
        view = liveWaveform;
    repaint();
}

juce::Rectangle<float> ScopeDisplay::frameArea() const
{
    auto r = getLocalBounds().toFloat().reduced (2.0f);
    r.setSize (std::max (0.0f, r.getWidth()), std::max (0.0f, r.getHeight()));
    return r;
}

// Leaves a 13 pixel title row above the plot. A 200 by 100 display has a 196 by 96 frame at (2,
// 2), which gives a plot of 182 by 73 at (9, 20).
juce::Rectangle<float> ScopeDisplay::plotArea() const
{
    const auto r = frameArea();
    const float titleWidth = std::max (0.0f, r.getWidth() - 14.0f);
    const float h2 = std::max (0.0f, r.getHeight() - 10.0f);
    const float t = std::min (13.0f, h2);
    // A plot under 8 pixels either way is returned as empty, which paint and timerCallback both
    // test for. At a height of 30 only 3 pixels would be left below the title.
    if (titleWidth < 8.0f || h2 - t < 8.0f)
        return {};
    return { r.getX() + 7.0f, r.getY() + 5.0f + t, titleWidth, h2 - t };
}

void ScopeDisplay::paint (juce::Graphics& g)
{
    if (isLiveOutputHidden())
        return;
    const double now = clock ? clock() : historyNow();
    // Mouse clicks and the window system cause repaints too; noting the hash here saves the next
    // tick from repeating one.
    lastSignature = paintSignature (now);

    const auto r = frameArea();
    g.setColour (themed (0xff050812));
    if (Quendral::clipIsInsideRoundedRectangle (g, r, 5.0f))
    {
        // A tick's repaint of the plot alone.
        g.fillRect (g.getClipBounds());
    }
    else
    {
        g.fillRoundedRectangle (r, 5.0f);
        g.setColour (themed (0xff365d8f));
        g.drawRoundedRectangle (r, 5.0f, 1.0f);
    }

    g.setColour (themed (0xffa8c9ea).withAlpha (0.75f));
    g.setFont (juce::Font (10.5f));
    g.drawText (viewTitle(),
                juce::Rectangle<float> (r.getX() + 7.0f, r.getY() + 3.0f,
                                        std::max (0.0f, r.getWidth() - 14.0f),
                                        std::min (13.0f, std::max (0.0f, r.getHeight() - 6.0f))),
                juce::Justification::centredLeft, true);
    // A display too small for a plot still shows its background and title.
    const auto plot = plotArea();
    if (plot.isEmpty())
        return;

    if (view == liveWaveform)
        paintLiveWaveform (g, plot, now);
    else if (view == shapeOrPattern)
        paintShape (g, plot);
    else
        paintLiveOutput (g, plot);
}

void ScopeDisplay::paintLiveWaveform (juce::Graphics& g, juce::Rectangle<float> plot, double now)
{
    const bool unipolar = isUnipolar();
    g.setColour (themed (0xff5d7598).withAlpha (0.6f));
    // Zero lies at the bottom for a unipolar source and in the middle for a bipolar one, matching
    // the mapping of the trace below.
    const float baseline = (float) std::round (unipolar ? plot.getBottom() : plot.getCentreY());
    g.drawHorizontalLine ((int) baseline, plot.getX(), plot.getRight());

    juce::Path trace;
    buildHistoryTrace (history, trace, plot, now, traceSeconds,
                       [plot, unipolar] (float v)
                       {
                           // A value of 0.5 stands at half the height when unipolar and at three
                           // quarters when bipolar. Values beyond the range are held at the plot's
                           // edge.
                           const float mapped = unipolar ? v : v * 0.5f + 0.5f;
                           return plot.getBottom() - plot.getHeight() * juce::jlimit (0.0f, 1.0f, mapped);
                       });
    const auto colour = sourceColour (source);
    const auto curved = juce::PathStrokeType::curved;
    const auto rounded = juce::PathStrokeType::rounded;
    // The wide, faint stroke goes first, so that the thin one lies on top of its glow.
    strokeFadingPath (g, trace, plot, colour.withAlpha (0.25f), juce::PathStrokeType (4.0f, curved, rounded));
    strokeFadingPath (g, trace, plot, colour, juce::PathStrokeType (1.6f, curved, rounded));
}

// Draws from the parameters alone and needs no recorded values, so the curve is complete even
// before the first tick.
void ScopeDisplay::paintShape (juce::Graphics& g, juce::Rectangle<float> plot)
{
    const auto& c = *context;
    const auto colour = sourceColour (source);
    if (source.kind == SourceKind::sequencer)
    {
        paintStepPattern (g, plot, c, source.index, playingStep (c, source.index), colour);
        return;
    }

    const auto& ids = c.lfoIds[(size_t) juce::jlimit (0, 3, (int) source.index)];
    const int shape = (int) std::lround (parameterValue (c, ids[lfoShape]));
    const double phase = parameterValue (c, ids[lfoPhase]);
    const auto window = shapeWindow (
        parameterValue (c, ids[lfoMode]) >= 0.5f, (int) std::lround (parameterValue (c, ids[lfoDivision])),
        (int) std::lround (parameterValue (c, ids[lfoModifier])), parameterValue (c, ids[lfoRate]));

    g.setColour (themed (0xff5d7598).withAlpha (0.6f));
    const float baseline = (float) std::round (isUnipolar() ? plot.getBottom() : plot.getCentreY());
    g.drawHorizontalLine ((int) baseline, plot.getX(), plot.getRight());

    juce::Path path;
    // Two segments per pixel, and at least 64, so steep edges stay steep in a narrow plot. A plot
    // 182 wide gets 364 segments and 365 points.
    const int n = std::max (64, 2 * (int) std::lround (plot.getWidth()));
    for (int i = 0; i <= n; ++i)
    {
        const double position = i * window.cycles / n;
        // The last point lies exactly at the end of the window; the tiny offset keeps it in the
        // last cycle. With 2 cycles, position 2.0 gives cycle 1 and not 2. The phase shifts the
        // shape but not the cycle number.
        const int cycle = (int) std::floor (std::min (window.cycles - 1.0e-9, position));
        const float value = evaluateLfoShape (shape, position + phase, cycle);
        // The curve is mapped from -1 to 1 in both polarities. Switching to unipolar moves only
        // the baseline, which then lies where a value of -1 is drawn.
        const juce::Point<float> p (plot.getX() + (float) i * plot.getWidth() / (float) n,
                                    plot.getBottom() -
                                        plot.getHeight() * juce::jlimit (0.0f, 1.0f, value * 0.5f + 0.5f));
        if (i == 0)
            path.startNewSubPath (p);
        else
            path.lineTo (p);
    }
    g.setColour (colour.withAlpha (0.25f));
    g.strokePath (path, juce::PathStrokeType (4.0f));
    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (1.6f));

    const auto bounds = getLocalBounds().toFloat();
    g.setColour (themed (0xffa8c9ea).withAlpha (0.6f));
    g.setFont (juce::Font (10.0f));
    // Uses the same rectangle as the title, measured from the whole component: 2 + 7 gives 9 and 2
    // + 3 gives 5. The title is aligned left and this label right.
    g.drawText (window.label,
                juce::Rectangle<float> (bounds.getX() + 9.0f, bounds.getY() + 5.0f,
                                        std::max (0.0f, bounds.getWidth() - 18.0f),
                                        std::min (13.0f, std::max (0.0f, bounds.getHeight() - 10.0f))),
                juce::Justification::centredRight, true);
}

void ScopeDisplay::paintLiveOutput (juce::Graphics& g, juce::Rectangle<float> plot)
{
    const float v = liveValue();
    // The bar is at most 44 pixels high and shrinks with a lower plot, staying centred in it.
    const float e = std::min (44.0f, plot.getHeight());
    const juce::Rectangle<float> bar (plot.getX(), plot.getCentreY() - e * 0.5f, plot.getWidth(), e);
    g.setColour (themed (0xff365d8f));
    g.drawRoundedRectangle (bar, 4.0f, 1.0f);
    auto inner = bar.reduced (2.0f);
    inner.setSize (std::max (0.0f, inner.getWidth()), std::max (0.0f, inner.getHeight()));

    juce::Rectangle<float> fill;
    if (isUnipolar())
    {
        // A unipolar level fills from the left edge, so 0.25 covers a quarter of the width.
        fill = inner.withWidth (inner.getWidth() * juce::jlimit (0.0f, 1.0f, v));
    }
    else
    {
        const float t = juce::jlimit (0.0f, 1.0f, v * 0.5f + 0.5f);
        const float half = inner.getWidth() * 0.5f;
        const float centre = inner.getX() + half;
        g.setColour (themed (0xff5d7598));
        g.drawVerticalLine ((int) std::round (centre), bar.getY() + 2.0f, bar.getBottom() - 2.0f);
        // A bipolar level grows from the centre line to either side. A value of 0.5 gives t = 0.75
        // and fills half of the right side; -0.5 gives t = 0.25 and fills half of the left side,
        // starting further left so that it ends at the centre.
        fill = t >= 0.5f ? juce::Rectangle<float> (centre, inner.getY(), (t - 0.5f) * 2.0f * half,
                                                   inner.getHeight())
                         : juce::Rectangle<float> (centre - (0.5f - t) * 2.0f * half, inner.getY(),
                                                   (0.5f - t) * 2.0f * half, inner.getHeight());
    }
    g.setColour (sourceColour (source).withAlpha (0.85f));
    g.fillRoundedRectangle (fill, 2.0f);
}
} // namespace Quendral::ModUi
