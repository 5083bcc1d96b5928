/*
 * A text button that paints the moth over its normal look, or stays plain when no valid picture
 * was found.
 */
#include "theme/MothDelayButton.h"

#include "core/EmbeddedResources.h"

namespace Quendral
{
MothDelayButton::MothDelayButton()
{
    if (const auto resource = findEmbeddedResource ("QuenMoth_rest.png"); resource.isValid())
        moth = juce::ImageCache::getFromMemory (resource.data, resource.size);
}

MothDelayButton::MothDelayButton (juce::Image mothPicture) : moth (std::move (mothPicture)) {}

juce::Rectangle<float> MothDelayButton::mothArea (int buttonHeight) noexcept
{
    // A height of 24 gives a side of 14.88; from about 29 upwards the side stays at 18.
    const float side = juce::jmin (18.0f, 0.62f * (float) buttonHeight);
    return { 6.0f, (float) buttonHeight / 2.0f - side / 2.0f, side, side };
}

void MothDelayButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted,
                                   bool shouldDrawButtonAsDown)
{
    juce::TextButton::paintButton (g, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);

    if (!moth.isValid())
        return;

    g.setColour (juce::Colour (mothColour).withAlpha (isEnabled() ? 0.9f : 0.4f));
    // The last argument uses the picture only as a mask, filled with the colour set above.
    g.drawImage (moth, mothArea (getHeight()), juce::RectanglePlacement::centred, true);
}
} // namespace Quendral
