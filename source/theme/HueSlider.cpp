/*
 * Draws one colour group's slider and turns mouse positions into values itself. A pointer position
 * goes through geometryFor() to a proportion of the track, then through snapValue() to a value
 * that is sent synchronously to the listeners. The flag brightnessMode decides what the value
 * means, and configure() has to run after it changes, because range, step and tooltip are set only
 * there. None of the mouse overrides calls the base class, so JUCE's own dragging and its drag
 * start and end callbacks stay out of play. Painting and pointer handling share geometryFor(),
 * which keeps the thumb under the pointer.
 */
#include "theme/HueSlider.h"

#include "theme/ThemedColours.h"

namespace Quendral
{
namespace
{
// Both sizes are in pixels. The track is thinner than the thumb, and geometryFor() leaves room at
// its ends for half a thumb.
constexpr float trackHeight = 12.0f;
constexpr float thumbSize = 18.0f;
constexpr float rainbowSaturation = 0.62f;
constexpr float rainbowBrightness = 0.92f;

juce::Colour rainbow (float turns)
{
    // Subtracting the floor wraps the hue into 0 to 1, so 1.25 turns gives 0.25 and -0.25 gives
    // 0.75.
    return juce::Colour::fromHSV (turns - std::floor (turns), rainbowSaturation, rainbowBrightness, 1.0f);
}
} // namespace

UiSettingsPage::HueSlider::HueSlider (int groupIndex)
    : juce::Slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox), group (groupIndex)
{
    // The thumb's outline thickens while the mouse is over the slider.
    setRepaintsOnMouseActivity (true);
    configure();
}

// setRange() limits the current value to the new range, so after a mode switch the new mode's
// value has to be set after this call, not before it.
void UiSettingsPage::HueSlider::configure()
{
    if (brightnessMode)
    {
        step = 0.005;
        setRange (QuenTheme::minBrightness (group), QuenTheme::maxBrightness (group), 0.0);
        setDoubleClickReturnValue (true, 1.0);
        setTooltip ("Brightness of the " + QuenTheme::groupName (group).toLowerCase() +
                    " (100% = the designed look). Double-click restores 100%; right-click switches back "
                    "to the hue slider.");
    }
    else
    {
        step = 0.5;
        setRange (0.0, 360.0, 0.0);
        setDoubleClickReturnValue (true, QuenTheme::defaultHue (group));
        setTooltip (hueText (group) +
                    " Double-click restores the default; right-click switches to a brightness slider.");
    }
}

double UiSettingsPage::HueSlider::snapValue (double attemptedValue, DragMode)
{
    // Steps are counted from the minimum, not from zero. With range 0 to 360 and step 0.5, 123.3
    // is 246.6 steps, rounds to 247 and becomes 123.5. The limit afterwards catches a last step
    // that would round past the maximum.
    const double snapped = getMinimum() + step * std::round ((attemptedValue - getMinimum()) / step);
    return juce::jlimit (getMinimum(), getMaximum(), snapped);
}

juce::String UiSettingsPage::HueSlider::hueText (int group)
{
    switch (group)
    {
        case 0:
            return "Hue of the cyan elements: value arcs, outlines, labels, LFO displays and sample layer A.";
        case 1:
            return "Hue of the purple elements: knob rings, toggled buttons and sample layer D.";
        case 2:
            return "Hue of the magenta elements: Wander displays, negative modulation, MIDI Learn and sample "
                   "layer B.";
        case 3:
            return "Hue of the amber elements: sample layer C.";
        default:
            return "Hue of the dark window, panel and header backgrounds.";
    }
}

// Every group has three or four colours, so the list is never empty and paint() can divide the
// swatch width by its size. These are the unthemed colours; paint() remaps them.
juce::Array<juce::Colour> UiSettingsPage::HueSlider::referenceSwatches (int group)
{
    juce::Array<juce::uint32> designed;

    switch (group)
    {
        case 0:
            designed = { 0xff39f2ff, 0xff57d8ff, 0xff91a9ca, 0xff365d8f };
            break;
        case 1:
            designed = { 0xffa35cff, 0xff9d78ff, 0xff713a91, 0xff482a80 };
            break;
        case 2:
            designed = { 0xffff55db, 0xffff78e5, 0xffff43d1 };
            break;
        case 3:
            designed = { 0xffffb84d, 0xffffd37a, 0xffffa13d };
            break;
        default:
            designed = { 0xff04060e, 0xff090d1e, 0xff142044, 0xff19294d };
            break;
    }

    juce::Array<juce::Colour> colours;
    for (auto argb : designed)
        colours.add (juce::Colour (argb));
    return colours;
}

// For a width of 600 the inner width is 596, the swatches take their cap of 120 and the track gets
// 596 - 120 - 10 - 16 = 450, from x = 10 to 460. The 8 pixels beside the track, plus the inset of
// 2, hold half of the 18 pixel thumb at either end. In a very narrow component the track width
// goes down to -16, so users of it must check.
UiSettingsPage::HueSlider::Geometry UiSettingsPage::HueSlider::geometryFor (juce::Rectangle<float> bounds)
{
    Geometry g;
    g.inner = bounds.reduced (2.0f);
    const float innerWidth = g.inner.getWidth();
    const float swatchWidth = juce::jmin (0.22f * innerWidth, 120.0f);
    const float trackWidth = juce::jmax (juce::jmax (innerWidth - swatchWidth, 0.0f) - 10.0f, 0.0f) - 16.0f;

    g.swatches = { g.inner.getRight() - swatchWidth, g.inner.getY(), swatchWidth, g.inner.getHeight() };
    g.track = { g.inner.getX() + 8.0f, g.inner.getY() + (g.inner.getHeight() - trackHeight) / 2.0f,
                trackWidth, trackHeight };
    return g;
}

double UiSettingsPage::HueSlider::markProportion() const
{
    // The lower bound keeps the division defined when minimum and maximum are equal.
    const double span = juce::jmax (getMaximum() - getMinimum(), 1.0e-9);

    if (brightnessMode)
        return (1.0 - getMinimum()) / span;

    // The hue range starts at 0 and spans 360, so no minimum has to be subtracted here.
    return QuenTheme::defaultHue (group) / 360.0;
}

void UiSettingsPage::HueSlider::setValueFromPointer (float pointerX)
{
    const auto track = geometryFor (getLocalBounds().toFloat()).track;

    // A track this narrow, or one with a negative width, gives no usable proportion, so the value
    // stays as it is.
    if (track.getWidth() <= 1.0f)
        return;

    // With the track from 10 to 460, a pointer at 235 gives 225 / 450 = 0.5, which is 180 degrees
    // in hue mode. Positions beyond the ends count as the ends, so a drag may leave the track.
    const double p = juce::jlimit (0.0, 1.0, (double) (pointerX - track.getX()) / track.getWidth());
    setValue (snapValue (getMinimum() + p * (getMaximum() - getMinimum()), absoluteDrag),
              juce::sendNotificationSync);
}

void UiSettingsPage::HueSlider::restoreDefault()
{
    // The framework would snap the value to the interval; the designed hue must come back exactly.
    // A slider already showing it may be behind the setting (colour notifications are throttled), so
    // the setting is written even then.
    const double target = getDoubleClickReturnValue();

    // setValue() does not notify when the value is unchanged, hence the direct call.
    if (getValue() == target && onValueChange)
        onValueChange();
    else
        setValue (target, juce::sendNotificationSync);
}

void UiSettingsPage::HueSlider::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
    {
        // Only the flag changes here. The range still belongs to the old mode until configure() is
        // called, which this method leaves to the callback's receiver.
        brightnessMode = !brightnessMode;

        if (onModeChanged)
            onModeChanged();
        return;
    }

    // The second press of a double-click must not move the thumb to the pointer;
    // mouseDoubleClick() restores the default instead.
    if (e.getNumberOfClicks() >= 2)
        return;

    if (e.mods.isAltDown())
        restoreDefault();
    else
        setValueFromPointer (e.position.x);

    repaint();
}

void UiSettingsPage::HueSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
        return;

    setValueFromPointer (e.position.x);
}

void UiSettingsPage::HueSlider::mouseUp (const juce::MouseEvent&)
{
    // The thumb's outline is thicker during a drag, so the release needs a new painting even when
    // the value did not change.
    repaint();
}

void UiSettingsPage::HueSlider::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown() || !isEnabled())
        return;

    restoreDefault();
}

void UiSettingsPage::HueSlider::paint (juce::Graphics& g)
{
    const auto geometry = geometryFor (getLocalBounds().toFloat());
    const auto& track = geometry.track;
    const double minimum = getMinimum(), maximum = getMaximum();
    const double span = juce::jmax (maximum - minimum, 1.0e-9);
    const double value = getValue();

    juce::ColourGradient gradient;
    juce::Colour thumbColour;

    if (brightnessMode)
    {
        // The shade uses storedHue, because in this mode the slider's value is a factor and no
        // longer holds the hue.
        const auto shade = [this] (double factor)
        { return QuenTheme::colourForHue (group, storedHue, (float) factor); };

        gradient = juce::ColourGradient (shade (minimum), track.getX(), 0.0f, shade (maximum),
                                         track.getRight(), 0.0f, false);
        // Seven stops between the ends sample the real shades at every eighth of the range, since
        // a blend of just the two end colours could differ from what the theme computes.
        for (int i = 1; i <= 7; ++i)
            gradient.addColour (i / 8.0, shade (minimum + (maximum - minimum) * i / 8.0));
        thumbColour = shade (value);
    }
    else
    {
        // Hue 0 and hue 360 are the same red, so both ends match. The eleven stops, 30 degrees
        // apart, supply the rainbow; without them the track would be plain red.
        gradient = juce::ColourGradient (rainbow (0.0f), track.getX(), 0.0f, rainbow (0.0f), track.getRight(),
                                         0.0f, false);
        for (int i = 1; i <= 11; ++i)
            gradient.addColour (i / 12.0, rainbow ((float) i / 12.0f));
        thumbColour = rainbow ((float) (value / 360.0));
    }

    g.setGradientFill (gradient);
    g.fillRoundedRectangle (track, 6.0f);
    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.drawRoundedRectangle (track, 6.0f, 1.0f);

    const float markX = track.getX() + track.getWidth() * (float) markProportion();
    g.setColour (juce::Colours::white.withAlpha (0.55f));
    g.drawLine (markX, track.getY() - 5.0f, markX, track.getBottom() + 5.0f, 1.2f);

    // The limit keeps the thumb on the track even when the value lies outside the range.
    const float thumbX =
        track.getX() + (float) juce::jlimit (0.0, 1.0, (value - minimum) / span) * track.getWidth();
    const auto thumb =
        juce::Rectangle<float> (thumbSize, thumbSize).withCentre ({ thumbX, track.getCentreY() });
    g.setColour (thumbColour);
    g.fillEllipse (thumb);
    g.setColour (juce::Colours::white);
    g.drawEllipse (thumb, isMouseOverOrDragging() ? 2.4f : 1.6f);

    const auto swatches = referenceSwatches (group);
    const float cellWidth = geometry.swatches.getWidth() / (float) swatches.size();
    const float swatchHeight = juce::jmin (geometry.inner.getHeight(), 26.0f);
    const float swatchY = geometry.inner.getY() + (geometry.inner.getHeight() - swatchHeight) / 2.0f;

    for (int i = 0; i < swatches.size(); ++i)
    {
        // Each cell gives up 2 pixels on both sides as a gap, and the width stops at 0 when cells
        // are narrower than 4 pixels.
        const juce::Rectangle<float> swatch (geometry.swatches.getX() + cellWidth * (float) i + 2.0f, swatchY,
                                             juce::jmax (cellWidth - 4.0f, 0.0f), swatchHeight);
        g.setColour (QuenTheme::remapColour (swatches[i], group));
        g.fillRoundedRectangle (swatch, 4.0f);
        g.setColour (juce::Colours::white.withAlpha (0.35f));
        g.drawRoundedRectangle (swatch, 4.0f, 1.0f);
    }
}
} // namespace Quendral
