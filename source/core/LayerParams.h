#pragma once

#include "core/ParameterLayout.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

namespace Quendral
{
// The plain snapshot of every sound parameter that the audio thread builds once per sub-block
// and hands to the sound layer. Values are unmodulated and in the parameters' own units; a
// flag is a raw value of 0.5 or more, a choice the raw value rounded. The member defaults are
// the record's own, not the parameters'.
struct LfoParams
{
    int shape = 0;
    bool tempoSync = false;
    float rate = 0.2f;
    int division = 3;
    int modifier = 0;
    float phase = 0.0f;
    bool unipolar = false;
    bool retrigger = false;
    bool playSync = false;
    float fade = 0.0f;
    float randomSmoothness = 0.4f;
};

struct WanderParams
{
    bool tempoSync = false;
    float rate = 0.12f;
    int division = 7;
    int modifier = 0;
    float smoothness = 0.82f;
    float range = 0.7f;
    bool unipolar = false;
    bool retrigger = false;
};

struct ModSlotParams
{
    bool enabled = false;
    int source = 0;      // modulation source index, not clamped
    int destination = 0; // modulation destination index, not clamped
    float amount = 0.0f;
};

struct StepSequencerParams
{
    int division = 2;
    int modifier = 0;
    float smooth = 0.0f;
    bool bipolar = true;
    bool sync = true;
    int length = 16;                                              // 2..16 steps
    std::array<int, ParameterLayout::numSequencerSteps> steps {}; // levels 0..7
    bool autoPattern = false;
};

struct LayerParams
{
    struct Modulation
    {
        std::array<LfoParams, ParameterLayout::numLfos> lfos;
        std::array<WanderParams, ParameterLayout::numWanderers> wanderers; // Wander, Ramble, Meander, Deviate
        std::array<ModSlotParams, ParameterLayout::numSlots> slots;
        std::array<StepSequencerParams, ParameterLayout::numSequencers> sequencers;
    };

    int engineMode = 0; // 0 granular, 1 spectral, 2 transwave
    float sampleStart = 0.0f;
    float sampleEnd = 1.0f;
    bool loop = true;
    bool reverse = false;
    bool normalise = false;
    bool playbackLoop = true;
    float reloop = 0.0f;
    bool bypassEngine = false;
    float coarseTune = 0.0f;
    float fineTune = 0.0f;
    float attack = 0.01f;
    float release = 1.0f;
    float grainPosition = 0.0f;
    float grainSize = 100.0f;
    float grainDensity = 10.0f;
    float grainScanRate = 0.0f;
    float grainPositionJitter = 0.0f;
    float grainPitchJitter = 0.0f;
    float grainReverseProbability = 0.0f;
    float grainStereoSpread = 0.0f;
    float grainSpacing = 0.0f;
    bool grainSpacingMode = false;
    float spectralStretch = 8.0f;
    int spectralWindowSize = 1;
    float spectralSmear = 0.0f;
    float spectralPhaseRandomness = 1.0f;
    float spectralScanRate = 1.0f;
    bool spectralFreeze = false;
    float transwavePosition = 0.0f;
    float transwaveCycle = 512.0f;
    float transwaveScan = 0.0f;
    float transwaveSeam = 0.15f;
    int transwaveMorph = 1;
    bool filterEnabled = true;
    int filterType = 0;
    float filterCutoff = 20000.0f;
    float filterResonance = 0.7f;
    float filterDrive = 0.0f;
    bool delayEnabled = false;
    bool delayTempoSync = false;
    float delayTime = 400.0f;
    int delayDivision = 3;
    int delayModifier = 0;
    float delayFeedback = 0.3f;
    bool delayPingPong = false;
    float delayMix = 0.0f;
    bool reverbEnabled = false;
    int reverbEngine = 0;
    int reverbModel = 0;
    float reverbSize = 0.5f;
    float reverbDamping = 0.5f;
    float reverbWidth = 1.0f;
    float reverbMix = 0.0f;
    bool reverbTrim = true;
    bool reverbNormalise = true;
    float reverbLevel = 0.0f;
    bool reverbCpuSaver = false;
    Modulation modulation;
    float layerGain = 0.0f;
    float layerPan = 0.0f;
    float layerWidth = 1.0f;
    float masterGainDb = 0.0f;
};

// The raw values of one parameter state, looked up by id once so that the audio thread reads
// them without searching. Built on the message thread; the state must outlive it. A parameter
// that the state does not hold reads as 0.
class LayerParamSource
{
public:
    explicit LayerParamSource (const juce::AudioProcessorValueTreeState& state);

    // How many of the snapshot's parameters the state lacks.
    int countMissing() const noexcept;

private:
    friend LayerParams makeLayerParams (const LayerParamSource&) noexcept;

    // Every parameter but the loop shift feeds exactly one field.
    static constexpr int numValues = ParameterLayout::numParameters - 1;

    // A parameter the state lacks points at a zero of its own, counted in missing.
    const std::atomic<float>* lookUp (const juce::AudioProcessorValueTreeState& state,
                                      const char* id) noexcept;

    std::array<const std::atomic<float>*, numValues> values {};
    const std::atomic<float>* loopShift = nullptr;
    int missing = 0;
};

// Audio thread: no locks, no allocation, no string lookups.
LayerParams makeLayerParams (const LayerParamSource& source) noexcept;

// Looks every id up in the state first; for the message thread and tests.
LayerParams makeLayerParams (const juce::AudioProcessorValueTreeState& state);
} // namespace Quendral
