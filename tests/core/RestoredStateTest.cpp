// Every way the processor puts back a whole sound, as a host sees it afterwards, and the one
// program that carries the current preset's name.

#include "core/QuendralAudioProcessor.h"
#include "core/StateTree.h"
#include "support/ParameterHost.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace
{
using namespace quendral::test;

// Gives the parameters known values, disturbs them as host automation would, puts the sound back
// and compares what each parameter then reads. setLegalValues returns the expected list,
// moveEveryParameter overwrites those values, and expectReads checks the list by parameter index,
// so the order is set, keep, move, restore, check. The fixture supplies a folder for preset files
// around each test. One test exercises replaceParameterState on a ParameterHost instead of a whole
// processor, and the last follows one processor through a chain of operations, checking its
// program name and notifications.
juce::MemoryBlock stateOf (QuendralAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Every parameter at a random value that a state can hold; returns what the host then reads.
std::vector<float> setLegalValues (juce::AudioProcessor& p, juce::Random& random)
{
    std::vector<float> values;
    for (auto* parameter : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        // Converting to the real range and back snaps to a legal step: a switch that draws 0.3 is
        // set to 0, which survives a save and restore unchanged.
        parameter->setValueNotifyingHost (
            ranged->convertTo0to1 (ranged->convertFrom0to1 (random.nextFloat())));
        // Read back rather than taken from the draw, so the list holds what the parameter really
        // reports, in parameter index order.
        values.push_back (parameter->getValue());
    }
    return values;
}

// As a host moves them: anywhere, so stepped parameters often between their steps.
void moveEveryParameter (juce::AudioProcessor& p, juce::Random& random)
{
    for (auto* parameter : p.getParameters())
        parameter->setValueNotifyingHost (random.nextFloat());
}

// Counts the program changes the host is told of.
struct ProgramChanges final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // Other kinds of change arrive through the same callback; counting them would upset the
        // exact totals expected below.
        if (details.programChanged)
            ++count;
    }

    int count = 0;
};

// What the host reads through each parameter; a switch the host left at 0.3 reads 0.3 until
// something sets it.
void expectReads (juce::AudioProcessor& p, const std::vector<float>& expected, const char* restore)
{
    int wrong = 0;
    for (auto* parameter : p.getParameters())
    {
        const auto held = expected[(size_t) parameter->getParameterIndex()];
        // The counter rises only on a mismatch, and only the first five are described; eight wrong
        // parameters give five messages and a final count of 8.
        if (std::abs (parameter->getValue() - held) > 1.0e-6f && ++wrong <= 5)
            ADD_FAILURE() << restore << ": " << parameter->getName (64) << " reads " << parameter->getValue()
                          << ", the state holds " << held;
    }
    EXPECT_EQ (wrong, 0) << restore;
}

class RestoredState : public testing::Test
{
protected:
    juce::File folder = TempHome::processHome().getChildFile ("restored-state-test");
    void SetUp() override { folder.createDirectory(); }
    void TearDown() override { folder.deleteRecursively(); }
};

TEST_F (RestoredState, EveryRestoreWinsOverWhatTheHostMovedJustBefore)
{
    const auto presetFile = folder.getChildFile ("Held.qdpreset");
    juce::MemoryBlock block;

    // What each restore keeps when the sound is set, and how it puts it back.
    const struct
    {
        const char* name;
        // The sound is kept in block, in presetFile or inside the processor itself, so both calls
        // must get the same processor.
        std::function<void (QuendralAudioProcessor&)> keep, restore;
    } restores[] = {
        { "state block", [&] (QuendralAudioProcessor& p) { block = stateOf (p); },
          [&] (QuendralAudioProcessor& p)
          { p.setStateInformation (block.getData(), (int) block.getSize()); } },
        { "preset load", [&] (QuendralAudioProcessor& p) { ASSERT_TRUE (p.savePreset (presetFile)); },
          [&] (QuendralAudioProcessor& p) { ASSERT_TRUE (p.loadPreset (presetFile)); } },
        { "audition cancel", [] (QuendralAudioProcessor& p) { p.beginPresetAudition(); },
          [] (QuendralAudioProcessor& p) { p.cancelPresetAudition(); } },
    };

    for (const auto& r : restores)
    {
        QuendralAudioProcessor p;
        // The fixed seed gives every restore the same held values, and the moves continue the same
        // sequence, so they differ from what was held.
        juce::Random random (26);
        const auto held = setLegalValues (p, random);
        r.keep (p);

        // The message loop does not run between these moves and the restore, so the tree may still
        // lag behind the parameters when the restore starts.
        moveEveryParameter (p, random);
        r.restore (p);

        expectReads (p, held, r.name);
        // An undo step left here could bring back values from before the restore.
        EXPECT_FALSE (p.undoManager.canUndo()) << r.name;
    }
}

TEST_F (RestoredState, InitWinsOverWhatTheHostMovedJustBefore)
{
    QuendralAudioProcessor p;
    std::vector<float> defaults;
    for (auto* parameter : p.getParameters())
        defaults.push_back (parameter->getDefaultValue());

    juce::Random random (62);
    moveEveryParameter (p, random);
    p.loadInitPreset (false, true);

    expectReads (p, defaults, "Init");
}

TEST (RestoredStateHelper, AParameterTheStateLacksTakesItsDefaultAndTheHistoryIsEmpty)
{
    ParameterHost host;
    auto& parameters = host.parameters;
    auto* loop = parameters.getParameter ("layer1.sample.loop");
    auto* start = parameters.getParameter ("layer1.sample.start");

    // What the host moved last, still only in the parameters and not yet in the tree.
    juce::ValueTree state ("QUENDRAL_STATE");
    // The tree holds the value in the parameter's own range, not normalised, hence the conversion
    // in the check below.
    state.appendChild (juce::ValueTree ("PARAM", { { "id", "layer1.sample.start" }, { "value", 0.25 } }),
                       nullptr);
    // Stays on the default's side of the switch: with a default of 0 it reads 0.3, which snaps to
    // 0. A restore comparing snapped values would see no difference and leave 0.3 behind.
    loop->setValueNotifyingHost (loop->getDefaultValue() < 0.5f ? 0.3f : 0.7f);
    start->setValueNotifyingHost (0.8f);
    // Gives the history something to lose; otherwise the final canUndo check would pass without
    // proving anything.
    host.undoManager.beginNewTransaction ("edit");
    parameters.getParameter ("layer1.filter.cutoff")->setValueNotifyingHost (0.1f);
    parameters.copyState(); // the edit reaches the tree and the history

    Quendral::replaceParameterState (parameters, state);

    EXPECT_EQ (loop->getValue(), loop->getDefaultValue());
    EXPECT_NEAR (start->getValue(), start->convertTo0to1 (0.25f), 1.0e-6f);
    EXPECT_FALSE (host.undoManager.canUndo());
}

TEST_F (RestoredState, TheOneProgramIsNamedAfterTheCurrentPresetAndTheHostHearsOfIt)
{
    QuendralAudioProcessor p;
    ProgramChanges host;
    p.addListener (&host);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getProgramName (0), "Init");
    EXPECT_EQ (p.getProgramName (1), "");

    const auto file = folder.getChildFile ("Warm Pad.qdpreset");
    // A valid state block without the name property, made by editing the saved tree and encoding
    // it again.
    const juce::MemoryBlock unnamed = [&]
    {
        const auto block = stateOf (p);
        auto tree = juce::ValueTree::readFromData (block.getData(), block.getSize());
        tree.removeProperty ("currentPresetName", nullptr);
        return Quendral::writeStateBlock (tree);
    }();

    const struct
    {
        const char* operation;
        std::function<void()> run;
        const char* name;
        // Running total since the listener was added, not a count per step. "Init again" stays at
        // 2 because the name does not change, while the audition goes from 4 to 6, to Warm Pad and
        // back.
        int programChanges;
    } steps[] = {
        { "save", [&] { ASSERT_TRUE (p.savePreset (file)); }, "Warm Pad", 1 },
        { "Init", [&] { p.loadInitPreset (false, true); }, "Init", 2 },
        { "Init again", [&] { p.loadInitPreset (true, false); }, "Init", 2 },
        { "load", [&] { ASSERT_TRUE (p.loadPreset (file)); }, "Warm Pad", 3 },
        { "failed load", [&] { EXPECT_FALSE (p.loadPreset (folder.getChildFile ("none.qdpreset"))); },
          "Warm Pad", 3 },
        { "unnamed state", [&] { p.setStateInformation (unnamed.getData(), (int) unnamed.getSize()); },
          "Restored Session", 4 },
        { "audition then cancel",
          [&]
          {
              p.beginPresetAudition();
              ASSERT_TRUE (p.loadPreset (file));
              p.cancelPresetAudition();
          },
          "Restored Session", 6 },
        { "garbage", [&] { p.setStateInformation ("nonsense", 8); }, "Restored Session", 6 },
    };

    // The steps share one processor and depend on their order: "load" needs the file that "save"
    // wrote.
    for (const auto& step : steps)
    {
        step.run();
        EXPECT_EQ (p.getProgramName (0), step.name) << step.operation;
        EXPECT_EQ (p.getCurrentPresetName(), step.name) << step.operation;
        EXPECT_EQ (host.count, step.programChanges) << step.operation;
    }
    // The listener is declared after the processor and so destroyed first; it must be detached
    // while both exist.
    p.removeListener (&host);
}
} // namespace
