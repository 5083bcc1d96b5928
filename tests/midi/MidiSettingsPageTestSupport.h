#pragma once

#include "midi/LearnController.h"
#include "midi/LearnSlider.h"
#include "midi/MidiSettingsPage.h"
#include "midi/MidiTestSupport.h"
#include "support/GuiTestSupport.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace quendral::test
{
// A menu item as the user sees it, with what it opens.
struct MenuEntry
{
    juce::String text;
    int id = 0;
    bool ticked = false, isSectionHeader = false, hasSubMenu = false;
    std::vector<MenuEntry> children;
};

// Drops separators and recurses into submenus, so the whole tree is returned and only the outer
// vector is the top level.
inline std::vector<MenuEntry> topLevelItems (const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> entries;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
            continue;
        MenuEntry e;
        e.text = item.text;
        e.id = item.itemID;
        e.ticked = item.isTicked;
        e.isSectionHeader = item.isSectionHeader;
        e.hasSubMenu = item.subMenu != nullptr;
        if (item.subMenu != nullptr)
            e.children = topLevelItems (*item.subMenu);
        entries.push_back (std::move (e));
    }
    return entries;
}

// The items that choose something, from every level.
inline std::vector<MenuEntry> allItems (const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> out;
    // A std::function because the lambda calls itself by name, which an auto variable can't do in
    // its own initialiser.
    std::function<void (const std::vector<MenuEntry>&)> walk = [&] (const std::vector<MenuEntry>& entries)
    {
        for (const auto& e : entries)
        {
            // A submenu item counts only as a branch, even if it has an id. Headers and id 0 are
            // dropped. A header, a submenu holding ids 5 and 6, then an item 9 give 5, 6, 9.
            if (e.hasSubMenu)
                walk (e.children);
            else if (!e.isSectionHeader && e.id != 0)
                out.push_back (e);
        }
    };
    walk (topLevelItems (menu));
    return out;
}

// Stands for the editor with its overlay host: a learn knob, the learn controller over it, and
// the MIDI page beside it, whose status line receives every banner text.
class EditorStandIn : public juce::Component, public QuendralMidi::LearnHost
{
public:
    EditorStandIn (QuendralMidi::Manager& m, const juce::String& knobParameter)
        : manager (m), page (m, {}), learn (m)
    {
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 72, 20);
        knob.learnParameterId = knobParameter;
        learn.onBannerText = [this] (const juce::String& text) { page.setStatus (text); };
        addAndMakeVisible (knob);
        addAndMakeVisible (page);
        // Added last, so it lies above the knob and the page, and resized() stretches it over
        // both.
        addAndMakeVisible (learn);
    }

    QuendralMidi::Manager& getMidiManager() override { return manager; }
    void handleLearnClick (const juce::String& id, juce::Component& control) override
    {
        learn.handleRightClick (id, &control);
    }

    void resized() override
    {
        // At 1060 by 640 the knob's strip takes 160, which leaves the page 900 by 640 and puts the
        // knob at x 25, y 255.
        auto area = getLocalBounds();
        knob.setBounds (area.removeFromLeft (160).withSizeKeepingCentre (110, 130));
        page.setBounds (area);
        learn.setBounds (getLocalBounds());
    }

    // A right-button press and release on the knob, as the mouse delivers them.
    void rightClickKnob() { clickWith (knob, rightButton, { 20.0f, 20.0f }); }

    QuendralMidi::Manager& manager;
    QuendralMidi::LearnSlider knob;
    Quendral::MidiSettingsPage page;
    // Declared after the page so that it is destroyed first: its banner callback writes to the
    // page.
    QuendralMidi::LearnController learn;
};

// A page on the processor's real Manager, clicked as the user clicks it.
class MidiSettingsPageTest : public MidiProcessorTest
{
protected:
    static constexpr const char* cutoff = "layer1.filter.cutoff";
    static constexpr const char* resonance = "layer1.filter.resonance";
    static constexpr const char* start = "layer1.sample.start";

    void TearDown() override
    {
        page.reset();
        MidiProcessorTest::TearDown();
    }

    // Drops the old page before building the next, so two never share the Manager. A reference
    // returned earlier dangles after another call.
    Quendral::MidiSettingsPage& makePage (Quendral::MidiSettingsPage::Options options = {})
    {
        page.reset();
        page = std::make_unique<Quendral::MidiSettingsPage> (midi(), std::move (options));
        page->setSize (900, 640);
        return *page;
    }

    // The page goes before the processor closes, and the files go while it is closed, so the
    // reopened one starts without them. No page is left: call makePage again.
    void removeMidiFilesAndReopen()
    {
        page.reset();
        close();
        removeMidiFiles();
        open();
    }

    static juce::File mapFile (const juce::String& name)
    {
        return QuendralMidi::mapsFolder().getChildFile (name + QuendralMidi::mapFileExtension);
    }
    static juce::File globalFile() { return QuendralMidi::globalMapFile ("Quendral"); }

    // The first visible button of the page itself with that text: the confirmation bar's button
    // comes before the toolbar's in the page's children.
    juce::Button* pageButton (const juce::String& text)
    {
        for (auto* child : page->getChildren())
            if (auto* b = dynamic_cast<juce::Button*> (child);
                b != nullptr && b->isVisible() && b->getButtonText() == text)
                return b;
        return nullptr;
    }

    // Unlike pageButton, this also finds a hidden button.
    static juce::Button* rowButton (juce::Component& row, const juce::String& text)
    {
        for (auto* child : row.getChildren())
            if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getButtonText() == text)
                return b;
        return nullptr;
    }

    // Throws when there is none, since a reference can't be null; GoogleTest reports the exception
    // as a failure.
    static juce::ComboBox& channelBox (juce::Component& row)
    {
        for (auto* child : row.getChildren())
            if (auto* box = dynamic_cast<juce::ComboBox*> (child))
                return *box;
        throw std::runtime_error ("no channel box");
    }

    juce::TextEditor& mapNameField()
    {
        for (auto* child : page->getChildren())
            if (auto* editor = dynamic_cast<juce::TextEditor*> (child))
                return *editor;
        throw std::runtime_error ("no map name field");
    }

    // Passing true sends the change message, so listeners hear of the text as they would after
    // typing.
    void typeMapName (const juce::String& text) { mapNameField().setText (text, true); }

    juce::String scopeButtonText()
    {
        for (auto* child : page->getChildren())
            if (auto* b = dynamic_cast<juce::Button*> (child);
                b != nullptr && b->getButtonText().startsWith ("SCOPE: "))
                return b->getButtonText();
        return {};
    }

    bool statusLabelVisible()
    {
        for (auto* child : page->getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child);
                label != nullptr && label->isVisible() && label->getText() == page->getStatusText())
                return true;
        return false;
    }

    // A click as the button's own message delivers it, toggling a toggle button first.
    static void click (juce::Button* button)
    {
        ASSERT_NE (button, nullptr);
        // triggerClick only posts a message, so the button's handler runs during the pump that
        // follows.
        button->triggerClick();
        pumpMessages (15);
    }
    static void clickToggle (juce::Button& button) { click (&button); }

    // Null until makePage runs; the page helpers dereference it unchecked.
    std::unique_ptr<Quendral::MidiSettingsPage> page;
};
} // namespace quendral::test
