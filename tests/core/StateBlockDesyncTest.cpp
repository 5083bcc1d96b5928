#include "core/StateBlockReader.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
const juce::Identifier stateType ("QUENDRAL_STATE");

juce::MemoryBlock blockOf (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream stream;
    tree.writeToStream (stream);
    return stream.getMemoryBlock();
}

// "QUENDRAL_STATE" with one property "p" holding the given var bytes, then no children. The
// framework reads ints, bools, doubles and array elements by their own size whatever the length
// before them says, so the bytes after them are read as the next thing in the tree: here a
// child count of about a million, of which none follow.
juce::MemoryBlock blockWithProperty (std::initializer_list<int> varBytes, const char* name = "p")
{
    juce::MemoryOutputStream stream;
    stream.writeString (stateType.toString());
    stream.writeCompressedInt (1);
    stream.write (name, std::strlen (name) + 1);
    for (int b : varBytes)
        stream.writeByte ((char) b);
    stream.writeCompressedInt (0);
    return stream.getMemoryBlock();
}

// The compressed int 0x0fffff, as the framework would read it from a payload's spare bytes.
#define MILLION_CHILDREN 0x03, 0xff, 0xff, 0x0f

TEST (StateBlockDesync, PayloadsTheFrameworkReadsDifferentlyAreRefused)
{
    const struct
    {
        const char* name;
        juce::MemoryBlock block;
    } cases[] = {
        { "int with spare bytes", blockWithProperty ({ 1, 9, 1, 0, 0, 0, 0, MILLION_CHILDREN }) },
        { "true with spare bytes", blockWithProperty ({ 1, 5, 2, MILLION_CHILDREN }) },
        { "false with spare bytes", blockWithProperty ({ 1, 5, 3, MILLION_CHILDREN }) },
        { "double with spare bytes",
          blockWithProperty ({ 1, 13, 4, 0, 0, 0, 0, 0, 0, 0, 0, MILLION_CHILDREN }) },
        { "int64 with spare bytes",
          blockWithProperty ({ 1, 13, 6, 0, 0, 0, 0, 0, 0, 0, 0, MILLION_CHILDREN }) },
        { "array with spare bytes",
          blockWithProperty ({ 1, 14, 7, 1, 1, 1, 5, 1, 0, 0, 0, 0, MILLION_CHILDREN }) },
        { "int too short", blockWithProperty ({ 1, 4, 1, 0, 0, 0 }) },
        // Names the framework would write back shorter than they are, breaking the next save.
        { "name of a stray continuation byte", blockWithProperty ({ 1, 5, 1, 0, 0, 0, 0 }, "\x80") },
        { "overlong NUL name", blockWithProperty ({ 1, 5, 1, 0, 0, 0, 0 }, "\xc0\x80") },
        { "truncated sequence in a name", blockWithProperty ({ 1, 5, 1, 0, 0, 0, 0 }, "va\xe3") },
    };

    for (const auto& c : cases)
    {
        EXPECT_FALSE (Quendral::isWellFormedValueTreeBlock (c.block.getData(), c.block.getSize())) << c.name;
        EXPECT_FALSE (
            Quendral::readCheckedValueTree (c.block.getData(), c.block.getSize(), stateType).isValid())
            << c.name;
    }
}

TEST (StateBlockDesync, EveryKindOfValueTheFrameworkWritesIsRead)
{
    juce::ValueTree tree (stateType);
    juce::Array<juce::var> list { 1, 2.5, "three", juce::var (juce::Array<juce::var> { true, false }) };
    tree.setProperty ("int", 7, nullptr);
    tree.setProperty ("int64", (juce::int64) 1 << 40, nullptr);
    tree.setProperty ("double", 0.25, nullptr);
    tree.setProperty ("true", true, nullptr);
    tree.setProperty ("false", false, nullptr);
    tree.setProperty ("string", "text", nullptr);
    tree.setProperty ("binary", juce::var (juce::MemoryBlock ("\x01\x02", 2)), nullptr);
    tree.setProperty ("array", list, nullptr);
    tree.setProperty ("empty", juce::var(), nullptr);
    tree.appendChild (juce::ValueTree ("PARAM", { { "id", "a" }, { "value", 0.5 } }), nullptr);

    const auto block = blockOf (tree);
    const auto read = Quendral::readCheckedValueTree (block.getData(), block.getSize(), stateType);
    ASSERT_TRUE (read.isValid());
    EXPECT_TRUE (read.isEquivalentTo (tree));
}
} // namespace
