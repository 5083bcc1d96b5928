/*
 * Draws a banner as if it were being woven on a loom, then lets a loose thread grow out of its
 * lower left corner and off the top of the component. The timer drives everything: at a slow rate
 * it only watches whether the component shows, and when it appears startRun clears the state and
 * switches to the fast rate. Each running tick turns the clock into elapsed time, lets weave add
 * the warps and cells now due to the kept image, and repaints just the changed areas. paint copies
 * that image and draws the moving parts, shuttle and thread, on top. The bounds helpers therefore
 * have to cover what weave and paint draw, or stale pixels stay behind.
 */
#include "easter_egg/WeaverAnimation.h"

#include "easter_egg/BannerWeave.h"
#include "theme/ThemedColours.h"

#include <algorithm>
#include <cmath>

namespace Quendral
{
namespace
{
constexpr juce::uint32 threadColour = 0xff57d8ff;
constexpr juce::uint32 pullColour = 0xffff55db;
constexpr double bannerAspect = 3.4736843; // 66 : 19
// An odd count puts one point (number 60, v = 0.5) exactly on the turn where the two curves of the
// thread meet.
constexpr int threadPoints = 121;
// In seconds of the run. paint shows the thread from threadStart, so a value later than that would
// leave its first growth without repaints.
constexpr double fullThreadRepaintFrom = 25.0;

float smoothstep (float x)
{
    // Clamped first, so times before the start give 0 and times after the end give 1. An x of 0.25
    // gives 0.0625 * 2.5 = 0.156, a slow start.
    const float s = juce::jlimit (0.0f, 1.0f, x);
    return s * s * (3.0f - 2.0f * s);
}

juce::Point<float> cubic (juce::Point<float> a, juce::Point<float> b, juce::Point<float> c,
                          juce::Point<float> d, float t)
{
    const float u = 1.0f - t;
    return a * (u * u * u) + b * (3.0f * u * u * t) + c * (3.0f * u * t * t) + d * (t * t * t);
}

// Rows alternate direction, as a shuttle goes back and forth.
int columnOf (int cellNumber)
{
    // The first cell of row 1 has the number "columns": g is 0 and the row is odd, so it lies in
    // the last column, right below the cell woven before it.
    const int row = cellNumber / BannerWeave::columns, g = cellNumber % BannerWeave::columns;
    return row % 2 == 0 ? g : BannerWeave::columns - 1 - g;
}
} // namespace

WeaverAnimation::WeaverAnimation (std::function<double()> clockToUse) : clock (std::move (clockToUse))
{
    setInterceptsMouseClicks (false, false);
    // The idle timer is needed even with nothing to draw, as timerCallback finds out by polling
    // that the component has come into view.
    startTimerHz (idleHz);
}

WeaverAnimation::~WeaverAnimation()
{
    stopTimer();
}

double WeaverAnimation::now() const
{
    return clock ? clock() : juce::Time::getMillisecondCounterHiRes() * 0.001;
}

void WeaverAnimation::setBannerArea (juce::Rectangle<int> area)
{
    auto fitted = area;

    // Fits the largest box of the banner's proportions into the area and centres it. 400 x 100 is
    // too wide and gives 347 x 100, moved right by 26; 200 x 100 is too tall and gives 200 x 58,
    // moved down by 21. The max keeps a height of 0 from dividing by zero.
    if ((double) area.getWidth() / (double) std::max (area.getHeight(), 1) > bannerAspect)
    {
        const int width = juce::roundToInt (area.getHeight() * bannerAspect);
        fitted = { area.getX() + (area.getWidth() - width) / 2, area.getY(), width, area.getHeight() };
    }
    else
    {
        const int height = juce::roundToInt (area.getWidth() / bannerAspect);
        fitted = { area.getX(), area.getY() + (area.getHeight() - height) / 2, area.getWidth(), height };
    }

    // Too small to weave: an empty area means no banner and no run. A width of 120 gives a height
    // of 35 and is dropped.
    if (fitted.getHeight() <= 35)
        fitted = {};

    // A layout that yields the same box must not restart a run in progress.
    if (fitted == bannerArea)
        return;

    bannerArea = fitted;

    // While hidden the area is only stored; the tick that sees the component appear starts the run
    // with it.
    if (wasShowing)
        startRun();
}

void WeaverAnimation::resized()
{
    // The thread's path is built from the component's width and height, so a new size needs a new
    // path and with it a new run.
    if (isShowing())
        startRun();
}

void WeaverAnimation::startRun()
{
    frame = {};
    // These counters and the frame belong together: weave draws only from the counters on, so
    // clearing one without the other would lose cells or paint them twice.
    warpsDone = cellsDone = lastWarps = lastCells = 0;
    threadPath.clear();

    if (bannerArea.isEmpty())
    {
        running = false;
        return;
    }

    pixelScale = juce::jlimit (1.0f, 3.0f, juce::Component::getApproximateScaleFactorForComponent (this));
    // Starts transparent and has the pixels of the display scale, so the small cells stay sharp
    // when paint draws it into bannerArea.
    frame = juce::Image (juce::Image::ARGB, juce::roundToInt ((float) bannerArea.getWidth() * pixelScale),
                         juce::roundToInt ((float) bannerArea.getHeight() * pixelScale), true);

    const auto banner = bannerArea.toFloat();
    const float width = (float) getWidth(), height = (float) getHeight();
    const float y0 = banner.getY() + 37.5f * banner.getHeight() / 38.0f, y1 = y0 + 30.0f;
    const float top = banner.getY() - 40.0f, a = banner.getX() - 70.0f, b = 0.62f * width;
    const juce::Point<float> start (banner.getX(), y0), turn (b, top);
    threadPath.reserve (threadPoints);

    for (int i = 0; i < threadPoints; ++i)
    {
        const float v = (float) i / (float) (threadPoints - 1);
        // The control points on both sides of the turn lie along the same direction, (b - a, top -
        // y1), so the curves join without a kink. The last point is 60 pixels above the top edge,
        // where the thread leaves the view.
        auto point =
            v < 0.5f
                ? cubic (start, { a, y1 }, { a + (b - a) / 2.0f, y1 + (top - y1) / 2.0f }, turn, 2.0f * v)
                : cubic (turn, { b + 0.4f * (b - a), top + 0.4f * (top - y1) },
                         { 0.3f * width, 0.18f * height }, { 0.55f * width, -60.0f }, 2.0f * (v - 0.5f));
        // A ripple of about six and a half waves along the path. It is zero at v = 0, so the
        // thread still starts exactly at the banner.
        point.y += 2.2f * std::sin (41.0f * v);
        threadPath.push_back (point);
    }

    elapsed = 0.0;
    running = true;
    runStart = now();
    startTimerHz (runningHz);
    repaint();
}

void WeaverAnimation::jumpTo (double secondsIntoRun)
{
    if (!running)
        return;

    // Moves the start into the past rather than setting elapsed, so the run continues from there.
    // Jumping back does not unweave anything, because the counters only grow within a run.
    runStart = now() - secondsIntoRun;
    // Without this a change of visibility not yet noticed would make the tick below restart or
    // stop the run and return before weaving.
    wasShowing = isShowing();
    timerCallback();
}

void WeaverAnimation::timerCallback()
{
    const bool showing = isShowing();

    // Hiding abandons the run and showing begins a new one from an empty frame; nothing resumes
    // halfway.
    if (showing != wasShowing)
    {
        wasShowing = showing;

        if (showing)
        {
            startRun();
        }
        else
        {
            running = false;
            startTimerHz (idleHz);
        }

        return;
    }

    if (!running)
        return;

    // Only what changed reaches the screen: the new cells, where the shuttle was and is, and once
    // the loose thread starts, the thread's bounds.
    auto dirty = shuttleBounds();
    // The shuttle's old bounds had to be taken before this point, since weave moves it by raising
    // cellsDone. Empty bounds drop out of the unions.
    elapsed = now() - runStart;
    weave();

    for (int i = lastWarps; i < warpsDone; ++i)
        dirty = dirty.getUnion (warpBounds (i));

    for (int i = lastCells; i < cellsDone; ++i)
        dirty = dirty.getUnion (cellBounds (i).getSmallestIntegerContainer().expanded (1));

    lastWarps = warpsDone;
    lastCells = cellsDone;
    dirty = dirty.getUnion (shuttleBounds());

    // After the last tick elapsed keeps its value and the frame stays, so paint goes on showing
    // the finished picture at no cost per tick.
    if (elapsed > runLength)
    {
        running = false;
        startTimerHz (idleHz);
    }

    juce::RectangleList<int> areas (dirty);

    // The loose thread changes colour along its whole length as it grows, so all of it is
    // repainted, but as short pieces around the stroke rather than as one box over the page.
    if (elapsed > fullThreadRepaintFrom)
        areas.add (threadAreas());

    areas.clipTo (getLocalBounds());
    lastRepaintArea = areas.getBounds();

    for (const auto& area : areas)
        repaint (area);
}

juce::Rectangle<float> WeaverAnimation::cellBounds (int cellNumber) const
{
    // Has to match weave, which lets the cells overlap their neighbours by 0.3 pixels on each side
    // to close the seams.
    const float cw = (float) bannerArea.getWidth() / (float) BannerWeave::columns;
    const float ch = (float) bannerArea.getHeight() / (float) BannerWeave::rows;
    const int row = cellNumber / BannerWeave::columns;
    return { (float) bannerArea.getX() + (float) columnOf (cellNumber) * cw - 0.3f,
             (float) bannerArea.getY() + (float) row * ch - 0.3f, cw + 0.6f, ch + 0.6f };
}

juce::Rectangle<int> WeaverAnimation::warpBounds (int warp) const
{
    const float cw = (float) bannerArea.getWidth() / (float) BannerWeave::columns;
    return juce::Rectangle<float> ((float) bannerArea.getX() + (float) warp * cw, (float) bannerArea.getY(),
                                   cw, (float) bannerArea.getHeight())
        .getSmallestIntegerContainer()
        .expanded (1);
}

juce::Rectangle<int> WeaverAnimation::shuttleBounds() const
{
    // The same condition as in paint: the shuttle shows only between the first woven cell and the
    // last, and sits on the next cell to be woven.
    if (!running || cellsDone < 1 || cellsDone >= BannerWeave::cellCount)
        return {};

    const float cw = (float) bannerArea.getWidth() / (float) BannerWeave::columns;
    const float ch = (float) bannerArea.getHeight() / (float) BannerWeave::rows;
    // The size of the glow in paint. With cells 3 pixels high, s is held at 2.5 and the diameter
    // is 9.
    const float s = std::max (0.7f * ch, 2.5f), diameter = 3.6f * s;
    const juce::Point<float> centre ((float) bannerArea.getX() + ((float) columnOf (cellsDone) + 0.5f) * cw,
                                     (float) bannerArea.getY() +
                                         ((float) (cellsDone / BannerWeave::columns) + 0.5f) * ch);
    return juce::Rectangle<float> (diameter, diameter)
        .withCentre (centre)
        .getSmallestIntegerContainer()
        .expanded (1);
}

juce::RectangleList<int> WeaverAnimation::threadAreas() const
{
    juce::RectangleList<int> areas;
    constexpr size_t pointsPerPiece = 6;

    for (size_t i = 0; i + 1 < threadPath.size(); i += pointsPerPiece)
    {
        // One point more than the step, so neighbouring pieces share a point and no segment falls
        // between them. 121 points give 20 pieces.
        const auto count = (int) std::min (pointsPerPiece + 1, threadPath.size() - i);
        // The margin of 5 covers half of the 3.5 pixel stroke and the dot of radius 2 at the tip.
        areas.add (juce::Rectangle<float>::findAreaContainingPoints (threadPath.data() + i, count)
                       .getSmallestIntegerContainer()
                       .expanded (5));
    }

    return areas;
}

float WeaverAnimation::threadProgress() const
{
    // The thread takes 4 seconds to grow: one second in, the progress is 0.156.
    return smoothstep ((float) ((elapsed - threadStart) * 0.25));
}

juce::Point<float> WeaverAnimation::threadPointAt (float fraction) const
{
    if (threadPath.empty())
        return {};

    const auto last = (int) threadPath.size() - 1;
    // Progress 0.15625 gives p = 18.75, three quarters of the way from point 18 to point 19. At 1,
    // i is the last point and the min below keeps the index in range.
    const float p = (float) last * juce::jlimit (0.0f, 1.0f, fraction);
    const int i = (int) p;
    return threadPath[(size_t) i] +
           (threadPath[(size_t) std::min (i + 1, last)] - threadPath[(size_t) i]) * (p - (float) i);
}

void WeaverAnimation::weave()
{
    if (!frame.isValid())
        return;

    const auto& grid = bannerWeave();
    const auto banner = bannerArea.toFloat();
    const float cw = banner.getWidth() / (float) BannerWeave::columns;
    const float ch = banner.getHeight() / (float) BannerWeave::rows;
    const auto c1 = QuenTheme::remapColour (juce::Colour (threadColour));

    juce::Graphics g (frame);
    // Lets the drawing below use the component's coordinates: the banner's corner moves to the
    // frame's origin, then everything is scaled to its pixels.
    g.addTransform (juce::AffineTransform::translation (-banner.getX(), -banner.getY()).scaled (pixelScale));

    const int warpsDue =
        juce::jlimit (0, BannerWeave::columns, (int) (elapsed / warpEnd * BannerWeave::columns));

    // A late tick draws all that has become due. Each warp and cell is drawn once, as their
    // translucent colours would build up if drawn again.
    for (; warpsDone < warpsDue; ++warpsDone)
    {
        g.setColour (c1.withAlpha (0.07f));
        g.fillRect (banner.getX() + (float) warpsDone * cw + 0.5f * cw - 0.16f * cw, banner.getY(),
                    0.32f * cw, banner.getHeight());
    }

    // Negative before weftStart, which the limit turns into no cells.
    const int cellsDue = juce::jlimit (0, BannerWeave::cellCount,
                                       (int) ((elapsed - weftStart) / secondsPerRow * BannerWeave::columns));

    for (; cellsDone < cellsDue; ++cellsDone)
    {
        const int row = cellsDone / BannerWeave::columns, gap = cellsDone % BannerWeave::columns;
        // cellsDone counts in weaving order, but the grid's ink and colours are stored left to
        // right, so the index needs the real column.
        const int column = columnOf (cellsDone), index = row * BannerWeave::columns + column;
        const float ink = grid.cellInk[(size_t) index];
        const auto colour = grid.cellColours[(size_t) index];
        const bool odd = gap % 2 == 1;
        const float x = banner.getX() + (float) column * cw, y = banner.getY() + (float) row * ch;

        // Almost inkless cells get a faint thread colour, so the cloth shows there too. Ink of 0.5
        // gives an alpha of 0.59, or 0.38 once dimmed in an odd cell.
        auto base = ink > 0.04f ? colour.withAlpha (0.18f + 0.82f * ink) : c1.withAlpha (0.06f);
        const float vh = odd ? 0.5f * ch : 0.66f * ch;

        if (odd)
            base = base.withMultipliedAlpha (0.65f);

        g.setColour (base);
        g.fillRoundedRectangle (x - 0.3f, y + (ch - vh) / 2.0f, cw + 0.6f, vh, 0.45f * vh);

        // In odd cells the upright thread passes over the thinner, dimmer crosswise one; in even
        // cells the crosswise thread lies on top and catches a highlight if there is enough ink.
        if (odd)
        {
            g.setColour (ink > 0.04f ? colour.withAlpha (0.12f + 0.7f * ink) : c1.withAlpha (0.1f));
            g.fillRoundedRectangle (x + 0.25f * cw, y - 0.3f, 0.5f * cw, ch + 0.6f, 0.225f * cw);
        }
        else if (ink > 0.3f)
        {
            const float hh = std::max (0.14f * vh, 0.6f);
            g.setColour (juce::Colours::white.withAlpha (0.22f * ink));
            g.fillRect (x + 0.1f * cw, y + (ch - hh) / 2.0f - 0.22f * vh, 0.8f * cw, hh);
        }
    }
}

void WeaverAnimation::paint (juce::Graphics& g)
{
    if (!frame.isValid() || bannerArea.isEmpty())
        return;

    g.drawImage (frame, bannerArea.toFloat());

    const auto banner = bannerArea.toFloat();
    const float cw = banner.getWidth() / (float) BannerWeave::columns;
    const float ch = banner.getHeight() / (float) BannerWeave::rows;
    const auto c1 = QuenTheme::remapColour (juce::Colour (threadColour));

    if (running && cellsDone >= 1 && cellsDone < BannerWeave::cellCount)
    {
        const float s = std::max (0.7f * ch, 2.5f);
        const juce::Point<float> centre (banner.getX() + ((float) columnOf (cellsDone) + 0.5f) * cw,
                                         banner.getY() +
                                             ((float) (cellsDone / BannerWeave::columns) + 0.5f) * ch);
        g.setColour (c1.withAlpha (0.25f));
        g.fillEllipse (juce::Rectangle<float> (3.6f * s, 3.6f * s).withCentre (centre));
        g.setColour (juce::Colours::white.withAlpha (0.9f));
        g.fillEllipse (juce::Rectangle<float> (s, s).withCentre (centre));
    }

    if (elapsed > threadStart && !threadPath.empty())
    {
        const float d = threadProgress();
        // Whole points up to the progress, at least one so the path has a segment; the line to the
        // tip then adds the fraction, so growth is smooth between points.
        const int k = std::max (1, (int) ((float) (threadPath.size() - 1) * d));
        juce::Path path;
        path.startNewSubPath (threadPath.front());

        for (int i = 1; i <= k; ++i)
            path.lineTo (threadPath[(size_t) i]);

        const auto tip = threadPointAt (d);
        path.lineTo (tip);

        const juce::PathStrokeType wide (3.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
        const juce::PathStrokeType thin (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
        g.setColour (c1.withAlpha (0.2f));
        g.strokePath (path, wide);
        g.setColour (
            c1.interpolatedWith (QuenTheme::remapColour (juce::Colour (pullColour)), d).withAlpha (0.9f));
        g.strokePath (path, thin);

        if (d < 1.0f)
        {
            g.setColour (juce::Colours::white.withAlpha (0.9f));
            g.fillEllipse (juce::Rectangle<float> (4.0f, 4.0f).withCentre (tip));
        }
    }
}
} // namespace Quendral
