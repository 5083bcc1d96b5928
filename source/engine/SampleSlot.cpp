/*
 * Renders one sample layer per audio block and adds it to the output. process takes up a newly
 * published sample, modulates a copy of the parameters, smooths loop markers and tuning, lets the
 * engines fill layerBuffer, then applies normalising, effects and gain, pan and width in that
 * order. Samples arrive from setSample through pendingSample and a counter, while a retire list
 * holds a reference so that the audio thread need not free one. prepare must run before process,
 * since it sets the sample rate, ramp lengths and buffer size that the block code relies on.
 */
#include "engine/SampleSlot.h"

#include <cmath>

namespace Quendral
{
SampleSlot::SampleSlot() = default;

SampleSlot::~SampleSlot()
{
    // Stopped before the members are destroyed, so no tick can reach a half-destroyed slot.
    releaseTimer.stopTimer();
}

void SampleSlot::prepare (double newSampleRate, int maxBlockSize, int numChannels)
{
    engines.prepare (newSampleRate, maxBlockSize, numChannels);

    // A rate of zero or below becomes 44100, as the ramp lengths here and the division in
    // smoothLoopMarkers need a positive rate.
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    loopSmoothingPrimed = false;
    // Ten seconds in samples, 480000 at 48 kHz; process compares silentSamples with it.
    silenceHoldSamples = juce::jmax (1, juce::roundToInt (10.0 * sampleRate));
    silentSamples = 0;

    effects.prepare (sampleRate, maxBlockSize, numChannels);
    modulation.prepare (sampleRate);

    // Sized for the largest block here, so that process can shrink the buffer without allocating.
    layerBuffer.setSize (numChannels, juce::jmax (1, maxBlockSize));
    layerBuffer.clear();

    // Rounds down to whole samples: 0.025 s at 44100 Hz is 1102.5, so the ramp takes 1102.
    const auto rampOf = [this] (double seconds) { return (int) std::floor (seconds * sampleRate); };
    const std::pair<Smoother*, std::pair<double, float>> smoothers[] = {
        { &gainSmoother, { 0.025, 1.0f } },  { &panSmoother, { 0.025, 0.0f } },
        { &widthSmoother, { 0.025, 1.0f } }, { &normaliseSmoother, { 0.025, 1.0f } },
        { &coarseSmoother, { 0.08, 0.0f } }, { &fineSmoother, { 0.04, 0.0f } },
    };
    for (const auto& [smoother, settings] : smoothers)
    {
        smoother->reset (rampOf (settings.first));
        smoother->setCurrentAndTargetValue (settings.second);
    }
    pitchSmoothersPrimed = false;
}

void SampleSlot::reset()
{
    engines.reset();
    effects.reset();
    modulation.reset();
    layerBuffer.clear();
    normaliseSmoother.setCurrentAndTargetValue (1.0f);
    // The next block then jumps to its tuning instead of gliding from the one used before the
    // reset.
    pitchSmoothersPrimed = false;
}

//==============================================================================
void SampleSlot::setSample (std::shared_ptr<const SampleData> sample)
{
    releaseRetiredSamples();

    // The list takes its reference before the sample is published, so the audio thread can drop
    // its own at any time without being the last holder. A null sample needs no entry but is still
    // published, which empties the slot.
    if (sample != nullptr)
        retiredSamples.push_back (sample);

    // The previous pending sample, if the audio thread never took it, is released here.
    std::atomic_store (&pendingSample, std::move (sample));
    // Raised after the store: a reader that sees the new count also finds the new pointer.
    publishCounter.fetch_add (1);
    releaseTimer.startTimer (1000);
}

void SampleSlot::releaseRetiredSamples()
{
    // A count of 1 means that only this list still holds the sample, so erasing it frees the audio
    // data here. A sample that is still pending, current or held by a caller of getCurrentSample
    // counts higher and stays for a later sweep.
    retiredSamples.erase (std::remove_if (retiredSamples.begin(), retiredSamples.end(),
                                          [] (const auto& s) { return s == nullptr || s.use_count() <= 1; }),
                          retiredSamples.end());

    // A lone entry can wait, because setSample sweeps first and starts the timer again.
    if (retiredSamples.size() < 2)
        releaseTimer.stopTimer();
}

void SampleSlot::pickUpPublishedSample() noexcept
{
    // Read before the pointer. If a publish lands in between, the newer sample is taken under the
    // older count and simply taken again next block; in the opposite order it could be missed. Of
    // several publishes between two blocks, only the last is played.
    const auto published = publishCounter.load();
    if (published == seenCounter)
        return;

    // Never the last reference: the retire list on the message thread still holds the old one.
    std::atomic_store (&currentSample, std::atomic_load (&pendingSample));
    seenCounter = published;
    engines.setSample (std::atomic_load (&currentSample));
}

std::shared_ptr<const SampleData> SampleSlot::getCurrentSample() const noexcept
{
    return std::atomic_load (&currentSample);
}

//==============================================================================
void SampleSlot::process (juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi,
                          const LayerParams& params, double bpm, bool restart) noexcept
{
    const int n = output.getNumSamples();
    pickUpPublishedSample();

    layerBuffer.setSize (output.getNumChannels(), n, false, false, true);
    if (!layerBuffer.hasBeenCleared())
        layerBuffer.clear();

    LayerParams modulated = params;
    modulation.process (modulated, params, midi, bpm, n, restart);

    // Measured before smoothing and clamping, so these are the pure modulation shifts. Relaxed
    // order is enough as each value is stored on its own.
    loopStartOffset.store (modulated.sampleStart - params.sampleStart, std::memory_order_relaxed);
    loopEndOffset.store (modulated.sampleEnd - params.sampleEnd, std::memory_order_relaxed);

    smoothLoopMarkers (modulated, n);
    smoothPitch (modulated, n);

    engines.process (layerBuffer, midi, modulated);

    const bool enginesSilent =
        n == 0 || layerBuffer.hasBeenCleared() || layerBuffer.getMagnitude (0, n) == 0.0f;

    // Ten seconds after the engines and the tails fell silent the whole chain rests.
    if (enginesSilent && silentSamples >= silenceHoldSamples)
    {
        // Modulation and the engines have already run above, so the first block with sound gets
        // past this test and sets the count back to 0. Output is left untouched while resting.
        effects.reverb.processIdle (modulated);
        return;
    }

    applyNormalise (modulated);
    effects.process (layerBuffer, modulated, bpm);
    applyGainPanAndWidth (modulated);

    const bool layerQuiet =
        n == 0 || layerBuffer.hasBeenCleared() || layerBuffer.getMagnitude (0, n) < 1.0e-6f;
    // Capped so the counter cannot overflow. At 48 kHz with 512-sample blocks it reaches 480000
    // after 938 quiet blocks, and the next silent one rests. An effect tail at 1.0e-6 or louder
    // starts the count again.
    silentSamples = enginesSilent && layerQuiet ? juce::jmin (silentSamples + n, silenceHoldSamples) : 0;

    if (n == 0 || layerBuffer.hasBeenCleared())
        return;

    for (int ch = 0; ch < output.getNumChannels(); ++ch)
        output.addFrom (ch, 0, layerBuffer, ch, 0, n);
}

void SampleSlot::smoothLoopMarkers (LayerParams& modulated, int numSamples) noexcept
{
    if (!loopSmoothingPrimed)
    {
        smoothedLoopStart = modulated.sampleStart;
        smoothedLoopEnd = modulated.sampleEnd;
        loopSmoothingPrimed = true;
    }

    // The share of the distance left after this block, for a 30 ms time constant, so the glide
    // speed does not depend on block size. 480 samples at 48 kHz are 10 ms: keep is about 0.72 and
    // the marker covers 28% of the way.
    const float keep = (float) std::exp (-numSamples / (0.03 * sampleRate));
    const auto follow = [keep] (float& smoothed, float target)
    {
        smoothed += (target - smoothed) * (1.0f - keep);
        if (std::abs (target - smoothed) < 1.0e-7f)
            smoothed = target;
    };
    follow (smoothedLoopStart, modulated.sampleStart);
    follow (smoothedLoopEnd, modulated.sampleEnd);

    // While a ramp carries the end below the start, a minimal region at the start plays.
    const float start = juce::jlimit (0.0f, 0.999999f, smoothedLoopStart);
    // With start at 0.6 and the end still gliding at 0.4, end becomes 0.600001. Only these local
    // values are limited; the smoothed members go on gliding from where they really are.
    const float end =
        smoothedLoopEnd <= start + 0.000001f ? start + 0.000001f : juce::jmin (smoothedLoopEnd, 1.0f);
    modulated.sampleStart = start;
    modulated.sampleEnd = end;
}

void SampleSlot::smoothPitch (LayerParams& modulated, int numSamples) noexcept
{
    if (!pitchSmoothersPrimed)
    {
        coarseSmoother.setCurrentAndTargetValue (modulated.coarseTune);
        fineSmoother.setCurrentAndTargetValue (modulated.fineTune);
        pitchSmoothersPrimed = true;
    }
    else
    {
        coarseSmoother.setTargetValue (modulated.coarseTune);
        fineSmoother.setTargetValue (modulated.fineTune);
    }

    // One value serves the whole block: skip moves the ramp on by the block length, so it must be
    // called once per block.
    modulated.coarseTune = coarseSmoother.skip (numSamples);
    modulated.fineTune = fineSmoother.skip (numSamples);
}

void SampleSlot::applyNormalise (const LayerParams& modulated) noexcept
{
    const auto sample = std::atomic_load (&currentSample);
    normaliseSmoother.setTargetValue (modulated.normalise && sample != nullptr ? sample->normaliseGain
                                                                               : 1.0f);

    // Only a settled gain of exactly 1 can be skipped; any other settled gain must still be
    // multiplied in.
    if (!normaliseSmoother.isSmoothing() && normaliseSmoother.getCurrentValue() == 1.0f)
        return;

    auto* const* channels = layerBuffer.getArrayOfWritePointers();
    for (int i = 0; i < layerBuffer.getNumSamples(); ++i)
    {
        // Drawn once per frame and shared by the channels; drawing it per channel would run the
        // ramp too fast and give left and right different gains.
        const float g = normaliseSmoother.getNextValue();
        for (int ch = 0; ch < layerBuffer.getNumChannels(); ++ch)
            channels[ch][i] *= g;
    }
}

void SampleSlot::applyGainPanAndWidth (const LayerParams& modulated) noexcept
{
    // At -100 dB or below the layer is exactly silent. The floor of -1000 keeps decibelsToGain
    // from applying its own cut-off above that.
    const float g =
        modulated.layerGain > -100.0f ? juce::Decibels::decibelsToGain (modulated.layerGain, -1000.0f) : 0.0f;
    gainSmoother.setTargetValue (g);
    panSmoother.setTargetValue (modulated.layerPan);
    widthSmoother.setTargetValue (modulated.layerWidth);

    const int numChannels = layerBuffer.getNumChannels();
    if (numChannels == 0)
        return;

    float* left = layerBuffer.getWritePointer (0);
    float* right = layerBuffer.getWritePointer (numChannels > 1 ? 1 : 0);

    const bool panRamping = panSmoother.isSmoothing();
    const int n = layerBuffer.getNumSamples();
    // Equal-power pan: -1 gives angle 0 (left only), 0 gives a quarter of pi (both about 0.707),
    // +1 gives half of pi (right only).
    const auto angleOf = [] (float pan) { return (pan + 1.0f) * juce::MathConstants<float>::pi * 0.25f; };
    const float heldAngle = angleOf (panSmoother.getCurrentValue());
    const float heldCosine = std::cos (heldAngle), heldSine = std::sin (heldAngle);

    if (!panRamping && !gainSmoother.isSmoothing() && !widthSmoother.isSmoothing())
    {
        // Held settings are the targets on every sample.
        const float gain = gainSmoother.getTargetValue();
        const float width = widthSmoother.getTargetValue();
        for (int i = 0; i < n; ++i)
        {
            const float mid = (left[i] + right[i]) * 0.5f;
            const float side = (left[i] - right[i]) * 0.5f * width;
            const float l = gain * heldCosine * (mid + side);
            const float r = gain * heldSine * (mid - side);
            left[i] = l;
            right[i] = r;
        }
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        const float gain = gainSmoother.getNextValue();
        const float pan = panSmoother.getNextValue();
        const float width = widthSmoother.getNextValue();

        // A held pan keeps its angle: its cosine and sine need no work per sample.
        const float angle = panRamping ? angleOf (pan) : heldAngle;
        const float cosine = panRamping ? std::cos (angle) : heldCosine;
        const float sine = panRamping ? std::sin (angle) : heldSine;

        const float mid = (left[i] + right[i]) * 0.5f;
        // Width scales only the difference between the channels: 0 leaves mid on both sides, 1
        // restores the input. For left 1, right 0 and width 1, mid and side are both 0.5, giving 1
        // and 0 before gain and pan.
        const float side = (left[i] - right[i]) * 0.5f * width;
        const float l = gain * cosine * (mid + side);
        const float r = gain * sine * (mid - side);
        left[i] = l;
        right[i] = r;
    }
}

bool SampleSlot::hasImpulseResponseFailed() const noexcept
{
    return effects.reverb.hasImpulseResponseFailed();
}

juce::String SampleSlot::getImpulseResponseError() const
{
    return effects.reverb.getImpulseResponseError();
}

juce::Result SampleSlot::loadImpulseResponse (const juce::File& file, bool stereo, double lengthSeconds,
                                              float gain)
{
    return effects.reverb.requestImpulse (file, stereo, lengthSeconds, gain);
}

void SampleSlot::clearImpulseResponse()
{
    effects.reverb.requestClear();
}

//==============================================================================
void SampleSlot::resetSpectralEngine() noexcept
{
    engines.resetSpectral();
}

void SampleSlot::setNonRealtime (bool isNonRealtime) noexcept
{
    // The spectral engine and the reverb are switched together so that they agree on the rendering
    // mode.
    engines.getSpectral().setNonRealtime (isNonRealtime);
    effects.reverb.setNonRealtime (isNonRealtime);
}

int SampleSlot::getImpulseResponseLength() const noexcept
{
    return effects.reverb.getImpulseResponseLength();
}
bool SampleSlot::isImpulseResponseActive() const noexcept
{
    return effects.reverb.isImpulseResponseActive();
}
bool SampleSlot::isImpulseResponseReady() const noexcept
{
    return effects.reverb.isImpulseResponseReady();
}
float SampleSlot::getSpectralBufferFill() const noexcept
{
    return engines.getSpectral().getBufferFill();
}
bool SampleSlot::takeSpectralUnderrun() noexcept
{
    return engines.getSpectral().takeUnderrun();
}
float SampleSlot::getPlayPosition() const noexcept
{
    return engines.getPlayPosition();
}

float SampleSlot::getModulationSourceValue (int source) const noexcept
{
    return modulation.getSourceValue (source);
}

float SampleSlot::getModulationAmount (int destination) const noexcept
{
    return modulation.getDestinationValue (destination);
}

bool SampleSlot::isModulationActive (int destination) const noexcept
{
    return modulation.isDestinationActive (destination);
}
} // namespace Quendral
