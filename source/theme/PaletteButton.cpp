/*
 * Shows one stored colour scheme as a four-stroke icon and handles the clicks that apply, store or
 * clear it. The schemes themselves live in the manager; the button keeps only its index and asks
 * the manager again at each painting and click. The icon's SVG text is parsed once, cut into four
 * strokes and sorted, so that stroke i can be painted in the colour of iconGroups[i]. If the parse
 * fails, paint() draws four bars in the same colours. A click acts on release, then reports a
 * status text and refreshes the tooltip.
 */
#include "theme/PaletteButton.h"

#include "theme/ThemedColours.h"

namespace Quendral
{
namespace
{
// A ring with three strokes inside: a wave, a straight line and the wave again, 7 lower.
constexpr const char* schemeIconSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="white" )"
    R"(stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)"
    R"(<path d="M7 12 L17 12 M8 8.5 C10 9 14 8 16 8.5 M8 15.5 C10 16 14 15 16 15.5 )"
    R"(M21 12 A9 9 0 1 1 3 12 A9 9 0 1 1 21 12 Z"/></svg>)";

// The value of the first attribute whose opening is exactly this (for example ` d="`), up to its quote.
juce::String attributeValue (const juce::String& text, const juce::String& opening)
{
    // The space at the start of the callers' openings matters: without it, the search for the path
    // data could match the end of an attribute such as id.
    const int start = text.indexOf (opening);

    if (start < 0)
        return {};

    const int valueStart = start + opening.length();
    const int end = text.indexOfChar (valueStart, '"');
    return end < 0 ? juce::String() : text.substring (valueStart, end);
}

float boxArea (const juce::Path& path)
{
    // A straight horizontal line has a height of 0 and so an area of 0, which still sorts
    // correctly below the circle.
    const auto box = path.getBounds();
    return box.getWidth() * box.getHeight();
}
} // namespace

// Cuts the path data before each move command and accepts exactly four pieces. In schemeIconSvg
// they come as middle line, top wave, bottom wave and circle; the two sorts turn that into circle,
// top, middle, bottom.
UiSettingsPage::PaletteButton::Icon UiSettingsPage::PaletteButton::parseIcon (const juce::String& svgText)
{
    Icon icon;
    const auto data = attributeValue (svgText, " d=\"");
    const float width = attributeValue (svgText, " stroke-width=\"").getFloatValue();

    // A missing or unreadable width reads as 0 and leaves the default of 2.
    if (width > 0.0f)
        icon.strokeWidth = width;

    juce::StringArray pieces;
    juce::String current;

    for (auto c : data)
    {
        // The check for text already collected keeps the first move command from adding an empty
        // piece.
        if ((c == 'M' || c == 'm') && current.trim().isNotEmpty())
        {
            pieces.add (current.trim());
            current.clear();
        }
        current += c;
    }
    if (current.trim().isNotEmpty())
        pieces.add (current.trim());

    std::vector<juce::Path> paths;
    for (const auto& piece : pieces)
        paths.push_back (juce::Drawable::parseSVGPath (piece));

    // Any other count returns with valid still false, which sends paint() to the bars. It also
    // guarantees that the sort from the second element on has elements to work with.
    if (paths.size() != icon.paths.size())
        return icon;

    // The circle's box of 18 by 18 has the largest area, so it comes first. The others are then
    // ordered by the height of their centres: 8.5, 12 and 15.5.
    std::stable_sort (paths.begin(), paths.end(),
                      [] (const juce::Path& a, const juce::Path& b) { return boxArea (a) > boxArea (b); });
    std::stable_sort (paths.begin() + 1, paths.end(),
                      [] (const juce::Path& a, const juce::Path& b)
                      { return a.getBounds().getCentreY() < b.getBounds().getCentreY(); });

    for (size_t i = 0; i < paths.size(); ++i)
        icon.paths[i] = paths[i];

    icon.valid = true;
    return icon;
}

const UiSettingsPage::PaletteButton::Icon& UiSettingsPage::PaletteButton::sharedIcon()
{
    // A static local, so the text is parsed on first use and all buttons share the result.
    static const Icon icon = parseIcon (schemeIconSvg);
    return icon;
}

// The manager is held by plain pointer and used at every painting, so it must outlive the button.
UiSettingsPage::PaletteButton::PaletteButton (QuenTheme::Manager& m, int schemeIndex)
    : manager (&m), scheme (schemeIndex)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    refreshTooltip();
}

juce::String UiSettingsPage::PaletteButton::schemeName (int scheme)
{
    return scheme == 0 ? juce::String ("FACTORY COLOUR SCHEME") : "COLOUR SCHEME " + juce::String (scheme);
}

// The text depends on whether the scheme is stored, so this has to run again whenever that
// changes, including changes made elsewhere than by a click on this button.
void UiSettingsPage::PaletteButton::refreshTooltip()
{
    if (scheme == 0)
        setTooltip ("FACTORY COLOUR SCHEME: left-click restores Quendral's original colours. This button is "
                    "fixed and cannot be stored over or cleared.");
    else if (manager->isPaletteStored (scheme))
        setTooltip (
            "COLOUR SCHEME " + juce::String (scheme) +
            ": left-click applies these stored colours (circle = cyan, top line = purple, middle line "
            "= magenta, bottom line = background). Right-click clears the button.");
    else
        setTooltip ("COLOUR SCHEME " + juce::String (scheme) +
                    ": empty. Left-click stores the current colours here.");
}

void UiSettingsPage::PaletteButton::report (const juce::String& text)
{
    if (onStatus)
        onStatus (text);
}

void UiSettingsPage::PaletteButton::mouseEnter (const juce::MouseEvent&)
{
    // The plate is lighter under the mouse and darker while pressed, and paint() reads both
    // states, so each change needs a repaint.
    repaint();
}

void UiSettingsPage::PaletteButton::mouseExit (const juce::MouseEvent&)
{
    repaint();
}

void UiSettingsPage::PaletteButton::mouseDown (const juce::MouseEvent&)
{
    repaint();
}

void UiSettingsPage::PaletteButton::mouseUp (const juce::MouseEvent& e)
{
    repaint();

    // Releasing outside the button cancels the click, whichever mouse button was used.
    if (!getLocalBounds().contains (e.getPosition()))
        return;

    const auto name = schemeName (scheme);

    // In a mouse-up event JUCE reports the buttons as they were just before the release, so the
    // right button can still be recognised here.
    if (e.mods.isRightButtonDown())
    {
        if (scheme == 0)
        {
            report ("THE FACTORY COLOUR SCHEME CANNOT BE CLEARED");
            return;
        }

        // Read before clearing, because afterwards the two messages could not be told apart.
        const bool was = manager->isPaletteStored (scheme);
        manager->clearPalette (scheme);
        report (was ? name + " CLEARED" : name + " IS ALREADY EMPTY");
    }
    else if (manager->isPaletteStored (scheme))
    {
        manager->applyPalette (scheme);
        report (name + " APPLIED");
    }
    else
    {
        manager->storePalette (scheme);
        report ("CURRENT COLOURS STORED ON " + name);
    }

    refreshTooltip();
    repaint();
}

void UiSettingsPage::PaletteButton::paint (juce::Graphics& g)
{
    // Stored and current are separate states: stored decides whether the strokes have colours,
    // current only how strong the outline is.
    const bool stored = manager->isPaletteStored (scheme);
    const bool current = manager->isPaletteCurrent (scheme);
    const auto hues = manager->paletteHues (scheme);
    const auto factors = manager->paletteBrightness (scheme);

    const auto plate = getLocalBounds().toFloat().reduced (1.0f);

    auto plateColour = QuenTheme::remapColour (juce::Colour (0xdd11102a));
    if (isMouseOver())
        plateColour = plateColour.brighter (0.18f);
    if (isMouseButtonDown())
        plateColour = plateColour.darker (0.2f);

    g.setColour (plateColour);
    g.fillRoundedRectangle (plate, 7.0f);

    const auto accent = QuenTheme::remapColour (juce::Colour (designedAccent));
    g.setColour (accent.withAlpha (current ? 1.0f : 0.45f));
    g.drawRoundedRectangle (plate, 7.0f, current ? 2.0f : 1.0f);

    // A 40 by 40 button has a plate of 38 and so an icon square of 30.4.
    const float side = 0.8f * juce::jmin (plate.getWidth(), plate.getHeight());
    const auto square = juce::Rectangle<float> (side, side).withCentre (plate.getCentre());

    // Maps stroke order to colour group. The amber group has no stroke, so a scheme's amber is not
    // visible on its button.
    static constexpr int iconGroups[4] = { QuenTheme::cyan, QuenTheme::purple, QuenTheme::magenta,
                                           QuenTheme::background };
    std::array<juce::Colour, 4> colours;
    for (size_t i = 0; i < colours.size(); ++i)
    {
        const int group = iconGroups[i];
        // An empty scheme shows a faint white icon, and the hues and factors read above stay
        // unused.
        colours[i] = stored ? QuenTheme::colourForHue (group, hues[(size_t) group], factors[(size_t) group])
                            : juce::Colours::white.withAlpha (0.22f);
    }

    const auto& icon = sharedIcon();

    if (icon.valid)
    {
        const auto fit = juce::RectanglePlacement (juce::RectanglePlacement::centred)
                             .getTransformToFit (icon.viewBox, square);
        // JUCE applies the transform to the path's points but not to the stroke width, so the
        // width is scaled here: 2 units in a square of 30.4 give 2 * 30.4 / 24, about 2.5 pixels.
        // Below a side of 14.4 the minimum of 1.2 takes over.
        const juce::PathStrokeType stroke (juce::jmax (icon.strokeWidth * side / 24.0f, 1.2f),
                                           juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

        for (size_t i = 0; i < icon.paths.size(); ++i)
        {
            g.setColour (colours[i]);
            g.strokePath (icon.paths[i], stroke, fit);
        }
    }
    else
    {
        // Four stacked bars, top to bottom in the same order as the strokes, each with 1.5 pixels
        // free above and below.
        const auto bars = square.reduced (2.0f);
        const float quarter = bars.getHeight() / 4.0f;

        for (size_t i = 0; i < colours.size(); ++i)
        {
            g.setColour (colours[i]);
            g.fillRoundedRectangle (bars.getX(), bars.getY() + quarter * (float) i + 1.5f, bars.getWidth(),
                                    juce::jmax (quarter - 3.0f, 0.0f), 2.0f);
        }
    }

    if (scheme == 0)
    {
        const juce::Rectangle<float> badge (plate.getX() + 2.0f, plate.getY() + 2.0f, 13.0f, 12.0f);
        g.setColour (QuenTheme::remapColour (juce::Colour (0xee0b0b10)));
        g.fillRoundedRectangle (badge, 3.0f);
        g.setColour (juce::Colours::white.withAlpha (0.85f));
        g.setFont (juce::Font (9.5f, juce::Font::bold));
        g.drawText ("F", badge, juce::Justification::centred, false);
    }
}
} // namespace Quendral
