/*
 * Moves a copy of the layer's parameters once per block by LFOs, random wanderers, step sequencers
 * and MIDI performance values. process applies a transport restart and the block's MIDI, advances
 * the sources into sourceValues, and then applyMatrix sums the enabled routes and writes the moved
 * fields. LFO rates are the exception: their offsets come from the source values of the previous
 * block, because LFOs may modulate each other. publish copies the results into relaxed atomics,
 * which the getters read, so a display can follow without locking the audio thread.
 */
#include "engine/ModulationEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Invariant: every source value is computed once per sub-block and lies in -1..1; every
// destination is moved in the normalised domain of its range by the clamped sum of its
// routes, so any number of slots may share a destination. The one random generator is drawn
// in a fixed order (LFOs 1..4, then Wander, Ramble, Meander, Deviate, then the sequencers),
// so the same parameters, MIDI and block sizes give the same modulation every time.

namespace Quendral
{
namespace
{
using Range = juce::NormalisableRange<float>;

constexpr int numLfos = ParameterLayout::numLfos;
constexpr int numWanderers = ParameterLayout::numWanderers;
constexpr int numSequencers = ParameterLayout::numSequencers;

// Source indices.
constexpr int firstWandererSource = 5; // Wander; Ramble, Meander and Deviate are 9..11
constexpr int velocitySource = 6;
constexpr int modWheelSource = 7;
constexpr int ampEnvelopeSource = 8;
constexpr int firstSequencerSource = 12;
// Index 0 means no source: slots below 1 are skipped and its value stays 0.
constexpr int lastSource = 13;
// The position in this array is the index into mod.wanderers, and the entry is the slot in
// sourceValues; the source numbers are not consecutive.
constexpr std::array<int, numWanderers> wandererSources { firstWandererSource, 9, 10, 11 };

// Destination indices; LFO n's rate is destination 27 + n.
constexpr int firstLfoRate = 28;
constexpr int lastLfoRate = 31;
constexpr int delayFreeTime = 32;
constexpr int delaySyncedDivisions = 34;
constexpr int loopShift = 35;
constexpr int loopStart = 36;
constexpr int loopEnd = 37;
constexpr int lastDestination = 40;

// latestStart is 1 minus this value, so even the latest loop start leaves room for the smallest
// region.
constexpr float minimumRegion = 0.000001f;
constexpr float latestStart = 0.999999f;
constexpr int maxLevel = 7;
// Modulation of the synced delay moves among divisions 0 to 6.
constexpr int lastDelayDivision = 6;

// In quarter-note beats, indexed like the choice parameters.
constexpr std::array<double, 13> divisionBeats { 4.0, 2.0,  1.0,  0.5,  0.25,  0.125, 0.0625,
                                                 8.0, 16.0, 32.0, 64.0, 128.0, 256.0 };
constexpr std::array<double, 6> stepRateBeats { 0.0625, 0.125, 0.25, 0.5, 1.0, 2.0 };

// 1 is dotted and 2 is triplet, so one beat becomes 1.5 or 2/3 of a beat; other values leave it
// straight.
double feelFactor (int feel) noexcept
{
    return feel == 1 ? 1.5 : (feel == 2 ? 2.0 / 3.0 : 1.0);
}

// Keeps every division by the tempo finite when the host reports zero, a negative value or NaN.
double validTempo (double bpm) noexcept
{
    return std::isfinite (bpm) && bpm > 0.0 ? bpm : 120.0;
}

// The skew puts centre at 0.5 of the normalised range. With the cutoff's centre of 1200 Hz, an
// offset of +0.5 from there reaches the top and -0.5 the bottom.
Range centredRange (float minimum, float maximum, float centre)
{
    Range range (minimum, maximum);
    range.setSkewForCentre (centre);
    return range;
}

// Ties a destination index to a snapshot field through a member pointer, so applyMatrix can treat
// all such fields in one loop.
struct FloatDestination
{
    // Also the index into the sums, the activity table and the published values, so it must be
    // unique and match the routing choice.
    int index;
    float LayerParams::*field;
    Range range; // the modulation range, also the display range
};

// Every destination that is a plain float field of the snapshot.
const std::array<FloatDestination, 32> floatDestinations { {
    { 1, &LayerParams::grainSize, centredRange (8.0f, 2000.0f, 120.0f) },
    { 2, &LayerParams::grainDensity, centredRange (0.5f, 100.0f, 12.0f) },
    { 3, &LayerParams::grainScanRate, { -4.0f, 4.0f } },
    { 4, &LayerParams::grainPosition, { 0.0f, 1.0f } },
    { 5, &LayerParams::grainPositionJitter, { 0.0f, 1.0f } },
    { 6, &LayerParams::grainPitchJitter, { 0.0f, 24.0f } },
    { 7, &LayerParams::grainReverseProbability, { 0.0f, 1.0f } },
    { 8, &LayerParams::grainStereoSpread, { 0.0f, 1.0f } },
    { 9, &LayerParams::spectralStretch, centredRange (1.0f, 200.0f, 12.0f) },
    { 10, &LayerParams::spectralSmear, { 0.0f, 1.0f } },
    { 11, &LayerParams::spectralPhaseRandomness, { 0.0f, 1.0f } },
    { 12, &LayerParams::spectralScanRate, { -4.0f, 4.0f } },
    { 13, &LayerParams::filterCutoff, centredRange (20.0f, 20000.0f, 1200.0f) },
    { 14, &LayerParams::filterResonance, { 0.2f, 10.0f } },
    { 15, &LayerParams::filterDrive, { 0.0f, 24.0f } },
    { 16, &LayerParams::delayFeedback, { 0.0f, 0.95f } },
    { 17, &LayerParams::delayMix, { 0.0f, 1.0f } },
    { 18, &LayerParams::reverbSize, { 0.0f, 1.0f } },
    { 19, &LayerParams::reverbDamping, { 0.0f, 1.0f } },
    { 20, &LayerParams::reverbWidth, { 0.0f, 1.0f } },
    { 21, &LayerParams::reverbMix, { 0.0f, 1.0f } },
    { 22, &LayerParams::reverbLevel, { -24.0f, 12.0f } },
    { 23, &LayerParams::coarseTune, { -36.0f, 36.0f } },
    { 24, &LayerParams::fineTune, { -100.0f, 100.0f } },
    { 25, &LayerParams::layerGain, { -60.0f, 12.0f } },
    { 26, &LayerParams::layerPan, { -1.0f, 1.0f } },
    { 27, &LayerParams::layerWidth, { 0.0f, 2.0f } },
    { delayFreeTime, &LayerParams::delayTime, centredRange (5.0f, 3000.0f, 380.0f) },
    { 33, &LayerParams::grainSpacing, { 0.0f, 1000.0f } },
    { 38, &LayerParams::transwavePosition, { 0.0f, 1.0f } },
    { 39, &LayerParams::transwaveCycle, centredRange (16.0f, 8192.0f, 512.0f) },
    { 40, &LayerParams::transwaveScan, { -4.0f, 4.0f } },
} };

// Wider than the display range on the next line, so modulation can carry a rate beyond the ends of
// the displayed scale.
const Range lfoRateRange = centredRange (0.001f, 40.0f, 1.0f);
const Range lfoRateDisplayRange = centredRange (0.01f, 20.0f, 1.0f);
const Range delayDivisionRange (0.0f, (float) lastDelayDivision);

bool isLfo (int source) noexcept
{
    return source >= 1 && source <= numLfos;
}

// Returns -1 for a source that is no wanderer, which sourceWeight tests for.
int wandererOf (int source) noexcept
{
    for (int k = 0; k < numWanderers; ++k)
        if (wandererSources[(size_t) k] == source)
            return k;

    return -1;
}

// A unipolar LFO or wandering source spans 0..1 but weighs half, so that it moves a
// destination as far as a bipolar one does from the middle.
float sourceWeight (int source, const LayerParams::Modulation& mod) noexcept
{
    if (isLfo (source))
        return mod.lfos[(size_t) (source - 1)].unipolar ? 0.5f : 1.0f;

    if (const int k = wandererOf (source); k >= 0)
        return mod.wanderers[(size_t) k].unipolar ? 0.5f : 1.0f;

    // Velocity, mod wheel, amp envelope and sequencers count in full, although the first three
    // span 0..1.
    return 1.0f;
}

float clampUnit (float value) noexcept
{
    return juce::jlimit (-1.0f, 1.0f, value);
}

// floor rounds down, so negative input also lands in 0..1: -0.25 gives 0.75.
double fraction (double x) noexcept
{
    return x - std::floor (x);
}

int levelAt (const std::array<int, ParameterLayout::numSequencerSteps>& levels, int step) noexcept
{
    return juce::jlimit (0, maxLevel,
                         levels[(size_t) juce::jlimit (0, ModulationEngine::numSteps - 1, step)]);
}

// isModDestinationActive for every destination under each of the four combinations of the
// grain spacing mode and the delay mode, looked up rather than called per destination per block.
using ActivityTable = std::array<std::array<bool, numModulationDestinations>, 4>;
// Bit 0 of the row is the grain spacing mode and bit 1 the delay sync; applyMatrix builds its row
// number the same way. Spacing on with a free delay is row 1.
const ActivityTable destinationActivity = []
{
    ActivityTable table {};
    for (int modes = 0; modes < 4; ++modes)
        for (int d = 0; d < numModulationDestinations; ++d)
            table[(size_t) modes][(size_t) d] =
                isModDestinationActive (d, (modes & 1) != 0, (modes & 2) != 0);
    return table;
}();

constexpr juce::int64 seedCode =
    ((juce::int64) 'Q' << 24) | ((juce::int64) 'D' << 16) | ((juce::int64) 'M' << 8) | '1';
} // namespace

// The seed is fixed, so a new engine starts from the same random sequence in every run.
ModulationEngine::ModulationEngine() : random (seedCode) {}

void ModulationEngine::prepare (double newSampleRate)
{
    sampleRate = std::isfinite (newSampleRate) ? std::max (newSampleRate, 1.0) : 44100.0;
    reset();
}

// Silences the performance state, restarts every source and publishes the cleared values, so
// readers do not keep showing the old ones.
void ModulationEngine::reset()
{
    heldNotes.reset();
    velocity = modWheel = ampEnvelope = 0.0f;
    wanderValues.fill (0.0f);
    wanderTargets.fill (0.0f);
    wanderCountdowns.fill (0.0);
    sequencerStates.fill (SequencerState {});

    for (auto& step : currentSteps)
        step.store (0, std::memory_order_relaxed);

    // Fresh random values for sample-and-hold and smooth random; the generator runs on, so
    // successive resets start from different values.
    for (auto& lfo : lfoStates)
    {
        lfo.phase = 0.0;
        lfo.heldValue = lfo.previousValue = 2.0f * random.nextFloat() - 1.0f;
        lfo.nextValue = 2.0f * random.nextFloat() - 1.0f;
        lfo.fadeLevel = 1.0f;
        lfo.lastValue = lfo.heldValue;
        // Marks the values just drawn as usable; otherwise the first block would draw again.
        lfo.randomPrimed = true;
    }

    sourceValues.fill (0.0f);
    lfoRates.fill (0.0f);
    destinationValues.fill (0.0f);
    // destinationValues was just zeroed, so display has to recompute each entry even if its
    // parameter has not changed.
    displayKnown.fill (false);
    destinationActive.fill (false);
    publish();
}

// modulated is overwritten completely and params is left alone. All MIDI in the buffer takes
// effect at the start of the block, whatever its timestamp, and sources advance by the whole block
// in one step. restart applies to the sequencers with sync and the LFOs with Play Sync.
void ModulationEngine::process (LayerParams& modulated, const LayerParams& params,
                                const juce::MidiBuffer& midi, double bpm, int numSamples,
                                bool restart) noexcept
{
    const auto& mod = params.modulation;
    // A length of 0 counts as one sample, so time always moves on. 480 samples at 48000 Hz give a
    // dt of 0.01 s.
    const int n = std::max (numSamples, 1);
    const double dt = n / sampleRate;

    if (restart)
    {
        for (int q = 0; q < numSequencers; ++q)
        {
            if (mod.sequencers[(size_t) q].sync)
            {
                sequencerStates[(size_t) q].step = 0;
                sequencerStates[(size_t) q].countdown = 0.0; // the next step length starts now
            }
        }

        for (int i = 0; i < numLfos; ++i)
            if (mod.lfos[(size_t) i].playSync)
                restartLfo (lfoStates[(size_t) i], mod.lfos[(size_t) i]);
    }

    handleMidi (midi, mod);

    const auto rateOffsets = lfoRateOffsets (mod); // from the previous block's source values
    // Keep this order: it fixes which source gets which random draw, and applyMatrix needs every
    // source value as well as the rates that advanceLfos leaves in lfoRates.
    advanceLfos (mod, rateOffsets, bpm, dt);
    advanceWanderers (mod, bpm, n, dt);
    advanceSequencers (mod, bpm, n, dt);
    advancePerformance (params, dt);
    applyMatrix (modulated, params);
    publish();
}

// With a fade the LFO starts silent and grows, without one it is at full level at once. Clearing
// randomPrimed makes the random shapes draw in the next advanceLfos, and the zeroed lastValue lets
// smooth random start from 0.
void ModulationEngine::restartLfo (LfoState& lfo, const LfoParams& p) noexcept
{
    lfo.phase = 0.0;
    lfo.fadeLevel = p.fade > 0.0f ? 0.0f : 1.0f;
    lfo.lastValue = 0.0f;
    lfo.randomPrimed = false;
}

void ModulationEngine::handleMidi (const juce::MidiBuffer& midi, const Modulation& mod) noexcept
{
    // Raw bytes: building a MidiMessage for a long event would allocate.
    for (const auto event : midi)
    {
        if (event.numBytes < 1 || event.data == nullptr)
            continue;

        // Masking off the low four bits drops the channel, so notes and controllers of all MIDI
        // channels share one state.
        const int status = event.data[0] & 0xf0;
        const int data1 = event.numBytes > 1 ? (event.data[1] & 0x7f) : 0;
        const int data2 = event.numBytes > 2 ? (event.data[2] & 0x7f) : 0;

        // A note-on with velocity 0 is a note-off in MIDI and falls through to the next branch.
        // Otherwise the latest note sets the velocity for the layer.
        if (status == 0x90 && data2 > 0)
        {
            heldNotes.set ((size_t) data1);
            velocity = (float) data2 / 127.0f;

            // Play Sync ties an LFO to the transport, so a note does not restart it.
            for (int i = 0; i < numLfos; ++i)
                if (mod.lfos[(size_t) i].retrigger && !mod.lfos[(size_t) i].playSync)
                    restartLfo (lfoStates[(size_t) i], mod.lfos[(size_t) i]);

            // From 0 towards a target drawn in this block.
            for (size_t k = 0; k < (size_t) numWanderers; ++k)
            {
                if (mod.wanderers[k].retrigger)
                {
                    wanderValues[k] = wanderTargets[k] = 0.0f;
                    wanderCountdowns[k] = 0.0;
                }
            }
        }
        else if (status == 0x80 || status == 0x90)
        {
            // One bit per key, so a key struck twice is released by its first note-off. The
            // velocity holds until the last key is up.
            heldNotes.reset ((size_t) data1);

            if (heldNotes.none())
                velocity = 0.0f;
        }
        else if (status == 0xb0 && event.numBytes > 2)
        {
            if (data1 == 1)
            {
                modWheel = (float) data2 / 127.0f;
            }
            else if (data1 == 120 || data1 == 123) // all sound off, all notes off
            {
                // The amp envelope is not cut here; with no note held it falls at the release
                // rate.
                heldNotes.reset();
                velocity = 0.0f;
            }
        }
    }
}

// Returns one normalised offset in -1..1 per LFO rate. Routes that form part of a cycle are summed
// apart from the rest, because they are limited differently.
std::array<float, ParameterLayout::numLfos>
ModulationEngine::lfoRateOffsets (const Modulation& mod) const noexcept
{
    const auto isRateRoute = [] (const ModSlotParams& slot)
    {
        // The last test drops an LFO's route to its own rate. It cannot drop another source by
        // accident: source 5 would give destination 32, already past the rates.
        return slot.enabled && slot.source >= 1 && slot.source <= lastSource &&
               slot.destination >= firstLfoRate && slot.destination <= lastLfoRate &&
               slot.destination != slot.source + firstLfoRate - 1;
    };

    // The usual patch routes nothing to a rate: every offset is 0.
    if (std::none_of (mod.slots.begin(), mod.slots.end(), isRateRoute))
        return {};

    // Which LFO reaches which through rate routes; a route whose target already reaches its
    // source closes a loop and may only speed its target up, so loops cannot stall.
    bool reaches[numLfos][numLfos] {};

    // Records the direct links first. A route with amount 0 moves nothing and must not make a
    // cycle out of a harmless chain.
    for (const auto& slot : mod.slots)
        if (slot.enabled && slot.amount != 0.0f && isLfo (slot.source) && slot.destination >= firstLfoRate &&
            slot.destination <= lastLfoRate && slot.destination != slot.source + firstLfoRate - 1)
            reaches[slot.source - 1][slot.destination - firstLfoRate] = true;

    // Transitive closure, which needs via as the outermost loop. If LFO 1 drives LFO 2 and LFO 2
    // drives LFO 3, the pass with via at LFO 2 marks LFO 1 as reaching LFO 3.
    for (int via = 0; via < numLfos; ++via)
        for (int from = 0; from < numLfos; ++from)
            for (int to = 0; to < numLfos; ++to)
                reaches[from][to] = reaches[from][to] || (reaches[from][via] && reaches[via][to]);

    std::array<float, numLfos> direct {}, loop {};

    for (const auto& slot : mod.slots)
    {
        if (!isRateRoute (slot))
            continue;

        const int target = slot.destination - firstLfoRate;
        const float contribution =
            slot.amount * sourceValues[(size_t) slot.source] * sourceWeight (slot.source, mod);

        // With LFO 1 and LFO 2 driving each other's rates, each target reaches its source, so both
        // routes go into the loop sum.
        if (isLfo (slot.source) && reaches[target][slot.source - 1])
            loop[(size_t) target] += contribution;
        else
            direct[(size_t) target] += contribution;
    }

    std::array<float, numLfos> offsets {};

    // The loop part is raised to at least 0 before the sum is clamped: direct -0.2 with loop -0.5
    // gives -0.2, and with loop +0.5 gives 0.3.
    for (size_t i = 0; i < (size_t) numLfos; ++i)
        offsets[i] = clampUnit (direct[i] + std::max (loop[i], 0.0f));

    return offsets;
}

// For each LFO: settle the rate, move the phase by a whole block, evaluate the shape at the new
// phase, then apply fade and polarity.
void ModulationEngine::advanceLfos (const Modulation& mod, const std::array<float, numLfos>& rateOffsets,
                                    double bpm, double dt) noexcept
{
    for (size_t i = 0; i < (size_t) numLfos; ++i)
    {
        const auto& p = mod.lfos[i];
        auto& lfo = lfoStates[i];

        const double baseRate =
            p.tempoSync ? tempoSyncRate (p.division, p.modifier, bpm) : std::max ((double) p.rate, 0.001);
        // A tempo-synced rate takes the same path, so it can be modulated too and is held within
        // 0.001 to 40 Hz.
        const float rate = offsetInRange (lfoRateRange, (float) baseRate, rateOffsets[i]);
        lfoRates[i] = rate;

        if (!std::isfinite (lfo.phase))
            lfo.phase = 0.0;

        // Phase 0.9 at 8 Hz over 0.025 s advances to 1.1: a new cycle, phase 0.1. Several cycles
        // inside one block still count as a single new cycle and cause one draw.
        const double advanced = lfo.phase + rate * dt;
        const bool newCycle = std::floor (advanced) > std::floor (lfo.phase);
        lfo.phase = fraction (advanced);

        // The phase setting shifts where the shape is read, while new cycles are detected on the
        // unshifted phase.
        const double h = fraction (lfo.phase + (double) p.phase);
        const bool drawRandom = newCycle || !lfo.randomPrimed;
        float m = 0.0f;

        // At h = 0.25 triangle gives 0, rising saw -0.5, falling saw 0.5, square 1 and the default
        // sine 1.
        switch (p.shape)
        {
            case 1:
                m = (float) (1.0 - 4.0 * std::abs (h - 0.5));
                break;
            case 2:
                m = (float) (2.0 * h - 1.0);
                break;
            case 3:
                m = (float) (1.0 - 2.0 * h);
                break;
            case 4:
                m = h < 0.5 ? 1.0f : -1.0f;
                break;
            case 5:
                // Draws happen inside the random shapes, so an LFO with another shape takes
                // nothing from the shared generator here.
                if (drawRandom)
                {
                    lfo.heldValue = 2.0f * random.nextFloat() - 1.0f;
                    lfo.randomPrimed = true;
                }
                m = lfo.heldValue;
                break;
            case 6:
            {
                if (drawRandom)
                {
                    // The old target becomes the new starting point, so the curve joins up from
                    // one cycle to the next.
                    lfo.previousValue = lfo.nextValue;
                    lfo.nextValue = 2.0f * random.nextFloat() - 1.0f;
                    lfo.randomPrimed = true;
                }
                // Smoothstep has zero slope at both ends: h = 0.25 gives about 0.156, h = 0.5
                // gives 0.5.
                const auto eased = (float) (h * h * (3.0 - 2.0 * h));
                m = lfo.previousValue + (lfo.nextValue - lfo.previousValue) * eased;

                // The smoothness sets a time constant from 2 ms to 1.5 s. Taking the exponential
                // of dt over it makes the smoothing speed independent of the block size.
                const double smoothing = juce::jlimit (0.0f, 1.0f, p.randomSmoothness) * 1.498 + 0.002;
                const auto u = (float) std::exp (-dt / smoothing);

                if (!std::isfinite (lfo.lastValue))
                    lfo.lastValue = m;

                m = lfo.lastValue + (m - lfo.lastValue) * (1.0f - u);
                break;
            }
            default:
                m = (float) std::sin (juce::MathConstants<double>::twoPi * h);
                break;
        }

        lfo.lastValue = m;

        // A linear rise over p.fade seconds: with a 2 s fade a 10 ms block adds 0.005.
        if (p.fade > 0.0f && lfo.fadeLevel < 1.0f)
            lfo.fadeLevel = (float) std::min (1.0, lfo.fadeLevel + dt / p.fade);
        else
            lfo.fadeLevel = 1.0f;

        float value = lfo.fadeLevel * m;

        // Polarity comes after the fade, so a unipolar LFO fades in from 0.5, its middle, and not
        // from 0.
        if (p.unipolar)
            value = value * 0.5f + 0.5f;

        sourceValues[i + 1] = clampUnit (value);
    }
}

// Each wanderer draws a random target once per period and glides towards it exponentially. The
// countdown to the next draw is kept in samples.
void ModulationEngine::advanceWanderers (const Modulation& mod, double bpm, int numSamples,
                                         double dt) noexcept
{
    for (size_t k = 0; k < (size_t) numWanderers; ++k)
    {
        const auto& p = mod.wanderers[k];

        double rate =
            p.tempoSync ? tempoSyncRate (p.division, p.modifier, bpm) : std::max ((double) p.rate, 0.01);
        // A lower bound for slow synced rates as well; it keeps the period and the time constants
        // below finite.
        rate = std::max (rate, 0.00001);

        auto& countdown = wanderCountdowns[k];
        countdown -= numSamples;

        if (countdown <= 0.0)
        {
            // Unipolar conversion comes before the range, so the target lies in 0..range and not
            // around the middle of it.
            const float r = random.nextFloat();
            float target = 2.0f * r - 1.0f;

            if (p.unipolar)
                target = target * 0.5f + 0.5f;

            wanderTargets[k] = target * p.range;

            // One target per block; periods that ended unseen inside a long block are skipped
            // rather than owed, so a fast rate cannot leave a backlog for a later slow one.
            const double period = std::max (sampleRate / rate, 1.0);
            countdown += period;

            // With a period of 100 and a countdown of -512, adding one period leaves -412; the
            // formula adds five more and leaves 88. The result is above 0 and the timing grid is
            // kept.
            if (countdown <= 0.0)
                countdown += period * (std::floor (-countdown / period) + 1.0);
        }

        // Smoothness blends between 1 % and 65 % of the period. At 1 Hz that is 0.01 to 0.65 s; at
        // fast rates the floors of 5 and 20 ms take over.
        const double seconds = 1.0 / rate;
        const double shortest = std::max (0.01 * seconds, 0.005);
        const double longest = std::max (0.65 * seconds, 0.02);
        const double tau = shortest + (longest - shortest) * juce::jlimit (0.0f, 1.0f, p.smoothness);

        auto& value = wanderValues[k];
        value += (wanderTargets[k] - value) * (float) (1.0 - std::exp (-dt / tau));
        sourceValues[(size_t) wandererSources[k]] = clampUnit (value);
    }
}

// Counts each sequencer down in samples, steps it as often as the block requires, and glides its
// output to the level of the current step.
void ModulationEngine::advanceSequencers (const Modulation& mod, double bpm, int numSamples,
                                          double dt) noexcept
{
    for (size_t q = 0; q < (size_t) numSequencers; ++q)
    {
        const auto& p = mod.sequencers[q];
        auto& seq = sequencerStates[q];

        const int length = juce::jlimit (2, numSteps, p.length);

        // Shortening the pattern may leave the step beyond its end: step 10 with a length of 8
        // continues at step 2.
        if (seq.step >= length)
            seq.step %= length;

        const double beats =
            stepRateBeats[(size_t) juce::jlimit (0, (int) stepRateBeats.size() - 1, p.division)] *
            feelFactor (p.modifier);
        // A quarter of a beat at 120 BPM and 48000 Hz is 6000 samples. A tempo change affects
        // steps that start later; the running countdown is kept.
        const double stepLength = std::max (60.0 / validTempo (bpm) * sampleRate * beats, 1.0);

        // The loop below leaves the countdown above 0, so this catches the start after a reset or
        // a restart and gives step 0 its full length.
        if (seq.countdown <= 0.0)
            seq.countdown = stepLength;

        // Switching auto on copies the programmed steps, so the pattern first plays as written and
        // is replaced when it wraps.
        if (p.autoPattern && !seq.autoWasOn)
            for (int s = 0; s < numSteps; ++s)
                seq.autoPattern[(size_t) s] = levelAt (p.steps, s);

        seq.autoWasOn = p.autoPattern;

        // The step length is at least one sample, so this runs at most numSamples + 1 times.
        seq.countdown -= numSamples;

        // A countdown of 100 less a block of 512 is -412; one step of 6000 brings it to 5588.
        while (seq.countdown <= 0.0)
        {
            seq.step = (seq.step + 1) % length;
            seq.countdown += stepLength;

            // The whole pattern is redrawn at each wrap, not just the steps within length; nextInt
            // (8) yields 0 to 7.
            if (seq.step == 0 && p.autoPattern)
                for (auto& level : seq.autoPattern)
                    level = random.nextInt (maxLevel + 1);
        }

        const auto& played = p.autoPattern ? seq.autoPattern : p.steps;

        for (int s = 0; s < numSteps; ++s)
            playedPatterns[q][(size_t) s].store (levelAt (played, s), std::memory_order_relaxed);

        const auto level = (float) levelAt (played, seq.step);
        // Level 7 gives 1 in both modes, and level 0 gives -1 when bipolar. Eight levels have no
        // middle, so bipolar never hits 0 exactly: level 3 gives about -0.14.
        const float target = p.bipolar ? level * 2.0f / (float) maxLevel - 1.0f : level / (float) maxLevel;

        const float smooth = std::min (p.smooth, 1.0f);
        // A share of 1 jumps straight to the target. Otherwise the time constant runs from about 2
        // ms to 250 ms, for example 126 ms at 0.5.
        const float share = (p.smooth < 0.0f || smooth <= 0.0001f)
                                ? 1.0f
                                : (float) (1.0 - std::exp (-dt / (smooth * 0.248 + 0.002)));

        seq.output += (target - seq.output) * share;
        currentSteps[q].store (seq.step, std::memory_order_relaxed);
        sourceValues[(size_t) firstSequencerSource + q] = clampUnit (seq.output);
    }
}

// Builds a linear attack and release from the held keys: an attack of 0.5 s adds 0.02 per 10 ms
// block. Once the level equals the goal, the falling branch holds it there.
void ModulationEngine::advancePerformance (const LayerParams& params, double dt) noexcept
{
    const float goal = heldNotes.any() ? 1.0f : 0.0f;
    const bool rising = goal > ampEnvelope;
    const double time = std::max ((double) (rising ? params.attack : params.release), 0.001);
    const auto change = (float) (dt / time);

    ampEnvelope = rising ? std::min (goal, ampEnvelope + change) : std::max (goal, ampEnvelope - change);

    sourceValues[(size_t) velocitySource] = juce::jlimit (0.0f, 1.0f, velocity);
    sourceValues[(size_t) modWheelSource] = juce::jlimit (0.0f, 1.0f, modWheel);
    sourceValues[(size_t) ampEnvelopeSource] = juce::jlimit (0.0f, 1.0f, ampEnvelope);
}

// Sums the routes per destination, then writes the moved fields, and finally derives the display
// values from what was written.
void ModulationEngine::applyMatrix (LayerParams& modulated, const LayerParams& params) noexcept
{
    const auto& mod = params.modulation;
    const bool spacingMode = params.grainSpacingMode;
    const bool delaySynced = params.delayTempoSync;
    const auto& activity = destinationActivity[(size_t) ((spacingMode ? 1 : 0) + (delaySynced ? 2 : 0))];

    std::array<float, numDestinations> sums {};
    std::array<bool, numDestinations> driven {};

    for (const auto& slot : mod.slots)
    {
        if (!slot.enabled || slot.source < 1 || slot.source > lastSource || slot.destination < 1 ||
            slot.destination > lastDestination)
            continue;

        // Either delay-time destination follows the delay mode, so a route survives a mode change.
        int destination = slot.destination;

        if (destination == delayFreeTime || destination == delaySyncedDivisions)
            destination = delaySynced ? delaySyncedDivisions : delayFreeTime;

        // A destination the current modes do not use is ignored, so its field keeps the plain
        // parameter value.
        if (!activity[(size_t) destination])
            continue;

        if (destination >= firstLfoRate && destination <= lastLfoRate)
        {
            // Rate sums come from lfoRateOffsets; an LFO's route to its own rate does nothing.
            if (destination != slot.source + firstLfoRate - 1)
                driven[(size_t) destination] = true;

            continue;
        }

        // Marks the destination as routed even if the amount or the source is 0 at this moment.
        driven[(size_t) destination] = true;
        sums[(size_t) destination] +=
            sourceValues[(size_t) slot.source] * slot.amount * sourceWeight (slot.source, mod);
    }

    // Clamping the finished sum makes it independent of slot order: 0.8 + 0.7 - 0.6 gives 0.9,
    // where clamping after each slot would give 0.4.
    const auto offsetOf = [&sums] (int destination) { return clampUnit (sums[(size_t) destination]); };

    // The full copy comes first, so fields without a route carry over. Later offsets start from
    // params, never from a value already moved.
    modulated = params;

    for (const auto& d : floatDestinations)
        if (activity[(size_t) d.index])
            modulated.*d.field = offsetInRange (d.range, params.*d.field, offsetOf (d.index));

    if (delaySynced)
    {
        // Division 2 with an offset of 0.5 is 2/6 + 0.5 = 0.833 of the range, which is 5.
        const float division =
            offsetInRange (delayDivisionRange, (float) params.delayDivision, offsetOf (delaySyncedDivisions));
        modulated.delayDivision = juce::jlimit (0, lastDelayDivision, juce::roundToInt (division));
    }

    // Stores the rate in effect, which for a synced LFO is the tempo-derived one and not the
    // knob's.
    for (size_t i = 0; i < (size_t) numLfos; ++i)
        modulated.modulation.lfos[i].rate = lfoRates[i];

    // The loop region moves as a whole and keeps at least minimumRegion inside 0..1.
    const float start = juce::jlimit (0.0f, latestStart, offsetOf (loopStart) + params.sampleStart);
    float end = offsetOf (loopEnd) + params.sampleEnd;
    // An end at or before the start collapses to the smallest region instead of turning the loop
    // round.
    end = end > start ? std::min (end, 1.0f) : start + minimumRegion;
    // The limits keep the region's length: 0.2 to 0.6 with a shift of -0.5 moves by just -0.2, to
    // 0..0.4. The max keeps the upper limit from going negative if rounding puts the end past 1.
    const float shift = juce::jlimit (-start, std::max (1.0f - end, 0.0f), offsetOf (loopShift));
    modulated.sampleStart = start + shift;
    modulated.sampleEnd = end + shift;

    for (const auto& d : floatDestinations)
    {
        display (d.index, d.range, modulated.*d.field);
        destinationActive[(size_t) d.index] = driven[(size_t) d.index];
    }

    for (int i = 0; i < numLfos; ++i)
    {
        const auto index = (size_t) (firstLfoRate + i);
        display ((int) index, lfoRateDisplayRange, modulated.modulation.lfos[(size_t) i].rate);
        destinationActive[index] = driven[index];
    }

    // Shows the rounded division, so the display moves in the same steps as the delay.
    destinationValues[delaySyncedDivisions] =
        delayDivisionRange.convertTo0to1 ((float) modulated.delayDivision);
    destinationActive[delaySyncedDivisions] = driven[delaySyncedDivisions];

    // The loop destinations have no knob of their own; the waveform shows their effect.
    destinationValues[0] = 0.0f;
    destinationActive[0] = false;
}

// A skewed range's display value costs a power; a value that has not changed keeps the one it had.
void ModulationEngine::display (int destination, const juce::NormalisableRange<float>& range,
                                float value) noexcept
{
    const auto index = (size_t) destination;
    // The comparison is on bits, so a NaN matches itself. The cache checks the value alone, so
    // each destination must be shown with the same range every time.
    if (displayKnown[index] && std::memcmp (&displayedFrom[index], &value, sizeof (float)) == 0)
        return;

    displayKnown[index] = true;
    displayedFrom[index] = value;
    destinationValues[index] = range.convertTo0to1 (value);
}

// Each value is atomic on its own, but the set is not: a reader may see some values of this block
// beside others of the previous one.
void ModulationEngine::publish() noexcept
{
    for (size_t i = 0; i < sourceValues.size(); ++i)
        liveSourceValues[i].store (sourceValues[i], std::memory_order_relaxed);

    for (size_t d = 0; d < destinationValues.size(); ++d)
    {
        liveDestinationValues[d].store (destinationValues[d], std::memory_order_relaxed);
        liveDestinationActive[d].store (destinationActive[d], std::memory_order_relaxed);
    }
}

// An index out of range reads as 0, whereas the sequencer getters below clamp to the nearest valid
// one.
float ModulationEngine::getSourceValue (int source) const noexcept
{
    return source >= 0 && source < numSources
               ? liveSourceValues[(size_t) source].load (std::memory_order_relaxed)
               : 0.0f;
}

float ModulationEngine::getDestinationValue (int destination) const noexcept
{
    return destination >= 0 && destination < numDestinations
               ? liveDestinationValues[(size_t) destination].load (std::memory_order_relaxed)
               : 0.0f;
}

bool ModulationEngine::isDestinationActive (int destination) const noexcept
{
    return destination >= 0 && destination < numDestinations &&
           liveDestinationActive[(size_t) destination].load (std::memory_order_relaxed);
}

int ModulationEngine::getSequencerStep (int sequencer) const noexcept
{
    return currentSteps[(size_t) juce::jlimit (0, numSequencers - 1, sequencer)].load (
        std::memory_order_relaxed);
}

int ModulationEngine::getSequencerStepLevel (int sequencer, int step) const noexcept
{
    return playedPatterns[(size_t) juce::jlimit (0, numSequencers - 1, sequencer)]
                         [(size_t) juce::jlimit (0, numSteps - 1, step)]
                             .load (std::memory_order_relaxed);
}

// Division 2 is one beat: 0.5 s at 120 BPM, so 2 Hz; dotted it lasts 0.75 s, about 1.33 Hz.
double ModulationEngine::tempoSyncRate (int division, int feel, double bpm) noexcept
{
    const double beats = divisionBeats[(size_t) juce::jlimit (0, (int) divisionBeats.size() - 1, division)];
    const double period = beats * feelFactor (feel) * 60.0 / validTempo (bpm);
    return period > 0.0 ? 1.0 / period : 1.0;
}

// Moves the value by a share of its normalised range and converts back. In the linear range -4..4,
// value 1 sits at 0.625, and an offset of 0.25 gives 0.875, which is 3. Offsets past either end
// stop there.
float ModulationEngine::offsetInRange (const juce::NormalisableRange<float>& range, float value,
                                       float offset) noexcept
{
    // Without an offset the round trip through the skew would only add rounding error.
    if (offset == 0.0f)
        return juce::jlimit (range.start, range.end, value);

    return range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, range.convertTo0to1 (value) + offset));
}
} // namespace Quendral
