/*
 * Paints the background of a tab page and lays out rows of controls. Nothing is kept between
 * calls: each function works on the rectangles and components it is given, and null component
 * pointers are skipped. layoutQuickButtons reads the knobs' current bounds and visibility, so the
 * knobs must be placed first.
 */
#include "editor/TabPanel.h"

#include "theme/ThemedColours.h"

namespace Quendral
{
// Insetting by the whole radius plus one is a cautious test: a 200 by 100 area with corner 10
// accepts clips within its middle 178 by 78, clear of corners and outline.
bool clipIsInsideRoundedRectangle (const juce::Graphics& g, juce::Rectangle<float> area, float corner)
{
    return area.reduced (corner + 1.0f).contains (g.getClipBounds().toFloat());
}

void paintTabPanel (juce::Graphics& g, juce::Rectangle<int> bounds)
{
    constexpr float corner = 10.0f;
    const auto panel = bounds.reduced (4).toFloat();
    const auto fullBounds = bounds.toFloat();
    // The gradient spans the full bounds, not the clip, so a partial repaint matches the colours
    // around it.
    g.setGradientFill (juce::ColourGradient (
        QuenTheme::remapColour (juce::Colour (0xff0c1226)), fullBounds.getTopLeft(),
        QuenTheme::remapColour (juce::Colour (0xff060812)), fullBounds.getBottomRight(), false));

    // A live display repainting inside the panel asks only for its own area.
    if (clipIsInsideRoundedRectangle (g, panel, corner))
    {
        g.fillRect (g.getClipBounds());
        return;
    }

    g.fillRoundedRectangle (panel, corner);
    g.setColour (QuenTheme::remapColour (juce::Colour (0xff365d8f)).withAlpha (0.5f));
    g.drawRoundedRectangle (panel, corner, 1.0f);
}

void layoutKnobRow (const std::vector<juce::Component*>& components, juce::Rectangle<int> area, int maxWidth,
                    int maxHeight)
{
    // Hidden components are not counted, so they leave no gap in the row.
    int n = 0;
    for (auto* c : components)
        if (c != nullptr && c->isVisible())
            ++n;
    if (n == 0)
        return;

    const int h = juce::jmin (area.getHeight(), maxHeight);
    const int top = (area.getHeight() - h) / 2;
    // With a width of 400, three components and maxWidth 100, cell is 100 and the row starts 50
    // in; each component is 92 wide.
    const int cell = juce::jmin (area.getWidth() / n, maxWidth);
    int x = area.getX() + (area.getWidth() - n * cell) / 2;

    for (auto* c : components)
    {
        if (c == nullptr || !c->isVisible())
            continue;
        c->setBounds (x + 4, area.getY() + top + 2, juce::jmax (0, cell - 8), juce::jmax (0, h - 4));
        x += cell;
    }
}

void layoutQuickButtons (const std::vector<juce::Component*>& knobs,
                         const std::vector<juce::Component*>& buttons, juce::Rectangle<int> strip,
                         int maxWidth)
{
    const auto count = juce::jmin (knobs.size(), buttons.size());
    for (size_t i = 0; i < count; ++i)
    {
        auto* button = buttons[i];
        if (button == nullptr)
            continue;

        auto* knob = knobs[i];
        if (knob == nullptr || !knob->isVisible())
        {
            // Empty bounds take the button off screen without touching its visible flag.
            button->setBounds ({});
            continue;
        }

        // The minimum of 40 applies first, so a smaller maxWidth still wins.
        const int width = juce::jmin (juce::jmax (knob->getWidth() - 16, 40), maxWidth);
        const int height = juce::jmin (strip.getHeight(), 24);
        // Sits just below the knob unless the strip ends sooner: with a knob bottom of 90, a strip
        // bottom of 100 and height 24, y is 76, overlapping the knob.
        int y = juce::jmin (knob->getBottom() + 2, strip.getBottom() - height);
        if (y < 1)
            y = 0;
        button->setBounds (knob->getX() + knob->getWidth() / 2 - width / 2, y, width, height);
    }
}

void showComponents (std::initializer_list<juce::Component*> components, bool visible)
{
    for (auto* c : components)
        if (c != nullptr)
            c->setVisible (visible);
}

// Shrinks the caller's row, so successive calls hand out cells from left to right; the last may be
// narrower or empty.
juce::Rectangle<int> takeRowCell (juce::Rectangle<int>& row, int maxWidth)
{
    return row.removeFromLeft (juce::jmin (row.getWidth(), maxWidth));
}
} // namespace Quendral
