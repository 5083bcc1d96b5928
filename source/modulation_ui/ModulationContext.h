#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Quendral::ModUi
{
// The bundle every page of the modulation workspace works from: the parameter state, the ids of
// every source and matrix slot, and the callbacks through which the pages read the sound engine's
// live values. Built once per modulation tab, shared as a pointer to const, never changed.
// Message thread only; the live-value callbacks read relaxed atomics written by the audio thread.

enum class SourceKind : juce::int32
{
    lfo = 0,
    wander = 1,
    sequencer = 2
};

// One source: LFO 1-4, Wander / Ramble / Meander / Deviate (index 0-3), or Step Seq 1-2 (0-1).
struct SourceRef
{
    SourceKind kind = SourceKind::lfo;
    juce::int32 index = 0;

    bool operator== (const SourceRef& other) const noexcept
    {
        return kind == other.kind && index == other.index;
    }
    bool operator!= (const SourceRef& other) const noexcept { return !(*this == other); }
};

// A null id stands for a parameter that does not exist; every helper skips it.
using ParameterId = const char*;

struct Context
{
    static constexpr int numLfoIds = 11, numWanderIds = 8, numSequencerIds = 23, numSlotIds = 4;
    static constexpr int numSlots = 24;

    // May be null: then every read gives 0 and every write does nothing.
    juce::AudioProcessorValueTreeState* state = nullptr;

    // shape, mode, rate, division, modifier, phase, unipolar, retrigger, fade, playSync, randomSmoothness
    std::array<std::array<ParameterId, numLfoIds>, 4> lfoIds {};
    // mode, rate, division, modifier, smoothness, range, unipolar, retrigger
    std::array<std::array<ParameterId, numWanderIds>, 4> wanderIds {};
    // division, modifier, smooth, bipolar, sync, length, step01 ... step16, auto
    std::array<std::array<ParameterId, numSequencerIds>, 2> sequencerIds {};
    // enabled, source, destination, amount
    std::array<std::array<ParameterId, numSlotIds>, numSlots> slotIds {};
    // LFO 1-4, Wander, Ramble, Meander, Deviate, Step Seq 1-2 as modulation source choices.
    std::array<juce::int32, 10> sourceIndices {};

    // Any of these may be empty; each user says what it does then.
    std::function<float (int source)> sourceValue;
    std::function<int (int sequencer)> currentStep;
    std::function<int (int sequencer, int step)> autoStepLevel;
    std::function<double()> hostBpm;
    std::function<void (juce::ComboBox&)> fillSourceCombo;
    std::function<void (juce::ComboBox&, int current)> fillDestinationCombo;
    std::function<int (int source)> ownRateDestination;
    std::function<juce::String()> destinationLayoutKey;
    std::function<int (int destination)> effectiveDestination;
};

using ContextPtr = std::shared_ptr<const Context>;

// Index positions inside the id tables.
enum LfoField
{
    lfoShape,
    lfoMode,
    lfoRate,
    lfoDivision,
    lfoModifier,
    lfoPhase,
    lfoUnipolar,
    lfoRetrigger,
    lfoFade,
    lfoPlaySync,
    lfoRandomSmoothness
};
enum WanderField
{
    wanderMode,
    wanderRate,
    wanderDivision,
    wanderModifier,
    wanderSmoothness,
    wanderRange,
    wanderUnipolar,
    wanderRetrigger
};
enum SequencerField
{
    seqDivision,
    seqModifier,
    seqSmooth,
    seqBipolar,
    seqSync,
    seqLength,
    seqStep01,
    seqAuto = seqStep01 + 16
};
enum SlotField
{
    slotEnabled,
    slotSource,
    slotDestination,
    slotAmount
};

// Fills the state, the id tables and the source indices from the instrument's parameter layout.
void assignParameterIds (Context& context, juce::AudioProcessorValueTreeState* state);

//==============================================================================
SourceRef clamped (SourceRef source) noexcept;
int sourceIndexOf (const Context&, SourceRef);
juce::String sourceName (SourceRef);
juce::Colour sourceKindColour (SourceKind);
juce::Colour sourceColour (SourceRef);

// The parameter's plain value; 0 when the state, the id or the parameter is missing.
float parameterValue (const Context&, ParameterId id);
// One host gesture to the plain value, skipped when it would not move the parameter.
void setParameter (const Context&, ParameterId id, float plainValue);

// The source's parameters; a sequencer's auto flag comes before its 16 steps.
std::vector<ParameterId> sourceParameterIds (const Context&, SourceRef);

// Copies (or swaps) every setting of one source onto another of the same kind, as one named undo
// step. Nothing for different kinds or the same source.
void copyOrSwapSource (const Context&, SourceRef from, SourceRef to, bool swap);
// What a source drop does: a copy or swap within a kind, the shared timing between kinds.
void copySharedSettings (const Context&, SourceRef from, SourceRef to, bool swap);

double divisionBeats (int division, int modifier);

// "qdmod:<kind>:<index>:copy" or "...:swap"; the only format of a dragged source.
juce::String makeDragDescription (SourceRef, bool swap);
struct DraggedSource
{
    SourceRef source;
    bool swap = false;
};
std::optional<DraggedSource> parseDragDescription (const juce::var& description);
} // namespace Quendral::ModUi
