/*
 * Checks the state block reader with blocks made in different ways. Trees written by
 * ValueTree::writeToStream must come back equivalent, and are refused when cut short, nested too
 * deeply or of another root type. Hand-built blocks claim counts that no data backs, and random
 * bytes only have to be read without a crash.
 */
#include "core/StateBlockReader.h"

#include <gtest/gtest.h>

namespace
{
juce::MemoryBlock blockOf (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    tree.writeToStream (out);
    return block;
}

// Mixes scalar values with an array, binary data and nested children, so a truncated block can end
// inside different kinds of data. 1 << 40 does not fit in 32 bits and has to travel as int64.
juce::ValueTree sampleState()
{
    juce::ValueTree state ("QUENDRAL_STATE");
    state.setProperty ("stateVersion", 3, nullptr);
    state.setProperty ("ratio", 0.25, nullptr);
    state.setProperty ("big", (juce::int64) 1 << 40, nullptr);
    state.setProperty ("name", "Init", nullptr);
    state.setProperty ("flag", true, nullptr);
    juce::Array<juce::var> list { 1, "two", 3.0 };
    state.setProperty ("list", list, nullptr);
    juce::MemoryBlock blob ("abc", 3);
    state.setProperty ("blob", blob, nullptr);

    for (int i = 0; i < 5; ++i)
    {
        juce::ValueTree param ("PARAM");
        param.setProperty ("id", "p" + juce::String (i), nullptr);
        param.setProperty ("value", i * 0.5, nullptr);
        param.appendChild (juce::ValueTree ("NESTED"), nullptr);
        state.appendChild (param, nullptr);
    }
    return state;
}

TEST (StateBlockReader, ReadsWhatTheFrameworkWrites)
{
    const auto state = sampleState();
    const auto block = blockOf (state);
    const auto read = Quendral::readCheckedValueTree (block.getData(), block.getSize(), "QUENDRAL_STATE");
    ASSERT_TRUE (read.isValid());
    EXPECT_TRUE (read.isEquivalentTo (state));
}

TEST (StateBlockReader, RefusesAnotherRootType)
{
    const auto block = blockOf (juce::ValueTree ("OTHER_STATE"));
    EXPECT_FALSE (
        Quendral::readCheckedValueTree (block.getData(), block.getSize(), "QUENDRAL_STATE").isValid());
}

TEST (StateBlockReader, EveryTruncationIsRefusedWithoutCrashing)
{
    const auto block = blockOf (sampleState());
    // Length 0 is included and the full length is not, since only a shortened block must be
    // refused.
    for (size_t length = 0; length < block.getSize(); ++length)
        EXPECT_FALSE (Quendral::isWellFormedValueTreeBlock (block.getData(), length)) << length;
}

TEST (StateBlockReader, RefusesClaimsOfBillionsOfChildrenOrElements)
{
    // Root with no properties claiming 0x7fffffff children: the framework would reserve them all.
    juce::MemoryBlock children;
    {
        // The inner scope ends the stream before the block is read; its destructor trims the block
        // to the bytes written.
        juce::MemoryOutputStream out (children, false);
        out.writeString ("QUENDRAL_STATE");
        out.writeCompressedInt (0);
        out.writeCompressedInt (0x7fffffff);
    }
    EXPECT_FALSE (
        Quendral::readCheckedValueTree (children.getData(), children.getSize(), "QUENDRAL_STATE").isValid());

    // A property holding an array that claims a billion elements.
    juce::MemoryBlock elements;
    {
        juce::MemoryOutputStream out (elements, false);
        out.writeString ("QUENDRAL_STATE");
        out.writeCompressedInt (1);
        out.writeString ("list");
        // This length is correct: one type byte plus the five bytes of the compressed count, so
        // only the element count is false.
        out.writeCompressedInt (6);
        out.writeByte (7);
        out.writeCompressedInt (1000000000);
        out.writeCompressedInt (0);
    }
    EXPECT_FALSE (
        Quendral::readCheckedValueTree (elements.getData(), elements.getSize(), "QUENDRAL_STATE").isValid());
}

TEST (StateBlockReader, RandomBytesAndDeepNestingAreRefused)
{
    juce::Random random (99);
    for (int round = 0; round < 2000; ++round)
    {
        juce::MemoryBlock bytes ((size_t) random.nextInt (200) + 1);
        random.fillBitsRandomly (bytes.getData(), bytes.getSize());
        // Every second round starts with the root name and its closing zero, 14 + 1 = 15 bytes, so
        // the reader can get past the type and into the random data. Blocks have 1 to 200 bytes,
        // hence the limit on the copy.
        if (round % 2 == 0)
            std::memcpy (bytes.getData(), "QUENDRAL_STATE", juce::jmin ((size_t) 15, bytes.getSize()));

        // Whatever the verdict, reading must not crash or allocate without bound.
        Quendral::readCheckedValueTree (bytes.getData(), bytes.getSize(), "QUENDRAL_STATE");
    }

    juce::ValueTree root ("QUENDRAL_STATE");
    auto node = root;
    for (int depth = 0; depth < 200; ++depth)
    {
        juce::ValueTree child ("N");
        node.appendChild (child, nullptr);
        node = child;
    }
    const auto deep = blockOf (root);
    // The framework wrote this block itself, so it is the 200 nested levels that get it refused.
    EXPECT_FALSE (Quendral::isWellFormedValueTreeBlock (deep.getData(), deep.getSize()));
}
} // namespace
