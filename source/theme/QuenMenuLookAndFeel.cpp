/*
 * Draws the editor's popup menus and supplies the menu options, accent colours and overlay marker
 * that go with them. A caller holds the shared look-and-feel, passes it to a menu and opens the
 * menu with options from popupMenuOptionsFor; the menu then asks for sizes and borders and paints
 * its background, rows and section headers. Fonts, paddings and column widths appear both where
 * rows are measured and where they are drawn, so the two must change together.
 */
#include "theme/QuenMenuLookAndFeel.h"

#include "theme/PinnedFont.h"
#include "theme/SharedInstance.h"
#include "theme/ThemedColours.h"

namespace Quendral
{
namespace
{
// Remaps on each call and keeps no result, so a menu painted after a theme change needs no refresh
// of its own.
juce::Colour themed (juce::uint32 designed)
{
    return QuenTheme::remapColour (juce::Colour (designed), -1);
}

// Not passed through the remap, so item text and shortcuts stay white whatever the theme.
const juce::Colour white (0xffffffff);
} // namespace

// PopupMenu::setLookAndFeel takes no ownership, so whoever shows a menu must hold this share until
// the menu has closed.
std::shared_ptr<QuenMenuLookAndFeel> QuenMenuLookAndFeel::getShared()
{
    return getOrMakeShared<QuenMenuLookAndFeel>();
}

QuenMenuLookAndFeel::QuenMenuLookAndFeel()
{
    pinDefaultTypeface (*this);
}

void QuenMenuLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.setGradientFill (
        juce::ColourGradient::vertical (themed (0xff0e142c), 0.0f, themed (0xff070a16), (float) height));
    g.fillAll();

    g.setGradientFill (juce::ColourGradient (themed (0xff57d8ff).withMultipliedAlpha (0.9f), 0.0f, 0.0f,
                                             themed (0xff9d78ff).withMultipliedAlpha (0.9f), (float) width,
                                             (float) height, false));
    // Painted after the fill, along the outer edge, inside the 6 pixels that
    // getPopupMenuBorderSize keeps clear of items.
    g.drawRect (juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height), 1.5f);
}

void QuenMenuLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                             bool isSeparator, bool isActive, bool isHighlighted,
                                             bool isTicked, bool hasSubMenu, const juce::String& text,
                                             const juce::String& shortcutKeyText, const juce::Drawable*,
                                             const juce::Colour* textColour)
{
    const auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const auto fx = (float) x, fy = (float) y, fw = (float) w;
    const auto fh = (float) juce::jmax (h, 0);

    if (isSeparator)
    {
        const auto mid = (float) (y + h / 2);
        // Both ends have zero alpha and only the middle stop is visible, so the line fades out
        // towards either side.
        juce::ColourGradient line (themed (0xff57d8ff).withAlpha (0.0f), fx + 6.0f, mid,
                                   themed (0xffff55db).withAlpha (0.0f), fx + fw - 6.0f, mid, false);
        line.addColour (0.5, themed (0xff9d78ff).withAlpha (0.55f));
        g.setGradientFill (line);
        g.fillRect (juce::Rectangle<float> (fx + 6.0f, mid - 0.5f, fw - 12.0f, 1.0f));
        return;
    }

    // A disabled item gets no plate even under the mouse. The clamps below keep the plate's width
    // and height from going negative in a tiny row.
    if (isHighlighted && isActive)
    {
        const auto plateWidth = juce::jmax (fw - 6.0f, 0.0f);
        g.setGradientFill (juce::ColourGradient (themed (0xff57d8ff).withAlpha (0.3f), fx + 3.0f, 0.0f,
                                                 themed (0xffff55db).withAlpha (0.22f),
                                                 fx + 3.0f + plateWidth, 0.0f, false));
        g.fillRoundedRectangle ({ fx + 3.0f, fy + 1.0f, plateWidth, juce::jmax ((float) h - 2.0f, 0.0f) },
                                5.0f);
        g.setColour (themed (0xff57d8ff).withAlpha (0.75f));
        g.drawRoundedRectangle (
            { fx + 3.5f, fy + 1.5f, juce::jmax (fw - 7.0f, 0.0f), juce::jmax ((float) h - 3.0f, 0.0f) }, 5.0f,
            1.0f);
    }

    // Columns from the left: marker, gap, text, shortcut, sub-menu arrow; each as wide as what is left.
    const auto inner = juce::jmax (w - 24, 0);
    // A row 220 wide has 196 inside its 12-pixel margins: 16 go to the marker and 6 to the gap, so
    // the text starts at x + 34 with 174 left. A sub-menu arrow takes 14 of those and a shortcut
    // 80, leaving 80 for the text.
    const auto lead = juce::jmin (inner, 16);
    auto rest = inner - lead;
    const auto cy = fy + fh / 2.0f;

    // An item too narrow for its columns draws none of them.
    if (lead > 0 && textColour != nullptr)
    {
        // A text colour shows as this dot and takes the tick's place even on a ticked item; the
        // text itself stays white. Dot and tick share a centre, 20 pixels from the left in a
        // full-width marker column.
        const auto dot = juce::Rectangle<float> (fx + 12.0f + (float) (lead - 8) / 2.0f,
                                                 fy + (fh - 8.0f) / 2.0f, 8.0f, 8.0f);
        g.setColour (textColour->withAlpha (isActive ? 1.0f : 0.4f));
        g.fillEllipse (dot);
        g.setColour (textColour->withAlpha (0.35f));
        g.drawEllipse (dot.expanded (2.0f), 1.0f);
    }
    else if (lead > 0 && isTicked)
    {
        const auto mx = fx + 12.0f + (float) lead / 2.0f;
        juce::Path tick;
        tick.startNewSubPath (mx - 4.0f, cy);
        tick.lineTo (mx - 1.0f, cy + 3.5f);
        tick.lineTo (mx + 4.5f, cy - 4.0f);
        g.setColour (themed (0xff57d8ff));
        g.strokePath (tick, juce::PathStrokeType (1.8f));
    }

    const auto gap = juce::jmin (rest, 6);
    rest -= gap;
    const auto tx = x + 12 + lead + gap;

    // The arrow is cut from the right end first and the shortcut next, so both stay right-aligned
    // and the text gets what remains between them and the marker.
    if (hasSubMenu && rest > 0)
    {
        const auto aw = juce::jmin (rest, 14);
        const auto ax = (float) (tx + rest - aw) + (float) aw / 2.0f;
        juce::Path arrow;
        arrow.startNewSubPath (ax - 2.5f, cy - 4.5f);
        arrow.lineTo (ax + 2.5f, cy);
        arrow.lineTo (ax - 2.5f, cy + 4.5f);
        g.setColour (isHighlighted ? white : themed (0xff57d8ff));
        g.strokePath (arrow, juce::PathStrokeType (1.6f));
        rest -= aw;
    }

    if (shortcutKeyText.isNotEmpty() && rest > 0)
    {
        // The column is up to 80 wide however short the shortcut is, which lines shortcuts up from
        // row to row.
        const auto sw = juce::jmin (rest, 80);
        rest -= sw;
        g.setColour (white.withAlpha (0.5f));
        g.setFont (juce::Font (12.0f, juce::Font::plain));
        g.drawText (shortcutKeyText, juce::Rectangle<int> (tx + rest, y, sw, juce::jmax (h, 0)),
                    juce::Justification::centredRight, true);
    }

    if (rest <= 0)
        return;

    g.setColour (white.withAlpha (!isActive ? 0.35f : (isHighlighted ? 1.0f : 0.88f)));
    g.setFont (juce::Font (15.0f, juce::Font::plain));
    g.drawFittedText (text, juce::Rectangle<int> (tx, y, rest, juce::jmax (h, 0)),
                      juce::Justification::centredLeft, 1);
}

void QuenMenuLookAndFeel::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                      const juce::String& sectionName)
{
    const auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    // Under 24 pixels of width this is 0, and neither the title nor its line shows.
    const auto lineWidth = juce::jmax (w - 24, 0);
    const auto accent = themed (0xff57d8ff);

    g.setColour (accent);
    g.setFont (juce::Font (11.5f, juce::Font::bold));
    g.drawText (sectionName.toUpperCase(), juce::Rectangle<int> (x + 12, y, lineWidth, h - 3),
                juce::Justification::bottomLeft, true);

    // The title's box ends where this line begins: in a header 28 high the text fills the top 25
    // pixels and the line the 26th.
    const auto line = juce::Rectangle<float> ((float) (x + 12), (float) (y + h - 3), (float) lineWidth, 1.0f);
    g.setGradientFill (juce::ColourGradient::horizontal (accent.withMultipliedAlpha (0.6f), line.getX(),
                                                         accent.withAlpha (0.0f), line.getRight()));
    g.fillRect (line);
}

// The inherited size calculation measures text with this font, so it has to match the one
// drawPopupMenuItem sets.
juce::Font QuenMenuLookAndFeel::getPopupMenuFont()
{
    return juce::Font (15.0f, juce::Font::plain);
}

void QuenMenuLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator,
                                                     int standardMenuItemHeight, int& idealWidth,
                                                     int& idealHeight)
{
    if (isSeparator)
    {
        idealWidth = 60;
        idealHeight = 9;
        return;
    }

    // The floor of 28 goes in as well as being applied to the result, because the inherited
    // calculation derives its width padding from the row height. The 30 added afterwards makes
    // room for the marker column.
    juce::LookAndFeel_V4::getIdealPopupMenuItemSize (
        text, false, juce::jmax (standardMenuItemHeight, minimumItemHeight), idealWidth, idealHeight);
    idealWidth += 30;
    idealHeight = juce::jmax (idealHeight, minimumItemHeight);
}

int QuenMenuLookAndFeel::getPopupMenuBorderSize()
{
    return borderSize;
}

// Forwards to the plain version, so a menu gets the same border whichever of the two it asks for.
int QuenMenuLookAndFeel::getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options&)
{
    return getPopupMenuBorderSize();
}

//==============================================================================
juce::PopupMenu::Options popupMenuOptionsFor (juce::Point<int> screenPoint)
{
    // The target is a single pixel, so the menu opens at the point itself and not beside some
    // component. The item height given here comes back to getIdealPopupMenuItemSize as the
    // standard height.
    return juce::PopupMenu::Options()
        .withTargetScreenArea ({ screenPoint.x, screenPoint.y, 1, 1 })
        .withMinimumWidth (220)
        .withStandardItemHeight (QuenMenuLookAndFeel::minimumItemHeight);
}

const juce::Identifier& overlayOpenProperty()
{
    // Built on first use, so it does not depend on the order in which static objects are set up.
    static const juce::Identifier id ("quenOverlayOpen");
    return id;
}

void setOverlayOpen (juce::Component& component, bool open)
{
    // Closing stores false and leaves the property in place, so readers must test its value, not
    // its presence.
    component.getProperties().set (overlayOpenProperty(), open);
}

// The accents are remapped at the time of the call; a component that keeps one must fetch it again
// after a theme change.
juce::Colour themedCyan()
{
    return themed (0xff57d8ff);
}

juce::Colour themedMagenta()
{
    return themed (0xffff55db);
}

juce::Colour themedPurple()
{
    return themed (0xff9d78ff);
}
} // namespace Quendral
