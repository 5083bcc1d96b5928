#pragma once

#include "midi/LearnController.h"
#include "midi/TargetCatalogue.h"
#include "services/ManualViewer.h"
#include "services/SettingsPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace Quendral
{
// What the editor shows over its own content: the settings panel, the manual viewer and the MIDI
// learn controller with its banner. Keeps the learn banner above everything and the manual above
// the settings panel. A plain class; the editor owns it and calls it. Message thread.
class EditorOverlays
{
public:
    struct Setup
    {
        juce::String productName;
        juce::String manualFileName;
        juce::String aboutText;
        QuendralMidi::Manager* midiManager = nullptr; // required
        QuenUpdate::Service* updateService = nullptr; // may be null
        std::function<AutoCcIds()> autoCcIds;         // may be empty
        juce::String autoCcDescription;
        // Where the manual's hand-off reports (the status line); may be empty.
        std::function<void (const juce::String&)> onManualStatus;
    };

    EditorOverlays (juce::Component& owner, Setup setup);
    ~EditorOverlays();

    // Once: adds the overlays to the owner (the panel and viewer hidden) and lays them out.
    void attach();
    void setOverlayBounds (juce::Rectangle<int> bounds);
    // An empty name keeps the page shown last.
    void showSettings (const juce::String& pageName);
    void showManual();
    // The settings panel or the manual viewer is visible (the learn banner alone does not count).
    bool isOpen() const;

    SettingsPanel& getSettingsPanel() noexcept { return *settingsPanel; }
    ManualViewer& getManualViewer() noexcept { return *manualViewer; }
    QuendralMidi::LearnController& getLearnController() noexcept { return *learnController; }

    // The embedded file whose source file name is exactly this; an empty source without one.
    static Manual::Source findManualSource (const juce::String& fileName);

private:
    void layout();

    juce::Component& owner;
    std::unique_ptr<SettingsPanel> settingsPanel;
    std::unique_ptr<ManualViewer> manualViewer;
    std::unique_ptr<QuendralMidi::LearnController> learnController;
    juce::Rectangle<int> overlayBounds;
    bool attached = false;

    JUCE_DECLARE_NON_COPYABLE (EditorOverlays)
};
} // namespace Quendral
