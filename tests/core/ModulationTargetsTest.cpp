/*
 * Pins down, index by index, how modulation sources and destinations are classified. The sweeps
 * run past both ends of the valid ranges, so rejected values are covered as well as accepted ones.
 * Destinations 7, 32, 33 and 34 depend on mode flags and have a truth table; the last test skips
 * exactly those four and expects the flags to change nothing for the rest.
 */
#include "core/ModulationTargets.h"

#include <gtest/gtest.h>

namespace
{
using namespace Quendral;

TEST (ModulationTargets, EngineSectionOfEveryDestination)
{
    // Index -1 and 41 lie outside the list; 33 "Grain Spacing" is granular despite its place.
    std::vector<std::pair<int, int>> cases { { -1, -1 }, { 0, -1 }, { 41, -1 }, { 33, 0 } };
    for (int d = 1; d <= 8; ++d)
        cases.push_back ({ d, 0 });
    for (int d = 9; d <= 12; ++d)
        cases.push_back ({ d, 1 });
    for (int d = 13; d <= 32; ++d)
        cases.push_back ({ d, -1 });
    for (int d = 34; d <= 37; ++d)
        cases.push_back ({ d, -1 });
    for (int d = 38; d <= 40; ++d)
        cases.push_back ({ d, 2 });

    // 4 listed pairs + 8 + 4 + 20 + 4 + 3 = 43, so a loop bound that drops an index fails here.
    ASSERT_EQ (cases.size(), 43u); // every index from -1 to 41
    for (const auto& [destination, section] : cases)
        EXPECT_EQ (engineSectionOfDestination (destination), section) << destination;
}

TEST (ModulationTargets, PerformanceSourcesAreVelocityWheelAndEnvelope)
{
    // Both end values, -1 and numModulationSources, are outside the list and must give false.
    for (int source = -1; source <= numModulationSources; ++source)
        EXPECT_EQ (isPerformanceSource (source), source == 6 || source == 7 || source == 8) << source;
}

TEST (ModulationTargets, AlternativeDestinationsFollowTheirModes)
{
    struct Case
    {
        int destination;
        bool spacingMode, delaySynced, active;
    };

    // Each destination appears with all four flag combinations. 7 needs spacing mode off and 33
    // needs it on; 32 needs the delay unsynchronised and 34 needs it synchronised.
    const Case cases[] {
        { 7, false, false, true },   { 7, true, false, false },   { 7, false, true, true },
        { 7, true, true, false },    { 33, false, false, false }, { 33, true, false, true },
        { 33, false, true, false },  { 33, true, true, true },    { 32, false, false, true },
        { 32, false, true, false },  { 32, true, false, true },   { 32, true, true, false },
        { 34, false, false, false }, { 34, false, true, true },   { 34, true, false, false },
        { 34, true, true, true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isModDestinationActive (c.destination, c.spacingMode, c.delaySynced), c.active)
            << c.destination << " spacing " << c.spacingMode << " synced " << c.delaySynced;
}

TEST (ModulationTargets, OtherDestinationsAreActiveOnlyInsideTheList)
{
    for (int destination = -2; destination <= 42; ++destination)
    {
        if (destination == 7 || destination == 32 || destination == 33 || destination == 34)
            continue;

        const bool inList = destination >= 1 && destination <= 40;
        // Bit 0 of flags is the spacing mode and bit 1 the synced delay, so 2 means spacing off,
        // synced on.
        for (int flags = 0; flags < 4; ++flags)
            EXPECT_EQ (isModDestinationActive (destination, (flags & 1) != 0, (flags & 2) != 0), inList)
                << destination << " flags " << flags;
    }
}
} // namespace
