/*
 * Records a source's output over time and draws it, along with LFO shapes and step patterns. A
 * display timer pushes timed values into a ring; buildHistoryTrace resamples a time window of that
 * ring into a smoothed path, which strokeFadingPath can then stroke. Pushed times and the trace's
 * now must come from the same clock, which historyNow reads in seconds. The LFO and step functions
 * keep no state and work from their arguments and the context.
 */
#include "modulation_ui/LiveHistory.h"

#include "theme/ThemedColours.h"

#include <cmath>
#include <vector>

namespace Quendral::ModUi
{
void LiveHistory::push (double timeSeconds, float value) noexcept
{
    // A repeat within 50 ms is dropped, so a constant value takes about 51 seconds (1024 x 0.05)
    // to fill the ring. A changed value is recorded however soon it comes.
    if (count > 0 && value == lastValue && timeSeconds - lastTime < 0.05)
        return;
    // Once the ring is full, writeIndex is also the oldest entry, which this overwrites. at()
    // works from writeIndex and count, so both must advance together.
    entries[(size_t) writeIndex] = { timeSeconds, value };
    writeIndex = (writeIndex + 1) % capacity;
    lastTime = timeSeconds;
    lastValue = value;
    count = std::min (count + 1, capacity);
}

double historyNow() noexcept
{
    return juce::Time::getMillisecondCounterHiRes() * 0.001;
}

// The trace samples the history at evenly spaced times (one point per 1.5 pixels), then smooths with
// a Gaussian of 20 ms capped at 65 taps, so its cost follows the width, not the history's length.
void buildHistoryTrace (const LiveHistory& history, juce::Path& path, juce::Rectangle<float> area, double now,
                        double windowSeconds, const std::function<float (float)>& mapY)
{
    path.clear();
    const int count = history.size();
    if (count < 2 || area.getWidth() <= 0.0f || area.getHeight() <= 0.0f || !mapY)
        return;

    // A history younger than the window starts at its oldest entry. A windowSeconds of zero or
    // less puts start at or past now and returns below, before anything divides by it.
    const double start = std::max (history.at (0).time, now - windowSeconds);
    if (now <= start)
        return;

    const int n = std::max (8, (int) std::lround (area.getWidth() / 1.5f));
    std::vector<float> values ((size_t) n + 1), smoothed ((size_t) n + 1);
    int position = 0;
    for (int j = 0; j <= n; ++j)
    {
        const double t = start + (now - start) * j / n;
        // t grows with j, so position never steps back and the pass walks the history once.
        while (position + 1 < count && history.at (position + 1).time <= t)
            ++position;
        const auto& current = history.at (position);
        float v = current.value;
        // Values between two entries are interpolated; past the newest one its value is held. The
        // time test keeps equal timestamps from dividing by zero.
        if (position + 1 < count)
        {
            const auto& next = history.at (position + 1);
            if (t >= current.time && next.time > current.time)
                v = current.value +
                    (float) ((t - current.time) / (next.time - current.time)) * (next.value - current.value);
        }
        values[(size_t) j] = v;
    }

    const double dt = (now - start) / n;
    // The 20 ms expressed in trace points. At 300 pixels and a full 2-second window, n is 200, dt
    // 0.01 and sigma about 2. Points 40 ms or more apart give at most 0.5 and stay unsmoothed.
    const double sigma = 0.02 / std::max (dt, 1.0e-6);
    if (sigma > 0.5)
    {
        // 32 on both sides plus the centre fill the 65 weights; a larger radius would write past
        // the array.
        const int radius = std::min (32, (int) std::ceil (2.5 * sigma));
        std::array<double, 65> weights {};
        for (int k = -radius; k <= radius; ++k)
            weights[(size_t) (k + radius)] = std::exp (-(double) (k * k) / (2.0 * sigma * sigma));
        for (int j = 0; j <= n; ++j)
        {
            double sum = 0.0, weightSum = 0.0;
            for (int k = -radius; k <= radius; ++k)
            {
                const double w = weights[(size_t) (k + radius)];
                sum += w * values[(size_t) juce::jlimit (0, n, j + k)];
                weightSum += w;
            }
            smoothed[(size_t) j] = (float) (sum / weightSum);
        }
    }
    else
    {
        smoothed = values;
    }

    const auto point = [&] (int j)
    {
        // Measured from the window's left edge, not from start: one second of history in a
        // two-second window begins halfway across.
        const double x =
            area.getX() + area.getWidth() * (j * dt + start - (now - windowSeconds)) / windowSeconds;
        return juce::Point<float> (juce::jlimit (area.getX(), area.getRight(), (float) x),
                                   mapY (smoothed[(size_t) j]));
    };
    path.startNewSubPath (point (0));
    // The points act as control points and the curve passes through the midpoints between them. It
    // stops halfway to point n, so the closing lineTo covers the rest.
    for (int v = 1; v + 1 <= n; ++v)
    {
        const auto p = point (v);
        path.quadraticTo (p, (p + point (v + 1)) * 0.5f);
    }
    path.lineTo (point (n));
}

void strokeFadingPath (juce::Graphics& g, const juce::Path& path, juce::Rectangle<float> area,
                       juce::Colour colour, const juce::PathStrokeType& strokeType)
{
    juce::ColourGradient gradient (colour.withAlpha (0.0f), area.getX(), 0.0f, colour.withAlpha (0.0f),
                                   area.getRight(), 0.0f, false);
    gradient.addColour (0.14, colour);
    gradient.addColour (0.9, colour);
    g.setGradientFill (gradient);
    g.strokePath (path, strokeType, juce::AffineTransform());
}

float hashNoise (int n) noexcept
{
    // Unsigned arithmetic wraps, so a large or negative n cannot overflow. The low 16 bits divided
    // by 32767.5 span 0..2 before the shift to -1..1.
    juce::uint32 x = (juce::uint32) n * 0x9e3779b1u + 0x9e3779b9u;
    x ^= x >> 15;
    x *= 0x85ebca77u;
    x ^= x >> 13;
    return (float) (x & 0xffffu) / 32767.5f - 1.0f;
}

float evaluateLfoShape (int shape, double phase, int cycle) noexcept
{
    const double p = phase - std::floor (phase);
    switch (shape)
    {
        case 1:
            return (float) (1.0 - 4.0 * std::abs (p - 0.5));
        case 2:
            return (float) (2.0 * p - 1.0);
        case 3:
            return (float) (1.0 - 2.0 * p);
        case 4:
            return p < 0.5 ? 1.0f : -1.0f;
        case 5:
            return hashNoise (cycle);
        case 6:
        {
            // Eases from this cycle's random value to the next one's, so the curve meets the start
            // of cycle + 1 without a jump.
            const float a = hashNoise (cycle), b = hashNoise (cycle + 1);
            return a + (float) ((3.0 - 2.0 * p) * p * p) * (b - a);
        }
        default:
            return (float) std::sin (juce::MathConstants<double>::twoPi * p);
    }
}

ShapeWindow shapeWindow (bool synced, int division, int modifier, float rateHz)
{
    ShapeWindow window { "1 cycle", 1.0 };
    if (synced)
    {
        // A bar counts as 4 beats: half a beat shows 4 / 0.5 = 8 cycles, while 4 beats or longer
        // keeps the single cycle.
        const double beats = divisionBeats (division, modifier);
        if (beats < 4.0)
            window = { "1 bar", 4.0 / beats };
    }
    else if (rateHz > 1.0f)
    {
        window = { "1 second", (double) rateHz };
    }
    if (window.cycles > 32.0)
        window = { "32 cycles", 32.0 };
    return window;
}

void paintStepPattern (juce::Graphics& g, juce::Rectangle<float> area, const Context& context, int sequencer,
                       int playingStep, juce::Colour colour)
{
    sequencer = juce::jlimit (0, 1, sequencer);
    const auto& ids = context.sequencerIds[(size_t) sequencer];
    const bool hasLength = ids[seqLength] != nullptr && context.state != nullptr &&
                           context.state->getParameter (ids[seqLength]) != nullptr;
    // The parameter counts from a shortest loop of 2: 0 means 2 steps and 14 means 16. A missing
    // length parameter also gives 2.
    const float lengthValue = parameterValue (context, ids[seqLength]);
    const int loopLength =
        (!hasLength || lengthValue < 0.0f) ? 2 : std::min (16, (int) std::lround (lengthValue) + 2);
    // The audio thread's pattern is only the one to show while AUTO makes its own: with AUTO off the
    // painted steps are what will play, even before the first block or while the host is suspended.
    const bool autoOn = parameterValue (context, ids[seqAuto]) >= 0.5f;

    const float stepWidth = area.getWidth() / 16.0f;
    const float barWidth = std::max (1.0f, stepWidth - 1.0f);
    const auto highlight = QuenTheme::remapColour (juce::Colour (0xffffe49b)).withAlpha (0.9f);
    for (int i = 0; i < 16; ++i)
    {
        const int level =
            (autoOn && context.autoStepLevel)
                ? juce::jlimit (0, 7, context.autoStepLevel (sequencer, i))
                : juce::jlimit (0, 7,
                                (int) std::lround (parameterValue (context, ids[(size_t) (seqStep01 + i)])));
        const float barHeight = (float) (level + 1) * area.getHeight() / 8.0f;
        // Steps beyond the loop are dimmed and not highlighted, even if playingStep names one. A
        // playingStep of -1 matches no bar.
        const auto fill = (i == playingStep && i < loopLength)
                              ? highlight
                              : colour.withAlpha (i < loopLength ? 0.9f : 0.22f);
        g.setColour (fill);
        g.fillRect (juce::Rectangle<float> (area.getX() + (float) i * stepWidth + 0.5f,
                                            area.getBottom() - barHeight, barWidth, barHeight));
    }
}
int playingStep (const Context& context, int sequencer)
{
    return context.currentStep ? context.currentStep (sequencer) : -1;
}

juce::int64 patternSignature (const Context& context, int sequencer)
{
    // Unsigned, so the hash wraps instead of overflowing.
    auto signature = (juce::uint64) playingStep (context, sequencer);
    // Values are rounded to 1/64, so a step level of 3 adds 192. Multiplying before adding makes
    // the order of the values count.
    for (auto* id : context.sequencerIds[(size_t) juce::jlimit (0, 1, sequencer)])
        signature = signature * 31u + (juce::uint64) std::lround (parameterValue (context, id) * 64.0f);
    if (context.autoStepLevel)
        for (int i = 0; i < 16; ++i)
            signature = signature * 31u + (juce::uint64) context.autoStepLevel (sequencer, i);
    return (juce::int64) signature;
}

} // namespace Quendral::ModUi
