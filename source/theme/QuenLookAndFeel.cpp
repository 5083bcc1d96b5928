/*
 * Draws buttons and rotary knobs in the theme's colours and animates a glow on knobs in use.
 * Colours are written as designed values and pass through themed(), either once in
 * applyThemeColours() or at each painting. Painting a knob reports it to the shared KnobGlow,
 * whose timer raises or lowers a glow level stored in the slider's properties and repaints it. The
 * next painting reads that level back, so the property is the only link between animation and
 * drawing. The modulation ring is likewise controlled by two properties on the slider.
 */
#include "theme/QuenLookAndFeel.h"

#include "theme/PinnedFont.h"
#include "theme/SharedInstance.h"
#include "theme/ThemedColours.h"

namespace Quendral
{
namespace
{
juce::Colour themed (juce::uint32 designed)
{
    return QuenTheme::remapColour (juce::Colour (designed), -1);
}

juce::PathStrokeType roundStroke (float width)
{
    return juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
}

// Angles are in radians, clockwise from the top, as JUCE defines them for arcs and rotary sliders.
juce::Path centredArc (float cx, float cy, float radius, float from, float to)
{
    juce::Path arc;
    arc.addCentredArc (cx, cy, radius, radius, 0.0f, from, to, true);
    return arc;
}

// Leaves the colour set on the graphics context, which the modulation dot in drawRotarySlider()
// relies on.
void stroke (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float width)
{
    g.setColour (colour);
    g.strokePath (path, roundStroke (width));
}

// Saturation and brightness scaled up for a glowing part, each capped at 1.
juce::Colour boosted (juce::Colour c, float saturationFactor, float brightnessFactor)
{
    return c.withSaturation (juce::jmin (1.0f, c.getSaturation() * saturationFactor))
        .withBrightness (juce::jmin (1.0f, c.getBrightness() * brightnessFactor));
}

float glowOf (const juce::Component& component)
{
    // A slider without the property has a glow of 0, so knobs that were never touched need no
    // setup.
    return (float) static_cast<double> (component.getProperties().getWithDefault (glowProperty(), 0.0));
}
} // namespace

const juce::Identifier& modActiveProperty()
{
    static const juce::Identifier id ("quenModActive");
    return id;
}

// A proportion of the knob's travel from 0 to 1, not a value in the slider's own range. When it is
// absent, the knob's position takes its place and no modulation arc appears.
const juce::Identifier& modValueProperty()
{
    static const juce::Identifier id ("quenModValue");
    return id;
}

const juce::Identifier& glowProperty()
{
    static const juce::Identifier id ("quenGlow");
    return id;
}

//==============================================================================
std::shared_ptr<KnobGlow> KnobGlow::getShared()
{
    return getOrMakeShared<KnobGlow>();
}

KnobGlow::~KnobGlow()
{
    stopTimer();
    sliders.clear();
}

bool KnobGlow::isMouseButtonDownOn (const juce::Slider& slider)
{
    // The argument includes child components, so a press on the slider's text box counts too.
    return slider.isMouseButtonDown (true);
}

// Painting is the only way onto the list. An idle slider is turned away at once, and one already
// listed is not added twice, which would make its glow move at double speed.
void KnobGlow::noteSliderPainted (juce::Slider& slider)
{
    if (!isActive (slider))
        return;

    for (const auto& entry : sliders)
        if (entry.get() == &slider)
            return;

    sliders.emplace_back (&slider);

    if (!isTimerRunning())
        startTimerHz (timerHz);
}

void KnobGlow::timerCallback()
{
    // Runs backwards so that erasing an entry does not shift those still to be visited.
    for (auto i = (int) sliders.size(); --i >= 0;)
    {
        auto* slider = dynamic_cast<juce::Slider*> (sliders[(size_t) i].get());

        // An entry that no longer yields a slider is dropped without touching its properties.
        if (slider == nullptr)
        {
            sliders.erase (sliders.begin() + i);
            continue;
        }

        const bool active = isActive (*slider);
        const auto glow = glowOf (*slider);
        // One step per tick, held between 0 and 1. A slider released halfway up fades from the
        // level it had reached instead of jumping.
        const auto next = active ? juce::jmin (glow + riseStep, 1.0f) : juce::jmax (glow - fallStep, 0.0f);

        // The level is stored before the repaint and before the entry can be removed, so the last
        // painting of a fading knob sees exactly 0.
        slider->getProperties().set (glowProperty(), next);
        slider->repaint();

        // An inactive slider stays listed until its fade is complete; removing it on release would
        // freeze the glow at its last level.
        if (!active && next <= 0.0f)
            sliders.erase (sliders.begin() + i);
    }

    // With no knob glowing the timer rests until noteSliderPainted() starts it again.
    if (sliders.empty())
        stopTimer();
}

//==============================================================================
QuenLookAndFeel::QuenLookAndFeel() : knobGlow (KnobGlow::getShared())
{
    pinDefaultTypeface (*this);
    applyThemeColours();
}

QuenLookAndFeel::~QuenLookAndFeel() = default;

// setColour() stores finished colours, so this must be called again after the theme changes.
// Colours fetched with themed() while painting follow at the next repaint by themselves. White
// text is deliberately left unthemed.
void QuenLookAndFeel::applyThemeColours()
{
    const juce::Colour white (0xffffffff);

    setColour (juce::ResizableWindow::backgroundColourId, themed (0xff050713));
    setColour (juce::Slider::rotarySliderFillColourId, themed (0xff26dfff));
    setColour (juce::Slider::rotarySliderOutlineColourId, themed (0xff482a80));
    setColour (juce::Slider::thumbColourId, themed (0xffff55db));
    setColour (juce::Slider::textBoxTextColourId, white);
    setColour (juce::Slider::textBoxBackgroundColourId, themed (0xff090d1e));
    setColour (juce::Slider::textBoxOutlineColourId, themed (0xff2a3d69));
    setColour (juce::ComboBox::backgroundColourId, themed (0xff090d1e));
    setColour (juce::ComboBox::outlineColourId, themed (0xff315183));
    setColour (juce::ComboBox::textColourId, white);
    setColour (juce::PopupMenu::backgroundColourId, themed (0xff090d1e));
    setColour (juce::PopupMenu::textColourId, white);
    setColour (juce::TabbedComponent::backgroundColourId, themed (0xff070a16));
    setColour (juce::TabbedButtonBar::tabTextColourId, white);
    setColour (juce::TabbedButtonBar::frontTextColourId, themed (0xff65eaff));
    setColour (juce::TextButton::textColourOffId, white);
    setColour (juce::TextButton::textColourOnId, white);
}

void QuenLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                            bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The caller's colour is ignored: every plate follows the theme, toggled or not.
    const auto r = juce::Rectangle<float> (1.0f, 1.0f, (float) juce::jmax (button.getWidth() - 2, 0),
                                           (float) juce::jmax (button.getHeight() - 2, 0));
    auto c = button.getToggleState() ? themed (0xff713a91) : themed (0xff142044);

    if (shouldDrawButtonAsHighlighted)
        c = c.brighter (0.12f);

    if (shouldDrawButtonAsDown)
        c = c.darker (0.15f);

    // The plate is inset by 1 pixel on each side, so the outline drawn along its edge is not
    // clipped.
    g.setColour (c);
    g.fillRoundedRectangle (r, 6.0f);
    g.setColour (themed (0xff53dff7).withMultipliedAlpha (0.65f));
    g.drawRoundedRectangle (r, 6.0f, 1.0f);
}

void QuenLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                        float position, float startAngle, float endAngle,
                                        juce::Slider& slider)
{
    // The margin of 8 pixels per side is what the modulation ring needs: its centre line lies 4
    // outside the knob's arc and its widest stroke reaches 4 further. An 80 by 80 area gives
    // radius 32, ring radius 36 and an outer edge at 40.
    const auto w = (float) juce::jmax (width - 16, 0);
    const auto h = (float) juce::jmax (height - 16, 0);
    const auto radius = juce::jmin (w, h) / 2.0f;
    const auto cx = (float) x + 8.0f + w / 2.0f;
    const auto cy = (float) y + 8.0f + h / 2.0f;
    const auto valueAngle = startAngle + position * (endAngle - startAngle);
    const auto& properties = slider.getProperties();

    // Each shape is one path, stroked once per layer.
    if ((bool) properties.getWithDefault (modActiveProperty(), false))
    {
        const auto m = (float) static_cast<double> (properties.getWithDefault (modValueProperty(), position));
        const auto ringRadius = radius + 4.0f;

        const auto track = centredArc (cx, cy, ringRadius, startAngle, endAngle);
        stroke (g, track, themed (0xff57d8ff).withMultipliedAlpha (0.13f), 8.0f);
        stroke (g, track, themed (0xffa35cff).withMultipliedAlpha (0.58f), 1.5f);

        const auto modAngle = startAngle + juce::jlimit (0.0f, 1.0f, m) * (endAngle - startAngle);

        // Below this small angle, in radians, the modulated value counts as equal to the knob's
        // and only the track is shown.
        if (std::abs (modAngle - valueAngle) > 0.002f)
        {
            // Modulation above the knob's position is drawn in the first colour, below it in the
            // second. The arc always runs from the smaller to the larger angle.
            const auto c = modAngle >= valueAngle ? themed (0xff39f2ff) : themed (0xffff43d1);
            const auto arc = centredArc (cx, cy, ringRadius, juce::jmin (modAngle, valueAngle),
                                         juce::jmax (modAngle, valueAngle));
            stroke (g, arc, c.withMultipliedAlpha (0.28f), 7.0f);
            stroke (g, arc, c.withMultipliedAlpha (0.95f), 2.3f);
            // With angles measured clockwise from the top, x follows the sine and y the negative
            // cosine. The dot takes the colour of the stroke just drawn.
            g.fillEllipse (cx + ringRadius * std::sin (modAngle) - 3.5f,
                           cy - ringRadius * std::cos (modAngle) - 3.5f, 7.0f, 7.0f);
        }
    }

    // Must run during painting, because this is how KnobGlow learns that a knob has become active.
    if (knobGlow != nullptr)
        knobGlow->noteSliderPainted (slider);

    const auto t = glowOf (slider);
    const bool glowing = t > 0.001f;

    const auto outlineArc = centredArc (cx, cy, radius, startAngle, endAngle);
    auto outline = slider.findColour (juce::Slider::rotarySliderOutlineColourId, false);

    if (glowing)
    {
        // Keeps the outline's hue but raises a dull colour to a saturation of at least 0.72, so
        // that dark outlines still give a visible glow.
        const auto glow = juce::Colour::fromHSV (outline.getHue(),
                                                 juce::jmax (outline.getSaturation(), 0.72f), 0.95f, 1.0f);
        // The halo goes from wide and faint to narrow and stronger, under the solid arc. Both
        // alphas scale with t, so it grows in smoothly.
        stroke (g, outlineArc, glow.withMultipliedAlpha (0.16f * t), 14.0f);
        stroke (g, outlineArc, glow.withMultipliedAlpha (0.3f * t), 9.0f);
        outline = outline.interpolatedWith (glow, t);
    }

    stroke (g, outlineArc, outline, 5.0f);

    const auto valueArc = centredArc (cx, cy, radius, startAngle, valueAngle);
    auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId);

    if (glowing)
    {
        // The designed fill has saturation 0.85 and brightness 1: the boost gives about 0.98 and
        // leaves the brightness at its cap.
        const auto bright = boosted (fill, 1.15f, 1.35f);
        stroke (g, valueArc, bright.withMultipliedAlpha (0.22f * t), 11.0f);
        fill = fill.interpolatedWith (bright, t);
    }

    stroke (g, valueArc, fill, 5.0f);

    // The body's radius is 0.62 of the arc's, the same factor that places the pointer's outer end,
    // so the pointer starts at the rim. For radius 32 it runs from 19.84 to 3.84 pixels from the
    // centre.
    const auto diameter = 1.24f * radius;
    const juce::Rectangle<float> body (cx - diameter / 2.0f, cy - diameter / 2.0f, diameter, diameter);
    g.setGradientFill (juce::ColourGradient (themed (0xff19294d), body.getTopLeft(), themed (0xff070a16),
                                             body.getBottomRight(), false));
    g.fillEllipse (body);
    g.setColour (themed (0xff6feaff).withMultipliedAlpha (0.65f));
    g.drawEllipse (body, 1.0f);

    juce::Path pointer;
    pointer.addRoundedRectangle (-1.1f, -0.62f * radius, 2.2f, 0.5f * radius, 1.0f);
    // The pointer is built upright around the origin, so it has to be rotated first and moved to
    // the centre second; the other order would swing it around the component's corner.
    pointer.applyTransform (juce::AffineTransform::rotation (valueAngle).translated (cx, cy));

    auto thumb = slider.findColour (juce::Slider::thumbColourId);

    if (glowing)
    {
        const auto bright = boosted (thumb, 1.15f, 1.4f);
        stroke (g, pointer, bright.withMultipliedAlpha (0.3f * t), 4.0f);
        thumb = thumb.interpolatedWith (bright, t);
    }

    g.setColour (thumb);
    g.fillPath (pointer);
}
} // namespace Quendral
