#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace Quendral
{
// Component properties of a knob: draw the modulation ring (bool), the modulated position it shows
// (0..1, the knob's own position when absent), and the glow strength (0..1, written by KnobGlow).
const juce::Identifier& modActiveProperty();
const juce::Identifier& modValueProperty();
const juce::Identifier& glowProperty();

// Brightens a knob while a mouse button is held on it and fades it out after release, through the
// slider's "quenGlow" property. One timer for the whole process, running only while something glows.
class KnobGlow : public juce::Timer
{
public:
    // The process-wide instance, made anew after the last share goes.
    static std::shared_ptr<KnobGlow> getShared();

    KnobGlow() = default;
    ~KnobGlow() override;

    // Called while a knob is painted: an enabled knob held down joins the list and starts the timer.
    void noteSliderPainted (juce::Slider& slider);

    // One glow step for every listed knob (30 Hz).
    void timerCallback() override;

    std::vector<juce::WeakReference<juce::Component>> sliders;

    static constexpr int timerHz = 30;
    static constexpr float riseStep = 0.34f;
    static constexpr float fallStep = 0.09f;

    // Whether a mouse button is down on the slider or one of its children; tests hold knobs through it.
    using MouseHeldTest = bool (*) (const juce::Slider&);
    MouseHeldTest isMouseHeld = &isMouseButtonDownOn;

    static bool isMouseButtonDownOn (const juce::Slider& slider);

private:
    bool isActive (const juce::Slider& slider) const { return slider.isEnabled() && isMouseHeld (slider); }

    JUCE_DECLARE_NON_COPYABLE (KnobGlow)
};

// The editor window's look-and-feel: themed standard colours, rotary knobs with a modulation ring
// ("quenModActive", "quenModValue") and the glow, and the plates of text buttons.
class QuenLookAndFeel : public juce::LookAndFeel_V4
{
public:
    QuenLookAndFeel();
    ~QuenLookAndFeel() override;

    // Sets the themed standard colours; call again after every theme change.
    void applyThemeColours();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    std::shared_ptr<KnobGlow> knobGlow;

private:
    JUCE_DECLARE_NON_COPYABLE (QuenLookAndFeel)
};
} // namespace Quendral
