#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quendral
{
// The Settings button: a themed plate with a cog drawn in the accent.
class CogButton : public juce::Button
{
public:
    explicit CogButton (const juce::String& name = "Settings");

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted,
                      bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CogButton)
};
} // namespace Quendral
