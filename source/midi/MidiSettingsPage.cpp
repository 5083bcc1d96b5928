/*
 * Shows the MIDI slots as a scrolling list of rows, with buttons for scope, AUTO CC, clearing,
 * saving and loading. The page holds no map of its own: a timer compares what the Manager reports
 * with the values last shown and refreshes on a difference. Several steps first put a question
 * into the bottom strip, where a single pending action waits for the confirm button, and menu
 * choices arrive later through handlers. AUTO CC and clearing run through performEdit for their
 * undo step, while scope and file work goes straight to the Manager and its outcome lands in the
 * status text.
 */
#include "midi/MidiSettingsPage.h"

#include "core/ParameterEdits.h"
#include "core/QuendralAudioProcessor.h"
#include "midi/MidiMapFile.h"
#include "theme/QuenMenuLookAndFeel.h"
#include "theme/ThemedColours.h"

namespace Quendral
{
namespace
{
using QuendralMidi::Scope;

void themed (juce::Component& c, int colourId, juce::uint32 designed)
{
    QuenTheme::setThemedColour (c, colourId, juce::Colour (designed));
}

void styleLabel (juce::Label& label, const juce::String& text, juce::Font font, juce::Colour designed)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (font);
    QuenTheme::setThemedColour (label, juce::Label::textColourId, designed);
}

// A slice of the given width from the right, shrunk by 2 on every side.
juce::Rectangle<int> fromRight (juce::Rectangle<int>& area, int width)
{
    // The area loses the full width while the result is smaller: 96 from a bar 32 high gives 92 by
    // 28, and neighbours end up 4 apart.
    return area.removeFromRight (width).reduced (2);
}
} // namespace

//==============================================================================
MidiSettingsPage::MidiSettingsPage (QuendralMidi::Manager& m, Options o)
    : manager (m), options (std::move (o)), menuLookAndFeel (QuenMenuLookAndFeel::getShared())
{
    // Set only for this processor type; performEdit takes its plain path when the pointer is null.
    if (auto* processor = dynamic_cast<QuendralAudioProcessor*> (&manager.getProcessor()))
        parameterState = &processor->parameters;

    styleLabel (titleLabel, "MIDI MAPPING", juce::Font (17.0f, juce::Font::bold), juce::Colour (0xff65eaff));
    styleLabel (infoLabel,
                "Right-click a knob to MIDI Learn it, or use SET on a slot to reach any parameter (sync "
                "divisions, loop points and other controls whose right-click has another job). Up to " +
                    juce::String (QuendralMidi::slotCapacity) + " parameters can be mapped at once.",
                juce::Font (12.5f), juce::Colours::white.withAlpha (0.8f));
    infoLabel.setMinimumHorizontalScale (0.8f);
    styleLabel (statusLabel, {}, juce::Font (12.0f), juce::Colour (0xff65eaff));
    styleLabel (confirmLabel, {}, juce::Font (12.5f, juce::Font::bold), juce::Colour (0xffffc86a));
    confirmLabel.setMinimumHorizontalScale (0.7f);
    // Marked as on as well, so that a look drawing every plate alike still sets the answer apart.
    themed (confirmButton, juce::TextButton::buttonColourId, 0xff86307c);
    themed (confirmButton, juce::TextButton::buttonOnColourId, 0xff86307c);
    confirmButton.setToggleState (true, juce::dontSendNotification);
    themed (mapNameEditor, juce::TextEditor::backgroundColourId, 0xff111a2f);
    themed (mapNameEditor, juce::TextEditor::textColourId, 0xffd4faff);
    themed (mapNameEditor, juce::TextEditor::outlineColourId, 0xff4396ae);
    mapNameEditor.setMultiLine (false);
    mapNameEditor.setReturnKeyStartsNewLine (false);
    mapNameEditor.setTextToShowWhenEmpty ("Map name (e.g. Launch Control XL)",
                                          QuenTheme::remapColour (juce::Colour (0xff778e9f)));

    scopeButton.setTooltip (
        "MIDI map scope. GLOBAL: one map shared by every instance of this plug-in, stored in Documents. "
        "INSTANCE: stored with this DAW project only. PRESET: maps follow user presets (a preset without a "
        "map leaves the current assignments alone).");
    autoCcButton.setTooltip (options.autoCcDescription);
    clearAllButton.setTooltip (
        "Clear every MIDI assignment in the active scope (asks first). Undo restores them.");
    mapNameEditor.setTooltip ("Name used by SAVE MAP. Maps are stored in Documents / Talvenmirrowick Audio / "
                              "Quendral / MIDI Maps / Vanta");
    saveMapButton.setTooltip (
        "Save the current assignments as a portable .qdmidimap file using the name in the "
        "field. Asks before overwriting.");
    loadMapButton.setTooltip ("Load a saved .qdmidimap into the current scope. Targets that do not exist in "
                              "this product are skipped.");
    folderButton.setTooltip ("Open the MIDI Maps folder in Explorer / Finder.");

    addAndMakeVisible (titleLabel);
    addAndMakeVisible (infoLabel);
    addAndMakeVisible (statusLabel);
    addChildComponent (confirmLabel);
    addChildComponent (confirmButton);
    addChildComponent (cancelButton);

    confirmButton.onClick = [this] { runConfirmation(); };
    cancelButton.onClick = [this] { hideConfirmation(); };
    scopeButton.onClick = [this] { showScopeMenu(); };
    autoCcButton.onClick = [this] { askAutoCc(); };
    clearAllButton.onClick = [this] { askClearAll(); };
    saveMapButton.onClick = [this] { saveMap(); };
    loadMapButton.onClick = [this] { showLoadMenu(); };
    folderButton.onClick = [this]
    {
        if (!manager.revealMapsFolder())
            setStatus ("Could not open the MIDI Maps folder.");
    };

    for (auto* c : std::initializer_list<juce::Component*> { &scopeButton, &autoCcButton, &clearAllButton,
                                                             &mapNameEditor, &saveMapButton, &loadMapButton,
                                                             &folderButton, &viewport })
        addAndMakeVisible (c);
    // False leaves ownership with the page: rowContainer is a member, so the viewport must not
    // delete it.
    viewport.setViewedComponent (&rowContainer, false);
    viewport.setScrollBarsShown (true, false, false, false);

    // Every slot gets a row, used or not, so a row's position in the vector is also its slot
    // number.
    rows.reserve ((size_t) QuendralMidi::slotCapacity);
    for (int i = 0; i < QuendralMidi::slotCapacity; ++i)
    {
        rows.push_back (std::make_unique<Row> (*this, i));
        rowContainer.addAndMakeVisible (*rows.back());
    }

    refresh();
    startTimer (100);
}

// The viewport does not own rowContainer, so it is detached before the members are destroyed.
MidiSettingsPage::~MidiSettingsPage()
{
    stopTimer();
    viewport.setViewedComponent (nullptr, false);
}

//==============================================================================
// Only the page's own flag decides: the panel may make the page visible before the panel
// itself is on screen, and a learn just started from a knob must survive that.
void MidiSettingsPage::visibilityChanged()
{
    if (isVisible())
    {
        refresh();
        return;
    }
    hideConfirmation();
    if (manager.learningSlot() >= 0)
        manager.cancelLearn();
}

// Does nothing while the page or a parent is hidden. Changes made meanwhile still differ from the
// shown values, so the first tick after the page is back on screen picks them up.
void MidiSettingsPage::timerCallback()
{
    if (!isShowing())
        return;
    if (manager.getGeneration() != shownGeneration || manager.learningSlot() != shownLearningSlot ||
        manager.getMapName() != shownMapName)
        refresh();
}

void MidiSettingsPage::setStatus (const juce::String& text)
{
    statusLabel.setText (text, juce::dontSendNotification);
}

// Brings the rows and the scope button up to date and stores what was shown, which is what
// timerCallback compares against next time.
void MidiSettingsPage::refresh()
{
    for (auto& row : rows)
        row->refresh();

    shownGeneration = manager.getGeneration();
    shownLearningSlot = manager.learningSlot();
    scopeButton.setButtonText ("SCOPE: " + QuendralMidi::scopeName (manager.getScope()));

    // While the user types in the field it is never overwritten.
    if (const auto name = manager.getMapName();
        name != shownMapName && !mapNameEditor.hasKeyboardFocus (true))
    {
        // Skipped while the field has the focus. The old value then stays here, so each tick sees
        // the difference again and the name is copied once the focus has gone.
        shownMapName = name;
        mapNameEditor.setText (name, false);
    }
    repaint();
}

//==============================================================================
void MidiSettingsPage::showConfirmation (const juce::String& question, const juce::String& buttonText,
                                         std::function<void()> action)
{
    // There is room for one question at a time: a second one replaces the action of the first,
    // which then never runs.
    pendingConfirmAction = std::move (action);
    confirmLabel.setText (question, juce::dontSendNotification);
    confirmButton.setButtonText (buttonText);
    confirmLabel.setVisible (true);
    confirmButton.setVisible (true);
    cancelButton.setVisible (true);
    // The status text and the question share the same strip, so only one of them may be visible.
    statusLabel.setVisible (false);
    resized();
}

// Also serves as the cancel path, dropping the pending action without running it. The label's own
// visible flag tells whether a question is open; that works even when the page itself is already
// hidden, as visibilityChanged needs.
void MidiSettingsPage::hideConfirmation()
{
    if (!confirmLabel.isVisible())
        return;
    pendingConfirmAction = nullptr;
    confirmLabel.setVisible (false);
    confirmButton.setVisible (false);
    cancelButton.setVisible (false);
    statusLabel.setVisible (true);
}

void MidiSettingsPage::runConfirmation()
{
    // The action is taken out first because hideConfirmation clears the pending one. With the
    // strip closed before it runs, the action may set the status or ask a new question without
    // that being cleared afterwards.
    auto action = std::move (pendingConfirmAction);
    pendingConfirmAction = nullptr;
    hideConfirmation();
    if (action)
        action();
    refresh();
}

void MidiSettingsPage::askAutoCc()
{
    showConfirmation ("AUTO CC replaces the first slots. " + options.autoCcDescription, "ASSIGN",
                      [this]
                      {
                          // Captured by reference below, which holds because performEdit runs the
                          // edit before it returns. When the options bring no assignments, nothing
                          // is changed and the count stays 0.
                          int count = 0;
                          if (options.autoAssignments)
                              performEdit ({}, [this, &count]
                                           { count = manager.applyAutoCc (options.autoAssignments()); });
                          setStatus ("AUTO CC assigned " + juce::String (count) +
                                     " controllers. Undo restores the previous map.");
                      });
}

void MidiSettingsPage::askClearAll()
{
    const auto scope = manager.getScope();
    auto question = "Clear all " + juce::String (QuendralMidi::slotCapacity) + " slots of the " +
                    QuendralMidi::scopeName (scope) + " map?";
    if (scope == Scope::GLOBAL)
        question << " Other instances share this map.";

    showConfirmation (question, "CLEAR ALL",
                      [this]
                      {
                          performEdit ("Clear MIDI assignments",
                                       [this]
                                       {
                                           manager.clearAll();
                                           manager.setMapName ({});
                                       });
                          setStatus ("All MIDI assignments cleared.");
                      });
}

// Pending parameter changes are recorded before the step opens and its own after it, so that a
// knob edit is never filed under a MIDI step's name. An empty name leaves the naming to the
// Manager's own transaction.
void MidiSettingsPage::performEdit (const juce::String& undoName, const std::function<void()>& edit)
{
    auto* undo = undoName.isEmpty() ? nullptr : &manager.getUndoManager();
    // Without parameter state there are no pending parameter changes to record first, so the edit
    // needs at most a new transaction.
    if (parameterState == nullptr)
    {
        if (undo != nullptr)
            undo->beginNewTransaction (undoName);
        edit();
        return;
    }
    // Has to be a named local: a temporary would be destroyed before edit runs, and the step would
    // not enclose the change.
    const ScopedUndoStep step (*parameterState, undo, undoName);
    edit();
}

//==============================================================================
void MidiSettingsPage::showMenu (juce::PopupMenu menu, juce::Component& target,
                                 std::function<void (int)> handler)
{
    menu.setLookAndFeel (menuLookAndFeel.get());
    // The call returns at once and the choice comes later, when the page may already be gone. The
    // handlers hold a bare this, so the safe pointer is checked before one is called. A result of
    // 0 means that the menu was dismissed.
    menu.showMenuAsync (popupMenuOptionsFor (target.getScreenPosition()).withTargetComponent (&target),
                        [safe = juce::Component::SafePointer<MidiSettingsPage> (this),
                         handler = std::move (handler)] (int result)
                        {
                            if (safe != nullptr)
                                handler (result);
                        });
}

// The item numbers are the ones handleScopeChoice tests, so the two have to change together. The
// current scope is shown ticked.
juce::PopupMenu MidiSettingsPage::createScopeMenu() const
{
    const auto scope = manager.getScope();
    juce::PopupMenu menu;
    menu.addSectionHeader ("MIDI MAPPING SCOPE");
    menu.addItem (1, "GLOBAL  -  shared by every " + manager.getDisplayName() + " instance", true,
                  scope == Scope::GLOBAL);
    menu.addItem (2, "INSTANCE  -  stored with this DAW project only", true, scope == Scope::INSTANCE);
    menu.addItem (3, "PRESET  -  maps are recalled with user presets", true, scope == Scope::PRESET);
    menu.addSeparator();
    menu.addItem (4, "Copy the current map to GLOBAL (scope unchanged)", true, false);
    return menu;
}

juce::PopupMenu MidiSettingsPage::createGlobalEntryMenu() const
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("A GLOBAL MAP ALREADY EXISTS");
    menu.addItem (1, "Use the existing GLOBAL map");
    menu.addItem (2, "Replace GLOBAL with the current map");
    menu.addItem (3, "Cancel - keep the current scope");
    return menu;
}

void MidiSettingsPage::showScopeMenu()
{
    hideConfirmation();
    showMenu (createScopeMenu(), scopeButton, [this] (int result) { handleScopeChoice (result); });
}

// A dismissed menu and the scope already in force change nothing. Choosing GLOBAL while a global
// file exists opens a second menu, and the scope stays as it is until that is answered.
void MidiSettingsPage::handleScopeChoice (int result)
{
    if (result <= 0)
        return;
    if (result == 4)
    {
        showConfirmation ("Replace the shared GLOBAL map with the current assignments?", "SET GLOBAL",
                          [this] { copyCurrentMapToGlobal(); });
        return;
    }

    const auto wanted = result == 1 ? Scope::GLOBAL : (result == 3 ? Scope::PRESET : Scope::INSTANCE);
    if (wanted == manager.getScope())
        return;

    // For GLOBAL without a file, the last branch passes true, but setScope then finds nothing to
    // load and writes the current map as the global one.
    if (wanted == Scope::GLOBAL && manager.globalMapExists())
        showMenu (createGlobalEntryMenu(), scopeButton,
                  [this] (int choice) { handleGlobalEntryChoice (choice); });
    else
        changeScope (wanted, true);
}

// Choice 1 loads the global file over the current map, 2 writes the current map over the file. For
// anything else the scope has not been touched yet, so there is nothing to restore.
void MidiSettingsPage::handleGlobalEntryChoice (int result)
{
    if (result == 1 || result == 2)
        changeScope (Scope::GLOBAL, result == 1);
}

// The scope changes even when a file could not be written or the global map could not be
// used; the status says what went wrong rather than reporting plain success.
void MidiSettingsPage::changeScope (Scope scope, bool loadExisting)
{
    const auto result = manager.setScope (scope, loadExisting);
    const auto name = QuendralMidi::scopeName (manager.getScope());
    if (result.wasOk())
        setStatus ("Mapping scope changed to " + name + ".");
    else
        setStatus ("Mapping scope is now " + name + ", with a problem: " + result.getErrorMessage());
    refresh();
}

void MidiSettingsPage::copyCurrentMapToGlobal()
{
    juce::String error;
    if (manager.copyToGlobal (error))
        setStatus ("Current map copied to GLOBAL.");
    else
        setStatus ("Global save failed: " + error);
}

//==============================================================================
void MidiSettingsPage::saveMap()
{
    hideConfirmation();
    const auto name = mapNameEditor.getText().trim();
    if (name.isEmpty())
    {
        setStatus ("Enter a map name before saving.");
        return;
    }
    // mapExists cleans the name just as saving does, so the check looks at the file that would be
    // written, even if the typed name differs from it.
    if (manager.mapExists (name))
        showConfirmation ("The map '" + name + "' already exists. Overwrite it?", "OVERWRITE",
                          [this, name] { saveMapNamed (name); });
    else
        saveMapNamed (name);
}

void MidiSettingsPage::saveMapNamed (const juce::String& name)
{
    juce::String error;
    if (!manager.saveMap (name, true, error))
    {
        setStatus ("Save failed: " + error);
        return;
    }
    // The Manager may have cleaned the name, so the field takes back the stored form. Keeping it
    // in shownMapName as well stops the timer from seeing a change.
    shownMapName = manager.getMapName();
    mapNameEditor.setText (shownMapName, false);
    setStatus ("Saved " + shownMapName + QuendralMidi::mapFileExtension + ".");
}

void MidiSettingsPage::showLoadMenu()
{
    hideConfirmation();
    const auto names = manager.listMaps();
    if (names.isEmpty())
    {
        setStatus (
            "No saved maps found. Save a map first, or copy .qdmidimap files into the MIDI Maps folder.");
        return;
    }

    juce::PopupMenu menu;
    menu.addSectionHeader ("LOAD MIDI MAP INTO " + QuendralMidi::scopeName (manager.getScope()));
    for (int i = 0; i < names.size(); ++i)
        menu.addItem (i + 1, names[i]);
    // The list is captured by value, so the result picks from the names the menu showed even if
    // the folder has changed since.
    showMenu (menu, loadMapButton, [this, names] (int result) { handleLoadChoice (names, result); });
}

// Loading replaces every assignment of the scope and cannot be undone, so it asks in every scope.
void MidiSettingsPage::handleLoadChoice (const juce::StringArray& names, int result)
{
    // Item numbers start at 1 because 0 means dismissed. With 3 names, results 1 to 3 pick
    // positions 0 to 2.
    if (result < 1 || result > names.size())
        return;

    const auto name = names[result - 1];
    const auto scope = manager.getScope();
    const auto question = scope == Scope::GLOBAL
                              ? "Load '" + name + "' and replace the GLOBAL map shared by other instances?"
                              : "Load '" + name + "' and replace every assignment of the " +
                                    QuendralMidi::scopeName (scope) + " map?";
    showConfirmation (question, "LOAD", [this, name] { loadMapNamed (name); });
}

// There are three outcomes: loaded, failed with the old map still in place, or applied without the
// global file being written. The last also comes back as false, so it is told apart by comparing
// the error text with the shared constant.
void MidiSettingsPage::loadMapNamed (const juce::String& name)
{
    juce::String error;
    if (manager.loadMap (name, error))
        setStatus ("Loaded " + name + ".");
    else if (error == QuendralMidi::loadedButGlobalNotWritten)
        setStatus ("Loaded " + name +
                   ". Warning: the global MIDI map could not be written, so other "
                   "instances keep the previous GLOBAL map.");
    else
        setStatus ("Load failed: " + error);
    refresh();
}

//==============================================================================
void MidiSettingsPage::resized()
{
    // Pieces are cut off one rectangle from the outside in, so the order decides the layout.
    // Within a bar the first piece taken sits furthest right, and the title or the name field gets
    // what is left.
    auto area = getLocalBounds().reduced (18, 10);

    auto top = area.removeFromTop (32);
    clearAllButton.setBounds (fromRight (top, 96));
    autoCcButton.setBounds (fromRight (top, 86));
    scopeButton.setBounds (fromRight (top, 150));
    titleLabel.setBounds (top);

    infoLabel.setBounds (area.removeFromTop (36));

    auto bar = area.removeFromTop (32);
    folderButton.setBounds (fromRight (bar, 76));
    loadMapButton.setBounds (fromRight (bar, 96));
    saveMapButton.setBounds (fromRight (bar, 96));
    mapNameEditor.setBounds (bar.reduced (2, 3));

    auto strip = area.removeFromBottom (30);
    // The status gets the whole strip before the buttons are cut from it, and the question gets
    // the rest. In a strip 600 wide that is 600 - 86 - 110 = 404.
    statusLabel.setBounds (strip);
    cancelButton.setBounds (fromRight (strip, 86));
    confirmButton.setBounds (fromRight (strip, 110));
    confirmLabel.setBounds (strip);

    area.removeFromTop (4);
    headerBounds = area.removeFromTop (20);

    viewport.setBounds (area.reduced (1, 2));

    // Room for the scroll bar is left whether or not it shows, and in a narrow page the rows stop
    // shrinking at minimumContentWidth.
    const int contentWidth =
        juce::jmax (minimumContentWidth, viewport.getWidth() - viewport.getScrollBarThickness());
    rowContainer.setSize (contentWidth, rowHeight * QuendralMidi::slotCapacity);
    for (int i = 0; i < (int) rows.size(); ++i)
        rows[(size_t) i]->setBounds (0, rowHeight * i, contentWidth, rowHeight);
}

void MidiSettingsPage::paint (juce::Graphics& g)
{
    // Child components are drawn over the page, so the frame reaches 1 beyond the viewport to stay
    // visible around it.
    auto frame = viewport.getBounds().toFloat().expanded (1.0f);
    frame.setSize (juce::jmax (0.0f, frame.getWidth()), juce::jmax (0.0f, frame.getHeight()));
    g.setColour (QuenTheme::remapColour (juce::Colour (0xff070a14)));
    g.fillRoundedRectangle (frame, 5.0f);
    g.setColour (QuenTheme::remapColour (juce::Colour (0xff365d8f)).withAlpha (0.8f));
    g.drawRoundedRectangle (frame, 5.0f, 1.0f);

    g.setFont (juce::Font (10.5f, juce::Font::bold));
    g.setColour (QuenTheme::remapColour (juce::Colour (0xffa8c9ea)).withAlpha (0.8f));

    // Starts 8 in and ends 8 short of the scroll bar's width. With a header 700 wide and a bar of
    // 10 this gives 700 - 16 - 10 = 674, running from 8 to 682.
    auto headings = headerBounds.withTrimmedLeft (8).withWidth (
        juce::jmax (0, headerBounds.getWidth() - 16 - viewport.getScrollBarThickness()));
    const auto centred = [&g] (juce::Rectangle<int> r, const char* text)
    { g.drawText (text, r, juce::Justification::centred, true); };
    // Columns are cut from the right, so these calls run against the reading order. An empty text
    // still uses up its width and keeps the later headings in place. With the gap, 60 + 68 + 62 +
    // 78 + 70 + 50 + 6 = 394 is gone before the controller column.
    centred (headings.removeFromRight (60), "");
    centred (headings.removeFromRight (68), "");
    centred (headings.removeFromRight (62), "");
    centred (headings.removeFromRight (78), "CHANNEL");
    centred (headings.removeFromRight (70), "");
    centred (headings.removeFromRight (50), "TARGET");
    headings.removeFromRight (6);
    g.drawText ("CONTROLLER", headings.removeFromRight (Row::controllerColumnWidth),
                juce::Justification::centredLeft, true);
    // The number takes 30 at the left and the parameter heading gets the remainder, so that column
    // absorbs a change in page width.
    g.drawText ("#", headings.removeFromLeft (30), juce::Justification::centredLeft, true);
    g.drawText ("PARAMETER", headings, juce::Justification::centredLeft, true);
}
} // namespace Quendral
