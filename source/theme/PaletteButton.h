#pragma once

#include "theme/UiSettingsPage.h"

#include <functional>

namespace Quendral
{
// One colour-scheme button: the scheme drawn as a small icon in its own colours. A left click applies
// a stored scheme or stores the current colours on an empty one; a right click clears it. Scheme 0 is
// the fixed factory scheme.
class UiSettingsPage::PaletteButton : public juce::Component, public juce::SettableTooltipClient
{
public:
    PaletteButton (QuenTheme::Manager& manager, int scheme);

    void refreshTooltip();
    int getScheme() const noexcept { return scheme; }

    // "FACTORY COLOUR SCHEME" or "COLOUR SCHEME n".
    static juce::String schemeName (int scheme);

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    std::function<void (const juce::String&)> onStatus;

    // The four strokes of the scheme icon in drawing order: circle, top line, middle line, bottom line.
    struct Icon
    {
        std::array<juce::Path, 4> paths;
        juce::Rectangle<float> viewBox { 0.0f, 0.0f, 24.0f, 24.0f };
        float strokeWidth = 2.0f;
        bool valid = false;
    };
    static Icon parseIcon (const juce::String& svgText);
    static const Icon& sharedIcon();

private:
    QuenTheme::Manager* manager = nullptr;
    int scheme = 0;

    void report (const juce::String& text);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PaletteButton)
};
} // namespace Quendral
