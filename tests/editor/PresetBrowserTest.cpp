// The preset browser against a host that records every call: auditions, loads, saves, the preview note.

#include "editor/PresetBrowser.h"
#include "theme/QuenMenuLookAndFeel.h"
#include "support/GuiTestSupport.h"
#include "support/TempHome.h"
#include "theme/ThemedColours.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using Quendral::PresetBrowser;
using Quendral::PresetEntry;
using Mode = PresetBrowser::Mode;

// Deletes before creating, so files left by an earlier test or run cannot reach the caller. A name
// used twice gives the same path, emptied again.
juce::File freshFolder (const juce::String& name)
{
    auto folder = quendral::test::TempHome::processHome().getChildFile ("browser").getChildFile (name);
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}

// Builds an entry without touching the disk: the recording host only logs loads, so the paths need
// not exist. For example, "Dark Drone" in "Pads/Dark" with both flags false gets
// /presets/User/Pads/Dark/Dark Drone.qdpreset. An empty folder places the file directly under its
// root.
PresetEntry entry (const juce::String& name, const juce::String& folder, bool factory, bool pack)
{
    PresetEntry e;
    e.name = name;
    const auto root = juce::File ("/presets").getChildFile (factory ? "Factory" : pack ? "Packs" : "User");
    e.file = (folder.isEmpty() ? root : root.getChildFile (folder)).getChildFile (name + ".qdpreset");
    e.isFactory = factory;
    e.folder = folder;
    e.isPack = pack;
    return e;
}

// Describes a single click without dragging, with the component as both target and origin, so a
// handler can be called directly with no real pointer involved.
juce::MouseEvent mouseEventAt (juce::Component& component, juce::Point<float> position,
                               juce::ModifierKeys mods = {})
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods, 0.0f, 0.0f,
                             0.0f, 0.0f, 0.0f, &component, &component, now, position, now, 1, false);
}

// TextEditor posts its change message; the test delivers it at once.
void typeInto (juce::TextEditor& editor, const juce::String& text)
{
    // False stops setText from sending its own change message, so the handler below runs once and
    // not a second time later.
    editor.setText (text, false);
    if (editor.onTextChange)
        editor.onTextChange();
}

// The folders are picked to trip a careless filter: "Pads/Dark" is inside "Pads", "Pads2" merely
// starts like it and "pads" differs only in case. The totals are 2 factory, 1 pack and 4 user
// presets. Tests rely on this order, and on Dark Drone at index 3.
std::vector<PresetEntry> library()
{
    return { entry ("Glass Pad", "Pads", true, false),  entry ("Deep Bass", "", true, false),
             entry ("Pack Lead", "Leads", false, true), entry ("Dark Drone", "Pads/Dark", false, false),
             entry ("Broken", "", false, false),        entry ("Other Thing", "Pads2", false, false),
             entry ("lower case", "pads", false, false) };
}

// Stands in for the editor's record: every call goes into the log.
struct RecordingHost
{
    std::vector<std::string> log;
    std::vector<PresetEntry> presets = library();
    juce::File userFolder;
    juce::String currentName { "Init" };
    juce::File currentFile;
    bool previewEnabled = false;
    bool saveSucceeds = true;

    // The callbacks capture this, so the record must stay where it is and outlive the browser,
    // whose destructor still calls the host. Presets, names and flags are read at call time, so a
    // test may change them after the browser is built.
    PresetBrowser::Host make()
    {
        PresetBrowser::Host h;
        h.productName = "Quendral";
        h.presetExtension = ".qdpreset";
        h.listPresets = [this] { return presets; };
        h.presetFolder = [this] { return userFolder; };
        h.currentPresetName = [this] { return currentName; };
        h.currentPresetFile = [this] { return currentFile; };
        h.beginAudition = [this] { log.push_back ("begin"); };
        h.loadPreset = [this] (const PresetEntry& e)
        {
            // Logged before the result is known, so failed attempts show up in the expected logs
            // as well.
            log.push_back ("load:" + e.name.toStdString());
            return e.name != "Broken";
        };
        h.commitAudition = [this] { log.push_back ("commit"); };
        h.cancelAudition = [this] { log.push_back ("cancel"); };
        h.savePreset = [this] (const juce::File& file)
        {
            // The path is logged relative to the user folder, which keeps expected strings free of
            // the temporary home's location.
            log.push_back ("save:" + file.getRelativePathFrom (userFolder).toStdString());
            // With saveSucceeds false nothing is written. Otherwise the text starts with "saved ",
            // which tests tell apart from the "original" they put there themselves.
            return saveSucceeds && file.replaceWithText ("saved " + juce::String ((int) log.size()));
        };
        h.setPreviewNoteRequested = [this] (bool on) { log.push_back (on ? "note:on" : "note:off"); };
        h.isPreviewNoteEnabled = [this] { return previewEnabled; };
        h.setPreviewNoteEnabled = [this] (bool on)
        {
            // Stores the setting as well as logging it, so a later opening reads back what the
            // toggle left.
            previewEnabled = on;
            log.push_back (on ? "remember:on" : "remember:off");
        };
        h.lastLoadError = [] { return juce::String ("Preset load failed: not a preset file."); };
        return h;
    }
};

struct BrowserFixture
{
    explicit BrowserFixture (RecordingHost& h)
        : host (h), browser (std::make_unique<PresetBrowser> (h.make()))
    {
        editor.setBounds (0, 0, 980, 750);
        // Added as a hidden child, so becoming visible has to be the browser's own doing on
        // opening. It needs a parent because the overlay-open property is set on the editor around
        // it.
        editor.addChildComponent (*browser);
        browser->setBounds (editor.getLocalBounds());
    }

    // Rows shift with tab, folder and search, so the index is looked up afresh for each call.
    // ADD_FAILURE is used because FAIL cannot return from a function with a value; a miss yields
    // -1.
    int rowOf (const juce::String& name) const
    {
        const auto& shown = browser->getShownEntries();
        for (int i = 0; i < (int) shown.size(); ++i)
            if (shown[(size_t) i].name == name)
                return i;
        ADD_FAILURE() << "no shown row " << name;
        return -1;
    }

    // A click on a row selects it, which is what the list tells its model.
    void click (const juce::String& name) { browser->presetList.selectRow (rowOf (name)); }

    juce::String status() const { return browser->statusLabel.getText(); }

    // A reference, so the log stays readable after the browser has gone.
    RecordingHost& host;
    juce::Component editor;
    std::unique_ptr<PresetBrowser> browser;
};

//==============================================================================
struct Script
{
    const char* name;
    // Runs before the browser is built and opened, for tests that need another current preset or
    // setting. May be null.
    std::function<void (RecordingHost&)> setUp;
    std::function<void (BrowserFixture&)> run;
    // Compared whole and in order, so an extra, repeated or misplaced host call fails the script
    // just as an absent one does.
    std::vector<std::string> expectedLog;
    // Not checked when the script destroys the browser.
    Mode expectedMode;
    juce::String expectedStatusStart; // empty: not checked
};

class PresetBrowserScript : public testing::TestWithParam<Script>
{
};

// One body for every script: prepare the host, open for loading, act, then compare the log and the
// visible state. The opening itself is logged, so expected logs start with "note:off", or
// "note:on" when the preview setting is on.
TEST_P (PresetBrowserScript, CallsTheHostAsTheUserActs)
{
    const auto& script = GetParam();
    RecordingHost host;

    if (script.setUp)
        script.setUp (host);

    BrowserFixture f (host);
    f.browser->openForLoad();
    script.run (f);

    EXPECT_EQ (host.log, script.expectedLog);

    // Some scripts destroy the browser, and then only the log can be checked.
    if (f.browser != nullptr)
    {
        EXPECT_EQ (f.browser->getMode(), script.expectedMode);
        EXPECT_EQ (f.browser->isVisible(), script.expectedMode != Mode::closed);
        // The editor's property must agree with the mode. A property that was never set reads as
        // false, which counts as closed.
        EXPECT_EQ ((bool) f.editor.getProperties()[Quendral::overlayOpenProperty()],
                   script.expectedMode != Mode::closed);

        if (script.expectedStatusStart.isNotEmpty())
        {
            EXPECT_TRUE (f.status().startsWith (script.expectedStatusStart)) << f.status();
        }
    }
}

// Each entry gives a name, host preparation, user actions, the exact host log, the final mode and
// the start of the status text. In the logs "begin" marks the first audition of an opening,
// "commit" or "cancel" ends it, and the "note:off" after that comes from closing.
const Script scripts[] = {
    { "ClickTwoRowsThenCancel",
      nullptr,
      [] (BrowserFixture& f)
      {
          f.click ("Glass Pad");
          // The log has one "begin" for two loads: the second row replaces the first inside the
          // same audition, so one cancel undoes both.
          f.click ("Dark Drone");
          EXPECT_EQ (f.status(), "AUDITIONING:  Dark Drone     2 factory, 1 pack, 4 user presets");
          f.browser->cancelButton.onClick();
      },
      { "note:off", "begin", "load:Glass Pad", "load:Dark Drone", "cancel", "note:off" },
      Mode::closed,
      {} },

    { "SameRowTwiceLoadsOnceAndLoadOnlyCommits",
      nullptr,
      [] (BrowserFixture& f)
      {
          f.click ("Glass Pad");
          // Tells the model about the same row again by hand. The row is already auditioned, so no
          // second load may reach the host and the button just commits.
          f.browser->selectedRowsChanged (f.rowOf ("Glass Pad"));
          f.browser->actionButton.onClick();
      },
      { "note:off", "begin", "load:Glass Pad", "commit", "note:off" },
      Mode::closed,
      {} },

    { "LoadOnAFailingRowStaysOpenAndSaysWhy",
      nullptr,
      [] (BrowserFixture& f)
      {
          f.click ("Glass Pad");
          f.click ("Broken");
          // "load:Broken" is logged twice, once for the click and once for this button: a row that
          // failed is tried again and not committed as if it were sounding.
          f.browser->actionButton.onClick();
      },
      { "note:off", "begin", "load:Glass Pad", "load:Broken", "load:Broken" },
      Mode::load,
      "Could not load \"Broken\". Preset load failed: not a preset file." },

    { "LoadOnAFailingRowWithAuditionOff",
      nullptr,
      [] (BrowserFixture& f)
      {
          // Without auditioning, the click only selects, so the single "load:Broken" comes from
          // the button.
          f.browser->auditionToggle.setToggleState (false, juce::dontSendNotification);
          f.click ("Broken");
          f.browser->actionButton.onClick();
          // The button had to begin an audition before trying the load. The failure leaves it
          // open, which is why the cancel that follows must reach the host.
          EXPECT_TRUE (f.browser->isAuditioning());
          f.browser->cancelButton.onClick();
      },
      { "note:off", "begin", "load:Broken", "cancel", "note:off" },
      Mode::closed,
      {} },

    { "AuditionOffSelectsThenLoadBeginsLoadsAndCommits",
      nullptr,
      [] (BrowserFixture& f)
      {
          f.browser->auditionToggle.setToggleState (false, juce::dontSendNotification);
          f.click ("Glass Pad");
          // Neither click is logged. The button then loads just the last selected row, Deep Bass.
          f.click ("Deep Bass");
          f.browser->actionButton.onClick();
      },
      { "note:off", "begin", "load:Deep Bass", "commit", "note:off" },
      Mode::closed,
      {} },

    { "DestroyedMidAuditionReturnsToTheSoundBefore",
      nullptr,
      [] (BrowserFixture& f)
      {
          f.click ("Dark Drone");
          f.browser.reset();
          // Checked after the browser is gone: its destructor has to clear the property on the
          // parent, or the editor would go on believing an overlay is open.
          EXPECT_FALSE ((bool) f.editor.getProperties()[Quendral::overlayOpenProperty()]);
      },
      { "note:off", "begin", "load:Dark Drone", "cancel", "note:off" },
      Mode::closed,
      {} },

    { "DestroyedWhileClosedTouchesNoAudition",
      nullptr,
      [] (BrowserFixture& f)
      {
          f.click ("Dark Drone");
          f.browser->actionButton.onClick();
          // The audition was committed already, so the destructor may not cancel it. It still
          // sends its own "note:off", the second one at the end of the log.
          f.browser.reset();
      },
      { "note:off", "begin", "load:Dark Drone", "commit", "note:off", "note:off" },
      Mode::closed,
      {} },

    { "OpeningSelectsTheCurrentPresetWithoutLoadingIt",
      nullptr,
      [] (BrowserFixture& f)
      {
          EXPECT_EQ (f.browser->presetList.getSelectedRow(), f.rowOf ("Init"));
          // Init was selected by opening, not auditioned, so the button has to begin and load it
          // before it commits.
          f.browser->actionButton.onClick();
      },
      { "note:off", "begin", "load:Init", "commit", "note:off" },
      Mode::closed,
      {} },

    { "CurrentPresetFileIsSelected",
      [] (RecordingHost& h)
      {
          h.currentName = "Dark Drone";
          // The file is set along with the name. Opening selects the row but does not load it, so
          // the log holds just "note:off".
          h.currentFile = library()[3].file;
      },
      [] (BrowserFixture& f) { EXPECT_EQ (f.browser->presetList.getSelectedRow(), f.rowOf ("Dark Drone")); },
      { "note:off" },
      Mode::load,
      "2 factory, 1 pack, 4 user presets" },

    { "LoadWithNothingSelected",
      [] (RecordingHost& h) { h.currentName = "Restored Session"; },
      [] (BrowserFixture& f) { f.browser->actionButton.onClick(); },
      { "note:off" },
      Mode::load,
      "Select a preset first." },

    { "DoubleClickKeepsTheAuditionedRow",
      nullptr,
      [] (BrowserFixture& f)
      {
          f.click ("Pack Lead");
          // In a real double-click the first click has already auditioned the row. The
          // double-click therefore just commits, with no second "load:Pack Lead".
          f.browser->listBoxItemDoubleClicked (f.rowOf ("Pack Lead"),
                                               mouseEventAt (f.browser->presetList, {}));
      },
      { "note:off", "begin", "load:Pack Lead", "commit", "note:off" },
      Mode::closed,
      {} },

    { "DoubleClickBelowTheRowsDoesNothing",
      nullptr,
      [] (BrowserFixture& f)
      { f.browser->listBoxItemDoubleClicked (99, mouseEventAt (f.browser->presetList, {})); },
      { "note:off" },
      Mode::load,
      {} },

    { "EscapeCancels",
      nullptr,
      [] (BrowserFixture& f)
      {
          f.click ("Glass Pad");
          // True means the key was consumed and does not travel on to the parent.
          EXPECT_TRUE (f.browser->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
      },
      { "note:off", "begin", "load:Glass Pad", "cancel", "note:off" },
      Mode::closed,
      {} },

    { "EscapeInTheSearchFieldCancels",
      nullptr,
      [] (BrowserFixture& f)
      {
          f.click ("Glass Pad");
          // A focused text field takes Escape itself, so the browser needs this handler in
          // addition to its own keyPressed.
          f.browser->searchEditor.onEscapeKey();
      },
      { "note:off", "begin", "load:Glass Pad", "cancel", "note:off" },
      Mode::closed,
      {} },

    { "OutsideClickCancelsPanelClickDoesNot",
      nullptr,
      [] (BrowserFixture& f)
      {
          f.click ("Glass Pad");
          const auto at = [&] (juce::Point<float> p) { return mouseEventAt (*f.browser, p); };
          // For 980 by 750 the panel starts at 80, 35 and is 820 by 680, so its centre is 490,
          // 375. The later point 3, 3 lies outside it.
          f.browser->mouseDown (at (f.browser->layoutFor (Mode::load, 980, 750).panel.getCentre().toFloat()));
          EXPECT_EQ (f.browser->getMode(), Mode::load);
          f.browser->mouseDown (at ({ 3.0f, 3.0f }));
      },
      { "note:off", "begin", "load:Glass Pad", "cancel", "note:off" },
      Mode::closed,
      {} },

    { "PreviewNoteFollowsTheToggleAndStopsOnClose",
      [] (RecordingHost& h) { h.previewEnabled = true; },
      [] (BrowserFixture& f)
      {
          // The toggle takes its state from the host's stored setting on opening; the log starts
          // with "note:on" for the same reason.
          EXPECT_TRUE (f.browser->previewToggle.getToggleState());
          f.browser->previewToggle.setToggleState (false, juce::dontSendNotification);
          f.browser->previewToggle.onClick();
          f.browser->previewToggle.setToggleState (true, juce::dontSendNotification);
          f.browser->previewToggle.onClick();
          f.browser->cancelButton.onClick();
          // Closing stops the note but leaves the setting on: the log has no "remember:off" after
          // the last "remember:on".
          EXPECT_TRUE (f.host.previewEnabled);
          // Opening for saving and leaving by Escape add a single "note:off" between them. The
          // note does not start in save mode although the setting is on, and with no audition
          // begun there is no "cancel".
          f.browser->openForSave();
          f.browser->nameEditor.onEscapeKey();
      },
      { "note:on", "remember:off", "note:off", "remember:on", "note:on", "note:off", "note:off" },
      Mode::closed,
      {} },
};

// The script's name becomes part of the test's name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P (Scripts, PresetBrowserScript, testing::ValuesIn (scripts),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST (PresetBrowserLayout, PanelFollowsTheEditorWithinItsLimits)
{
    struct Case
    {
        Mode mode;
        int width, height;
        juce::Rectangle<int> panel;
    };

    // The load panel is at most 820 by 680 and centred: at 1400 by 900 its origin is (1400 - 820)
    // / 2 = 290 and (900 - 680) / 2 = 110. At 580 by 420 it shrinks to 520 by 380, leaving margins
    // of 30 and 20. The save panel is 290 high, hence y = (750 - 290) / 2 = 230.
    for (const auto& c : { Case { Mode::load, 980, 750, { 80, 35, 820, 680 } },
                           Case { Mode::save, 980, 750, { 80, 230, 820, 290 } },
                           Case { Mode::load, 580, 420, { 30, 20, 520, 380 } },
                           Case { Mode::load, 1400, 900, { 290, 110, 820, 680 } } })
    {
        const auto l = PresetBrowser::layoutFor (c.mode, c.width, c.height);
        EXPECT_EQ (l.panel, c.panel) << c.width << "x" << c.height;
        // The save layout has an empty list, which need not lie inside the panel.
        EXPECT_TRUE (l.panel.contains (l.list) || l.list.isEmpty());
        EXPECT_TRUE (l.panel.contains (l.cancel));
        // Buttons are placed from the right edge inwards. At 980 wide the panel ends at 900, so
        // Cancel ends at 875 and the action button 6 pixels left of Cancel.
        EXPECT_EQ (l.cancel.getRight(), l.panel.getRight() - 22 - 3);
        EXPECT_EQ (l.action.getRight(), l.cancel.getX() - 6);
    }

    const auto load = PresetBrowser::layoutFor (Mode::load, 980, 750);
    // Each mode leaves the other's controls with empty bounds, so the two layouts cannot overlap.
    EXPECT_TRUE (load.name.isEmpty());
    EXPECT_TRUE (load.saveFolder.isEmpty());
    EXPECT_EQ (load.search.getWidth(), 214);
    EXPECT_FALSE (load.search.intersects (load.folderFilter));
    EXPECT_FALSE (load.tabs[3].intersects (load.folderFilter));
    // Ten pixels separate search field and list, and two separate list and status line. The list
    // takes the height between them.
    EXPECT_EQ (load.list.getY(), load.search.getBottom() + 2 + 6 + 2);
    EXPECT_EQ (load.list.getBottom(), load.status.getY() - 2);

    const auto save = PresetBrowser::layoutFor (Mode::save, 980, 750);
    EXPECT_TRUE (save.list.isEmpty());
    EXPECT_TRUE (save.search.isEmpty());
    EXPECT_EQ (save.name.getHeight(), 38);
    EXPECT_EQ (save.folderLabel.getWidth(), 60);
}

//==============================================================================
TEST (PresetBrowserFilter, TabsFoldersAndSearch)
{
    RecordingHost host;
    BrowserFixture f (host);
    f.browser->openForLoad();

    // Joins the shown names in row order, so one comparison covers both which entries pass the
    // filter and how they are ordered.
    const auto names = [&]
    {
        juce::StringArray shown;
        for (const auto& e : f.browser->getShownEntries())
            shown.add (e.name);
        return shown.joinIntoString (",");
    };
    // Sends the change synchronously, so the filter has run before the next check. An unknown
    // folder changes nothing here; the checks after the call reveal it.
    const auto chooseFolder = [&] (const juce::String& folder)
    {
        auto& combo = f.browser->folderFilterCombo;
        for (int i = 0; i < combo.getNumItems(); ++i)
            if (combo.getItemText (i) == folder)
                combo.setSelectedItemIndex (i, juce::sendNotificationSync);
    };

    // Init comes first although the host does not list it, and the rest keeps the host's order.
    // The counts in the status leave Init out.
    EXPECT_EQ (names(), "Init,Glass Pad,Deep Bass,Pack Lead,Dark Drone,Broken,Other Thing,lower case");
    EXPECT_EQ (f.status(), "2 factory, 1 pack, 4 user presets");

    // Every folder and each parent once, in natural order ignoring case.
    auto& combo = f.browser->folderFilterCombo;
    juce::StringArray items;
    for (int i = 0; i < combo.getNumItems(); ++i)
        items.add (combo.getItemText (i));
    // "Pads" is there once although Glass Pad is in it and "Pads/Dark" has it as parent. "pads"
    // stays an entry of its own: case is ignored for sorting, not for telling folders apart.
    EXPECT_EQ (items.joinIntoString ("|"), "All folders|Leads|Pads|pads|Pads/Dark|Pads2");

    f.browser->factoryTab.onClick();
    EXPECT_EQ (names(), "Init,Glass Pad,Deep Bass");
    // The totals still describe the whole library. The added number counts rows, so two factory
    // presets and Init make 3.
    EXPECT_EQ (f.status(), "2 factory, 1 pack, 4 user presets  (3 shown)");
    EXPECT_TRUE (f.browser->factoryTab.getToggleState());
    EXPECT_FALSE (f.browser->allTab.getToggleState());

    f.browser->packsTab.onClick();
    EXPECT_EQ (names(), "Pack Lead");

    f.browser->userTab.onClick();
    EXPECT_EQ (names(), "Dark Drone,Broken,Other Thing,lower case");

    // The folder test is exact in letter case and takes sub-folders, not look-alike siblings.
    f.browser->allTab.onClick();
    chooseFolder ("Pads");
    // Dark Drone passes through its sub-folder "Pads/Dark". Other Thing in "Pads2" and lower case
    // in "pads" drop out, and so does Init.
    EXPECT_EQ (names(), "Glass Pad,Dark Drone");

    // The chosen folder survives a tab change while some preset of the tab is in it.
    f.browser->userTab.onClick();
    EXPECT_EQ (combo.getText(), "Pads");
    EXPECT_EQ (names(), "Dark Drone");

    f.browser->packsTab.onClick();
    // The one pack preset is in "Leads", so keeping "Pads" would show an empty list. The filter
    // falls back to all folders.
    EXPECT_EQ (combo.getText(), "All folders");
    EXPECT_EQ (names(), "Pack Lead");

    f.browser->allTab.onClick();
    typeInto (f.browser->searchEditor, "ini");
    EXPECT_EQ (names(), "Init");
    // Outer spaces and letter case do not count in the search.
    typeInto (f.browser->searchEditor, "  DARK ");
    EXPECT_EQ (names(), "Dark Drone");
    // Matches by folder: the text is in "Pads2" but not in the name Other Thing.
    typeInto (f.browser->searchEditor, "pads2");
    EXPECT_EQ (names(), "Other Thing");

    // A kept selection follows its entry through filtering, without auditioning it again.
    typeInto (f.browser->searchEditor, {});
    f.click ("Dark Drone");
    typeInto (f.browser->searchEditor, "dr");
    // Dark Drone moves from row 4 to row 0. The selection has to follow the entry, not the row
    // number, and the move must not pass for a new click.
    EXPECT_EQ (f.browser->presetList.getSelectedRow(), 0);
    // Everything before the click was tabs, folders and searching, and none of it reached the
    // host.
    EXPECT_EQ (host.log, (std::vector<std::string> { "note:off", "begin", "load:Dark Drone" }));
    EXPECT_EQ (f.status(), "AUDITIONING:  Dark Drone     2 factory, 1 pack, 4 user presets  (1 shown)");

    // The search text is not kept between openings; the tab is.
    f.browser->userTab.onClick();
    // Leaves the user tab chosen and "dr" in the search field, so the next opening shows which of
    // the two is kept.
    f.browser->cancelButton.onClick();
    f.browser->openForLoad();
    EXPECT_EQ (f.browser->searchEditor.getText(), "");
    EXPECT_EQ (f.browser->getTab(), PresetBrowser::Tab::user);
}

TEST (PresetBrowserFilter, NoPresetsLeavesTheInitRowAndOneUserPresetIsSingular)
{
    RecordingHost host;
    // Emptied before opening, because opening reads the list.
    host.presets.clear();
    BrowserFixture f (host);
    f.browser->openForLoad();
    // ASSERT stops here on a wrong size, before the next line indexes the first entry.
    ASSERT_EQ (f.browser->getShownEntries().size(), 1u);
    EXPECT_TRUE (f.browser->getShownEntries()[0].isInit);
    EXPECT_EQ (f.status(), "0 factory, 0 pack, 0 user presets");
    EXPECT_FALSE (f.browser->folderFilterCombo.isEnabled());

    host.presets = { entry ("Solo", "", false, false) };
    // The list changed while the browser was open, and Refresh has to ask the host again. One user
    // preset drops the plural s.
    f.browser->refreshButton.onClick();
    EXPECT_EQ (f.status(), "0 factory, 0 pack, 1 user preset");
}

//==============================================================================
TEST (PresetBrowserNames, Sanitising)
{
    // Typed text on the left, cleaned name on the right. Slashes separate levels; each level is
    // trimmed, and empty, "." and ".." levels vanish. Forbidden characters and a leading tilde
    // become underscores, and runs of underscores shrink to one: "a/~_b" passes through "a/__b" to
    // "a/_b". A backslash is a forbidden character, not a separator, so "..\..\etc" stays one
    // harmless-looking level, ".._.._etc".
    const std::pair<const char*, const char*> cases[] = {
        { "  Dark Drone  ", "Dark Drone" },
        { "a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i" },
        { "a__b", "a_b" },
        { "a:_b", "a_b" },
        { "Pads//Dark Drone", "Pads/Dark Drone" },
        { "../x", "x" },
        { "./../", "" },
        { "/", "" },
        { " Pads / Dark ", "Pads/Dark" },
        { "~/x", "_/x" },
        { "~", "_" },
        { "~~~", "_" },
        { "a/~b", "a/_b" },
        { "a/~_b", "a/_b" },
        { "x~", "x~" },
        { "..\\..\\etc", ".._.._etc" },
    };

    for (const auto& [typed, cleaned] : cases)
        EXPECT_EQ (PresetBrowser::sanitisePresetName (typed), juce::String (cleaned)) << typed;

    const auto longLevel = juce::String::repeatedString ("n", 130);
    // The limit of 96 characters applies to each level separately, not to the whole path.
    EXPECT_EQ (PresetBrowser::sanitisePresetName (longLevel + "/" + longLevel),
               juce::String::repeatedString ("n", 96) + "/" + juce::String::repeatedString ("n", 96));
}

TEST (PresetBrowserNames, ChildFolderNamedNeverLeavesItsFolder)
{
    const juce::File folder ("/tmp/user");
    EXPECT_EQ (PresetBrowser::childFolderNamed (folder, "Pads").getFullPathName(), "/tmp/user/Pads");
    // File::getChildFile takes a leading tilde for the home folder, so the helper has to build
    // this path in another way.
    EXPECT_EQ (PresetBrowser::childFolderNamed (folder, "~").getFullPathName(), "/tmp/user/~");

    // Names that would stay in place, climb or go deeper than one level give an empty File, which
    // callers can tell from a real folder.
    for (const auto* bad : { "", ".", "..", "a/b", "a\\b" })
        EXPECT_EQ (PresetBrowser::childFolderNamed (folder, bad), juce::File()) << bad;
}

//==============================================================================
class PresetBrowserSave : public testing::Test
{
protected:
    // Uses real folders, because save mode walks the user folder on disk. They exist before the
    // browser is built, and each test starts from this same tree.
    void SetUp() override
    {
        host.userFolder = freshFolder ("User");
        host.userFolder.getChildFile ("Pads/Dark").createDirectory();
        host.userFolder.getChildFile ("Keys").createDirectory();
        // Dot folders belong to the walk: ".hidden" is expected in the folder list.
        host.userFolder.getChildFile (".hidden").createDirectory();
        // A link back to the top: the folder walk must neither hang nor list the tree twice.
        host.userFolder.getChildFile ("Pads/loop").createSymbolicLink (host.userFolder, true);
        f = std::make_unique<BrowserFixture> (host);
        f->browser->setComponentID ("save");
    }

    // Goes through typeInto, so the browser hears of the change at once and can withdraw a pending
    // replace question.
    void type (const juce::String& text) { typeInto (f->browser->nameEditor, text); }
    void pressSave() { f->browser->actionButton.onClick(); }
    void pressReturn() { f->browser->nameEditor.onReturnKey(); }
    // Reports a change in the key state, after which the browser can ask isReturnKeyDown whether
    // Return is still held. A test sets that answer first.
    void releaseKeys() { f->browser->keyStateChanged (false); }

    // Notifies synchronously, like a user's choice. A folder not in the list leaves the choice as
    // it was.
    void chooseSaveFolder (const juce::String& folder)
    {
        auto& combo = f->browser->saveFolderCombo;
        for (int i = 0; i < combo.getNumItems(); ++i)
            if (combo.getItemText (i) == folder)
                combo.setSelectedItemIndex (i, juce::sendNotificationSync);
    }

    // An existing "Old" and Return on its name: the replace question is showing.
    juce::File askToReplaceByReturn()
    {
        const auto existing = host.userFolder.getChildFile ("Old.qdpreset");
        // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT.
        EXPECT_TRUE (existing.replaceWithText ("original"));
        f->browser->openForSave();
        type ("Old");
        pressReturn();
        // The button's text shows the question is pending, and the next line shows that asking has
        // not touched the file.
        EXPECT_EQ (f->browser->actionButton.getButtonText(), "REPLACE");
        EXPECT_EQ (existing.loadFileAsString(), "original");
        return existing;
    }

    // Searches from the newest entry back. rfind with position 0 tests for the prefix "save:", so
    // notes and auditions are passed over. Empty means no save reached the host.
    std::string lastSave() const
    {
        for (auto it = host.log.rbegin(); it != host.log.rend(); ++it)
            if (it->rfind ("save:", 0) == 0)
                return *it;
        return {};
    }

    // Declared before the fixture so that it is destroyed after it; the browser still calls the
    // host while going away.
    RecordingHost host;
    std::unique_ptr<BrowserFixture> f;
    // Time in milliseconds for tests that install it as the browser's clock. It moves only when a
    // test adds to it, so no test has to sleep.
    juce::uint32 now = 10000;
};

TEST_F (PresetBrowserSave, FolderListDefaultNameAndStatus)
{
    // The "Factory - " prefix is cut from the suggested name. With no current file the folder
    // falls back to the top level.
    host.currentName = "Factory - Glass Pad";
    f->browser->openForSave();

    // The link back to the top is not walked into again.
    EXPECT_EQ (f->browser->getSaveFolders().joinIntoString ("|"), ".hidden|Keys|Pads|Pads/Dark");
    EXPECT_EQ (f->browser->saveFolderCombo.getText(), "User presets (top level)");
    EXPECT_EQ (f->browser->nameEditor.getText(), "Glass Pad");
    EXPECT_EQ (f->status(), "Saves to:  " + host.userFolder.getFullPathName());
    EXPECT_EQ (f->browser->titleLabel.getText(), "SAVE Quendral PRESET");
    // The preset list has no rows in save mode.
    EXPECT_EQ (f->browser->getNumRows(), 0);

    chooseSaveFolder ("Pads/Dark");
    EXPECT_EQ (f->status(), "Saves to:  " + host.userFolder.getChildFile ("Pads/Dark").getFullPathName());
}

TEST_F (PresetBrowserSave, DefaultNameAndFolderFromTheCurrentPreset)
{
    // Current name on the left, suggestion on the right. An empty name, Init and a restored
    // session are no names to save under, so they give the generic one. The prefix is recognised
    // in any letter case and the remainder is trimmed.
    const std::pair<const char*, const char*> names[] = {
        { "", "New Quendral Preset" },
        { "Init", "New Quendral Preset" },
        { "Restored Session", "New Quendral Preset" },
        { "FACTORY -   Keys ", "Keys" },
        { "My Sound", "My Sound" },
    };

    for (const auto& [current, shown] : names)
    {
        host.currentName = current;
        f->browser->openForSave();
        EXPECT_EQ (f->browser->nameEditor.getText(), juce::String (shown)) << current;
        // Closes before the next round, so each suggestion comes from a fresh opening.
        f->browser->cancelButton.onClick();
    }

    // A current file inside the user folder preselects its own folder, two levels down here.
    host.currentFile = host.userFolder.getChildFile ("Pads/Dark/Mine.qdpreset");
    ASSERT_TRUE (host.currentFile.replaceWithText ("x"));
    f->browser->openForSave();
    EXPECT_EQ (f->browser->saveFolderCombo.getText(), "Pads/Dark");
}

TEST_F (PresetBrowserSave, NameWithFoldersCreatesThemAndCloses)
{
    f->browser->openForSave();
    // "Pads" exists already and "New Folder" does not, so the typed path mixes both cases.
    type ("Pads/New Folder/Dark Drone");
    pressSave();

    EXPECT_EQ (lastSave(), "save:Pads/New Folder/Dark Drone.qdpreset");
    EXPECT_TRUE (host.userFolder.getChildFile ("Pads/New Folder/Dark Drone.qdpreset").existsAsFile());
    EXPECT_EQ (f->browser->getMode(), Mode::closed);
}

TEST_F (PresetBrowserSave, TildeNamesStayInsideTheUserFolder)
{
    // The last name tries to climb out: the tilde becomes "_" and both ".." levels vanish, leaving
    // "_/escape".
    for (const auto* typed : { "~/x", "~", "a/~b", "~/../../escape" })
    {
        // Cleared each round, so lastSave() cannot answer with the previous name.
        host.log.clear();
        f->browser->openForSave();
        type (typed);
        pressSave();
        // ASSERT, since an empty string holds no ".." either and would pass the next check for the
        // wrong reason.
        ASSERT_FALSE (lastSave().empty()) << typed;
        EXPECT_EQ (lastSave().find (".."), std::string::npos) << lastSave();
        EXPECT_EQ (f->browser->getMode(), Mode::closed) << typed;
    }

    EXPECT_TRUE (host.userFolder.getChildFile ("_/x.qdpreset").existsAsFile());
    EXPECT_TRUE (host.userFolder.getChildFile ("_.qdpreset").existsAsFile());
    EXPECT_TRUE (host.userFolder.getChildFile ("a/_b.qdpreset").existsAsFile());
    EXPECT_TRUE (host.userFolder.getChildFile ("_/escape.qdpreset").existsAsFile());
}

TEST_F (PresetBrowserSave, AFolderNamedTildeIsTheUserFoldersOwn)
{
    // A folder the walk lists must never be read as the home folder when the path is built.
    ASSERT_TRUE (host.userFolder.getChildFile ("./~").createDirectory());
    f->browser->openForSave();
    chooseSaveFolder ("~");
    EXPECT_EQ (f->browser->saveFolderCombo.getText(), "~")
        << f->browser->getSaveFolders().joinIntoString ("|");
    // "./~" is the test's way to name a folder that really is called "~"; without the "./" JUCE
    // would take it for the home folder.
    EXPECT_EQ (f->browser->saveTargetFolder(), host.userFolder.getChildFile ("./~"));
    type ("Inside");
    pressSave();
    EXPECT_TRUE (host.userFolder.getChildFile ("./~/Inside.qdpreset").existsAsFile());
}

TEST_F (PresetBrowserSave, EmptyNameIsRefused)
{
    f->browser->openForSave();
    // Both levels are blank once trimmed, so nothing is left as a file name. The browser stays
    // open for another try.
    type (" / ");
    pressSave();
    EXPECT_EQ (f->status(), "Enter a name for the preset.");
    EXPECT_EQ (f->browser->getMode(), Mode::save);
}

TEST_F (PresetBrowserSave, ReplaceAsksFirstAndANewPressOverwrites)
{
    // Installed before the first press, so the moment the question appears is measured on the
    // test's clock.
    f->browser->clock = [this] { return now; };
    const auto existing = host.userFolder.getChildFile ("Keys/Old.qdpreset");
    ASSERT_TRUE (existing.replaceWithText ("original"));

    f->browser->openForSave();
    chooseSaveFolder ("Keys");
    type ("Old");
    pressSave();
    EXPECT_EQ (f->browser->actionButton.getButtonText(), "REPLACE");
    EXPECT_EQ (f->status(), "\"Old\" already exists. Press REPLACE to overwrite it, or change the name.");
    EXPECT_EQ (existing.loadFileAsString(), "original");

    // The second click of a double-click on SAVE is not an answer.
    now += 150;
    pressSave();
    EXPECT_EQ (existing.loadFileAsString(), "original");
    EXPECT_EQ (f->browser->getMode(), Mode::save);

    // Typing asks again.
    type ("Old ");
    EXPECT_EQ (f->browser->actionButton.getButtonText(), "SAVE");
    EXPECT_EQ (f->status(), "Saves to:  " + host.userFolder.getChildFile ("Keys").getFullPathName());
    pressSave();
    EXPECT_EQ (f->browser->actionButton.getButtonText(), "REPLACE");

    // The wait counts from the second question, and a press exactly at the limit is accepted.
    now += PresetBrowser::replaceGuardMilliseconds;
    pressSave();
    EXPECT_EQ (existing.loadFileAsString().substring (0, 6), "saved ");
    EXPECT_EQ (f->browser->getMode(), Mode::closed);
}

TEST_F (PresetBrowserSave, HeldReturnDoesNotAnswerItsOwnQuestion)
{
    bool returnDown = true;
    f->browser->clock = [this] { return now; };
    // Replaces the real keyboard query, so the test decides when Return counts as held.
    f->browser->isReturnKeyDown = [&] { return returnDown; };
    const auto existing = askToReplaceByReturn();

    // Key repeats of the held Return.
    for (int i = 0; i < 5; ++i)
    {
        // Five seconds pass in total while the key stays down, yet no repeat may count as an
        // answer.
        now += 1000;
        pressReturn();
    }
    EXPECT_EQ (existing.loadFileAsString(), "original");

    returnDown = false;
    // The hook already says the key is up when the browser is told of the change. From then on a
    // Return is a new press.
    releaseKeys();
    pressReturn();
    EXPECT_NE (existing.loadFileAsString(), "original");
    EXPECT_EQ (f->browser->getMode(), Mode::closed);
}

TEST_F (PresetBrowserSave, AReturnReleasedBeforeTheQuestionShowedLetsTheNextPressAnswer)
{
    // The key is up by the time the question shows, so no release will follow. The browser has to
    // look at the key when it asks, or it would wait for a release that does not come.
    f->browser->isReturnKeyDown = [] { return false; };
    const auto existing = askToReplaceByReturn();
    // Follows at once on the real clock, so the guard time that holds back button clicks must not
    // hold back a fresh Return.
    pressReturn();
    EXPECT_NE (existing.loadFileAsString(), "original");
}

TEST_F (PresetBrowserSave, AFolderChangeCancelsThePendingReplace)
{
    ASSERT_TRUE (host.userFolder.getChildFile ("Old.qdpreset").replaceWithText ("original"));
    f->browser->openForSave();
    type ("Old");
    pressSave();
    EXPECT_EQ (f->browser->actionButton.getButtonText(), "REPLACE");
    // The question was about the top-level file. In "Keys" there is no "Old" yet, so the next SAVE
    // writes there without asking.
    chooseSaveFolder ("Keys");
    EXPECT_EQ (f->browser->actionButton.getButtonText(), "SAVE");
    pressSave();
    EXPECT_TRUE (host.userFolder.getChildFile ("Keys/Old.qdpreset").existsAsFile());
    EXPECT_EQ (host.userFolder.getChildFile ("Old.qdpreset").loadFileAsString(), "original");
}

TEST_F (PresetBrowserSave, AFailedSaveStaysOpenAndSaysWhere)
{
    host.saveSucceeds = false;
    f->browser->openForSave();
    type ("Nope");
    pressReturn();
    // The status names the full path including the extension, and the browser stays open so the
    // user can choose another place.
    EXPECT_EQ (f->status(),
               "Could not save to " + host.userFolder.getChildFile ("Nope.qdpreset").getFullPathName());
    EXPECT_EQ (f->browser->getMode(), Mode::save);
}

TEST_F (PresetBrowserSave, OpenFolderCreatesTheUserFolderAndShowsIt)
{
    // Removed after SetUp, so the button itself has to create the folder before showing it.
    host.userFolder.deleteRecursively();
    juce::File shown;
    // Takes the place of opening the system's file manager and records the folder it was given.
    f->browser->showFolder = [&] (const juce::File& folder) { shown = folder; };
    f->browser->openForLoad();
    f->browser->openFolderButton.onClick();
    EXPECT_TRUE (host.userFolder.isDirectory());
    EXPECT_EQ (shown, host.userFolder);
}

//==============================================================================
TEST (PresetBrowserButtons, ARightClickDoesNotActAsALeftOne)
{
    RecordingHost host;
    BrowserFixture f (host);
    f.browser->openForLoad();
    // Starts an audition, so a Cancel set off by mistake would show in isAuditioning() as well as
    // in the mode.
    f.click ("Glass Pad");

    auto& button = f.browser->cancelButton;
    // Press and release both fall on the button's centre, so the modifier is the one difference
    // from the left click further down.
    const auto right = mouseEventAt (button, button.getLocalBounds().getCentre().toFloat(),
                                     juce::ModifierKeys::rightButtonModifier);
    button.mouseDown (right);
    button.mouseUp (right);
    EXPECT_EQ (f.browser->getMode(), Mode::load);
    EXPECT_TRUE (f.browser->isAuditioning());

    // The same press with the left button is a click.
    const auto left = mouseEventAt (button, button.getLocalBounds().getCentre().toFloat(),
                                    juce::ModifierKeys::leftButtonModifier);
    button.mouseDown (left);
    button.mouseUp (left);
    // This half proves that events delivered this way do reach onClick; without it the right-click
    // half could pass for the wrong reason.
    EXPECT_EQ (f.browser->getMode(), Mode::closed);
}
} // namespace

namespace
{
TEST (PresetBrowserPaint, DimsTheEditorAndDrawsThePanel)
{
    RecordingHost host;
    BrowserFixture f (host);
    f.browser->openForLoad();

    // Paints the browser alone, so its see-through parts keep their alpha rather than blending
    // with an editor beneath.
    const auto image = quendral::test::paintComponent (*f.browser);
    const auto panel = PresetBrowser::layoutFor (Mode::load, 980, 750).panel;

    const auto dim = image.getPixelAt (4, 4);
    // The point 4, 4 is outside the panel, which starts at 80, 35. An alpha of 189 of 255 is about
    // 74 percent cover, with a little room for rounding.
    EXPECT_NEAR (dim.getAlpha(), 189, 2);
    EXPECT_EQ (dim.getRed(), 0);

    // The panel's margin, left of the list.
    EXPECT_TRUE (quendral::test::coloursClose (image.getPixelAt (panel.getX() + 10, panel.getCentreY()),
                                               QuenTheme::remapColour (juce::Colour (0xff0e142c))));
}
} // namespace

namespace
{
// Keys as the window delivers them to the focused control.
TEST (PresetBrowserKeys, ReturnInTheListKeepsEscapeInTheSearchFieldCancels)
{
    RecordingHost host;
    BrowserFixture f (host);
    // Keyboard focus needs a real window, so the editor gets one with a peer. Declared after the
    // fixture, the window goes first and the editor it holds is still alive.
    quendral::test::ScopedWindow window (f.editor, { 40, 40, 980, 750 });
    auto* peer = f.editor.getPeer();
    // ASSERT, because the key presses below go through this pointer.
    ASSERT_NE (peer, nullptr);

    f.browser->openForLoad();
    // The window gains the X focus asynchronously; a loaded display can take longer than a frame.
    ASSERT_TRUE (
        quendral::test::pumpUntil ([&] { return f.browser->presetList.hasKeyboardFocus (true); }, 2000));
    f.click ("Glass Pad");
    // Sent to the window and not to a handler, so it also tests that focus is on the list and that
    // Return there commits the audition.
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (f.browser->getMode(), Mode::closed);
    // Closed, it holds no focus, so no caret blinks in a hidden field.
    EXPECT_FALSE (f.browser->hasKeyboardFocus (true));

    f.browser->openForLoad();
    f.click ("Deep Bass");
    // Opening puts the focus on the list, so it is moved by hand to send Escape through the search
    // field.
    f.browser->searchEditor.grabKeyboardFocus();
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
    // Gives anything the key press posted time to arrive before the mode is read.
    quendral::test::pumpMessages (30);
    EXPECT_EQ (f.browser->getMode(), Mode::closed);

    // The log covers both openings: the first ends in a commit by Return, the second in a cancel
    // by Escape, and each opens and closes with its own "note:off".
    EXPECT_EQ (host.log,
               (std::vector<std::string> { "note:off", "begin", "load:Glass Pad", "commit", "note:off",
                                           "note:off", "begin", "load:Deep Bass", "cancel", "note:off" }));
}
} // namespace
