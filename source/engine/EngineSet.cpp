/*
 * Renders the engines that can be heard into separate scratch buffers and mixes them over the
 * layer buffer. Each block sets the ramp targets from the parameters, then reads the ramps to
 * decide which engines render; the rest get the MIDI alone, so their notes stay current. While a
 * ramp runs, gains are computed per sample; once all have settled, a single buffer is copied.
 * Buffer sizes and ramp lengths come from prepare, which has to run before process.
 */
#include "engine/EngineSet.h"

#include "core/LayerParams.h"
#include "engine/SineTable.h"

namespace Quendral
{
namespace
{
// Both values count: an engine fading in may still be at 0 with target 1, and one fading out has
// target 0 while still above 0.
bool isHeard (const juce::SmoothedValue<float>& weight) noexcept
{
    return weight.getCurrentValue() > 0.0f || weight.getTargetValue() > 0.0f;
}

// Sizes a scratch buffer like the layer buffer without giving memory back, and clears it.
void prepareScratch (juce::AudioBuffer<float>& scratch, const juce::AudioBuffer<float>& shape) noexcept
{
    scratch.setSize (shape.getNumChannels(), shape.getNumSamples(), false, false, true);
    // The granular engine adds its voices to what the buffer holds, so the previous block would
    // otherwise sound again.
    scratch.clear();
}
} // namespace

PlaybackEngine& EngineSet::mainEngine (int index) noexcept
{
    if (index == 1)
        return spectral;
    if (index == 2)
        return transwave;
    return granular;
}

juce::AudioBuffer<float>& EngineSet::mainBuffer (int index) noexcept
{
    if (index == 1)
        return spectralBuffer;
    if (index == 2)
        return transwaveBuffer;
    return granularBuffer;
}

void EngineSet::prepare (double sampleRate, int maxBlockSize, int numChannels)
{
    granular.prepare (sampleRate, maxBlockSize, numChannels);
    spectral.prepare (sampleRate, maxBlockSize, numChannels);
    transwave.prepare (sampleRate, maxBlockSize, numChannels);
    direct.prepare (sampleRate, maxBlockSize, numChannels);

    for (auto* buffer : { &granularBuffer, &spectralBuffer, &transwaveBuffer, &directBuffer })
    {
        buffer->setSize (numChannels, juce::jmax (1, maxBlockSize));
        buffer->clear();
    }

    // At 48000 Hz a fade lasts 1200 samples; at 44100 Hz 1102.5 is cut to 1102.
    const int rampLength = (int) std::floor (0.025 * sampleRate);
    for (int i = 0; i < 3; ++i)
    {
        engineWeights[i].reset (rampLength);
        // Index 0 starts at full weight, so a different mode in the first block fades in from it.
        engineWeights[i].setCurrentAndTargetValue (i == 0 ? 1.0f : 0.0f);
    }
    bypassWeight.reset (rampLength);
    bypassWeight.setCurrentAndTargetValue (0.0f);
    playPosition.store (-1.0f, std::memory_order_relaxed);
}

// The weights are left alone, so a crossfade under way carries on from where it was.
void EngineSet::reset()
{
    granular.reset();
    spectral.reset();
    transwave.reset();
    direct.reset();

    for (auto* buffer : { &granularBuffer, &spectralBuffer, &transwaveBuffer, &directBuffer })
        buffer->clear();

    playPosition.store (-1.0f, std::memory_order_relaxed);
}

void EngineSet::setSample (std::shared_ptr<const SampleData> sample) noexcept
{
    granular.setSample (sample);
    spectral.setSample (sample);
    transwave.setSample (sample);
    // The move has to come last, since it empties the pointer that the other engines copy.
    direct.setSample (std::move (sample));
    playPosition.store (-1.0f, std::memory_order_relaxed);
}

void EngineSet::resetSpectral() noexcept
{
    spectral.reset();
    spectralBuffer.clear();
    playPosition.store (-1.0f, std::memory_order_relaxed);
}

void EngineSet::process (juce::AudioBuffer<float>& layerBuffer, const juce::MidiBuffer& midi,
                         const LayerParams& params) noexcept
{
    const int mode = juce::jlimit (0, 2, params.engineMode);
    const int numChannels = layerBuffer.getNumChannels();
    const int length = layerBuffer.getNumSamples();

    for (int i = 0; i < 3; ++i)
        engineWeights[i].setTargetValue (i == mode ? 1.0f : 0.0f);
    bypassWeight.setTargetValue (params.bypassEngine ? 1.0f : 0.0f);

    // False only when the bypass is fully in and staying there; then no main engine renders,
    // whatever its weight.
    const bool mainNeeded = bypassWeight.getCurrentValue() < 1.0f || bypassWeight.getTargetValue() < 1.0f;
    const bool directNeeded = isHeard (bypassWeight);

    bool audible[3] {};
    for (int i = 0; i < 3; ++i)
    {
        audible[i] = mainNeeded && isHeard (engineWeights[i]);
        if (audible[i])
        {
            prepareScratch (mainBuffer (i), layerBuffer);
            mainEngine (i).process (mainBuffer (i), midi, params);
        }
        else
        {
            mainEngine (i).processMidiOnly (midi, params);
        }
    }

    if (directNeeded)
    {
        prepareScratch (directBuffer, layerBuffer);
        direct.process (directBuffer, midi, params);
    }
    else
    {
        direct.processMidiOnly (midi, params);
    }

    const bool ramping = engineWeights[0].isSmoothing() || engineWeights[1].isSmoothing() ||
                         engineWeights[2].isSmoothing() || bypassWeight.isSmoothing();

    if (ramping)
    {
        for (int j = 0; j < length; ++j)
        {
            // Weights are linear and the table takes cycles, so a quarter cycle turns 0 to 1 into
            // a sine rise. Halfway, two engines at 0.5 each get about 0.707, whose squares add up
            // to 1.
            float gains[3];
            for (int i = 0; i < 3; ++i)
                gains[i] = readSineTable (engineWeights[i].getNextValue() * 0.25f);
            gains[0] *= granularGain;

            const float b = bypassWeight.getNextValue();
            // The quarter-cycle offset makes this a cosine: 1 at b = 0, 0 at b = 1.
            const float mainGain = readSineTable (b * 0.25f + 0.25f);
            const float directGain = readSineTable (b * 0.25f);

            for (int ch = 0; ch < numChannels; ++ch)
            {
                float mix = 0.0f;
                for (int i = 0; i < 3; ++i)
                    if (audible[i])
                        mix += gains[i] * mainBuffer (i).getSample (ch, j);

                const float directPart = directNeeded ? directGain * directBuffer.getSample (ch, j) : 0.0f;
                layerBuffer.setSample (ch, j, directPart + mainGain * mix);
            }
        }
    }
    else
    {
        for (auto& weight : engineWeights)
            weight.skip (length);
        bypassWeight.skip (length);

        const auto& source = directNeeded ? directBuffer : mainBuffer (mode);
        // The granular boost matches the ramping branch, so the level does not jump when a fade
        // ends.
        const float gain = directNeeded ? 1.0f : (mode == 0 ? granularGain : 1.0f);
        const bool sourceRendered = directNeeded || audible[mode];

        for (int ch = 0; ch < numChannels; ++ch)
        {
            if (sourceRendered)
                layerBuffer.copyFrom (ch, 0, source.getReadPointer (ch), length, gain);
            else
                layerBuffer.clear (ch, 0, length);
        }
    }

    // Follows the new selection at once, even mid-fade; that engine has a target weight of 1, so
    // it was rendered above.
    const float position =
        params.bypassEngine ? direct.getPlayPosition() : mainEngine (mode).getPlayPosition();
    playPosition.store (position, std::memory_order_relaxed);
}
} // namespace Quendral
