/*
 * Checks the map of 32 slots as stored data: edits, their undo steps and the tree that is saved. A
 * slot is kept as a packed word and, once it holds an assignment, as a child of that tree; undo
 * and redo work on the tree and the words have to follow. Tests therefore take a snapshot of the
 * slots, edit, undo and compare. The generation number tells that the words changed, and the name
 * of the latest undo step shows whether a call opened a transaction or was refused.
 */
#include "midi/MidiTestSupport.h"

namespace
{
using quendral::test::MidiProcessorTest;
using QuendralMidi::Slot;

constexpr const char* cutoff = "layer1.filter.cutoff";
constexpr const char* start = "layer1.sample.start";

class MidiModel : public MidiProcessorTest
{
protected:
    // A copy of the whole map, so that one comparison also catches a change in a slot the test
    // didn't mean to touch.
    std::array<Slot, QuendralMidi::slotCapacity> slots()
    {
        std::array<Slot, QuendralMidi::slotCapacity> all;
        for (int n = 0; n < QuendralMidi::slotCapacity; ++n)
            all[(size_t) n] = midi().getSlot (n);
        return all;
    }

    juce::String lastUndoName() { return midi().getUndoManager().getUndoDescription(); }

    // Finds the child by its index property, since its position among the children need not be the
    // slot number. The result is invalid when the slot has no child.
    juce::ValueTree childForSlot (int n)
    {
        const auto tree = midi().copyStateForSave();
        return tree.getChildWithProperty (QuendralMidi::Ids::index, n);
    }
};

TEST_F (MidiModel, NewManagerHasEmptyWordsAndTheWholeCatalogue)
{
    for (int n = 0; n < QuendralMidi::slotCapacity; ++n)
        EXPECT_EQ (midi().getSlot (n).pack(), QuendralMidi::emptySlotWord) << n;
    EXPECT_EQ (midi().getMappedCount(), 0);
    EXPECT_EQ (midi().getGeneration(), 1);
    EXPECT_EQ (midi().getScope(), QuendralMidi::Scope::INSTANCE);
    EXPECT_EQ (midi().getDisplayName(), "Quendral");

    const auto& targets = midi().getTargets();
    const auto& params = processor->getParameters();
    ASSERT_EQ ((int) targets.size(), params.size());
    for (int i = 0; i < params.size(); ++i)
    {
        const auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (targets[(size_t) i].id, ranged->paramID);
        // A target's index equals the parameter's index in the processor, and that index is what
        // Slot::target holds.
        EXPECT_EQ (midi().indexOfTarget (ranged->paramID), i);
    }
    EXPECT_EQ (midi().indexOfTarget ("no.such.parameter"), -1);
    EXPECT_EQ (targets[(size_t) midi().indexOfTarget ("layer1.sample.loop")].name, "Loop Region");
    EXPECT_EQ (targets[(size_t) midi().indexOfTarget ("mod.seq2.step07")].subGroup, "STEP SEQ 2");
    // Reading outside 0 to 31 yields an empty slot instead of failing.
    EXPECT_EQ (midi().getSlot (-1), Slot {});
    EXPECT_EQ (midi().getSlot (32), Slot {});
}

TEST_F (MidiModel, WriteSlotStoresTheWordAndTheTree)
{
    Slot s;
    s.controller = 128;
    s.channel = 2;
    s.target = 5;
    s.invert = true;
    s.pickup = false;
    midi().writeSlot (3, s);
    // Compares with a literal, so a change of the packed layout shows up even if writing and
    // reading still agree with each other.
    EXPECT_EQ (midi().getSlot (3).pack(), 0x6A281u);
    EXPECT_EQ (midi().getMappedCount(), 1);
    EXPECT_EQ (midi().getGeneration(), 2);

    const auto child = childForSlot (3);
    ASSERT_TRUE (child.isValid());
    // The order of the properties is checked by position, so adding or moving one fails here. The
    // target is saved by its id, not by its index.
    const char* order[] = { "index", "cc", "channel", "invert", "pickup", "enabled", "targetId" };
    ASSERT_EQ (child.getNumProperties(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (child.getPropertyName (i).toString(), order[i]);
    EXPECT_EQ ((int) child["cc"], 128);
    EXPECT_EQ (child["targetId"].toString(), midi().getTargets()[5].id);
    EXPECT_EQ (midi().slotTargetId (3), midi().getTargets()[5].id);
    EXPECT_EQ (midi().slotTargetName (3), midi().getTargets()[5].name);

    // Controller and channel are clamped to 128 and 16, while a target one past the end, tried
    // next, empties the slot and removes its child.
    s.controller = 300;
    s.channel = 40;
    midi().writeSlot (3, s);
    EXPECT_EQ (midi().getSlot (3).controller, 128);
    EXPECT_EQ (midi().getSlot (3).channel, 16);

    s.target = (int) midi().getTargets().size();
    midi().writeSlot (3, s);
    EXPECT_EQ (midi().getSlot (3).pack(), QuendralMidi::emptySlotWord);
    EXPECT_FALSE (childForSlot (3).isValid());
    EXPECT_EQ (midi().getMappedCount(), 0);

    const int generation = midi().getGeneration();
    midi().writeSlot (32, s);
    midi().writeSlot (-1, s);
    // A write outside the map is dropped and doesn't count as a change.
    EXPECT_EQ (midi().getGeneration(), generation);
}

TEST_F (MidiModel, SetTargetMovesItInOneUndoStep)
{
    map (7, cutoff, 20, 3);
    auto old2 = slot (start, 50, 4, true, false);
    old2.enabled = false;
    midi().writeSlot (2, old2);
    const auto before = slots();

    // A parameter sits in one slot at a time, so slot 7 is emptied while slot 2 takes the cutoff
    // and gives up its old target. Slot 2 keeps controller 50, channel 4 and its switches but is
    // enabled again. One undo has to restore both slots.
    ASSERT_TRUE (midi().setSlotTarget (2, cutoff, true));
    EXPECT_EQ (lastUndoName(), juce::String ("Set MIDI target: ") + cutoff);
    EXPECT_EQ (midi().getSlot (7), Slot {});
    EXPECT_EQ (midi().getSlot (2), slot (cutoff, 50, 4, true, false))
        << "controller and switches kept, enabled";
    EXPECT_EQ (midi().learningSlot(), -1) << "it had a controller, so nothing to learn";
    const auto after = slots();

    ASSERT_TRUE (processor->undo());
    EXPECT_EQ (slots(), before);
    ASSERT_TRUE (processor->redo());
    EXPECT_EQ (slots(), after);

    EXPECT_FALSE (midi().setSlotTarget (32, cutoff, false));
    EXPECT_FALSE (midi().setSlotTarget (1, "no.such.parameter", false));
    // The refused calls opened no transaction, so the latest step still has its old name.
    EXPECT_EQ (lastUndoName(), juce::String ("Set MIDI target: ") + cutoff);
}

TEST_F (MidiModel, UnlearnDeleteAndEnableNameTheirSteps)
{
    midi().writeSlot (4, slot (start, -1));
    // Gives the latest step a known name. As long as it stays, the calls below have opened no step
    // of their own.
    midi().getUndoManager().beginNewTransaction ("setup");
    map (6, cutoff, 33);
    const auto setupName = lastUndoName();

    EXPECT_FALSE (midi().unlearn (start)) << "a target without a controller";
    EXPECT_FALSE (midi().unlearn ("no.such.parameter"));
    EXPECT_EQ (lastUndoName(), setupName);

    // Slot 6 is enabled already and slot 4 has no controller, so neither call makes a step.
    midi().setSlotEnabled (6, true);
    midi().setSlotEnabled (4, false);
    EXPECT_EQ (lastUndoName(), setupName) << "no change, no transaction";
    midi().setSlotEnabled (6, false);
    EXPECT_EQ (lastUndoName(), "Disable MIDI assignment");
    EXPECT_FALSE (midi().getSlot (6).enabled);
    midi().setSlotEnabled (6, true);
    EXPECT_EQ (lastUndoName(), "Enable MIDI assignment");

    int channel = -1;
    EXPECT_EQ (midi().findController (cutoff, &channel), 33);
    EXPECT_EQ (channel, 0);
    EXPECT_EQ (midi().findController (start), -1);
    // Slot 4 is found by its target although it has no controller, yet it isn't counted as mapped.
    EXPECT_EQ (midi().slotForTarget (start), 4);
    EXPECT_EQ (midi().countMappedSlots(), 1);

    ASSERT_TRUE (midi().unlearn (cutoff));
    EXPECT_EQ (lastUndoName(), "Delete MIDI assignment");
    EXPECT_EQ (midi().getMappedCount(), 0);
    EXPECT_EQ (midi().slotForTarget (cutoff), -1);

    ASSERT_TRUE (processor->undo());
    EXPECT_EQ (midi().getMappedCount(), 1);
    EXPECT_EQ (midi().getSlot (6), slot (cutoff, 33));

    // Unlike unlearn, which refused this target above, deleting works on a slot without a
    // controller.
    midi().deleteSlot (4);
    EXPECT_EQ (lastUndoName(), "Delete MIDI assignment");
    EXPECT_EQ (midi().getSlot (4), Slot {});
}

TEST_F (MidiModel, UndoAndRedoRebuildTheWords)
{
    // Entry 0 is the untouched map and entry i the map after step i, so undoing step i has to give
    // entry i - 1.
    std::vector<std::array<Slot, QuendralMidi::slotCapacity>> history { slots() };
    auto step = [&] (auto&& edit)
    {
        edit();
        history.push_back (slots());
    };

    step ([&] { midi().setSlotTarget (0, cutoff, false); });
    step (
        [&]
        {
            // Opened by hand so that this write becomes a step of its own. The other edits here
            // name their own steps.
            midi().getUndoManager().beginNewTransaction ("MIDI channel");
            midi().writeSlot (0, slot (cutoff, 12, 9));
        });
    step ([&] { midi().applyAutoCc (Quendral::makeAutoAssignments (Quendral::AutoCcIds::standard())); });
    // This edit and the next rely on Auto CC having filled slots 3 and 9. On an empty slot they
    // might make no step, and the undo count would no longer match the history.
    step ([&] { midi().setSlotEnabled (3, false); });
    step ([&] { midi().deleteSlot (9); });
    step ([&] { midi().clearAll(); });
    ASSERT_EQ (midi().getMappedCount(), 0);

    // The index is unsigned, so the loop stops before 0, where there is no step left to undo.
    for (size_t i = history.size() - 1; i > 0; --i)
    {
        const int generation = midi().getGeneration();
        ASSERT_TRUE (processor->undo()) << i;
        EXPECT_EQ (slots(), history[i - 1]) << "after undoing step " << i;
        // An undo counts as a change of the words too, and the mapped count has to agree with a
        // fresh count of the slots.
        EXPECT_GT (midi().getGeneration(), generation);
        EXPECT_EQ (midi().getMappedCount(), midi().countMappedSlots());
    }
    for (size_t i = 1; i < history.size(); ++i)
    {
        ASSERT_TRUE (processor->redo()) << i;
        EXPECT_EQ (slots(), history[i]) << "after redoing step " << i;
    }
}

TEST_F (MidiModel, AutoCcFillsTheFirstSlotsAsOneStep)
{
    const auto list = Quendral::makeAutoAssignments (Quendral::AutoCcIds::standard());
    ASSERT_EQ (midi().applyAutoCc (list), 15);
    EXPECT_EQ (lastUndoName(), "Auto CC");

    for (int n = 0; n < 15; ++n)
    {
        const auto s = midi().getSlot (n);
        EXPECT_EQ (midi().slotTargetId (n), list[(size_t) n].parameterId) << n;
        EXPECT_EQ (s.controller, list[(size_t) n].controller) << n;
        EXPECT_EQ (s.channel, 0);
        EXPECT_TRUE (s.pickup);
        EXPECT_FALSE (s.invert);
        EXPECT_TRUE (s.enabled);
    }
    // Slots 3 and 4 share controller 23, and 9 and 10 share 28: one controller may drive two
    // parameters, while a parameter has one slot.
    EXPECT_EQ (midi().getSlot (3).controller, 23);
    EXPECT_EQ (midi().getSlot (4).controller, 23);
    EXPECT_EQ (midi().getSlot (9).controller, 28);
    EXPECT_EQ (midi().getSlot (10).controller, 28);
    EXPECT_EQ (midi().getSlot (15), Slot {});
}

TEST_F (MidiModel, AutoCcReplacesAndUndoRestores)
{
    // Slots 0 to 14 hold other targets, and the two parameters of the list sit further up, in
    // slots 20 and 21. Filling from slot 0 thus has to overwrite the first and clear the second.
    for (int n = 0; n < 15; ++n)
        map (n, midi().getTargets()[(size_t) n + 100].id.toRawUTF8(), n + 1, 2);
    map (20, cutoff, 99, 4);
    map (21, start, 98);
    const auto before = slots();

    std::vector<QuendralMidi::AutoAssignment> list { { "no.such.parameter", 10 },
                                                     { cutoff, 20 },
                                                     { start, 200 } };
    midi().beginLearn ("layer1.sample.end");
    ASSERT_EQ (midi().applyAutoCc (list), 2) << "the unknown id uses no slot";
    // Applying the list also ends the learn that was armed just before.
    EXPECT_EQ (midi().learningSlot(), -1);
    EXPECT_EQ (midi().getSlot (0), slot (cutoff, 20, 0, false, true));
    EXPECT_EQ (midi().getSlot (1), slot (start, 128, 0, false, true)) << "controller clamped to 128";
    EXPECT_EQ (midi().getSlot (20), Slot {});
    EXPECT_EQ (midi().getSlot (21), Slot {});
    // Two entries found a parameter, so slots 0 and 1 are replaced and slot 2 keeps what it had.
    EXPECT_EQ (midi().getSlot (2), before[2]);

    ASSERT_TRUE (processor->undo());
    EXPECT_EQ (slots(), before);

    // More entries than slots: the map holds the first 32.
    std::vector<QuendralMidi::AutoAssignment> many;
    for (int i = 0; i < 40; ++i)
        many.push_back ({ midi().getTargets()[(size_t) i].id, i });
    EXPECT_EQ (midi().applyAutoCc (many), 32);
    EXPECT_EQ (midi().slotTargetId (31), midi().getTargets()[31].id);
}

TEST_F (MidiModel, ClearAllIsOneUndoStep)
{
    map (0, cutoff, 1);
    map (12, start, 2);
    const auto before = slots();
    midi().clearAll();
    EXPECT_EQ (lastUndoName(), "Clear MIDI assignments");
    EXPECT_EQ (midi().getMappedCount(), 0);
    // Empty slots leave no children behind in the saved tree.
    EXPECT_EQ (midi().copyStateForSave().getNumChildren(), 0);
    ASSERT_TRUE (processor->undo());
    EXPECT_EQ (slots(), before);
}

TEST_F (MidiModel, MapNameChangesNeitherWordsNorGeneration)
{
    map (0, cutoff, 1);
    const int generation = midi().getGeneration();
    midi().setMapName ("  Live: Set ");
    // The spaces at the ends and the colon are removed, and the space inside stays. An empty name
    // is accepted as well.
    EXPECT_EQ (midi().getMapName(), "Live Set");
    EXPECT_EQ (midi().getGeneration(), generation);
    midi().setMapName ("");
    EXPECT_EQ (midi().getMapName(), "");
    EXPECT_EQ (midi().getGeneration(), generation);
}
} // namespace
