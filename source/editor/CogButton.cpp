/*
 * Paints the button in layers: the look-and-feel's button background first, then two rings and
 * eight spokes stroked over it in one accent colour. The drawing is scaled from the shorter side
 * and centred, so a non-square button does not distort it.
 */
#include "editor/CogButton.h"

#include "editor/SvgIconButton.h"
#include "theme/ThemedColours.h"

namespace Quendral
{
CogButton::CogButton (const juce::String& name) : juce::Button (name) {}

void CogButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted,
                             bool shouldDrawButtonAsDown)
{
    getLookAndFeel().drawButtonBackground (g, *this, juce::Colours::transparentBlack,
                                           shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);

    // One unit is 1 px when the shorter side is 34 px; at 68 px the outer ring is 26 px across.
    const auto u = (float) juce::jmin (getWidth(), getHeight()) / 34.0f;
    const auto c = getLocalBounds().toFloat().getCentre();
    const auto accent = QuenTheme::remapColour (juce::Colour (SvgIconButton::designedAccent), -1);

    // The disabled alpha is tested first, so it wins over hover.
    g.setColour (
        accent.withMultipliedAlpha (!isEnabled() ? 0.35f : (shouldDrawButtonAsHighlighted ? 1.0f : 0.9f)));

    const auto circle = [&] (float diameter, float thickness)
    { g.drawEllipse (juce::Rectangle<float> (diameter, diameter).withCentre (c), thickness); };
    circle (13.0f * u, 2.0f * u);
    circle (4.4f * u, 1.5f * u);

    // Spokes lie 45 degrees apart. They start at radius 7, inside the ring's outer edge at 6.5 + 1
    // = 7.5, so no gap shows.
    for (int k = 0; k < 8; ++k)
    {
        const auto angle = (float) k * juce::MathConstants<float>::pi / 4.0f;
        const auto direction = juce::Point<float> (std::cos (angle), std::sin (angle));
        g.drawLine ({ c + direction * (7.0f * u), c + direction * (10.0f * u) }, 2.0f * u);
    }
}
} // namespace Quendral
