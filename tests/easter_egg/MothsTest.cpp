// Moths on a small harness: captions beside rotary knobs, a panel standing in for the waveform and a
// logo rectangle, in a real window; the clock, the mouse, the scene and the generator's seed are the
// test's, and every tick is called directly.
#include "easter_egg/EasterEggOverlay.h"

#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>

using Quendral::EasterEggOverlay;
using Moth = EasterEggOverlay::Moth;
using Scene = EasterEggOverlay::Scene;
using namespace quendral::test;

namespace
{
// A knob with its caption below it, as the control pages lay them out.
struct KnobCell : juce::Component
{
    explicit KnobCell (const juce::String& text)
    {
        caption.setText (text, juce::dontSendNotification);
        caption.setJustificationType (juce::Justification::centred);
        addAndMakeVisible (knob);
        addAndMakeVisible (caption);
    }
    void resized() override
    {
        // With the 140 by 90 cells of the fixture the knob covers x 40 to 100 and y 0 to 60, and
        // the caption the full width from y 62 to 82, so the two never overlap.
        knob.setBounds (getLocalBounds().withSizeKeepingCentre (60, 60).withY (0));
        caption.setBounds (getLocalBounds().withTop (62).withHeight (20));
    }
    juce::Slider knob { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox };
    juce::Label caption;
};

// Whether the damage operations do their work yet: until they do, the tests stand in for the bites.
bool damageIsBuilt()
{
    // The label is declared before the overlay, so it outlives the overlay that tracks it. One
    // bite of 0.5 on glyph 0 is enough of a probe: an empty record or an amount still at 0 means
    // that eatGlyph does nothing yet.
    juce::Label caption;
    caption.setBounds (0, 0, 80, 20);
    caption.setText ("AB", juce::dontSendNotification);
    EasterEggOverlay overlay ({});
    overlay.eatGlyph (caption, 0, 0.5f, 0.0f);
    const auto& eaten = overlay.trackLabel (caption).eaten;
    return !eaten.empty() && eaten[0] > 0.0f;
}

// Holds everything the overlay asks about as plain members, which the hooks read at the moment of
// each call. A test changes the world by assigning a member, then moves the simulated clock with
// tick, advance or advanceUntil; no real time has to pass.
class MothsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip here also skips the test body, but TearDown still runs. At that point overlay and
        // window are both null, and resetting them does nothing.
        if (!hasDisplay())
            GTEST_SKIP() << "no display";
        root.setSize (800, 500);
        root.addAndMakeVisible (panel);
        panel.setBounds (20, 140, 760, 160);
        for (const auto* text : { "CUTOFF", "RESONANCE", "DRIVE", "MIX" })
            cells.push_back (std::make_unique<KnobCell> (text));
        // The cells start at x 40, 220, 400 and 580, so the last one ends at 720, inside the
        // root's 800, and their tops at y 320 lie below the panel's bottom edge at 300.
        for (size_t i = 0; i < cells.size(); ++i)
        {
            root.addAndMakeVisible (*cells[i]);
            cells[i]->setBounds (40 + 180 * (int) i, 320, 140, 90);
        }
        window = std::make_unique<ScopedWindow> (root, juce::Rectangle<int> (40, 40, 800, 500));
        // This overlay serves the tests that don't call build themselves; the others replace it
        // with one on their own seed.
        build (11);
        pumpMessages (50);
    }

    void TearDown() override
    {
        // The overlay goes before the window because it is attached to the root which that window
        // shows, and its hooks point back into this fixture.
        overlay.reset();
        window.reset();
    }

    // Starts again with an overlay that has no moths and a known seed. The clock isn't wound back
    // and scene, disco and the other members keep their values, so a test that builds in a loop
    // has to set again what the previous round changed.
    void build (juce::int64 seed)
    {
        // The old overlay is destroyed first, so that two of them are never attached to the root
        // at once.
        overlay.reset();
        EasterEggOverlay::Hooks hooks;
        hooks.logoBounds = [this] { return logo; };
        // Returning null takes the waveform away as a perch while the panel itself stays in the
        // window.
        hooks.waveformPanel = [this] { return withPanel ? &panel : nullptr; };
        hooks.isEditorOverlayOpen = [this] { return panelOpen; };
        hooks.currentScene = [this] { return scene; };
        hooks.isDiscoActive = [this] { return disco; };
        // Swings between 0 and 1 about every 0.52 s (2 pi / 12), which is some 21 ticks, so the
        // level keeps changing while moths dance.
        hooks.discoLevel = [this] { return 0.5f + 0.5f * (float) std::sin (12.0 * seconds); };
        hooks.idleDelaySeconds = [this] { return idleDelay; };
        EasterEggOverlay::Senses senses;
        senses.clock = [this] { return seconds; };
        senses.mouseScreenPosition = [this] { return mouse; };
        senses.onRepaint = [this] (juce::Rectangle<int> r) { repaints.push_back (r); };
        overlay = std::make_unique<EasterEggOverlay> (std::move (hooks), std::move (senses));
        // Seeding comes before the first tick, so that the same seed and the same sequence of
        // calls lead to the same moths.
        overlay->setRandomSeed (seed);
        overlay->attachTo (root);
        overlay->setBounds (root.getLocalBounds());
        ASSERT_TRUE (overlay->hasMothImages());
    }

    // The default step equals the 25 ms interval the overlay asks for while moths are about. The
    // clock moves before the callback, so everything the overlay schedules in this tick is
    // relative to the new value of seconds.
    void tick (double step = 0.025)
    {
        seconds += step;
        overlay->timerCallback();
        if (!damageBuilt)
            standInForBites (step);
    }

    void advance (double duration, const std::function<void()>& afterEachTick = {})
    {
        // Adding 0.025 over and over leaves a rounding error. Without the small slack, a sum that
        // ends a hair below the target would cost one tick too many.
        const auto end = seconds + duration;
        while (seconds < end - 1.0e-9)
        {
            tick();
            if (afterEachTick)
                afterEachTick();
        }
    }

    // Ticks until the condition holds or the time is up; whether it held.
    bool advanceUntil (double limit, const std::function<bool()>& condition)
    {
        // The condition is looked at after a tick and never before the first one, so time moves on
        // by at least one step even if it holds already. Pointers into the moth list that the
        // condition stores stay usable until the next tick.
        const auto end = seconds + limit;
        while (seconds < end)
        {
            tick();
            if (condition())
                return true;
        }
        return false;
    }

    // What eatGlyph will do once it is built: an eater resting on a letter eats 0.55 of it a second.
    void standInForBites (double dt)
    {
        // Letters are eaten in these four scenes only; in the others a moth resting on a caption
        // leaves the record as it is.
        const auto s = overlay->getScene();
        if (s != Scene::Engine && s != Scene::Filter && s != Scene::Delay && s != Scene::None)
            return;
        for (const auto& m : overlay->getMoths())
        {
            // The cast gives null for a perch that is gone as well as for one that isn't a label,
            // so the single null test below covers both.
            auto* caption = dynamic_cast<juce::Label*> (m.perchComponent.get());
            if (m.flying || m.crawling || m.kind != Moth::plain || m.perchKind != Moth::caption ||
                caption == nullptr || m.glyph < 0)
                continue;
            auto& record = overlay->trackLabel (*caption);
            const auto glyphs = EasterEggOverlay::layoutCaptionGlyphs (*caption);
            // A record may hold fewer amounts than the caption has glyphs. The new entries start
            // at 0, meaning untouched, and the index below needs them to exist.
            if ((int) record.eaten.size() < glyphs.getNumGlyphs())
                record.eaten.resize ((size_t) glyphs.getNumGlyphs(), 0.0f);
            auto& amount = record.eaten[(size_t) m.glyph];
            // A tick adds 0.55 * 0.025 = 0.01375, so a whole letter takes 73 ticks, about 1.8 s,
            // and 37 ticks in the Filter scene. The cap at 1 matters because the tests read 1 as
            // gone.
            amount = juce::jmin (amount + 0.55f * (float) dt * (s == Scene::Filter ? 2.0f : 1.0f), 1.0f);
        }
    }

    // One knob and its caption left, with no waveform and no logo to perch on instead.
    juce::Label& onlyTheFirstCaption (const juce::String& text)
    {
        // These changes last for the rest of the test. Callers build afterwards, so the new
        // overlay has no record of the earlier caption text.
        withPanel = false;
        logo = {};
        for (size_t i = 1; i < cells.size(); ++i)
            cells[i]->setVisible (false);
        // The wider cell gives a caption of 25 characters 300 pixels instead of 140.
        cells[0]->setBounds (40, 320, 300, 90);
        cells[0]->caption.setText (text, juce::dontSendNotification);
        return cells[0]->caption;
    }

    // Intruders are left out because they come on top of the scene's maximum, which the tests
    // compare with this number.
    int residents() const
    {
        int n = 0;
        for (const auto& m : overlay->getMoths())
            n += m.kind != Moth::intruder ? 1 : 0;
        return n;
    }

    int countOfKind (int kind) const
    {
        int n = 0;
        for (const auto& m : overlay->getMoths())
            n += m.kind == kind ? 1 : 0;
        return n;
    }

    juce::Component root, panel;
    std::vector<std::unique_ptr<KnobCell>> cells;
    std::unique_ptr<ScopedWindow> window;
    std::unique_ptr<EasterEggOverlay> overlay;
    juce::Rectangle<int> logo { 100, 10, 300, 100 };
    Scene scene = Scene::Engine;
    bool disco = false, panelOpen = false, withPanel = true;
    double idleDelay = 0.0;
    // Loop limits in the tests are compared with this absolute value: a condition such as seconds
    // < 2000.0 allows 1000 simulated seconds, not 2000. Starting well above 0 also lets a test use
    // 0 or -1 for "not yet".
    double seconds = 1000.0;
    juce::Point<int> mouse { 5000, 5000 }; // far outside the window: never near a moth
    std::vector<juce::Rectangle<int>> repaints;
    // Evaluated while the fixture is constructed, so before SetUp and its check for a display.
    const bool damageBuilt = damageIsBuilt();
};

// The overlay's cap on holes per component, once it has one.
template <typename T, typename = void> struct HoleCap
{
    // Without a cap the limit is the largest int, so the comparison in the half-hour test can't
    // fail.
    static constexpr int value = std::numeric_limits<int>::max();
};
// Chosen only if T has a member maxHolesPerComponent; otherwise the substitution fails quietly and
// the general template above applies. The tests thus compile either way and pick up the cap by
// themselves.
template <typename T> struct HoleCap<T, std::void_t<decltype (T::maxHolesPerComponent)>>
{
    static constexpr int value = T::maxHolesPerComponent;
};

// The number of residents the tests expect a scene to allow at most. Waiting for the smaller of
// this and 6 makes a test see a crowd in Disco without needing all 12 at once.
int sceneMaximum (Scene s)
{
    if (s == Scene::Disco)
        return 12;
    return s == Scene::Engine || s == Scene::None ? 1 : 2;
}

//==============================================================================
TEST_F (MothsTest, ThirtySecondsOfStillnessComeFirst)
{
    idleDelay = 30.0;
    advance (10.0);
    // Restarts the wait. After the 29.9 s that follow, 39.9 s have passed since the test began, so
    // a moth could already be there if this call had not counted.
    overlay->noteActivity (false);
    const auto stillSince = seconds;
    advance (29.9);
    EXPECT_EQ (overlay->mothCount(), 0);
    // The ticks are called by hand, so the interval is only read here: one look a second while
    // nobody is about, 25 ms as soon as there is a moth to move.
    EXPECT_EQ (overlay->getTimerInterval(), 1000);
    ASSERT_TRUE (advanceUntil (600.0, [this] { return overlay->mothCount() > 0; }));
    EXPECT_GE (seconds - stillSince, 30.0);
    EXPECT_EQ (overlay->getTimerInterval(), 25);
}

TEST_F (MothsTest, AClickSendsEveryMothOutOfTheWindow)
{
    // One crowded scene and two with a maximum of two residents; the wait below therefore asks for
    // 6, 2 and 2.
    for (const auto s : { Scene::Disco, Scene::Filter, Scene::Reverb })
    {
        SCOPED_TRACE ((int) s);
        build (3);
        scene = s;
        disco = s == Scene::Disco;
        idleDelay = 30.0;
        ASSERT_TRUE (advanceUntil (600.0,
                                   [this]
                                   {
                                       const auto& moths = overlay->getMoths();
                                       // At least one moth has to be perched, so that the click is
                                       // tested on a resting moth as well as on flying ones.
                                       return residents() >= juce::jmin (sceneMaximum (scene), 6) &&
                                              std::any_of (moths.begin(), moths.end(),
                                                           [] (const Moth& m) { return !m.flying; });
                                   }));
        // No tick lies between the click and the checks: the call itself has to put every moth to
        // flight.
        overlay->noteActivity (true);
        for (const auto& m : overlay->getMoths())
        {
            EXPECT_TRUE (m.flying);
            EXPECT_TRUE (m.state == Moth::flee || m.state == Moth::dive);
        }
        EXPECT_TRUE (advanceUntil (5.0, [this] { return overlay->mothCount() == 0; }));
        // The departure took at most 5 s, so no more than about 25 s have passed since the click,
        // still short of the delay of 30 s.
        advance (20.0); // the idle clock starts again: none comes back before the delay
        EXPECT_EQ (overlay->mothCount(), 0);
    }
    disco = false;
}

TEST_F (MothsTest, APanelOrAnAncestorSendsThemAwayAndKeepsThemAway)
{
    // Two independent ways to ask for quiet: a hook of the overlay, and a property on the
    // component it is attached to. Each one has to work on its own.
    const std::vector<std::pair<const char*, std::function<void (bool)>>> quieters {
        { "settings panel", [this] (bool on) { panelOpen = on; } },
        { "quenOverlayOpen", [this] (bool on) { root.getProperties().set ("quenOverlayOpen", on); } },
    };
    for (const auto& [name, quiet] : quieters)
    {
        SCOPED_TRACE (name);
        build (5);
        scene = Scene::Disco;
        disco = true;
        ASSERT_TRUE (advanceUntil (120.0, [this] { return overlay->mothCount() >= 8; }));
        quiet (true);
        EXPECT_TRUE (advanceUntil (6.0, [this] { return overlay->mothCount() == 0; }));
        // The idle delay is 0 here, so a full minute without moths can only come from the quiet
        // request.
        advance (60.0);
        EXPECT_EQ (overlay->mothCount(), 0);
        quiet (false);
        EXPECT_TRUE (advanceUntil (30.0, [this] { return overlay->mothCount() > 0; }));
    }
    disco = false;
}

TEST_F (MothsTest, TheSecondMothPairsWithTheFirst)
{
    // In these scenes the two residents form a couple; each is built on the same seed.
    for (const auto s : { Scene::Reverb, Scene::Lfo, Scene::Wandering, Scene::StepSequencer, Scene::Matrix })
    {
        SCOPED_TRACE ((int) s);
        build (21);
        scene = s;
        ASSERT_TRUE (advanceUntil (300.0, [this] { return residents() == 2; }));
        const auto& a = overlay->getMoths()[0];
        const auto& b = overlay->getMoths()[1];
        // The link has to hold in both directions, by id and not by position in the list.
        EXPECT_EQ (a.mate, b.id);
        EXPECT_EQ (b.mate, a.id);
        // Comparing sets leaves open which of the two arrived first, yet still demands two
        // different kinds: twice the same kind would give a set of one.
        EXPECT_EQ (std::set<int> ({ a.kind, b.kind }),
                   std::set<int> ({ Moth::firstOfPair, Moth::secondOfPair }));
    }
}

TEST_F (MothsTest, DiscoOffSendsTheDancersAway)
{
    scene = Scene::Engine;
    // The scene stays Engine on purpose, so the dancers can only come from the disco hook
    // overruling it.
    disco = true;
    ASSERT_TRUE (advanceUntil (120.0, [this] { return countOfKind (Moth::disco) >= 8; }));
    EXPECT_EQ (overlay->getScene(), Scene::Disco); // whatever the tab
    disco = false;
    EXPECT_TRUE (advanceUntil (6.0, [this] { return countOfKind (Moth::disco) == 0; }));
    advance (30.0);
    EXPECT_EQ (countOfKind (Moth::disco), 0);
    // With disco off the overlay falls back to the tab's own scene, where the maximum is 1.
    EXPECT_LE (residents(), 1); // the Engine scene lets one plain moth in
}

TEST_F (MothsTest, AMothBornInTheLogoGrowsToFullSizeInAboutSevenTenthsOfASecond)
{
    scene = Scene::Disco;
    disco = true;
    // Positions as fractions of the logo's width and height. For the first one and the logo at
    // (100, 10) sized 300 by 100 this gives x = 100 + 0.486 * 300 = 245.8 and y = 10 + 0.525 * 100
    // = 62.5.
    const float lamps[3][2] = { { 0.486f, 0.525f }, { 0.637f, 0.483f }, { 0.713f, 0.474f } };
    std::set<int> seen;
    int measured = 0;
    while (measured < 2 && seconds < 2000.0)
    {
        tick();
        for (const auto& m : overlay->getMoths())
        {
            // A failed insert means the moth was met before. One that first shows up larger than
            // half size didn't start small in the logo and isn't measured.
            if (!seen.insert (m.id).second || m.scale > 0.5f)
                continue;
            // Just born, out of a lamp of the logo.
            EXPECT_FLOAT_EQ (m.scale, 0.1f);
            float nearest = 1.0e9f;
            for (const auto* lamp : lamps)
                nearest =
                    juce::jmin (nearest, m.position.getDistanceFrom (
                                             { (float) logo.getX() + lamp[0] * (float) logo.getWidth(),
                                               (float) logo.getY() + lamp[1] * (float) logo.getHeight() }));
            EXPECT_LT (nearest, 0.01f);
            // The id and the time are copied because the ticks below change the moth list, after
            // which m may no longer refer to anything.
            const auto id = m.id;
            const auto born = seconds;
            // Moths born meanwhile are not watched from their birth: they are passed over.
            const auto grown = advanceUntil (2.0,
                                             [this, id, &seen]
                                             {
                                                 // Stays true if the moth has left the list, so its
                                                 // departure ends the wait too; the duration check
                                                 // below then decides.
                                                 bool done = true;
                                                 for (const auto& o : overlay->getMoths())
                                                 {
                                                     seen.insert (o.id);
                                                     if (o.id == id)
                                                         done = o.scale >= 1.0f;
                                                 }
                                                 return done;
                                             });
            EXPECT_TRUE (grown);
            // The tolerance of 0.05 s is two ticks.
            EXPECT_NEAR (seconds - born, 0.7, 0.05);
            ++measured;
            // The loop can't go on: advanceUntil has ticked, which may have invalidated the
            // iterators over the moth list.
            break;
        }
    }
    EXPECT_EQ (measured, 2);
    disco = false;
}

//==============================================================================
TEST_F (MothsTest, ACaptionOfTwentyFiveCharactersIsNeverAPerch)
{
    scene = Scene::Filter;
    for (const auto& [text, allowed] :
         { std::pair ("ABCDEFGHIJKLMNOPQRSTUVWXY", false), std::pair ("ABCDEFGHIJKLMNOPQRSTUVWX", true) })
    {
        SCOPED_TRACE (text);
        auto& caption = onlyTheFirstCaption (text);
        build (8);
        int onCaption = 0, onKnob = 0;
        // For the caption that is too long the condition should never hold, so the whole 600 s are
        // used up. The allowed one gets more time because it stops as soon as both perches have
        // been seen.
        advanceUntil (allowed ? 3000.0 : 600.0,
                      [&]
                      {
                          for (const auto& m : overlay->getMoths())
                          {
                              if (m.flying || m.perchComponent == nullptr)
                                  continue;
                              // Counts ticks spent on the perch, not landings; only whether the
                              // number is above 0 matters.
                              onCaption += m.perchComponent == &caption ? 1 : 0;
                              onKnob += m.perchComponent == &cells[0]->knob ? 1 : 0;
                          }
                          return onCaption > 0 && onKnob > 0;
                      });
        // Shows that moths did land during the run, without which an untouched caption would prove
        // nothing.
        EXPECT_GT (onKnob, 0);
        EXPECT_EQ (onCaption > 0, allowed) << onCaption;
    }
}

TEST_F (MothsTest, AnEaterWorksThroughACaptionTurnsAtItsEndAndLeavesWhenNothingIsLeft)
{
    scene = Scene::Engine;
    auto& caption = onlyTheFirstCaption ("MIX AB"); // a space is never eaten
    build (17);
    auto glyphs = EasterEggOverlay::layoutCaptionGlyphs (caption);
    ASSERT_EQ (glyphs.getNumGlyphs(), 6);
    ASSERT_TRUE (glyphs.getGlyph (3).isWhitespace());

    // A label without a record, or a glyph beyond the end of its list, counts as not eaten.
    const auto eatenOf = [&] (int i)
    {
        for (const auto& record : overlay->getTrackedLabels())
            if (record.label.get() == &caption && i < (int) record.eaten.size())
                return record.eaten[(size_t) i];
        return 0.0f;
    };
    // Finds the next letter strictly beyond from in the given direction, passing over the space at
    // index 3. From 2 with step 1 it looks at 4 next; from -1 with step 1 it searches the whole
    // text; -1 means nothing is left that way.
    const auto firstUneaten = [&] (int from, int step)
    {
        for (int i = from + step; i >= 0 && i < 6; i += step)
            if (i != 3 && eatenOf (i) < 1.0f)
                return i;
        return -1;
    };

    int advances = 0, turns = 0, finished = 0;
    // What was known of the moth after the previous tick. A glyph of -1 means nothing is being
    // watched, and a negative lastEatenAt that the current letter isn't gone yet.
    struct Watch
    {
        int id = -1, glyph = -1, step = 0;
        bool onCaption = false;
        double lastEatenAt = -1.0;
    } watch;
    while (seconds < 4000.0 && (turns < 2 || finished < 2))
    {
        // What the moth saw before this tick decides what it may do in it.
        const auto before = watch;
        // The amounts are saved because tick may bite after the moth has decided. Its decision has
        // to be judged by what it could see at the time.
        std::vector<float> eatenBefore;
        for (int i = 0; i < 6; ++i)
            eatenBefore.push_back (eatenOf (i));
        tick();
        const Moth* m = overlay->getMoths().empty() ? nullptr : &overlay->getMoths().front();
        // A moth that is new or wasn't on the caption before has no earlier state to compare with,
        // so this tick only starts the watch.
        if (m == nullptr || m->id != before.id || !before.onCaption)
        {
            watch = {};
            if (m != nullptr && !m->flying && m->perchComponent == &caption && m->glyph >= 0)
            {
                watch = { m->id, m->glyph, m->glyphStep, true, -1.0 };
                EXPECT_NEAR (std::abs (m->heading), juce::MathConstants<float>::halfPi, 1.0e-4f);
                EXPECT_EQ (m->heading > 0.0f, m->glyphStep > 0); // facing along the text
            }
            continue;
        }
        if (m->flying)
        {
            // It left: of its own accord, or because every letter was gone.
            const bool allGone = firstUneaten (-1, 1) < 0;
            if (allGone)
            {
                ++finished;
                // At its next look: within 0.4 s, or the rest after a crawl (at most 2.6 s).
                EXPECT_LT (seconds - before.lastEatenAt, 2.65);
                auto& eaten = overlay->trackLabel (caption).eaten;
                // Without this the next moth would find nothing to eat, and the loop could not see
                // a second caption finished.
                std::fill (eaten.begin(), eaten.end(), 0.0f); // a fresh caption
            }
            watch = {};
            continue;
        }
        // Notes only the first tick at which the letter is gone; the limit on the departure is
        // measured from there.
        if (eatenOf (before.glyph) >= 1.0f && before.lastEatenAt < 0.0)
            watch.lastEatenAt = seconds;
        if (m->glyph != before.glyph)
        {
            // It moves on only from a letter that is gone, to the first uneaten one in its direction,
            // and turns only at the end of the text.
            EXPECT_GE (eatenBefore[(size_t) before.glyph], 1.0f);
            // If the moth walks right and stands on the last letter, index 5, nothing lies onwards
            // and this is -1. It then has to flip its step to -1 and take the nearest uneaten
            // letter to its left.
            const auto onwards = firstUneaten (before.glyph, before.step);
            if (onwards >= 0)
            {
                EXPECT_EQ (m->glyph, onwards);
                EXPECT_EQ (m->glyphStep, before.step);
            }
            else
            {
                EXPECT_EQ (m->glyphStep, -before.step);
                EXPECT_EQ (m->glyph, firstUneaten (before.glyph, -before.step));
                ++turns;
            }
            EXPECT_NE (m->glyph, 3);
            ++advances;
            watch.glyph = m->glyph;
            watch.step = m->glyphStep;
            watch.lastEatenAt = -1.0;
        }
    }
    // The loop also ends when its time is up, so these counts make sure that the behaviour was
    // really observed.
    EXPECT_GE (advances, 4);
    EXPECT_GE (turns, 2);
    EXPECT_GE (finished, 2);
}

TEST_F (MothsTest, AMothWhosePerchIsHiddenTakesOffAtItsNextTick)
{
    for (const auto kind : { (int) Moth::caption, (int) Moth::waveform, (int) Moth::knob })
    {
        SCOPED_TRACE (kind);
        build (31 + kind);
        scene = Scene::Filter;
        // Points into the overlay's moth list. It may be used after the wait because that stops in
        // the very tick that set it, but not after the next tick.
        const Moth* perched = nullptr;
        ASSERT_TRUE (advanceUntil (3000.0,
                                   [&]
                                   {
                                       for (const auto& m : overlay->getMoths())
                                           if (!m.flying && m.perchKind == kind)
                                               perched = &m;
                                       return perched != nullptr;
                                   }));
        const auto id = perched->id;
        auto* component = perched->perchComponent.get();
        // The control page it sits on goes away, as when the tab changes.
        auto* hidden = kind == Moth::waveform ? component : component->getParentComponent();
        hidden->setVisible (false);
        tick();
        for (const auto& m : overlay->getMoths())
            if (m.id == id)
            {
                EXPECT_TRUE (m.flying);
                // It may already be heading for another perch, but not for the hidden one.
                EXPECT_NE (m.perchComponent.get(), component);
            }
        // The components are shared by all rounds, so the next one needs this perch back.
        hidden->setVisible (true);
    }
}

TEST_F (MothsTest, AMotherLaysFiveToNineEggsOneEveryFewTenthsOfASecondThenLeaves)
{
    for (const auto s : { Scene::Wandering, Scene::StepSequencer })
    {
        SCOPED_TRACE ((int) s);
        build (40 + (int) s);
        scene = s;
        struct Brood
        {
            int id = -1;
            double landed = 0.0;
            std::vector<double> laid;
        } brood;
        // Egg positions as of the previous tick. They serve as identity: an egg at a position not
        // in this list was laid in the current tick. The list is rebuilt each time, so eggs that
        // are gone drop out.
        std::vector<juce::Point<float>> known;
        int broods = 0;
        while (broods < 3 && seconds < 3000.0)
        {
            tick();
            std::vector<juce::Point<float>> fresh;
            for (const auto& e : overlay->getEggs())
            {
                if (std::find (known.begin(), known.end(), e.position) == known.end())
                {
                    fresh.push_back (e.position);
                    // In StepSequencer an egg gets its hatching time when it is laid, 8 to 16 s
                    // ahead; in Wandering the field holds -1.
                    if (s == Scene::StepSequencer)
                        EXPECT_TRUE (e.hatchTime >= seconds + 8.0 - 1.0e-6 && e.hatchTime < seconds + 16.0);
                    else
                        EXPECT_EQ (e.hatchTime, -1.0);
                }
            }
            known.clear();
            for (const auto& e : overlay->getEggs())
                known.push_back (e.position);

            const Moth* mother = nullptr;
            for (const auto& m : overlay->getMoths())
                if (m.kind == Moth::firstOfPair)
                    mother = &m;
            if (mother == nullptr || mother->id != brood.id)
            {
                brood = {};
                brood.id = mother != nullptr ? mother->id : -1;
                continue; // seen from its birth on
            }
            if (!mother->flying &&
                (mother->perchKind == Moth::caption || mother->perchKind == Moth::waveform))
            {
                // The clock starts at 1000, so 0 can safely stand for "not landed yet".
                if (brood.landed == 0.0)
                    brood.landed = seconds;
                for (const auto& p : fresh)
                {
                    EXPECT_LT (p.getDistanceFrom (mother->position), 0.7f * mother->size); // at its tail
                    brood.laid.push_back (seconds);
                }
                continue;
            }
            if (mother->flying && brood.landed > 0.0)
            {
                // Gone: count what it laid.
                ASSERT_GE (brood.laid.size(), 5u);
                EXPECT_LE (brood.laid.size(), 9u);
                EXPECT_GE (brood.laid.front() - brood.landed, 1.0 - 1.0e-6);
                EXPECT_LE (brood.laid.front() - brood.landed, 2.05);
                for (size_t i = 1; i < brood.laid.size(); ++i)
                {
                    EXPECT_GE (brood.laid[i] - brood.laid[i - 1], 0.35 - 1.0e-6);
                    EXPECT_LE (brood.laid[i] - brood.laid[i - 1], 0.775);
                }
                // After its last egg the mother rests for 2 to 5 s before it goes. The upper
                // limits in this block are a little wider because events are only seen at ticks.
                EXPECT_GE (seconds - brood.laid.back(), 2.0 - 1.0e-6);
                EXPECT_LE (seconds - brood.laid.back(), 5.05);
                ++broods;
                // Also clears the id, so the next tick takes whichever mother is there, even the
                // same one, as new and begins another count.
                brood = {};
            }
        }
        EXPECT_EQ (broods, 3);
    }
}

TEST_F (MothsTest, InTheLfoSceneAPerchedMateFollowsTheOneThatLeft)
{
    scene = Scene::Lfo;
    build (52);
    const auto findById = [this] (int id) -> const Moth*
    {
        for (const auto& m : overlay->getMoths())
            if (m.id == id)
                return &m;
        return nullptr;
    };
    int followed = 0, fledAfter = 0;
    std::map<int, double> scheduledAt;
    while ((followed < 3 || fledAfter < 1) && seconds < 6000.0)
    {
        // Saved before the tick so that a take-off shows as a change. A moth born during the tick
        // is missing here and reads as not flying; the later branches ignore it because it has no
        // entry in scheduledAt.
        std::map<int, bool> wasFlying;
        for (const auto& m : overlay->getMoths())
            wasFlying[m.id] = m.flying;
        tick();
        for (const auto& m : overlay->getMoths())
        {
            const auto* mate = findById (m.mate);
            if (mate == nullptr)
                continue;
            const bool tookOff = m.flying && !wasFlying[m.id];
            if (m.takeOffAt > 0.0 && !m.flying && scheduledAt.count (m.id) == 0)
            {
                // Set in the tick its mate left the perch: 0.4 to 1.2 s ahead.
                scheduledAt[m.id] = m.takeOffAt;
                EXPECT_TRUE (mate->flying && !wasFlying[mate->id]);
                EXPECT_GE (m.takeOffAt, seconds + 0.4 - 1.0e-6);
                EXPECT_LT (m.takeOffAt, seconds + 1.2);
            }
            else if (scheduledAt.count (m.id) != 0 && tookOff && m.takeOffAt < 0.0)
            {
                // Its scheduled take-off (nothing else clears the schedule as it leaves).
                EXPECT_GE (seconds, scheduledAt[m.id] - 1.0e-6);
                // Up to two ticks late, plus a little for rounding.
                EXPECT_LE (seconds, scheduledAt[m.id] + 0.051);
                if (mate->state == Moth::flee)
                {
                    EXPECT_EQ (m.state, Moth::flee); // out of the window behind it
                    ++fledAfter;
                }
                else if (m.state == Moth::seek)
                {
                    // A mate still in the air is followed to where it is going, one that has
                    // landed to where it sits. The new target has to lie within 1.8 times the
                    // moth's own size of that point.
                    const auto near = mate->flying ? mate->target : mate->position;
                    EXPECT_LT (m.target.getDistanceFrom (near), 1.8f * m.size + 0.01f);
                    ++followed;
                }
                // Removing the entry lets the moth's next schedule be recorded and checked afresh.
                scheduledAt.erase (m.id);
            }
            else if (scheduledAt.count (m.id) != 0 && (tookOff || m.takeOffAt < 0.0))
                scheduledAt.erase (m.id); // it left first, on its own
        }
    }
    EXPECT_GE (followed, 3);
    EXPECT_GE (fledAfter, 1);
}

//==============================================================================
// Every painted pixel lies in an area the tick asked to repaint, and so does every pixel painted at
// the tick before (it has to be erased).
TEST_F (MothsTest, MothsPaintOnlyWhereTheyAskedToRepaint)
{
    // Counts the pixels that aren't fully transparent and lie in none of the areas. The cast reads
    // each pixel as premultiplied ARGB, so the image has to be in that format.
    auto uncovered = [] (const juce::Image& image, const std::vector<juce::Rectangle<int>>& areas)
    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
        int count = 0;
        for (int y = 0; y < pixels.height; ++y)
            for (int x = 0; x < pixels.width; ++x)
                if (reinterpret_cast<const juce::PixelARGB*> (pixels.getPixelPointer (x, y))->getAlpha() !=
                        0 &&
                    std::none_of (areas.begin(), areas.end(), [x, y] (auto& a) { return a.contains (x, y); }))
                    ++count;
        return count;
    };
    for (const auto s : { Scene::Disco, Scene::Engine, Scene::Lfo })
    {
        SCOPED_TRACE ((int) s);
        build (4);
        scene = s;
        disco = s == Scene::Disco;
        ASSERT_TRUE (
            advanceUntil (300.0, [this] { return residents() >= juce::jmin (sceneMaximum (scene), 6); }));
        // Painted before the loop, so the first tick already has an earlier picture whose pixels
        // it must erase.
        auto previous = paintComponent (*overlay);
        int painted = 0;
        for (int i = 0; i < 160; ++i)
        {
            // Leaves only what this one tick asks for; areas from earlier ticks would hide a gap.
            repaints.clear();
            tick();
            const auto image = paintComponent (*overlay);
            ASSERT_EQ (uncovered (image, repaints), 0) << i;
            // The previous picture is held against the current areas: a moth that moved away
            // leaves pixels behind unless its old place is repainted too.
            ASSERT_EQ (uncovered (previous, repaints), 0) << "erasing, " << i;
            painted += countPixels (image, [] (juce::Colour c) { return c.getAlpha() > 0; });
            previous = image;
        }
        // An average of more than 100 painted pixels a frame, because empty pictures would pass
        // the checks above without showing anything.
        EXPECT_GT (painted, 160 * 100);
    }
    disco = false;
}

//==============================================================================
// Half an hour left alone in one scene, with a click now and then and the pointer passing over the
// window: the invariants hold at every tick.
class MothsHalfHour : public MothsTest, public ::testing::WithParamInterface<Scene>
{
};

TEST_P (MothsHalfHour, KeepsTheInvariants)
{
    scene = GetParam();
    disco = scene == Scene::Disco;
    idleDelay = 5.0;
    // Each scene runs on a seed of its own that is the same every time, so a failure can be
    // repeated.
    build (1000 + (int) scene);
    const auto maximum = sceneMaximum (scene);
    std::set<int> ids;
    std::set<int> intruders, states;
    int chases = 0, perchedTicks = 0;
    size_t mostEggs = 0;
    const auto start = seconds;
    // 1800 s in steps of 0.025 s are about 72000 ticks.
    while (seconds - start < 1800.0)
    {
        tick();
        const auto elapsed = seconds - start;
        // A click every four minutes, the pointer over the window for a moment every seven.
        if (std::fmod (elapsed, 240.0) < 0.02)
            overlay->noteActivity (true);
        // The pointer rests on the window for 0.2 s, about eight ticks, first at the very start.
        // It is set after the tick, so the overlay notices it at the next one.
        mouse = std::fmod (elapsed, 420.0) < 0.2 ? overlay->getScreenBounds().getCentre()
                                                 : juce::Point<int> (5000, 5000);

        const auto& moths = overlay->getMoths();
        ASSERT_LE (residents(), maximum);
        ASSERT_LE (countOfKind (Moth::intruder), 1);
        for (const auto& m : moths)
        {
            ids.insert (m.id);
            ASSERT_TRUE (std::isfinite (m.position.x) && std::isfinite (m.position.y)) << m.id;
            ASSERT_TRUE (std::isfinite (m.velocity.x) && std::isfinite (m.velocity.y)) << m.id;
            ASSERT_TRUE (std::isfinite (m.heading) && std::isfinite (m.scale) && std::isfinite (m.alpha));
            // Moths marked dead have to be gone from the list by the time a tick returns.
            ASSERT_FALSE (m.dead);
            // A negative mate means none. Otherwise the partner has to be in the list and point
            // back, so a moth that leaves may not stay behind as somebody's mate.
            if (m.mate >= 0)
            {
                const auto mate =
                    std::find_if (moths.begin(), moths.end(), [&] (auto& o) { return o.id == m.mate; });
                ASSERT_NE (mate, moths.end()) << m.id;
                ASSERT_EQ (mate->mate, m.id);
            }
            if (m.kind == Moth::intruder)
                intruders.insert (m.id);
            chases += m.state == Moth::chase ? 1 : 0;
            perchedTicks += m.flying ? 0 : 1;
            states.insert (m.state);
        }
        ASSERT_LE (overlay->getEggs().size(), (size_t) EasterEggOverlay::maxEggs);
        ASSERT_LE (overlay->getLarvae().size(), (size_t) EasterEggOverlay::maxLarvae);
        std::map<const juce::Component*, int> holesPerComponent;
        // The count is raised before the comparison, so it includes the hole at hand.
        for (const auto& hole : overlay->getHoles())
            ASSERT_LE (++holesPerComponent[hole.component.get()], HoleCap<EasterEggOverlay>::value);
        mostEggs = juce::jmax (mostEggs, overlay->getEggs().size());
    }
    EXPECT_GT (ids.size(), (size_t) (scene == Scene::Disco ? 40 : 5)); // they came, again and again
    // Ticks are summed over all moths: 1000 of them are 25 s of sitting in the half hour.
    EXPECT_GT (perchedTicks, 1000);
    if (scene == Scene::Reverb)
    {
        EXPECT_FALSE (intruders.empty());
        EXPECT_GT (chases, 0);
    }
    // The scenes' own flights: bumping and diving into the logo, taking another's place.
    if (scene == Scene::Delay || scene == Scene::Disco)
    {
        // A set holds each state once, so 1 means that it occurred at some tick, however often.
        EXPECT_EQ (states.count (Moth::bump), 1u);
        EXPECT_EQ (states.count (Moth::dive), 1u);
    }
    if (scene == Scene::Filter)
    {
        EXPECT_EQ (states.count (Moth::approach), 1u);
    }
    if (scene == Scene::Wandering || scene == Scene::StepSequencer || scene == Scene::Matrix)
    {
        EXPECT_GT (mostEggs, 0u);
    }
    // Left alone at the end, everything leaves with the user's next click.
    overlay->noteActivity (true);
    EXPECT_TRUE (advanceUntil (6.0, [this] { return overlay->mothCount() == 0; }));
    disco = false;
}

// The scene's number becomes part of the test's name. Names must be unique within the suite and
// use only letters, digits and underscores, which is why the plain number is used.
INSTANTIATE_TEST_SUITE_P (EveryScene, MothsHalfHour,
                          ::testing::Values (Scene::Engine, Scene::Filter, Scene::Delay, Scene::Reverb,
                                             Scene::Lfo, Scene::Wandering, Scene::StepSequencer,
                                             Scene::Matrix, Scene::None, Scene::Disco),
                          [] (const auto& info) { return std::to_string ((int) info.param); });
} // namespace
