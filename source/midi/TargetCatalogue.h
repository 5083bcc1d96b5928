#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace QuendralMidi
{
// One entry of an automatic assignment list.
struct AutoAssignment
{
    juce::String parameterId;
    int controller = 0;
};

// The chooser headings of a parameter, derived from its id alone ("mod.lfo3.rate" is
// MODULATION / LFO 3, "layer1.filter.cutoff" FILTER with no sub-group).
void describeTarget (const juce::String& parameterId, juce::String& section, juce::String& subGroup);

// The parameter's own name as the mapping lists show it.
juce::String targetDisplayName (const juce::String& parameterId, const juce::String& parameterName);

// "CC 74 (ch 3)", "Pitch Bend (omni)", or "-" without a controller.
juce::String describeSource (int controller, int channel);
} // namespace QuendralMidi

namespace Quendral
{
// The parameters that the default controller assignment covers; an empty id leaves its
// controller unassigned. The order fixes the controllers 20 to 31 and 102 to 104.
struct AutoCcIds
{
    juce::String filterCutoff, filterResonance, delayMix, delayTime, delayDivision, reverbMix, reverbSize,
        coarsePitch, pan, grainScanRate, spectralScanRate, grainSize, grainDensity, spectralStretch,
        spectralSmear, reserved1, reserved2;

    // The instrument's own parameters for every entry; the two reserved ones stay empty.
    static AutoCcIds standard();
};

std::vector<QuendralMidi::AutoAssignment> makeAutoAssignments (const AutoCcIds& ids);

// What the settings page says the default assignment does.
extern const char* const autoCcDescription;
} // namespace Quendral
