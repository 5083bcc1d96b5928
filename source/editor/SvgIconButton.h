#pragma once

#include "editor/RightPressFilter.h"

#include "theme/ThemedColours.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace Quendral
{
// A button that draws an embedded SVG icon recoloured in the theme's accent, with an optional icon
// for its toggled state and an optional right-click action. The SVG data is not copied: it must
// outlive the button (embedded resources do).
class SvgIconButton : public juce::Button, public QuenTheme::Themeable
{
public:
    SvgIconButton (const juce::String& name, const void* svgData, int svgDataSize);
    ~SvgIconButton() override;

    // Null data or a size of 0 removes the alternate icon.
    void setAlternateIcon (const void* svgData, int svgDataSize);

    // Rebuilds both icons in the current accent.
    void themeChanged() override;

    bool hasIcon() const noexcept { return icon != nullptr; }
    bool hasAlternateIcon() const noexcept { return alternateIcon != nullptr; }

    // The designed accent the icons are drawn in, before the theme remaps it.
    static constexpr juce::uint32 designedAccent = 0xff55e5ff;

    std::function<void()> onRightClick;
    float iconScale = 0.82f;
    bool drawsOwnBackground = false;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted,
                      bool shouldDrawButtonAsDown) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;

private:
    std::unique_ptr<juce::Drawable> icon, alternateIcon;
    const void* iconData = nullptr;
    int iconDataSize = 0;
    const void* alternateData = nullptr;
    int alternateDataSize = 0;
    RightPressFilter rightPress;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SvgIconButton)
};
} // namespace Quendral
