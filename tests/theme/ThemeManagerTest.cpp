/*
 * Checks that a settings change reaches the listeners, the settings file and the process-wide
 * colour values at the right moment and on the right thread. Time is simulated: managers built in
 * a test read a fake clock, and a direct call to timerCallback stands for the expiry of the one
 * timer that serves both held-back notifications and delayed saves. The test body acts as the
 * message thread and dispatches its queue only where a test asks for it, so posted work waits
 * until then. The settings file and the published values outlive a single test, so the fixture
 * resets them around each one.
 */
#include "core/QuendralAudioProcessor.h"
#include "theme/ColourSchemes.h"
#include "theme/ThemeManager.h"
#include "theme/ThemedColours.h"
#include "theme/UiSettingsFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

namespace juce
{
// The framework's own single step of the message loop; the tests stand in for the dispatch loop with it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using QuenTheme::Manager;
using QuenTheme::Settings;

// Drains the queue without blocking: with true as argument a step returns false as soon as nothing
// is pending, which ends the loop. Messages posted by the handlers themselves are dispatched as
// well.
void pumpMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

// Runs the message loop until work on another thread has finished, as a host's message thread would.
void runOnOtherThreadWhilePumping (std::function<void()> work)
{
    // Written by the worker and polled by this thread, so it has to be atomic.
    std::atomic<bool> done{false};
    std::thread worker (
        [&]
        {
            work();
            done = true;
        });

    // The worker may be waiting for something that only the message thread can do, so this thread
    // keeps dispatching instead of going straight to join.
    while (!done)
    {
        // The step must not block on an empty queue, or the loop might not notice that the worker
        // has finished.
        juce::dispatchNextMessageOnSystemQueue (true);
        std::this_thread::yield();
    }

    // By now the worker has finished its work, so this waits only for the thread to end.
    // Destroying a std::thread that is still joinable would terminate the process.
    worker.join();
}

// Milliseconds that move only when a test changes them, so throttle intervals can be checked
// exactly and without sleeping.
struct FakeClock
{
    double now = 1000.0;
    Manager::Clock function()
    {
        // The function captures this object's address, so the clock must outlive every manager
        // that uses it. As a fixture member it does, because those managers are local to the test
        // bodies.
        return [this] { return now; };
    }
};

// Notes the simulated time and the colour flag of each notification. It neither registers nor
// removes itself: a test adds it to the manager's list and must take it out again before it goes
// out of scope.
struct RecordingListener : Manager::Listener
{
    struct Call
    {
        double at;
        bool coloursChanged;
    };

    explicit RecordingListener (FakeClock& c) : clock (c) {}
    void uiSettingsChanged (bool coloursChanged) override { calls.push_back ({clock.now, coloursChanged}); }

    FakeClock& clock;
    std::vector<Call> calls;
};

juce::File settingsFile()
{
    return QuenTheme::uiSettingsFile();
}

// Replaces the settings file with a single element holding the given attributes. The text is
// inserted as it is, so callers supply the quotes and may pass values that the manager itself
// would not write.
void writeSettings (const juce::String& attributes)
{
    // The recursive form also clears a folder standing at this path, which a plain file delete
    // would leave if it held anything.
    settingsFile().deleteRecursively();
    settingsFile().replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<QuendralUiSettings " +
                                    attributes + "/>\r\n");
}

// Gives null when the file is missing or is not well-formed XML, so tests assert on the pointer
// before reading several attributes from it.
std::unique_ptr<juce::XmlElement> readBack()
{
    return juce::parseXML (settingsFile());
}

// Gives each test an empty starting point: no pending messages, no settings file and a clock of
// its own.
class ThemeManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The queue is drained before the file is deleted because a queued message may still
        // delete a manager, and a manager with pending changes saves as it goes. In the other
        // order that save could bring the file back.
        pumpMessages();
        settingsFile().deleteRecursively();
        settingsFile().getSiblingFile ("ui-settings.unreadable.xml").deleteFile();
    }

    void TearDown() override
    {
        pumpMessages();
        settingsFile().deleteRecursively();
        // Later tests elsewhere in the process start from the designed look with recall off.
        QuenTheme::publishRemap (Settings{});
        QuenTheme::publishSharedValues (Settings{});
    }

    FakeClock clock;
};

//==============================================================================
TEST_F (ThemeManagerTest, FirstStartWritesDefaultsWithSeededSchemesAtOnce)
{
    // With no file present, the constructor itself fills in the defaults, seeds the schemes and
    // writes the file. That is why nothing is dirty and no timer is running straight afterwards.
    Manager manager (clock.function());

    EXPECT_FALSE (manager.isDirty());
    EXPECT_FALSE (manager.isTimerRunning());

    const auto xml = readBack();
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("QuendralUiSettings"));
    EXPECT_EQ (xml->getIntAttribute ("scalingMode"), 1);
    EXPECT_EQ (xml->getIntAttribute ("randomiseAmount"), 2);
    EXPECT_EQ (xml->getIntAttribute ("collectSamples"), 0);
    EXPECT_EQ (xml->getIntAttribute ("factoryPalettesSeeded"), 1);
    // A palette is stored as ten numbers: five hues in degrees with two decimals, then five
    // brightness factors with three. The order is cyan, purple, magenta, amber, background, so the
    // final 0.480 of slot 3 is its background factor.
    EXPECT_EQ (xml->getStringAttribute ("userPalette1"),
               "230.00,228.31,229.50,312.50,230.00,1.000,1.000,1.000,1.000,0.000");
    EXPECT_EQ (xml->getStringAttribute ("userPalette3"),
               "317.70,234.50,106.93,189.93,220.50,1.000,1.000,1.000,1.000,0.480");

    // Only used slots get an attribute. The four seeded ones are therefore present, while slots 5
    // to 16 leave no trace in the file.
    for (int slot = 1; slot <= 4; ++slot)
        EXPECT_TRUE (xml->hasAttribute ("userPalette" + juce::String (slot)));
    for (int slot = 5; slot <= 16; ++slot)
        EXPECT_FALSE (xml->hasAttribute ("userPalette" + juce::String (slot)));

    // Looked for in the raw text, since the parsed XML no longer shows how the lines ended.
    EXPECT_TRUE (settingsFile().loadFileAsString().contains ("\r\n"));
}

// The first manager lives in an inner block, so it is destroyed with its changes still pending
// before the second one reads the file. No messages are dispatched in between, which leaves the
// destructor as the only thing that can save.
TEST_F (ThemeManagerTest, EverySettingSurvivesTheFileAndTheDestructorSavesAPendingChange)
{
    {
        Manager manager (clock.function());
        manager.setHideLfoLiveOutput (true);
        manager.setHideWanderLiveOutput (true);
        manager.setRelaxedSourceLayout (true);
        manager.setStaticLfoDisplays (true);
        manager.setScalingMode (0);
        manager.setColourPresetRecall (true);
        manager.setMothDelay (4);
        manager.setSmallLogo (true);
        manager.setRandomiseAmount (1);
        manager.setCollectSamples (true);
        // The hue attribute must carry enough digits to restore the same float. The palette stored
        // from it below rounds to two decimals, so slot 9 comes back as 200.12 and is compared
        // with a tolerance.
        manager.setHue (QuenTheme::cyan, 200.123456f);
        manager.setHue (QuenTheme::background, 12.5f);
        manager.setBrightness (QuenTheme::purple, 1.3f);
        // Only the background accepts a factor this high. Its ceiling is 2, while the other groups
        // stop at 1.5.
        manager.setBrightness (QuenTheme::background, 1.75f);
        manager.storePalette (9);
        manager.clearPalette (2);
        // Without a pending change at this point, the destructor's save would not be put to the
        // test.
        ASSERT_TRUE (manager.isDirty());
    }

    Manager reread (clock.function());
    const auto& s = reread.settings;
    EXPECT_TRUE (s.hideLfoLiveOutput && s.hideWanderLiveOutput && s.relaxedSourceLayout &&
                 s.staticLfoDisplays);
    EXPECT_EQ (s.scalingMode, 0);
    EXPECT_TRUE (s.colourPresetRecall);
    EXPECT_EQ (s.mothDelay, 4);
    EXPECT_TRUE (s.smallLogo);
    EXPECT_EQ (s.randomiseAmount, 1);
    EXPECT_TRUE (s.collectSamples);
    EXPECT_EQ (s.hue[0], 200.123456f); // bit for bit
    EXPECT_EQ (s.hue[4], 12.5f);
    EXPECT_EQ (s.brightness[1], 1.3f);
    EXPECT_EQ (s.brightness[4], 1.75f);
    EXPECT_TRUE (s.palettes[9].used);
    EXPECT_NEAR (s.palettes[9].palette.hues[0], 200.12f, 0.001f);
    EXPECT_FALSE (s.palettes[2].used); // a cleared factory scheme does not come back
    EXPECT_TRUE (s.palettes[1].used);
    EXPECT_EQ (reread.getRandomiseAmount(), 1);
    EXPECT_TRUE (reread.getCollectSamples());
}

// One row of the reading table. The field function returns a float for numbers, modes and flags
// alike, so that one loop can compare them all.
struct ReadCase
{
    const char* attributes;
    std::function<float (const Settings&)> field;
    float expected;
};

TEST_F (ThemeManagerTest, ReadingClampsOutOfRangeValuesAndIgnoresNonFiniteOrAbsurdOnes)
{
    auto hue = [] (int g) { return [g] (const Settings& s) { return s.hue[(size_t) g]; }; };
    auto bright = [] (int g) { return [g] (const Settings& s) { return s.brightness[(size_t) g]; }; };
    auto scaling = [] (const Settings& s) { return (float) s.scalingMode; };
    auto moth = [] (const Settings& s) { return (float) s.mothDelay; };
    auto amount = [] (const Settings& s) { return (float) s.randomiseAmount; };
    auto collect = [] (const Settings& s) { return s.collectSamples ? 1.0f : 0.0f; };
    const float cyanHue = QuenTheme::defaultHue (0);

    // Values moderately out of range are clamped, and a hue is clamped rather than wrapped: 400
    // becomes 360, not 40. Values far out of range count as garbage instead, so a factor of 9e9
    // gives 1 rather than the ceiling of 1.5, and a scaling mode of 99999999999 keeps 1 rather
    // than becoming 2.
    const ReadCase cases[] = {
        {"scalingMode=\"7\"", scaling, 2.0f},
        {"mothDelay=\"-3\"", moth, 0.0f},
        {"randomiseAmount=\"0\"", amount, 0.0f},
        {"randomiseAmount=\"5\"", amount, 2.0f},
        {"brightBackground=\"3.5\"", bright (4), 2.0f},
        {"brightCyan=\"0.1\"", bright (0), 0.5f},
        {"brightAmber=\"1.7\"", bright (3), 1.5f},
        {"hueCyan=\"400\"", hue (0), 360.0f},
        {"hueCyan=\"-20\"", hue (0), 0.0f},
        {"hueMagenta=\"1e-05\"", hue (2), 1.0e-5f}, // the form the framework writes tiny doubles in
        {"collectSamples=\"yes\"", collect, 1.0f},
        // Unusable numbers keep the value already there; a factor falls back to 1.
        {"hueCyan=\"nan\"", hue (0), cyanHue},
        {"hueCyan=\"inf\"", hue (0), cyanHue},
        {"hueCyan=\"1e300\"", hue (0), cyanHue},
        {"hueCyan=\"12abc\"", hue (0), cyanHue},
        {"hueCyan=\"\"", hue (0), cyanHue},
        {"brightPurple=\"nan\"", bright (1), 1.0f},
        {"brightPurple=\"-inf\"", bright (1), 1.0f},
        {"brightPurple=\"9e9\"", bright (1), 1.0f},
        {"scalingMode=\"abc\"", scaling, 1.0f}, // garbage must not read as COMPACT
        {"scalingMode=\"99999999999\"", scaling, 1.0f},
        {"scalingMode=\"1.9\"", scaling, 1.0f},
        {"randomiseAmount=\"\"", amount, 2.0f},
    };

    for (const auto& c : cases)
    {
        // Each row gets a new file and a new manager, so the value that is kept is the default and
        // not a leftover from the row before. The seeded flag stops the constructor from adding
        // schemes.
        writeSettings (juce::String (c.attributes) + " factoryPalettesSeeded=\"1\"");
        Manager manager (clock.function());
        EXPECT_EQ (c.field (manager.settings), c.expected) << c.attributes;
        EXPECT_TRUE (std::isfinite (c.field (manager.settings))) << c.attributes;
    }
}

TEST_F (ThemeManagerTest, AMissingFactorReadsAsOneAndAMissingFlagKeepsItsValue)
{
    Manager manager (clock.function());
    manager.setBrightness (QuenTheme::purple, 1.3f);
    manager.setSmallLogo (true);

    // This overwrites the file while the changes above exist only in memory. Loading then shows
    // the difference: the absent purple factor drops from 1.3 to 1, while the absent logo flag
    // stays true.
    writeSettings ("factoryPalettesSeeded=\"1\"");
    manager.loadSettings();

    EXPECT_EQ (manager.settings.brightness[1], 1.0f);
    EXPECT_TRUE (manager.settings.smallLogo);
}

TEST_F (ThemeManagerTest, RejectedNumbersAreNeverWrittenBack)
{
    // The hue of -1e999 is too large for a double and overflows to negative infinity. In the
    // palettes one bad number is enough to discard the whole slot: a nan in slot 5, and in slot 6
    // a hue of 100000.
    writeSettings ("factoryPalettesSeeded=\"1\" hueCyan=\"nan\" brightCyan=\"inf\" hueBackground=\"-1e999\""
                   " userPalette5=\"nan,1,1,1,1,1,1,1,1,1\" userPalette6=\"1e5,1,1,1,1,1,1,1,1,1\"");
    Manager manager (clock.function());

    manager.setHue (QuenTheme::purple, std::numeric_limits<float>::quiet_NaN());
    manager.setBrightness (QuenTheme::magenta, std::numeric_limits<float>::infinity());
    EXPECT_FALSE (manager.isDirty()) << "a non-finite setter value is refused outright";

    manager.setSmallLogo (true);
    // Plays the expiry of the save timer. The logo change before it is needed because the refused
    // values left the manager with nothing to write.
    manager.timerCallback();
    ASSERT_FALSE (manager.isDirty());

    const auto text = settingsFile().loadFileAsString().toLowerCase();
    EXPECT_FALSE (text.contains ("nan"));
    EXPECT_FALSE (text.contains ("inf"));

    const auto xml = readBack();
    ASSERT_NE (xml, nullptr);
    EXPECT_FLOAT_EQ ((float) xml->getDoubleAttribute ("hueCyan"), QuenTheme::defaultHue (0));
    EXPECT_FLOAT_EQ ((float) xml->getDoubleAttribute ("brightCyan"), 1.0f);
    EXPECT_FALSE (xml->hasAttribute ("userPalette5"));
    EXPECT_FALSE (xml->hasAttribute ("userPalette6"));
}

TEST_F (ThemeManagerTest, SeedingFillsOnlyEmptySlotsAndHappensOncePerFile)
{
    // No seeded flag here, so seeding runs. Slot 2 is taken and keeps its hue of 10, while the
    // empty slots around it receive factory schemes, such as hue 230 in slot 1.
    writeSettings ("userPalette2=\"10.00,20.00,30.00,40.00,50.00,1.000,1.000,1.000,1.000,1.000\"");
    {
        Manager manager (clock.function());
        EXPECT_EQ (manager.settings.palettes[2].palette.hues[0], 10.0f);
        EXPECT_EQ (manager.settings.palettes[1].palette.hues[0], 230.0f);
        EXPECT_TRUE (manager.settings.palettes[4].used);
        EXPECT_TRUE (manager.hasSeededFactoryPalettes());
    }

    // With the flag set, empty slots mean that the user cleared them, so they stay empty. The file
    // holds just this one attribute, and a save by the manager would show as a changed text.
    writeSettings ("factoryPalettesSeeded=\"1\"");
    const auto before = settingsFile().loadFileAsString();
    Manager manager (clock.function());

    for (int slot = 1; slot <= 4; ++slot)
        EXPECT_FALSE (manager.settings.palettes[(size_t) slot].used);
    EXPECT_EQ (settingsFile().loadFileAsString(), before) << "nothing to seed, nothing written";
}

TEST_F (ThemeManagerTest, AnUnreadableFileIsMovedAsideRatherThanWrittenOver)
{
    // The element is cut off in the middle of an attribute, so parsing fails. The manager must
    // keep these exact bytes in the sibling file before it writes defaults under the usual name.
    settingsFile().replaceWithText ("<QuendralUiSettings userPalette7=\"1,2,3");
    Manager manager (clock.function());

    const auto kept = settingsFile().getSiblingFile ("ui-settings.unreadable.xml");
    EXPECT_EQ (kept.loadFileAsString(), "<QuendralUiSettings userPalette7=\"1,2,3");

    const auto xml = readBack();
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("factoryPalettesSeeded"), 1);
}

TEST_F (ThemeManagerTest, AFailedWriteStaysDirtyAndIsRetried)
{
    Manager manager (clock.function());

    // A folder in the file's place makes every write fail.
    settingsFile().deleteFile();
    // Creating the child also creates its missing parent, and that parent is a folder with the
    // settings file's own name. The child keeps the folder from being empty.
    ASSERT_TRUE (settingsFile().getChildFile ("blocker").create());

    manager.setSmallLogo (true);
    manager.timerCallback();

    EXPECT_TRUE (manager.isDirty());
    EXPECT_TRUE (manager.isTimerRunning());
    EXPECT_EQ (manager.getTimerInterval(), Manager::saveRetryMs);

    // Takes away the folder together with its child, so the next expiry finds the path free. That
    // one successful write clears the dirty state and ends the retries.
    settingsFile().deleteRecursively();
    manager.timerCallback();

    EXPECT_FALSE (manager.isDirty());
    EXPECT_FALSE (manager.isTimerRunning());
    const auto xml = readBack();
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("smallLogo"), 1);
}

//==============================================================================
TEST_F (ThemeManagerTest, SettersClampAndAnUnchangedValueDoesNothingAtAll)
{
    Manager manager (clock.function());
    RecordingListener listener (clock);
    manager.listeners.add (&listener);

    // These calls pass the values already in force, then group numbers outside 0 to 4, then the
    // manager's own arrays. None of them may notify, mark the settings dirty or start the timer.
    manager.setScalingMode (1);
    manager.setRandomiseAmount (2);
    manager.setSmallLogo (false);
    manager.setHue (7, 10.0f);
    manager.setBrightness (-1, 1.2f);
    manager.setPalette (manager.settings.hue, manager.settings.brightness);
    EXPECT_TRUE (listener.calls.empty());
    EXPECT_FALSE (manager.isDirty());
    EXPECT_FALSE (manager.isTimerRunning());

    manager.setHue (0, 400.0f);
    EXPECT_EQ (manager.settings.hue[0], 360.0f);
    ASSERT_EQ (listener.calls.size(), 1u);

    // Moves past the 25 ms throttle, so that a missing notification can only mean that nothing
    // changed. The next value, slightly above 360, is clamped to the stored 360 before it is
    // compared.
    clock.now += 100.0;
    manager.setHue (0, 360.00005f);
    EXPECT_EQ (listener.calls.size(), 1u);

    manager.setMothDelay (9);
    EXPECT_EQ (manager.settings.mothDelay, 4);
    manager.setRandomiseAmount (-5);
    EXPECT_EQ (manager.settings.randomiseAmount, 0);
    EXPECT_EQ (manager.getRandomiseAmount(), 0);
    manager.setBrightness (QuenTheme::background, 5.0f);
    EXPECT_EQ (manager.settings.brightness[4], 2.0f);
    manager.setBrightness (QuenTheme::cyan, 0.0f);
    EXPECT_EQ (manager.settings.brightness[0], 0.5f);

    // The listener was declared after the manager and is destroyed first, so leaving it registered
    // would leave a dangling pointer in the list.
    manager.listeners.remove (&listener);
}

TEST_F (ThemeManagerTest, ColourChangesTenMillisecondsApartAreDeliveredAtOnceAndThenByTheTimer)
{
    Manager manager (clock.function());
    RecordingListener listener (clock);
    manager.listeners.add (&listener);

    // The first colour change has no recent delivery to wait for, so it goes out inside the
    // setter. Only the save remains, and the timer is set to the save delay.
    manager.setHue (0, 100.0f);
    ASSERT_EQ (listener.calls.size(), 1u);
    EXPECT_TRUE (listener.calls[0].coloursChanged);
    EXPECT_EQ (manager.getTimerInterval(), Manager::saveDelayMs);

    // Only 10 ms after the last delivery the change is stored but not announced. The timer
    // switches to the shorter notification interval, because that is now due first.
    clock.now += 10.0;
    manager.setHue (0, 110.0f);
    EXPECT_EQ (listener.calls.size(), 1u) << "held back by the throttle";
    EXPECT_EQ (manager.getTimerInterval(), Manager::notifyIntervalMs);

    // It is now 35 ms since the last delivery. This expiry announces the change without saving it,
    // then starts the timer again for the save.
    clock.now += 25.0;
    manager.timerCallback();
    ASSERT_EQ (listener.calls.size(), 2u);
    EXPECT_TRUE (listener.calls[1].coloursChanged);
    EXPECT_TRUE (manager.isTimerRunning()) << "the save is still due";
    EXPECT_EQ (manager.getTimerInterval(), Manager::saveDelayMs);

    // The second expiry writes the file and has no notification left to send.
    manager.timerCallback();
    EXPECT_FALSE (manager.isDirty());
    EXPECT_EQ (listener.calls.size(), 2u);
    EXPECT_FLOAT_EQ ((float) readBack()->getDoubleAttribute ("hueCyan"), 110.0f);

    manager.listeners.remove (&listener);
}

TEST_F (ThemeManagerTest, ADragIsDeliveredAtMostOncePer25MsAndItsLastChangeAlways)
{
    Manager manager (clock.function());
    RecordingListener listener (clock);
    manager.listeners.add (&listener);

    // Twenty changes 10 ms apart, with no messages dispatched in between, so during the drag only
    // the setter can deliver.
    for (int step = 0; step < 20; ++step)
    {
        manager.setHue (1, 200.0f + (float) step);
        clock.now += 10.0;
    }

    // Expiry of the 25 ms timer that the last change started.
    clock.now += 15.0;
    manager.timerCallback();

    ASSERT_GE (listener.calls.size(), 2u);
    // From the first change to the final expiry 215 ms pass: 20 steps of 10, plus 15. Deliveries
    // at least 25 ms apart leave room for 8 gaps, hence at most 9 calls.
    EXPECT_LE (listener.calls.size(), 9u);

    for (size_t i = 0; i < listener.calls.size(); ++i)
    {
        EXPECT_TRUE (listener.calls[i].coloursChanged);
        if (i > 0)
        {
            EXPECT_GE (listener.calls[i].at - listener.calls[i - 1].at, 25.0);
        }
    }

    EXPECT_EQ (manager.settings.hue[1], 219.0f);
    // The last change came too soon after a delivery or was held back, so the final call must
    // carry the time of the timer expiry. Otherwise listeners would be left with a colour from
    // earlier in the drag.
    EXPECT_EQ (listener.calls.back().at, clock.now);
    manager.listeners.remove (&listener);
}

TEST_F (ThemeManagerTest, ASettingChangeTakesAHeldBackColourNotificationWithIt)
{
    Manager manager (clock.function());
    RecordingListener listener (clock);
    manager.listeners.add (&listener);

    // Delivered at 1000 ms. The change at 1010 is held back, and the logo change at 1015 goes out
    // at once with the colour flag set, so one call covers both.
    manager.setHue (2, 300.0f);
    clock.now += 10.0;
    manager.setHue (2, 301.0f); // held back
    clock.now += 5.0;
    manager.setSmallLogo (true);

    ASSERT_EQ (listener.calls.size(), 2u);
    EXPECT_TRUE (listener.calls[1].coloursChanged);
    // Nothing is waiting for the throttle any more, so the timer is back on the save delay.
    EXPECT_EQ (manager.getTimerInterval(), Manager::saveDelayMs);

    clock.now += 400.0;
    manager.timerCallback();
    EXPECT_EQ (listener.calls.size(), 2u) << "nothing left to deliver";
    EXPECT_FALSE (manager.isDirty());

    // Plain setting changes are never held back.
    manager.setScalingMode (0);
    // One millisecond is far inside the throttle, yet both scaling changes arrive. The colour flag
    // is false because the earlier call already used up the pending colour change.
    clock.now += 1.0;
    manager.setScalingMode (2);
    ASSERT_EQ (listener.calls.size(), 4u);
    EXPECT_FALSE (listener.calls[3].coloursChanged);

    manager.listeners.remove (&listener);
}

TEST_F (ThemeManagerTest, ABurstOfChangesIsWrittenOnceWhenTheCountdownAfterTheLastExpires)
{
    Manager manager (clock.function());
    const auto seeded = settingsFile().loadFileAsString();

    // The values alternate because a repeated one would be ignored and would not restart the
    // countdown. The last pass has i = 9 and leaves 1, the value expected in the file.
    for (int i = 0; i < 10; ++i)
    {
        manager.setMothDelay (i % 2 == 0 ? 3 : 1);
        clock.now += 30.0;
        EXPECT_EQ (manager.getTimerInterval(), Manager::saveDelayMs);
        EXPECT_EQ (settingsFile().loadFileAsString(), seeded) << "no write during the burst";
    }

    manager.timerCallback();
    EXPECT_EQ (readBack()->getIntAttribute ("mothDelay"), 1);
    EXPECT_FALSE (manager.isTimerRunning());
}

//==============================================================================
TEST_F (ThemeManagerTest, OneManagerWhileSharesAreHeldAndAFreshOneAfterwards)
{
    // A weak pointer watches the manager without holding a share, so it can tell when the last
    // real share is gone.
    std::weak_ptr<Manager> first;
    {
        const auto a = Manager::getShared();
        const auto b = Manager::getShared();
        ASSERT_NE (a, nullptr);
        EXPECT_EQ (a, b);
        a->setScalingMode (0);
        first = a;
    }

    // The last share went on the message thread itself, so the manager is deleted, and its change
    // saved, without any message being dispatched.
    EXPECT_TRUE (first.expired());
    const auto fresh = Manager::getShared();
    EXPECT_EQ (fresh->settings.scalingMode, 0) << "the fresh manager reads what the last one saved";
    EXPECT_FALSE (fresh->isDirty());
}

TEST_F (ThemeManagerTest, TwoProcessorsInOneProcessShareOneManager)
{
    std::weak_ptr<Manager> shared;
    {
        QuendralAudioProcessor first, second;
        ASSERT_NE (first.theme, nullptr);
        EXPECT_EQ (first.theme, second.theme);
        EXPECT_EQ (Manager::getShared(), first.theme);
        shared = first.theme;
    }

    // Lets queued work from the teardown finish before checking that the processors held the last
    // shares.
    pumpMessages();
    EXPECT_TRUE (shared.expired());
}

TEST_F (ThemeManagerTest, AManagerAskedForOnAnotherThreadIsBuiltAndDeletedOnTheMessageThread)
{
    std::shared_ptr<Manager> manager;
    // The request comes from the worker, but construction has to happen here, which works only
    // because this thread keeps dispatching meanwhile.
    runOnOtherThreadWhilePumping ([&] { manager = Manager::getShared(); });

    ASSERT_NE (manager, nullptr);
    EXPECT_TRUE (manager->wasCreatedOnMessageThread());

    manager->setSmallLogo (true);
    manager->stopTimer(); // keeps the change unsaved until the manager is deleted
    // Kept for comparison only. It holds no share and must not be dereferenced once the shares are
    // gone.
    Manager* const address = manager.get();

    // The last share goes on another thread: the manager must outlive that thread's release...
    std::thread ([moved = std::move (manager)]() mutable { moved.reset(); }).join();

    // ...so asking again before the message thread has run brings back the same, still unsaved manager.
    manager = Manager::getShared();
    // The same address together with the unsaved change shows that the old manager was revived. A
    // new one would have read a clean state from the file.
    EXPECT_EQ (manager.get(), address);
    EXPECT_TRUE (manager->isDirty());

    // Moving the pointer into the lambda empties it here, so the worker drops the last share. The
    // join ensures that this has happened before the file is read.
    std::thread ([moved = std::move (manager)]() mutable { moved.reset(); }).join();
    EXPECT_EQ (readBack()->getIntAttribute ("smallLogo"), 0) << "not saved on the releasing thread";

    pumpMessages();
    EXPECT_EQ (readBack()->getIntAttribute ("smallLogo"), 1)
        << "deleted, and so saved, on the message thread";

    const auto fresh = Manager::getShared();
    EXPECT_TRUE (fresh->settings.smallLogo);
    EXPECT_FALSE (fresh->isDirty());
}

TEST_F (ThemeManagerTest, AProcessorBuiltAndDestroyedOnAnotherThreadLeavesTheManagerToTheMessageThread)
{
    std::unique_ptr<QuendralAudioProcessor> processor;
    runOnOtherThreadWhilePumping ([&] { processor = std::make_unique<QuendralAudioProcessor>(); });

    ASSERT_NE (processor, nullptr);
    EXPECT_TRUE (processor->theme->wasCreatedOnMessageThread());
    processor->theme->setCollectSamples (true);
    // With the timer stopped, the pump further down can save the change only by deleting the
    // manager.
    processor->theme->stopTimer();

    std::thread ([moved = std::move (processor)]() mutable { moved.reset(); }).join();
    EXPECT_EQ (readBack()->getIntAttribute ("collectSamples"), 0);

    pumpMessages();
    EXPECT_EQ (readBack()->getIntAttribute ("collectSamples"), 1);
}

TEST_F (ThemeManagerTest, ABlockedMessageThreadDoesNotDeadlockTheAskingThread)
{
    writeSettings ("factoryPalettesSeeded=\"1\" hueCyan=\"100\"");
    const juce::Colour cyan (0xff57d8ffu);

    // The message thread waits for the worker without dispatching, as some hosts do while building a plug-in.
    std::shared_ptr<Manager> manager;
    // This thread sits in join and dispatches nothing, so the worker cannot have the manager built
    // here. It must end up building one itself, or the test would hang.
    std::thread ([&] { manager = Manager::getShared(); }).join();

    ASSERT_NE (manager, nullptr);
    EXPECT_FALSE (manager->wasCreatedOnMessageThread());
    EXPECT_EQ (manager->settings.hue[0], 100.0f);
    // The settings are already loaded with hue 100, but the mapping used for painting still holds
    // the default, which leaves the colour as it was.
    EXPECT_EQ (QuenTheme::remapColour (cyan), cyan) << "the paint tables wait for the message thread";

    pumpMessages();
    EXPECT_NE (QuenTheme::remapColour (cyan), cyan);
    // The manager built on the worker remains the shared one; the message thread does not replace
    // it with a second.
    EXPECT_EQ (Manager::getShared(), manager);
}

//==============================================================================
TEST_F (ThemeManagerTest, RecallIsGatedByTheSwitchBothWhenCalledAndWhenTheMessageArrives)
{
    const auto manager = Manager::getShared();
    const QuenTheme::GroupValues ones{1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    manager->setPalette (QuenTheme::defaultHues(), ones);
    const juce::String stored ("10,20,30,40,50,1,1,1,1,1");

    // Off: nothing captured, nothing applied.
    manager->setColourPresetRecall (false);
    EXPECT_TRUE (QuenTheme::recallCapture().isEmpty());
    QuenTheme::recallApply (stored);
    pumpMessages();
    // Slot 0 stands for the designed look, which the setPalette call above put in place. It is
    // used here as proof that no colours were applied.
    EXPECT_TRUE (manager->isPaletteCurrent (0));

    // On: the factory look captures as its colour text; a stored text lands after the caller returns.
    manager->setColourPresetRecall (true);
    EXPECT_EQ (QuenTheme::recallCapture(), "193.93,256.44,312.71,36.07,228.57,1.000,1.000,1.000,1.000,1.000");
    QuenTheme::recallApply (stored);
    EXPECT_TRUE (manager->isPaletteCurrent (0)) << "applied asynchronously";
    pumpMessages();
    EXPECT_EQ (manager->settings.hue[0], 10.0f);
    EXPECT_EQ (manager->settings.hue[4], 50.0f);
    EXPECT_EQ (QuenTheme::recallCapture(), "10.00,20.00,30.00,40.00,50.00,1.000,1.000,1.000,1.000,1.000");

    // Empty or malformed texts change nothing.
    for (const auto* bad : {"", "1,2,3", "nan,1,1,1,1,1,1,1,1,1"})
    {
        // An empty text, too few numbers and a non-finite number in turn. Each is pumped so that a
        // wrongly posted change would show.
        QuenTheme::recallApply (bad);
        pumpMessages();
        EXPECT_EQ (manager->settings.hue[0], 10.0f) << bad;
    }

    // Switched off between the call and its message: the colours are dropped.
    QuenTheme::recallApply ("90,90,90,90,90,1,1,1,1,1");
    // The call was accepted while recall was on, so a message may already be queued. The switch
    // has to be checked again on arrival, or the hue would become 90.
    manager->setColourPresetRecall (false);
    pumpMessages();
    EXPECT_EQ (manager->settings.hue[0], 10.0f);
}

TEST_F (ThemeManagerTest, RecallCaptureIsSafeFromAnotherThread)
{
    const auto manager = Manager::getShared();
    manager->setColourPresetRecall (true);
    // Differs from the designed 193.93, so a capture that returned the default look would fail.
    manager->setHue (0, 123.0f);

    juce::String captured;
    std::thread ([&] { captured = QuenTheme::recallCapture(); }).join();
    EXPECT_TRUE (captured.startsWith ("123.00,"));

    manager->setColourPresetRecall (false);
}
} // namespace
