/*
 * Checks how forEachSubBlock divides an audio block and its MIDI events into pieces of a limited
 * length. The helper cut runs it once and records what the callback receives, and the tests
 * compare those records with lengths, starts and event positions worked out by hand.
 */
#include "core/SubBlocks.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// What one callback saw. firstChannelStart is only compared, never read through, and points into
// the caller's buffer, so it is meaningful as long as that buffer lives.
struct Seen
{
    int start, length;
    std::vector<int> eventPositions;
    const float* firstChannelStart;
};

std::vector<Seen> cut (juce::AudioBuffer<float>& block, const juce::MidiBuffer& midi, int maxSubBlock)
{
    // Handed in by the caller and lent to the callback as the event buffer, so its positions are
    // copied out during the call and not kept by reference.
    juce::MidiBuffer scratch;
    std::vector<Seen> seen;
    Quendral::forEachSubBlock (block, midi, scratch, maxSubBlock,
                               [&] (juce::AudioBuffer<float>& sub, juce::MidiBuffer& subMidi, int start)
                               {
                                   // A buffer without channels has no channel 0 to ask for, hence
                                   // the null pointer in that case.
                                   Seen s { start,
                                            sub.getNumSamples(),
                                            {},
                                            sub.getNumChannels() > 0 ? sub.getReadPointer (0) : nullptr };
                                   for (const auto m : subMidi)
                                       s.eventPositions.push_back (m.samplePosition);
                                   seen.push_back (s);
                               });
    return seen;
}

TEST (SubBlocks, CutsAHostBlockIntoPreparedSizesAndShiftsEvents)
{
    juce::AudioBuffer<float> block (2, 1000);
    juce::MidiBuffer midi;
    // The events sit at the first sample, inside the second piece and at the very last sample,
    // which covers both ends of the block.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 300);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 999);

    const auto seen = cut (block, midi, 256);

    ASSERT_EQ (seen.size(), 4u);
    // 1000 is three times 256 plus a remainder of 232.
    const int expectedLengths[] = { 256, 256, 256, 232 };
    for (size_t i = 0; i < seen.size(); ++i)
    {
        EXPECT_EQ (seen[i].start, (int) i * 256);
        EXPECT_EQ (seen[i].length, expectedLengths[i]);
        // The sub-block refers to the host's own samples.
        EXPECT_EQ (seen[i].firstChannelStart, block.getReadPointer (0) + i * 256);
    }

    EXPECT_EQ (seen[0].eventPositions, std::vector<int> { 0 });
    // Positions are relative to the piece: 300 - 256 = 44. The event at 999 becomes 999 - 768 =
    // 231, the last sample of a piece of 232.
    EXPECT_EQ (seen[1].eventPositions, std::vector<int> { 44 });
    EXPECT_TRUE (seen[2].eventPositions.empty());
    EXPECT_EQ (seen[3].eventPositions, std::vector<int> { 231 });
}

TEST (SubBlocks, TableOfBlockShapes)
{
    struct Case
    {
        int hostLength, maxSubBlock;
        std::vector<int> lengths;
    };
    // A limit of 0 means no cutting at all, and a host length of 0 still produces one call with
    // length 0, so events and state can be handled even without samples.
    const Case cases[] = {
        { 0, 256, { 0 } },     // an empty block still runs once
        { 256, 256, { 256 } }, // exactly one sub-block
        { 100, 256, { 100 } }, // shorter than prepared
        { 513, 256, { 256, 256, 1 } },
        { 700, 0, { 700 } }, // before prepare: the whole block at once
        { 5, 1, { 1, 1, 1, 1, 1 } },
    };

    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> block (2, c.hostLength);
        std::vector<int> lengths;
        for (const auto& s : cut (block, {}, c.maxSubBlock))
            lengths.push_back (s.length);

        // Comparing the whole vector checks the number of calls as well as each length.
        EXPECT_EQ (lengths, c.lengths) << c.hostLength << " / " << c.maxSubBlock;
    }
}
} // namespace
