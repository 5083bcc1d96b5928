#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace Quendral
{
// Reads a binary value-tree block from outside (a host's project, an old version's state) only
// after checking that every count and length it claims fits the bytes it has, so that hostile
// or truncated blocks cannot make the framework's reader allocate without bound.
// Returns an invalid tree when the block is ill-formed or its root is not of the expected type.
juce::ValueTree readCheckedValueTree (const void* data, size_t numBytes,
                                      const juce::Identifier& expectedType);

// The structural check alone.
bool isWellFormedValueTreeBlock (const void* data, size_t numBytes);
} // namespace Quendral
