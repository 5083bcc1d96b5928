/*
 * Checks the randomise and mutate actions on a parameter set, an undo manager and a counter,
 * without the audio processor. An action opens a named undo transaction, draws from the shared
 * Random and writes to the parameters; where it takes a setting, that decides how far a value
 * moves towards its target. The tests read the result back through the parameters and the undo
 * description. Since the seed is fixed, the draws repeat from run to run, and a change in their
 * order can alter outcomes that a test relies on.
 */
#include "core/ModulationTargets.h"
#include "core/ParameterLayout.h"
#include "core/Randomiser.h"

#include "support/ParameterHost.h"

#include <gtest/gtest.h>

namespace
{
using Quendral::Randomiser;
namespace Layout = Quendral::ParameterLayout;

using Host = quendral::test::ParameterHost;

class RandomiserTest : public testing::Test
{
protected:
    Host host;
    juce::Random random { (juce::int64) (('Q' << 24) | ('D' << 16) | ('R' << 8) | 'L') };
    std::atomic<int> counter { 0 };
    // Built last, because it is handed the four members above, which have to exist first.
    Randomiser randomiser { host.parameters, host.undoManager, random, counter };

    // normalised gives 0 to 1, raw the parameter's own units; setRaw takes own units and converts
    // them.
    float normalised (const char* id) { return host.parameters.getParameter (id)->getValue(); }
    float raw (const char* id) { return host.parameters.getRawParameterValue (id)->load(); }
    void setRaw (const char* id, float value)
    {
        auto* p = host.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }
};

TEST_F (RandomiserTest, BlendAmountsFollowTheSetting)
{
    // Settings outside 0 to 2 act like 2, the full move.
    const std::pair<int, float> cases[] = {
        { 0, 0.08f }, { 1, 0.28f }, { 2, 1.0f }, { 7, 1.0f }, { -1, 1.0f }
    };
    for (const auto& [setting, amount] : cases)
        EXPECT_FLOAT_EQ (Randomiser::blendAmountForSetting (setting), amount) << setting;
}

TEST_F (RandomiserTest, MildFilterMovesTheCutoffEightPercentTowardsTheMiddleFifth)
{
    for (int round = 0; round < 20; ++round)
    {
        const float before = normalised ("layer1.filter.cutoff");
        randomiser.randomiseFilter (0);
        // Solves after = before + 0.08 x (target - before) for the target: 0.7 before and 0.684
        // after give -0.016 / 0.08 + 0.7 = 0.5. The division enlarges rounding errors 12.5 times,
        // hence the tolerance below.
        const float moved = (normalised ("layer1.filter.cutoff") - before) / 0.08f + before; // the target
        EXPECT_GE (moved, 0.4f - 1.0e-3f);
        EXPECT_LE (moved, 0.6f + 1.0e-3f);
        EXPECT_EQ (Randomiser::getRandomiseBlendAmount(), 1.0f); // restored after the action
    }

    randomiser.randomiseFilter (2);
    EXPECT_GE (normalised ("layer1.filter.cutoff"), 0.4f);
    EXPECT_LE (normalised ("layer1.filter.cutoff"), 0.6f);
    EXPECT_EQ (counter.load(), 21);
}

TEST_F (RandomiserTest, IndexesAreClampedAndNameTheirTransactions)
{
    setRaw ("mod.lfo4.mode", 0.0f); // free: the rate moves
    const float rateBefore = raw ("mod.lfo4.rate");
    // Index 7 is limited to the last LFO and -1 to the first; the names count from 1.
    randomiser.randomiseLfo (7, 2);
    EXPECT_EQ (host.undoManager.getUndoDescription(), "Randomise LFO 4");
    EXPECT_NE (raw ("mod.lfo4.rate"), rateBefore);

    randomiser.randomiseLfo (-1, 2);
    EXPECT_EQ (host.undoManager.getUndoDescription(), "Randomise LFO 1");

    randomiser.randomiseWanderSource (2, 2);
    EXPECT_EQ (host.undoManager.getUndoDescription(), "Randomise Meander");

    setRaw ("layer1.engine.mode", 2.0f);
    randomiser.randomiseEngine (2);
    EXPECT_EQ (host.undoManager.getUndoDescription(), "Randomise Transwave Engine");
}

TEST_F (RandomiserTest, EachActionIsItsOwnUndoStepEvenInQuickSuccession)
{
    const float cutoff = normalised ("layer1.filter.cutoff");
    const float mix = normalised ("layer1.delay.mix");

    randomiser.randomiseFilter (2);
    randomiser.randomiseDelay (2);
    // Without a real move of the cutoff, the undo checks below would prove nothing.
    ASSERT_NE (normalised ("layer1.filter.cutoff"), cutoff);
    const float randomisedCutoff = normalised ("layer1.filter.cutoff");

    ASSERT_TRUE (host.undoManager.undo());
    EXPECT_FLOAT_EQ (normalised ("layer1.delay.mix"), mix);
    EXPECT_FLOAT_EQ (normalised ("layer1.filter.cutoff"), randomisedCutoff); // the filter step stays

    ASSERT_TRUE (host.undoManager.undo());
    EXPECT_FLOAT_EQ (normalised ("layer1.filter.cutoff"), cutoff);
}

TEST_F (RandomiserTest, MatrixRulesHoldOverManyRuns)
{
    const auto& slots = Layout::slotIds;
    for (int run = 0; run < 200; ++run)
    {
        // Odd runs start with a performance source in use, so the result may contain such sources;
        // even runs must not contain any.
        const bool withPerformance = run % 2 == 1;
        // A slot still on from the previous run could bring in a performance source of its own, so
        // all 24 are switched off first.
        for (size_t i = 0; i < 24; ++i)
            setRaw (slots.enabled[i], 0.0f);
        if (withPerformance)
        {
            setRaw (slots.enabled[23], 1.0f); // slot 24 uses the mod wheel before the run
            setRaw (slots.source[23], 7.0f);
        }
        setRaw ("layer1.engine.mode", (float) (run % 3));

        randomiser.randomiseModulationMatrix();
        EXPECT_EQ (raw (slots.enabled[0]), 1.0f);

        int filled = 0;
        for (size_t i = 0; i < 24; ++i)
        {
            // A slot that is off must also be cleared, so that no old source or amount comes back
            // when it is switched on.
            if (raw (slots.enabled[i]) < 0.5f)
            {
                EXPECT_EQ (raw (slots.source[i]), 0.0f);
                EXPECT_EQ (raw (slots.destination[i]), 0.0f);
                EXPECT_EQ (raw (slots.amount[i]), 0.0f);
                continue;
            }

            ++filled;
            EXPECT_LT (i, 16u);
            const int source = juce::roundToInt (raw (slots.source[i]));
            const int destination = juce::roundToInt (raw (slots.destination[i]));
            EXPECT_GE (std::abs (raw (slots.amount[i])), 0.12f - 1.0e-3f);
            EXPECT_TRUE (source != 12 && source != 13 && source != 0);
            if (!withPerformance)
            {
                EXPECT_FALSE (Quendral::isPerformanceSource (source)) << run;
            }
            EXPECT_TRUE (destination != 25 && destination != 26 && (destination < 35 || destination > 37))
                << destination;
            // A negative section means the destination belongs to no engine and fits all three
            // modes.
            const int section = Quendral::engineSectionOfDestination (destination);
            EXPECT_TRUE (section < 0 || section == run % 3) << destination << " with engine " << run % 3;
        }
        EXPECT_GE (filled, 1);
        EXPECT_LE (filled, 16);
    }
}

TEST_F (RandomiserTest, MutationKeepsWhatItMustAndTheUnselectedEngines)
{
    setRaw ("layer1.engine.mode", 2.0f);
    std::map<juce::String, float> before;
    for (auto* id : Layout::allParameterIds)
        before[id] = normalised (id);

    randomiser.mutateAllParameters (1);
    EXPECT_EQ (host.undoManager.getUndoDescription(), "Medium Mutation");

    // The comparison is exact, so even a tiny blend towards a target would show.
    const char* kept[] = { "layer1.output.gain",         "layer1.amp.attack",
                           "layer1.amp.release",         "layer1.output.pan",
                           "global.outputGain",          "layer1.sample.bypassEngine",
                           "layer1.sample.playbackLoop", "layer1.sample.normalise",
                           "layer1.sample.loop",         "layer1.sample.reloop",
                           "layer1.sample.loopShift",    "layer1.spectral.freeze" };
    for (auto* id : kept)
        EXPECT_EQ (normalised (id), before[id]) << id;

    // A mutation may pick another engine. With this seed it stays at 2, which makes grain and
    // spectral the unselected engines that must not move.
    ASSERT_EQ (juce::roundToInt (raw ("layer1.engine.mode")), 2); // so with the processor's seed
    for (auto* id : Layout::allParameterIds)
    {
        const juce::String name (id);
        if (name.contains (".grain.") || name.contains (".spectral."))
        {
            EXPECT_EQ (normalised (id), before[id]) << id;
        }
    }
}

TEST_F (RandomiserTest, WildRandomiseDrawsFreshValues)
{
    // Whatever the start, wild values spread over the whole range.
    setRaw ("layer1.filter.resonance", 0.2f);
    // If the draws are even over 0 to 1, the chance that 40 of them all miss the lowest 0.15 is
    // 0.85 to the power 40, about 0.15 percent.
    float smallest = 1.0f, largest = 0.0f;
    for (int run = 0; run < 40; ++run)
    {
        randomiser.mutateAllParameters (2);
        smallest = juce::jmin (smallest, normalised ("layer1.filter.resonance"));
        largest = juce::jmax (largest, normalised ("layer1.filter.resonance"));
    }
    EXPECT_LT (smallest, 0.15f);
    EXPECT_GT (largest, 0.85f);
    EXPECT_EQ (host.undoManager.getUndoDescription(), "Wild Randomise");
}

TEST_F (RandomiserTest, AClosedSampleWindowIsRepaired)
{
    // An 8 percent blend towards targets in 0 to 1 leaves the start at 0.828 or more (0.9 x 0.92)
    // and the end at 0.54 or less (0.5 x 0.92 + 0.08), so the window is closed whatever is drawn
    // and the repair has to set 0.65 to 0.85.
    setRaw ("layer1.sample.start", 0.9f);
    setRaw ("layer1.sample.end", 0.5f);
    randomiser.mutateAllParameters (0); // mild: start stays above 0.8, end well below it
    EXPECT_NEAR (raw ("layer1.sample.start"), 0.65f, 1.0e-4f);
    EXPECT_NEAR (raw ("layer1.sample.end"), 0.85f, 1.0e-4f);
}

TEST_F (RandomiserTest, GrainSpacingToggleTakesTwoUndoStepsAndLeavesTheCounter)
{
    ASSERT_FALSE (randomiser.isGrainSpacingMode());
    randomiser.toggleGrainSpacingMode();
    EXPECT_TRUE (randomiser.isGrainSpacingMode());
    EXPECT_EQ (host.undoManager.getUndoDescription(), "Show Grain Spacing");
    randomiser.toggleGrainSpacingMode();
    EXPECT_FALSE (randomiser.isGrainSpacingMode());
    EXPECT_EQ (host.undoManager.getUndoDescription(), "Show Reverse");
    EXPECT_EQ (counter.load(), 0);

    // Each toggle has its own step: the first undo returns to spacing mode, the second to the
    // start.
    ASSERT_TRUE (host.undoManager.undo());
    EXPECT_TRUE (randomiser.isGrainSpacingMode());
    ASSERT_TRUE (host.undoManager.undo());
    EXPECT_FALSE (randomiser.isGrainSpacingMode());
}

TEST_F (RandomiserTest, SupportingQueries)
{
    const std::pair<const char*, int> sections[] = { { "layer1.grain.size", 0 },
                                                     { "layer1.spectral.smear", 1 },
                                                     { "layer1.transwave.seam", 2 },
                                                     { "layer1.filter.cutoff", -1 } };
    for (const auto& [id, section] : sections)
        EXPECT_EQ (Randomiser::engineSectionOfParameterId (id), section) << id;

    setRaw ("layer1.engine.mode", 1.0f);
    // The grain parameter is in section 0, yet the answer is 1: the mode now selected, not the
    // parameter's own section. The LFO rate belongs to no engine and gives -1.
    EXPECT_EQ (Randomiser::engineModeForParameterId (host.parameters, "layer1.grain.size"), 1);
    EXPECT_EQ (Randomiser::engineModeForParameterId (host.parameters, "mod.lfo1.rate"), -1);
    EXPECT_TRUE (Randomiser::isModSlotParameterId ("mod.slot24.amount"));
    EXPECT_FALSE (Randomiser::isModSlotParameterId ("mod.slot25.amount"));
    EXPECT_EQ (Randomiser::readRawParameter (host.parameters, "no.such.id"), 0.0f);

    // A write that changes nothing makes no gesture.
    struct GestureCounter : juce::AudioProcessorParameter::Listener
    {
        int gestures = 0;
        void parameterValueChanged (int, float) override {}
        void parameterGestureChanged (int, bool starting) override { gestures += starting ? 1 : 0; }
    } listener;
    auto* cutoff = host.parameters.getParameter ("layer1.filter.cutoff");
    cutoff->addListener (&listener);
    // Outside an action the blend amount is 1, so the value goes in unscaled and equals what is
    // already there.
    Randomiser::setParameterBlended (host.parameters, "layer1.filter.cutoff", cutoff->getValue());
    EXPECT_EQ (listener.gestures, 0);
    Randomiser::setParameterBlended (host.parameters, "layer1.filter.cutoff", 0.3f);
    EXPECT_EQ (listener.gestures, 1);
    // The listener is a local, while the parameters live as long as the fixture, so it has to be
    // removed here.
    cutoff->removeListener (&listener);
}
} // namespace
