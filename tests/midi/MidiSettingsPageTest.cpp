/*
 * Drives the MIDI settings page through its buttons and through the handlers that receive menu
 * results, then compares its status line, confirmation bar and rows with the slots, the undo
 * history and the files on disk. An action that replaces data opens a question first, and a second
 * click on the bar's button carries it out. Popup menus are not clicked: the tests pass the result
 * number to handleScopeChoice(), handleLoadChoice() or handleSetChoice(), where 0 stands for a
 * dismissed menu and entries count from 1. The page has to be made before its buttons and fields
 * are looked up.
 */
#include "midi/MidiSettingsPageTestSupport.h"

#include "core/ParameterEdits.h"

namespace
{
using quendral::test::allItems;
using quendral::test::MenuEntry;
using quendral::test::MidiSettingsPageTest;
using quendral::test::topLevelItems;
using QuendralMidi::Scope;

//==============================================================================
TEST_F (MidiSettingsPageTest, SaveAsksBeforeOverwritingAndWritesNothingUntilOverwrite)
{
    auto& p = makePage();

    // A name of spaces is stopped by the page itself, so the text lacks the "Save failed:" that
    // the manager's refusals get.
    typeMapName ("   ");
    click (pageButton ("SAVE MAP"));
    EXPECT_EQ (p.getStatusText(), "Enter a map name before saving.");
    EXPECT_TRUE (midi().listMaps().isEmpty());

    map (0, cutoff, 74);
    typeMapName ("  Studio: Keys  ");
    click (pageButton ("SAVE MAP"));
    EXPECT_FALSE (p.isConfirmationOpen());
    EXPECT_EQ (p.getStatusText(), "Saved Studio Keys.qdmidimap.");
    // The field takes over the cleaned name, so the user sees what the file is really called.
    EXPECT_EQ (mapNameField().getText(), "Studio Keys");
    const auto file = mapFile ("Studio Keys");
    ASSERT_TRUE (file.existsAsFile());

    juce::MemoryBlock before;
    ASSERT_TRUE (file.loadFileAsData (before));
    // Compares the file with the bytes of the first save. A file that can no longer be read counts
    // as changed.
    const auto unchanged = [&]
    {
        juce::MemoryBlock now;
        return file.loadFileAsData (now) && now == before;
    };

    // Makes the current map differ from the file, so a save that went ahead without waiting for
    // OVERWRITE would change the bytes.
    map (1, resonance, 71);
    click (pageButton ("SAVE MAP"));
    ASSERT_TRUE (p.isConfirmationOpen());
    EXPECT_EQ (p.getConfirmationQuestion(), "The map 'Studio Keys' already exists. Overwrite it?");
    // The question takes the place of the status line while it is open, and CANCEL brings the line
    // back.
    EXPECT_FALSE (statusLabelVisible());
    EXPECT_TRUE (unchanged());

    click (pageButton ("CANCEL"));
    EXPECT_FALSE (p.isConfirmationOpen());
    EXPECT_TRUE (statusLabelVisible());
    EXPECT_TRUE (unchanged());

    // Another action drops the question without running it; a new question replaces it.
    click (pageButton ("SAVE MAP"));
    ASSERT_TRUE (p.isConfirmationOpen());
    click (pageButton ("CLEAR ALL"));
    EXPECT_EQ (p.getConfirmationQuestion(), "Clear all 32 slots of the INSTANCE map?");
    // The button of the dropped question has to be gone. If it were still there, a click could run
    // the save after the user had moved on.
    EXPECT_EQ (pageButton ("OVERWRITE"), nullptr);
    click (pageButton ("CANCEL"));
    EXPECT_TRUE (unchanged());
    // Both assignments are still there, so the cancelled CLEAR ALL did nothing either.
    EXPECT_EQ (midi().countMappedSlots(), 2);

    click (pageButton ("SAVE MAP"));
    click (pageButton ("OVERWRITE"));
    EXPECT_FALSE (p.isConfirmationOpen());
    // The counterpart to the checks above: the comparison does notice a real write.
    EXPECT_FALSE (unchanged());
    EXPECT_EQ (p.getStatusText(), "Saved Studio Keys.qdmidimap.");
}

TEST_F (MidiSettingsPageTest, ANameThatCleaningEmptiesIsRefusedByTheManager)
{
    auto& p = makePage();
    // The field is not blank, so the page's own check lets it pass. The manager then finds nothing
    // left after cleaning, and its message appears behind "Save failed:".
    typeMapName ("::::");
    click (pageButton ("SAVE MAP"));
    EXPECT_EQ (p.getStatusText(), "Save failed: Enter a MIDI map name.");
}

//==============================================================================
struct ScopeCase
{
    // Shown with a failing check, so the row of the table can be found.
    const char* name;
    // The scope the instance is in when the menu result arrives.
    Scope from;
    // Decides whether choosing GLOBAL leads to the second question or changes the scope at once.
    bool globalFileExists;
    // The scope menu numbers GLOBAL 1, INSTANCE 2 and PRESET 3, with 0 for a dismissed menu. In
    // the second menu 1 uses the existing map, 2 replaces it and 3 cancels. As 0 is taken as a
    // marker, the dismissed case passes -1.
    int scopeChoice, globalChoice; // globalChoice 0: no second menu expected
    Scope expected;
    const char* status; // empty: the status line stays empty
};

// Runs each way through the scope menu against a fresh set of files. Two maps are kept apart by
// their contents: resonance on controller 40 is in the global file, cutoff on 74 is the current
// map. Whichever of them ends up in slot 0 tells which one won.
TEST_F (MidiSettingsPageTest, ScopeMenuTable)
{
    const ScopeCase cases[] = {
        { "same scope", Scope::INSTANCE, false, 2, 0, Scope::INSTANCE, "" },
        { "dismissed", Scope::INSTANCE, false, 0, 0, Scope::INSTANCE, "" },
        { "to preset", Scope::INSTANCE, false, 3, 0, Scope::PRESET, "Mapping scope changed to PRESET." },
        { "to instance", Scope::PRESET, false, 2, 0, Scope::INSTANCE, "Mapping scope changed to INSTANCE." },
        { "to global, no file", Scope::INSTANCE, false, 1, 0, Scope::GLOBAL,
          "Mapping scope changed to GLOBAL." },
        { "global exists, use it", Scope::INSTANCE, true, 1, 1, Scope::GLOBAL,
          "Mapping scope changed to GLOBAL." },
        { "global exists, replace", Scope::INSTANCE, true, 1, 2, Scope::GLOBAL,
          "Mapping scope changed to GLOBAL." },
        { "global exists, cancel", Scope::INSTANCE, true, 1, 3, Scope::INSTANCE, "" },
        { "global exists, dismissed", Scope::PRESET, true, 1, -1, Scope::PRESET, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Choosing GLOBAL with a file present opens a real popup menu, which needs a display.
        // Without one these cases are left out.
        if (c.globalFileExists && !quendral::test::hasDisplay())
            continue;
        // Removes what the case before left behind, above all a global file, which would change
        // the path taken.
        removeMidiFilesAndReopen();
        if (c.globalFileExists)
        {
            // Entering GLOBAL is the way to create the file, and the edit that follows is written
            // to it at once.
            ASSERT_TRUE (midi().setScope (Scope::GLOBAL, false).wasOk());
            map (3, resonance, 40); // what the global file holds
        }
        // The scope must leave GLOBAL before clearAll(). In the other order the clearing would
        // empty the global file that was just prepared.
        ASSERT_TRUE (midi().setScope (c.from, false).wasOk());
        midi().clearAll();
        map (0, cutoff, 74); // the current map

        auto& p = makePage();
        p.handleScopeChoice (c.scopeChoice);
        if (c.globalChoice != 0)
        {
            // The three-way question is a real menu; the test answers it in its place.
            juce::PopupMenu::dismissAllActiveMenus();
            // Answers the question directly, after the open menu has been dismissed.
            p.handleGlobalEntryChoice (c.globalChoice);
        }

        EXPECT_EQ (midi().getScope(), c.expected);
        EXPECT_EQ (p.getStatusText(), c.status);
        // The button has to match the scope in use, also where the change was cancelled and the
        // old scope stays.
        EXPECT_EQ (scopeButtonText(), "SCOPE: " + QuendralMidi::scopeName (c.expected));
        // Map files are renumbered from slot 0 when they are read.
        const auto first = midi().getSlot (0);
        // Resonance was stored in slot 3 and is found in slot 0, so it was read from the file and
        // not left over.
        if (c.globalChoice == 1)
        {
            EXPECT_EQ (first.target, targetOf (resonance)) << "the existing global map is used";
            EXPECT_EQ (first.controller, 40);
        }
        // Without a global file there is nothing to ask about. Entering GLOBAL then has the same
        // effect as choosing to replace: the current map is written.
        if (c.globalChoice == 2 || (c.expected == Scope::GLOBAL && !c.globalFileExists))
        {
            EXPECT_EQ (first.target, targetOf (cutoff)) << "the current map becomes the global map";
            EXPECT_TRUE (globalFile().loadFileAsString().contains (cutoff));
        }
    }
}

TEST_F (MidiSettingsPageTest, AScopeChangeThatFailedSaysSoInTheStatus)
{
    auto& p = makePage();
    globalFile().createDirectory(); // the global map path is a folder

    // The write fails but the scope changes all the same, so the status has to report both and
    // must not read like a plain success.
    p.handleScopeChoice (1);
    EXPECT_EQ (midi().getScope(), Scope::GLOBAL);
    EXPECT_NE (p.getStatusText(), "Mapping scope changed to GLOBAL.");
    EXPECT_TRUE (p.getStatusText().contains ("GLOBAL")) << p.getStatusText();
    EXPECT_TRUE (p.getStatusText().endsWith ("Could not write the global MIDI map.")) << p.getStatusText();

    // Copying to GLOBAL fails the same way and leaves the scope alone.
    ASSERT_TRUE (midi().setScope (Scope::PRESET, false).wasOk());
    // Choice 4 copies the current map to the global file without entering GLOBAL. It replaces
    // shared data and so asks first.
    p.handleScopeChoice (4);
    ASSERT_TRUE (p.isConfirmationOpen());
    EXPECT_EQ (p.getConfirmationQuestion(), "Replace the shared GLOBAL map with the current assignments?");
    click (pageButton ("SET GLOBAL"));
    EXPECT_EQ (p.getStatusText(), "Global save failed: Could not write the global MIDI map.");
    EXPECT_EQ (midi().getScope(), Scope::PRESET);

    // Once the folder is out of the way the same steps succeed, which ties the failure above to
    // the write. The scope is PRESET in both outcomes.
    globalFile().deleteRecursively();
    p.handleScopeChoice (4);
    click (pageButton ("SET GLOBAL"));
    EXPECT_EQ (p.getStatusText(), "Current map copied to GLOBAL.");
    EXPECT_EQ (midi().getScope(), Scope::PRESET);
}

//==============================================================================
TEST_F (MidiSettingsPageTest, LoadAsksInEveryScopeAndLoadsOnlyOnLoad)
{
    // Saved from slot 5, so after loading it appears in slot 0, the slot that holds controller 74
    // before the load.
    map (5, resonance, 40);
    juce::String error;
    ASSERT_TRUE (midi().saveMap ("Pads", true, error)) << error;

    for (const auto scope : { Scope::INSTANCE, Scope::PRESET, Scope::GLOBAL })
    {
        SCOPED_TRACE (QuendralMidi::scopeName (scope).toStdString());
        ASSERT_TRUE (midi().setScope (scope, false).wasOk());
        // Each round starts from controller 74 in slot 0, so the map loaded in the previous round
        // cannot pass for a new load.
        midi().clearAll();
        map (0, cutoff, 74);

        auto& p = makePage();
        const auto names = midi().listMaps();
        ASSERT_EQ (names, juce::StringArray ({ "Pads" }));
        // Menu results count from 1, so 1 picks names[0]. The list goes along with the result,
        // which ties the number to the names that were shown.
        p.handleLoadChoice (names, 1);
        ASSERT_TRUE (p.isConfirmationOpen());
        if (scope == Scope::GLOBAL)
        {
            // In GLOBAL scope the question must say that other instances lose their map too.
            EXPECT_EQ (p.getConfirmationQuestion(),
                       "Load 'Pads' and replace the GLOBAL map shared by other instances?");
        }
        else
            EXPECT_TRUE (p.getConfirmationQuestion().startsWith ("Load 'Pads' and replace"));
        EXPECT_EQ (midi().getSlot (0).controller, 74) << "nothing is loaded before LOAD";

        click (pageButton ("LOAD"));
        EXPECT_EQ (p.getStatusText(), "Loaded Pads.");
        EXPECT_EQ (midi().getSlot (0).controller, 40);
        EXPECT_EQ (midi().getScope(), scope);
        // The row shows the loaded assignment without an explicit refresh() from the test.
        EXPECT_EQ (p.getRow (0).getControllerText(), "CC 40 (omni)");

        // Results outside the list are ignored.
        p.handleLoadChoice (names, 0);
        p.handleLoadChoice (names, 2);
        EXPECT_FALSE (p.isConfirmationOpen());
    }
}

TEST_F (MidiSettingsPageTest, EveryListedNameLoadsTheFileItNames)
{
    // Saves under a plain name and then renames the file, because saving would clean the special
    // characters out of the name. This imitates files that a user copied into the folder.
    const auto writeMap = [this] (const juce::String& fileName, int controller)
    {
        midi().clearAll();
        map (0, cutoff, controller);
        juce::String error;
        // An assertion inside a lambda leaves the lambda alone, so a failure here is recorded and
        // the test goes on.
        ASSERT_TRUE (midi().saveMap ("Scratch", true, error)) << error;
        ASSERT_TRUE (mapFile ("Scratch").moveFileTo (mapFile (fileName)));
    };
    // The escaped bytes are the UTF-8 form of an en dash.
    writeMap (juce::String::fromUTF8 ("Launch \xe2\x80\x93 Set 1"), 11);
    // Differs from the next name by its comma alone. The controllers 12 and 13 would show if one
    // name led to the other's file.
    writeMap ("my,map", 12);
    writeMap ("mymap", 13);
    writeMap ("Set (B) 2", 14);
    midi().clearAll();

    auto& p = makePage();
    const auto names = midi().listMaps();
    // The names with the dash and the comma are left out, so the list offers names whose file can
    // be found again.
    EXPECT_EQ (names, juce::StringArray ({ "mymap", "Set (B) 2" }));
    for (int i = 0; i < names.size(); ++i)
    {
        p.handleLoadChoice (names, i + 1);
        click (pageButton ("LOAD"));
        EXPECT_EQ (p.getStatusText(), "Loaded " + names[i] + ".");
        EXPECT_EQ (midi().getMapName(), names[i]);
        // The controller proves that the right file was read, which the status text and the name
        // alone would not.
        EXPECT_EQ (midi().getSlot (0).controller, names[i] == "mymap" ? 13 : 14);
    }
}

TEST_F (MidiSettingsPageTest, ALoadThatCouldNotWriteTheGlobalMapIsAWarningNotAFailure)
{
    map (5, resonance, 40);
    juce::String error;
    ASSERT_TRUE (midi().saveMap ("Pads", true, error)) << error;
    // GLOBAL has to be entered while its file can still be written. Otherwise this step would fail
    // and not the load.
    ASSERT_TRUE (midi().setScope (Scope::GLOBAL, false).wasOk());
    globalFile().deleteFile();
    // A folder at the file's path makes the write fail after the map has been taken over.
    globalFile().createDirectory();

    auto& p = makePage();
    p.handleLoadChoice ({ "Pads" }, 1);
    click (pageButton ("LOAD"));
    // The manager returns false here although the slots were replaced. The page has to tell this
    // apart from a refused file and say that the map was loaded.
    EXPECT_TRUE (p.getStatusText().startsWith ("Loaded Pads.")) << p.getStatusText();
    EXPECT_TRUE (p.getStatusText().contains ("Warning")) << p.getStatusText();
    EXPECT_FALSE (p.getStatusText().contains ("Load failed"));
    EXPECT_EQ (midi().getSlot (0).controller, 40);

    // A real failure still says so.
    mapFile ("Pads").replaceWithText ("not xml");
    p.handleLoadChoice ({ "Pads" }, 1);
    click (pageButton ("LOAD"));
    // The text cannot be parsed, so this time nothing is loaded and no "Loaded" may appear.
    EXPECT_TRUE (p.getStatusText().startsWith ("Load failed: ")) << p.getStatusText();
}

TEST_F (MidiSettingsPageTest, LoadWithoutMapsSaysWhereMapsGo)
{
    auto& p = makePage();
    // With no maps to choose from, the click gives advice in place of a menu.
    click (pageButton ("LOAD MAP"));
    EXPECT_EQ (p.getStatusText(),
               "No saved maps found. Save a map first, or copy .qdmidimap files into the MIDI Maps folder.");
}

//==============================================================================
TEST_F (MidiSettingsPageTest, AutoCcAndClearAllAskFirst)
{
    // The page gets its defaults from outside: a function that builds the assignments and a
    // sentence that is added to the question.
    Quendral::MidiSettingsPage::Options options;
    options.autoAssignments = [] { return Quendral::makeAutoAssignments (Quendral::AutoCcIds::standard()); };
    options.autoCcDescription = "Assigns the defaults.";
    auto& p = makePage (std::move (options));

    click (pageButton ("AUTO CC"));
    EXPECT_EQ (p.getConfirmationQuestion(), "AUTO CC replaces the first slots. Assigns the defaults.");
    // The question alone must not assign anything.
    EXPECT_EQ (midi().countMappedSlots(), 0);
    click (pageButton ("ASSIGN"));
    // Asks the same source as the page for the number, so the test stays right when the set of
    // defaults changes.
    const int expected = (int) Quendral::makeAutoAssignments (Quendral::AutoCcIds::standard()).size();
    EXPECT_EQ (p.getStatusText(), "AUTO CC assigned " + juce::String (expected) +
                                      " controllers. Undo restores the previous map.");
    EXPECT_EQ (midi().countMappedSlots(), expected);

    midi().setMapName ("Keys");
    p.timerCallback();
    // GLOBAL scope brings up the longer wording, with the warning about other instances.
    ASSERT_TRUE (midi().setScope (Scope::GLOBAL, false).wasOk());
    click (pageButton ("CLEAR ALL"));
    EXPECT_EQ (p.getConfirmationQuestion(),
               "Clear all 32 slots of the GLOBAL map? Other instances share this map.");
    click (pageButton ("CLEAR ALL")); // the bar's own button now carries the same text
    EXPECT_EQ (p.getStatusText(), "All MIDI assignments cleared.");
    EXPECT_EQ (midi().countMappedSlots(), 0);
    // Clearing drops the map's name as well, and the field follows, since an empty map is no
    // longer the one that was saved.
    EXPECT_EQ (midi().getMapName(), "");
    EXPECT_EQ (mapNameField().getText(), "");

    EXPECT_EQ (processor->undoManager.getUndoDescription(), "Clear MIDI assignments");
    EXPECT_TRUE (processor->undoManager.undo());
    // One undo brings back all the assignments, so clearing is a single step.
    EXPECT_EQ (midi().countMappedSlots(), expected);

    // A knob edit still waiting in the parameter state stays out of the CLEAR ALL step.
    parameter (resonance).setValueNotifyingHost (0.9f);
    // Two clicks on purpose: the first opens the question, the second presses the bar's button
    // with the same text.
    click (pageButton ("CLEAR ALL"));
    click (pageButton ("CLEAR ALL"));
    // Brings a parameter change that is still waiting into the undo history. If the knob edit had
    // been held back until now, it could land in the CLEAR ALL step, and the undo below would take
    // back 0.9 too.
    Quendral::flushParameterChanges (processor->parameters);
    EXPECT_EQ (processor->undoManager.getUndoDescription(), "Clear MIDI assignments");
    EXPECT_TRUE (processor->undoManager.undo());
    EXPECT_EQ (midi().countMappedSlots(), expected);
    EXPECT_FLOAT_EQ (value (resonance), 0.9f);
}

TEST_F (MidiSettingsPageTest, AutoCcWithoutAProviderAssignsNothing)
{
    // Made without options, so there is no function to supply assignments.
    auto& p = makePage();
    map (0, cutoff, 74);
    click (pageButton ("AUTO CC"));
    click (pageButton ("ASSIGN"));
    EXPECT_EQ (p.getStatusText(), "AUTO CC assigned 0 controllers. Undo restores the previous map.");
    // With zero assignments the existing slot survives, although the question speaks of replacing.
    EXPECT_EQ (midi().getSlot (0).controller, 74);
}

//==============================================================================
TEST_F (MidiSettingsPageTest, RefreshTableShowsEachSlotStateAndWritesNothing)
{
    auto& p = makePage();
    const auto& targets = midi().getTargets();
    // Builds the text expected before the colon: the section alone, or "section / sub-group" where
    // the target has one.
    const auto section = [&] (const char* id)
    {
        const auto& t = targets[(size_t) targetOf (id)];
        return t.subGroup.isEmpty() ? t.section : t.section + " / " + t.subGroup;
    };
    const auto name = [&] (const char* id) { return targets[(size_t) targetOf (id)].name; };

    map (1, cutoff, 74, 3, true, false);
    map (2, start, QuendralMidi::pitchBendController);
    // Setting the target with the last argument true also starts learning, which gives the table
    // its fourth kind of slot.
    ASSERT_TRUE (midi().setSlotTarget (3, resonance, true)); // learning

    struct Expected
    {
        // Also the row's index and the trace text of a failing check.
        int slot;
        juce::String parameter, controller, learnText;
        // Combo box ids have to differ from 0, which JUCE uses for "nothing selected". The id is
        // therefore the channel plus one: omni is 1 and channel 3 is 4.
        int channelId;
        // The last flag covers the channel box, INVERT, PICKUP and CLEAR. SET and LEARN stay
        // enabled on an empty slot too.
        bool invert, pickup, enabled;
    };
    // One row for each state: empty, a controller on a channel, pitch bend, and learning. The
    // empty and the learning slot show pickup on, the default of a slot that has not been set
    // otherwise.
    const Expected table[] = {
        { 0, "(empty - click SET)", "-", "LEARN", 1, false, true, false },
        { 1, section (cutoff) + ":  " + name (cutoff), "CC 74 (ch 3)", "LEARN", 4, true, false, true },
        { 2, section (start) + ":  " + name (start), "Pitch Bend (omni)", "LEARN", 1, false, false, true },
        { 3, section (resonance) + ":  " + name (resonance), "MOVE A CONTROLLER...", "CANCEL", 1, false, true,
          true },
    };

    // Taken after the setup and before the refreshes, so a change to either can come from the page
    // alone.
    const auto generation = midi().getGeneration();
    const auto undoDescriptions = processor->undoManager.getUndoDescriptions();
    // Filling boxes and toggles can notify their listeners, and those write to the slot.
    // Refreshing repeatedly must set off no such write, or merely showing the page would add undo
    // steps.
    p.refresh();
    p.refresh();
    p.timerCallback();

    for (const auto& e : table)
    {
        SCOPED_TRACE (e.slot);
        auto& row = p.getRow (e.slot);
        EXPECT_EQ (row.getParameterText(), e.parameter);
        EXPECT_EQ (row.getControllerText(), e.controller);
        EXPECT_EQ (row.showsLearning(), e.slot == 3);
        ASSERT_NE (rowButton (row, e.learnText), nullptr);
        EXPECT_TRUE (rowButton (row, e.learnText)->isEnabled());
        EXPECT_TRUE (rowButton (row, "SET")->isEnabled());
        EXPECT_EQ (channelBox (row).getSelectedId(), e.channelId);
        EXPECT_EQ (rowButton (row, "INVERT")->getToggleState(), e.invert);
        EXPECT_EQ (rowButton (row, "PICKUP")->getToggleState(), e.pickup);
        for (const auto* c : std::initializer_list<const juce::Component*> {
                 &channelBox (row), rowButton (row, "INVERT"), rowButton (row, "PICKUP"),
                 rowButton (row, "CLEAR") })
            EXPECT_EQ (c->isEnabled(), e.enabled);
    }

    EXPECT_EQ (midi().getGeneration(), generation);
    EXPECT_EQ (processor->undoManager.getUndoDescriptions(), undoDescriptions);
    // Refreshing must not end a learn that is waiting for a controller.
    EXPECT_EQ (midi().learningSlot(), 3);
}

TEST_F (MidiSettingsPageTest, OnlyTheLearningRowIsFramedInTheAccent)
{
    auto& p = makePage();
    map (0, cutoff, 74);
    ASSERT_TRUE (midi().setSlotTarget (1, resonance, true));
    p.refresh();

    // The frame's top edge, clear of the row's texts and controls.
    const auto accentPixels = [] (Quendral::MidiSettingsPage::Row& row)
    {
        // The strip is 200 pixels wide and 3 high, so a frame line along the top gives about 200
        // matching pixels.
        const auto image = quendral::test::paintComponent (row, { 10, 0, 200, 3 });
        const auto accent = QuendralMidi::learnAccentColour();
        // Counts near matches of the accent colour and skips mostly transparent pixels, which
        // leaves room for blended edges.
        return quendral::test::countPixels (
            image, [&] (juce::Colour c)
            { return c.getFloatAlpha() > 0.5f && quendral::test::coloursClose (c, accent, 40); });
    };
    // Row 1 is learning. Row 0 is mapped and row 2 is empty, and neither may show a single accent
    // pixel.
    EXPECT_GT (accentPixels (p.getRow (1)), 150);
    EXPECT_EQ (accentPixels (p.getRow (0)), 0);
    EXPECT_EQ (accentPixels (p.getRow (2)), 0);
}

TEST_F (MidiSettingsPageTest, RowsFillTheListAndNeverShrinkBelowTheirControls)
{
    auto& p = makePage();
    // Page margins 18 + 18, the list frame 1 + 1, and the vertical scroll bar.
    const int scrollBar = p.getLookAndFeel().getDefaultScrollbarWidth();
    // At 900 the row takes the width that is left. At 500 that would be less than the controls
    // need, so the row stays at 700 and is wider than the page.
    for (const auto [pageWidth, rowWidth] :
         { std::pair { 900, 900 - 36 - 2 - scrollBar }, std::pair { 500, 700 } })
    {
        p.setSize (pageWidth, 640);
        // The last row also tests the stacking: with 31 rows of 32 pixels above it, its top lies
        // at 992.
        auto& last = p.getRow (QuendralMidi::slotCapacity - 1);
        EXPECT_EQ (last.getWidth(), rowWidth) << pageWidth;
        EXPECT_EQ (last.getBounds(), juce::Rectangle<int> (0, 31 * 32, rowWidth, 32));
        // The controls keep to the right-hand 388 pixels inside the row's margin.
        EXPECT_EQ (rowButton (last, "SET")->getX(), rowWidth - 8 - 388 + 2);
        // The 8 is the row's margin and the 2 the gap around a button. In a 700 pixel row SET
        // begins at 306 and CLEAR ends at 690.
        EXPECT_EQ (rowButton (last, "CLEAR")->getRight(), rowWidth - 8 - 2);
    }
}

TEST_F (MidiSettingsPageTest, RowEditsAreNamedUndoSteps)
{
    auto& p = makePage();
    map (4, cutoff, 74, 3);
    p.refresh();
    auto& row = p.getRow (4);

    // The synchronous notification runs the row's handler before the call returns, so the slot can
    // be checked on the next line.
    channelBox (row).setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (midi().getSlot (4).channel, 0) << "OMNI writes channel 0";
    EXPECT_EQ (processor->undoManager.getUndoDescription(), "MIDI channel");

    clickToggle (*rowButton (row, "INVERT"));
    EXPECT_TRUE (midi().getSlot (4).invert);
    EXPECT_EQ (processor->undoManager.getUndoDescription(), "MIDI invert");

    clickToggle (*rowButton (row, "PICKUP"));
    EXPECT_TRUE (midi().getSlot (4).pickup);
    EXPECT_EQ (processor->undoManager.getUndoDescription(), "MIDI pickup");
    // The flag edits change one field and must carry the controller over.
    EXPECT_EQ (midi().getSlot (4).controller, 74);

    // Takes back PICKUP and leaves INVERT on, so the two clicks are separate steps.
    ASSERT_TRUE (processor->undoManager.undo());
    EXPECT_FALSE (midi().getSlot (4).pickup);
    EXPECT_TRUE (midi().getSlot (4).invert);

    // A knob edit still waiting in the parameter state is not filed under the row's step.
    parameter (resonance).setValueNotifyingHost (0.9f);
    // Id 3 stands for channel 2. The undo has to return to 0, the omni value chosen earlier.
    channelBox (row).setSelectedId (3, juce::sendNotificationSync);
    Quendral::flushParameterChanges (processor->parameters);
    EXPECT_EQ (processor->undoManager.getUndoDescription(), "MIDI channel");
    ASSERT_TRUE (processor->undoManager.undo());
    EXPECT_EQ (midi().getSlot (4).channel, 0);
    // The undo of the channel step must leave the knob where it is, which fails if both changes
    // share one step.
    EXPECT_FLOAT_EQ (value (resonance), 0.9f);

    // A slot that lost its target meanwhile is not written.
    midi().deleteSlot (4);
    const auto generation = midi().getGeneration();
    // The row has not been refreshed, so it still offers the box for a slot that is now empty. The
    // handler has to look at the slot itself before it writes.
    channelBox (row).setSelectedId (6, juce::sendNotificationSync);
    EXPECT_EQ (midi().getGeneration(), generation);
    // The box falls back to the entry that an empty slot shows, and does not keep the refused
    // choice.
    EXPECT_EQ (channelBox (row).getSelectedId(), 1);
}

TEST_F (MidiSettingsPageTest, LearnAndClearOnARow)
{
    auto& p = makePage();
    // The button can be pressed on an empty slot, but it explains what is missing and starts
    // nothing. Texts count slots from 1, so slot 0 is "Slot 1", and -1 means that no slot is
    // learning.
    click (rowButton (p.getRow (0), "LEARN"));
    EXPECT_EQ (p.getStatusText(), "Slot 1 has no parameter yet - click SET first.");
    EXPECT_EQ (midi().learningSlot(), -1);

    map (0, cutoff, 74);
    map (1, resonance, 71);
    // The slots were mapped behind the page's back, so the rows are brought up to date before they
    // are used.
    p.refresh();
    click (rowButton (p.getRow (0), "LEARN"));
    EXPECT_EQ (p.getStatusText(), "Slot 1: move a MIDI controller...");
    EXPECT_EQ (midi().learningSlot(), 0);
    // The same button now reads CANCEL, so the test looks it up by its new text.
    EXPECT_NE (rowButton (p.getRow (0), "CANCEL"), nullptr);

    click (rowButton (p.getRow (1), "LEARN"));
    // There is one learning slot at a time, so the learn on slot 0 ends without a CANCEL.
    EXPECT_EQ (midi().learningSlot(), 1) << "LEARN on another slot moves the learn there";
    click (rowButton (p.getRow (1), "CANCEL"));
    EXPECT_EQ (p.getStatusText(), "MIDI Learn cancelled.");
    EXPECT_EQ (midi().learningSlot(), -1);

    click (rowButton (p.getRow (0), "CLEAR"));
    EXPECT_FALSE (midi().getSlot (0).hasTarget());
    EXPECT_EQ (p.getRow (0).getParameterText(), "(empty - click SET)");
    EXPECT_EQ (processor->undoManager.getUndoDescription(), "Delete MIDI assignment");
}

//==============================================================================
TEST_F (MidiSettingsPageTest, SetMenuListsSectionsWithTicksAndControllers)
{
    auto& p = makePage();
    map (0, cutoff, 20);
    // Held by another slot than the one the menu is made for, to tell the tick from the controller
    // mark.
    map (1, start, QuendralMidi::pitchBendController);

    const auto menu = p.createSetMenu (0);
    const auto top = topLevelItems (menu);
    ASSERT_FALSE (top.empty());
    EXPECT_TRUE (top.front().isSectionHeader);
    EXPECT_EQ (top.front().text, "SLOT 1: CHOOSE A PARAMETER");

    // Sections in catalogue order of first appearance, one sub-menu each.
    juce::StringArray sections;
    // Works out the expected order from the catalogue itself, so the test does not depend on a
    // fixed list of sections.
    for (const auto& t : midi().getTargets())
        if (!sections.contains (t.section))
            sections.add (t.section);
    juce::StringArray shown;
    // Starts at 1 because the first entry is the header.
    for (size_t i = 1; i < top.size(); ++i)
    {
        EXPECT_TRUE (top[i].hasSubMenu);
        shown.add (top[i].text);
    }
    EXPECT_EQ (shown, sections);

    const auto items = allItems (menu);
    // Finds an entry by its id, the target's index plus one, as 0 is kept for a dismissed menu. If
    // none is found, the empty entry makes the comparisons fail.
    const auto textOf = [&] (const char* id)
    {
        const int itemId = targetOf (id) + 1;
        for (const auto& item : items)
            if (item.id == itemId)
                return item;
        return MenuEntry {};
    };
    const auto& targets = midi().getTargets();
    EXPECT_EQ (textOf (cutoff).text, targets[(size_t) targetOf (cutoff)].name + "   [CC20]");
    // The tick marks the target of slot 0, for which the menu was made. Start is mapped in slot 1,
    // so it shows its controller but has no tick.
    EXPECT_TRUE (textOf (cutoff).ticked);
    EXPECT_EQ (textOf (start).text, targets[(size_t) targetOf (start)].name + "   [PB]");
    EXPECT_FALSE (textOf (start).ticked);
    EXPECT_EQ (textOf (resonance).text, targets[(size_t) targetOf (resonance)].name);
    // Targets at all depths are counted, so one that was lost or listed twice while building the
    // sub-menus would show.
    EXPECT_EQ ((int) items.size(), (int) targets.size()) << "every target once";

    // A section with named sub-groups nests them; FILTER has none and lists its targets directly.
    const auto hasNested = [] (const MenuEntry& section)
    {
        return std::any_of (section.children.begin(), section.children.end(),
                            [] (const MenuEntry& e) { return e.hasSubMenu; });
    };
    for (size_t i = 1; i < top.size(); ++i)
    {
        if (top[i].text == "FILTER")
        {
            EXPECT_FALSE (hasNested (top[i]));
        }
        if (top[i].text == "MODULATION")
        {
            EXPECT_TRUE (hasNested (top[i]));
        }
    }
}

TEST_F (MidiSettingsPageTest, ChoosingATargetHeldByAnotherSlotMovesIt)
{
    auto& p = makePage();
    map (0, cutoff, 20);
    map (5, resonance, 71, 2);

    // Choices are the target's index plus one, matching the ids in the menu.
    p.handleSetChoice (0, targetOf (resonance) + 1);
    EXPECT_EQ (midi().getSlot (0).target, targetOf (resonance));
    EXPECT_EQ (midi().getSlot (0).controller, 20) << "the slot keeps its controller";
    // A target belongs to one slot at most, so slot 5 has to give it up. It is emptied altogether,
    // and its controller 71 does not move along.
    EXPECT_FALSE (midi().getSlot (5).hasTarget());
    EXPECT_EQ (midi().getSlot (5).controller, -1);
    const auto& name = midi().getTargets()[(size_t) targetOf (resonance)].name;
    EXPECT_EQ (p.getStatusText(), "Slot 1 now controls " + name + ". Undo restores it.");
    EXPECT_EQ (p.getRow (5).getParameterText(), "(empty - click SET)");
    // Slot 0 already has a controller, so there is nothing to learn.
    EXPECT_EQ (midi().learningSlot(), -1);

    // An empty slot starts learning at once.
    p.handleSetChoice (7, targetOf (cutoff) + 1);
    EXPECT_EQ (midi().learningSlot(), 7);
    // The index 7 appears as "Slot 8", and the text names the parameter that the controller is
    // going to move.
    EXPECT_EQ (p.getStatusText(), "Slot 8: move a MIDI controller for " +
                                      midi().getTargets()[(size_t) targetOf (cutoff)].name + "...");
    EXPECT_EQ (p.getRow (7).getControllerText(), "MOVE A CONTROLLER...");

    // Results outside the catalogue are ignored.
    const auto generation = midi().getGeneration();
    // 0 is a dismissed menu, and the size plus one is the first id past the last target. Neither
    // may change a slot.
    p.handleSetChoice (2, 0);
    p.handleSetChoice (2, (int) midi().getTargets().size() + 1);
    EXPECT_EQ (midi().getGeneration(), generation);
}

//==============================================================================
TEST_F (MidiSettingsPageTest, ALearnFromAKnobSurvivesThePageBecomingVisible)
{
    auto& p = makePage();
    juce::Component panel; // never on screen, as while the settings panel is still opening
    panel.addChildComponent (p);

    // Started from outside the page, as from a knob's own menu. The result is the slot that was
    // armed, and a negative one would mean that none was.
    ASSERT_GE (midi().beginLearn (cutoff), 0);
    // Becoming visible may update the rows, but it must not cancel the learn that was the reason
    // for opening the page.
    p.setVisible (true);
    EXPECT_GE (midi().learningSlot(), 0);
    EXPECT_TRUE (p.getRow (0).showsLearning());

    // Switching to another page disarms it.
    click (pageButton ("SAVE MAP")); // an empty name: only a status text
    // Opens a question, so that hiding the page has both a learn and a confirmation to end.
    p.handleScopeChoice (4);
    ASSERT_TRUE (p.isConfirmationOpen());
    p.setVisible (false);
    // A learn left armed on a hidden page could catch a controller that was moved for another
    // purpose.
    EXPECT_EQ (midi().learningSlot(), -1);
    EXPECT_FALSE (p.isConfirmationOpen());
    // The page is not owned by this test, so it is taken out of the local panel before the panel
    // goes away.
    panel.removeChildComponent (&p);
}

TEST_F (MidiSettingsPageTest, AMapNameChangedElsewhereReachesTheField)
{
    auto& p = makePage();
    juce::Component panel;
    // The panel is on no screen, so its child counts as visible but not as showing.
    panel.addAndMakeVisible (p);
    midi().setMapName ("Keys");
    p.timerCallback(); // not showing: nothing
    EXPECT_EQ (mapNameField().getText(), "");
    // An explicit refresh() works without the page showing, unlike the timer.
    p.refresh();
    EXPECT_EQ (mapNameField().getText(), "Keys");

    // The typed text is a draft that takes effect with SAVE MAP.
    typeMapName ("Draft");
    EXPECT_EQ (midi().getMapName(), "Keys") << "typing does not rename the map";
    panel.removeChildComponent (&p);
}
} // namespace
