#pragma once

#include "midi/MidiManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace Quendral
{
// The "MIDI" settings page: the 32 slots of one Manager as a scrolling table of rows, with the
// actions on the whole map (scope, AUTO CC, CLEAR ALL, map files) and one status line that a
// confirmation bar replaces while an action that replaces or destroys data waits for an answer.
// The page owns no mapping data: it writes through the Manager and redraws from what the
// Manager reports, polled at 10 Hz. Message thread only.
class MidiSettingsPage : public juce::Component, public juce::Timer
{
public:
    struct Options
    {
        std::function<std::vector<QuendralMidi::AutoAssignment>()> autoAssignments;
        juce::String autoCcDescription;
    };

    class Row;

    MidiSettingsPage (QuendralMidi::Manager& manager, Options options);
    ~MidiSettingsPage() override;

    void visibilityChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    //==============================================================================
    void setStatus (const juce::String& text);
    void refresh();
    void hideConfirmation();
    void showSetMenu (int slotIndex, juce::Component& setButton);
    void handleSetChoice (int slotIndex, int result);

    //==============================================================================
    // What the page shows and the menus it opens, so that a menu's content and the handling of
    // its result can be checked without opening it.
    juce::String getStatusText() const { return statusLabel.getText(); }
    bool isConfirmationOpen() const { return confirmLabel.isVisible(); }
    juce::String getConfirmationQuestion() const { return confirmLabel.getText(); }
    Row& getRow (int slotIndex) { return *rows[(size_t) slotIndex]; }

    juce::PopupMenu createSetMenu (int slotIndex) const;
    juce::PopupMenu createScopeMenu() const;
    juce::PopupMenu createGlobalEntryMenu() const;
    void handleScopeChoice (int result);
    void handleGlobalEntryChoice (int result);
    void handleLoadChoice (const juce::StringArray& names, int result);

    static constexpr int rowHeight = 32;
    static constexpr int minimumContentWidth = 700;

private:
    //==============================================================================
    void showConfirmation (const juce::String& question, const juce::String& buttonText,
                           std::function<void()> action);
    void runConfirmation();
    void changeScope (QuendralMidi::Scope scope, bool loadExisting);
    void showScopeMenu();
    void copyCurrentMapToGlobal();
    void showLoadMenu();
    void loadMapNamed (const juce::String& name);
    void saveMap();
    void saveMapNamed (const juce::String& name);
    void askAutoCc();
    void askClearAll();
    void performEdit (const juce::String& undoName, const std::function<void()>& edit);
    void showMenu (juce::PopupMenu menu, juce::Component& target, std::function<void (int)> handler);

    //==============================================================================
    QuendralMidi::Manager& manager;
    Options options;
    std::shared_ptr<juce::LookAndFeel> menuLookAndFeel; // the page's menus are drawn with it
    juce::AudioProcessorValueTreeState* parameterState = nullptr;

    juce::Label titleLabel, infoLabel, statusLabel, confirmLabel;
    juce::TextButton scopeButton, autoCcButton { "AUTO CC" }, clearAllButton { "CLEAR ALL" },
        saveMapButton { "SAVE MAP" }, loadMapButton { "LOAD MAP" }, folderButton { "FOLDER" }, confirmButton,
        cancelButton { "CANCEL" };
    juce::TextEditor mapNameEditor;
    juce::Viewport viewport;
    juce::Component rowContainer;
    std::vector<std::unique_ptr<Row>> rows;

    std::function<void()> pendingConfirmAction;
    juce::Rectangle<int> headerBounds;
    juce::String shownMapName;
    int shownGeneration = -1;
    int shownLearningSlot = -2;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiSettingsPage)
};

//==============================================================================
// One slot of the page: its parameter, controller, channel, INVERT, PICKUP and the actions on
// it. Its texts are recomputed in full from the Manager on every refresh; every edit goes back
// through the Manager inside a named undo step.
class MidiSettingsPage::Row : public juce::Component
{
public:
    Row (MidiSettingsPage& page, int slotIndex);

    void refresh();
    void commit (const juce::String& undoName);

    void paint (juce::Graphics&) override;
    void resized() override;

    // The two text columns as painted.
    juce::String getParameterText() const;
    juce::String getControllerText() const;
    bool showsLearning() const noexcept { return isLearning; }

    static constexpr int controlsWidth = 388;
    static constexpr int controllerColumnWidth = 132;

private:
    void learnClicked();
    void clearClicked();

    MidiSettingsPage& page;
    QuendralMidi::Manager& manager;
    const int slotIndex;
    bool hasTarget = false, hasController = false, isLearning = false, updating = false;
    juce::String targetName, targetSection, sourceText;

    juce::TextButton setButton { "SET" }, learnButton { "LEARN" }, invertButton { "INVERT" },
        pickupButton { "PICKUP" }, clearButton { "CLEAR" };
    juce::ComboBox channelBox;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Row)
};
} // namespace Quendral
