/*
 * Builds the noise sample that benchmarks load into an engine or processor; the same length and
 * seed give the same audio, so runs stay comparable.
 */
#pragma once

#include "engine/SampleData.h"

#include <memory>

namespace quendral::bench
{
// A stereo sample of uniform noise at 48 kHz, the benchmarks' common source.
inline std::shared_ptr<const Quendral::SampleData> stereoNoise (int seconds, int seed)
{
    constexpr double rate = 48000.0;
    auto sample = std::make_shared<Quendral::SampleData>();
    const int frames = (int) rate * seconds;
    sample->buffer.setSize (2, frames);
    juce::Random random (seed);
    // One random stream fills the left channel and then the right, so the two differ; nextFloat()
    // lies in [0, 1), which maps to [-1, 1).
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            sample->buffer.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);
    sample->sampleRate = rate;
    sample->lengthInSamples = frames;
    sample->numChannels = 2;
    sample->bitsPerSample = 24;
    return sample;
}
} // namespace quendral::bench
