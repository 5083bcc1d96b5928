#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Quendral
{
// The editor's own popup menus: a dark gradient panel, gradient highlights, colour dots, underlined
// section headers and roomier items. One instance per process, handed to menus with setLookAndFeel.
class QuenMenuLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // The process-wide instance, made anew after the last share goes.
    static std::shared_ptr<QuenMenuLookAndFeel> getShared();

    QuenMenuLookAndFeel();

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator,
                            bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                            const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;
    void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>& area,
                                     const juce::String& sectionName) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;
    int getPopupMenuBorderSize() override;
    int getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options&) override;

    static constexpr int borderSize = 6;
    static constexpr int minimumItemHeight = 28;

private:
    JUCE_DECLARE_NON_COPYABLE (QuenMenuLookAndFeel)
};

// The standard options of the editor's menus, opened at a screen point.
juce::PopupMenu::Options popupMenuOptionsFor (juce::Point<int> screenPoint);

// Marks a component as an overlay covering the editor ("quenOverlayOpen"); timers test for it.
const juce::Identifier& overlayOpenProperty();
void setOverlayOpen (juce::Component& component, bool open);

// Accent colours of the theme.
juce::Colour themedCyan();
juce::Colour themedMagenta();
juce::Colour themedPurple();
} // namespace Quendral
