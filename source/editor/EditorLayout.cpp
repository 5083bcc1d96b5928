/*
 * Computes the editor's geometry as plain numbers, without touching a component or keeping state.
 * A scaling mode and window size become a layout area and a scale; the area is then cut from top
 * to bottom into header, sample row, waveform, knob row, tabs and status row. Each band takes no
 * more than the height still left, so a small window shrinks the lower bands to nothing before the
 * upper ones.
 */
#include "editor/EditorLayout.h"

#include <cmath>

namespace Quendral
{
namespace
{
// Halves go away from zero: 100.5 gives 101 and -2.5 gives -3.
int roundHalfAway (double v) noexcept
{
    return (int) std::lround (v);
}

// Cuts slices off a horizontal run, each no wider than what is left.
struct Run
{
    // Once the run is used up, further slices come back empty at the point where the cutting
    // stopped.
    int left, right;

    int rest() const noexcept { return juce::jmax (0, right - left); }

    juce::Range<int> takeLeft (int width) noexcept
    {
        const auto w = juce::jmin (rest(), width);
        left += w;
        return { left - w, left };
    }

    juce::Range<int> takeRight (int width) noexcept
    {
        const auto w = juce::jmin (rest(), width);
        right -= w;
        return { right, right + w };
    }
};

// Text buttons keep 2 px free on every side of their slice.
juce::Rectangle<int> textButtonIn (juce::Range<int> slice, int top, int rowHeight) noexcept
{
    return { slice.getStart() + 2, top + 2, juce::jmax (0, slice.getLength() - 4),
             juce::jmax (0, rowHeight - 4) };
}

// Icon buttons are 38 px boxes centred in their slice.
juce::Rectangle<int> iconButtonIn (juce::Range<int> slice, int top, int rowHeight) noexcept
{
    // The box keeps its size even when the slice is narrower, and then sticks out equally on both
    // sides.
    constexpr int box = 38;
    return { slice.getStart() + (slice.getLength() - box) / 2, top + (rowHeight - box) / 2, box, box };
}
} // namespace

ScalingModeLimits scalingModeLimits (int mode) noexcept
{
    ScalingModeLimits limits;
    // Other modes return the struct's defaults unchanged.
    if (mode == compactScaling || mode == relaxedScaling)
    {
        limits.fixedAspect = true;
        limits.baseWidth = mode == compactScaling ? 980 : 1280;
        limits.baseHeight = mode == compactScaling ? 750 : 940;
        // Read only after the base size is set. The height limits are derived from the width
        // limits, so both ends keep the same proportions.
        const auto a = limits.aspectRatio();
        limits.minWidth = 980;
        limits.minHeight = roundHalfAway (980.0 / a);
        limits.maxWidth = 3200;
        limits.maxHeight = roundHalfAway (3200.0 / a);
    }
    return limits;
}

juce::Point<int> windowSizeForScalingMode (int mode, int currentWidth, int currentHeight) noexcept
{
    const auto limits = scalingModeLimits (mode);
    if (!limits.fixedAspect)
        return { currentWidth, currentHeight };

    // Width alone decides and the current height is ignored: a width of 3500 becomes 3200, with
    // the height to match.
    const auto w = juce::jlimit (980, 3200, currentWidth);
    return { w, roundHalfAway (w / limits.aspectRatio()) };
}

UiScale computeUiScale (int mode, int windowWidth, int windowHeight) noexcept
{
    const auto limits = scalingModeLimits (mode);
    UiScale result;

    if (!limits.fixedAspect)
    {
        result.layoutArea = { 0, 0, juce::jmax (0, windowWidth), juce::jmax (0, windowHeight) };
        return result;
    }

    const auto w = (float) (windowWidth < 2 ? 1 : windowWidth);
    const auto h = (float) (windowHeight < 2 ? 1 : windowHeight);
    // The tighter direction wins, so the whole layout fits. A 1920 x 1880 window in relaxed mode
    // gives min (1880 / 940, 1920 / 1280) = 1.5. The layout area itself stays at the base size.
    result.scale =
        juce::jlimit (0.25f, 4.0f, juce::jmin (h / (float) limits.baseHeight, w / (float) limits.baseWidth));
    result.layoutArea = { 0, 0, limits.baseWidth, limits.baseHeight };
    return result;
}

int headerHeight (int layoutHeight, float bannerAmount) noexcept
{
    // The full header grows from 132 px at a layout height of 750 to 220 px at 1080, and stays
    // there. A bannerAmount of 1 gives the collapsed height: at 750 that is 69, and 0.5 gives 101.
    const auto grow = juce::jlimit (0.0, 1.0, (layoutHeight - 750.0) / 330.0);
    const auto expanded = roundHalfAway (88.0 * grow + 132.0);
    const auto collapsed = juce::jmax (68, roundHalfAway (0.52 * expanded));
    return roundHalfAway (expanded +
                          (collapsed - expanded) * (double) juce::jlimit (0.0f, 1.0f, bannerAmount));
}

juce::Rectangle<int> logoBounds (int layoutWidth, int headerHeightPx, int imageWidth,
                                 int imageHeight) noexcept
{
    if (imageWidth <= 0 || imageHeight <= 0)
        return { 0, 0, layoutWidth, headerHeightPx };

    // The smallest of three limits applies: 70% of the width, 1.22 times the header height, and
    // 0.54 of the image's own size. With the second, the logo is taller than the header, so its
    // top can be negative.
    const auto s = juce::jmin (0.7 * layoutWidth / imageWidth, 1.22 * headerHeightPx / imageHeight, 0.54);
    const auto w = roundHalfAway (imageWidth * s);
    const auto h = roundHalfAway (imageHeight * s);
    return { layoutWidth / 2 - w / 2, headerHeightPx / 2 - h / 2, w, h };
}

EditorLayout computeEditorLayout (const EditorLayoutInput& input) noexcept
{
    EditorLayout out;
    const auto area = input.layoutArea;
    const auto X = area.getX();
    // W leaves a 12 px margin on each side. From here on, R is the height not yet given out, and
    // every band subtracts its share from it.
    const auto W = juce::jmax (0, area.getWidth() - 24);
    out.header = headerHeight (area.getHeight(), input.bannerAmount);
    const auto H = juce::jmin (out.header, area.getHeight());
    const auto T = area.getY() + H;
    auto R = juce::jmax (0, area.getHeight() - H);

    // Sample row: sample buttons from the left, icon buttons and the preset group from the right.
    const auto S = juce::jmin (R, 42);
    R -= S;
    Run row { X + 12, X + 12 + W };
    out.loadSample = textButtonIn (row.takeLeft (130), T, S);
    out.clear = textButtonIn (row.takeLeft (80), T, S);
    row.takeLeft (8);

    // Cutting goes from the right edge inwards, so the call order is the order from right to left.
    // Without the banner button, the others each move 42 px to the right.
    auto iconFromRight = [&] (juce::Rectangle<int>& bounds)
    {
        bounds = iconButtonIn (row.takeRight (38), T, S);
        row.takeRight (4);
    };
    if (input.bannerButtonShown)
        iconFromRight (out.bannerButton);
    iconFromRight (out.help);
    iconFromRight (out.settings);
    iconFromRight (out.undoRedo);

    // The group's slice is reserved whole before its buttons are placed; they use 68 + 86 + 58 =
    // 212 of its 222 px.
    Run group { 0, 0 };
    const auto groupRange = row.takeRight (222);
    group = { groupRange.getStart(), groupRange.getEnd() };
    row.takeRight (8);
    // Takes what is left between the two ends, so both must be cut first. With W at 956 and all
    // four icons shown, that is 340 px.
    out.sampleName = { row.left, T + 2, row.rest(), juce::jmax (0, S - 4) };
    out.load = textButtonIn (group.takeLeft (68), T, S);
    out.save = textButtonIn (group.takeLeft (86), T, S);
    out.init = textButtonIn (group.takeLeft (58), T, S);

    // Waveform, shrinking away as the workspace expands.
    auto y = T + S;
    const auto F = roundHalfAway ((1.0 - input.workspaceAmount) * 146.0);
    // At 4 px or less the waveform and its gap take no height, and the knob row moves up under the
    // sample row.
    out.waveformVisible = F > 4;
    if (out.waveformVisible)
    {
        const auto h = juce::jmin (F, R);
        out.waveform = { X + 12, y, W, h };
        R -= h;
        y += h;
        const auto gap = juce::jmin (R, roundHalfAway ((1.0 - input.workspaceAmount) * 4.0));
        R -= gap;
        y += gap;
    }

    // Knob row: nine equal cells.
    const auto K = juce::jmin (R, 122);
    R -= K;
    // Whole pixels only: 956 / 9 gives 106, and the 2 px over stay free at the right.
    const auto C = W / EditorLayout::numKnobs;
    Run knobs { X + 12, X + 12 + W };
    for (auto& knob : out.knobs)
    {
        const auto cell = knobs.takeLeft (C);
        knob = { cell.getStart() + 3, y + 3, juce::jmax (0, cell.getLength() - 6), juce::jmax (0, K - 6) };
    }
    const auto knobRowBottom = y + K;

    // Status row at the bottom of what remains, the tabs between.
    const auto B = juce::jmin (R, 27);
    R -= B;
    // For a 980 x 750 area with both amounts at 0, the knob row ends at 446 and R is 277, so the
    // status row runs from 723 to exactly 750.
    const auto statusTop = knobRowBottom + R;
    const auto LW = juce::jmin (W, 158);
    out.status = { X + 16, statusTop, juce::jmax (0, W - LW - 8), B };
    out.limit = { X + 12 + W - LW + 4, statusTop, juce::jmax (0, LW - 8), B };
    // Starts 3 px below the knobs and ends 3 px above the status row: 449 to 720 in that case.
    out.tabs = { X + 12, knobRowBottom + 3, W, juce::jmax (0, R - 6) };
    // Not cut from R: it lies over the top right corner of the tabs.
    out.workspaceButton = { X + 12 + W - 38, knobRowBottom + 1, 38, 38 };
    return out;
}

// The bounds are in layout units, with computeUiScale's scale not applied. In a fixed-aspect mode
// the window size therefore does not change them.
EditorLayout computeEditorLayout (int mode, int windowWidth, int windowHeight, float bannerAmount,
                                  bool smallLogo, float workspaceAmount) noexcept
{
    EditorLayoutInput input;
    input.layoutArea = computeUiScale (mode, windowWidth, windowHeight).layoutArea;
    input.bannerAmount = bannerAmount;
    input.bannerButtonShown = !smallLogo;
    input.workspaceAmount = workspaceAmount;
    return computeEditorLayout (input);
}
} // namespace Quendral
