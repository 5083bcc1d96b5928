// Damage on a small harness: captions beside rotary knobs, a panel standing in for the waveform, the
// clock, the mouse and the scene in the test's hands, every tick called directly. Moths come from
// nowhere here (the idle delay is off): the one test that needs a perched moth puts its record in
// through the door below.
#include "easter_egg/EasterEggOverlay.h"

#include "editor/QuendralAudioProcessorEditor.h"

#include "core/QuendralAudioProcessor.h"
#include "support/GuiTestSupport.h"
#include "support/MessageThreadCost.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace Quendral
{
// The overlay's moths and flicker schedule, for tests only.
struct EasterEggDamageTestDoor
{
    using Overlay = EasterEggOverlay;

    // A moth sitting still on a free point until removed: it never eats, lays or leaves by itself.
    static void perchMoth (Overlay& o, juce::Point<float> at)
    {
        Overlay::Moth m;
        m.id = 9000 + (int) o.moths.size();
        m.flying = false;
        m.position = m.target = at;
        // Tests here start their clock at 1000 seconds and run for at most some 1000 more, so a
        // deadline of 1.0e9 is out of reach and the moth stays until removeMoths.
        m.perchUntil = m.actionTime = m.nextTwitchTime = m.nextEggTime = 1.0e9;
        o.moths.push_back (m);
    }
    // Empties the list at once, with no departure flight, so the next tick already finds no moth.
    static void removeMoths (Overlay& o) { o.moths.clear(); }
    // A writable reference into the overlay, so a test can put larvae in without hatching an egg.
    // It dangles once makeOverlay replaces the overlay.
    static std::vector<Overlay::Larva>& larvae (Overlay& o) { return o.larvae; }
    static double flickerStart (const Overlay& o) { return o.flickerStart; }
    static double flickerDuration (const Overlay& o) { return o.flickerDuration; }
    // Overwrites whatever the overlay had scheduled. The start is on the overlay's own clock, so
    // callers pass the fixture's current seconds to begin at once.
    static void startFlicker (Overlay& o, double start, double duration, int seed)
    {
        o.flickerStart = start;
        o.flickerDuration = duration;
        o.flickerSeed = seed;
    }
    // Runs the overlay's own search for perching places and keeps only its captions, so a test
    // damages labels the overlay itself would pick.
    static std::vector<juce::Label*> captions (const Overlay& o)
    {
        std::vector<juce::Label*> captions;
        std::vector<juce::Slider*> knobs;
        o.collectPerchCandidates (captions, knobs);
        return captions;
    }
};
} // namespace Quendral

using Quendral::EasterEggOverlay;
using Door = Quendral::EasterEggDamageTestDoor;
using namespace quendral::test;

namespace
{
using Scene = EasterEggOverlay::Scene;

// A knob with its caption, as the editor groups them.
struct CaptionedKnob : juce::Component
{
    explicit CaptionedKnob (const juce::String& text)
    {
        addAndMakeVisible (knob);
        addAndMakeVisible (caption);
        caption.setText (text, juce::dontSendNotification);
        caption.setJustificationType (juce::Justification::centred);
    }
    void resized() override
    {
        // getLocalBounds returns a fresh copy each time, so both cuts start from the full area. At
        // 120 x 90 the knob takes x 30 to 90 in the top 60 rows and the caption rows 66 to 90,
        // leaving a gap of 6.
        knob.setBounds (getLocalBounds().removeFromTop (60).withSizeKeepingCentre (60, 60));
        caption.setBounds (getLocalBounds().removeFromBottom (24));
    }

    // Without a text box the slider brings no label of its own, so the caption is the only text in
    // the group.
    juce::Slider knob { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox };
    juce::Label caption;
};

// 24 and 25 letters, one on each side of the length at which larvae stop taking a caption.
const juce::String caption24 = "ABCDEFGHIJKLMNOPQRSTUVWX";
const juce::String caption25 = "ABCDEFGHIJKLMNOPQRSTUVWXY";

// The overlay reads the clock, mouse, scene and logo through lambdas that look at these members
// when called. A test changes a member and the overlay meets the new value the next time it asks;
// nothing has to be passed on.
class DamageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!hasDisplay())
            GTEST_SKIP() << "no display";
        root.setSize (800, 500);
        const juce::String texts[] = { "CUTOFF", "RESONANCE", "DRIVE" };
        for (int i = 0; i < 3; ++i)
        {
            auto& k = *knobs.emplace_back (std::make_unique<CaptionedKnob> (texts[i]));
            root.addAndMakeVisible (k);
            // The groups start at x = 40, 170 and 300, ten pixels apart. They begin at y = 300,
            // below the panel, which ends at y = 280, so holes and eaten letters do not overlap.
            k.setBounds (40 + 130 * i, 300, 120, 90);
        }
        // The first caption has a colour of its own, the others inherit theirs.
        knobs[0]->caption.setColour (juce::Label::textColourId, ownColour);
        root.addAndMakeVisible (panel);
        panel.setBounds (40, 140, 600, 140);
        makeOverlay();
        // Opened last, when the whole tree is in place. The short pump lets the window appear
        // before a test asks what is showing or wants a repaint.
        window = std::make_unique<ScopedWindow> (root, juce::Rectangle<int> (40, 40, 800, 500));
        pumpMessages (50);
    }

    void makeOverlay()
    {
        // The old overlay has to go before the new one is built. Assigning straight to the pointer
        // would build the second while the first was still attached to the same root and still
        // hiding captions.
        overlay.reset();
        EasterEggOverlay::Hooks hooks;
        hooks.logoBounds = [this] { return logo; };
        hooks.waveformPanel = [this] { return &panel; };
        hooks.currentScene = [this] { return scene; };
        // A negative delay switches the idle arrival of moths off.
        hooks.idleDelaySeconds = [] { return -1.0; };
        EasterEggOverlay::Senses senses;
        senses.clock = [this] { return seconds; };
        senses.mouseScreenPosition = [this] { return mouse; };
        // Gathers every area the overlay asks to have painted. The list only grows, so a test
        // clears it just before the step it wants to watch.
        senses.onRepaint = [this] (juce::Rectangle<int> r) { repaints.push_back (r); };
        overlay = std::make_unique<EasterEggOverlay> (std::move (hooks), std::move (senses));
        // A fixed seed makes the overlay's random choices the same in each run and for each
        // overlay built here.
        overlay->setRandomSeed (11);
        overlay->attachTo (root);
        overlay->setBounds (root.getLocalBounds());
    }

    void TearDown() override
    {
        // The overlay goes while the captions still exist, because its destructor gives them their
        // colours back. This also runs after a skipped SetUp, when both pointers are empty and
        // reset does nothing.
        overlay.reset();
        window.reset();
    }

    // Ticks as the timer would: at its current period.
    void advance (double duration)
    {
        const auto end = seconds + duration;
        // The small slack absorbs rounding in the summed steps. Without it, 0.1 s in steps of
        // 0.025 could end a hair short of the target and cause a fifth tick of almost no length.
        while (seconds < end - 1.0e-9)
        {
            // The period is read again at each step because a tick can change it, between 25 ms at
            // work and 1000 ms at rest. The last step is cut to land on the end, so advance
            // (0.025) is one tick even at the slow period.
            seconds = juce::jmin (end, seconds + overlay->getTimerInterval() / 1000.0);
            overlay->timerCallback();
            // The window paints what was asked for about once a second, as it would on screen.
            if (++ticks % 40 == 0)
                if (auto* peer = root.getPeer())
                    peer->performAnyPendingRepaintsNow();
        }
    }

    // The user comes back: the pointer moves over the editor, as the watcher reports it.
    void moveMouse()
    {
        // The step counter rises with each call, so the pointer is at a new place every time. The
        // position is stored first, so the overlay finds the new one if it asks while handling the
        // activity.
        mouse = overlay->getScreenBounds().getCentre() + juce::Point<int> (++mouseSteps, 0);
        overlay->noteActivity (false);
    }

    // Not to be used for a knob a test has deleted: the slot stays in the vector but holds null.
    juce::Label& caption (int i) { return knobs[(size_t) i]->caption; }

    juce::Point<float> glyphCentreInOverlay (juce::Label& label, int i)
    {
        // Lays the text out with the overlay's own function, then converts from label to overlay
        // coordinates, which is what eatGlyph expects for the position of the head.
        auto glyphs = EasterEggOverlay::layoutCaptionGlyphs (label);
        return overlay->getLocalPoint (&label, EasterEggOverlay::glyphCentre (label, glyphs.getGlyph (i)));
    }

    // Bites into every caption, holes in the panel, eggs, and larvae at work in the Matrix scene.
    void damageEverything()
    {
        // The first three letters of each caption are eaten by 0.4, 0.7 and 1.0, so both partly
        // and wholly eaten letters are present. A head at x = 0 lies left of all captions, so the
        // bites start on the left.
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 3; ++i)
                overlay->eatGlyph (caption (c), i, 0.4f + 0.3f * (float) i, 0.0f);
        // Centres 90 pixels apart keep the five holes separate; a later test counts on exactly
        // five.
        for (int i = 0; i < 5; ++i)
            overlay->chewHole (panel, { 100.0f + 90.0f * (float) i, 200.0f }, 24.0f, 2.0f);
        // These six hatch half a second from now, well within the four seconds that follow.
        for (int i = 0; i < 6; ++i)
            overlay->layEgg ({ 300.0f + 10.0f * (float) i, 420.0f }, seconds + 0.5);
        // A negative hatch time means the egg never hatches, so four whole eggs remain beside the
        // larvae.
        for (int i = 0; i < 4; ++i)
            overlay->layEgg ({ 300.0f + 10.0f * (float) i, 440.0f }, -1.0);
        scene = Scene::Matrix;
        advance (4.0);
        // A failing ASSERT returns from this helper only, not from the test that called it.
        ASSERT_FALSE (overlay->getLarvae().empty());
    }

    // Looks at the four kinds of damage only. Perched moths and a healing still in progress have
    // to be checked separately.
    bool nothingLeft() const
    {
        return overlay->getTrackedLabels().empty() && overlay->getHoles().empty() &&
               overlay->getEggs().empty() && overlay->getLarvae().empty();
    }

    // Every pixel that differs between the two pictures lies in one of the areas.
    static bool changedOnlyInside (const juce::Image& before, const juce::Image& after,
                                   const std::vector<juce::Rectangle<int>>& areas)
    {
        // Both pictures must have the same size and four bytes per pixel, since whole pixels are
        // compared as 32-bit values, alpha included. With an empty list of areas a single changed
        // pixel is enough to fail.
        const juce::Image::BitmapData a (before, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData b (after, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < b.height; ++y)
        {
            const auto* rowA = reinterpret_cast<const juce::uint32*> (a.getLinePointer (y));
            const auto* rowB = reinterpret_cast<const juce::uint32*> (b.getLinePointer (y));
            for (int x = 0; x < b.width; ++x)
                if (rowA[x] != rowB[x] && std::none_of (areas.begin(), areas.end(),
                                                        [x, y] (const auto& r) { return r.contains (x, y); }))
                    return false;
        }
        return true;
    }

    const juce::Colour ownColour { 0xffe0f0a0 };
    juce::Component root;
    // Held by pointer so that a reference to a knob stays valid when a test adds more and the
    // vector moves its contents.
    std::vector<std::unique_ptr<CaptionedKnob>> knobs;
    juce::Component panel;
    std::unique_ptr<EasterEggOverlay> overlay;
    std::unique_ptr<ScopedWindow> window;
    juce::Rectangle<int> logo { 100, 20, 300, 100 };
    Scene scene = Scene::Engine;
    double seconds = 1000.0;
    juce::Point<int> mouse { 5, 5 };
    int mouseSteps = 0, ticks = 0;
    std::vector<juce::Rectangle<int>> repaints;
};

TEST_F (DamageTest, EatingHidesTheCaptionsOwnTextAndHealingGivesBackItsExactColourState)
{
    // Read before the damage, because afterwards findColour returns the transparent colour that
    // hides the text.
    const auto inherited = caption (1).findColour (juce::Label::textColourId);
    damageEverything();
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ (caption (c).findColour (juce::Label::textColourId), juce::Colour (0x00000000)) << c;

    moveMouse();
    advance (2.0 + 0.025); // half a second's grace, 1.5 s of fading, and the tick that lands on it
    EXPECT_TRUE (nothingLeft());
    EXPECT_FALSE (overlay->isHealing());

    EXPECT_TRUE (caption (0).isColourSpecified (juce::Label::textColourId));
    EXPECT_EQ (caption (0).findColour (juce::Label::textColourId), ownColour);
    // Inherited stays inherited, so later theme changes still reach it.
    EXPECT_FALSE (caption (1).isColourSpecified (juce::Label::textColourId));
    EXPECT_FALSE (caption (2).isColourSpecified (juce::Label::textColourId));
    EXPECT_EQ (caption (1).findColour (juce::Label::textColourId), inherited);
    // With nothing left to animate the overlay is back at its slow period.
    EXPECT_EQ (overlay->getTimerInterval(), 1000);
}

TEST_F (DamageTest, ARecolourDuringDamageIsTheColourRestored)
{
    overlay->eatGlyph (caption (1), 0, 0.5f, 0.0f);
    advance (0.1);
    const juce::Colour themed { 0xff40ff80 };
    caption (1).setColour (juce::Label::textColourId, themed); // as the theme re-applies its colours
    // Gives the overlay four ticks to notice the new colour, keep it as the one to restore and
    // hide the text again.
    advance (0.1);
    EXPECT_EQ (caption (1).findColour (juce::Label::textColourId), juce::Colour (0x00000000));
    EXPECT_EQ (overlay->getTrackedLabels().front().savedColour, themed);
    moveMouse();
    advance (2.1);
    EXPECT_TRUE (nothingLeft());
    // The caption began with an inherited colour, but the theme has since set one on the label
    // itself, so healing must leave it specified.
    EXPECT_TRUE (caption (1).isColourSpecified (juce::Label::textColourId));
    EXPECT_EQ (caption (1).findColour (juce::Label::textColourId), themed);
}

TEST_F (DamageTest, DestroyedMidDamageTheOverlayGivesEveryCaptionItsColourStateBack)
{
    const auto inherited = caption (2).findColour (juce::Label::textColourId);
    damageEverything();
    // A caption deleted mid-damage is dropped at the next tick.
    root.removeChildComponent (knobs[1].get());
    // The slot is now null, so the rest of the test uses captions 0 and 2 only.
    knobs[1].reset();
    advance (0.1);
    EXPECT_EQ (overlay->getTrackedLabels().size(), 2u);

    // No activity is reported and no tick runs in between: the destructor alone has to undo the
    // hiding.
    overlay.reset();
    EXPECT_EQ (caption (0).findColour (juce::Label::textColourId), ownColour);
    EXPECT_FALSE (caption (2).isColourSpecified (juce::Label::textColourId));
    EXPECT_EQ (caption (2).findColour (juce::Label::textColourId), inherited);
}

TEST_F (DamageTest, StaticDamageWaitsAtTheIdleRateAndHealsWhenTheUserReturns)
{
    overlay->eatGlyph (caption (0), 1, 1.0f, 0.0f);
    overlay->eatGlyph (caption (2), 0, 0.5f, 900.0f);
    for (int i = 0; i < 6; ++i)
        overlay->chewHole (panel, { 120.0f + 70.0f * (float) i, 190.0f }, 24.0f, 3.0f);
    for (int i = 0; i < 30; ++i)
        overlay->layEgg ({ 200.0f + 5.0f * (float) i, 430.0f }, -1.0); // laid outside the hatching scenes
    // Time for the last changes to settle, so that the repaints cleared below are only those of
    // the static state.
    advance (3.0);
    EXPECT_EQ (overlay->getTimerInterval(), 1000);
    repaints.clear();
    advance (600.0);
    // At a period of one second this covers 600 ticks, none of which may ask for painting.
    EXPECT_TRUE (repaints.empty());
    EXPECT_FALSE (overlay->isAnimating());
    ASSERT_FALSE (nothingLeft());

    moveMouse();
    // Checked before any time passes: the report of activity itself must restore the fast period,
    // not the next slow tick, which could be a second away.
    EXPECT_EQ (overlay->getTimerInterval(), 25);
    advance (2.0 + 0.025);
    EXPECT_TRUE (nothingLeft());
    EXPECT_EQ (caption (0).findColour (juce::Label::textColourId), ownColour);
    EXPECT_FALSE (caption (2).isColourSpecified (juce::Label::textColourId));
}

TEST_F (DamageTest, NothingHealsWhileAMothIsPerched)
{
    damageEverything();
    Door::perchMoth (*overlay, { 700.0f, 60.0f });
    // A copy, while the vector read after the ticks is a reference to the live values. Were this a
    // reference too, the comparison below would hold whatever happened.
    const auto eatenBefore = overlay->getTrackedLabels().front().eaten;
    moveMouse();
    advance (6.0);
    EXPECT_FALSE (overlay->isHealing());
    ASSERT_EQ (overlay->getTrackedLabels().size(), 3u);
    const auto& eaten = overlay->getTrackedLabels().front().eaten;
    for (size_t i = 0; i < eaten.size(); ++i)
        EXPECT_GE (eaten[i], eatenBefore[i]) << i; // the larvae may eat on, nothing heals
    EXPECT_EQ (overlay->getHoles().size(), 5u);
    for (const auto& hole : overlay->getHoles())
        EXPECT_EQ (hole.alpha, 1.0f);
    // Only the four eggs that never hatch are counted, since the other six have become shells that
    // fade by themselves.
    EXPECT_EQ (std::count_if (overlay->getEggs().begin(), overlay->getEggs().end(),
                              [] (const auto& e) { return e.hatchTime < 0.0 && e.alpha == 1.0f; }),
               4);
    for (const auto& larva : overlay->getLarvae())
        EXPECT_EQ (larva.alpha, 1.0f);

    // Once it has gone the pending request heals everything on its own.
    Door::removeMoths (*overlay);
    // The half second of grace ran out during the six seconds of waiting, so only the 1.5 s of
    // fading remain, plus two ticks to spare.
    advance (1.55);
    EXPECT_TRUE (nothingLeft());
}

TEST_F (DamageTest, LarvaeEatACaptionOf24CharactersButNeverOneOf25)
{
    auto& wide = *knobs.emplace_back (std::make_unique<CaptionedKnob> (caption24));
    auto& tooLong = *knobs.emplace_back (std::make_unique<CaptionedKnob> (caption25));
    for (auto* k : { &wide, &tooLong })
    {
        root.addAndMakeVisible (*k);
        // Lets the text be squeezed to fit the caption instead of being cut short with an
        // ellipsis, so both captions keep all their letters.
        k->caption.setMinimumHorizontalScale (0.3f);
    }
    wide.setBounds (420, 20, 360, 90);
    // The caption of this group covers y 466 to 490 from x = 420 to 780, so the eggs at y = 470
    // lie right on it.
    tooLong.setBounds (420, 400, 360, 90);
    // Nothing else to eat; the larvae hatch right beside the long caption.
    for (int i = 0; i < 3; ++i)
        knobs[(size_t) i]->setVisible (false);
    for (int i = 0; i < 8; ++i)
        overlay->layEgg ({ 520.0f + 12.0f * (float) i, 470.0f }, seconds + 0.2);
    scene = Scene::StepSequencer; // larvae keep to captions here
    // The edible caption ends at y = 110, some 360 pixels above the eggs. At the 9 pixels a second
    // larvae reach in this scene the way takes at least 40 s, which leaves ample time to eat.
    advance (240.0);

    ASSERT_EQ (overlay->getTrackedLabels().size(), 1u);
    EXPECT_EQ (overlay->getTrackedLabels().front().label.get(), &wide.caption);
    const auto& eaten = overlay->getTrackedLabels().front().eaten;
    EXPECT_GT (std::count_if (eaten.begin(), eaten.end(), [] (float e) { return e >= 1.0f; }), 2);
    EXPECT_FALSE (tooLong.caption.isColourSpecified (juce::Label::textColourId));
}

TEST_F (DamageTest, BitesGrowFromTheSideOfTheFirstBite)
{
    auto& label = caption (2);
    // A large bold H has a stem on each side, so both halves hold enough pixels to show which one
    // was bitten.
    label.setFont (juce::Font (22.0f, juce::Font::bold));
    label.setText ("H", juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, juce::Colours::white);
    auto glyphs = EasterEggOverlay::layoutCaptionGlyphs (label);
    ASSERT_EQ (glyphs.getNumGlyphs(), 1);
    const auto box =
        overlay->getLocalArea (&label, glyphs.getGlyph (0).getBounds().getSmallestIntegerContainer());
    // The right half takes whatever the division leaves over: a box 15 wide splits into 7 and 8,
    // with no column lost or counted twice.
    const auto left = box.withWidth (box.getWidth() / 2), right = box.withLeft (left.getRight());
    // Counts pixels in a picture of the overlay alone. The label's own text is not in it, so the
    // result is the part of the letter the overlay still draws.
    auto ink = [this] (juce::Rectangle<int> area) {
        return countPixels (paintComponent (*overlay), area,
                            [] (juce::Colour c) { return c.getAlpha() > 128; });
    };

    overlay->eatGlyph (label, 0, 0.0f, 0.0f); // tracked, nothing eaten yet: drawn whole by the overlay
    const auto wholeLeft = ink (left), wholeRight = ink (right);
    ASSERT_GT (wholeLeft, 20);
    ASSERT_GT (wholeRight, 20);

    const auto centre = glyphCentreInOverlay (label, 0);
    struct Case
    {
        float headX;
        bool fromLeft;
    };
    for (const auto& c : { Case { centre.x - 10.0f, true }, Case { centre.x + 10.0f, false } })
    {
        SCOPED_TRACE (c.fromLeft ? "from the left" : "from the right");
        overlay->eatGlyph (label, 0, 0.3f, c.headX);
        const auto bitten = c.fromLeft ? ink (left) : ink (right);
        const auto other = c.fromLeft ? ink (right) : ink (left);
        // The bitten half must lose more than half of its pixels while the other keeps over nine
        // tenths, so a bite that merely fades or shrinks the whole letter fails.
        EXPECT_LT (bitten, (c.fromLeft ? wholeLeft : wholeRight) / 2);
        EXPECT_GT (other, (c.fromLeft ? wholeRight : wholeLeft) * 9 / 10);
        // Further bites keep the side of the first, wherever the head is now.
        overlay->eatGlyph (label, 0, 0.1f, c.fromLeft ? centre.x + 10.0f : centre.x - 10.0f);
        // The side is stored as -1 for left and 1 for right.
        EXPECT_EQ (overlay->getTrackedLabels().front().biteSide[0], c.fromLeft ? -1 : 1);
        overlay->eatGlyph (label, 0, 1.0f, 0.0f);
        EXPECT_EQ (ink (box.expanded (2)), 0); // all gone
        moveMouse();
        advance (2.1);
        ASSERT_TRUE (nothingLeft());
        // Healing made the overlay forget the label. Tracking it again with nothing eaten gives
        // the next case a whole letter with no side chosen yet.
        overlay->eatGlyph (label, 0, 0.0f, 0.0f);
    }

    // A new text forgets the damage of the old one.
    overlay->eatGlyph (label, 0, 0.6f, 0.0f);
    label.setText ("HI", juce::dontSendNotification);
    advance (0.1);
    ASSERT_EQ (overlay->getTrackedLabels().size(), 1u);
    EXPECT_EQ (overlay->getTrackedLabels().front().savedText, "HI");
    // One entry for each letter of the new text, both back at zero, though 0.6 of the H had been
    // eaten.
    EXPECT_EQ (overlay->getTrackedLabels().front().eaten, std::vector<float> (2, 0.0f));
}

TEST_F (DamageTest, AnEggHatchingAmong24LarvaeLeavesOnlyItsShell)
{
    scene = Scene::Matrix;
    for (int i = 0; i < 24; ++i)
        overlay->layEgg ({ 100.0f + 20.0f * (float) i, 450.0f }, seconds + 0.5);
    // Due half a second after the others, when the 24 larvae already fill the limit.
    overlay->layEgg ({ 600.0f, 120.0f }, seconds + 1.0);
    advance (0.6);
    ASSERT_EQ (overlay->getLarvae().size(), 24u);
    advance (0.5);
    EXPECT_EQ (overlay->getLarvae().size(), 24u);
    // Hatched eggs stay in the list as shells, in the order they were laid, so back() is the late
    // one.
    ASSERT_EQ (overlay->getEggs().size(), 25u);
    EXPECT_GE (overlay->getEggs().back().hatchedTime, 0.0);

    // The shell stays whole for 6 s, then fades out within 3.
    advance (5.8);
    // The egg hatched at 1.0 s and it is now 6.9 s, so the shell is 5.9 s old and still whole. The
    // next advance brings it to 9.1 s, just past the end of its fading.
    EXPECT_EQ (overlay->getEggs().back().alpha, 1.0f);
    advance (3.2);
    for (const auto& egg : overlay->getEggs())
        EXPECT_NE (egg.position, juce::Point<float> (600.0f, 120.0f));
    EXPECT_TRUE (overlay->getEggs().empty());
}

TEST_F (DamageTest, LarvaePeakAt22PixelsASecondInMatrixAnd9Elsewhere)
{
    for (const auto& [s, peak] : std::map<Scene, float> {
             { Scene::Matrix, 22.0f }, { Scene::StepSequencer, 9.0f }, { Scene::Engine, 9.0f } })
    {
        SCOPED_TRACE ((int) s);
        scene = s;
        auto& larvae = Door::larvae (*overlay);
        // Drops the larva of the previous scene, so that front() is the one placed here.
        larvae.clear();
        EasterEggOverlay::Larva larva;
        larva.position = { 60.0f, 470.0f };
        larva.heading = juce::MathConstants<float>::halfPi; // facing right, along the row
        larva.crawling = true;
        larva.crawlTarget = { 780.0f, 470.0f };
        larvae.push_back (larva);
        advance (0.025);

        float fastest = 0.0f;
        // 400 ticks are ten seconds. Even at 22 pixels a second the larva covers at most 220 of
        // the 720 pixels to its target, so arriving cannot disturb the measurement.
        for (int i = 0; i < 400; ++i)
        {
            const auto before = overlay->getLarvae().front().position;
            advance (0.025);
            // Distance over one tick, turned into pixels a second: a step of 0.55 pixels gives 22.
            // The largest is kept, since the limit applies to the peak and not to the average.
            fastest =
                std::max (fastest, overlay->getLarvae().front().position.getDistanceFrom (before) / 0.025f);
        }
        EXPECT_NEAR (fastest, peak, 0.02f * peak);
    }
}

TEST_F (DamageTest, AFullComponentGrowsItsNearestHoleInstead)
{
    const auto at = [this] (int i)
    {
        // A grid of six holes to a row, 100 pixels apart across and 33 down, given in the panel's
        // coordinates and converted to the overlay's.
        return overlay->getLocalPoint (
            &panel, juce::Point<float> (50.0f + 100.0f * (float) (i % 6), 20.0f + 33.0f * (float) (i / 6)));
    };
    for (int i = 0; i < EasterEggOverlay::maxHolesPerComponent; ++i)
        overlay->chewHole (panel, at (i), 10.0f, 0.1f);
    // A copy, since the overlay changes its own list in the next call.
    const auto before = overlay->getHoles();
    ASSERT_EQ ((int) before.size(), EasterEggOverlay::maxHolesPerComponent);

    // Between holes 7 and 8, nearer 8, out of reach of both.
    overlay->chewHole (panel, at (7) + juce::Point<float> (70.0f, 0.0f), 10.0f, 0.1f);
    // In panel coordinates the bite is at (220, 53). Hole 8 at (250, 53) is 30 away, hole 7 at
    // (150, 53) is 70 and hole 2 at (250, 20) about 45, so only hole 8 may grow.
    const auto& after = overlay->getHoles();
    ASSERT_EQ (after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i)
    {
        EXPECT_EQ (after[i].centre, before[i].centre);
        if (i == 8)
            EXPECT_GT (after[i].radius, before[i].radius);
        else
            EXPECT_EQ (after[i].radius, before[i].radius) << i;
    }
    // Another component has holes of its own.
    overlay->chewHole (knobs[0]->knob,
                       overlay->getLocalPoint (&knobs[0]->knob, juce::Point<float> (30.0f, 30.0f)), 10.0f,
                       0.1f);
    EXPECT_EQ ((int) overlay->getHoles().size(), EasterEggOverlay::maxHolesPerComponent + 1);
}

TEST_F (DamageTest, EggsLarvaeAndHolesStayWithinTheirLimits)
{
    for (int i = 0; i < 200; ++i)
        overlay->layEgg ({ 20.0f + 3.5f * (float) i, 430.0f + (float) (i % 7) }, seconds + 0.1 + 0.01 * i);
    // More eggs are laid than the limit allows, and the list must stop at exactly that number.
    EXPECT_EQ ((int) overlay->getEggs().size(), EasterEggOverlay::maxEggs);

    // A long chew run over the whole panel.
    juce::Random random (3);
    for (int i = 0; i < 20000; ++i)
        overlay->chewHole (panel,
                           { 40.0f + random.nextFloat() * 600.0f, 140.0f + random.nextFloat() * 140.0f },
                           10.0f + 20.0f * random.nextFloat(), 0.025f);
    // However the random bites fall, the panel ends up full and later bites only enlarge holes,
    // each up to its own largest radius.
    EXPECT_EQ ((int) overlay->getHoles().size(), EasterEggOverlay::maxHolesPerComponent);
    for (const auto& hole : overlay->getHoles())
        EXPECT_LE (hole.radius, hole.maxRadius);

    scene = Scene::Matrix;
    for (int minute = 0; minute < 3; ++minute)
    {
        // The limits are checked after each minute, so they must hold while the larvae work and
        // not just at the end.
        advance (60.0); // hatching, crawling, eating and chewing on their own
        EXPECT_LE ((int) overlay->getLarvae().size(), EasterEggOverlay::maxLarvae);
        EXPECT_LE ((int) overlay->getEggs().size(), EasterEggOverlay::maxEggs);
        EXPECT_LE ((int) overlay->getHoles().size(), EasterEggOverlay::maxHolesPerComponent);
        for (const auto& larva : overlay->getLarvae())
            EXPECT_TRUE (std::isfinite (larva.position.x) && std::isfinite (larva.position.y));
    }
    EXPECT_EQ ((int) overlay->getLarvae().size(), EasterEggOverlay::maxLarvae);
    EXPECT_TRUE (overlay->getEggs().empty()); // every shell has faded
    EXPECT_FALSE (overlay->getTrackedLabels().empty());
}

TEST_F (DamageTest, EverythingChangesOnlyInsideTheAreasItRepaints)
{
    // Larvae at work, eggs hatching and being laid, shells fading, holes chewed, captions eaten, and
    // the logo flickering; then all of it healing.
    damageEverything();
    Door::startFlicker (*overlay, seconds, 1.0, 1234);
    juce::Image previous = paintComponent (*overlay);
    int flickerFrames = 0;
    for (int i = 0; i < 500; ++i)
    {
        // Cleared before the egg and the chew, not just before the tick, because those calls
        // change the picture too and their areas belong to this frame.
        repaints.clear();
        // One egg every 1.25 s. Those of the first half hatch a second later, the rest never do,
        // so laying, hatching and fading all occur during the run.
        if (i % 50 == 0)
            overlay->layEgg ({ 500.0f + (float) i * 0.4f, 100.0f }, i < 250 ? seconds + 1.0 : -1.0);
        if (i % 3 == 0)
            overlay->chewHole (panel, { 560.0f, 250.0f }, 30.0f, 0.1f);
        advance (0.025);
        const auto image = paintComponent (*overlay);
        ASSERT_TRUE (changedOnlyInside (previous, image, repaints)) << i;
        // Adds one for a frame in which the overlay draws anything over the logo.
        flickerFrames += countPixels (image, logo, [] (juce::Colour c) { return c.getAlpha() > 0; }) > 0;
        previous = image;
        if (i == 200)
            Door::startFlicker (*overlay, seconds, 0.5, 99);
    }
    // The two flickers last 1.0 and 0.5 s, about 60 frames together. Some must show and some must
    // not, or it would be a steady overlay and no flicker.
    EXPECT_GT (flickerFrames, 5);
    EXPECT_LT (flickerFrames, 60);

    moveMouse();
    // 100 ticks are 2.5 s, longer than the two seconds that healing takes.
    for (int i = 0; i < 100; ++i)
    {
        repaints.clear();
        advance (0.025);
        const auto image = paintComponent (*overlay);
        ASSERT_TRUE (changedOnlyInside (previous, image, repaints)) << "healing " << i;
        previous = image;
    }
    EXPECT_TRUE (nothingLeft());
    // The last picture must be fully transparent, so no trace is left drawn even where the lists
    // are already empty.
    EXPECT_EQ (countPixels (previous, [] (juce::Colour c) { return c.getAlpha() > 0; }), 0);
}

TEST_F (DamageTest, TheLogoFlickersOnItsScheduleInDelayAndDisco)
{
    // The range is the time allowed between two flickers, in seconds. A shortest time of zero
    // marks a case in which the logo must not flicker at all.
    struct Case
    {
        Scene scene;
        bool moth;
        double shortest, longest;
    };
    for (const auto& c : { Case { Scene::Delay, true, 8.0, 26.0 }, Case { Scene::Disco, true, 6.0, 15.0 },
                           Case { Scene::Delay, false, 0.0, 0.0 }, Case { Scene::Engine, true, 0.0, 0.0 } })
    {
        SCOPED_TRACE ((int) c.scene);
        // A new overlay for each case, so that neither the moth nor the schedule of the one before
        // carries over.
        makeOverlay();
        scene = c.scene;
        if (c.moth)
            Door::perchMoth (*overlay, { 700.0f, 60.0f });
        const auto from = seconds;
        std::vector<double> starts;
        // 40000 ticks of 25 ms are 1000 s. Even with the longest wait of 26 s that gives about 38
        // flickers, well above the 20 asked for below.
        for (int i = 0; i < 4000 * 10; ++i)
        {
            advance (0.025);
            // The overlay keeps only the latest start, so a value that differs from the last one
            // noted is a new flicker. Starts not later than the beginning of the case are left
            // out.
            if (Door::flickerStart (*overlay) > from &&
                (starts.empty() || starts.back() != Door::flickerStart (*overlay)))
            {
                starts.push_back (Door::flickerStart (*overlay));
                const auto d = Door::flickerDuration (*overlay);
                EXPECT_GE (d, 0.25);
                EXPECT_LT (d, 1.45);
            }
        }
        if (c.shortest == 0.0)
        {
            EXPECT_TRUE (starts.empty());
            continue;
        }
        ASSERT_GT (starts.size(), 20u);
        EXPECT_GE (starts.front() - from, c.shortest - 0.03); // the first schedule only waits
        for (size_t i = 1; i < starts.size(); ++i)
        {
            // The margin of 0.03 s covers one tick of 25 ms, as a flicker can only begin on a
            // tick.
            EXPECT_GE (starts[i] - starts[i - 1], c.shortest - 0.03);
            EXPECT_LE (starts[i] - starts[i - 1], c.longest + 0.03);
        }
    }
}

//==============================================================================
// Measures, not asserts: the message thread in a real editor window with the fullest damage and with
// damage left alone. Run on its own:
//   xvfb-run -a build/tests/quendral_tests --gtest_also_run_disabled_tests
//   --gtest_filter='EasterEggDamageCost.*'
class EasterEggDamageInTheEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!hasDisplay())
            GTEST_SKIP() << "no display";
        TempHome::installProcessHome();
        processor = std::make_unique<QuendralAudioProcessor>();
        processor->prepareToPlay (48000.0, 256);
        editor.reset (dynamic_cast<QuendralAudioProcessorEditor*> (processor->createEditor()));
        editor->setSize (1120, 823);
        window = std::make_unique<ScopedWindow> (*editor, juce::Rectangle<int> (20, 20, 1120, 823));
        pumpMessages (500);
        // Owned by the editor, so this pointer is dead as soon as the editor is reset.
        egg = editor->getEasterEgg();
        // Its first look at the pointer is not the user coming back to heal what follows.
        egg->timerCallback();
    }

    void TearDown() override
    {
        // The window lets go of the editor before it is deleted, and the editor goes before the
        // processor it was created from.
        window.reset();
        editor.reset();
        processor.reset();
    }

    // Eaten captions, holes up to the cap, 90 eggs that never hatch and, when asked, 24 larvae at work.
    void damage (bool withLarvae)
    {
        const auto captions = Door::captions (*egg);
        // Six captions are damaged below. If this fails only the helper ends, and the test goes on
        // without damage.
        ASSERT_GE (captions.size(), 6u);
        for (size_t c = 0; c < 6; ++c)
            for (int i = 0; i < 3; ++i)
                egg->eatGlyph (*captions[c], i, 0.35f * (float) (i + 1), 0.0f);
        auto* panel = &editor->waveformPanel;
        ASSERT_TRUE (panel->isShowing());
        // chewHole and layEgg take overlay coordinates, so the panel's area is converted once and
        // all positions are derived from it.
        const auto area = egg->getLocalArea (panel, panel->getLocalBounds()).toFloat();
        // 60 places in a grid of 12 by 5, each at the centre of its cell: the first lies at 1/24
        // of the width and 1/10 of the height. Twenty bites at each place enlarge the holes.
        for (int i = 0; i < 60; ++i)
            for (int k = 0; k < 20; ++k)
                egg->chewHole (*panel,
                               { area.getX() + area.getWidth() * (float) (i % 12 + 0.5f) / 12.0f,
                                 area.getY() + area.getHeight() * (float) (i / 12 + 0.5f) / 5.0f },
                               24.0f, 1.0f);
        for (int i = 0; i < 90; ++i)
            egg->layEgg ({ area.getX() + 8.0f * (float) i, area.getBottom() + 10.0f }, -1.0);
        // Put in directly because the eggs above never hatch. Without larvae the damage is static.
        if (withLarvae)
            for (int i = 0; i < 24; ++i)
            {
                EasterEggOverlay::Larva larva;
                larva.size = 8.0f;
                larva.position = { area.getX() + 20.0f * (float) i, area.getBottom() + 30.0f };
                Door::larvae (*egg).push_back (larva);
            }
    }

    std::unique_ptr<QuendralAudioProcessor> processor;
    std::unique_ptr<QuendralAudioProcessorEditor> editor;
    std::unique_ptr<ScopedWindow> window;
    EasterEggOverlay* egg = nullptr;
};

TEST_F (EasterEggDamageInTheEditor, ClosingTheEditorMidDamageIsSafe)
{
    damage (true);
    // Called directly, so the overlay has worked on the damage once before the editor closes,
    // whether or not its timer has fired.
    egg->timerCallback();
    EXPECT_EQ ((int) egg->getHoles().size(), EasterEggOverlay::maxHolesPerComponent);
    EXPECT_EQ ((int) egg->getEggs().size(), EasterEggOverlay::maxEggs);
    window.reset();
    editor.reset(); // the overlay goes last, after the captions it tracked
    editor.reset (dynamic_cast<QuendralAudioProcessorEditor*> (processor->createEditor()));
    // The fixture's egg still points at the destroyed overlay, so the new one is fetched from the
    // new editor.
    EXPECT_FALSE (editor->getEasterEgg()->hasDamage());
}

using EasterEggDamageCost = EasterEggDamageInTheEditor;

TEST_F (EasterEggDamageCost, DISABLED_MessageThreadWithTheFullestDamageAndWithStaticDamage)
{
    // Measured before any damage, as the figure the other two are compared with.
    const double clean = measureMessageThreadCost (3000);
    damage (true);
    pumpMessages (200);
    const double fullest = measureMessageThreadCost (5000);
    // Read after the measurement: had the damage healed in the meantime, the list would be empty
    // and the figure worthless.
    const auto larvaeMoving = egg->getLarvae().size();
    const auto periodFullest = egg->getTimerInterval();
    if (larvaeMoving == 0)
        std::printf ("the pointer counted as activity and the damage healed: run again\n");

    // Without larvae only still damage remains. The 1.5 s of pumping exceed the slow period of one
    // second, so the overlay has settled before the next measurement.
    Door::larvae (*egg).clear();
    pumpMessages (1500);
    const double idle = measureMessageThreadCost (5000);
    // The overlay's own share with damage left alone: what one of its idle ticks costs.
    const double tickStart = threadCpuSeconds();
    // No messages are pumped here, so the time is that of the ticks alone, without painting.
    for (int i = 0; i < 10000; ++i)
        egg->timerCallback();
    // Seconds times a million, divided by 10000 ticks, is a factor of 100: a total of 0.05 s means
    // 5 microseconds a tick.
    const double idleTickMicroseconds = (threadCpuSeconds() - tickStart) * 100.0;
    std::printf (
        "message thread, %% of one core: editor without damage %.2f; fullest damage (%d larvae, %d eggs, "
        "%d holes, %d captions) %.1f at %d ms; static damage %.2f at %d ms (%.2f us per idle overlay tick)\n",
        clean, (int) larvaeMoving, (int) egg->getEggs().size(), (int) egg->getHoles().size(),
        (int) egg->getTrackedLabels().size(), fullest, periodFullest, idle, egg->getTimerInterval(),
        idleTickMicroseconds);
}
} // namespace
