/*
 * Shows an overlay for finding, hearing, loading and saving presets, and leaves the real loading
 * and saving to the callbacks in host. Opening sets the mode, fills the controls and shows the
 * panel; the mode then decides the layout, the visible controls and what the action button does.
 * For loading, entries go from host.listPresets into allEntries and through the tab, folder and
 * search filters into shownEntries, whose indices are the list rows. Selecting a row can start an
 * audition, which must end in a commit or a cancel before close(). For saving, folder and name
 * become a path below the user preset folder, and an existing file needs a second press.
 */
#include "editor/PresetBrowser.h"

#include "core/ContentFiles.h"
#include "theme/QuenMenuLookAndFeel.h"
#include "theme/ThemedColours.h"

#include <algorithm>

namespace Quendral
{
namespace
{
// Counted for one folder or file name at a time, before the preset extension is added.
constexpr int maxNameLevelLength = 96;
// Serves as the name of the built-in row and as the text the host's current preset name is
// compared with, so both uses change together.
const juce::String initName ("Init");
const juce::String topLevelItem ("User presets (top level)");

// For colours used directly while painting; component colour ids go through setThemedColour
// instead.
juce::Colour themed (juce::uint32 designed)
{
    return QuenTheme::remapColour (juce::Colour (designed));
}

// Host callbacks are optional, and calling an empty std::function would throw.
template <typename Function, typename... Args> void callIfSet (const Function& function, Args&&... args)
{
    if (function)
        function (std::forward<Args> (args)...);
}

// Empty callbacks answer with an empty value.
template <typename Result, typename Function> Result ask (const Function& function)
{
    // Result {} gives false for a bool, an empty File for a path and 0 for a number, so callers
    // need no separate test for a missing callback.
    return function ? function() : Result {};
}

void styleLabel (juce::Label& label, float height, bool bold, juce::Colour colour)
{
    label.setFont (juce::Font (height, bold ? juce::Font::bold : juce::Font::plain));
    QuenTheme::setThemedColour (label, juce::Label::textColourId, colour);
}

void styleTextField (juce::TextEditor& editor, const juce::String& placeholder)
{
    editor.setFont (juce::Font (14.0f));
    editor.setJustification (juce::Justification::centredLeft);
    editor.setIndents (8, 0);
    editor.setTextToShowWhenEmpty (placeholder, juce::Colours::white.withAlpha (0.35f));
    QuenTheme::setThemedColour (editor, juce::TextEditor::backgroundColourId, juce::Colour (0xff090d1e));
    QuenTheme::setThemedColour (editor, juce::TextEditor::outlineColourId, juce::Colour (0xff315183));
    QuenTheme::setThemedColour (editor, juce::TextEditor::focusedOutlineColourId, juce::Colour (0xff57d8ff));
}

// Natural order ignoring case; names equal but for case in a fixed order, so the list never shuffles.
void sortNaturally (juce::StringArray& names)
{
    // "Pad 2" comes before "Pad 10" because digits compare as numbers. "Pad" and "pad" tie there,
    // and the plain comparison then puts the capital first.
    std::sort (names.begin(), names.end(),
               [] (const juce::String& a, const juce::String& b)
               {
                   const int natural = a.compareNatural (b);
                   return natural != 0 ? natural < 0 : a.compare (b) < 0;
               });
}

juce::String collapseUnderscores (juce::String text)
{
    // One pass only shortens a run: "____" becomes "__", and the next pass makes it "_".
    while (text.contains ("__"))
        text = text.replace ("__", "_");
    return text;
}
} // namespace

//==============================================================================
PresetBrowser::Layout PresetBrowser::layoutFor (Mode layoutMode, int width, int height)
{
    // Depends on nothing but the arguments. Each removeFrom call shrinks what the next one sees,
    // so the order of the cuts is the layout; rectangles that the mode does not use stay empty.
    Layout l;
    // A width of 700 gives a panel of 620; 1000 would give 920 and is held at 820.
    const int panelWidth = juce::jlimit (520, 820, width - 80);
    const int panelHeight = layoutMode == Mode::load ? juce::jlimit (380, 680, height - 70) : 290;
    l.panel = { width / 2 - panelWidth / 2, height / 2 - panelHeight / 2, panelWidth, panelHeight };

    auto content = l.panel.reduced (22, 18);
    l.title = content.removeFromTop (28);
    l.hint = content.removeFromTop (36);
    content.removeFromTop (6);
    // The footer is cut before the status line, which puts the status directly above the buttons.
    auto footer = content.removeFromBottom (38);
    l.status = content.removeFromBottom (28);
    auto tools = content.removeFromTop (32);

    l.cancel = footer.removeFromRight (104).reduced (3);
    l.action = footer.removeFromRight (112).reduced (3);

    if (layoutMode == Mode::load)
    {
        const int tabWidths[] = { 80, 100, 80, 80 };

        for (int i = 0; i < 4; ++i)
            l.tabs[i] = tools.removeFromLeft (tabWidths[i]).reduced (2);

        // The narrowest panel, 520, has 476 inside and 136 left after the tabs: search takes 68,
        // the gap 6 and the folder filter 52, leaving 10 free.
        l.search = tools.removeFromRight (juce::jmin (220, tools.getWidth() / 2)).reduced (2);
        tools.removeFromRight (juce::jmin (6, tools.getWidth()));
        l.folderFilter =
            tools.removeFromRight (juce::jmax (0, juce::jmin (220, tools.getWidth() - 10))).reduced (2);

        content.removeFromTop (6);
        l.list = content.reduced (0, 2);

        l.openFolder = footer.removeFromLeft (116).reduced (3);
        l.refresh = footer.removeFromLeft (92).reduced (3);
        footer.removeFromLeft (8);
        l.auditionToggle = footer.removeFromLeft (170).reduced (3, 6);
        l.previewToggle = footer.removeFromLeft (140).reduced (3, 6);
    }
    else if (layoutMode == Mode::save)
    {
        l.folderLabel = tools.removeFromLeft (60);
        l.saveFolder = tools.reduced (0, 2);
        content.removeFromTop (8);
        l.name = content.removeFromTop (38);
    }

    return l;
}

// Turns typed text into a relative path with "/" between levels, or an empty string if nothing
// usable remains. "Pads//Dark: Drone" becomes "Pads/Dark_ Drone". A backslash becomes "_", so only
// "/" can separate folders.
juce::String PresetBrowser::sanitisePresetName (const juce::String& text)
{
    auto name = text.trim();

    for (auto c : juce::String ("\\:*?\"<>|"))
        name = name.replaceCharacter (c, '_');

    name = collapseUnderscores (name);

    juce::StringArray levels;
    levels.addTokens (name, "/", {});
    juce::StringArray kept;

    for (auto level : levels)
    {
        // The second trim is needed because the cut at the length limit can leave a space at the
        // end.
        level = level.trim().substring (0, maxNameLevelLength).trim();

        // A leading "~" would make the level the home folder wherever a path is resolved.
        if (level.startsWithChar ('~'))
            level = collapseUnderscores ("_" + level.trimCharactersAtStart ("~"));

        // Dropping these levels keeps the path from climbing or standing still: "../Pads/./Drone"
        // becomes "Pads/Drone". Doubled or leading slashes vanish here too, as empty levels.
        if (level.isNotEmpty() && level != "." && level != "..")
            kept.add (level);
    }

    return kept.joinIntoString ("/");
}

// Adds exactly one level and is also used for the final file name. A refused name gives an empty
// File, and an empty folder gives an empty result, so a chain of calls can be checked once at its
// end.
juce::File PresetBrowser::childFolderNamed (const juce::File& folder, const juce::String& name)
{
    if (folder == juce::File() || name.isEmpty() || name == "." || name == ".." || name.containsAnyOf ("/\\"))
        return {};

    // Not getChildFile: it reads a name starting with "~" as the home folder.
    return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + name);
}

//==============================================================================
PresetBrowser::PresetBrowser (Host hostToUse) : host (std::move (hostToUse))
{
    showFolder = [this] (const juce::File& folder) { launcher.openFolder (folder); };
    clock = [] { return juce::Time::getMillisecondCounter(); };
    isReturnKeyDown = [] { return juce::KeyPress (juce::KeyPress::returnKey).isCurrentlyDown(); };

    styleLabel (titleLabel, 18.0f, true, juce::Colour (0xff57d8ff));
    styleLabel (hintLabel, 12.5f, false, juce::Colours::white.withAlpha (0.74f));
    styleLabel (statusLabel, 12.0f, true, juce::Colours::white.withAlpha (0.82f));
    styleLabel (folderLabel, 13.0f, false, juce::Colour (0xffa8c9ea));
    folderLabel.setText ("Folder", juce::dontSendNotification);
    // A scale of 1 stops the label from squeezing the text, so a long hint wraps instead.
    hintLabel.setMinimumHorizontalScale (1.0f);
    hintLabel.setJustificationType (juce::Justification::topLeft);

    styleTextField (searchEditor, "Search");
    styleTextField (nameEditor, "Preset name");
    nameEditor.setSelectAllWhenFocused (true);

    // Typing filters at once, and Return hands the focus to the list, where the arrow keys and a
    // second Return take over.
    searchEditor.onTextChange = [this] { applyFilter(); };
    searchEditor.onReturnKey = [this] { presetList.grabKeyboardFocus(); };
    searchEditor.onEscapeKey = [this] { cancel(); };
    // A pending replace question was about the old target, so a changed name withdraws it; a
    // changed folder does the same below.
    nameEditor.onTextChange = [this] { cancelReplace(); };
    nameEditor.onReturnKey = [this] { confirmSave (Trigger::returnKey); };
    // Goes straight to close(), since cancel() restores a sound only in load mode.
    nameEditor.onEscapeKey = [this] { close(); };

    folderFilterCombo.setTooltip ("Show only the presets in one folder (and its sub-folders).");
    saveFolderCombo.setTooltip (
        "The user folder to save into. A name such as Pads/Dark Drone also creates folders.");
    folderFilterCombo.onChange = [this] { applyFilter(); };
    saveFolderCombo.onChange = [this] { cancelReplace(); };

    presetList.setModel (this);
    presetList.setRowHeight (rowHeight);
    presetList.setOutlineThickness (1);
    QuenTheme::setThemedColour (presetList, juce::ListBox::backgroundColourId, juce::Colour (0xff090d1e));
    QuenTheme::setThemedColour (presetList, juce::ListBox::outlineColourId, juce::Colour (0xff4b3a80));

    const std::pair<juce::TextButton*, Tab> tabButtons[] = { { &allTab, Tab::all },
                                                             { &factoryTab, Tab::factory },
                                                             { &packsTab, Tab::packs },
                                                             { &userTab, Tab::user } };

    for (auto [button, buttonTab] : tabButtons)
    {
        // The buttons must not toggle themselves: applyFilter lights the one that matches tab.
        button->setClickingTogglesState (false);
        button->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff1d6f8a));
        // The copy into t is needed because a structured binding cannot be captured directly
        // before C++20.
        button->onClick = [this, t = buttonTab] { setTab (t); };
    }

    // Opening the browser does not reset this toggle, so the user's choice lasts as long as this
    // object.
    auditionToggle.setToggleState (true, juce::dontSendNotification);
    auditionToggle.setTooltip ("On: clicking a preset (or moving with the arrow keys) loads it so it can be "
                               "heard. Off: clicking only selects; LOAD loads it.");
    previewToggle.setTooltip ("Holds middle C while the browser is open, so presets can be heard without a "
                              "keyboard. Stays chosen for the next time the browser is opened, until the "
                              "plug-in is closed.");
    previewToggle.onClick = [this]
    {
        // The first callback stores the choice that openForLoad reads back; the second controls
        // the note for this opening. close() withdraws only the second, so the choice survives.
        const bool on = previewToggle.getToggleState();
        callIfSet (host.setPreviewNoteEnabled, on);
        callIfSet (host.setPreviewNoteRequested, on);
    };

    openFolderButton.setTooltip ("Show the user preset folder.");
    openFolderButton.onClick = [this]
    {
        const auto folder = userPresetFolder();

        if (folder != juce::File())
        {
            // Created first so that there is a folder to show even before a preset has been saved.
            folder.createDirectory();
            callIfSet (showFolder, folder);
        }
    };

    refreshButton.setTooltip ("Look for presets added to the folders since the browser was opened.");
    refreshButton.onClick = [this] { refreshList(); };
    actionButton.onClick = [this]
    {
        if (mode == Mode::load)
            confirmLoad();
        else if (mode == Mode::save)
            confirmSave (Trigger::mouse);
    };
    cancelButton.onClick = [this] { cancel(); };

    // This makes each child visible; resized() later hides those that do not belong to the mode.
    for (auto* child : std::initializer_list<juce::Component*> {
             &titleLabel, &hintLabel, &statusLabel, &searchEditor, &nameEditor, &folderFilterCombo,
             &saveFolderCombo, &presetList, &allTab, &factoryTab, &packsTab, &userTab, &auditionToggle,
             &previewToggle, &openFolderButton, &refreshButton, &actionButton, &cancelButton, &folderLabel })
        addAndMakeVisible (child);

    setVisible (false);
    setAlwaysOnTop (true);
    setWantsKeyboardFocus (true);
}

PresetBrowser::~PresetBrowser()
{
    // Only LOAD keeps an auditioned preset: the window closing mid-audition returns to the sound the
    // user had before, like CANCEL.
    if (mode == Mode::load && auditioning)
        callIfSet (host.cancelAudition);

    // The destructor does its own ending instead of calling close(), which would also call
    // onPresetChanged and repaint the parent.
    auditioning = false;
    callIfSet (host.setPreviewNoteRequested, false);

    // Without this the parent would keep the overlay flag, and timers that test isOverlayOpen
    // would stay idle.
    if (mode != Mode::closed)
        if (auto* parent = getParentComponent())
            setOverlayOpen (*parent, false);

    // This object is the list's model, so the pointer is cleared before the members are destroyed.
    presetList.setModel (nullptr);
}

//==============================================================================
void PresetBrowser::openForLoad()
{
    // The mode must be set before refreshList, because getNumRows reports no rows outside load
    // mode.
    mode = Mode::load;
    auditioning = false;
    auditionedFile = juce::File();
    auditionedInit = false;

    titleLabel.setText (host.productName + "  PRESET BROWSER", juce::dontSendNotification);
    hintLabel.setText (
        "Click a preset (or use the arrow keys) to hear it. LOAD, Enter or a double-click keeps "
        "it; CANCEL or Esc returns to the sound you had before.",
        juce::dontSendNotification);
    actionButton.setButtonText ("LOAD");

    // Cleared silently, as refreshList filters once right after. The tab and, where it still
    // exists, the folder filter keep their earlier choice.
    searchEditor.setText ({}, juce::dontSendNotification);
    refreshList();

    const bool preview = ask<bool> (host.isPreviewNoteEnabled);
    previewToggle.setToggleState (preview, juce::dontSendNotification);
    callIfSet (host.setPreviewNoteRequested, preview);

    const auto currentFile = ask<juce::File> (host.currentPresetFile);
    const auto currentName = ask<juce::String> (host.currentPresetName);

    // Marks the current preset without loading it again. If the filters hide it, no row matches
    // and the selection from applyFilter stays.
    for (int row = 0; row < (int) shownEntries.size(); ++row)
    {
        const auto& entry = shownEntries[(size_t) row];

        if ((currentFile != juce::File() && entry.file == currentFile) ||
            (entry.isInit && currentName == initName))
        {
            selectRowQuietly (row);
            break;
        }
    }

    updateStatus();
    // Must come before the focus call, as a component that is not showing cannot take the keyboard
    // focus.
    show();
    presetList.grabKeyboardFocus();
}

void PresetBrowser::openForSave()
{
    mode = Mode::save;
    replacePending = false;

    titleLabel.setText ("SAVE " + host.productName + " PRESET", juce::dontSendNotification);
    hintLabel.setText (
        "Choose a folder and enter a name (Pads/Dark Drone creates a Pads folder). The preset keeps "
        "the current sample, impulse response and MIDI map.",
        juce::dontSendNotification);
    // Resets the choice to the top level, so the current preset's folder has to be selected after
    // this.
    rebuildSaveFolders();
    actionButton.setButtonText ("SAVE");

    auto name = ask<juce::String> (host.currentPresetName);

    // Placeholder names are replaced by a fresh suggestion. The prefix "Factory - " has 10
    // characters, so "Factory - Deep Pad" suggests "Deep Pad".
    if (name.isEmpty() || name == initName || name == "Restored Session")
        name = "New " + host.productName + " Preset";
    else if (name.startsWithIgnoreCase ("Factory - "))
        name = name.substring (10).trim();

    nameEditor.setText (name, juce::dontSendNotification);

    const auto user = userPresetFolder();
    const auto current = ask<juce::File> (host.currentPresetFile);

    // A preset directly in the user folder needs no step here, because the top level is already
    // selected.
    if (current.existsAsFile() && current.isAChildOf (user) && current.getParentDirectory() != user)
    {
        const auto relative =
            current.getParentDirectory().getRelativePathFrom (user).replaceCharacter ('\\', '/');
        const int index = saveFolders.indexOf (relative);

        // Id 1 is the top level, so the folder at index 0 has id 2.
        if (index >= 0)
            saveFolderCombo.setSelectedId (index + 2, juce::dontSendNotification);
    }

    updateStatus();
    show();
    nameEditor.grabKeyboardFocus();
    nameEditor.selectAll();
}

void PresetBrowser::show()
{
    // The flag sits on the parent, where isOverlayOpen finds it when asked by the widgets beside
    // or below this overlay.
    if (auto* parent = getParentComponent())
        setOverlayOpen (*parent, true);

    setVisible (true);
    toFront (true);
    // Called directly because a new mode needs a new layout even when the size has not changed,
    // and JUCE would then send no resize.
    resized();
}

//==============================================================================
void PresetBrowser::refreshList()
{
    allEntries.clear();

    // Init is not a file, so it is added by hand and comes first. Its factory flag puts it under
    // the factory tab, while updateStatus leaves it out of the counts.
    PresetEntry init;
    init.name = initName;
    init.isFactory = true;
    init.isInit = true;
    allEntries.push_back (init);

    if (host.listPresets)
        for (auto& entry : host.listPresets())
            allEntries.push_back (entry);

    rebuildFolderFilter();
    applyFilter();
}

// A user preset is defined by exclusion: neither factory nor pack.
bool PresetBrowser::matchesTab (const PresetEntry& entry) const
{
    switch (tab)
    {
        case Tab::factory:
            return entry.isFactory;
        case Tab::packs:
            return entry.isPack;
        case Tab::user:
            return !entry.isFactory && !entry.isPack;
        case Tab::all:
            break;
    }

    return true;
}

void PresetBrowser::setTab (Tab newTab)
{
    tab = newTab;
    // The folder list comes first because applyFilter turns the combo's id into an index of
    // filterFolders.
    rebuildFolderFilter();
    applyFilter();
}

void PresetBrowser::rebuildFolderFilter()
{
    // The folder is remembered by name, since ids are only positions and shift with the tab. It
    // must be read before the list is cleared: id 3 means filterFolders[1].
    const int chosenId = folderFilterCombo.getSelectedId();
    const auto remembered = chosenId >= 2 ? filterFolders[chosenId - 2] : juce::String();

    filterFolders.clear();

    for (const auto& entry : allEntries)
    {
        if (!matchesTab (entry))
            continue;

        // Adds the folder and its ancestors: "Pads/Dark/Slow" also adds "Pads/Dark" and "Pads", so
        // a parent can be chosen even if it holds no presets itself.
        for (auto folder = entry.folder; folder.isNotEmpty();
             folder = folder.contains ("/") ? folder.upToLastOccurrenceOf ("/", false, false)
                                            : juce::String())
            filterFolders.addIfNotAlreadyThere (folder);
    }

    sortNaturally (filterFolders);

    folderFilterCombo.clear (juce::dontSendNotification);
    folderFilterCombo.addItem ("All folders", 1);

    for (int i = 0; i < filterFolders.size(); ++i)
        folderFilterCombo.addItem (filterFolders[i], i + 2);

    // A folder that the new list no longer has falls back to "All folders". The change is silent,
    // so the callers filter afterwards.
    const int index = remembered.isEmpty() ? -1 : filterFolders.indexOf (remembered);
    folderFilterCombo.setSelectedId (index >= 0 ? index + 2 : 1, juce::dontSendNotification);
    folderFilterCombo.setEnabled (!filterFolders.isEmpty());
}

void PresetBrowser::applyFilter()
{
    allTab.setToggleState (tab == Tab::all, juce::dontSendNotification);
    factoryTab.setToggleState (tab == Tab::factory, juce::dontSendNotification);
    packsTab.setToggleState (tab == Tab::packs, juce::dontSendNotification);
    userTab.setToggleState (tab == Tab::user, juce::dontSendNotification);

    // The selected entry is copied before shownEntries is cleared, because its row number means
    // nothing in the new list. With no selection the row is -1, which isShownRow rejects.
    const int selectedRow = presetList.getSelectedRow();
    const bool hadSelection = isShownRow (selectedRow);
    const auto previous = hadSelection ? shownEntries[(size_t) selectedRow] : PresetEntry {};

    const auto search = searchEditor.getText().trim();
    const int folderId = folderFilterCombo.getSelectedId();
    const auto folder = folderId >= 2 ? filterFolders[folderId - 2] : juce::String();

    shownEntries.clear();

    for (const auto& entry : allEntries)
    {
        if (!matchesTab (entry))
            continue;

        // The added "/" limits the match to real sub-folders: "Pads" takes "Pads/Dark" but not
        // "Pads Old".
        if (folder.isNotEmpty() && entry.folder != folder && !entry.folder.startsWith (folder + "/"))
            continue;

        if (search.isNotEmpty() && !entry.name.containsIgnoreCase (search) &&
            !entry.folder.containsIgnoreCase (search))
            continue;

        shownEntries.push_back (entry);
    }

    {
        // These calls can report a selection change, which must not start an audition. The setter
        // restores the flag at the closing brace.
        const juce::ScopedValueSetter<bool> quiet (ignoreSelection, true);
        presetList.updateContent();
        presetList.deselectAllRows();
    }

    // Finds the same preset again by file, or by the Init flag, and selects it without loading. If
    // the filters removed it, nothing is selected.
    if (hadSelection)
        for (int row = 0; row < (int) shownEntries.size(); ++row)
            if (shownEntries[(size_t) row].isInit == previous.isInit &&
                shownEntries[(size_t) row].file == previous.file)
            {
                selectRowQuietly (row);
                break;
            }

    presetList.repaint();
    updateStatus();
}

void PresetBrowser::updateStatus()
{
    if (mode == Mode::save)
    {
        // While the replace question is open its text must stay, so the target path is not written
        // over it.
        if (!replacePending)
            statusLabel.setText ("Saves to:  " + saveTargetFolder().getFullPathName(),
                                 juce::dontSendNotification);
        return;
    }

    int factory = 0, pack = 0, user = 0;

    for (const auto& entry : allEntries)
    {
        if (entry.isInit)
            continue;

        if (entry.isFactory)
            ++factory;
        else if (entry.isPack)
            ++pack;
        else
            ++user;
    }

    juce::String text;

    // An audition can be running with nothing loaded yet, when its first load failed; then no name
    // is shown.
    if (auditioning && (auditionedInit || auditionedFile != juce::File()))
        text << "AUDITIONING:  " << (auditionedInit ? initName : auditionedFile.getFileNameWithoutExtension())
             << "     ";

    // Only the last word takes a plural, giving "12 factory, 3 pack, 1 user preset" but "0 user
    // presets".
    text << factory << " factory, " << pack << " pack, " << user << " user preset" << (user == 1 ? "" : "s");

    // Both sizes include the Init row, so the shown number can count it although the totals before
    // it do not.
    if (shownEntries.size() < allEntries.size())
        text << "  (" << (int) shownEntries.size() << " shown)";

    statusLabel.setText (text, juce::dontSendNotification);
}

//==============================================================================
bool PresetBrowser::isShownRow (int row) const
{
    return juce::isPositiveAndBelow (row, (int) shownEntries.size());
}

bool PresetBrowser::isAuditionedEntry (const PresetEntry& entry) const
{
    if (!auditioning)
        return false;

    // Init has no file to compare, so it is recognised by its flag.
    return entry.isInit ? auditionedInit : (!auditionedInit && entry.file == auditionedFile);
}

void PresetBrowser::selectRowQuietly (int row)
{
    // selectRow calls selectedRowsChanged before it returns, so the flag has to cover the call.
    const juce::ScopedValueSetter<bool> quiet (ignoreSelection, true);
    presetList.selectRow (row);
    presetList.scrollToEnsureRowIsOnscreen (row);
}

// Returns true if the row's preset is now heard, including when it already was; in that case
// nothing is loaded again.
bool PresetBrowser::auditionRow (int row)
{
    if (!isShownRow (row) || !host.loadPreset)
        return false;

    // A copy, so that the entry stays valid if a callback rebuilds the list.
    const auto entry = shownEntries[(size_t) row];

    if (isAuditionedEntry (entry))
        return true;

    // Called only for the first preset of an audition and before it loads, while the sound to
    // return to is still in place.
    if (!auditioning)
        callIfSet (host.beginAudition);

    // Set before the load, so even a failed first load leaves an audition that commit or cancel
    // will end.
    auditioning = true;
    const bool loaded = host.loadPreset (entry);

    // After a failure the earlier preset stays marked as the one being heard.
    if (loaded)
    {
        auditionedFile = entry.file;
        auditionedInit = entry.isInit;
    }

    presetList.repaint();
    updateStatus();
    callIfSet (onPresetChanged);
    return loaded;
}

void PresetBrowser::confirmLoad()
{
    const int row = presetList.getSelectedRow();

    if (!isShownRow (row))
    {
        statusLabel.setText ("Select a preset first.", juce::dontSendNotification);
        return;
    }

    const auto entry = shownEntries[(size_t) row];

    // A preset that does not load is not kept: the browser stays open with whatever was heard before.
    if (!isAuditionedEntry (entry) && !auditionRow (row) && host.loadPreset)
    {
        // auditionRow has just written its own status line, so the error text must follow it.
        const auto reason = ask<juce::String> (host.lastLoadError);
        statusLabel.setText ("Could not load \"" + entry.name + "\"." +
                                 (reason.isNotEmpty() ? " " + reason : juce::String()),
                             juce::dontSendNotification);
        return;
    }

    // When clicking only selects, auditionRow above has just begun the audition, so this commit
    // covers that case as well.
    if (auditioning)
        callIfSet (host.commitAudition);

    // Cleared after the commit, so nothing later treats the kept preset as one to undo.
    auditioning = false;
    close();
}

void PresetBrowser::cancel()
{
    // Escape, CANCEL and a click beside the panel end here, and all three bring the earlier sound
    // back if an audition is running.
    if (mode == Mode::load && auditioning)
        callIfSet (host.cancelAudition);

    auditioning = false;
    close();
}

// The common end of loading, saving and cancelling. It does not settle an audition, so the caller
// has to commit or cancel first.
void PresetBrowser::close()
{
    mode = Mode::closed;
    replacePending = false;
    callIfSet (host.setPreviewNoteRequested, false);
    setVisible (false);

    if (auto* parent = getParentComponent())
    {
        setOverlayOpen (*parent, false);
        parent->repaint();
    }

    callIfSet (onPresetChanged);
}

//==============================================================================
juce::File PresetBrowser::userPresetFolder() const
{
    return ask<juce::File> (host.presetFolder);
}

void PresetBrowser::rebuildSaveFolders()
{
    saveFolders.clear();
    const auto user = userPresetFolder();

    forEachFolderBelow (user,
                        [&] (const juce::File& folder)
                        {
                            // Stored relative to the user folder and with "/" on each platform:
                            // openForSave searches for this form and saveTargetFolder splits it.
                            saveFolders.add (folder.getRelativePathFrom (user).replaceCharacter ('\\', '/'));
                            return true;
                        });

    sortNaturally (saveFolders);

    saveFolderCombo.clear (juce::dontSendNotification);
    saveFolderCombo.addItem (topLevelItem, 1);

    for (int i = 0; i < saveFolders.size(); ++i)
        saveFolderCombo.addItem (saveFolders[i], i + 2);

    saveFolderCombo.setSelectedId (1, juce::dontSendNotification);
}

juce::File PresetBrowser::saveTargetFolder() const
{
    auto folder = userPresetFolder();
    const int id = saveFolderCombo.getSelectedId();

    // Builds the path level by level through childFolderNamed, so a refused level empties the
    // result. For "Pads/Dark" it enters Pads and then Dark; id 1 leaves the user folder itself.
    if (id >= 2)
        for (const auto& level : juce::StringArray::fromTokens (saveFolders[id - 2], "/", {}))
            folder = childFolderNamed (folder, level);

    return folder;
}

void PresetBrowser::cancelReplace()
{
    // Must be cleared before updateStatus, which otherwise leaves the question on screen.
    replacePending = false;
    actionButton.setButtonText ("SAVE");
    updateStatus();
}

void PresetBrowser::confirmSave (Trigger trigger)
{
    const auto name = sanitisePresetName (nameEditor.getText());

    if (name.isEmpty())
    {
        statusLabel.setText ("Enter a name for the preset.", juce::dontSendNotification);
        return;
    }

    // The sanitised name is not empty and has no empty levels, so there is at least one level and
    // the last is the file name.
    const auto levels = juce::StringArray::fromTokens (name, "/", {});
    auto folder = saveTargetFolder();

    // All levels but the last are folders below the chosen one: "Pads/Drone" saved into Ambient
    // goes to Ambient/Pads/Drone plus the extension.
    for (int i = 0; i < levels.size() - 1; ++i)
        folder = childFolderNamed (folder, levels[i]);

    const auto target = childFolderNamed (folder, levels[levels.size() - 1] + host.presetExtension);
    const auto user = userPresetFolder();

    // Whatever the name and the folder list hold, nothing is written outside the user preset folder.
    if (user == juce::File() || target == juce::File() || !target.isAChildOf (user))
    {
        statusLabel.setText ("Could not save \"" + name + "\": it would leave the user preset folder.",
                             juce::dontSendNotification);
        return;
    }

    // Folders are created only after the path check, so a refused name leaves nothing on disk.
    folder.createDirectory();

    if (target.existsAsFile() && !replacePending)
    {
        // The first press on an existing file only asks. The time and the state of the Return key
        // are kept so that the next press can be told apart from this one.
        replacePending = true;
        replaceAskedAt = ask<juce::uint32> (clock);
        // The release may already have arrived: the field reports Return through a posted message.
        returnHeldSinceQuestion = trigger == Trigger::returnKey && ask<bool> (isReturnKeyDown);
        actionButton.setButtonText ("REPLACE");
        statusLabel.setText ("\"" + name +
                                 "\" already exists. Press REPLACE to overwrite it, or change the name.",
                             juce::dontSendNotification);
        return;
    }

    // The answer must be a new press: not the second click of a double-click on SAVE, not the key
    // repeat of the Return that asked.
    if (replacePending)
    {
        // Key repeats end here until keyStateChanged has seen Return released.
        if (trigger == Trigger::returnKey && returnHeldSinceQuestion)
            return;

        // The unsigned subtraction stays right when the millisecond counter wraps: asked at
        // 0xFFFFFF00 and pressed at 0x50, it gives 336.
        if (trigger == Trigger::mouse &&
            ask<juce::uint32> (clock) - replaceAskedAt < replaceGuardMilliseconds)
            return;
    }

    // On failure the browser stays open and replacePending is unchanged, so a question already
    // answered is not asked again on the next try.
    if (host.savePreset && host.savePreset (target))
    {
        close();
        return;
    }

    statusLabel.setText ("Could not save to " + target.getFullPathName(), juce::dontSendNotification);
}

//==============================================================================
void PresetBrowser::paint (juce::Graphics& g)
{
    // Dims the whole area behind the panel; the panel is painted over it.
    g.fillAll (juce::Colours::black.withAlpha (0.74f));

    const auto panel = panelBounds.toFloat();
    g.setColour (themed (0xff0e142c));
    g.fillRoundedRectangle (panel, 12.0f);

    g.setColour (themed (0xff57d8ff).withAlpha (0.95f));
    // The half-pixel inset keeps more of the 1.5-wide line inside the panel edge, and jmax keeps
    // an empty panel from giving a negative size.
    g.drawRoundedRectangle (panel.getX() + 0.5f, panel.getY() + 0.5f,
                            juce::jmax (0.0f, panel.getWidth() - 1.0f),
                            juce::jmax (0.0f, panel.getHeight() - 1.0f), 12.0f, 1.5f);
}

void PresetBrowser::resized()
{
    const auto l = layoutFor (mode, getWidth(), getHeight());
    panelBounds = l.panel;

    titleLabel.setBounds (l.title);
    hintLabel.setBounds (l.hint);
    statusLabel.setBounds (l.status);
    actionButton.setBounds (l.action);
    cancelButton.setBounds (l.cancel);

    // With the mode closed both flags are false, so both groups of controls are hidden.
    const bool load = mode == Mode::load;
    const bool save = mode == Mode::save;

    const std::pair<juce::Component*, juce::Rectangle<int>> loadControls[] = {
        { &searchEditor, l.search },
        { &folderFilterCombo, l.folderFilter },
        { &presetList, l.list },
        { &allTab, l.tabs[0] },
        { &factoryTab, l.tabs[1] },
        { &packsTab, l.tabs[2] },
        { &userTab, l.tabs[3] },
        { &openFolderButton, l.openFolder },
        { &refreshButton, l.refresh },
        { &auditionToggle, l.auditionToggle },
        { &previewToggle, l.previewToggle }
    };

    for (auto [component, bounds] : loadControls)
    {
        component->setBounds (bounds);
        component->setVisible (load);
    }

    const std::pair<juce::Component*, juce::Rectangle<int>> saveControls[] = {
        { &nameEditor, l.name }, { &saveFolderCombo, l.saveFolder }, { &folderLabel, l.folderLabel }
    };

    for (auto [component, bounds] : saveControls)
    {
        component->setBounds (bounds);
        component->setVisible (save);
    }
}

bool PresetBrowser::keyPressed (const juce::KeyPress& key)
{
    if (mode == Mode::closed)
        return false;

    if (key == juce::KeyPress::escapeKey)
        cancel();

    // Keys that the child controls left unused stop here while the browser is open, so they do not
    // act on the components behind it.
    return true;
}

bool PresetBrowser::keyStateChanged (bool isKeyDown)
{
    // The event does not say which key was released, so Return is asked for directly: letting go
    // of Shift while Return is still down keeps the flag.
    if (!isKeyDown && !ask<bool> (isReturnKeyDown))
        returnHeldSinceQuestion = false;

    return mode != Mode::closed;
}

void PresetBrowser::mouseDown (const juce::MouseEvent& event)
{
    // Clicks on the panel itself are ignored; only the dimmed area around it cancels.
    if (mode != Mode::closed && !panelBounds.contains (event.getPosition()))
        cancel();
}

//==============================================================================
int PresetBrowser::getNumRows()
{
    return mode == Mode::load ? (int) shownEntries.size() : 0;
}

void PresetBrowser::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    // The list can ask for a row beyond the filtered entries, for instance to fill empty space
    // below them.
    if (!isShownRow (row))
        return;

    const auto& entry = shownEntries[(size_t) row];

    if (rowIsSelected)
    {
        g.setColour (themed (0xff4f3b93));
        g.fillRoundedRectangle (2.0f, 2.0f, (float) width - 4.0f, (float) height - 4.0f, 5.0f);
    }
    else if (row % 2 == 1)
    {
        g.fillAll (juce::Colours::white.withAlpha (0.035f));
    }

    auto area = juce::Rectangle<int> (0, 0, width, height).reduced (12, 0);

    const auto badge = area.removeFromRight (juce::jmin (80, area.getWidth()));
    juce::String origin = "USER";
    auto originColour = themed (0xffff55db).withAlpha (0.75f);

    // Init also has the factory flag from refreshList, so the label has to test isInit to read
    // "DEFAULT".
    if (entry.isInit || entry.isFactory)
    {
        origin = entry.isInit ? "DEFAULT" : "FACTORY";
        originColour = themed (0xff57d8ff).withAlpha (0.65f);
    }
    else if (entry.isPack)
    {
        origin = "PACK";
        originColour = themed (0xffffb84d).withAlpha (0.8f);
    }

    g.setFont (juce::Font (10.5f, juce::Font::bold));
    g.setColour (originColour);
    g.drawText (origin, badge, juce::Justification::centredRight, false);

    // Reserved on each row so that names line up with or without the dot, which covers x 12 to 19
    // while the text starts at 26.
    area.removeFromLeft (juce::jmin (14, area.getWidth()));

    if (isAuditionedEntry (entry))
    {
        g.setColour (themed (0xffffe49b));
        g.fillEllipse (12.0f, (float) height * 0.5f - 3.5f, 7.0f, 7.0f);
    }

    if (entry.folder.isNotEmpty())
    {
        const auto prefix = entry.folder.replace ("/", "  /  ") + "  /  ";
        const juce::Font font (12.0f);
        const int measured = juce::roundToInt (font.getStringWidthFloat (prefix)) + 2;
        // The folder gets at most half the width so that the name keeps room: with 300 available,
        // a prefix measuring 200 is cut to 150 and ends in an ellipsis.
        const int prefixWidth = juce::jmin (measured, area.getWidth() / 2, area.getWidth());

        g.setFont (font);
        g.setColour (juce::Colours::white.withAlpha (0.45f));
        g.drawText (prefix, area.removeFromLeft (prefixWidth), juce::Justification::centredLeft, true);
    }

    g.setFont (juce::Font (13.5f, rowIsSelected ? juce::Font::bold : juce::Font::plain));
    g.setColour (rowIsSelected ? juce::Colours::white : juce::Colours::white.withAlpha (0.86f));
    g.drawText (entry.name, area, juce::Justification::centredLeft, true);
}

void PresetBrowser::selectedRowsChanged (int lastRowSelected)
{
    // Mouse clicks and arrow keys both arrive here. A cleared selection passes -1, which
    // isShownRow rejects, and selections made by the code are held back by ignoreSelection.
    if (!ignoreSelection && mode == Mode::load && auditionToggle.getToggleState() &&
        isShownRow (lastRowSelected))
        auditionRow (lastRowSelected);

    updateStatus();
}

void PresetBrowser::listBoxItemDoubleClicked (int row, const juce::MouseEvent&)
{
    // confirmLoad uses the selected row, which the first click has already set. If that click also
    // auditioned the preset, it is committed without a second load.
    if (isShownRow (row))
        confirmLoad();
}

void PresetBrowser::returnKeyPressed (int)
{
    confirmLoad();
}
} // namespace Quendral
