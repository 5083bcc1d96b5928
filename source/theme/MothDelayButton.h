#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quendral
{
// The text button of the easter egg's stillness delay, with a small moth at its left. Without the
// embedded moth picture it is a plain text button.
class MothDelayButton : public juce::TextButton
{
public:
    MothDelayButton();
    explicit MothDelayButton (juce::Image mothPicture);

    bool hasMothImage() const noexcept { return moth.isValid(); }

    // The moth's fixed colour: it is not themed and stays the same under any theme or colour pulse.
    static constexpr juce::uint32 mothColour = 0xffd9cfb8;
    static juce::Rectangle<float> mothArea (int buttonHeight) noexcept;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted,
                      bool shouldDrawButtonAsDown) override;

private:
    juce::Image moth;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MothDelayButton)
};
} // namespace Quendral
