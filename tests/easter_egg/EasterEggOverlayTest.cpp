// The overlay on a small harness: a window with one button below it, the clock, the mouse and the
// randomise counter in the test's hands, every tick called directly.
#include "easter_egg/EasterEggOverlay.h"

#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

using Quendral::EasterEggOverlay;
using namespace quendral::test;

namespace
{
// The hooks and senses read the fixture's fields through this, so a test changes the overlay's
// surroundings by setting a field and then calling advance(). Counters and the repaint list carry
// what the overlay did back to the test.
class EasterEggOverlayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!hasDisplay())
            GTEST_SKIP() << "no display";
        root.setSize (800, 500);
        root.addAndMakeVisible (button);
        button.setBounds (20, 300, 120, 40);

        EasterEggOverlay::Hooks hooks;
        hooks.logoBounds = [this] { return logo; };
        hooks.randomiseCount = [this] { return randomiseCount; };
        hooks.isEditorOverlayOpen = [this] { return panelOpen; };
        hooks.shakeLogo = [this] { ++shakes; };
        hooks.nudgeHeaderParameters = [this] { ++nudges; };
        hooks.idleDelaySeconds = [this] { return idleDelay; };
        EasterEggOverlay::Senses senses;
        senses.clock = [this] { return seconds; };
        senses.mouseScreenPosition = [this] { return mouse; };
        // Collects each area the overlay asks to repaint. The list grows until a test clears it.
        senses.onRepaint = [this] (juce::Rectangle<int> r) { repaints.push_back (r); };
        overlay = std::make_unique<EasterEggOverlay> (std::move (hooks), std::move (senses));
        // A fixed seed makes the overlay's random choices repeat from run to run.
        overlay->setRandomSeed (7);
        // Attached after the button was added and given the full window size, the overlay covers
        // the button, so clicks get through to it only where the overlay's hit test declines them.
        overlay->attachTo (root);
        overlay->setBounds (root.getLocalBounds());
        window = std::make_unique<ScopedWindow> (root, juce::Rectangle<int> (40, 40, 800, 500));
        pumpMessages (50);
    }

    void TearDown() override
    {
        overlay.reset();
        window.reset();
    }

    // Ticks once per step and then once exactly at the end time, so rounding in the repeated
    // additions does not carry over into the next call. A duration no longer than one step gives a
    // single tick. Long waits pass a step of 1.0 to save ticks.
    void advance (double duration, double step = 0.025)
    {
        const auto end = seconds + duration;
        while (seconds + step < end)
        {
            seconds += step;
            overlay->timerCallback();
        }
        seconds = end;
        overlay->timerCallback();
    }

    // Raising the counter stands for a randomise. One second of ticks is enough for the thread to
    // fade in fully.
    void showThread()
    {
        ++randomiseCount;
        advance (1.0);
        ASSERT_GT (overlay->threadVisibility(), 0.99f);
    }

    // Needs a visible thread. From 1001.1 s the clock moves to the next quarter, 1001.25, and one
    // more, 1001.5; quarters are exact in binary.
    void grab()
    {
        // A press on a quarter second, so that hold times add up exactly.
        advance (std::ceil (seconds * 4.0) / 4.0 + 0.25 - seconds);
        const auto end = overlay->threadEnd();
        // The press below goes straight to mouseDown(), past JUCE's own routing, so this confirms
        // that a real click here would reach the overlay.
        ASSERT_EQ (root.getComponentAt (end.roundToInt()), overlay.get());
        overlay->mouseDown (mouseEventAt (*overlay, end, leftButton));
    }

    void dragTo (juce::Point<float> p) { overlay->mouseDrag (mouseEventAt (*overlay, p, leftButton)); }

    // Holds for exactly this long, then lets go.
    void holdFor (double duration)
    {
        // The hold is counted from the clock as it stands, so this has to follow grab() with no
        // advance() between them; dragTo() leaves the clock alone.
        const auto pressedAt = seconds;
        advance (duration - 0.025);
        // Sets the clock without a tick. For a 10 s hold the last tick comes at 9.975 s and the
        // release itself sees exactly 10.0, which lets a test probe a threshold precisely.
        seconds = pressedAt + duration;
        overlay->mouseUp (mouseEventAt (*overlay, overlay->threadEnd(), {}));
    }

    // Declared first and so destroyed last, after the button, overlay and window that refer to it.
    juce::Component root;
    juce::TextButton button { "below" };
    std::unique_ptr<EasterEggOverlay> overlay;
    std::unique_ptr<ScopedWindow> window;
    juce::Rectangle<int> logo { 100, 20, 300, 100 };
    // The count starts above zero and still shows no thread: the overlay responds to a change in
    // the count, not to its value.
    int randomiseCount = 3, shakes = 0, nudges = 0;
    bool panelOpen = false;
    double idleDelay = 180.0;
    double seconds = 1000.0;
    // In screen coordinates, and outside the window, which is placed at 40, 40.
    juce::Point<int> mouse { 5, 5 };
    std::vector<juce::Rectangle<int>> repaints;
};

TEST_F (EasterEggOverlayTest, TakesOnlyClicksOnTheThread)
{
    // Asks JUCE which component a click would reach, on a grid of every third pixel, which is fine
    // enough not to step over the grab area at the thread's end.
    auto overlayAnywhere = [this]
    {
        for (int y = 0; y < root.getHeight(); y += 3)
            for (int x = 0; x < root.getWidth(); x += 3)
                if (root.getComponentAt (x, y) == overlay.get())
                    return true;
        return false;
    };
    advance (5.0);
    EXPECT_FALSE (overlayAnywhere()); // no randomise yet: the thread is not there

    showThread();
    const auto end = overlay->threadEnd(), anchor = overlay->threadAnchor();
    EXPECT_EQ (root.getComponentAt (end.roundToInt()), overlay.get());
    EXPECT_EQ (root.getComponentAt (anchor.roundToInt()), overlay.get());
    EXPECT_EQ (root.getComponentAt (button.getBounds().getCentre()), &button);
    for (int y = 0; y < root.getHeight(); y += 3)
    {
        for (int x = 0; x < root.getWidth(); x += 3)
        {
            const juce::Point<float> p ((float) x, (float) y);
            // Leaves out the surroundings of the two grab points. Everywhere else, including along
            // the thread between them, the overlay must let the click through.
            if (p.getDistanceFrom (end) > 13.5f && p.getDistanceFrom (anchor) > 6.5f)
                ASSERT_NE (root.getComponentAt (x, y), overlay.get()) << x << ", " << y;
        }
    }
}

TEST_F (EasterEggOverlayTest, QuietWhileAPanelOrAnAncestorSaysSo)
{
    showThread();
    const auto end = overlay->threadEnd().roundToInt();

    panelOpen = true;
    advance (0.1);
    EXPECT_TRUE (overlay->isSuppressed());
    EXPECT_TRUE (overlay->threadArea().isEmpty());
    EXPECT_NE (root.getComponentAt (end), overlay.get());
    panelOpen = false;

    // The nearest ancestor with the property decides, whatever lies above it.
    root.getProperties().set ("quenOverlayOpen", true);
    // No tick has passed since the property was set, so isSuppressed() has to look it up when
    // asked.
    EXPECT_TRUE (overlay->isSuppressed());
    root.getProperties().set ("quenOverlayOpen", false);
    EXPECT_FALSE (overlay->isSuppressed());
    root.getProperties().remove ("quenOverlayOpen");
    advance (0.1);
    EXPECT_EQ (root.getComponentAt (overlay->threadEnd().roundToInt()), overlay.get());
}

TEST_F (EasterEggOverlayTest, AForcedReleaseHasNoConsequences)
{
    showThread();
    grab();
    dragTo ({ 600.0f, 400.0f });
    // Beyond both the 10 s and the 20 s thresholds, so an ordinary release here would earn both
    // effects.
    advance (25.0);
    panelOpen = true; // the settings panel opens over a long hold
    advance (0.025);
    EXPECT_FALSE (overlay->isThreadHeld());
    EXPECT_TRUE (overlay->isThreadRecoiling());
    // Outlasts the longest recoil, 0.9 s, after which a delayed shake or nudge would have shown up
    // in the counters.
    advance (2.0);
    EXPECT_EQ (shakes, 0);
    EXPECT_EQ (nudges, 0);
}

TEST_F (EasterEggOverlayTest, HoldEffectsFollowTheRecoil)
{
    struct Case
    {
        double hold, recoil;
        int shakes, nudges;
    };
    // The holds sit around the thresholds: 9.9 s earns nothing, 10 s a shake, 20 s a shake and a
    // nudge with a quicker recoil.
    for (const auto& c : { Case { 9.9, 0.9, 0, 0 }, Case { 10.0, 0.9, 1, 0 }, Case { 20.0, 0.35, 1, 1 } })
    {
        SCOPED_TRACE (c.hold);
        // The cases share one overlay and one set of counters, so each starts from zero and brings
        // up a new thread.
        shakes = nudges = 0;
        showThread();
        grab();
        dragTo ({ 500.0f, 300.0f });
        holdFor (c.hold);
        // Brackets the recoil time: for 0.9 s the thread must still be moving at 0.85 s and be
        // back at 0.95 s.
        advance (c.recoil - 0.05);
        EXPECT_TRUE (overlay->isThreadRecoiling());
        EXPECT_EQ (shakes + nudges, 0); // nothing before the thread is back
        advance (0.1);
        EXPECT_FALSE (overlay->isThreadRecoiling());
        EXPECT_EQ (shakes, c.shakes);
        EXPECT_EQ (nudges, c.nudges);
        advance (6.0); // lingers 3 s, fades 1.5 s, then gone
        EXPECT_EQ (overlay->threadVisibility(), 0.0f);
    }
}

TEST_F (EasterEggOverlayTest, CaptionsFollowThePull)
{
    showThread();
    grab();
    const auto anchor = overlay->threadAnchor();
    // The pull distance that counts as progress 1: 0.55 of the 800 pixel width is 440 pixels, so a
    // progress of 0.1 is a drag of 44 pixels.
    const auto range = 0.55f * (float) overlay->getWidth();
    struct Case
    {
        float progress;
        const char* caption;
    };
    // Kept in a named string because the cases below store raw pointers into its text.
    const juce::String longCaption (
        "YOU HAVE COMPROMISED THE FABRIC OF THIS DIMENSION AND PUT THE RICH SPECTRAL "
        "FLEECE OF ENCHANTMENT IN PERIL.");
    // The pairs straddle the caption changes at 0.32 and 0.48. The first is tested 0.0001 to
    // either side, about 0.04 of a pixel in the drag.
    for (const auto& c :
         { Case { 0.1f, "DO NOT PULL THIS THREAD" }, Case { 0.3199f, "DO NOT PULL THIS THREAD" },
           Case { 0.3201f, "SERIOUSLY" }, Case { 0.479f, "SERIOUSLY" },
           Case { 0.4801f, longCaption.toRawUTF8() }, Case { 0.9f, longCaption.toRawUTF8() } })
    {
        dragTo (anchor + juce::Point<float> (0.0f, c.progress * range));
        advance (0.025);
        EXPECT_NEAR (overlay->pullProgress(), c.progress, 1.0e-3f);
        EXPECT_EQ (EasterEggOverlay::captionFor (overlay->pullProgress()).text, juce::String (c.caption));
    }
    EXPECT_EQ (longCaption.length(), 107);
    // The reveal is a fraction of the caption shown: nothing yet at 0.03, all of the first caption
    // by 0.25, and half of the long one at 0.71.
    EXPECT_EQ (EasterEggOverlay::captionFor (0.03f).reveal, 0.0f);
    EXPECT_EQ (EasterEggOverlay::captionFor (0.25f).reveal, 1.0f);
    EXPECT_NEAR (EasterEggOverlay::captionFor (0.71f).reveal, 0.5f, 1.0e-4f);

    // The strip shows while held, and is gone once the thread is back.
    auto inkInStrip = [this]
    {
        // The overlay is painted alone into an image, so pixels with any opacity in the strip come
        // from the overlay itself.
        return countPixels (paintComponent (*overlay), overlay->captionStrip(),
                            [] (juce::Colour c) { return c.getAlpha() > 0; });
    };
    EXPECT_GT (inkInStrip(), 1000);
    overlay->mouseUp (mouseEventAt (*overlay, overlay->threadEnd(), {}));
    // A hold this short recoils in 0.9 s, so after a full second the thread is back and the
    // caption must be gone.
    advance (1.0);
    EXPECT_EQ (inkInStrip(), 0);
}

TEST_F (EasterEggOverlayTest, GoneAfterAMinute)
{
    ++randomiseCount;
    advance (0.025);
    // Read after the tick that first saw the new count, since the minute runs from that tick.
    const auto appeared = seconds;
    EXPECT_EQ (overlay->getTimerInterval(), 25);
    advance (58.9);
    EXPECT_GT (overlay->threadVisibility(), 0.0f);
    EXPECT_EQ (root.getComponentAt (overlay->threadEnd().roundToInt()), overlay.get());
    // The clock stands at 58.9 s after the appearance, so this advances the remaining 1.15 s, to
    // just past the minute.
    advance (appeared + 60.05 - seconds);
    EXPECT_EQ (overlay->threadVisibility(), 0.0f);
    EXPECT_NE (root.getComponentAt (overlay->threadEnd().roundToInt()), overlay.get());
    // With the thread gone the timer drops from 40 ticks a second back to one.
    EXPECT_EQ (overlay->getTimerInterval(), 1000);
}

TEST_F (EasterEggOverlayTest, IdleHourWithTheDelayOffSpawnsAndPaintsNothing)
{
    // A negative delay turns the idle visitors off, as the setting choice 2 does.
    idleDelay = -1.0;
    // Attaching and showing the overlay may already have asked for repaints, and those must not
    // count.
    repaints.clear();
    advance (3600.0, 1.0);
    EXPECT_EQ (overlay->mothCount(), 0);
    EXPECT_TRUE (repaints.empty());
    EXPECT_EQ (overlay->getTimerInterval(), 1000);
    EXPECT_FALSE (overlay->isAnimating());
}

TEST_F (EasterEggOverlayTest, APointerCountsAsActivityOnlyWhereAndWhenItMoves)
{
    advance (10.0, 1.0);
    const auto inside = overlay->getScreenBounds().getCentre();
    mouse = inside;
    // With a step equal to the duration this is exactly one tick, the one that notices the pointer
    // has moved.
    advance (1.0, 1.0);
    const auto arrived = seconds;
    // Exact equality works because the activity time is the clock's reading at that tick, and the
    // clock is not moved in between.
    EXPECT_EQ (overlay->getLastActivityTime(), arrived);
    advance (5.0, 1.0); // resting still
    EXPECT_EQ (overlay->getLastActivityTime(), arrived);
    // The pointer moves, but to a place 50 pixels beyond the corner, so the movement must not
    // count.
    mouse = overlay->getScreenBounds().getBottomRight() + juce::Point<int> (50, 50);
    advance (1.0, 1.0);
    EXPECT_EQ (overlay->getLastActivityTime(), arrived);
}

TEST_F (EasterEggOverlayTest, TheThreadPaintsOnlyWhereItAskedToRepaint)
{
    showThread();
    grab();
    // True when each pixel with any opacity lies in at least one of the areas. A fully transparent
    // image passes.
    auto inside = [] (const juce::Image& image, const std::vector<juce::Rectangle<int>>& areas)
    {
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 0)
                {
                    bool covered = false;
                    for (const auto& a : areas)
                        covered = covered || a.contains (x, y);
                    if (!covered)
                        return false;
                }
        return true;
    };

    // The last painted frame is kept because a move needs two repaints: where the thread is now,
    // and where its old pixels must be erased.
    juce::Image previous = paintComponent (*overlay);
    // Pulled about, into a corner, let go, back at rest and faded out.
    for (const auto& p : { juce::Point<float> (420.0f, 200.0f),
                           { 700.0f, 300.0f },
                           { 0.0f, 500.0f },
                           { 799.0f, 499.0f },
                           { 320.0f, 110.0f } })
    {
        // Cleared before the drag, so that areas requested by the drag and by the tick both count
        // for this frame.
        repaints.clear();
        dragTo (p);
        advance (0.025);
        const auto image = paintComponent (*overlay);
        EXPECT_TRUE (inside (image, repaints)) << p.toString();
        EXPECT_TRUE (inside (previous, repaints)) << "erasing before " << p.toString();
        previous = image;

        // Its own box and stroke: a thread pulled into a corner never asks for the whole window.
        const auto span = juce::Rectangle<float> (overlay->threadAnchor(), overlay->threadEnd());
        // The box spanned by anchor and end, with 16 pixels of margin for the stroke, must hold
        // the whole thread area.
        EXPECT_TRUE (span.expanded (16.0f).contains (overlay->threadArea().toFloat())) << p.toString();
    }
    overlay->mouseUp (mouseEventAt (*overlay, overlay->threadEnd(), {}));
    // 300 ticks are 7.5 s, which covers the 0.9 s recoil, the 3 s wait and the 1.5 s fade, with
    // some empty frames after them.
    for (int i = 0; i < 300; ++i)
    {
        repaints.clear();
        advance (0.025);
        const auto image = paintComponent (*overlay);
        // ASSERT stops at the first bad frame instead of reporting up to 300 of them.
        ASSERT_TRUE (inside (image, repaints)) << i;
        ASSERT_TRUE (inside (previous, repaints)) << i;
        previous = image;
    }
}

TEST (EasterEggIdleDelay, SettingChoices)
{
    EXPECT_EQ (EasterEggOverlay::idleDelayForSetting (0), 180.0);
    EXPECT_EQ (EasterEggOverlay::idleDelayForSetting (1), 420.0);
    // Off is checked by its sign alone, so the exact negative number is free to change.
    EXPECT_LT (EasterEggOverlay::idleDelayForSetting (2), 0.0);
    EXPECT_EQ (EasterEggOverlay::idleDelayForSetting (3), 60.0);
    EXPECT_EQ (EasterEggOverlay::idleDelayForSetting (4), 30.0);
    // A value outside the known choices falls back to the delay of choice 0.
    EXPECT_EQ (EasterEggOverlay::idleDelayForSetting (9), 180.0);
}
} // namespace
