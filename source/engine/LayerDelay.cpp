#include "engine/LayerDelay.h"

#include <algorithm>
#include <cmath>

namespace Quendral
{
namespace
{
float finiteOr (float value, float fallback) noexcept
{
    return std::isfinite (value) ? value : fallback;
}
} // namespace

void LayerDelay::prepare (double newSampleRate)
{
    sampleRate = std::isfinite (newSampleRate) && newSampleRate > 0.0 ? newSampleRate : 44100.0;

    const auto length = (size_t) std::round (maxDelaySeconds * sampleRate) + 4;
    bufferLeft.assign (length, 0.0f);
    bufferRight.assign (length, 0.0f);
    writePosition = 0;

    timeSmoother.reset ((int) std::floor (0.06 * sampleRate));
    timeSmoother.setCurrentAndTargetValue ((float) (0.4 * sampleRate));

    const int ramp = (int) std::floor (0.025 * sampleRate);
    feedbackSmoother.reset (ramp);
    feedbackSmoother.setCurrentAndTargetValue (0.3f);
    mixSmoother.reset (ramp);
    mixSmoother.setCurrentAndTargetValue (0.0f);
}

void LayerDelay::reset() noexcept
{
    std::fill (bufferLeft.begin(), bufferLeft.end(), 0.0f);
    std::fill (bufferRight.begin(), bufferRight.end(), 0.0f);
    writePosition = 0;
}

double LayerDelay::divisionBeats (int division) noexcept
{
    static constexpr double beats[] = { 4.0, 2.0, 1.0, 0.5, 0.25, 0.125, 0.0625 };
    return beats[juce::jlimit (0, 6, division)];
}

double LayerDelay::feelFactor (int modifier) noexcept
{
    switch (modifier)
    {
        case 1:
            return 1.5; // "Dotted"
        case 2:
            return 0.6666667; // "Triplet"
        default:
            return 1.0;
    }
}

float LayerDelay::delayTimeSamples (const LayerParams& params, double bpm) const noexcept
{
    double time = 0.0;

    if (params.delayTempoSync)
    {
        const double tempo = std::isfinite (bpm) ? juce::jlimit (20.0, 400.0, bpm) : 120.0;
        time = 60.0 / tempo * divisionBeats (params.delayDivision) * feelFactor (params.delayModifier) *
               sampleRate;
    }
    else
    {
        time = (double) params.delayTime * 0.001 * sampleRate;
    }

    // Written so that a non-finite time lands on 1 sample as well.
    if (!(time >= 1.0))
        return 1.0f;

    const int length = getLineLength();
    return (float) (length > 2 ? std::min (time, (double) (length - 2)) : time);
}

void LayerDelay::process (juce::AudioBuffer<float>& buffer, const LayerParams& params, double bpm) noexcept
{
    const int length = getLineLength();
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    if (length == 0 || numChannels <= 0 || numSamples <= 0)
        return;

    const bool enabled = params.delayEnabled;
    timeSmoother.setTargetValue (delayTimeSamples (params, bpm));
    feedbackSmoother.setTargetValue (enabled ? finiteOr (params.delayFeedback, 0.0f) : 0.0f);
    mixSmoother.setTargetValue (enabled ? finiteOr (params.delayMix, 0.0f) : 0.0f);

    if (!enabled && mixSmoother.getCurrentValue() <= 0.0f && !mixSmoother.isSmoothing())
    {
        if (!cleared)
        {
            std::fill (bufferLeft.begin(), bufferLeft.end(), 0.0f);
            std::fill (bufferRight.begin(), bufferRight.end(), 0.0f);
            cleared = true;
        }

        timeSmoother.skip (numSamples);
        feedbackSmoother.skip (numSamples);
        return;
    }

    cleared = false;

    const bool pingPong = params.delayPingPong;
    auto* left = buffer.getWritePointer (0);
    auto* right = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;
    auto* lineLeft = bufferLeft.data();
    auto* lineRight = bufferRight.data();

    for (int i = 0; i < numSamples; ++i)
    {
        const float time = timeSmoother.getNextValue();
        const float feedback = feedbackSmoother.getNextValue();
        const float mix = mixSmoother.getNextValue();

        const float inLeft = left[i];
        const float inRight = right != nullptr ? right[i] : inLeft;

        // time >= 1, so both neighbours were written in earlier frames.
        double position = writePosition - (double) time;
        if (position < 0.0)
            position += length;

        const int index = std::min ((int) position, length - 1);
        const int next = index + 1 < length ? index + 1 : 0;
        const auto fraction = (float) (position - index);
        const float delayedLeft = lineLeft[index] + (lineLeft[next] - lineLeft[index]) * fraction;
        const float delayedRight = lineRight[index] + (lineRight[next] - lineRight[index]) * fraction;

        // Ping-pong crosses only the feedback; each input still enters its own line. A
        // non-finite input would otherwise circulate for good.
        lineLeft[writePosition] =
            finiteOr (std::tanh (feedback * (pingPong ? delayedRight : delayedLeft) + inLeft), 0.0f);
        lineRight[writePosition] =
            finiteOr (std::tanh (feedback * (pingPong ? delayedLeft : delayedRight) + inRight), 0.0f);

        left[i] = mix * delayedLeft + (1.0f - mix) * inLeft;
        if (right != nullptr)
            right[i] = mix * delayedRight + (1.0f - mix) * inRight;

        if (++writePosition >= length)
            writePosition = 0;
    }
}
} // namespace Quendral
