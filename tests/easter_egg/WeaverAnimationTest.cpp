#include "easter_egg/BannerWeave.h"
#include "easter_egg/WeaverAnimation.h"

#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using Quendral::BannerWeave;
using Quendral::WeaverAnimation;

struct FakeClock
{
    double seconds = 100.0;
};

struct WovenBanner : ::testing::Test
{
    FakeClock clock;
    WeaverAnimation weaver { [this] { return clock.seconds; } };

    void SetUp() override
    {
        weaver.setBounds (0, 0, 900, 500);
        weaver.setBannerArea ({ 20, 100, 860, 300 });
    }

    void tickAt (double secondsIntoRun)
    {
        clock.seconds = 100.0 + secondsIntoRun;
        weaver.timerCallback();
    }
};

TEST_F (WovenBanner, BannerAreaKeepsTheAspectCentred)
{
    // Taller than the aspect: the width stays, the height is 860 x 19 / 66, centred vertically.
    EXPECT_EQ (weaver.getBannerArea(), juce::Rectangle<int> (20, 126, 860, 248));

    // Wider: the height stays, centred horizontally.
    weaver.setBannerArea ({ 0, 0, 2000, 100 });
    EXPECT_EQ (weaver.getBannerArea(), juce::Rectangle<int> (826, 0, 347, 100));

    weaver.setBannerArea ({ 0, 0, 120, 400 });
    EXPECT_TRUE (weaver.getBannerArea().isEmpty()); // 35 px high at most: nothing to draw
}

TEST_F (WovenBanner, WeavesEveryCellThenStopsAndStays)
{
    weaver.startRun();
    ASSERT_TRUE (weaver.isRunning());
    EXPECT_EQ (weaver.getTimerInterval(), 1000 / WeaverAnimation::runningHz);

    tickAt (1.25);
    EXPECT_EQ (weaver.getWarpsDone(), 66);
    EXPECT_EQ (weaver.getCellsDone(), 0);

    tickAt (2.0 + 0.6 * 10);
    EXPECT_EQ (weaver.getWarpsDone(), BannerWeave::columns);
    EXPECT_EQ (weaver.getCellsDone(), 10 * BannerWeave::columns);

    tickAt (24.81);
    EXPECT_EQ (weaver.getCellsDone(), BannerWeave::cellCount);
    EXPECT_TRUE (weaver.isRunning());

    tickAt (29.5);
    EXPECT_FALSE (weaver.isRunning());
    EXPECT_EQ (weaver.getTimerInterval(), 1000 / WeaverAnimation::idleHz);

    // Later ticks change nothing and ask for no repaint: the finished banner stays.
    const auto finished = quendral::test::paintComponent (weaver);
    tickAt (60.0);
    EXPECT_FALSE (weaver.isRunning());
    EXPECT_EQ (weaver.getCellsDone(), BannerWeave::cellCount);
    const auto later = quendral::test::paintComponent (weaver);
    EXPECT_EQ (quendral::test::countPixels (later, [] (juce::Colour c) { return c.getAlpha() > 0; }),
               quendral::test::countPixels (finished, [] (juce::Colour c) { return c.getAlpha() > 0; }));
}

TEST_F (WovenBanner, RepaintsOnlyTheNewCellsAndTheShuttleWhileWeaving)
{
    weaver.startRun();
    tickAt (10.0);
    tickAt (10.0 + 1.0 / 30.0);

    const auto dirty = weaver.getLastRepaintArea();
    const auto banner = weaver.getBannerArea();
    ASSERT_FALSE (dirty.isEmpty());
    // About seven cells of one row and the shuttle: a strip, far from the whole banner.
    EXPECT_LT (dirty.getWidth() * dirty.getHeight(), banner.getWidth() * banner.getHeight() / 20);

    // Once the loose thread draws itself, its bounds are repainted, still not the whole component.
    tickAt (27.0);
    EXPECT_GT (weaver.getLastRepaintArea().getHeight(), 100);
}

TEST_F (WovenBanner, FinishedBannerShowsTheGridsInkAndTheThread)
{
    weaver.startRun();
    tickAt (29.5);
    const auto image = quendral::test::paintComponent (weaver);
    const auto banner = weaver.getBannerArea();

    // Woven cells are drawn across the banner; the thread leaves through the top edge.
    EXPECT_GT (quendral::test::countPixels (image, banner, [] (juce::Colour c) { return c.getAlpha() > 10; }),
               banner.getWidth() * banner.getHeight() / 2);
    EXPECT_GT (quendral::test::countPixels (image, { 0, 0, 900, 20 },
                                            [] (juce::Colour c) { return c.getAlpha() > 40; }),
               0);
}

TEST_F (WovenBanner, EmptyAreaDoesNotRun)
{
    weaver.setBannerArea ({ 0, 0, 100, 20 });
    weaver.startRun();
    EXPECT_FALSE (weaver.isRunning());
    EXPECT_EQ (quendral::test::countPixels (quendral::test::paintComponent (weaver),
                                            [] (juce::Colour c) { return c.getAlpha() > 0; }),
               0);
}
} // namespace
