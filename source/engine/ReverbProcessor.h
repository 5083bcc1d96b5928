#pragma once

#include "core/LayerParams.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace Quendral
{
// The layer's reverb: algorithmic or a convolution with an impulse response. Until its
// models and convolution engines are built it passes the layer through unchanged.
class ReverbProcessor
{
public:
    void prepare (double sampleRate, int maxBlockSize, int numChannels);
    void reset();

    // Audio thread, in place.
    void process (juce::AudioBuffer<float>& buffer, const LayerParams& params) noexcept;

    // Audio thread, in place of process while the layer skips its effects.
    void processIdle (const LayerParams& params) noexcept;

    int getImpulseResponseLength() const noexcept { return 0; }
    bool isImpulseResponseActive() const noexcept { return false; }
    bool isImpulseResponseReady() const noexcept { return irReady.load (std::memory_order_acquire); }

private:
    double sampleRate = 44100.0;
    std::atomic<bool> irReady { false };
};
} // namespace Quendral
