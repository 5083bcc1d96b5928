/*
 * Drives a settings page through synthesised mouse events and checks its button text, status line,
 * sliders and captions against the shared theme manager and the profile files on disk. A fresh
 * manager and page are set up for each test, so the rows and clicks inside one test build on each
 * other while separate tests don't. A click changes the manager's settings, the manager notifies
 * its listeners, and open pages refresh from that. Hue changes may be held back by a throttle, so
 * some tests flush before they count notifications or look at a second page.
 */
#include "theme/HueSlider.h"
#include "theme/PaletteButton.h"
#include "theme/UiSettingsPage.h"

#include "editor/SvgIconButton.h"

#include "theme/ColourSchemes.h"

#include "UiSettingsTestSupport.h"

#include <set>

namespace
{
using Quendral::UiSettingsPage;
using namespace quendral::test;

// Adds a page to the shared-manager fixture. The page is held by pointer so that its life can be
// fitted inside the manager's: built after the base set-up, destroyed before the base tear-down.
class UiSettingsPageTest : public SharedThemeTest
{
protected:
    void SetUp() override
    {
        // Must come first: it empties the settings file and the profile folder and obtains the
        // manager the page will work with.
        SharedThemeTest::SetUp();
        page = std::make_unique<UiSettingsPage>();
        // Gives the child components real bounds. The tests aim clicks at button centres and
        // slider tracks, which need a laid-out page.
        page->setSize (900, 620);
        // Tests count from zero, whatever building the page may have sent.
        counter.count = 0;
    }

    void TearDown() override
    {
        // The page goes while the fixture still holds the manager; the base tear-down then drops
        // that reference and deletes the files.
        page.reset();
        SharedThemeTest::TearDown();
    }

    juce::String status() { return page->getStatusLabel().getText(); }

    // The editor reports typing asynchronously, as it does on screen.
    void type (const juce::String& text)
    {
        page->getProfileNameEditor().setText (text);
        // Runs the message loop for 20 ms so the edit reaches the page before the caller's next
        // step, usually a press of SAVE.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    void save (const juce::String& typed)
    {
        type (typed);
        clickButton (page->getSaveButton());
    }

    // Reads the file itself, bypassing page and manager, so a test can tell what was saved from
    // what is merely live. A failed read is recorded but doesn't stop the test, and the palette is
    // still returned.
    static QuenTheme::Palette readProfile (const juce::String& name)
    {
        QuenTheme::Palette palette;
        EXPECT_TRUE (QuenTheme::readColourProfile (
                         QuenTheme::colourPresetsFolder().getChildFile (name + ".qdcolours"), palette)
                         .wasOk());
        return palette;
    }

    std::unique_ptr<UiSettingsPage> page;
};

// One option button and the full round of its clicks. The entries are cumulative: each expects the
// state left by the click before it.
struct OptionCase
{
    int button;
    // True when the button's toggle state must also follow the setting; for the others that state
    // isn't checked.
    bool toggles;
    // Reduces the setting to an int, so flags and multi-way modes can share one table.
    std::function<int (const QuenTheme::Settings&)> setting;
    std::vector<std::pair<juce::String, int>> afterEachClick; // button text, setting value
};

TEST_F (UiSettingsPageTest, EachOptionButtonCyclesItsTextAndWritesItsSetting)
{
    using S = QuenTheme::Settings;
    // The live output row packs two flags into one number, LFO as 1 and Wander as 2. Its third
    // click expects both hidden, 1 + 2 = 3, and the fourth expects 0, both shown again.
    const std::vector<OptionCase> cases = {
        { UiSettingsPage::liveOutputOption,
          false,
          [] (const S& s) { return (s.hideLfoLiveOutput ? 1 : 0) + (s.hideWanderLiveOutput ? 2 : 0); },
          { { "HIDE LFO LIVE OUTPUT", 1 },
            { "HIDE WANDER LIVE OUTPUT", 2 },
            { "HIDE LFO & WANDER LIVE OUTPUT", 3 },
            { "SHOW LFO & WANDER LIVE OUTPUT", 0 } } },
        { UiSettingsPage::staticLfoOption,
          true,
          [] (const S& s) { return (int) s.staticLfoDisplays; },
          { { "STATIC LFO DISPLAYS", 1 }, { "STATIC LFO DISPLAYS", 0 } } },
        { UiSettingsPage::layoutOption,
          false,
          [] (const S& s) { return (int) s.relaxedSourceLayout; },
          { { "LFO & WANDER RELAXED LAYOUT", 1 }, { "LFO & WANDER COMPACT LAYOUT", 0 } } },
        { UiSettingsPage::scalingOption,
          false,
          [] (const S& s) { return s.scalingMode; },
          { { "CLASSIC WINDOW SCALING", 2 },
            { "COMPACT WINDOW SCALING", 0 },
            { "RELAXED WINDOW SCALING", 1 } } },
        { UiSettingsPage::mothDelayOption,
          false,
          [] (const S& s) { return s.mothDelay; },
          { { "7 Minutes", 1 }, { "OFF", 2 }, { "1 Minute", 3 }, { "30 Seconds", 4 }, { "3 Minutes", 0 } } },
        { UiSettingsPage::smallLogoOption,
          true,
          [] (const S& s) { return (int) s.smallLogo; },
          { { "SMALL LOGO", 1 }, { "SMALL LOGO", 0 } } },
        { UiSettingsPage::randomiseAmountOption,
          false,
          [] (const S& s) { return s.randomiseAmount; },
          { { "RANDOMISE: MILD", 0 }, { "RANDOMISE: MEDIUM", 1 }, { "RANDOMISE: WILD", 2 } } },
        { UiSettingsPage::collectSamplesOption,
          true,
          [] (const S& s) { return (int) s.collectSamples; },
          { { "COLLECT SAMPLES", 1 }, { "COLLECT SAMPLES", 0 } } },
    };

    for (const auto& c : cases)
    {
        auto& button = page->getOptionButton (c.button);
        int step = 0;

        for (const auto& [text, value] : c.afterEachClick)
        {
            // The step is incremented inside the trace text, so a failure names the click counting
            // from 1.
            SCOPED_TRACE ("option " + std::to_string (c.button) + ", click " + std::to_string (++step));
            clickButton (button);
            EXPECT_EQ (button.getButtonText(), text);
            EXPECT_EQ (c.setting (manager->settings), value);

            if (c.toggles)
            {
                EXPECT_EQ (button.getToggleState(), value == 1);
            }
        }
    }

    // The recall button has its own accessor, so it is checked apart from the table: one click on,
    // one click off.
    auto& recall = page->getPresetRecallButton();
    clickButton (recall);
    EXPECT_TRUE (manager->settings.colourPresetRecall);
    EXPECT_TRUE (recall.getToggleState());
    clickButton (recall);
    EXPECT_FALSE (manager->settings.colourPresetRecall);
}

// The flags go from none to LFO (one change), to Wander alone (LFO off and Wander on, two
// changes), to both (one), then to none (two). That gives 1, 2, 1, 2.
TEST_F (UiSettingsPageTest, TheLiveOutputButtonSetsBothFlagsOnEveryClick)
{
    // Two setters per click; only those that change a value notify.
    const int notificationsPerClick[] = { 1, 2, 1, 2 };

    for (int expected : notificationsPerClick)
    {
        counter.count = 0;
        clickButton (page->getOptionButton (UiSettingsPage::liveOutputOption));
        EXPECT_EQ (counter.count, expected);
    }
}

TEST_F (UiSettingsPageTest, TwoOpenPagesAgreeThroughTheManagerWithoutEcho)
{
    UiSettingsPage other;
    other.setSize (900, 620);

    counter.count = 0;
    clickButton (page->getOptionButton (UiSettingsPage::mothDelayOption));
    // Exactly one notification, although two pages refreshed: the second page must not write the
    // value back.
    EXPECT_EQ (counter.count, 1);
    EXPECT_EQ (other.getOptionButton (UiSettingsPage::mothDelayOption).getButtonText(), "7 Minutes");

    clickButton (other.getOptionButton (UiSettingsPage::smallLogoOption));
    // The count isn't reset between the two clicks, so 2 means one more notification.
    EXPECT_EQ (counter.count, 2);
    EXPECT_TRUE (page->getOptionButton (UiSettingsPage::smallLogoOption).getToggleState());

    // A hue off the slider's step: a page that echoed its refreshed slider would snap and write it back.
    manager->setHue (QuenTheme::purple, 100.0f);
    // Delivers any held-back notification for the 100 now, so that it can't be counted against the
    // double-click below.
    flushNotifications();
    counter.count = 0;

    auto& slider = page->getHueSlider (QuenTheme::purple);
    slider.mouseDoubleClick (mouseAt (slider, slider.getLocalBounds().getCentre().toFloat(), leftButton, 2));
    flushNotifications();

    EXPECT_EQ (counter.count, 1);
    // Compared exactly, since a value snapped to the slider's step could differ slightly from the
    // default.
    EXPECT_EQ (manager->settings.hue[QuenTheme::purple], QuenTheme::defaultHue (QuenTheme::purple));
    EXPECT_FLOAT_EQ ((float) other.getHueSlider (QuenTheme::purple).getValue(),
                     QuenTheme::defaultHue (QuenTheme::purple));

    // Dragging in one page moves the other page's slider.
    const auto track = UiSettingsPage::HueSlider::geometryFor (slider.getLocalBounds().toFloat()).track;
    // The press lands a quarter of the way along the track and the drag ends at the middle, so the
    // final 180 has to come from the drag and not from the press.
    slider.mouseDown (
        mouseAt (slider, { track.getX() + track.getWidth() * 0.25f, track.getCentreY() }, leftButton));
    slider.mouseDrag (
        mouseAt (slider, { track.getX() + track.getWidth() * 0.5f, track.getCentreY() }, leftButton));
    flushNotifications();
    EXPECT_EQ (manager->settings.hue[QuenTheme::purple], 180.0f);
    EXPECT_EQ (other.getHueSlider (QuenTheme::purple).getValue(), 180.0);
}

// Brightness mode belongs to one slider on one page and isn't a setting, so switching it must
// neither notify nor affect the other page.
TEST_F (UiSettingsPageTest, ARightClickShowsBrightnessOnOnePageOnlyAndChangesNoSetting)
{
    UiSettingsPage other;
    auto& slider = page->getHueSlider (QuenTheme::cyan);
    slider.mouseDown (mouseAt (slider, { 5.0f, 5.0f }, rightButton));

    EXPECT_EQ (counter.count, 0);
    EXPECT_TRUE (slider.isBrightnessMode());
    EXPECT_EQ (slider.getValue(), 1.0);
    EXPECT_EQ (page->getSliderCaption (QuenTheme::cyan).getText(), "CYAN ELEMENTS  BRIGHTNESS 100%");
    EXPECT_FALSE (other.getHueSlider (QuenTheme::cyan).isBrightnessMode());
    EXPECT_EQ (other.getSliderCaption (QuenTheme::cyan).getText(), "CYAN ELEMENTS");

    // In brightness mode the slider and caption follow the brightness: 1.234 reads as 123%. There
    // is no flush, so the change has to reach the page at once.
    manager->setBrightness (QuenTheme::cyan, 1.234f);
    EXPECT_EQ (page->getSliderCaption (QuenTheme::cyan).getText(), "CYAN ELEMENTS  BRIGHTNESS 123%");
    EXPECT_FLOAT_EQ ((float) slider.getValue(), 1.234f);

    // A second right click returns to hue, which still has its default because only the brightness
    // was changed.
    slider.mouseDown (mouseAt (slider, { 5.0f, 5.0f }, rightButton));
    EXPECT_FALSE (slider.isBrightnessMode());
    EXPECT_FLOAT_EQ ((float) slider.getValue(), QuenTheme::defaultHue (QuenTheme::cyan));
}

// Amber is left out of the groups because its slider is never shown.
TEST_F (UiSettingsPageTest, DoubleClickRestoresTheExactDesignedHueAndTheFactorySchemeReadsAsCurrent)
{
    for (int group : { QuenTheme::cyan, QuenTheme::purple, QuenTheme::magenta, QuenTheme::background })
    {
        SCOPED_TRACE (group);
        manager->setHue (group, 10.0f);
        // Guards the later check: if a hue of 10 still matched palette 0, finding it current after
        // the double-click would prove nothing.
        ASSERT_FALSE (manager->isPaletteCurrent (0));

        auto& slider = page->getHueSlider (group);
        slider.mouseDoubleClick (mouseAt (slider, { 20.0f, 10.0f }, leftButton, 2));

        EXPECT_EQ (manager->settings.hue[(size_t) group], QuenTheme::defaultHue (group));
        // Holds only if the other groups also match, so each pass must leave its group fully
        // restored for the next one.
        EXPECT_TRUE (manager->isPaletteCurrent (0));
    }

    auto& slider = page->getHueSlider (QuenTheme::background);
    // Switches to brightness mode first, so that the double-click resets the brightness to 1 and
    // not the hue.
    slider.mouseDown (mouseAt (slider, { 5.0f, 5.0f }, rightButton));
    manager->setBrightness (QuenTheme::background, 1.7f);
    slider.mouseDoubleClick (mouseAt (slider, { 20.0f, 10.0f }, leftButton, 2));
    EXPECT_EQ (manager->settings.brightness[QuenTheme::background], 1.0f);
    EXPECT_TRUE (manager->isPaletteCurrent (0));
}

TEST_F (UiSettingsPageTest, TheAmberSliderNeverShows)
{
    for (int group = 0; group < QuenTheme::numGroups; ++group)
    {
        const bool shown = group != QuenTheme::amber;
        EXPECT_EQ (page->getHueSlider (group).isVisible(), shown);
        EXPECT_EQ (page->getSliderCaption (group).isVisible(), shown);
        // Visible sliders must have an area and amber must have none, so the layout may not
        // reserve space for it.
        EXPECT_EQ (page->getHueSlider (group).getBounds().isEmpty(), !shown);
    }
}

TEST_F (UiSettingsPageTest, TheRandomiseButtonReportsAndKeepsTheBackgroundOnARightClick)
{
    // Button keeps its mouse handlers protected; they can be called through the Component base,
    // where they are public.
    auto& dice = static_cast<juce::Component&> (page->getRandomiseButton());
    const auto centre = dice.getLocalBounds().getCentre().toFloat();
    // A copy, not a reference, so it keeps the old hues when the manager's settings change.
    const auto before = manager->settings;

    dice.mouseDown (mouseAt (dice, centre, rightButton));
    dice.mouseUp (mouseAt (dice, centre, rightButton));
    EXPECT_EQ (status(), "ELEMENT COLOURS RANDOMISED");
    EXPECT_EQ (manager->settings.hue[QuenTheme::background], before.hue[QuenTheme::background]);
    EXPECT_NE (manager->settings.hue[QuenTheme::cyan], before.hue[QuenTheme::cyan]);

    clickButton (page->getRandomiseButton());
    EXPECT_EQ (status(), "COLOURS RANDOMISED");
    EXPECT_NE (manager->settings.hue[QuenTheme::background], before.hue[QuenTheme::background]);
}

// The rows run in order on one page and one folder, so reordering them changes what each should
// expect.
TEST_F (UiSettingsPageTest, SavingAProfileAsksBeforeReplacingAndReportsTheNameItWasSavedUnder)
{
    const auto folder = QuenTheme::colourPresetsFolder();
    // Counts afresh at each call, because the folder changes between rows.
    const auto profileCount = [&] { return folder.getNumberOfChildFiles (juce::File::findFiles); };

    struct SaveCase
    {
        juce::String typed;
        // The live hue set just before SAVE. It differs from the hue on disk when the page asks
        // first: the live hue is 150 while the file still holds 100, until the second press writes
        // 150.
        float cyanHueBefore;
        juce::String status;
        juce::String fileName; // empty: no file expected
        float cyanHueOnDisk;
    };

    const juce::String asks = "A COLOUR PROFILE NAMED Dusk EXISTS: PRESS SAVE AGAIN TO REPLACE IT";
    const std::vector<SaveCase> cases = {
        { "   ", 100.0f, UiSettingsPage::statusNameMissing, {}, 0.0f },
        { "###", 100.0f, UiSettingsPage::statusSaveFailed, {}, 0.0f },
        { " Dusk ", 100.0f, "SAVED COLOUR PROFILE: Dusk", "Dusk", 100.0f },
        { "Dusk", 150.0f, asks, "Dusk", 100.0f },
        { "Dusk", 150.0f, "SAVED COLOUR PROFILE: Dusk", "Dusk", 150.0f },
        { " My/Colours: Night ", 42.0f, "SAVED COLOUR PROFILE: MyColours Night", "MyColours Night", 42.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed + " -> " + c.status);
        manager->setHue (QuenTheme::cyan, c.cyanHueBefore);

        // Typing the same name again is an edit that cancels a pending replace; the repeated SAVE is not.
        if (page->getProfileNameEditor().getText() != c.typed)
            type (c.typed);
        // A bare click rather than save(), which would type the name again.
        clickButton (page->getSaveButton());

        EXPECT_EQ (status(), c.status);

        if (c.fileName.isEmpty())
        {
            // Zero is right only because the rows that write no file come before the first
            // successful save.
            EXPECT_EQ (profileCount(), 0);
        }
        else
        {
            EXPECT_FLOAT_EQ (readProfile (c.fileName).hues[QuenTheme::cyan], c.cyanHueOnDisk);
        }
    }

    // Two names from three successful saves: the replacement reused its file, and the last name
    // lost its slash, colon and outer spaces.
    EXPECT_EQ (QuenTheme::listColourProfiles(), juce::StringArray ("Dusk", "MyColours Night"));
}

TEST_F (UiSettingsPageTest, EditingTheNameAfterTheQuestionAsksAgain)
{
    // The first save writes the file; the second finds it there and leaves the question pending.
    save ("Ember");
    save ("Ember");
    ASSERT_TRUE (status().startsWith ("A COLOUR PROFILE NAMED Ember EXISTS"));

    // The name ends up as it was, but the edits in between must cancel the pending replace.
    type ("Embe");
    type ("Ember");
    // A hue the file doesn't hold yet, so finding 77 on disk would show that it was overwritten
    // without asking.
    manager->setHue (QuenTheme::cyan, 77.0f);
    clickButton (page->getSaveButton());

    EXPECT_TRUE (status().startsWith ("A COLOUR PROFILE NAMED Ember EXISTS"));
    EXPECT_NE (readProfile ("Ember").hues[QuenTheme::cyan], 77.0f);
}

TEST_F (UiSettingsPageTest, LoadWithAnEmptyFolderOnlyReports)
{
    clickButton (page->getLoadButton());

    EXPECT_EQ (status(), UiSettingsPage::statusNoProfiles);
    // True only when there was a menu to close.
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
    // The page itself isn't on the desktop in this test, so any component found there would be a
    // window opened by the click.
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), 0);
}

TEST_F (UiSettingsPageTest, TheFolderItemNeverSharesAnIdWithAProfile)
{
    // Profile ids count up from 1, so a fixed folder id would collide once the list grew long
    // enough. The id is therefore worked out from the names, and the counts run from an empty list
    // to past 10000.
    for (int count : { 0, 1, 9999, 10000, 10001 })
    {
        juce::StringArray names;
        for (int i = 0; i < count; ++i)
            names.add ("Profile " + juce::String (i));

        std::set<int> ids;
        int items = 0;
        juce::String folderText;

        const auto menu = UiSettingsPage::buildLoadMenu (names);
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            // Separators and headers can't be chosen, so they don't count as items.
            if (item.isSeparator || item.isSectionHeader)
                continue;

            ++items;
            // A popup menu reports 0 when it is dismissed, so no item may use that id.
            EXPECT_GT (item.itemID, 0);
            ids.insert (item.itemID);
            if (item.itemID == UiSettingsPage::openFolderItemId (names))
            {
                folderText = item.text;
            }
        }

        EXPECT_EQ (items, count + 1);
        // The set drops duplicates, so it matches the item count only if no two items share an id.
        EXPECT_EQ ((int) ids.size(), count + 1);
        EXPECT_EQ (folderText, "Open the Colour Presets folder");
    }
}

TEST_F (UiSettingsPageTest, ChoosingAProfileLoadsItAndAMissingOneReports)
{
    manager->setHue (QuenTheme::cyan, 60.0f);
    save ("Dusk");
    // Moves the live colours back to palette 0, so the 60 checked below has to come from the file.
    manager->applyPalette (0);

    const juce::StringArray names ("Dusk", "Gone");
    // Menu results are one-based: 1 picks the first name, Dusk, and 2 picks Gone, which has no
    // file.
    page->handleLoadMenuResult (1, names);
    EXPECT_EQ (status(), "LOADED COLOUR PROFILE: Dusk");
    EXPECT_EQ (manager->settings.hue[QuenTheme::cyan], 60.0f);
    EXPECT_EQ (page->getProfileNameEditor().getText(), "Dusk");

    page->handleLoadMenuResult (2, names);
    EXPECT_EQ (status(), "COULD NOT READ Gone");

    // Results of 0 and -1 pick nothing, so the previous message must stay.
    page->handleLoadMenuResult (0, names);
    page->handleLoadMenuResult (-1, names);
    EXPECT_EQ (status(), "COULD NOT READ Gone");
}
} // namespace

namespace
{
// Gives the test that needs a real window a suite name of its own, with the same set-up.
class UiSettingsPageWindowTest : public UiSettingsPageTest
{
};

// Finds a popup by elimination among the desktop's top-level components. Returns null if there is
// none; the desktop doesn't hand over ownership, so the pointer is good only while that window is
// open.
juce::Component* firstWindowOtherThan (const juce::Component& content)
{
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i); window != &content)
            return window;

    return nullptr;
}

TEST_F (UiSettingsPageWindowTest, TheLoadMenuAndTheNameFieldsEditMenuDrawWithTheMenuLookAndFeel)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no display";

    // With an empty folder LOAD would only report, so a profile is needed for a menu to open.
    save ("Dusk");
    ScopedWindow window (*page, { 40, 40, 900, 620 });
    clickButton (page->getLoadButton());

    // The menu may take a moment to appear, so this polls for up to two seconds and stops the test
    // before a null pointer could be used.
    ASSERT_TRUE (pumpUntil ([&] { return firstWindowOtherThan (*page) != nullptr; }, 2000));
    auto* menu = firstWindowOtherThan (*page);
    EXPECT_NE (dynamic_cast<Quendral::QuenMenuLookAndFeel*> (&menu->getLookAndFeel()), nullptr);

    juce::PopupMenu::dismissAllActiveMenus();
    // Lets the menu window close before the status is read. From here on the menu pointer must not
    // be used.
    pumpUntil ([&] { return firstWindowOtherThan (*page) == nullptr; }, 2000);
    // Dismissing the menu chooses nothing, so the message from the save is still showing.
    EXPECT_EQ (status(), "SAVED COLOUR PROFILE: Dusk");

    // The text editor opens its cut / copy / paste menu with its own look-and-feel.
    EXPECT_NE (dynamic_cast<Quendral::QuenMenuLookAndFeel*> (&page->getProfileNameEditor().getLookAndFeel()),
               nullptr);
}
} // namespace
