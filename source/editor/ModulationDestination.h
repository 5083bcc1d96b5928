#pragma once

#include "core/ModulationTargets.h"
#include "core/ParameterLayout.h"

namespace Quendral
{
// A modulation destination by its index 0..40 (0 none), as the matrix slots store it.
using ModulationDestination = int;

// The destination's name; an index out of range is clamped (negative reads as "None").
inline juce::String modulationDestinationName (ModulationDestination destination)
{
    const auto names = ParameterLayout::modulationDestinationNames();
    return names[juce::jlimit (0, names.size() - 1, destination)];
}
} // namespace Quendral
