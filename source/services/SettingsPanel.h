#pragma once

#include "midi/MidiManager.h"
#include "services/HandOff.h"
#include "services/UpdateService.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace Quendral
{
class MidiSettingsPage;

// The settings overlay over the editor: a dimmed backdrop, a rounded inner panel with a title,
// CLOSE, a row of page tabs with HELP among them, and one page at a time (MIDI, UI, UPDATES,
// ABOUT; MIDI and UPDATES only when their services exist). Only the selected page is visible, and
// only while the panel is: hiding the panel hides the page too, so the page hears it (an armed MIDI
// learn is cancelled, the Updates page stops polling) and hears it again when the panel reopens.
// Message thread.
class SettingsPanel : public juce::Component
{
public:
    struct Context
    {
        juce::String productName;
        juce::String aboutText;
        QuendralMidi::Manager* midiManager = nullptr;
        QuenUpdate::Service* updateService = nullptr;
        std::function<std::vector<QuendralMidi::AutoAssignment>()> autoAssignments;
        juce::String autoCcDescription;
        std::function<void()> onHelp;
        // Where the About page's link goes; null means the machine's own opener.
        HandOff::System* handOffSystem = nullptr;
    };

    struct Page
    {
        juce::String name;
        std::unique_ptr<juce::Component> content;
        std::unique_ptr<juce::TextButton> tab;
    };

    explicit SettingsPanel (Context context);
    ~SettingsPanel() override;

    // Selects the named page (an empty name keeps the last one), shows the panel and takes focus.
    void showPage (const juce::String& name);
    // Ignored for a name no page has.
    void selectPage (const juce::String& name);
    void addPage (const juce::String& name, std::unique_ptr<juce::Component> content,
                  const juce::String& insertBefore);

    // The learn banner's text, repeated on the MIDI page's message line.
    void showMidiLearnMessage (const juce::String& text);
    // A hand-off's outcome (the manual opening in the browser), shown under the header.
    void setHelpStatus (const juce::String& text);

    juce::String getSelectedPageName() const;
    juce::Component* getPageContent (const juce::String& name) const;
    juce::TextButton* getTab (const juce::String& name) const;
    juce::TextButton& getHelpButton() noexcept { return help; }
    juce::TextButton& getCloseButton() noexcept { return close; }
    const juce::Label& getHelpStatus() const noexcept { return helpStatus; }
    MidiSettingsPage* getMidiPage() const noexcept { return midiPage; }

    // The inner panel in local coordinates; presses outside it close the panel.
    juce::Rectangle<int> getPanelBounds() const;

    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;

    static constexpr juce::uint32 panelAccent = 0xff65eaff;
    static constexpr juce::uint32 panelText = 0xffa8c9ea;
    static constexpr juce::uint32 panelOutline = 0xff365d8f;

private:
    void updatePageVisibility();

    Context context;
    std::vector<Page> pages;
    MidiSettingsPage* midiPage = nullptr;
    juce::Label title;
    juce::TextButton help { "HELP" };
    juce::TextButton close { "CLOSE" };
    juce::Label helpStatus;
    juce::String selected;
    // Paints the inner panel's background as an opaque child, so that a page repainting itself
    // (the weaving banner) never repaints the editor below.
    std::unique_ptr<juce::Component> backing;

    JUCE_DECLARE_NON_COPYABLE (SettingsPanel)
};
} // namespace Quendral
