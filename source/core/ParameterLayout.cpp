/*
 * Builds the plugin's whole parameter set from compile-time tables and fixes two orders for it.
 * Specs hold kind, range and default; families repeated per instance pair one spec with a row of
 * an id table. forEachInHostOrder turns these into short-lived entries, one per parameter, and
 * hands them to a visitor. createLayout makes a JUCE parameter from each entry in that order,
 * while makeCanonicalIds records the ids at compile time and moves the three output ids forward.
 * Names, choice lists and text formatting are produced at run time, when the layout is built.
 * Moving a table row or a loop therefore changes the order a host sees.
 */
#include "core/ParameterLayout.h"

#include "core/ModulationTargets.h"

#include <cmath>
#include <iterator>

namespace Quendral::ParameterLayout
{
//==============================================================================
// Id tables. The families are spelled out rather than composed so that every id is a
// string constant with static lifetime, ready before any code runs.
constexpr LfoIdTable lfoIds {
    { "mod.lfo1.shape", "mod.lfo2.shape", "mod.lfo3.shape", "mod.lfo4.shape" },
    { "mod.lfo1.mode", "mod.lfo2.mode", "mod.lfo3.mode", "mod.lfo4.mode" },
    { "mod.lfo1.rate", "mod.lfo2.rate", "mod.lfo3.rate", "mod.lfo4.rate" },
    { "mod.lfo1.division", "mod.lfo2.division", "mod.lfo3.division", "mod.lfo4.division" },
    { "mod.lfo1.modifier", "mod.lfo2.modifier", "mod.lfo3.modifier", "mod.lfo4.modifier" },
    { "mod.lfo1.phase", "mod.lfo2.phase", "mod.lfo3.phase", "mod.lfo4.phase" },
    { "mod.lfo1.unipolar", "mod.lfo2.unipolar", "mod.lfo3.unipolar", "mod.lfo4.unipolar" },
    { "mod.lfo1.retrigger", "mod.lfo2.retrigger", "mod.lfo3.retrigger", "mod.lfo4.retrigger" },
    { "mod.lfo1.fade", "mod.lfo2.fade", "mod.lfo3.fade", "mod.lfo4.fade" },
    { "mod.lfo1.playSync", "mod.lfo2.playSync", "mod.lfo3.playSync", "mod.lfo4.playSync" },
    { "mod.lfo1.randomSmoothness", "mod.lfo2.randomSmoothness", "mod.lfo3.randomSmoothness",
      "mod.lfo4.randomSmoothness" }
};

// Rows are matched to the table's members by position and share one type, so two swapped rows
// would still compile and give parameters each other's ids. The column is the wanderer's instance
// number, in the same order as wanderNames: 0 is Wander, 3 is Deviate.
constexpr WanderIdTable wanderIds {
    { "mod.wander.mode", "mod.ramble.mode", "mod.meander.mode", "mod.deviate.mode" },
    { "mod.wander.rate", "mod.ramble.rate", "mod.meander.rate", "mod.deviate.rate" },
    { "mod.wander.division", "mod.ramble.division", "mod.meander.division", "mod.deviate.division" },
    { "mod.wander.modifier", "mod.ramble.modifier", "mod.meander.modifier", "mod.deviate.modifier" },
    { "mod.wander.smoothness", "mod.ramble.smoothness", "mod.meander.smoothness", "mod.deviate.smoothness" },
    { "mod.wander.range", "mod.ramble.range", "mod.meander.range", "mod.deviate.range" },
    { "mod.wander.unipolar", "mod.ramble.unipolar", "mod.meander.unipolar", "mod.deviate.unipolar" },
    { "mod.wander.retrigger", "mod.ramble.retrigger", "mod.meander.retrigger", "mod.deviate.retrigger" }
};

// Four rows of 24 ids, picked first by field and then by zero-based slot, so column 16 holds
// slot17. That column is also where the host order breaks off and resumes later.
constexpr SlotIdTable
    slotIds { { "mod.slot1.enabled",  "mod.slot2.enabled",  "mod.slot3.enabled",  "mod.slot4.enabled",
                "mod.slot5.enabled",  "mod.slot6.enabled",  "mod.slot7.enabled",  "mod.slot8.enabled",
                "mod.slot9.enabled",  "mod.slot10.enabled", "mod.slot11.enabled", "mod.slot12.enabled",
                "mod.slot13.enabled", "mod.slot14.enabled", "mod.slot15.enabled", "mod.slot16.enabled",
                "mod.slot17.enabled", "mod.slot18.enabled", "mod.slot19.enabled", "mod.slot20.enabled",
                "mod.slot21.enabled", "mod.slot22.enabled", "mod.slot23.enabled", "mod.slot24.enabled" },
              { "mod.slot1.source",  "mod.slot2.source",  "mod.slot3.source",  "mod.slot4.source",
                "mod.slot5.source",  "mod.slot6.source",  "mod.slot7.source",  "mod.slot8.source",
                "mod.slot9.source",  "mod.slot10.source", "mod.slot11.source", "mod.slot12.source",
                "mod.slot13.source", "mod.slot14.source", "mod.slot15.source", "mod.slot16.source",
                "mod.slot17.source", "mod.slot18.source", "mod.slot19.source", "mod.slot20.source",
                "mod.slot21.source", "mod.slot22.source", "mod.slot23.source", "mod.slot24.source" },
              { "mod.slot1.destination",  "mod.slot2.destination",  "mod.slot3.destination",
                "mod.slot4.destination",  "mod.slot5.destination",  "mod.slot6.destination",
                "mod.slot7.destination",  "mod.slot8.destination",  "mod.slot9.destination",
                "mod.slot10.destination", "mod.slot11.destination", "mod.slot12.destination",
                "mod.slot13.destination", "mod.slot14.destination", "mod.slot15.destination",
                "mod.slot16.destination", "mod.slot17.destination", "mod.slot18.destination",
                "mod.slot19.destination", "mod.slot20.destination", "mod.slot21.destination",
                "mod.slot22.destination", "mod.slot23.destination", "mod.slot24.destination" },
              { "mod.slot1.amount",  "mod.slot2.amount",  "mod.slot3.amount",  "mod.slot4.amount",
                "mod.slot5.amount",  "mod.slot6.amount",  "mod.slot7.amount",  "mod.slot8.amount",
                "mod.slot9.amount",  "mod.slot10.amount", "mod.slot11.amount", "mod.slot12.amount",
                "mod.slot13.amount", "mod.slot14.amount", "mod.slot15.amount", "mod.slot16.amount",
                "mod.slot17.amount", "mod.slot18.amount", "mod.slot19.amount", "mod.slot20.amount",
                "mod.slot21.amount", "mod.slot22.amount", "mod.slot23.amount", "mod.slot24.amount" } };

// The step ids need one more level of nesting: sequencer first, then step. Both indices start at
// zero, so steps[1][5] is "mod.seq2.step06". The step digits are padded in the id only; the
// display name uses the plain number.
constexpr SequencerIdTable sequencerIds {
    { "mod.seq1.division", "mod.seq2.division" },
    { "mod.seq1.modifier", "mod.seq2.modifier" },
    { "mod.seq1.smooth", "mod.seq2.smooth" },
    { "mod.seq1.bipolar", "mod.seq2.bipolar" },
    { "mod.seq1.sync", "mod.seq2.sync" },
    { "mod.seq1.length", "mod.seq2.length" },
    { { { "mod.seq1.step01", "mod.seq1.step02", "mod.seq1.step03", "mod.seq1.step04", "mod.seq1.step05",
          "mod.seq1.step06", "mod.seq1.step07", "mod.seq1.step08", "mod.seq1.step09", "mod.seq1.step10",
          "mod.seq1.step11", "mod.seq1.step12", "mod.seq1.step13", "mod.seq1.step14", "mod.seq1.step15",
          "mod.seq1.step16" },
        { "mod.seq2.step01", "mod.seq2.step02", "mod.seq2.step03", "mod.seq2.step04", "mod.seq2.step05",
          "mod.seq2.step06", "mod.seq2.step07", "mod.seq2.step08", "mod.seq2.step09", "mod.seq2.step10",
          "mod.seq2.step11", "mod.seq2.step12", "mod.seq2.step13", "mod.seq2.step14", "mod.seq2.step15",
          "mod.seq2.step16" } } },
    { "mod.seq1.auto", "mod.seq2.auto" }
};

// Indexed by wanderer instance when displayName builds a prefix, so the order must match the
// columns of wanderIds.
constexpr std::array<Id, numWanderers> wanderNames { "Wander", "Ramble", "Meander", "Deviate" };

// The transwave specs refer to these members instead of repeating the text, which keeps each of
// these ids spelled in one place.
constexpr TranswaveIdTable transwaveIds { "layer1.transwave.position", "layer1.transwave.cycle",
                                          "layer1.transwave.scan", "layer1.transwave.seam",
                                          "layer1.transwave.morph" };

namespace
{
//==============================================================================
constexpr std::array<const char*, numModulationSources> sourceNames {
    "Off",       "LFO 1",        "LFO 2",  "LFO 3",   "LFO 4",   "Wander",     "Velocity",
    "Mod Wheel", "Amp Envelope", "Ramble", "Meander", "Deviate", "Step Seq 1", "Step Seq 2"
};

// A name's position is the index that a slot's destination parameter holds, with 0 as "None".
// Inserting a name in the middle would make existing indices point at different destinations. The
// same holds for sourceNames, where Wander is 5 but Ramble is 9, so a source index can't be
// computed from the wanderer number.
constexpr std::array<const char*, numModulationDestinations> destinationNames {
    "None",
    "Grain Size",
    "Density",
    "Scan",
    "Position",
    "Position Jitter",
    "Pitch Jitter",
    "Reverse %",
    "Spread",
    "Spectral Stretch",
    "Spectral Smear",
    "Spectral Phase Chaos",
    "Spectral Scan",
    "Filter Cutoff",
    "Filter Resonance",
    "Filter Drive",
    "Delay Feedback",
    "Delay Wet / Dry",
    "Reverb Size",
    "Reverb Damping",
    "Reverb Width",
    "Reverb Wet / Dry",
    "IR Level",
    "Coarse Tune",
    "Fine Tune",
    "Layer Gain",
    "Layer Pan",
    "Layer Width",
    "LFO 1 Rate",
    "LFO 2 Rate",
    "LFO 3 Rate",
    "LFO 4 Rate",
    "Delay Free Time",
    "Grain Spacing",
    "Delay Synced Divisions",
    "Loop Shift",
    "Loop Start",
    "Loop End",
    "Transwave Position",
    "Transwave Cycle",
    "Transwave Scan",
};

//==============================================================================
enum class Choices
{
    // A tag stands in for the list itself because juce::StringArray allocates and so can't sit in
    // a constexpr Spec. choiceNames turns the tag into names when the parameter is built.
    none,
    engineModes,
    fftWindows,
    filterTypes,
    timing,
    delayDivisions,
    feel,
    reverbEngines,
    reverbModels,
    lfoShapes,
    longDivisions,
    slotSources,
    slotDestinations,
    stepRates,
    sequenceLengths,
    transwaveMorphs
};

juce::StringArray choiceNames (Choices list)
{
    // Each list's order gives the parameter's values, and the defaults in the specs are indices
    // into it. Reordering entries changes what a stored index means. Even adding one at the end
    // alters the normalised 0 to 1 position of the existing entries, because the range runs to the
    // last index.
    switch (list)
    {
        case Choices::engineModes:
            return { "Granular", "Spectral", "Transwave" };
        case Choices::fftWindows:
            return { "2048", "4096", "8192" };
        case Choices::filterTypes:
            return { "LP 12", "LP 24",    "BP 12",    "HP 12",  "HP 24",
                     "BP 24", "Notch 12", "Notch 24", "Comb +", "Comb -" };
        case Choices::timing:
            return { "Free", "Sync" };
        case Choices::delayDivisions:
            return { "1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "1/64" };
        case Choices::feel:
            return { "Straight", "Dotted", "Triplet" };
        case Choices::reverbEngines:
            return { "Algorithmic", "Convolution" };
        case Choices::reverbModels:
            return { "Room", "Hall", "Plate", "Cavern", "Void" };
        case Choices::lfoShapes:
            return { "Sine", "Triangle", "Saw Up", "Saw Down", "Square", "Sample & Hold", "Smooth Random" };
        case Choices::longDivisions:
            // The bar lengths come after the fractions, so the list isn't sorted by duration:
            // index 3 is "1/8", 6 is "1/64" and 7 jumps to "2 bars".
            return { "1/1",    "1/2",    "1/4",    "1/8",     "1/16",    "1/32",   "1/64",
                     "2 bars", "4 bars", "8 bars", "16 bars", "32 bars", "64 bars" };
        case Choices::slotSources:
            return modulationSourceNames();
        case Choices::slotDestinations:
            return modulationDestinationNames();
        case Choices::stepRates:
            return { "1/64", "1/32", "1/16", "1/8", "1/4", "1/2" };
        case Choices::sequenceLengths:
            // The list starts at 2, so the length is the index plus 2; the default index 14 means
            // 16 steps.
            return { "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16" };
        case Choices::transwaveMorphs:
            return { "Step", "Linear", "Spectral" };
        case Choices::none:
            break;
    }

    // Reached for the none tag, which linear, skewed and toggle specs carry and makeParameter
    // doesn't look up.
    return {};
}

//==============================================================================
// One parameter's kind, range and default. Family fields leave the id empty (it comes from
// the id tables) and carry only the field name; the display name is composed at build time.
enum class Kind
{
    // The first two kinds both become float parameters. They differ in the mapping between value
    // and control travel: skewed uses the centre to bend it.
    linear,
    skewed,
    toggle,
    choice
};

// An immutable description that can be shared by several instances. Identity matters as well as
// content: entries keep a pointer to their spec, and the canonical order is worked out by
// comparing those addresses.
struct Spec
{
    // Null for family fields; code that needs an id must take it from the Entry, which is filled
    // in either way.
    Id id;
    const char* name;
    Kind kind;
    // Range and step are read for the two float kinds, and centre for skewed alone. A step of 0
    // means a continuous range. Toggles and choices get their range from their JUCE parameter
    // classes, so the numbers stored for them here have no effect.
    float minimum, maximum, step, centre;
    float defaultValue; // in the parameter's units; a choice's entry index; a toggle's 0 or 1
    // Written with a leading space, as in " dB"; floatParam trims it before using it as the label.
    const char* suffix;
    Choices choices;

    constexpr Spec withDefault (float value) const
    {
        auto copy = *this;
        copy.defaultValue = value;
        return copy;
    }

    // Returns a changed copy and leaves the original alone. It lets a skewed spec have a step,
    // since skewed() sets that to 0.
    constexpr Spec withStep (float newStep) const
    {
        auto copy = *this;
        copy.step = newStep;
        return copy;
    }
};

constexpr Spec linear (Id id, const char* name, float minimum, float maximum, float step, float defaultValue,
                       const char* suffix = "")
{
    return { id, name, Kind::linear, minimum, maximum, step, 0.0f, defaultValue, suffix, Choices::none };
}

// The centre is the value that lands at half travel, not the default: Attack runs from 0.001 to 20
// s with 0.2 at the middle and 0.08 as its default.
constexpr Spec skewed (Id id, const char* name, float minimum, float maximum, float centre,
                       float defaultValue, const char* suffix = "")
{
    return { id, name, Kind::skewed, minimum, maximum, 0.0f, centre, defaultValue, suffix, Choices::none };
}

constexpr Spec toggle (Id id, const char* name, bool defaultValue)
{
    return { id, name, Kind::toggle, 0.0f, 1.0f, 1.0f, 0.0f, defaultValue ? 1.0f : 0.0f, "", Choices::none };
}

// The index is held as a float so all kinds share one default field. Small whole numbers are exact
// in a float, so makeParameter's cast back to int loses nothing.
constexpr Spec choice (Id id, const char* name, Choices list, int defaultIndex)
{
    return { id, name, Kind::choice, 0.0f, 0.0f, 1.0f, 0.0f, (float) defaultIndex, "", list };
}

//==============================================================================
// Host positions 1 to 49.
constexpr Spec coreSpecs[] {
    // Row order is host order, so a row inserted here moves each later host position up by one.
    // The last row has a second role: makeCanonicalIds inserts the output ids straight after it,
    // so a row appended at the end also moves that point.
    linear ("global.outputGain", "Master Output", -60.0f, 6.0f, 0.01f, -3.0f, " dB"),
    choice ("layer1.engine.mode", "Playback Mode", Choices::engineModes, 0),
    linear ("layer1.sample.start", "Sample Start", 0.0f, 0.99f, 0.0f, 0.0f),
    linear ("layer1.sample.end", "Sample End", 0.01f, 1.0f, 0.0f, 1.0f),
    toggle ("layer1.sample.loop", "Loop", true),
    toggle ("layer1.sample.reverse", "Reverse", false),
    toggle ("layer1.sample.normalise", "Normalise Sample", false),
    toggle ("layer1.sample.bypassEngine", "Bypass Playback Engine", false),
    linear ("layer1.pitch.coarse", "Coarse Tune", -36.0f, 36.0f, 1.0f, 0.0f, " st"),
    linear ("layer1.pitch.fine", "Fine Tune", -100.0f, 100.0f, 0.1f, 0.0f, " ct"),
    skewed ("layer1.amp.attack", "Attack", 0.001f, 20.0f, 0.2f, 0.08f, " s"),
    skewed ("layer1.amp.release", "Release", 0.01f, 30.0f, 1.0f, 1.2f, " s"),
    linear ("layer1.grain.position", "Position", 0.0f, 1.0f, 0.0001f, 0.0f),
    skewed ("layer1.grain.size", "Grain Size", 8.0f, 2000.0f, 120.0f, 180.0f, " ms"),
    skewed ("layer1.grain.density", "Density", 0.5f, 100.0f, 12.0f, 14.0f, " grains/s"),
    linear ("layer1.grain.scanRate", "Scan Rate", -4.0f, 4.0f, 0.001f, 1.0f, " x"),
    linear ("layer1.grain.positionJitter", "Position Jitter", 0.0f, 1.0f, 0.001f, 0.0f),
    linear ("layer1.grain.pitchJitter", "Pitch Jitter", 0.0f, 24.0f, 0.01f, 0.0f, " st"),
    linear ("layer1.grain.reverseProbability", "Reverse Chance", 0.0f, 1.0f, 0.001f, 0.0f),
    linear ("layer1.grain.stereoSpread", "Stereo Spread", 0.0f, 1.0f, 0.001f, 0.65f),
    skewed ("layer1.spectral.stretch", "Stretch", 1.0f, 200.0f, 12.0f, 1.0f, " x"),
    choice ("layer1.spectral.windowSize", "FFT Window", Choices::fftWindows, 1),
    linear ("layer1.spectral.smear", "Spectral Smear", 0.0f, 1.0f, 0.001f, 0.25f),
    linear ("layer1.spectral.phaseRandomness", "Phase Randomness", 0.0f, 1.0f, 0.001f, 0.0f),
    linear ("layer1.spectral.scanRate", "Spectral Scan", -4.0f, 4.0f, 0.001f, 1.0f, " x"),
    toggle ("layer1.spectral.freeze", "Freeze", false),
    toggle ("layer1.filter.enabled", "Filter Enabled", true),
    choice ("layer1.filter.type", "Filter Type", Choices::filterTypes, 0),
    skewed ("layer1.filter.cutoff", "Cutoff", 20.0f, 20000.0f, 1200.0f, 20000.0f, " Hz"),
    linear ("layer1.filter.resonance", "Resonance", 0.2f, 10.0f, 0.001f, 0.7f),
    linear ("layer1.filter.drive", "Drive", 0.0f, 24.0f, 0.01f, 0.0f, " dB"),
    toggle ("layer1.delay.enabled", "Delay Enabled", true),
    choice ("layer1.delay.mode", "Delay Mode", Choices::timing, 0),
    skewed ("layer1.delay.time", "Delay Time", 5.0f, 3000.0f, 380.0f, 420.0f, " ms"),
    choice ("layer1.delay.division", "Delay Division", Choices::delayDivisions, 3),
    choice ("layer1.delay.modifier", "Delay Modifier", Choices::feel, 0),
    linear ("layer1.delay.feedback", "Delay Feedback", 0.0f, 0.95f, 0.001f, 0.35f),
    toggle ("layer1.delay.pingPong", "Ping Pong", true),
    linear ("layer1.delay.mix", "Delay Mix", 0.0f, 1.0f, 0.001f, 0.0f),
    toggle ("layer1.reverb.enabled", "Reverb Enabled", true),
    choice ("layer1.reverb.engine", "Reverb Engine", Choices::reverbEngines, 0),
    choice ("layer1.reverb.model", "Reverb Model", Choices::reverbModels, 1),
    linear ("layer1.reverb.size", "Reverb Size", 0.0f, 1.0f, 0.001f, 0.72f),
    linear ("layer1.reverb.damping", "Reverb Damping", 0.0f, 1.0f, 0.001f, 0.45f),
    linear ("layer1.reverb.width", "Reverb Width", 0.0f, 1.0f, 0.001f, 1.0f),
    linear ("layer1.reverb.mix", "Reverb Mix", 0.0f, 1.0f, 0.001f, 0.0f),
    toggle ("layer1.reverb.trim", "Trim Impulse Response", true),
    toggle ("layer1.reverb.normalise", "Match Impulse Response Level", true),
    linear ("layer1.reverb.level", "Impulse Response Level", -24.0f, 12.0f, 0.01f, 0.0f, " dB"),
};

// Host positions 155 to 157; canonically they follow "layer1.reverb.level".
constexpr Spec outputSpecs[] {
    // isOutputSpec recognises these rows by their address in this array. A row added here is moved
    // forward in the canonical list as well, without further changes.
    linear ("layer1.output.gain", "Layer Gain", -60.0f, 12.0f, 0.01f, 0.0f, " dB"),
    linear ("layer1.output.pan", "Layer Pan", -1.0f, 1.0f, 0.001f, 0.0f),
    linear ("layer1.output.width", "Layer Width", 0.0f, 2.0f, 0.001f, 1.0f),
};

// Host positions 189 to 192.
constexpr Spec lateLayerSpecs[] {
    toggle ("layer1.sample.playbackLoop", "Loop Playback", true),
    linear ("layer1.grain.spacing", "Grain Spacing", 0.0f, 1000.0f, 0.1f, 0.0f, " ms"),
    toggle ("layer1.grain.spacingMode", "Show Grain Spacing", false),
    toggle ("layer1.reverb.cpuSaver", "Convolution CPU Saver", false),
};

// Host positions 197 and 198.
constexpr Spec loopSpecs[] {
    linear ("layer1.sample.reloop", "Reloop", 0.0f, 1.0f, 0.001f, 0.0f),
    linear ("layer1.sample.loopShift", "Loop Shift", -1.0f, 1.0f, 0.0f, 0.0f),
};

// Host positions 231 to 234, then 279.
constexpr Spec transwaveSpecs[] {
    // Cycle needs both a skew and whole-number steps, hence withStep. Its default of 512 equals
    // its centre, so the control starts at half travel although the range runs from 16 to 8192.
    linear (transwaveIds.position, "Transwave Position", 0.0f, 1.0f, 0.0f, 0.0f),
    skewed (transwaveIds.cycle, "Transwave Cycle", 16.0f, 8192.0f, 512.0f, 512.0f, " smp").withStep (1.0f),
    linear (transwaveIds.scan, "Transwave Scan", -4.0f, 4.0f, 0.001f, 0.0f, " x"),
    linear (transwaveIds.seam, "Transwave Seam", 0.0f, 0.5f, 0.001f, 0.15f),
};

// Kept out of the array above because the host order places it after both sequencers, 44 positions
// beyond the seam. The default index 1 is "Linear".
constexpr Spec transwaveMorphSpec =
    choice (transwaveIds.morph, "Transwave Morph", Choices::transwaveMorphs, 1);

//==============================================================================
// Family fields: where the ids come from, the field's spec, and the default of each instance.
template <typename Table, std::size_t count> struct FamilyField
{
    // A pointer to a member of the id table, which selects the row for this field. The instance
    // number then selects the id within the row, so one field describes the parameter for all
    // instances.
    std::array<Id, count> Table::*ids;
    Spec spec;
    // One value per instance, in the units of the spec's kind. These are what lfoEntry and
    // wanderEntry use; the spec's own defaultValue isn't read there.
    std::array<float, count> defaults;
};

using LfoField = FamilyField<LfoIdTable, numLfos>;
using WanderField = FamilyField<WanderIdTable, numWanderers>;

// For fields where the LFOs start out alike: the spec's default is copied to four instances. The
// list is written out by hand, so with a larger numLfos the extra instances would silently get 0.
constexpr LfoField lfoField (std::array<Id, numLfos> LfoIdTable::*ids, const Spec& spec)
{
    const auto d = spec.defaultValue;
    return { ids, spec, { d, d, d, d } };
}

// Host order of one LFO's first nine fields (positions 50 to 85).
constexpr LfoField lfoMainFields[] {
    { &LfoIdTable::shape, choice (nullptr, "Shape", Choices::lfoShapes, 0), { 0, 0, 0, 5 } },
    { &LfoIdTable::mode, choice (nullptr, "Timing", Choices::timing, 0), { 0, 0, 1, 1 } },
    lfoField (&LfoIdTable::rate, skewed (nullptr, "Rate", 0.01f, 20.0f, 1.0f, 0.2f, " Hz")),
    { &LfoIdTable::division, choice (nullptr, "Division", Choices::longDivisions, 3), { 3, 3, 2, 3 } },
    lfoField (&LfoIdTable::modifier, choice (nullptr, "Feel", Choices::feel, 0)),
    lfoField (&LfoIdTable::phase, linear (nullptr, "Phase", 0.0f, 1.0f, 0.001f, 0.0f)),
    lfoField (&LfoIdTable::unipolar, toggle (nullptr, "Unipolar", false)),
    lfoField (&LfoIdTable::retrigger, toggle (nullptr, "Note Retrigger", false)),
    lfoField (&LfoIdTable::fade, skewed (nullptr, "Fade In", 0.0f, 10.0f, 0.5f, 0.0f, " s")),
};

// Separate from lfoMainFields because the host meets it for the four LFOs together, at positions
// 158 to 161, after the output specs. Play Sync stands apart for the same reason, at 193 to 196.
constexpr LfoField lfoRandomSmoothness =
    lfoField (&LfoIdTable::randomSmoothness, linear (nullptr, "Smooth Random", 0.0f, 1.0f, 0.001f, 0.4f));
constexpr LfoField lfoPlaySync = lfoField (&LfoIdTable::playSync, toggle (nullptr, "Play Sync", false));

// The empty braces zero the defaults, so all four start at index 0, "Free".
constexpr WanderField wanderMode { &WanderIdTable::mode, choice (nullptr, "Timing", Choices::timing, 0), {} };
// The 0 in the spec is below the range's minimum of 0.01, but it never reaches a parameter:
// wanderEntry takes the per-instance rates on the next line.
constexpr WanderField wanderRate { &WanderIdTable::rate,
                                   skewed (nullptr, "Rate", 0.01f, 5.0f, 0.25f, 0.0f, " Hz"),
                                   { 0.12f, 0.085f, 0.055f, 0.032f } };
// Indices into longDivisions: 7, 8, 9 and 10 are 2, 4, 8 and 16 bars, so each wanderer's default
// is twice as long as the one before.
constexpr WanderField wanderDivision { &WanderIdTable::division,
                                       choice (nullptr, "Division", Choices::longDivisions, 0),
                                       { 7, 8, 9, 10 } };
constexpr WanderField wanderModifier { &WanderIdTable::modifier,
                                       choice (nullptr, "Feel", Choices::feel, 0),
                                       {} };
constexpr WanderField wanderSmoothness { &WanderIdTable::smoothness,
                                         linear (nullptr, "Smoothness", 0.0f, 1.0f, 0.001f, 0.0f),
                                         { 0.82f, 0.72f, 0.9f, 0.62f } };
constexpr WanderField wanderRange { &WanderIdTable::range,
                                    linear (nullptr, "Range", 0.0f, 1.0f, 0.001f, 0.0f),
                                    { 0.7f, 0.62f, 0.78f, 0.55f } };
constexpr WanderField wanderUnipolar { &WanderIdTable::unipolar, toggle (nullptr, "Unipolar", false), {} };
constexpr WanderField wanderRetrigger { &WanderIdTable::retrigger,
                                        toggle (nullptr, "Note Retrigger", false),
                                        {} };

// The order used for Ramble, Meander and Deviate, eight fields in a row each. Pointers let the
// same field objects appear in Wander's split order too. A new field must go both here and in one
// of the two Wander lists, or the instances will have different fields.
constexpr const WanderField* wanderFields[] { &wanderMode,     &wanderRate,       &wanderDivision,
                                              &wanderModifier, &wanderSmoothness, &wanderRange,
                                              &wanderUnipolar, &wanderRetrigger };

// Wander's fields are split: positions 86 to 90, then 162 to 164.
constexpr const WanderField* wanderEarlyFields[] { &wanderRate, &wanderSmoothness, &wanderRange,
                                                   &wanderUnipolar, &wanderRetrigger };
constexpr const WanderField* wanderLateFields[] { &wanderMode, &wanderDivision, &wanderModifier };

// Has no per-instance defaults, unlike FamilyField: each slot starts from the spec's own default.
// SequencerField works the same way.
struct SlotField
{
    std::array<Id, numSlots> SlotIdTable::*ids;
    Spec spec;
};

// The order within one slot. Slot 1 starts at host position 91, so slot 2's amount is 91 + 4 + 3 =
// 98.
constexpr SlotField slotFields[] {
    { &SlotIdTable::enabled, toggle (nullptr, "Enabled", false) },
    { &SlotIdTable::source, choice (nullptr, "Source", Choices::slotSources, 0) },
    { &SlotIdTable::destination, choice (nullptr, "Destination", Choices::slotDestinations, 0) },
    { &SlotIdTable::amount, linear (nullptr, "Amount", -1.0f, 1.0f, 0.001f, 0.0f) },
};

struct SequencerField
{
    std::array<Id, numSequencers> SequencerIdTable::*ids;
    Spec spec;
};

// The fields that come before a sequencer's 16 steps in host order. Step Rate's default index 2 is
// "1/16".
constexpr SequencerField sequencerHeadFields[] {
    { &SequencerIdTable::division, choice (nullptr, "Step Rate", Choices::stepRates, 2) },
    { &SequencerIdTable::modifier, choice (nullptr, "Feel", Choices::feel, 0) },
    { &SequencerIdTable::smooth, linear (nullptr, "Smooth", 0.0f, 1.0f, 0.001f, 0.0f) },
    { &SequencerIdTable::bipolar, toggle (nullptr, "Bipolar", true) },
    { &SequencerIdTable::sync, toggle (nullptr, "Transport Sync", true) },
    { &SequencerIdTable::length, choice (nullptr, "Length", Choices::sequenceLengths, 14) },
};

// Whole levels from 0 to 7. The default of 0 isn't used, because stepEntry takes each step's
// default from stepPatterns.
constexpr Spec sequencerStep = linear (nullptr, "Step", 0.0f, 7.0f, 1.0f, 0.0f);
// Not among the head fields because it is visited after the transwave morph, at positions 280 and
// 281. Placing it with them would move the steps and everything after.
constexpr SequencerField sequencerAuto { &SequencerIdTable::autoPattern,
                                         toggle (nullptr, "Auto Random", false) };

// The default levels repeat every four steps.
constexpr float stepPatterns[numSequencers][4] { { 7, 2, 4, 2 }, { 1, 7, 1, 4 } };

//==============================================================================
// One parameter as the host sees it. The display name is the family prefix of the instance
// (if any), the field's display name and, for sequencer steps, the step number.
enum class Family
{
    // Selects the prefix that displayName puts before the field name; it plays no part in choosing
    // the id or the range.
    none,
    lfo,
    wander,
    slot,
    sequencer
};

// A small record that owns nothing. The spec pointer must refer to one of the constant tables
// above, both to stay valid and because isOutputSpec and makeCanonicalIds compare it by address.
struct Entry
{
    Id id;
    const Spec* spec;
    float defaultValue;
    Family family;
    // Counted from zero as in the tables; displayName adds 1 for the numbered families.
    int instance;
    int stepNumber; // 1 to 16 for sequencer steps, else 0
};

// Takes a reference so that the stored address is that of the table row. Passing a temporary or a
// copy would leave a dangling pointer or break the address comparisons.
constexpr Entry single (const Spec& spec)
{
    return { spec.id, &spec, spec.defaultValue, Family::none, 0, 0 };
}

// Example: the Shape field with n = 3 gives "mod.lfo4.shape" and the default 5, which is "Sample &
// Hold".
constexpr Entry lfoEntry (const LfoField& field, int n)
{
    return {
        (lfoIds.*field.ids)[(std::size_t) n], &field.spec, field.defaults[(std::size_t) n], Family::lfo, n, 0
    };
}

constexpr Entry wanderEntry (const WanderField& field, int n)
{
    return { (wanderIds.*field.ids)[(std::size_t) n],
             &field.spec,
             field.defaults[(std::size_t) n],
             Family::wander,
             n,
             0 };
}

// The default comes from the shared spec here, so a different start value for a single slot would
// need a defaults array as in FamilyField.
constexpr Entry slotEntry (const SlotField& field, int n)
{
    return {
        (slotIds.*field.ids)[(std::size_t) n], &field.spec, field.spec.defaultValue, Family::slot, n, 0
    };
}

constexpr Entry sequencerEntry (const SequencerField& field, int n)
{
    return { (sequencerIds.*field.ids)[(std::size_t) n],
             &field.spec,
             field.spec.defaultValue,
             Family::sequencer,
             n,
             0 };
}

// Takes a zero-based step and stores a one-based number for the name. With n = 1 and step = 5 the
// id is "mod.seq2.step06", the default is stepPatterns[1][5 % 4] = 7 and the step number is 6.
constexpr Entry stepEntry (int n, int step)
{
    return { sequencerIds.steps[(std::size_t) n][(std::size_t) step],
             &sequencerStep,
             stepPatterns[n][step % 4],
             Family::sequencer,
             n,
             step + 1 };
}

// The one statement of the host order; the layout and the canonical id list both follow it.
template <typename Visit> constexpr void forEachInHostOrder (Visit&& visit)
{
    // The visitor gets a temporary Entry that ends with the call, so it must copy what it wants to
    // keep. Being constexpr, the same walk serves both the compile-time checks and the run-time
    // layout.
    for (const auto& spec : coreSpecs)
        visit (single (spec));

    // Instance outside, field inside: an LFO's nine fields are finished before the next begins.
    // LFO 2's Rate is therefore at 50 + 9 + 2 = 61.
    for (int n = 0; n < numLfos; ++n)
        for (const auto& field : lfoMainFields)
            visit (lfoEntry (field, n));

    for (const auto* field : wanderEarlyFields)
        visit (wanderEntry (*field, 0));

    // Only the first 16 slots, at positions 91 to 154. The bound is a literal because raising it
    // to numSlots would push the later parameters to new positions.
    for (int n = 0; n < 16; ++n)
        for (const auto& field : slotFields)
            visit (slotEntry (field, n));

    for (const auto& spec : outputSpecs)
        visit (single (spec));

    for (int n = 0; n < numLfos; ++n)
        visit (lfoEntry (lfoRandomSmoothness, n));

    for (const auto* field : wanderLateFields)
        visit (wanderEntry (*field, 0));

    // Starts at 1 because instance 0, Wander, has already been visited in its two parts. These
    // three fill positions 165 to 188.
    for (int n = 1; n < numWanderers; ++n)
        for (const auto* field : wanderFields)
            visit (wanderEntry (*field, n));

    for (const auto& spec : lateLayerSpecs)
        visit (single (spec));

    for (int n = 0; n < numLfos; ++n)
        visit (lfoEntry (lfoPlaySync, n));

    for (const auto& spec : loopSpecs)
        visit (single (spec));

    // Picks up at zero-based slot 16, exactly where the earlier loop stopped, and fills positions
    // 199 to 230. The two bounds must stay equal, or slots would be repeated or left out.
    for (int n = 16; n < numSlots; ++n)
        for (const auto& field : slotFields)
            visit (slotEntry (field, n));

    for (const auto& spec : transwaveSpecs)
        visit (single (spec));

    // Each sequencer takes 6 head fields plus 16 steps, 22 positions in all: the first starts at
    // 235, the second at 257.
    for (int n = 0; n < numSequencers; ++n)
    {
        for (const auto& field : sequencerHeadFields)
            visit (sequencerEntry (field, n));

        for (int step = 0; step < numSequencerSteps; ++step)
            visit (stepEntry (n, step));
    }

    visit (single (transwaveMorphSpec));

    for (int n = 0; n < numSequencers; ++n)
        visit (sequencerEntry (sequencerAuto, n));
}

// Compares addresses, not contents, so it holds only for specs visited by reference from
// outputSpecs.
constexpr bool isOutputSpec (const Spec* spec)
{
    for (const auto& output : outputSpecs)
        if (spec == &output)
            return true;

    return false;
}

constexpr std::array<Id, numParameters> makeCanonicalIds()
{
    // Filled in through count, which advances once per id written. The total still matches
    // numParameters, since the three output ids are added at one place and skipped at another.
    std::array<Id, numParameters> ids {};
    std::size_t count = 0;

    forEachInHostOrder (
        [&] (const Entry& entry)
        {
            // The output entries come up at host positions 155 to 157, long after their ids were
            // written, so they are passed over here to avoid duplicates.
            if (!isOutputSpec (entry.spec))
            {
                ids[count++] = entry.id;

                // True once, at the last core row. The output ids then take indices 49 to 51, and
                // the first LFO id, host position 50, moves to index 52.
                if (entry.spec == &coreSpecs[std::size (coreSpecs) - 1])
                    for (const auto& output : outputSpecs)
                        ids[count++] = output.id;
            }
        });

    return ids;
}

// Runs the real walk instead of summing table sizes, so a loop with a wrong bound shows up in the
// count.
constexpr int countHostOrder()
{
    int count = 0;
    forEachInHostOrder ([&] (const Entry&) { ++count; });
    return count;
}

// Stops the build when a table, a loop or numParameters changes without the others. It checks the
// count alone: a changed order, or one parameter repeated while another is left out, would still
// pass.
static_assert (countHostOrder() == numParameters);

//==============================================================================
juce::String displayName (const Entry& entry)
{
    // Stays empty for standalone parameters, whose name is then the spec's name alone. Otherwise
    // it ends in a space, giving names such as "LFO 2 Rate" or "Ramble Range".
    juce::String prefix;

    switch (entry.family)
    {
        case Family::none:
            break;
        case Family::lfo:
            prefix = "LFO " + juce::String (entry.instance + 1) + " ";
            break;
        case Family::wander:
            prefix = juce::String (wanderNames[(std::size_t) entry.instance]) + " ";
            break;
        case Family::slot:
            prefix = "Mod Slot " + juce::String (entry.instance + 1) + " ";
            break;
        case Family::sequencer:
            prefix = "Step Seq " + juce::String (entry.instance + 1) + " ";
            break;
    }

    auto name = prefix + entry.spec->name;

    // Zero marks entries that aren't steps. Sequencer 1's fifth step becomes "Step Seq 1 Step 5".
    if (entry.stepNumber > 0)
        name << " " << entry.stepNumber;

    return name;
}

std::unique_ptr<juce::RangedAudioParameter> makeParameter (const Entry& entry)
{
    // The spec supplies kind, range, suffix and choice list. Id and default must come from the
    // entry, because family specs have a null id and may hold a default that doesn't apply to this
    // instance.
    const auto& spec = *entry.spec;
    const auto name = displayName (entry);

    switch (spec.kind)
    {
        case Kind::linear:
            return floatParam (entry.id, name, { spec.minimum, spec.maximum, spec.step }, entry.defaultValue,
                               spec.suffix);
        case Kind::skewed:
        {
            // skewedRange returns a range with interval 0, so the spec's step is put in
            // afterwards. Without that, Transwave Cycle would lose its steps of 1.
            auto range = skewedRange (spec.minimum, spec.maximum, spec.centre);
            range.interval = spec.step;
            return floatParam (entry.id, name, range, entry.defaultValue, spec.suffix);
        }
        case Kind::toggle:
            return boolParam (entry.id, name, entry.defaultValue >= 0.5f);
        case Kind::choice:
            return choiceParam (entry.id, name, choiceNames (spec.choices), (int) entry.defaultValue);
    }

    // The four kinds all return above, so this is reached only if a new Kind is added without a
    // case; debug builds then stop here.
    jassertfalse;
    return {};
}
} // namespace

// In canonical order, which isn't the host order: index 49 is "layer1.output.gain", while the
// parameter at host position 50 is "mod.lfo1.shape". An index into this array can't be used as a
// host parameter index. Evaluating it at compile time also turns a write past the end into a build
// error.
constexpr std::array<Id, numParameters> allParameterIds = makeCanonicalIds();

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // The layout takes ownership of each parameter, and the order of these calls becomes the
    // processor's parameter order.
    forEachInHostOrder ([&layout] (const Entry& entry) { layout.add (makeParameter (entry)); });
    return layout;
}

std::unique_ptr<juce::RangedAudioParameter> floatParam (Id id, const juce::String& name,
                                                        juce::NormalisableRange<float> range,
                                                        float defaultValue, const juce::String& suffix)
{
    auto attributes = juce::AudioParameterFloatAttributes();

    // The leading space is dropped here, and parameters with an empty suffix keep JUCE's default
    // label. The custom formatter below applies to steps of 0 and to Position's 0.0001; a step of
    // exactly 0.001 keeps JUCE's own text.
    const auto label = suffix.trim();
    if (label.isNotEmpty())
        attributes = attributes.withLabel (label);

    // Continuous ranges would otherwise show seven decimals.
    if (range.interval < 0.001f)
        attributes = attributes.withStringFromValueFunction (formatParameterValue);

    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name, range,
                                                        defaultValue, attributes);
}

std::unique_ptr<juce::RangedAudioParameter> boolParam (Id id, const juce::String& name, bool defaultValue)
{
    // The id and the number 1 together form JUCE's ParameterID; the 1 is its version hint, the
    // same for float, bool and choice parameters here.
    return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, defaultValue);
}

std::unique_ptr<juce::RangedAudioParameter> choiceParam (Id id, const juce::String& name,
                                                         juce::StringArray choices, int defaultIndex)
{
    // The list is taken by value and moved on, so the names built by choiceNames aren't copied
    // again.
    return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name,
                                                         std::move (choices), defaultIndex);
}

juce::NormalisableRange<float> skewedRange (float minimum, float maximum, float centre)
{
    // JUCE raises the value's proportion of the range to the power of the skew, so this solves
    // p^skew = 0.5 for the centre's proportion p. Fade In, 0 to 10 with centre 0.5, has p = 0.05
    // and a skew of about 0.231. The centre must lie strictly between the ends: at the minimum the
    // logarithm is of 0, and at the maximum it is 0 and becomes the divisor.
    const auto skew = std::log (0.5) / std::log (((double) centre - minimum) / ((double) maximum - minimum));
    return { minimum, maximum, 0.0f, (float) skew };
}

juce::String formatParameterValue (float value, int)
{
    // Fewer decimals for larger numbers keep the text short: 20000 shows as "20000.0", 180 as
    // "180.00" and 0.08 as "0.080". The absolute value makes negative numbers follow the same
    // limits. The ignored int is the maximum length that JUCE passes to such functions.
    const auto magnitude = std::abs (value);
    const int decimals = magnitude >= 1000.0f ? 1 : (magnitude >= 100.0f ? 2 : 3);
    return juce::String (value, decimals);
}

juce::StringArray modulationSourceNames()
{
    // Builds a new array from the constant table on each call. choiceNames uses this for the slot
    // source list, so the parameter's entries and these names share one table.
    return juce::StringArray (sourceNames.data(), (int) sourceNames.size());
}

juce::StringArray modulationDestinationNames()
{
    // Index 0 is "None", the default destination of each slot; the remaining indices follow
    // destinationNames.
    return juce::StringArray (destinationNames.data(), (int) destinationNames.size());
}
} // namespace Quendral::ParameterLayout
