// The state block's reader: what a host hands back from a project, or an older version saved.
#include "FuzzSupport.h"

#include "core/StateBlockReader.h"

namespace
{
juce::MemoryBlock serialise (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream stream (block, false);
    tree.writeToStream (stream);
    stream.flush();
    return block;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    quendral::fuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const juce::Identifier stateType ("QUENDRAL_STATE");

    const bool wellFormed = Quendral::isWellFormedValueTreeBlock (data, size);
    const auto tree = Quendral::readCheckedValueTree (data, size, stateType);

    if (!tree.isValid())
        return 0;

    QUENDRAL_FUZZ_EXPECT (wellFormed);
    QUENDRAL_FUZZ_EXPECT (tree.hasType (stateType));

    // Whatever it accepts, it accepts again once written back, unchanged.
    const auto written = serialise (tree);
    QUENDRAL_FUZZ_EXPECT (Quendral::isWellFormedValueTreeBlock (written.getData(), written.getSize()));
    const auto again = Quendral::readCheckedValueTree (written.getData(), written.getSize(), stateType);
    QUENDRAL_FUZZ_EXPECT (again.isValid());
    QUENDRAL_FUZZ_EXPECT (serialise (again) == written);
    return 0;
}
