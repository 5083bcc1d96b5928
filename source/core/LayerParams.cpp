/*
 * Turns live parameter values into one LayerParams record in two phases that share a single field
 * list. LayerParamSource first walks forEachField with the ids and stores one pointer per visit;
 * makeLayerParams later walks the same list and reads those pointers by position, without
 * comparing ids. The order of visits is therefore the only link between a stored pointer and its
 * field. After the raw load, some values are limited, the play window is repaired and shifted, and
 * sequencer lengths are derived from choice indices.
 */
#include "core/LayerParams.h"

namespace Quendral
{
namespace
{
// The one statement of which parameter feeds which field, in a fixed order. The conversion
// follows from the field's type: float takes the raw value, bool the flag, int the rounded index.
template <typename Visit> void forEachField (LayerParams& p, Visit&& visit)
{
    // Fields are passed by reference, so one list serves both the constructor, which ignores them,
    // and the reader, which fills them. A visit can be added at any place because both walks move
    // together, but the total must stay equal to numValues.
    visit ("layer1.engine.mode", p.engineMode);
    visit ("layer1.sample.start", p.sampleStart);
    visit ("layer1.sample.end", p.sampleEnd);
    visit ("layer1.sample.loop", p.loop);
    visit ("layer1.sample.reverse", p.reverse);
    visit ("layer1.sample.normalise", p.normalise);
    visit ("layer1.sample.playbackLoop", p.playbackLoop);
    visit ("layer1.sample.reloop", p.reloop);
    visit ("layer1.sample.bypassEngine", p.bypassEngine);
    visit ("layer1.pitch.coarse", p.coarseTune);
    visit ("layer1.pitch.fine", p.fineTune);
    visit ("layer1.amp.attack", p.attack);
    visit ("layer1.amp.release", p.release);
    visit ("layer1.grain.position", p.grainPosition);
    visit ("layer1.grain.size", p.grainSize);
    visit ("layer1.grain.density", p.grainDensity);
    visit ("layer1.grain.scanRate", p.grainScanRate);
    visit ("layer1.grain.positionJitter", p.grainPositionJitter);
    visit ("layer1.grain.pitchJitter", p.grainPitchJitter);
    visit ("layer1.grain.reverseProbability", p.grainReverseProbability);
    visit ("layer1.grain.stereoSpread", p.grainStereoSpread);
    visit ("layer1.grain.spacing", p.grainSpacing);
    visit ("layer1.grain.spacingMode", p.grainSpacingMode);
    visit ("layer1.spectral.stretch", p.spectralStretch);
    visit ("layer1.spectral.windowSize", p.spectralWindowSize);
    visit ("layer1.spectral.smear", p.spectralSmear);
    visit ("layer1.spectral.phaseRandomness", p.spectralPhaseRandomness);
    visit ("layer1.spectral.scanRate", p.spectralScanRate);
    visit ("layer1.spectral.freeze", p.spectralFreeze);
    visit (ParameterLayout::transwaveIds.position, p.transwavePosition);
    visit (ParameterLayout::transwaveIds.cycle, p.transwaveCycle);
    visit (ParameterLayout::transwaveIds.scan, p.transwaveScan);
    visit (ParameterLayout::transwaveIds.seam, p.transwaveSeam);
    visit (ParameterLayout::transwaveIds.morph, p.transwaveMorph);
    visit ("layer1.filter.enabled", p.filterEnabled);
    visit ("layer1.filter.type", p.filterType);
    visit ("layer1.filter.cutoff", p.filterCutoff);
    visit ("layer1.filter.resonance", p.filterResonance);
    visit ("layer1.filter.drive", p.filterDrive);
    visit ("layer1.delay.enabled", p.delayEnabled);
    // This mode parameter lands in a bool, so raw 0 leaves tempo sync off and raw 1 turns it on.
    // The LFO and wanderer modes below work the same way.
    visit ("layer1.delay.mode", p.delayTempoSync);
    visit ("layer1.delay.time", p.delayTime);
    visit ("layer1.delay.division", p.delayDivision);
    visit ("layer1.delay.modifier", p.delayModifier);
    visit ("layer1.delay.feedback", p.delayFeedback);
    visit ("layer1.delay.pingPong", p.delayPingPong);
    visit ("layer1.delay.mix", p.delayMix);
    visit ("layer1.reverb.enabled", p.reverbEnabled);
    visit ("layer1.reverb.engine", p.reverbEngine);
    visit ("layer1.reverb.model", p.reverbModel);
    visit ("layer1.reverb.size", p.reverbSize);
    visit ("layer1.reverb.damping", p.reverbDamping);
    visit ("layer1.reverb.width", p.reverbWidth);
    visit ("layer1.reverb.mix", p.reverbMix);
    visit ("layer1.reverb.trim", p.reverbTrim);
    visit ("layer1.reverb.normalise", p.reverbNormalise);
    visit ("layer1.reverb.level", p.reverbLevel);
    visit ("layer1.reverb.cpuSaver", p.reverbCpuSaver);
    visit ("layer1.output.gain", p.layerGain);
    visit ("layer1.output.pan", p.layerPan);
    visit ("layer1.output.width", p.layerWidth);
    visit ("global.outputGain", p.masterGainDb);

    const auto& lfoIds = ParameterLayout::lfoIds;
    for (std::size_t n = 0; n < p.modulation.lfos.size(); ++n)
    {
        // The record's array size drives the loop, so each id table needs an entry for every n.
        // All eleven visits of one LFO come before the next LFO begins; the other modulation
        // groups are laid out likewise.
        auto& lfo = p.modulation.lfos[n];
        visit (lfoIds.shape[n], lfo.shape);
        visit (lfoIds.mode[n], lfo.tempoSync);
        visit (lfoIds.rate[n], lfo.rate);
        visit (lfoIds.division[n], lfo.division);
        visit (lfoIds.modifier[n], lfo.modifier);
        visit (lfoIds.phase[n], lfo.phase);
        visit (lfoIds.unipolar[n], lfo.unipolar);
        visit (lfoIds.retrigger[n], lfo.retrigger);
        visit (lfoIds.playSync[n], lfo.playSync);
        visit (lfoIds.fade[n], lfo.fade);
        visit (lfoIds.randomSmoothness[n], lfo.randomSmoothness);
    }

    const auto& wanderIds = ParameterLayout::wanderIds;
    for (std::size_t n = 0; n < p.modulation.wanderers.size(); ++n)
    {
        auto& wander = p.modulation.wanderers[n];
        visit (wanderIds.mode[n], wander.tempoSync);
        visit (wanderIds.rate[n], wander.rate);
        visit (wanderIds.division[n], wander.division);
        visit (wanderIds.modifier[n], wander.modifier);
        visit (wanderIds.smoothness[n], wander.smoothness);
        visit (wanderIds.range[n], wander.range);
        visit (wanderIds.unipolar[n], wander.unipolar);
        visit (wanderIds.retrigger[n], wander.retrigger);
    }

    const auto& slotIds = ParameterLayout::slotIds;
    for (std::size_t n = 0; n < p.modulation.slots.size(); ++n)
    {
        auto& slot = p.modulation.slots[n];
        visit (slotIds.enabled[n], slot.enabled);
        visit (slotIds.source[n], slot.source);
        visit (slotIds.destination[n], slot.destination);
        visit (slotIds.amount[n], slot.amount);
    }

    const auto& sequencerIds = ParameterLayout::sequencerIds;
    for (std::size_t n = 0; n < p.modulation.sequencers.size(); ++n)
    {
        auto& sequencer = p.modulation.sequencers[n];
        visit (sequencerIds.division[n], sequencer.division);
        visit (sequencerIds.modifier[n], sequencer.modifier);
        visit (sequencerIds.smooth[n], sequencer.smooth);
        visit (sequencerIds.bipolar[n], sequencer.bipolar);
        visit (sequencerIds.sync[n], sequencer.sync);
        visit (sequencerIds.length[n], sequencer.length);

        // Step ids are indexed by sequencer first and step second, and each step takes its own
        // place in the pointer array.
        for (std::size_t step = 0; step < sequencer.steps.size(); ++step)
            visit (sequencerIds.steps[n][step], sequencer.steps[step]);

        visit (sequencerIds.autoPattern[n], sequencer.autoPattern);
    }
}

// Stands in for a parameter that the state lacks, so that every read is a plain load.
const std::atomic<float> missingValue { 0.0f };

float readRaw (const std::atomic<float>* value) noexcept
{
    // Relaxed order is enough because each value stands alone. It promises nothing between
    // parameters, so a snapshot taken during a change may hold one new value beside one old one.
    return value->load (std::memory_order_relaxed);
}

void convert (float raw, float& field) noexcept
{
    field = raw;
}
void convert (float raw, bool& field) noexcept
{
    // Exactly 0.5 counts as on.
    field = raw >= 0.5f;
}
void convert (float raw, int& field) noexcept
{
    // Rounding instead of truncating keeps a choice that arrives as 2.9999 at index 3 rather than
    // 2.
    field = juce::roundToInt (raw);
}

// The window moves as a whole and never leaves 0..1; it always keeps a minimal length.
void fixPlayWindow (LayerParams& p, float loopShift) noexcept
{
    constexpr float minimumLength = 0.000001f;

    // An end at or before the start is moved just past it: start 0.5 and end 0.3 give an end of
    // 0.500001. The negated comparison also sends a NaN end into this branch. This must come
    // before the shift limits, which are computed from the final end.
    if (!(p.sampleEnd > p.sampleStart + minimumLength))
        p.sampleEnd = juce::jmin (p.sampleStart + minimumLength, 1.0f);

    // The limits are the free room on each side of the window, so its length survives a large
    // shift. For 0.2 to 0.6 the shift may run from -0.2 to 0.4; a request of 0.7 becomes 0.4 and
    // gives 0.6 to 1.0. Taking at least zero room on each side keeps the lower limit from
    // exceeding the upper one.
    const auto lowest = -juce::jmax (p.sampleStart, 0.0f);
    const auto highest = juce::jmax (1.0f - p.sampleEnd, 0.0f);
    const auto shift = juce::jlimit (lowest, highest, loopShift);

    p.sampleStart += shift;
    p.sampleEnd += shift;

    // end + (1 - end) may round a step above 1.
    if (shift > 0.0f)
        p.sampleEnd = juce::jmin (p.sampleEnd, 1.0f);
}
} // namespace

//==============================================================================
LayerParamSource::LayerParamSource (const juce::AudioProcessorValueTreeState& state)
{
    // The walk needs a real record to bind its references and to size the modulation loops; its
    // values are not used.
    LayerParams scratch;
    std::size_t count = 0;

    forEachField (scratch,
                  [&] (const char* id, auto&)
                  {
                      // The bound protects the array if the list grows too long, while count still
                      // runs on so that the assertion below sees the true total.
                      if (count < values.size())
                          values[count] = lookUp (state, id);

                      ++count;
                  });

    // makeLayerParams indexes values without a bound, so the two counts must agree. A new field in
    // forEachField needs numParameters to grow with it.
    jassert (count == values.size());
    // The loop shift has no field of its own in the record. It is kept apart and used up by
    // fixPlayWindow.
    loopShift = lookUp (state, "layer1.sample.loopShift");
}

const std::atomic<float>* LayerParamSource::lookUp (const juce::AudioProcessorValueTreeState& state,
                                                    const char* id) noexcept
{
    // The pointer refers to storage owned by the state, which is why later reads need no search.
    if (auto* value = state.getRawParameterValue (id))
        return value;

    ++missing;
    return &missingValue;
}

int LayerParamSource::countMissing() const noexcept
{
    return missing;
}

LayerParams makeLayerParams (const LayerParamSource& source) noexcept
{
    LayerParams p;
    std::size_t index = 0;

    // The id is ignored here. Position alone selects the pointer, and the field's type selects the
    // convert overload.
    forEachField (p, [&] (const char*, auto& field) { convert (readRaw (source.values[index++]), field); });

    // Engine mode and transwave morph are held to their three choices; other choice indices, such
    // as the filter type, pass through as rounded.
    p.engineMode = juce::jlimit (0, 2, p.engineMode);
    p.transwaveMorph = juce::jlimit (0, 2, p.transwaveMorph);
    // The window is settled only after the walk, because it needs both the start and the end
    // already loaded.
    fixPlayWindow (p, readRaw (source.loopShift));
    p.reloop = juce::jlimit (0.0f, 1.0f, p.reloop);

    // The length choice's entry 0 is two steps.
    for (auto& sequencer : p.modulation.sequencers)
    {
        // Limiting the index before adding 2 keeps the length within 2 to 16: index 6 gives 8
        // steps, and index 20 is cut to 14 and gives 16.
        sequencer.length = juce::jlimit (0, 14, sequencer.length) + 2;

        for (auto& step : sequencer.steps)
            step = juce::jlimit (0, 7, step);
    }

    return p;
}

LayerParams makeLayerParams (const juce::AudioProcessorValueTreeState& state)
{
    // The temporary source lives until the call returns, and the result is a plain copy that holds
    // no pointer into the state.
    return makeLayerParams (LayerParamSource (state));
}
} // namespace Quendral
