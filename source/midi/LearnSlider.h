#pragma once

#include "midi/LearnHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace QuendralMidi
{
// The accent of everything MIDI learn draws: the designed magenta as the theme shows it.
juce::Colour learnAccentColour();

// A slider that MIDI-learns its parameter on a right-click (through the nearest LearnHost up its
// parents) and draws its learn state over itself: a pulsing dashed frame with a "MIDI?" badge
// while its parameter is being learned, a badge naming the controller while it is mapped.
// Message thread.
class LearnSlider : public juce::Slider
{
public:
    LearnSlider();
    ~LearnSlider() override;

    // When set and answering true the owner handles right-clicks: no learn and no learn hint.
    std::function<bool()> hasOwnRightClick;

    // The parameter this slider learns; empty: not learnable (no learn, no badge, no hint).
    juce::String learnParameterId;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void parentHierarchyChanged() override;
    void paintOverChildren (juce::Graphics&) override;
    juce::String getTooltip() override;

    // The host up the parent chain; a hit is kept until the parents change, a miss is not.
    LearnHost* findLearnHost();

    static constexpr const char* learnHint =
        " Right-click: MIDI Learn (right-click again to cancel; right-click a mapped control to unlearn).";

private:
    bool ownsRightClick() const;

    LearnHost* cachedHost = nullptr;
    bool hostCached = false;
    bool rightClickActive = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LearnSlider)
};

// The badge text of a mapped controller: "PB" for pitch bend, else "CC" and the number.
juce::String learnBadgeText (int controller);
} // namespace QuendralMidi
