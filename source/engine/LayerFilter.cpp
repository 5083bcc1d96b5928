/*
 * Shapes a block in place with an optional tanh drive and then exactly one filter path:
 * state-variable, notch or comb. process first moves the smoothed cutoff, resonance and drive to
 * their values at the end of the block, then hands those fixed numbers to the chosen path. Each
 * path keeps its own memory between blocks, so changing the type leaves the other paths' states as
 * they were. prepare sizes the comb lines and sets the rate behind every coefficient, so it has to
 * run before process and again when the rate or channel count changes.
 */
#include "engine/LayerFilter.h"

#include <algorithm>
#include <cmath>

namespace Quendral
{
namespace
{
using SvfType = StateVariableStage::Response;

// A non-finite target (a broken modulation value) would stick in a smoother for good.
void setFiniteTarget (juce::SmoothedValue<float>& smoother, float target) noexcept
{
    if (std::isfinite (target))
        smoother.setTargetValue (target);
}

// Notch and comb types are dispatched in process before this is reached, so the default case
// serves out-of-range values: -1 becomes a low-pass and 10 a high-pass, each with a single stage.
SvfType stateVariableType (int type) noexcept
{
    switch (type)
    {
        case LayerFilter::lowPass12:
        case LayerFilter::lowPass24:
            return SvfType::lowPass;
        case LayerFilter::bandPass12:
        case LayerFilter::bandPass24:
            return SvfType::bandPass;
        case LayerFilter::highPass12:
        case LayerFilter::highPass24:
            return SvfType::highPass;
        default:
            return type < 0 ? SvfType::lowPass : SvfType::highPass;
    }
}

// The second stage filters the output of the first, which doubles the slope.
bool usesSecondStage (int type) noexcept
{
    return type == LayerFilter::lowPass24 || type == LayerFilter::highPass24 ||
           type == LayerFilter::bandPass24;
}

void configure (StateVariableStage& stage, SvfType type, float cutoff, float resonance)
{
    stage.setResponse (type);

    // Each setter recomputes the coefficients, so only call the ones that change.
    if (stage.getCutoffFrequency() != cutoff)
        stage.setCutoffFrequency (cutoff);

    if (stage.getResonance() != resonance)
        stage.setResonance (resonance);
}
} // namespace

void LayerFilter::prepare (double newSampleRate, int maxBlockSize, int numChannels)
{
    // NaN and infinity fall back to 44100, while zero and negative rates are raised to 1, so later
    // divisions by the rate stay finite.
    const double rate = std::isfinite (newSampleRate) ? newSampleRate : 44100.0;
    sampleRate = std::max (rate, 1.0);

    juce::ignoreUnused (maxBlockSize);
    svfChannels = std::max (1, numChannels);
    svfStage1.prepare (sampleRate, svfChannels);
    svfStage2.prepare (sampleRate, svfChannels);

    // Long enough for the 20 Hz comb plus the interpolation and clamping margin.
    const auto combLength = (size_t) std::floor (sampleRate / 20.0) + 8;
    // At 44100 Hz the length is 2205 + 8 = 2213 samples, while the longest delay processComb asks
    // for is 2205. assign may allocate, which process never does for these lines.
    for (auto& line : combBuffers)
        line.assign (combLength, 0.0f);

    combWritePosition = 0;
    notchStates = {};

    // The comb delay takes one ramp step per sample over 30 ms. Setting current and target
    // together makes it start at 1 ms, 44.1 samples at 44100 Hz, without a glide.
    combDelaySmoother.reset ((int) std::floor (0.03 * sampleRate));
    combDelaySmoother.setCurrentAndTargetValue ((float) (sampleRate / 1000.0));

    // These ramps are also counted in samples, although process reads them once per block by
    // skipping a whole block's worth of steps.
    const int ramp = (int) std::floor (0.025 * sampleRate);
    cutoffSmoother.reset (ramp);
    cutoffSmoother.setCurrentAndTargetValue (20000.0f);
    resonanceSmoother.reset (ramp);
    resonanceSmoother.setCurrentAndTargetValue (0.7f);
    driveSmoother.reset (ramp);
    driveSmoother.setCurrentAndTargetValue (1.0f);
}

// Clears the audio memory without allocating. The ramps and the comb's write position stay put,
// which is harmless to the sound because the lines are silent.
void LayerFilter::reset() noexcept
{
    svfStage1.reset();
    svfStage2.reset();
    notchStates = {};

    for (auto& line : combBuffers)
        std::fill (line.begin(), line.end(), 0.0f);
}

// At 44100 Hz the upper limit is 21609 Hz, at 32000 Hz it is 15680 Hz. Staying below half the rate
// keeps the tangent in processNotch finite and positive.
double LayerFilter::limitCutoff (double cutoffHz) const noexcept
{
    return juce::jlimit (minCutoffHz, maxCutoffRatio * sampleRate, cutoffHz);
}

void LayerFilter::process (juce::AudioBuffer<float>& buffer, const LayerParams& params) noexcept
{
    // Off means bypassed at once; states and ramps wait where they are for re-enabling.
    if (!params.filterEnabled)
        return;

    const int numSamples = buffer.getNumSamples();
    if (numSamples <= 0 || buffer.getNumChannels() <= 0)
        return;

    setFiniteTarget (cutoffSmoother, params.filterCutoff);
    setFiniteTarget (resonanceSmoother, params.filterResonance);
    // Drive arrives in decibels: 0 dB gives a gain of 1, and -100 dB or less gives 0.
    setFiniteTarget (driveSmoother, params.filterDrive > -100.0f
                                        ? juce::Decibels::decibelsToGain (params.filterDrive, -1000.0f)
                                        : 0.0f);

    const float cutoff = cutoffSmoother.skip (numSamples);
    const float resonance = resonanceSmoother.skip (numSamples);
    const float drive = driveSmoother.skip (numSamples);

    // tanh bends the signal even at a gain of 1, so a drive of 0 dB has to skip the loop to leave
    // the samples untouched.
    if (drive > 1.0001f)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            auto* samples = buffer.getWritePointer (ch);
            for (int i = 0; i < numSamples; ++i)
                samples[i] = std::tanh (drive * samples[i]);
        }
    }

    const int type = params.filterType;
    if (type == notch12 || type == notch24)
        processNotch (buffer, type == notch24 ? 2 : 1, cutoff, resonance);
    else if (type == combPlus || type == combMinus)
        processComb (buffer, type == combMinus, cutoff, resonance);
    else
        processStateVariable (buffer, type, cutoff, resonance);
}

void LayerFilter::processStateVariable (juce::AudioBuffer<float>& buffer, int type, float cutoff,
                                        float resonance) noexcept
{
    const auto svfType = stateVariableType (type);
    const auto limitedCutoff = (float) limitCutoff (cutoff);
    const auto limitedResonance = std::max (resonance, minResonance);
    // Both stages are configured even for a one-stage type, so the second already has the current
    // coefficients when a two-stage type is selected.
    configure (svfStage1, svfType, limitedCutoff, limitedResonance);
    configure (svfStage2, svfType, limitedCutoff, limitedResonance);

    // Channels beyond the prepared count have no filter state and are left out here.
    const int numChannels = std::min (buffer.getNumChannels(), svfChannels);
    const int numSamples = buffer.getNumSamples();
    float* const* channels = buffer.getArrayOfWritePointers();

    svfStage1.process (channels, numChannels, numSamples);
    if (usesSecondStage (type))
        svfStage2.process (channels, numChannels, numSamples);
}

void LayerFilter::processNotch (juce::AudioBuffer<float>& buffer, int numStages, float cutoff,
                                float resonance) noexcept
{
    // Trapezoidal state-variable core: band = a1 s1 + a2 (x - s2), low = s2 + a2 s1 + a3 (x - s2),
    // and the notch is the input minus the damped band.
    const double g = std::tan (juce::MathConstants<double>::pi * limitCutoff (cutoff) / sampleRate);
    // k is the damping, the inverse of the resonance: 0.7 gives about 1.43, and the floor of 0.05
    // caps it at 20. For a cutoff at a quarter of the rate g is 1, so a resonance of 1 makes a1,
    // a2 and a3 all 1/3.
    const double k = 1.0 / std::max ((double) resonance, (double) minResonance);
    const double a1d = 1.0 / (1.0 + g * (g + k));
    const auto a1 = (float) a1d;
    const auto a2 = (float) (g * a1d);
    const auto a3 = (float) (g * g * a1d);
    const auto kf = (float) k;

    const int numChannels = std::min (buffer.getNumChannels(), 2);
    const int numSamples = buffer.getNumSamples();

    for (int stage = 0; stage < numStages; ++stage)
    {
        // The stage loop is the outer one, so the second stage reads samples the first has already
        // filtered.
        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto& state = notchStates[(size_t) stage][(size_t) ch];
            float s1 = state[0];
            float s2 = state[1];
            auto* samples = buffer.getWritePointer (ch);

            for (int i = 0; i < numSamples; ++i)
            {
                const float x = samples[i];
                const float v3 = x - s2;
                const float band = a1 * s1 + a2 * v3;
                const float low = s2 + a2 * s1 + a3 * v3;
                // Each trapezoidal integrator stores twice its output minus its old state, ready
                // for the next sample.
                s1 = 2.0f * band - s1;
                s2 = 2.0f * low - s2;
                // At the cutoff the damped band equals the input and cancels it; far from the
                // cutoff the band fades and the input passes.
                samples[i] = x - kf * band;
            }

            // A non-finite input would otherwise leave the states non-finite for good.
            const bool finite = std::isfinite (s1) && std::isfinite (s2);
            state[0] = finite ? s1 : 0.0f;
            state[1] = finite ? s2 : 0.0f;
        }
    }
}

void LayerFilter::processComb (juce::AudioBuffer<float>& buffer, bool negative, float cutoff,
                               float resonance) noexcept
{
    // The lines are empty until prepare has run, and the index arithmetic below needs at least one
    // sample.
    const int length = (int) combBuffers[0].size();
    if (length == 0)
        return;

    // "Comb -" at half the delay with negative feedback resonates at odd multiples of the
    // cutoff, so both combs put their first peak at the cutoff.
    double delayTarget = sampleRate / std::max ((double) cutoff, 20.0);
    if (negative)
        delayTarget *= 0.5;
    // At 44100 Hz a cutoff of 441 Hz gives 100 samples, or 50 for the negative comb.
    combDelaySmoother.setTargetValue ((float) juce::jlimit (2.0, (double) length - 4.0, delayTarget));

    // Resonance 0.2 to 10 maps to a feedback magnitude of 0.25 to 0.97, for example 5.1 to 0.61.
    // It stays below 1, so the ringing decays.
    const float amount = juce::jlimit (0.0f, 1.0f, (resonance - 0.2f) / 9.8f);
    const float feedback = (0.25f + 0.72f * amount) * (negative ? -1.0f : 1.0f);
    // Feedback f raises the power of a noise-like input by 1 / (1 - f * f), and this gain takes it
    // back: at 0.97 it is about 0.24.
    const float outputGain = std::sqrt (1.0f - feedback * feedback);

    const int numChannels = std::min (buffer.getNumChannels(), 2);
    const int numSamples = buffer.getNumSamples();
    float* channels[2] = { buffer.getWritePointer (0),
                           numChannels > 1 ? buffer.getWritePointer (1) : nullptr };

    for (int i = 0; i < numSamples; ++i)
    {
        // One smoother step per frame, outside the channel loop, keeps both channels on the same
        // delay. With write position 10, delay 100.5 and length 2213 the read position is -90.5,
        // which wraps to 2122.5.
        double position = combWritePosition - (double) combDelaySmoother.getNextValue();
        if (position < 0.0)
            position += length;

        // A tiny negative position can round up to exactly length when wrapped. The index then
        // stays on the last sample with a fraction of 1, which reads sample 0 as it should.
        const int index = std::min ((int) position, length - 1);
        const int next = index + 1 < length ? index + 1 : 0;
        const auto fraction = (float) (position - index);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* line = combBuffers[(size_t) ch].data();
            float y = (line[index] + (line[next] - line[index]) * fraction) * feedback + channels[ch][i];
            if (!std::isfinite (y))
                y = 0.0f;

            // The line stores the value before the output gain, so that gain never enters the
            // feedback loop. The delay is at least 2 samples, so neither interpolation point is
            // the slot written here.
            line[combWritePosition] = y;
            channels[ch][i] = y * outputGain;
        }

        if (++combWritePosition >= length)
            combWritePosition = 0;
    }
}
} // namespace Quendral
