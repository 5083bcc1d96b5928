/*
 * Exercises the settings panel and its pages, mostly by calling the panel directly and, where a
 * click has to travel through a peer, inside a real window. SettingsPanelTest owns the update
 * service and the panel; a panel with updates needs makeService called before makePanel, because
 * its context takes a plain pointer to the service. OfferingSource stands behind that service and
 * can hold an answer back, while tests pump the message loop so that clicks and results get
 * delivered. The window fixture adds a recording page and undoes its own set-up before the shared
 * tear-down deletes the panel. The closing test looks at the about text alone.
 */
#include "services/AboutText.h"
#include "services/SettingsPanel.h"

#include "midi/MidiSettingsPage.h"
#include "services/HandOffTestSupport.h"
#include "midi/MidiTestSupport.h"
#include "support/GuiTestSupport.h"
#include "support/TempHome.h"
#include "theme/QuenLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
using Quendral::SettingsPanel;
using quendral::test::pumpMessages;
using quendral::test::pumpUntil;

// A page that records what it hears.
class RecordingPage final : public juce::Component
{
public:
    juce::StringArray heard;
    // JUCE calls this when the component's own visible flag changes, not when a parent is hidden.
    // An entry therefore shows that the panel switched the page itself.
    void visibilityChanged() override { heard.add (isVisible() ? "shown" : "hidden"); }
};

// An update server that answers each fetch with an offer, optionally holding it until released.
class OfferingSource final : public QuenUpdate::ManifestSource
{
public:
    // Raised inside fetch and read by a test while that fetch may still be waiting, hence atomic.
    std::atomic<int> fetches { 0 };
    // Manual reset: once signalled it stays so, and later fetches pass straight through until a
    // test calls reset.
    juce::WaitableEvent release { true };

    QuenUpdate::FetchResult fetch() override
    {
        ++fetches;
        // The count has already gone up, so a test can see a fetch begin while its answer is held.
        // The wait's result is not looked at: after ten seconds the offer is returned anyway.
        release.wait (10000);
        const juce::String body (R"({"schemaVersion": 1, "products": {"Quendral": [{"channel": "stable", )"
                                 R"("version": "0.2.0", "downloadPage": "https://example.com/quendral"}]}})");
        return { QuenUpdate::FetchResult::Outcome::received, { body.toRawUTF8(), body.getNumBytesAsUTF8() } };
    }

    // Wakes a held fetch, which then still returns the offer and not a failure.
    void cancel() override { release.signal(); }
};

// Finds the tabs by where they lie: text buttons with a top strictly between 60 and 110 count, and
// sorting by x gives the order seen on screen. The tabs sit at y = 68, as the first test works
// out, so a layout change that moves them out of this band empties the result.
std::vector<juce::String> tabOrder (SettingsPanel& panel)
{
    std::vector<std::pair<int, juce::String>> tabs;

    for (auto* child : panel.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child);
            button != nullptr && button->getY() > 60 && button->getY() < 110)
            tabs.emplace_back (button->getX(), button->getButtonText());

    std::sort (tabs.begin(), tabs.end(), [] (auto& a, auto& b) { return a.first < b.first; });
    std::vector<juce::String> names;

    for (auto& t : tabs)
        names.push_back (t.second);

    return names;
}

// Looks at direct children only, and gives null both for an unknown id and for a child of another
// type.
template <typename T> T* childWithId (juce::Component& parent, const juce::String& id)
{
    return dynamic_cast<T*> (parent.findChildWithID (id));
}

class SettingsPanelTest : public quendral::test::MidiProcessorTest
{
protected:
    void SetUp() override
    {
        // Comes before the base set-up, so the base fixture and everything made later start with
        // the temporary home in place.
        quendral::test::TempHome::installProcessHome();
        MidiProcessorTest::SetUp();
    }

    void TearDown() override
    {
        // The panel was given plain pointers to the service and the MIDI manager, so it has to go
        // before both.
        panel.reset();
        service.reset();
        MidiProcessorTest::TearDown();
    }

    // Builds a service whose source, clock and opener all belong to this fixture. openSucceeds is
    // what the opener reports back: with false the address is still recorded, but the service is
    // told that opening failed.
    void makeService (bool openSucceeds = true)
    {
        auto s = std::make_unique<OfferingSource>();
        // Ownership moves into the dependencies below, so this pointer must not be used once the
        // service is gone.
        source = s.get();
        source->release.signal(); // answers at once unless a test holds it
        QuenUpdate::Service::Dependencies deps;
        deps.source = std::move (s);
        // A test moves time by adding to clockMs, so nothing has to sleep through an interval.
        deps.clock = [this] { return clockMs.load(); };
        deps.openUrl = [this, openSucceeds] (const juce::String& url)
        {
            opened.add (url);
            return openSucceeds;
        };
        // The random part of the state name keeps one test from picking up what another has saved.
        service = std::make_unique<QuenUpdate::Service> (
            "Quendral",
            "QuendralPanelTest-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()),
            "Quendral", std::move (deps));
    }

    // Replaces any earlier panel. A null manager or service is how a panel without that page is
    // made; asking for updates before makeService has run therefore gives a panel with no UPDATES
    // page.
    void makePanel (bool withMidi, bool withUpdates, int width = 980)
    {
        SettingsPanel::Context context;
        context.productName = "Quendral";
        context.aboutText = Quendral::aboutStoryText();
        context.midiManager = withMidi ? &midi() : nullptr;
        context.updateService = withUpdates ? service.get() : nullptr;
        context.onHelp = [this] { ++helpClicks; };
        context.handOffSystem = &system;
        panel = std::make_unique<SettingsPanel> (context);
        panel->setBounds (0, 0, width, 640);
    }

    std::atomic<juce::int64> clockMs { 1750000000000 };
    std::unique_ptr<QuenUpdate::Service> service;
    OfferingSource* source = nullptr;
    juce::StringArray opened;
    std::unique_ptr<SettingsPanel> panel;
    int helpClicks = 0;
    quendral::test::RecordingSystem system;
};

TEST_F (SettingsPanelTest, TabsFollowThePagesThatExistAndTheWidth)
{
    makeService();
    makePanel (true, true, 980);
    EXPECT_EQ (tabOrder (*panel), (std::vector<juce::String> { "MIDI", "UI", "UPDATES", "HELP", "ABOUT" }));
    // At this width a tab's slot is 150 pixels with 3 left free on each side, so the button is 144
    // wide. The first slot starts at x = 34, which puts the button at 37, and its top is 26 + 38 +
    // 4 = 68.
    EXPECT_EQ (panel->getTab ("MIDI")->getWidth(), 150 - 6);
    EXPECT_EQ (panel->getTab ("MIDI")->getPosition(), juce::Point<int> (34 + 3, 26 + 38 + 4));
    EXPECT_EQ (panel->getSelectedPageName(), "MIDI");
    EXPECT_NE (panel->getMidiPage(), nullptr);

    panel->setSize (700, 640);
    // Five slots now share less room: (700 - 2 * 34) / 5 is 126.4, rounded down to 126.
    EXPECT_EQ (panel->getTab ("UI")->getX() - panel->getTab ("MIDI")->getX(), 126);
    // HELP is the fourth tab, so three slots lie before it: 34 + 378 + 3 = 415.
    EXPECT_EQ (panel->getHelpButton().getX(), 34 + 3 * 126 + 3);

    makePanel (false, false);
    EXPECT_EQ (tabOrder (*panel), (std::vector<juce::String> { "UI", "HELP", "ABOUT" }));
    EXPECT_EQ (panel->getSelectedPageName(), "UI");
    EXPECT_EQ (panel->getPageContent ("MIDI"), nullptr);
    EXPECT_EQ (panel->getPageContent ("UPDATES"), nullptr);
    // Nothing is asserted here; the call only has to return when there is no page to show the
    // message on.
    panel->showMidiLearnMessage ("ignored without a MIDI page");
}

TEST_F (SettingsPanelTest, OnlyTheSelectedPageIsVisibleAndOnlyWhileThePanelIs)
{
    makePanel (true, false);
    // A new panel starts hidden, and its selected page must not be visible ahead of it.
    EXPECT_FALSE (panel->isVisible());
    EXPECT_FALSE (panel->getPageContent ("MIDI")->isVisible());

    panel->showPage ("ABOUT");
    EXPECT_TRUE (panel->isVisible());
    EXPECT_TRUE (panel->getPageContent ("ABOUT")->isVisible());
    EXPECT_FALSE (panel->getPageContent ("MIDI")->isVisible());
    EXPECT_TRUE (panel->getTab ("ABOUT")->getToggleState());
    EXPECT_FALSE (panel->getTab ("MIDI")->getToggleState());

    // An unknown name changes nothing, so the selection stays on the page chosen before.
    panel->selectPage ("NOPE");
    EXPECT_EQ (panel->getSelectedPageName(), "ABOUT");

    panel->setVisible (false);
    EXPECT_FALSE (panel->getPageContent ("ABOUT")->isVisible());

    // An empty name reopens the page last chosen.
    panel->showPage ({});
    EXPECT_EQ (panel->getSelectedPageName(), "ABOUT");
    EXPECT_TRUE (panel->getPageContent ("ABOUT")->isVisible());

    panel->getHelpButton().triggerClick();
    // triggerClick only posts the click to the message loop; the help callback cannot have run
    // before this.
    pumpMessages (20);
    EXPECT_EQ (helpClicks, 1);
    EXPECT_TRUE (panel->isVisible());
}

TEST_F (SettingsPanelTest, HidingThePanelCancelsALearnArmedOnTheMidiPage)
{
    makePanel (true, false);
    panel->showPage ("MIDI");
    midi().beginLearn ("layer1.filter.cutoff");
    // A slot of zero or above means a learn is armed. Without this check the last expectation
    // would also pass if no learn had ever started.
    ASSERT_GE (midi().learningSlot(), 0);

    panel->setVisible (false); // the host hiding it
    EXPECT_LT (midi().learningSlot(), 0);
}

// Puts the panel into an editor on the desktop, so that isShowing can be true and mouse events can
// go through a peer. Without a display each test is skipped before anything is made.
class SettingsPanelWindow : public SettingsPanelTest
{
protected:
    void SetUp() override
    {
        if (!quendral::test::hasDisplay())
            GTEST_SKIP() << "no display";
        SettingsPanelTest::SetUp();
        makePanel (true, false);
        auto page = std::make_unique<RecordingPage>();
        // The panel takes the page over, so this pointer is valid only while the panel lives.
        recording = page.get();
        // The page goes in ahead of ABOUT, and the Help button sits between the two, which gives
        // UI, REC, HELP, ABOUT.
        panel->addPage ("REC", std::move (page), "ABOUT");
        editor.setLookAndFeel (&lookAndFeel);
        editor.setSize (980, 640);
        // addChildComponent leaves the panel hidden, so each test opens it and hears the first
        // "shown" itself.
        editor.addChildComponent (*panel);
        shown =
            std::make_unique<quendral::test::ScopedWindow> (editor, juce::Rectangle<int> (30, 30, 980, 640));
        pumpMessages (50);
    }

    void TearDown() override
    {
        shown.reset();
        // GoogleTest runs TearDown after a skipped SetUp too, and then no panel was made.
        if (panel != nullptr)
            editor.removeChildComponent (panel.get());
        editor.setLookAndFeel (nullptr);
        SettingsPanelTest::TearDown();
    }

    // A real press and release through the window's peer, as the mouse would deliver it.
    void clickAt (juce::Point<int> inEditor)
    {
        auto* peer = editor.getPeer();
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_NE (peer, nullptr);
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        // The panel fills the editor from its origin, so bounds of the panel's children can be
        // passed in unchanged.
        const auto at = inEditor.toFloat();
        const auto time = juce::Time::currentTimeMillis();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at,
                                juce::ModifierKeys().withFlags (juce::ModifierKeys::leftButtonModifier),
                                juce::MouseInputSource::defaultPressure, 0.0f, time);
        // The same spot with no button held is the release. Its time stamp is 10 ms later, which
        // makes the pair a short click.
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys(),
                                juce::MouseInputSource::defaultPressure, 0.0f, time + 10);
        juce::ignoreUnused (source);
        pumpMessages (30);
    }

    Quendral::QuenLookAndFeel lookAndFeel;
    juce::Component editor;
    std::unique_ptr<quendral::test::ScopedWindow> shown;
    RecordingPage* recording = nullptr;
};

TEST_F (SettingsPanelWindow, CloseAndAClickOutsideHideThePanelAndThePageHearsIt)
{
    EXPECT_EQ (tabOrder (*panel), (std::vector<juce::String> { "MIDI", "UI", "REC", "HELP", "ABOUT" }));

    panel->showPage ("REC");
    // isShowing needs the page, the panel and the window all to be visible, so it says more than
    // isVisible.
    ASSERT_TRUE (recording->isShowing());
    EXPECT_EQ (recording->heard, juce::StringArray { "shown" });

    clickAt (panel->getCloseButton().getBounds().getCentre());
    EXPECT_FALSE (panel->isVisible());
    EXPECT_EQ (recording->heard, (juce::StringArray { "shown", "hidden" }));

    panel->showPage ({});
    EXPECT_EQ (panel->getSelectedPageName(), "REC");
    EXPECT_TRUE (recording->isShowing());

    // The inner panel's background keeps it open; the dimmed margin closes it.
    clickAt (panel->getPanelBounds().getCentre().withY (panel->getBottom() - 40));
    EXPECT_TRUE (panel->isVisible());
    // x = 10 lies left of the 34 where the tabs start, outside the inner panel.
    clickAt ({ 10, 300 });
    EXPECT_FALSE (panel->isVisible());
    EXPECT_EQ (recording->heard, (juce::StringArray { "shown", "hidden", "shown", "hidden" }));

    // A tab click switches pages; the page left behind hears it too.
    panel->showPage ({});
    clickAt (panel->getTab ("UI")->getBounds().getCentre());
    EXPECT_EQ (panel->getSelectedPageName(), "UI");
    EXPECT_EQ (recording->heard.strings.getLast(), "hidden");
}

// The accessors look a control up afresh on each call and dereference it unchecked, so a panel
// with the UPDATES page has to exist first.
class UpdatesPageTest : public SettingsPanelTest
{
protected:
    void SetUp() override { SettingsPanelTest::SetUp(); }

    juce::Component& page() { return *panel->getPageContent ("UPDATES"); }
    juce::TextButton& check() { return *childWithId<juce::TextButton> (page(), "check"); }
    juce::TextButton& download() { return *childWithId<juce::TextButton> (page(), "download"); }
    juce::Label& status() { return *childWithId<juce::Label> (page(), "status"); }

    // Callers hide the panel first, so this is a true reopening and the controls are tested as a
    // user would find them on coming back.
    void refreshPage() { panel->showPage ("UPDATES"); }
};

TEST_F (UpdatesPageTest, CheckTwiceQuicklyMakesOneRequestAndDownloadWaitsForAnOffer)
{
    makeService();
    // Takes back the signal given in makeService, so the first request is still waiting when the
    // second click is handled.
    source->release.reset();
    makePanel (false, true);
    panel->showPage ("UPDATES");

    EXPECT_FALSE (download().isEnabled());
    check().triggerClick();
    check().triggerClick();
    pumpMessages (20);
    ASSERT_TRUE (pumpUntil ([&] { return source->fetches.load() == 1; }, 5000));

    source->release.signal();
    ASSERT_TRUE (pumpUntil ([&] { return service->hasUpdate() && !service->busy.load(); }, 5000));
    pumpMessages (50);
    // Still one after the answer and more pumping: the second click was not kept for later either.
    EXPECT_EQ (source->fetches.load(), 1);

    panel->setVisible (false);
    refreshPage();
    EXPECT_TRUE (download().isEnabled());
    EXPECT_TRUE (check().isEnabled());
}

TEST_F (UpdatesPageTest, FailedDownloadOpenShowsAStatus)
{
    makeService (false);
    makePanel (false, true);
    panel->showPage ("UPDATES");
    check().triggerClick();
    pumpMessages (20);
    // Waits for the check to end as well as for the offer, because the steps below start from an
    // idle service.
    ASSERT_TRUE (pumpUntil ([&] { return service->hasUpdate() && !service->busy.load(); }, 5000));
    panel->setVisible (false);
    refreshPage();
    ASSERT_TRUE (download().isEnabled());

    download().triggerClick();
    pumpMessages (20);
    // The address did reach the opener, so the status below comes from its answer of false.
    EXPECT_EQ (opened, juce::StringArray { "https://example.com/quendral" });
    EXPECT_TRUE (status().getText().startsWith ("Could not open the download page")) << status().getText();
}

TEST_F (SettingsPanelTest, AboutLinkLeavesThroughTheHandOffAndSaysWhenItFails)
{
    makePanel (false, false);
    panel->showPage ("ABOUT");
    auto& about = *panel->getPageContent ("ABOUT");
    auto* link = childWithId<juce::HyperlinkButton> (about, "link");
    ASSERT_NE (link, nullptr);

    link->triggerClick();
    pumpMessages (20);
    EXPECT_EQ (system.received, juce::StringArray { Quendral::HandOff::makerSiteUrl() });
    EXPECT_TRUE (childWithId<juce::Label> (about, "linkStatus")->getText().isEmpty());

    system.opener = false;
    link->triggerClick();
    pumpMessages (20);
    // The count stays at the one address from the first click: with no opener, nothing more is
    // received.
    EXPECT_EQ (system.received.size(), 1);
    EXPECT_EQ (childWithId<juce::Label> (about, "linkStatus")->getText(),
               "Could not open the web browser (is xdg-open installed?).");
}

TEST_F (UpdatesPageTest, ReopeningThePageChecksAgainWhenACheckIsDue)
{
    makeService();
    makePanel (false, true);
    service->setAutomaticallyCheck (true); // due at once: the first check
    ASSERT_TRUE (pumpUntil ([&] { return source->fetches.load() == 1 && !service->busy.load(); }, 5000));

    panel->showPage ("UPDATES");
    pumpMessages (50);
    EXPECT_EQ (source->fetches.load(), 1); // not due again yet

    panel->setVisible (false);
    // One second past the interval, so a check is clearly due and the test does not hang on the
    // exact boundary.
    clockMs += QuenUpdate::Service::successInterval + 1000;
    panel->showPage ({});
    ASSERT_TRUE (pumpUntil ([&] { return source->fetches.load() == 2; }, 5000));
}

TEST (AboutStory, PlainAsciiOfTheGivenShape)
{
    const auto text = Quendral::aboutStoryText();
    // The exact length catches stray edits: a change that adds or drops a single character has to
    // be matched here.
    EXPECT_EQ (text.length(), 1620);
    const auto paragraphs = juce::StringArray::fromTokens (text, "\n", {});
    juce::StringArray nonEmpty;

    // Blank lines between paragraphs come out of the split as empty tokens and must not count.
    for (auto& p : paragraphs)
        if (p.isNotEmpty())
            nonEmpty.add (p);

    EXPECT_EQ (nonEmpty.size(), 7);
    // Equal to its own upper-case form, so the first paragraph is a heading in capitals.
    EXPECT_EQ (nonEmpty[0], nonEmpty[0].toUpperCase());
    EXPECT_FALSE (text.containsChar ('\r'));

    for (auto c : text)
        ASSERT_LT ((int) c, 128);
}
} // namespace
