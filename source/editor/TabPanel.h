#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace Quendral
{
// What every control page shares: its background and the placement of its knob row and of the
// "MOD" buttons under the knobs. Message thread.

// The rounded, outlined panel behind a page's controls.
void paintTabPanel (juce::Graphics& g, juce::Rectangle<int> bounds);

// True when everything the graphics may still draw lies inside the rounded rectangle, clear of its
// corners and an outline of up to one pixel: there a plain fill of the clip draws the same pixels as
// the whole shape, without building the shape's outline for a small repaint.
bool clipIsInsideRoundedRectangle (const juce::Graphics& g, juce::Rectangle<float> area, float corner);

// The visible components side by side, centred in the area, each cell at most maxWidth wide and
// the row at most maxHeight high. Hidden components keep their bounds.
void layoutKnobRow (const std::vector<juce::Component*>& components, juce::Rectangle<int> area, int maxWidth,
                    int maxHeight);

// Each button centred under its knob, inside the strip at the latest; a button whose knob is
// hidden or missing gets empty bounds. Null buttons are skipped.
void layoutQuickButtons (const std::vector<juce::Component*>& knobs,
                         const std::vector<juce::Component*>& buttons, juce::Rectangle<int> strip,
                         int maxWidth);

// Shows or hides every component of the list; null entries are skipped.
void showComponents (std::initializer_list<juce::Component*> components, bool visible);

// A cell of at most maxWidth taken from the left of the row (all that is left when less remains).
juce::Rectangle<int> takeRowCell (juce::Rectangle<int>& row, int maxWidth);
} // namespace Quendral
