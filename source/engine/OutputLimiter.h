#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <vector>

namespace Quendral
{
// The safety limiter at the end of the signal path: a stereo-linked look-ahead peak limiter
// (ceiling -0.5 dBFS, linear attack that lands on the delayed peak, 120 ms release) followed
// by a cubic soft clipper. Its look-ahead is the latency the processor reports.
class OutputLimiter
{
public:
    static constexpr float ceiling = 0.9440609f;   // -0.5 dBFS
    static constexpr float threshold = 0.8968578f; // 0.95 x ceiling

    OutputLimiter() = default;

    void prepare (double sampleRate);
    void reset() noexcept;

    // Audio thread, in place. Channel 0 is left, channel 1 right (channel 0 again for mono);
    // further channels are left alone. Does nothing until prepared.
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    // Identity up to the threshold, then bends smoothly onto the ceiling.
    static float softClip (float x) noexcept;

    int getLookaheadSamples() const noexcept { return lookahead; }

    // Current gain reduction as a positive number of dB, 0 .. 100; safe from any thread.
    float getGainReductionDb() const noexcept { return gainReductionDb.load (std::memory_order_relaxed); }

private:
    bool isAtRest() const noexcept;
    static bool staysBelowThreshold (const float* left, const float* right, int numSamples) noexcept;
    void passDelayed (float* left, float* right, int numSamples) noexcept;
    void limit (float* left, float* right, int numSamples) noexcept;
    void takeInputs (const float* left, const float* right, int n) noexcept;
    static void softClipInPlace (float* samples, int n) noexcept;
    static void softClipFourWide (float* samples, int n) noexcept;
    void rescanWindow (int newest, float& minimum, int& minimumAge) const noexcept;
    void computeGains (int n) noexcept;
    void emitDelayed (float* left, float* right, int n) noexcept;
    void writeRing (float* ring, const float* entries, int n) const noexcept;

    double sampleRate = 44100.0;
    int lookahead = 1;
    int ringLength = 2;
    int writeIndex = 0;
    std::vector<float> delayLeft, delayRight;
    std::vector<float> gainHistory;
    float windowMinimum = 1.0f;
    int windowMinimumAge = 1;
    float releaseCoefficient = 0.99981105f; // 120 ms at the default rate
    float currentGain = 1.0f;
    float attackTarget = 1.0f;
    int attackCountdown = 0;
    std::atomic<float> gainReductionDb { 0.0f };

    // A chunk's finite inputs and target gains, ahead of the gain computer, and its gains.
    static constexpr int chunkSize = 128;
    std::array<float, chunkSize> inputLeft {}, inputRight {}, targetGains {}, gains {};

    JUCE_DECLARE_NON_COPYABLE (OutputLimiter)
};
} // namespace Quendral
