// The look-and-feel half of the widget sheet: knobs, buttons, icon buttons, a combo and a popup menu.
#include "screenshots/WidgetSheet.h"

#include "editor/CogButton.h"
#include "editor/DualClickTextButton.h"
#include "editor/SvgIconButton.h"
#include "theme/QuenLookAndFeel.h"
#include "theme/QuenMenuLookAndFeel.h"

namespace quendral::screenshots
{
namespace
{
// A gear-less "help" icon in the two designed fills the recolouring replaces.
const char helpIconSvg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">
<path fill="#000000" d="M12 2a10 10 0 1 0 0 20a10 10 0 1 0 0-20zm0 2a8 8 0 1 1 0 16a8 8 0 1 1 0-16z"/>
<path fill="#1c274c" d="M11 16h2v2h-2zM12 6a4 4 0 0 0-4 4h2a2 2 0 1 1 2 2h-1v3h2v-1.2A4 4 0 0 0 12 6z"/>
</svg>)";

// A plain disc in one fill, used as the alternate icon of the toggled button so that it differs
// visibly from the normal icon.
const char filledIconSvg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">
<path fill="#1c274c" d="M12 2a10 10 0 1 0 0 20a10 10 0 1 0 0-20z"/>
</svg>)";

// Draws its knobs with a fixed glow, as a held knob looks mid-press.
class KnobRow final : public juce::Component
{
public:
    KnobRow()
    {
        struct Setting
        {
            double value;
            bool modulated;
            double modValue;
            double glow;
        };

        // Five cases from left to right: plain; modulated above its value (0.8 over 0.5);
        // modulated below it (0.3 under 0.7); half glow without modulation; and modulation with
        // full glow.
        for (const auto& s : { Setting { 0.15, false, 0.0, 0.0 }, Setting { 0.5, true, 0.8, 0.0 },
                               Setting { 0.7, true, 0.3, 0.0 }, Setting { 0.45, false, 0.0, 0.5 },
                               Setting { 0.85, true, 1.0, 1.0 } })
        {
            // The OwnedArray owns each slider, and add returns the pointer, so the reference stays
            // valid while the array holds it.
            auto& knob = *knobs.add (
                new juce::Slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow));
            knob.setRange (0.0, 1.0);
            knob.setValue (s.value, juce::dontSendNotification);
            knob.setTextBoxStyle (juce::Slider::TextBoxBelow, true, 60, 18);
            knob.setNumDecimalPlacesToDisplay (2);
            // The states travel as component properties. The modulation value is set only where
            // modulation is active; the active flag and the glow are set on all knobs.
            knob.getProperties().set (Quendral::modActiveProperty(), s.modulated);

            if (s.modulated)
                knob.getProperties().set (Quendral::modValueProperty(), s.modValue);

            knob.getProperties().set (Quendral::glowProperty(), s.glow);
            addAndMakeVisible (knob);
        }
    }

    void resized() override
    {
        auto area = getLocalBounds();
        // jmax avoids a division by zero when there are no knobs. In the sheet this row is 548
        // wide, so each knob gets 548 / 5 = 109, less 4 on each side, and the last 3 pixels stay
        // empty.
        const int w = area.getWidth() / juce::jmax (1, knobs.size());

        for (auto* knob : knobs)
            knob->setBounds (area.removeFromLeft (w).reduced (4));
    }

private:
    juce::OwnedArray<juce::Slider> knobs;
};

// Shows text buttons in an upper row and icon buttons in a lower one, each fixed in one state so
// that a single picture covers them.
class ButtonGrid final : public juce::Component
{
public:
    ButtonGrid()
        : help ("Help", helpIconSvg, (int) sizeof (helpIconSvg) - 1),
          helpOwnPlate ("Help", helpIconSvg, (int) sizeof (helpIconSvg) - 1),
          disabledIcon ("Undo", helpIconSvg, (int) sizeof (helpIconSvg) - 1)
    {
        plain.setButtonText ("LOAD");
        hovered.setButtonText ("HOVER");
        pressed.setButtonText ("PRESSED");
        toggled.setButtonText ("TOGGLED");
        toggled.setClickingTogglesState (true);
        toggled.setToggleState (true, juce::dontSendNotification);
        disabled.setButtonText ("DISABLED");
        disabled.setEnabled (false);
        twoClick.setButtonText ("INIT");
        // Present but empty, since the sheet never right-clicks this button.
        twoClick.onRightClick = [] {};

        // The same icon as the button before it, but with its own background, drawn smaller and
        // toggled on, so both variants stand side by side.
        helpOwnPlate.drawsOwnBackground = true;
        helpOwnPlate.iconScale = 0.8f;
        helpOwnPlate.setClickingTogglesState (true);
        helpOwnPlate.setAlternateIcon (filledIconSvg, (int) sizeof (filledIconSvg) - 1);
        helpOwnPlate.setToggleState (true, juce::dontSendNotification);
        disabledIcon.setEnabled (false);

        for (auto* b : textRow())
            addAndMakeVisible (b);

        for (auto* b : iconRow())
            addAndMakeVisible (b);
    }

    // Hover and press as the mouse would leave them; set once the window shows.
    void showStates()
    {
        // These set the state directly, without a click being triggered. They wait for showStates
        // because the window's arrival can make a button work out its state afresh.
        hovered.setState (juce::Button::buttonOver);
        pressed.setState (juce::Button::buttonDown);
    }

    // In the sheet this component is 578 wide, which leaves 570 inside the border: six text
    // buttons get 95 each, 89 after the side gaps. Icon buttons have a fixed cell of 52, so each
    // is 42 wide and 40 tall.
    void resized() override
    {
        auto area = getLocalBounds().reduced (4);
        auto top = area.removeFromTop (32);

        const auto width = top.getWidth() / (int) textRow().size();

        for (auto* b : textRow())
            b->setBounds (top.removeFromLeft (width).reduced (3, 0));

        area.removeFromTop (12);
        auto bottom = area.removeFromTop (40);

        for (auto* b : iconRow())
            b->setBounds (bottom.removeFromLeft (52).reduced (5, 0));
    }

private:
    // This list and iconRow set the order from left to right. Both the constructor and resized go
    // through them, so a new button must be added to one of them to be shown and placed. The
    // pointers refer to members and carry no ownership.
    std::vector<juce::Component*> textRow()
    {
        return { &plain, &hovered, &pressed, &toggled, &disabled, &twoClick };
    }
    std::vector<juce::Component*> iconRow() { return { &help, &helpOwnPlate, &disabledIcon, &cog }; }

    juce::TextButton plain, hovered, pressed, toggled, disabled;
    Quendral::DualClickTextButton twoClick;
    Quendral::SvgIconButton help, helpOwnPlate, disabledIcon;
    Quendral::CogButton cog;
};

class MenuAndCombo final : public juce::Component
{
public:
    // Holding the shared pointer keeps the look-and-feel alive while the open menu uses it, since
    // the menu itself is given a plain pointer.
    MenuAndCombo() : menuLookAndFeel (Quendral::QuenMenuLookAndFeel::getShared())
    {
        combo.addSectionHeading ("Oscillators");
        combo.addItem ("LFO 1", 1);
        combo.addItem ("LFO 2", 2);
        combo.addSectionHeading ("Wandering");
        combo.addItem ("Wander 1", 3);
        combo.setSelectedId (2, juce::dontSendNotification);
        addAndMakeVisible (combo);
    }

    // The menu opens asynchronously and belongs to the sheet, so it can still be up when this
    // component goes. Dismissing it keeps it out of later pictures.
    ~MenuAndCombo() override { juce::PopupMenu::dismissAllActiveMenus(); }

    void resized() override { combo.setBounds (8, 8, 180, 28); }

    // Opens the menu inside the sheet, beside the combo, and rests the mouse on one item.
    void openMenu()
    {
        juce::PopupMenu menu;
        menu.setLookAndFeel (menuLookAndFeel.get());
        menu.addSectionHeader ("Randomise");
        menu.addItem (1, "Randomise all");
        // The two flags are enabled and ticked, so this item shows a tick.
        menu.addItem (2, "Engine only", true, true);
        juce::PopupMenu::Item withShortcut ("Filter and effects");
        withShortcut.itemID = 7;
        withShortcut.shortcutKeyDescription = "Ctrl+F";
        menu.addItem (withShortcut);
        menu.addColouredItem (3, "Cyan accent", Quendral::themedCyan());
        menu.addColouredItem (4, "Magenta accent", Quendral::themedMagenta(), true, true);
        menu.addSeparator();
        juce::PopupMenu sub;
        sub.addItem (10, "Slot 1");
        menu.addSubMenu ("Colour schemes", sub);
        menu.addItem (juce::PopupMenu::Item ("Copy settings").setID (6).setEnabled (false));

        // The component must already sit in a parent, since the parent is used here without a
        // check; the section's prepare function runs after the sheet has added it.
        auto* sheet = getParentComponent();
        // Converts a one-pixel target from this component's coordinates to the sheet's. The combo
        // ends at x = 188 and y = 36, so (236, 40) lies clear of it to the right.
        const auto target = sheet->getLocalArea (this, juce::Rectangle<int> (236, 40, 1, 1));
        menu.showMenuAsync (
            Quendral::popupMenuOptionsFor ({}).withParentComponent (sheet).withTargetScreenArea (target));

        // With a parent component set, the menu window becomes a child of the sheet, and the
        // newest child is the last one. Inside it, child 0 is the section header, 1 is "Randomise
        // all" and 2 is "Engine only", on which the mouse comes to rest. The count is checked so
        // that index 2 exists.
        if (auto* window = sheet->getChildComponent (sheet->getNumChildComponents() - 1))
            if (window->getNumChildComponents() > 2)
                juce::Desktop::setMousePosition (
                    window->getChildComponent (2)->getScreenBounds().getCentre());
    }

private:
    std::shared_ptr<Quendral::QuenMenuLookAndFeel> menuLookAndFeel;
    juce::ComboBox combo;
};

// Adapts functions that need no Context to the signatures SheetSection expects. The wrapped
// prepare is never empty, so the sheet's own check passes for each of these sections; the check
// therefore has to be repeated inside, as calling an empty std::function throws.
SheetSection section (juce::String title, int order, int width, int height,
                      std::function<std::unique_ptr<juce::Component>()> create,
                      std::function<void (juce::Component&)> prepare = {})
{
    return { std::move (title),
             order,
             width,
             height,
             [create] (Context&) { return create(); },
             [prepare] (juce::Component& c, Context&)
             {
                 if (prepare)
                     prepare (c);
             } };
}

// Orders 10..30; the learn and parameter widgets take the orders after them.
const SheetSectionRegistrar knobs { section ("Knobs: value, ring above / below, press glow", 10, 560, 150,
                                             [] { return std::make_unique<KnobRow>(); }) };

// The cast matches the type built by the create function just before it.
const SheetSectionRegistrar buttons { section (
    "Buttons: hover, press, toggled, disabled, two-click, icons, cog", 20, 590, 150,
    [] { return std::make_unique<ButtonGrid>(); },
    [] (juce::Component& c) { static_cast<ButtonGrid&> (c).showStates(); }) };

// The combo needs only the top 36 pixels; the rest of the 340 is room for the open menu, which is
// drawn inside the sheet.
const SheetSectionRegistrar menus { section (
    "Combo and themed menu", 30, 560, 340, [] { return std::make_unique<MenuAndCombo>(); },
    [] (juce::Component& c) { static_cast<MenuAndCombo&> (c).openMenu(); }) };
} // namespace
} // namespace quendral::screenshots
