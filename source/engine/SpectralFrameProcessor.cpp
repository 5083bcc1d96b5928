#include "engine/SpectralFrameProcessor.h"

#include "engine/PlaybackRegion.h"
#include "engine/SampleData.h"
#include "engine/SineTable.h"
#include "engine/SpscAudioRing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Quendral
{
namespace
{
constexpr float pi = 3.1415927f;
constexpr float inverseTwoPi = 0.15915494f;
constexpr int maxSmearRadius = 28;

double usableRate (double rate) noexcept
{
    return std::isfinite (rate) && rate > 0.0 ? rate : 44100.0;
}

// The integer part of a float, held inside lo .. hi (NaN gives lo).
juce::int64 truncateInto (float value, juce::int64 lo, juce::int64 hi) noexcept
{
    if (!(value >= (float) lo))
        return lo;
    if (value >= (float) hi)
        return hi;
    return std::clamp ((juce::int64) value, lo, hi);
}

float tableSine (float v) noexcept
{
    return readSineTable (v * inverseTwoPi);
}

float tableCosine (float v) noexcept
{
    return readSineTable (v * inverseTwoPi + 0.25f);
}
} // namespace

SpectralFrameProcessor::SpectralFrameProcessor() = default;
SpectralFrameProcessor::~SpectralFrameProcessor() = default;

int SpectralFrameProcessor::fftOrderFor (int windowChoice) noexcept
{
    return windowChoice == 0 ? 11 : (windowChoice == 2 ? 13 : 12);
}

std::uint64_t SpectralFrameProcessor::renderAheadFor (int windowChoice, double rate,
                                                      int maxBlockSize) noexcept
{
    const auto hop = (std::uint64_t) (1 << fftOrderFor (windowChoice)) / 4;
    const auto tenth = (std::uint64_t) std::nearbyint (0.1 * usableRate (rate));
    const auto blocks = 2 * (std::uint64_t) std::max (maxBlockSize, 0);
    return std::min (std::max ({ tenth, 4 * hop, blocks }), SpscAudioRing::capacity - hop);
}

void SpectralFrameProcessor::configure (int windowChoice, double rate, int maxBlockSize)
{
    outputRate = usableRate (rate);
    fftOrder = fftOrderFor (windowChoice);
    fftSize = 1 << fftOrder;
    hopSize = fftSize / 4;
    fft = std::make_unique<RealFft> (fftOrder);

    const auto n = (size_t) fftSize;
    const auto bins = n / 2 + 1;
    frameLeft.assign (2 * n, 0.0f);
    frameRight.assign (2 * n, 0.0f);
    window.assign (n, 0.0f);
    magnitude.assign (bins, 0.0f);
    smeared.assign (bins, 0.0f);
    prefixSum.assign (bins + 1, 0.0);
    overlapLeft.assign (n, 0.0f);
    overlapRight.assign (n, 0.0f);
    hopLeft.assign ((size_t) hopSize, 0.0f);
    hopRight.assign ((size_t) hopSize, 0.0f);

    renderAhead = renderAheadFor (windowChoice, outputRate, maxBlockSize);

    // The square root of a symmetric Hann window serves for analysis and synthesis, so each
    // frame is Hann-weighted in total and four overlapping frames sum to about 2.
    const float twoPi = 6.2831855f;
    for (int i = 0; i < fftSize; ++i)
        window[(size_t) i] =
            std::sqrt (std::max (0.0f, 0.5f - 0.5f * std::cos (twoPi * (float) i / (float) (fftSize - 1))));
}

void SpectralFrameProcessor::setSample (std::shared_ptr<const SampleData> newSample) noexcept
{
    sample = std::move (newSample);
    readPosition = 0.0;
    ended = false;
    clearAccumulators();
    updatePlayPosition();
}

bool SpectralFrameProcessor::hasSample() const noexcept
{
    return readableLength (sample.get()) >= 1;
}

void SpectralFrameProcessor::clearAccumulators() noexcept
{
    std::fill (overlapLeft.begin(), overlapLeft.end(), 0.0f);
    std::fill (overlapRight.begin(), overlapRight.end(), 0.0f);
}

SpectralFrameProcessor::Bounds SpectralFrameProcessor::regionBounds (const Params& params) const noexcept
{
    const auto length = readableLength (sample.get());
    if (length < 1)
        return {};

    if (!params.loop)
        return { 0, length };

    const auto start = truncateInto ((float) (length - 1) * params.start, 0, length - 1);
    auto end = truncateInto ((float) length * params.end, 0, length);
    end = std::max (end, start + 1);
    return { start, end };
}

void SpectralFrameProcessor::resetPosition (const Params& params) noexcept
{
    const auto bounds = regionBounds (params);
    readPosition = params.reverse ? (double) (bounds.end - 1) : (double) bounds.start;
    ended = false;
    lastFreeze = false;
    updatePlayPosition();
}

void SpectralFrameProcessor::updatePlayPosition() noexcept
{
    const auto length = readableLength (sample.get());
    const float position =
        length >= 2 ? (float) std::clamp (readPosition / (double) (length - 1), 0.0, 1.0) : -1.0f;
    playPosition.store (position, std::memory_order_relaxed);
}

void SpectralFrameProcessor::renderHop (const Params& params) noexcept
{
    const auto silenceHop = [this]
    {
        std::fill (hopLeft.begin(), hopLeft.end(), 0.0f);
        std::fill (hopRight.begin(), hopRight.end(), 0.0f);
        updatePlayPosition();
    };

    if (fft == nullptr || !hasSample())
        return silenceHop();

    const auto bounds = regionBounds (params);
    const auto start = (double) bounds.start;
    const auto end = (double) bounds.end;
    if (params.playbackLoop)
        ended = false;

    const double direction = (params.scanRate < 0.0f ? -1.0 : 1.0) * (params.reverse ? -1.0 : 1.0);
    const double ratio = std::pow (2.0, ((double) params.noteOffset + (double) params.pitch) / 12.0);

    // A finished one-shot read stays silent; the overlap tails are dropped with it.
    if (!params.playbackLoop && ended)
        return silenceHop();

    const double sourceRate = usableRate (sample->sampleRate);
    const double speed = sourceRate / outputRate * ratio * direction;
    const auto region =
        makePlaybackRegion (bounds.start, bounds.end, params.playbackLoop, sourceRate, params.reloop);

    // A frozen read follows the start marker.
    if (params.freeze && lastFreeze && bounds.start != lastRegionStart)
        readPosition += (double) (bounds.start - lastRegionStart);
    lastRegionStart = bounds.start;
    lastFreeze = params.freeze;

    if (!std::isfinite (readPosition))
        readPosition = start;

    if (params.playbackLoop)
    {
        readPosition = region.wrap (readPosition);
    }
    else
    {
        const double span = std::abs (speed) * fftSize;
        if (readPosition < start)
            readPosition = direction >= 0.0 ? start : std::min (start + span, end - 1.0);
        else if (readPosition >= end)
            readPosition = direction >= 0.0 ? std::max (end - 1.0 - span, start) : end - 1.0;
    }

    const float* left = sample->buffer.getReadPointer (0);
    const float* right = sample->numChannels >= 2 && sample->buffer.getNumChannels() >= 2
                             ? sample->buffer.getReadPointer (1)
                             : nullptr;

    for (int i = 0; i < fftSize; ++i)
    {
        const auto s = readRegionFrame (left, right, readPosition + i * speed, region, direction);
        frameLeft[(size_t) i] = s.left * window[(size_t) i];
        frameRight[(size_t) i] = s.right * window[(size_t) i];
    }
    std::fill (frameLeft.begin() + fftSize, frameLeft.end(), 0.0f);
    std::fill (frameRight.begin() + fftSize, frameRight.end(), 0.0f);

    processFrame (frameLeft.data(), 1, params);
    processFrame (frameRight.data(), 2, params);

    for (int i = 0; i < fftSize; ++i)
    {
        overlapLeft[(size_t) i] += window[(size_t) i] * frameLeft[(size_t) i] * 0.5f;
        overlapRight[(size_t) i] += window[(size_t) i] * frameRight[(size_t) i] * 0.5f;
    }

    const auto hop = (size_t) hopSize;
    const auto keep = (size_t) (fftSize - hopSize);
    std::copy (overlapLeft.begin(), overlapLeft.begin() + (std::ptrdiff_t) hop, hopLeft.begin());
    std::copy (overlapRight.begin(), overlapRight.begin() + (std::ptrdiff_t) hop, hopRight.begin());
    std::memmove (overlapLeft.data(), overlapLeft.data() + hop, keep * sizeof (float));
    std::memmove (overlapRight.data(), overlapRight.data() + hop, keep * sizeof (float));
    std::fill (overlapLeft.begin() + (std::ptrdiff_t) keep, overlapLeft.end(), 0.0f);
    std::fill (overlapRight.begin() + (std::ptrdiff_t) keep, overlapRight.end(), 0.0f);

    if (!params.freeze)
    {
        readPosition += std::abs ((double) params.scanRate) * hopSize * (sourceRate / outputRate) * ratio /
                        std::max ((double) params.stretch, 1.0) * direction;

        if (params.playbackLoop)
        {
            readPosition = region.wrap (readPosition);
        }
        else if (readPosition < start || readPosition >= end)
        {
            readPosition = readPosition < start ? start : end - 1.0;
            ended = true;
        }
    }

    updatePlayPosition();
}

void SpectralFrameProcessor::processFrame (float* frame, int channel, const Params& params) noexcept
{
    fft->forward (frame);

    const int half = fftSize / 2;
    for (int k = 0; k <= half; ++k)
    {
        const float re = frame[2 * k], im = frame[2 * k + 1];
        magnitude[(size_t) k] = std::sqrt (re * re + im * im);
    }

    const float smear = params.smear;
    const int radius = smear > 0.0f ? (int) std::nearbyint (std::min (maxSmearRadius * smear, 1.0e6f)) : 0;
    if (radius <= 0)
    {
        std::copy (magnitude.begin(), magnitude.end(), smeared.begin());
    }
    else
    {
        prefixSum[0] = 0.0;
        for (int k = 0; k <= half; ++k)
            prefixSum[(size_t) k + 1] = prefixSum[(size_t) k] + (double) magnitude[(size_t) k];

        for (int k = 0; k <= half; ++k)
        {
            const int lo = std::max (0, k - radius);
            const int hi = std::min (half, k + radius);
            const auto mean =
                (float) ((prefixSum[(size_t) hi + 1] - prefixSum[(size_t) lo]) / (double) (hi - lo + 1));
            const float m = magnitude[(size_t) k];
            smeared[(size_t) k] = m + (mean - m) * smear;
        }
    }

    const float amount = params.phaseRandomness;
    for (int k = 0; k <= half; ++k)
    {
        const float m = magnitude[(size_t) k];
        float x = 1.0f, y = 0.0f;
        if (m > 1.0e-30f)
        {
            x = frame[2 * k] / m;
            y = frame[2 * k + 1] / m;
        }

        if (k > 0 && k < half && amount > 0.0f)
        {
            const float t = (2.0f * random.nextFloat() - 1.0f) * pi;
            const float xr = tableCosine (t + 0.013f * (float) channel);
            const float yr = tableSine (t + 0.017f * (float) channel);
            x = xr * amount + x * (1.0f - amount);
            y = yr * amount + y * (1.0f - amount);

            const float norm = std::sqrt (x * x + y * y);
            if (norm > 1.0e-12f)
            {
                x /= norm;
                y /= norm;
            }
            else
            {
                x = 1.0f;
                y = 0.0f;
            }
        }

        frame[2 * k] = smeared[(size_t) k] * x;
        frame[2 * k + 1] = smeared[(size_t) k] * y;
    }

    frame[1] = 0.0f;
    frame[2 * half + 1] = 0.0f;

    fft->inverse (frame);
}
} // namespace Quendral
