/*
 * Gathers widget sections added by static registrars and shows them on one tall component,
 * registered as the view "widgets". Building a Sheet takes a sorted copy of the list, lets each
 * section create its component and places these in rows, which also yields the height needed. The
 * view's window starts at a provisional height, so its prepare step first resizes the sheet and
 * then runs the sections' own prepare functions. Painting draws frames and titles from the
 * rectangles the layout stored.
 */
#include "screenshots/WidgetSheet.h"

#include "theme/QuenLookAndFeel.h"
#include "theme/ThemedColours.h"

#include <algorithm>

namespace quendral::screenshots
{
namespace
{
// The list is created on first use, so registrars in other source files can add to it whatever
// order the static objects are initialised in.
std::vector<SheetSection>& sectionList()
{
    static std::vector<SheetSection> sections;
    return sections;
}

constexpr int margin = 16;
constexpr int titleHeight = 22;

class Sheet final : public juce::Component
{
public:
    explicit Sheet (Context& context)
    {
        setLookAndFeel (&lookAndFeel);

        // The loop runs over its own sorted copy, so sections can be moved out of it without
        // touching the registered list.
        for (auto& section : registeredSheetSections())
        {
            auto component = section.create ? section.create (context) : nullptr;

            if (component == nullptr)
                continue;

            addAndMakeVisible (*component);
            // The section is moved only after its create function has been called. Moving the
            // unique_ptr leaves the component at the same address, so the child just added stays
            // valid.
            entries.push_back ({ std::move (section), std::move (component), {} });
        }

        layOut();
    }

    ~Sheet() override
    {
        // The components inherit this look-and-feel, so they are destroyed first, and it is
        // detached before the member itself goes.
        entries.clear();
        setLookAndFeel (nullptr);
    }

    int sheetHeight() const noexcept { return height; }

    void prepareSections (Context& context)
    {
        for (auto& entry : entries)
            if (entry.section.prepare)
                entry.section.prepare (*entry.component, context);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (QuenTheme::remapColour (juce::Colour (0xff050713)));

        for (const auto& entry : entries)
        {
            const auto frame = entry.frame.toFloat();
            g.setColour (QuenTheme::remapColour (juce::Colour (0xff090d1e)));
            g.fillRoundedRectangle (frame, 8.0f);
            g.setColour (QuenTheme::remapColour (juce::Colour (0xff2a3d69)));
            g.drawRoundedRectangle (frame.reduced (0.5f), 8.0f, 1.0f);
            g.setColour (QuenTheme::remapColour (juce::Colour (0xff65eaff)));
            g.setFont (juce::Font (13.0f, juce::Font::bold));
            g.drawText (entry.section.title.toUpperCase(),
                        entry.frame.withHeight (titleHeight).reduced (10, 0),
                        juce::Justification::centredLeft);
        }
    }

private:
    // The frame is the whole box, title strip included; the component occupies the part below the
    // strip.
    struct Entry
    {
        SheetSection section;
        std::unique_ptr<juce::Component> component;
        juce::Rectangle<int> frame;
    };

    void layOut()
    {
        int x = margin, y = margin, rowHeight = 0;

        for (auto& entry : entries)
        {
            // Limits a section to the row's usable width, 1200 - 32 = 1168.
            const int w = std::min (entry.section.width, widgetSheetWidth - 2 * margin);
            const int h = entry.section.height + titleHeight;

            // For widths 560, 590 and 560: the second starts at 592 and ends at 1182, within the
            // limit of 1184. The third would start at 1198, so it wraps. The test x > margin stops
            // the first section of a row from wrapping and leaving an empty row.
            if (x > margin && x + w > widgetSheetWidth - margin)
            {
                x = margin;
                y += rowHeight + margin;
                rowHeight = 0;
            }

            entry.frame = { x, y, w, h };
            // A section asking for 560 by 150 gets a component of 548 by 144, after 6 pixels are
            // taken at each side and at the bottom.
            entry.component->setBounds (
                entry.frame.withTrimmedTop (titleHeight).reduced (6, 0).withTrimmedBottom (6));
            x += w + margin;
            rowHeight = std::max (rowHeight, h);
        }

        height = y + rowHeight + margin;
    }

    Quendral::QuenLookAndFeel lookAndFeel;
    std::vector<Entry> entries;
    int height = 0;
};

} // namespace

SheetSectionRegistrar::SheetSectionRegistrar (SheetSection section)
{
    sectionList().push_back (std::move (section));
}

std::vector<SheetSection> registeredSheetSections()
{
    auto sections = sectionList();
    // The stable sort keeps sections of equal order in the order they were registered.
    std::stable_sort (sections.begin(), sections.end(),
                      [] (const SheetSection& a, const SheetSection& b) { return a.order < b.order; });
    return sections;
}

static const ViewRegistrar widgetsView { { "widgets", widgetSheetWidth, 900,
                                           [] (Context& context) -> std::unique_ptr<juce::Component>
                                           { return std::make_unique<Sheet> (context); },
                                           [] (juce::Component& sheet, Context& context)
                                           {
                                               auto& s = static_cast<Sheet&> (sheet);
                                               // The full height must be set before the sections
                                               // are prepared, so that a popup opened inside the
                                               // sheet finds its final bounds.
                                               s.setSize (s.getWidth(), s.sheetHeight());
                                               s.prepareSections (context);
                                           },
                                           600 } };
} // namespace quendral::screenshots
