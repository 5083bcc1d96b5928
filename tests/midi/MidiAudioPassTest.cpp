/*
 * Sends MIDI messages through the manager's audio pass and checks what reaches the parameters, as
 * normalised values from 0 to 1. A test maps a slot, sets a known start value, sends messages and
 * compares. A slot drives its parameter absolutely, absolutely but held back by pickup, or in
 * relative steps once the control range is narrowed. Learning has two halves: the pass captures
 * one message, and pollLearned later turns it into an assignment. Pickup and the relative baseline
 * are runtime state that a slot edit resets, so the order of map, setValue and cc matters.
 */
#include "midi/MidiTestSupport.h"
#include "support/AllocationCounter.h"

namespace
{
using quendral::test::MidiProcessorTest;

constexpr const char* start = "layer1.sample.start";
constexpr const char* end = "layer1.sample.end";
constexpr const char* cutoff = "layer1.filter.cutoff";

class MidiAudioPass : public MidiProcessorTest
{
protected:
    void setValue (const char* id, float v)
    {
        // This notifies the host like a MIDI change does, so a test that inspects host.changes
        // afterwards has to clear the list first.
        parameter (id).setValueNotifyingHost (v);
        ASSERT_NEAR (value (id), v, 1e-6f);
    }

    void bend (int v, int channel = 1) { render ({ juce::MidiMessage::pitchWheel (channel, v) }); }
};

TEST_F (MidiAudioPass, AbsoluteValuesReachTheHost)
{
    // The value is divided by 127, and inverting gives 1 - v/127, so 100 becomes 27/127. The start
    // value 0.5 equals none of the expected results (64/127 is about 0.5039), so a message without
    // effect fails in each case.
    const struct
    {
        int value;
        bool invert;
        float expected;
    } cases[] = {
        { 0, false, 0.0f },  { 127, false, 1.0f }, { 64, false, 64.0f / 127.0f }, { 1, false, 1.0f / 127.0f },
        { 127, true, 0.0f }, { 0, true, 1.0f },    { 100, true, 27.0f / 127.0f },
    };

    const int index = parameter (start).getParameterIndex();
    for (const auto& c : cases)
    {
        map (0, start, 20, 0, c.invert);
        setValue (start, 0.5f);
        // Without this, the entry made by setValue would satisfy the not-empty check by itself.
        host.changes.clear();

        cc (20, c.value, 7);
        EXPECT_NEAR (value (start), c.expected, 1e-6f) << c.value << " invert " << c.invert;
        ASSERT_FALSE (host.changes.empty());
        EXPECT_EQ (host.changes.back().first, index);
        EXPECT_NEAR (host.changes.back().second, c.expected, 1e-6f);
    }
}

TEST_F (MidiAudioPass, ChannelControllerAndEnabledMustMatch)
{
    map (0, start, 21, 2);
    setValue (start, 0.5f);

    // A wrong match would drag the parameter from 0.5 to 0, so the two mismatches sent first would
    // show.
    cc (21, 0, 1);
    EXPECT_NEAR (value (start), 0.5f, 1e-6f) << "other channel";
    cc (22, 0, 2);
    EXPECT_NEAR (value (start), 0.5f, 1e-6f) << "other controller";
    cc (21, 0, 2);
    EXPECT_NEAR (value (start), 0.0f, 1e-6f);

    // Channel 0 in a slot matches whatever channel the message carries, here 16.
    map (0, start, 21, 0);
    cc (21, 127, 16);
    EXPECT_NEAR (value (start), 1.0f, 1e-6f) << "omni";

    midi().setSlotEnabled (0, false);
    // A disabled slot stays mapped and counted; it just stops driving.
    EXPECT_EQ (midi().getMappedCount(), 1);
    cc (21, 0, 16);
    EXPECT_NEAR (value (start), 1.0f, 1e-6f) << "disabled";
}

TEST_F (MidiAudioPass, PitchBend)
{
    map (0, start, QuendralMidi::pitchBendController);
    setValue (start, 0.0f);

    bend (8192);
    // The wheel has 14 bits, so the divisor is 16383: 8192 / 16383 = 0.500031, a little above one
    // half.
    EXPECT_NEAR (value (start), 0.500031f, 1e-6f);
    bend (16383);
    EXPECT_NEAR (value (start), 1.0f, 1e-6f);
    bend (0);
    EXPECT_NEAR (value (start), 0.0f, 1e-6f);

    // A controller never drives a pitch-bend slot.
    cc (0, 127);
    EXPECT_NEAR (value (start), 0.0f, 1e-6f);
}

TEST_F (MidiAudioPass, PickupCatchesWithinOneStepOrOnCrossing)
{
    // A held parameter is caught when the controller comes within one step (1/127, about 0.0079)
    // or passes it between two messages. 64/127 is 0.0039 away from 0.5, so the first message
    // catches. 0.8 lies at 101.6 on the controller scale: 10, 20 and 30 stay below it and change
    // nothing, then 120 has crossed and is taken over as it is. Once caught, even a jump from 64
    // to 0 is followed.
    const struct
    {
        const char* what;
        float parameterValue;
        std::vector<std::pair<int, float>> steps; // controller value, parameter afterwards
    } cases[] = {
        { "within one step", 0.5f, { { 64, 64.0f / 127.0f } } },
        { "meets from below", 0.2f, { { 25, 25.0f / 127.0f } } },
        { "crossing upwards", 0.8f, { { 10, 0.8f }, { 20, 0.8f }, { 30, 0.8f }, { 120, 120.0f / 127.0f } } },
        { "crossing downwards", 0.2f, { { 120, 0.2f }, { 115, 0.2f }, { 20, 20.0f / 127.0f } } },
        { "caught then followed", 0.5f, { { 64, 64.0f / 127.0f }, { 0, 0.0f }, { 127, 1.0f } } },
        { "far away stays put", 0.5f, { { 0, 0.5f }, { 10, 0.5f }, { 30, 0.5f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Mapping again releases the pickup and forgets the last position, so a case can't inherit
        // the catch of the one before.
        map (0, start, 20, 0, false, true);
        setValue (start, c.parameterValue);
        for (const auto& [controllerValue, expected] : c.steps)
        {
            cc (20, controllerValue);
            EXPECT_NEAR (value (start), expected, 1e-6f) << controllerValue;
        }
    }
}

TEST_F (MidiAudioPass, AnySlotEditReleasesPickup)
{
    map (0, start, 20, 0, false, true);
    setValue (start, 0.5f);
    cc (20, 64);
    cc (20, 127);
    ASSERT_NEAR (value (start), 1.0f, 1e-6f);

    // An edit of an unrelated slot: the caught controller has to catch again.
    map (5, cutoff, 90);
    cc (20, 0);
    EXPECT_NEAR (value (start), 1.0f, 1e-6f);
    // 120/127 is about 0.945, seven steps short of 1.0 and still on the same side, so it is held.
    // The 127 that follows meets the value exactly and catches, after which 0 is followed.
    cc (20, 120);
    EXPECT_NEAR (value (start), 1.0f, 1e-6f);
    cc (20, 127);
    cc (20, 0);
    EXPECT_NEAR (value (start), 0.0f, 1e-6f);
}

TEST_F (MidiAudioPass, RelativeModeUnderANarrowedRange)
{
    ASSERT_EQ (midi().setControlRange (start, 0.45f, 0.55f), targetOf (start));
    // A full controller sweep covers the width of the range, 0.1, so one controller step moves the
    // parameter by about 0.00079.
    const float step = 0.1f / 127.0f;

    map (0, start, 20, 0, false, true);
    setValue (start, 0.5f);

    cc (20, 60);
    EXPECT_NEAR (value (start), 0.5f, 1e-6f) << "the first value only records the baseline";
    cc (20, 61);
    EXPECT_NEAR (value (start), 0.5f + step, 1e-6f) << "pickup plays no part";
    cc (20, 61);
    EXPECT_NEAR (value (start), 0.5f + step, 1e-6f);
    cc (20, 50);
    // From 61 down to 50 is 11 steps back. The parameter stood one step above 0.5, so it ends ten
    // below.
    EXPECT_NEAR (value (start), 0.5f - 10.0f * step, 1e-6f);

    map (0, start, 20, 0, true, true);
    setValue (start, 0.5f);
    // The new mapping dropped the baseline, so 50 is recorded and 53 counts as three steps,
    // downwards because the slot is inverted.
    cc (20, 50);
    cc (20, 53);
    EXPECT_NEAR (value (start), 0.5f - 3.0f * step, 1e-6f) << "inverted";

    // Results clamp at both ends.
    map (0, start, 20);
    // A sweep from 0 to 127 adds 0.1, and 0.99 + 0.1 stops at 1.0. The limits are those of the
    // parameter, not the 0.45 to 0.55 of the range.
    setValue (start, 0.99f);
    cc (20, 0);
    cc (20, 127);
    EXPECT_NEAR (value (start), 1.0f, 1e-6f);
    setValue (start, 0.01f);
    // The baseline is still 127, so this is a full sweep down: 0.01 - 0.1 stops at 0.
    cc (20, 0);
    EXPECT_NEAR (value (start), 0.0f, 1e-6f);

    // Any slot edit forgets the baseline.
    setValue (start, 0.5f);
    map (7, cutoff, 91);
    // With the old baseline 0 this would have moved the parameter by 100 steps, about 0.079; now
    // it merely sets a new one.
    cc (20, 100);
    EXPECT_NEAR (value (start), 0.5f, 1e-6f);

    // Zoomed out again, the controller is absolute.
    midi().setControlRange (start, 0.0f, 1.0f);
    cc (20, 127);
    EXPECT_NEAR (value (start), 1.0f, 1e-6f);
}

TEST_F (MidiAudioPass, ControlRangeBounds)
{
    // Ends are clamped to 0..1. A reversed or nearly empty range becomes the whole range instead
    // of being refused, and the call still returns the target's index; -1 is for an unknown id.
    const struct
    {
        float low, high, storedLow, storedHigh;
    } cases[] = {
        { 0.3f, 0.2f, 0.0f, 1.0f },     { -0.5f, 2.0f, 0.0f, 1.0f }, { 0.2f, 0.2000001f, 0.0f, 1.0f },
        { 0.45f, 0.55f, 0.45f, 0.55f }, { 0.2f, 5.0f, 0.2f, 1.0f },  { -1.0f, 0.25f, 0.0f, 0.25f },
    };
    const int t = targetOf (start);
    for (const auto& c : cases)
    {
        EXPECT_EQ (midi().setControlRange (start, c.low, c.high), t);
        EXPECT_FLOAT_EQ (midi().getControlRange (t).getStart(), c.storedLow) << c.low << " " << c.high;
        EXPECT_FLOAT_EQ (midi().getControlRange (t).getEnd(), c.storedHigh) << c.low << " " << c.high;
    }
    EXPECT_EQ (midi().setControlRange ("no.such.parameter", 0.2f, 0.4f), -1);
}

TEST_F (MidiAudioPass, LearnCapturesExactlyOnceWithoutApplying)
{
    map (1, end, 74, 5);
    map (2, start, 75, 5);
    setValue (end, 1.0f);
    setValue (start, 1.0f);
    const float cutoffBefore = value (cutoff);

    // Slots 1 and 2 are taken, so the learn gets slot 0, the first free one.
    ASSERT_EQ (midi().beginLearn (cutoff), 0);
    EXPECT_EQ (midi().learningSlot(), 0);
    EXPECT_EQ (midi().learningTargetId(), cutoff);

    // Both messages arrive in one block: the learn takes the first and has to disarm within the
    // pass, so that the second drives its own slot.
    render (
        { juce::MidiMessage::controllerEvent (5, 74, 100), juce::MidiMessage::controllerEvent (5, 75, 20) });
    EXPECT_FLOAT_EQ (value (end), 1.0f) << "the captured message drives nothing";
    EXPECT_NEAR (value (start), 20.0f / 127.0f, 1e-6f) << "the second message is an ordinary one";
    EXPECT_FLOAT_EQ (value (cutoff), cutoffBefore);

    juce::String id;
    int controller = -1, channel = -1;
    ASSERT_TRUE (midi().pollLearned (id, controller, channel));
    EXPECT_EQ (id, cutoff);
    EXPECT_EQ (controller, 74);
    EXPECT_EQ (channel, 5);
    EXPECT_EQ (midi().getUndoManager().getUndoDescription(), juce::String ("MIDI Learn: ") + cutoff);
    EXPECT_EQ (midi().learningSlot(), -1);

    const auto learned = midi().getSlot (0);
    // A learn into a fresh slot turns pickup on and leaves invert off.
    EXPECT_EQ (learned, slot (cutoff, 74, 5, false, true));
    EXPECT_FALSE (midi().pollLearned (id, controller, channel));

    // Nothing is armed any more: the next message is an ordinary one.
    render ({ juce::MidiMessage::controllerEvent (5, 74, 0) });
    EXPECT_FALSE (midi().pollLearned (id, controller, channel));
    EXPECT_NEAR (value (end), 0.0f, 1e-6f);
}

TEST_F (MidiAudioPass, LearnKeepsTheSlotsSwitchesAndTakesPitchBend)
{
    // This slot has a target but no controller yet, with invert on and pickup off, the reverse of
    // a fresh learn's switches.
    auto s = slot (start, -1, 0, true, false);
    midi().writeSlot (4, s);
    ASSERT_TRUE (midi().beginLearnForSlot (4));
    EXPECT_FALSE (midi().beginLearnForSlot (5)) << "no target";
    // Slot 32 is out of range. Neither refused call disturbs the learn already armed for slot 4.
    EXPECT_FALSE (midi().beginLearnForSlot (32));

    bend (3000, 1);
    juce::String id;
    int controller = -1, channel = -1;
    ASSERT_TRUE (midi().pollLearned (id, controller, channel));
    EXPECT_EQ (controller, 128);
    EXPECT_EQ (channel, 1);
    EXPECT_EQ (midi().getSlot (4), slot (start, 128, 1, true, false));
}

TEST_F (MidiAudioPass, CancelledOrRepeatedLearnLeavesNoAssignment)
{
    juce::String id;
    int controller = -1, channel = -1;

    ASSERT_EQ (midi().beginLearn (cutoff), 0);
    cc (30, 10, 2);
    // Cancelling returns -1 because nothing is armed any more, yet it also throws away the capture
    // waiting to be polled. Slot 0 stays empty, as a capture by itself writes nothing.
    EXPECT_EQ (midi().cancelLearn(), -1) << "the capture had already disarmed it";
    EXPECT_FALSE (midi().pollLearned (id, controller, channel));
    EXPECT_EQ (midi().getSlot (0), QuendralMidi::Slot {});

    ASSERT_EQ (midi().beginLearn (cutoff), 0);
    // Asking twice for the same parameter switches the learn off, reported as -2.
    EXPECT_EQ (midi().beginLearn (cutoff), -2);
    EXPECT_EQ (midi().learningSlot(), -1);
    cc (30, 10, 2);
    EXPECT_FALSE (midi().pollLearned (id, controller, channel));

    // A controller written into the slot being learned ends the learn.
    ASSERT_TRUE (midi().setSlotTarget (3, cutoff, true));
    EXPECT_EQ (midi().learningSlot(), 3);
    midi().writeSlot (3, slot (cutoff, 40));
    EXPECT_EQ (midi().learningSlot(), -1);
    cc (41, 10, 2);
    EXPECT_FALSE (midi().pollLearned (id, controller, channel));
}

TEST_F (MidiAudioPass, LearnOnAFullMap)
{
    const auto& targets = midi().getTargets();
    // Slot n gets target n + 10, so target 0 has no slot and finds none free, while target 15
    // already sits in slot 5.
    for (int n = 0; n < QuendralMidi::slotCapacity; ++n)
        midi().writeSlot (n, slot (targets[(size_t) n + 10].id.toRawUTF8(), n));

    EXPECT_EQ (midi().beginLearn (targets[0].id), -1);
    EXPECT_EQ (midi().beginLearn (targets[15].id), 5) << "a mapped parameter relearns in its own slot";
}

TEST_F (MidiAudioPass, NoAllocationOnTheAudioThread)
{
    const auto& targets = midi().getTargets();
    // Leaves slot 31 free for the learn below. The mix of shared controllers, channels, invert,
    // pickup and one pitch-bend slot takes the pass through its branches.
    for (int n = 0; n < QuendralMidi::slotCapacity - 1; ++n)
    {
        auto s = slot (targets[(size_t) n].id.toRawUTF8(), n < 30 ? 20 + (n % 4) : 128, n % 3, n % 2 == 0,
                       n % 5 == 0);
        midi().writeSlot (n, s);
    }
    midi().setControlRange (targets[1].id, 0.4f, 0.6f);

    juce::MidiBuffer buffer;
    for (int i = 0; i < 64; ++i)
        buffer.addEvent (juce::MidiMessage::controllerEvent (1 + i % 3, 20 + i % 4, (i * 37) % 128), i);
    buffer.addEvent (juce::MidiMessage::pitchWheel (1, 12000), 70);
    buffer.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 71);
    // At 200 bytes this is too long for a juce::MidiMessage to hold in place, so a pass that built
    // one from it would allocate.
    std::vector<juce::uint8> sysex (200, 0x11);
    buffer.addEvent (juce::MidiMessage::createSysExMessage (sysex.data(), (int) sysex.size()), 72);

    midi().processMidi (buffer); // the first pass after the writes resets the runtime state
    // The learn is armed outside the counted block but captured inside it, so the capture is
    // measured as well.
    midi().beginLearn (targets[40].id);

    {
        const quendral::test::ScopedAllocationCounter counter;
        for (int pass = 0; pass < 8; ++pass)
            midi().processMidi (buffer);
        EXPECT_EQ (counter.allocations(), 0);
        EXPECT_EQ (counter.frees(), 0);
    }

    juce::String id;
    int controller = -1, channel = -1;
    EXPECT_TRUE (midi().pollLearned (id, controller, channel)) << "the learn was captured inside the pass";
    // Shows that the passes really drove parameters and the zero counts don't come from idle ones.
    EXPECT_FALSE (host.changes.empty());
}
} // namespace
