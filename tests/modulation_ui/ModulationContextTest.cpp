/*
 * Checks how modulation sources are named, written as drag text, and copied or swapped through a
 * Context. The plain tests work on text and numbers; the fixture tests tie a Context to a
 * parameter host whose undo history starts empty. These write values through the context, transfer
 * settings with copySharedSettings and read the result back. Several then undo, because a transfer
 * has to form one named step that leaves earlier edits alone. Source indices count from 0, whereas
 * sourceIndexOf and the numbers in names count from 1.
 */
#include "modulation_ui/ModulationContext.h"

#include "core/ParameterEdits.h"
#include "support/ParameterHost.h"

#include <gtest/gtest.h>

using namespace Quendral::ModUi;

namespace
{
struct ContextFixture : ::testing::Test
{
    // Declared ahead of context, which is given a pointer to these parameters, so the host is
    // destroyed last.
    quendral::test::ParameterHost host;
    Context context;

    ContextFixture()
    {
        assignParameterIds (context, &host.parameters);
        // Pending changes are flushed before the history is cleared; flushed later, they could
        // show up as an undo step in the middle of a test.
        Quendral::flushParameterChanges (host.parameters);
        host.undoManager.clearUndoHistory();
    }

    float raw (ParameterId id) const { return parameterValue (context, id); }
    void set (ParameterId id, float value) { setParameter (context, id, value); }

    // Returns 0 to 1 values in the order of sourceParameterIds, so equal positions in two sources
    // of one kind can be compared directly.
    std::vector<float> normalisedValues (SourceRef s) const
    {
        std::vector<float> out;
        for (auto* id : sourceParameterIds (context, s))
            out.push_back (host.parameters.getParameter (id)->getValue());
        return out;
    }

    // Gives every parameter of the source a value of its own (index-dependent).
    void scramble (SourceRef s, float salt)
    {
        int i = 0;
        for (auto* id : sourceParameterIds (context, s))
        {
            auto* p = host.parameters.getParameter (id);
            // The trip to real units and back snaps the value to one the parameter can hold, so
            // later comparisons see what is really stored. With salt 0.05 the first value starts
            // as 0.187, and the seventh wraps from 1.009 to 0.009.
            p->setValueNotifyingHost (
                p->convertTo0to1 (p->convertFrom0to1 (std::fmod (0.137f * (float) ++i + salt, 1.0f))));
        }
        // Closes the scrambled values off as a step, so that undoing a later copy or swap returns
        // to them and not to the defaults.
        Quendral::performUndoStep (host.parameters, "Scramble", {});
    }
};

const SourceRef lfo1 { SourceKind::lfo, 0 }, lfo2 { SourceKind::lfo, 1 }, lfo3 { SourceKind::lfo, 2 },
    lfo4 { SourceKind::lfo, 3 }, wander { SourceKind::wander, 0 }, ramble { SourceKind::wander, 1 },
    seq1 { SourceKind::sequencer, 0 }, seq2 { SourceKind::sequencer, 1 };
} // namespace

TEST (ModUiDragDescription, EverySourceAndModeRoundTrips)
{
    for (int kind = 0; kind < 3; ++kind)
        for (int index = 0; index < (kind == 2 ? 2 : 4); ++index)
            for (bool swap : { false, true })
            {
                const SourceRef s { (SourceKind) kind, index };
                const auto parsed = parseDragDescription (makeDragDescription (s, swap));
                ASSERT_TRUE (parsed.has_value()) << makeDragDescription (s, swap);
                EXPECT_EQ (parsed->source, s);
                EXPECT_EQ (parsed->swap, swap);
            }
    // The round trip would still pass if writer and parser changed together; this literal pins the
    // field order of prefix, kind, index and mode.
    EXPECT_EQ (makeDragDescription (seq2, true), "qdmod:2:1:swap");
}

TEST (ModUiDragDescription, BadTextIsIgnoredAndIndicesClamp)
{
    // Covers a missing or surplus field, a prefix in the wrong case, a foreign prefix, an empty
    // kind, and kinds on both sides of the valid 0 to 2.
    for (const char* bad : { "", "qdmod", "qdmod:0:1", "QDMOD:0:1:copy", "qdmod:3:0:copy", "qdmod:-1:0:copy",
                             "qdmod:0:1:copy:extra", "other:0:1:copy", "qdmod::1:copy:" })
        EXPECT_FALSE (parseDragDescription (juce::var (bad)).has_value()) << bad;
    EXPECT_FALSE (parseDragDescription (juce::var()).has_value());

    // A bad kind rejects the text, but a bad index is pulled into range: 5 becomes 1, the last
    // sequencer, and 9 below becomes 3, the last LFO.
    const auto seq = parseDragDescription (juce::var ("qdmod:2:5:swap"));
    ASSERT_TRUE (seq.has_value());
    EXPECT_EQ (seq->source, seq2);
    EXPECT_TRUE (seq->swap);

    const auto capitalSwap = parseDragDescription (juce::var ("qdmod:0:9:Swap"));
    ASSERT_TRUE (capitalSwap.has_value());
    EXPECT_EQ (capitalSwap->source, lfo4);
    // The mode is case-sensitive: "Swap" is accepted as text but does not ask for a swap.
    EXPECT_FALSE (capitalSwap->swap);
}

TEST (ModUiSourceHelpers, NamesIndicesAndDivisions)
{
    Context context;
    assignParameterIds (context, nullptr);
    // LFO names just add 1 to the index without clamping, while the named wander sources clamp, so
    // 7 gives the fourth name.
    EXPECT_EQ (sourceName ({ SourceKind::lfo, 5 }), "LFO 6");
    EXPECT_EQ (sourceName ({ SourceKind::wander, 7 }), "Deviate");
    EXPECT_EQ (sourceName (ramble), "Ramble");
    EXPECT_EQ (sourceName (seq2), "Step Seq 2");
    // LFOs start at 1, wander sources at 8 and sequencers at 12. Indices are clamped first:
    // sequencer 4 counts as 1 and gives 13, and LFO -2 counts as 0 and gives 1.
    EXPECT_EQ (sourceIndexOf (context, lfo4), 4);
    EXPECT_EQ (sourceIndexOf (context, ramble), 9);
    EXPECT_EQ (sourceIndexOf (context, { SourceKind::wander, 3 }), 11);
    EXPECT_EQ (sourceIndexOf (context, { SourceKind::sequencer, 4 }), 13);
    EXPECT_EQ (sourceIndexOf (context, { SourceKind::lfo, -2 }), 1);
    EXPECT_DOUBLE_EQ (divisionBeats (2, 0), 1.0);
    // Modifier 1 multiplies the length by 1.5 and modifier 2 by two thirds, so division 7 goes
    // from 8 beats to about 5.33. A division past the end takes the last entry, 256 beats.
    EXPECT_DOUBLE_EQ (divisionBeats (2, 1), 1.5);
    EXPECT_DOUBLE_EQ (divisionBeats (7, 2), 8.0 * 2.0 / 3.0);
    EXPECT_DOUBLE_EQ (divisionBeats (99, 0), 256.0);
    EXPECT_NE (sourceColour (seq1), sourceColour (seq2));

    // Without a state every read is 0 and no write fails.
    EXPECT_EQ (parameterValue (context, context.lfoIds[0][lfoRate]), 0.0f);
    setParameter (context, context.lfoIds[0][lfoRate], 3.0f);
    copySharedSettings (context, lfo1, lfo2, true);
}

TEST_F (ContextFixture, SwapWithinAKindIsOneNamedUndoStepAndUndoRestoresAllFields)
{
    scramble (lfo1, 0.05f);
    scramble (lfo3, 0.61f);
    const auto before1 = normalisedValues (lfo1), before3 = normalisedValues (lfo3);
    // An edit just before the swap stays its own undo step.
    set (context.lfoIds[1][lfoRate], 5.0f);

    copySharedSettings (context, lfo1, lfo3, true);
    EXPECT_EQ (host.undoManager.getUndoDescription(), "Swap LFO 1 and LFO 3");
    for (size_t i = 0; i < before1.size(); ++i)
    {
        EXPECT_NEAR (normalisedValues (lfo3)[i], before1[i], 1.0e-6f) << i;
        EXPECT_NEAR (normalisedValues (lfo1)[i], before3[i], 1.0e-6f) << i;
    }

    // One undo must bring back both LFOs yet keep the rate of 5 on LFO 2, which shows that the
    // swap did not merge with the edit just before it.
    ASSERT_TRUE (host.undoManager.undo());
    EXPECT_EQ (normalisedValues (lfo1), before1);
    EXPECT_EQ (normalisedValues (lfo3), before3);
    EXPECT_FLOAT_EQ (raw (context.lfoIds[1][lfoRate]), 5.0f);
    EXPECT_TRUE (host.undoManager.canRedo());
}

TEST_F (ContextFixture, CopyOfSequencersCarriesStepsAndAuto)
{
    scramble (seq1, 0.3f);
    scramble (seq2, 0.8f);
    const auto before1 = normalisedValues (seq1), before2 = normalisedValues (seq2);
    copySharedSettings (context, seq1, seq2, false);
    EXPECT_EQ (host.undoManager.getUndoDescription(), "Copy Step Seq 1 to Step Seq 2");
    EXPECT_EQ (normalisedValues (seq2), before1);
    EXPECT_EQ (normalisedValues (seq1), before1);
    ASSERT_TRUE (host.undoManager.undo());
    EXPECT_EQ (normalisedValues (seq2), before2);
}

TEST_F (ContextFixture, CopyingOntoItselfChangesNothingAndOpensNoStep)
{
    scramble (lfo2, 0.4f);
    const auto before = normalisedValues (lfo2);
    // The action count would reveal a write added to the current step, and the description a newly
    // named one.
    const int steps = host.undoManager.getNumActionsInCurrentTransaction();
    const auto description = host.undoManager.getUndoDescription();
    for (bool swap : { false, true })
    {
        copySharedSettings (context, lfo2, lfo2, swap);
        copyOrSwapSource (context, lfo2, lfo2, swap);
    }
    EXPECT_EQ (normalisedValues (lfo2), before);
    EXPECT_EQ (host.undoManager.getNumActionsInCurrentTransaction(), steps);
    EXPECT_EQ (host.undoManager.getUndoDescription(), description);
}

TEST_F (ContextFixture, SequencerTimingOntoAnLfoSyncsIt)
{
    set (context.sequencerIds[0][seqDivision], 2.0f); // a quarter beat per step
    set (context.sequencerIds[0][seqModifier], 2.0f);
    set (context.sequencerIds[0][seqBipolar], 1.0f);
    set (context.sequencerIds[0][seqSync], 1.0f);
    set (context.lfoIds[3][lfoRate], 3.0f);
    set (context.lfoIds[3][lfoRetrigger], 1.0f);
    set (context.lfoIds[3][lfoUnipolar], 1.0f);
    set (context.lfoIds[3][lfoMode], 0.0f);
    set (context.lfoIds[3][lfoPlaySync], 0.0f);
    const float rateBefore = raw (context.lfoIds[3][lfoRate]);
    // Ends the setup as a step of its own, so the undo below stops at these values.
    Quendral::performUndoStep (host.parameters, "Setup", {});

    // Swap is requested, but between different kinds it becomes a one-way copy of timing, as the
    // step's name says. Division indices are translated, 2 here to 4 on the LFO, and bipolar 1
    // turns into unipolar 0. Rate and retrigger stay as they were.
    copySharedSettings (context, seq1, lfo4, true);
    EXPECT_EQ (host.undoManager.getUndoDescription(), "Copy Step Seq 1 timing to LFO 4");
    EXPECT_FLOAT_EQ (raw (context.lfoIds[3][lfoMode]), 1.0f);
    EXPECT_FLOAT_EQ (raw (context.lfoIds[3][lfoDivision]), 4.0f);
    EXPECT_FLOAT_EQ (raw (context.lfoIds[3][lfoModifier]), 2.0f);
    EXPECT_FLOAT_EQ (raw (context.lfoIds[3][lfoUnipolar]), 0.0f);
    EXPECT_FLOAT_EQ (raw (context.lfoIds[3][lfoPlaySync]), 1.0f);
    EXPECT_FLOAT_EQ (raw (context.lfoIds[3][lfoRate]), rateBefore);
    EXPECT_FLOAT_EQ (raw (context.lfoIds[3][lfoRetrigger]), 1.0f);

    ASSERT_TRUE (host.undoManager.undo());
    EXPECT_FLOAT_EQ (raw (context.lfoIds[3][lfoMode]), 0.0f);
    EXPECT_FLOAT_EQ (raw (context.lfoIds[3][lfoUnipolar]), 1.0f);
    EXPECT_FLOAT_EQ (raw (context.lfoIds[3][lfoPlaySync]), 0.0f);
}

TEST_F (ContextFixture, FreeLfoOntoASequencerKeepsItsDivision)
{
    set (context.sequencerIds[1][seqDivision], 3.0f);
    set (context.lfoIds[0][lfoMode], 0.0f);
    set (context.lfoIds[0][lfoDivision], 4.0f);
    set (context.lfoIds[0][lfoUnipolar], 1.0f);
    // In mode 0 the LFO's division is stored but not in use, so the sequencer keeps 3; polarity is
    // still carried over, inverted.
    copySharedSettings (context, lfo1, seq2, false);
    EXPECT_FLOAT_EQ (raw (context.sequencerIds[1][seqDivision]), 3.0f);
    EXPECT_FLOAT_EQ (raw (context.sequencerIds[1][seqBipolar]), 0.0f);

    // A synced LFO at a quarter beat gives the sequencer that step length.
    set (context.lfoIds[0][lfoMode], 1.0f);
    // The reverse of the translation above: LFO division 4 becomes sequencer division 2.
    copySharedSettings (context, lfo1, seq2, false);
    EXPECT_FLOAT_EQ (raw (context.sequencerIds[1][seqDivision]), 2.0f);
}

TEST_F (ContextFixture, LfoTimingOntoAWanderingSourceAndBack)
{
    set (context.lfoIds[1][lfoMode], 1.0f);
    set (context.lfoIds[1][lfoDivision], 7.0f);
    set (context.lfoIds[1][lfoPlaySync], 1.0f);
    copySharedSettings (context, lfo2, ramble, true);
    EXPECT_EQ (host.undoManager.getUndoDescription(), "Copy LFO 2 timing to Ramble");
    EXPECT_FLOAT_EQ (raw (context.wanderIds[1][wanderMode]), 1.0f);
    // LFO and wander sources share division indices, so 7 arrives unchanged.
    EXPECT_FLOAT_EQ (raw (context.wanderIds[1][wanderDivision]), 7.0f);
    // A swap between kinds copies one way only.
    EXPECT_FLOAT_EQ (raw (context.lfoIds[1][lfoMode]), 1.0f);
    EXPECT_FLOAT_EQ (raw (context.lfoIds[1][lfoDivision]), 7.0f);
}
