#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

// The instrument's automatable parameters: their layout in host order, the id tables through
// which code reaches the repeated families by index, and the canonical id order that state
// capture, Init and mutation walk. All tables are constant data, initialised at compile time.
namespace Quendral::ParameterLayout
{
constexpr int numParameters = 281;
constexpr int numLfos = 4;
constexpr int numWanderers = 4;
constexpr int numSlots = 24;
constexpr int numSequencers = 2;
constexpr int numSequencerSteps = 16;

using Id = const char*;

// One array per field, indexed by LFO 0..3: lfoIds.rate[2] is "mod.lfo3.rate".
struct LfoIdTable
{
    std::array<Id, numLfos> shape, mode, rate, division, modifier, phase, unipolar, retrigger, fade, playSync,
        randomSmoothness;
};

// One array per field, indexed Wander, Ramble, Meander, Deviate: wanderIds.range[2] is "mod.meander.range".
struct WanderIdTable
{
    std::array<Id, numWanderers> mode, rate, division, modifier, smoothness, range, unipolar, retrigger;
};

// One array per field, indexed by slot 0..23: slotIds.amount[11] is "mod.slot12.amount".
struct SlotIdTable
{
    std::array<Id, numSlots> enabled, source, destination, amount;
};

// One array per field, indexed by sequencer 0..1; steps[1][6] is "mod.seq2.step07",
// autoPattern[0] is "mod.seq1.auto".
struct SequencerIdTable
{
    std::array<Id, numSequencers> division, modifier, smooth, bipolar, sync, length;
    std::array<std::array<Id, numSequencerSteps>, numSequencers> steps;
    std::array<Id, numSequencers> autoPattern;
};

struct TranswaveIdTable
{
    Id position, cycle, scan, seam, morph;
};

extern const LfoIdTable lfoIds;
extern const WanderIdTable wanderIds;
extern const std::array<Id, numWanderers> wanderNames; // "Wander", "Ramble", "Meander", "Deviate"
extern const SlotIdTable slotIds;
extern const SequencerIdTable sequencerIds;
extern const TranswaveIdTable transwaveIds;

// Host order, except that the three "layer1.output." ids follow "layer1.reverb.level".
extern const std::array<Id, numParameters> allParameterIds;

juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

// A suffix such as " ms" becomes the label "ms"; a continuous range (step below 0.001) gets
// formatParameterValue as its value text.
std::unique_ptr<juce::RangedAudioParameter> floatParam (Id id, const juce::String& name,
                                                        juce::NormalisableRange<float> range,
                                                        float defaultValue, const juce::String& suffix = {});
std::unique_ptr<juce::RangedAudioParameter> boolParam (Id id, const juce::String& name, bool defaultValue);
std::unique_ptr<juce::RangedAudioParameter> choiceParam (Id id, const juce::String& name,
                                                         juce::StringArray choices, int defaultIndex);

// A continuous range whose centre value sits at normalised 0.5.
juce::NormalisableRange<float> skewedRange (float minimum, float maximum, float centre);

// Fixed decimals by magnitude: 1 from 1000 up, 2 from 100 up, else 3. The length is ignored.
juce::String formatParameterValue (float value, int maximumStringLength);

juce::StringArray modulationSourceNames();
juce::StringArray modulationDestinationNames();
} // namespace Quendral::ParameterLayout
