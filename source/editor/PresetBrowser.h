#pragma once

#include "core/PresetLibrary.h"
#include "editor/LeftClickButton.h"
#include "services/SystemLauncher.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace Quendral
{
// The overlay that lists, filters, auditions and loads presets (load mode) and names and saves one
// (save mode). It knows nothing of the processor: everything it does to the sound goes through the
// callbacks of its Host record, any of which may be empty. It runs no timer. Message thread only.
class PresetBrowser : public juce::Component, public juce::ListBoxModel
{
public:
    struct Host
    {
        juce::String productName;
        juce::String presetExtension;
        std::function<std::vector<PresetEntry>()> listPresets;
        std::function<juce::File()> presetFolder;
        std::function<juce::String()> currentPresetName;
        std::function<juce::File()> currentPresetFile;
        std::function<void()> beginAudition;
        // Must not clear the undo history; the "Init" row arrives with isInit set.
        std::function<bool (const PresetEntry&)> loadPreset;
        std::function<void()> commitAudition;
        std::function<void()> cancelAudition;
        std::function<bool (const juce::File&)> savePreset;
        std::function<void (bool)> setPreviewNoteRequested;
        std::function<bool()> isPreviewNoteEnabled;
        std::function<void (bool)> setPreviewNoteEnabled;
        // Why the last loadPreset failed, shown when LOAD cannot keep a preset.
        std::function<juce::String()> lastLoadError;
    };

    enum class Mode
    {
        closed = 0,
        load = 1,
        save = 2
    };

    enum class Tab
    {
        all = 0,
        factory = 1,
        packs = 2,
        user = 3
    };

    // Where every control goes for a mode and a browser size; controls of the other mode get empty
    // rectangles.
    struct Layout
    {
        juce::Rectangle<int> panel, title, hint, status, search, folderFilter, list, openFolder, refresh,
            auditionToggle, previewToggle, action, cancel, folderLabel, saveFolder, name;
        juce::Rectangle<int> tabs[4];
    };
    static Layout layoutFor (Mode mode, int width, int height);

    // The save name as it is written: no characters a file system refuses, no empty, "." or ".."
    // levels, no level starting with "~", each level at most 96 characters; "/" separates folders.
    static juce::String sanitisePresetName (const juce::String& text);

    // folder's child of that exact name ("~" too), or no file when the name is not one plain level.
    static juce::File childFolderNamed (const juce::File& folder, const juce::String& name);

    explicit PresetBrowser (Host host);
    ~PresetBrowser() override;

    void openForLoad();
    void openForSave();

    Mode getMode() const noexcept { return mode; }
    Tab getTab() const noexcept { return tab; }
    bool isAuditioning() const noexcept { return auditioning; }
    const std::vector<PresetEntry>& getShownEntries() const noexcept { return shownEntries; }
    const juce::StringArray& getSaveFolders() const noexcept { return saveFolders; }
    juce::File saveTargetFolder() const;

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void mouseDown (const juce::MouseEvent&) override;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool rowIsSelected) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;
    void returnKeyPressed (int lastRowSelected) override;

    static constexpr int rowHeight = 30;
    // A REPLACE press this soon after the question is the second half of a double-click on SAVE.
    static constexpr juce::uint32 replaceGuardMilliseconds = 500;

    std::function<void()> onPresetChanged;
    // Shows the user preset folder; the system's file manager through the no-shell launcher unless
    // the owner sets another.
    std::function<void (const juce::File&)> showFolder;
    // The millisecond clock and the Return key's state, for the replace guard.
    std::function<juce::uint32()> clock;
    std::function<bool()> isReturnKeyDown;

private:
    enum class Trigger
    {
        mouse,
        returnKey
    };

    Host host;

    Mode mode = Mode::closed;
    Tab tab = Tab::all;
    std::vector<PresetEntry> allEntries, shownEntries;
    bool auditioning = false;
    juce::File auditionedFile;
    bool auditionedInit = false;
    bool replacePending = false;
    juce::uint32 replaceAskedAt = 0;
    bool returnHeldSinceQuestion = false;
    bool ignoreSelection = false;
    juce::Rectangle<int> panelBounds;

public:
    // The children are public so that tests press them as a user would.
    juce::Label titleLabel, hintLabel, statusLabel;
    juce::TextEditor searchEditor, nameEditor;
    juce::ComboBox folderFilterCombo, saveFolderCombo;
    juce::ListBox presetList { "Presets" };
    LeftClickButton<juce::TextButton> allTab { "ALL" }, factoryTab { "FACTORY" }, packsTab { "PACKS" },
        userTab { "USER" };
    LeftClickButton<juce::ToggleButton> auditionToggle { "AUDITION ON CLICK" },
        previewToggle { "PREVIEW NOTE" };
    LeftClickButton<juce::TextButton> openFolderButton { "OPEN FOLDER" }, refreshButton { "REFRESH" },
        actionButton { "LOAD" }, cancelButton { "CANCEL" };
    juce::Label folderLabel;

private:
    juce::StringArray filterFolders, saveFolders;
    SystemLauncher launcher;

    void refreshList();
    void rebuildFolderFilter();
    void applyFilter();
    void setTab (Tab newTab);
    bool matchesTab (const PresetEntry& entry) const;
    void updateStatus();
    bool isShownRow (int row) const;
    bool isAuditionedEntry (const PresetEntry& entry) const;
    void selectRowQuietly (int row);
    bool auditionRow (int row);
    void confirmLoad();
    void cancel();
    void close();
    void show();
    void rebuildSaveFolders();
    void confirmSave (Trigger trigger);
    void cancelReplace();
    juce::File userPresetFolder() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBrowser)
};
} // namespace Quendral
