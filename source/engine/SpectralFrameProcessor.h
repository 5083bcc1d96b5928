#pragma once

#include "engine/RealFft.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Quendral
{
struct SampleData;

// The renderer side of the spectral stretch engine: one hop at a time it reads a windowed
// frame per channel at the read position (resampled to the note's pitch), smooths the
// magnitude spectrum, optionally randomises the phases, resynthesises, overlap-adds and hands
// out the finished hop. The read position advances by the hop divided by the stretch, or
// stands still while frozen; phases come from each frame's own analysis.
//
// Plain single-threaded DSP: the engine's renderer thread owns it once the thread runs.
class SpectralFrameProcessor
{
public:
    // The render parameters of one hop, in the parameters' own units.
    struct Params
    {
        float start = 0.0f; // region markers, 0 .. 1 of the sample
        float end = 1.0f;
        float stretch = 8.0f; // 1 .. 200; below 1 counts as 1
        float smear = 0.0f;   // 0 .. 1
        float phaseRandomness = 1.0f;
        float scanRate = 1.0f;   // -4 .. 4; the sign reverses the scan
        float noteOffset = 0.0f; // the note - 60, semitones
        int windowSize = 1;      // 0: 2048, 1: 4096, 2: 8192 points
        bool loop = true;        // the markers define the region, else the whole sample
        bool playbackLoop = true;
        float reloop = 0.0f;
        bool reverse = false;
        bool freeze = false;
        float pitch = 0.0f; // coarse + fine / 100, semitones
    };

    struct Bounds
    {
        juce::int64 start = 0;
        juce::int64 end = 1;
    };

    SpectralFrameProcessor();
    ~SpectralFrameProcessor();

    // Sizes every buffer for the window choice and the output rate, and sets the render-ahead
    // target. Allocates; not for a real-time thread.
    void configure (int windowChoice, double outputRate, int maxBlockSize);

    // A new sample (empty: none) starts at position 0 with cleared accumulators.
    void setSample (std::shared_ptr<const SampleData> newSample) noexcept;
    bool hasSample() const noexcept;

    // Back to the start of the region (its end when reversed).
    void resetPosition (const Params& params) noexcept;
    void clearAccumulators() noexcept;

    // Renders the next hop into getHopLeft / getHopRight; silence once a non-looping read ended.
    void renderHop (const Params& params) noexcept;

    // The spectral transformation of one frame of 2N floats holding N real samples, in place;
    // channel is 1 (left) or 2 (right).
    void processFrame (float* frame, int channel, const Params& params) noexcept;

    Bounds regionBounds (const Params& params) const noexcept;

    void seedRandom (juce::int64 seed) noexcept { random.setSeed (seed); }

    // Eight-wide kernels, where the processor has them, render the scalar code's bits exactly;
    // switching them off lets a test compare the two.
    void setWideKernels (bool enabled) noexcept { wideKernels = enabled; }

    int getFftSize() const noexcept { return fftSize; }
    int getHopSize() const noexcept { return hopSize; }
    std::uint64_t getRenderAhead() const noexcept { return renderAhead; }
    const float* getHopLeft() const noexcept { return hopLeft.data(); }
    const float* getHopRight() const noexcept { return hopRight.data(); }
    double getReadPosition() const noexcept { return readPosition; }
    bool hasEnded() const noexcept { return ended; }

    // 0 .. 1 of the whole sample, -1 without a sample of two frames; any thread.
    float getPlayPosition() const noexcept { return playPosition.load (std::memory_order_relaxed); }

    // The render-ahead for a window choice: at least 100 ms and four hops, and twice the
    // largest block so that a block never drains what the renderer keeps ready.
    static std::uint64_t renderAheadFor (int windowChoice, double outputRate, int maxBlockSize) noexcept;
    static int fftOrderFor (int windowChoice) noexcept;

private:
    std::shared_ptr<const SampleData> sample;
    double outputRate = 44100.0;

    juce::int64 lastRegionStart = 0;
    bool lastFreeze = false;
    double readPosition = 0.0;
    bool ended = false;
    std::atomic<float> playPosition { -1.0f };

    int fftOrder = 12;
    int fftSize = 4096;
    int hopSize = 1024;
    std::uint64_t renderAhead = 16384;
    std::unique_ptr<RealFft> fft;

    std::vector<float> frameLeft, frameRight, window, magnitude, smeared;
    std::vector<float> draws;      // one frame's random numbers, drawn before its phases are set
    std::vector<double> prefixSum; // double: long running sums of float magnitudes lose the small bins
    std::vector<float> overlapLeft, overlapRight, hopLeft, hopRight;
    juce::Random random;
    bool wideKernels = true;

    void updatePlayPosition() noexcept;
    bool useWideKernels() const noexcept;

    JUCE_DECLARE_NON_COPYABLE (SpectralFrameProcessor)
};
} // namespace Quendral
