/*
 * Classifies modulation indices by fixed numbers and ranges, holding no state. The numbers must
 * match the order of the source and destination lists, so inserting an entry there means shifting
 * them here.
 */
#include "core/ModulationTargets.h"

namespace Quendral
{
namespace
{
constexpr int reverseChance = 7;
constexpr int grainSpacing = 33;
constexpr int delayFreeTime = 32;
constexpr int delaySyncedDivisions = 34;
} // namespace

int engineSectionOfDestination (int destination) noexcept
{
    // Grain spacing, at 33, lies outside the granular run of 1 to 8 and needs its own test.
    if ((destination >= 1 && destination <= 8) || destination == grainSpacing)
        return 0;

    if (destination >= 9 && destination <= 12)
        return 1;

    if (destination >= 38 && destination <= 40)
        return 2;

    return -1;
}

bool isPerformanceSource (int source) noexcept
{
    return source >= 6 && source <= 8;
}

bool isModDestinationActive (int destination, bool grainSpacingMode, bool delaySynced) noexcept
{
    switch (destination)
    {
        case reverseChance:
            return !grainSpacingMode;
        case grainSpacing:
            return grainSpacingMode;
        case delayFreeTime:
            return !delaySynced;
        case delaySyncedDivisions:
            return delaySynced;
        default:
            // "None" at 0, negative indices and anything from 41 up are inactive.
            return destination >= 1 && destination < numModulationDestinations;
    }
}
} // namespace Quendral
