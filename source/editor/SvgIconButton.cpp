/*
 * Draws a button from SVG data recoloured in the theme accent, and separates right clicks from
 * ordinary ones. The constructor, setAlternateIcon and themeChanged all parse through buildIcon,
 * so painting only picks a drawable that is ready. Mouse events are first offered to
 * RightPressFilter, and reach juce::Button only when it leaves them to the button.
 */
#include "editor/SvgIconButton.h"

namespace Quendral
{
namespace
{
// The icon in the current accent, or none when there is no data or it does not parse.
std::unique_ptr<juce::Drawable> buildIcon (const void* data, int size)
{
    if (data == nullptr || size <= 0)
        return nullptr;

    auto drawable = juce::Drawable::createFromImageData (data, (size_t) size);

    if (drawable == nullptr)
        return nullptr;

    const auto accent = QuenTheme::remapColour (juce::Colour (SvgIconButton::designedAccent), -1);
    // Only parts drawn in exactly these two colours take the accent; any other colour in the SVG
    // stays as it is.
    drawable->replaceColour (juce::Colour (0xff000000), accent);
    drawable->replaceColour (juce::Colour (0xff1c274c), accent);
    return drawable;
}
} // namespace

SvgIconButton::SvgIconButton (const juce::String& name, const void* svgData, int svgDataSize)
    : juce::Button (name), iconData (svgData), iconDataSize (svgDataSize)
{
    icon = buildIcon (iconData, iconDataSize);
}

SvgIconButton::~SvgIconButton() = default;

void SvgIconButton::setAlternateIcon (const void* svgData, int svgDataSize)
{
    alternateData = svgData;
    alternateDataSize = svgDataSize;
    alternateIcon = buildIcon (alternateData, alternateDataSize);
    repaint();
}

void SvgIconButton::themeChanged()
{
    // Parsed again from the kept data rather than recoloured: after the first replacement the two
    // source colours are no longer there to match.
    icon = buildIcon (iconData, iconDataSize);
    alternateIcon = buildIcon (alternateData, alternateDataSize);
    repaint();
}

void SvgIconButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted,
                                 bool shouldDrawButtonAsDown)
{
    const auto accent = QuenTheme::remapColour (juce::Colour (designedAccent), -1);

    if (drawsOwnBackground)
    {
        // The one-pixel inset keeps the 1.2-pixel outline, which reaches 0.6 outside the plate's
        // edge, within the button's bounds.
        const auto plate = juce::Rectangle<float> (1.0f, 1.0f, (float) juce::jmax (getWidth() - 2, 0),
                                                   (float) juce::jmax (getHeight() - 2, 0));
        auto fill = QuenTheme::remapColour (juce::Colour (0xdd11102a), -1);

        if (shouldDrawButtonAsHighlighted)
            fill = fill.brighter (0.18f);

        if (shouldDrawButtonAsDown)
            fill = fill.darker (0.2f);

        g.setColour (fill);
        g.fillRoundedRectangle (plate, 7.0f);
        g.setColour (accent.withMultipliedAlpha (0.7f));
        g.drawRoundedRectangle (plate, 7.0f, 1.2f);
    }
    else
    {
        getLookAndFeel().drawButtonBackground (g, *this, juce::Colours::transparentBlack,
                                               shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
    }

    // A toggled button without a usable alternate icon keeps showing the main one.
    auto* shown = getToggleState() && alternateIcon != nullptr ? alternateIcon.get() : icon.get();

    if (shown == nullptr)
        return;

    const auto w = (float) juce::jmax (0, getWidth() - 6);
    const auto h = (float) juce::jmax (0, getHeight() - 6);
    // The icon is a centred square sized by the shorter side. With the default scale, a 40 by 30
    // button gives w = 34, h = 24 and s = 19.68, placed at (10.16, 5.16).
    const auto s = juce::jmin (w, h) * iconScale;
    const juce::Rectangle<float> square (3.0f + w / 2.0f - s / 2.0f, 3.0f + h / 2.0f - s / 2.0f, s, s);
    const auto opacity = !isEnabled() ? 0.35f : (shouldDrawButtonAsHighlighted ? 1.0f : 0.9f);

    shown->drawWithin (g, square, juce::RectanglePlacement::centred, opacity);
}

void SvgIconButton::mouseDown (const juce::MouseEvent& event)
{
    // The filter is told whether a handler exists; when it takes the press, the base class never
    // sees it.
    if (!rightPress.takeDown (event, onRightClick != nullptr))
        juce::Button::mouseDown (event);
}

void SvgIconButton::mouseDrag (const juce::MouseEvent& event)
{
    if (!RightPressFilter::takesDrag (event))
        juce::Button::mouseDrag (event);
}

void SvgIconButton::mouseUp (const juce::MouseEvent& event)
{
    // Asked on every release, before the base class, because the answer decides who handles it.
    const auto release = rightPress.takeUp (event);

    if (release == RightPressFilter::Release::toButton)
    {
        juce::Button::mouseUp (event);
        return;
    }

    RightPressFilter::release (*this);

    // Dragging off the button before letting go cancels the right click.
    if (release == RightPressFilter::Release::rightClick && onRightClick != nullptr &&
        getLocalBounds().contains (event.getPosition()))
        onRightClick();
}
} // namespace Quendral
