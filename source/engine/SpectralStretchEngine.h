#pragma once

#include "engine/PlaybackEngine.h"

#include <cstdint>

namespace Quendral
{
// Plays the sample through short-time Fourier analysis and resynthesis that stretches time
// up to 200 times, freezes it, smears the spectrum and randomises phases, at the pitch of the
// last played note (monophonic, last-note priority; a release returns to the highest note
// still held).
//
// A renderer thread of the engine's own, started at the first prepare, does every transform
// and renders ahead into a lock-free single-producer single-consumer ring; the audio thread
// only copies from the ring, applies the note envelope and smooths jumps after region changes
// and restarts. The audio thread never locks, allocates or waits, except in a non-real-time
// render, where it waits for the renderer rather than leave gaps.
class SpectralStretchEngine final : public PlaybackEngine
{
public:
    SpectralStretchEngine();
    ~SpectralStretchEngine() override; // stops the renderer, waiting up to 3000 ms

    void prepare (double sampleRate, int maximumBlockSize, int numChannels) override;
    void reset() override;
    void setSample (std::shared_ptr<const SampleData> sample) noexcept override;
    void process (juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi,
                  const LayerParams& params) noexcept override;
    void processMidiOnly (const juce::MidiBuffer& midi, const LayerParams& params) noexcept override;
    float getPlayPosition() const noexcept override;

    // Any thread: the ring's content against the render-ahead target, 0 .. 1; 1 while idle.
    float getBufferFill() const noexcept;

    // Any thread: whether output fell short (or a hop was dropped) since the last call.
    bool takeUnderrun() noexcept;

    // Any thread: on while the host renders offline; blocks then wait for the renderer
    // instead of leaving gaps. The processor passes its isNonRealtime() on.
    void setNonRealtime (bool isNonRealtime) noexcept;

    // Audio thread: samples the next block can take from the ring now.
    std::uint64_t getReadySamples() const noexcept;

    // Any thread: the fill level at which the renderer pauses.
    std::uint64_t getRenderAhead() const noexcept;

    // Any thread: the renderer's phase generator restarts from seed before its next hop, for
    // renders that repeat exactly.
    void seedRandom (juce::int64 seed) noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (SpectralStretchEngine)
};
} // namespace Quendral
