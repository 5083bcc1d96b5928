#pragma once

#include "theme/UiSettingsPage.h"

namespace Quendral
{
// One colour group's slider: a rainbow track that sets the hue, or (after a right-click) the group's
// colour from darkest to brightest that sets its brightness factor; the group's reference swatches as
// the current theme shows them sit at its right.
class UiSettingsPage::HueSlider : public juce::Slider
{
public:
    explicit HueSlider (int group);

    // Range, step, double-click value and tooltip of the current mode.
    void configure();

    int getGroup() const noexcept { return group; }
    bool isBrightnessMode() const noexcept { return brightnessMode; }
    void setBrightnessMode (bool shouldShowBrightness) noexcept { brightnessMode = shouldShowBrightness; }

    // The group's hue in degrees, which the brightness track is drawn in.
    float getStoredHue() const noexcept { return storedHue; }
    void setStoredHue (float degrees) noexcept { storedHue = degrees; }

    // The step pointer values snap to. The framework's own interval stays 0: it would snap the
    // double-click value too, and the designed hues do not lie on the step.
    double getStep() const noexcept { return step; }
    double snapValue (double attemptedValue, DragMode) override;

    struct Geometry
    {
        juce::Rectangle<float> inner, track, swatches;
    };
    static Geometry geometryFor (juce::Rectangle<float> bounds);

    // The designed swatches of a group, left to right, and its hue tooltip.
    static juce::Array<juce::Colour> referenceSwatches (int group);
    static juce::String hueText (int group);

    // The designed position (0..1) of the mark on the track.
    double markProportion() const;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    std::function<void()> onModeChanged;

private:
    float storedHue = 0.0f;
    int group = 0;
    bool brightnessMode = false;
    double step = 0.5;

    void setValueFromPointer (float pointerX);
    void restoreDefault();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HueSlider)
};
} // namespace Quendral
