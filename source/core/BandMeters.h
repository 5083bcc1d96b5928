#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace Quendral
{
// Two peak followers for the editor's disco colours: the band below about 160 Hz and the rest,
// each falling by a factor of e every 0.18 s.
class BandMeters
{
public:
    void prepare (double sampleRate) noexcept;
    void process (const juce::AudioBuffer<float>& buffer) noexcept;

    float getLowPeak() const noexcept { return lowPeak; }
    float getHighPeak() const noexcept { return highPeak; }

private:
    float coefficient = 0.02f, decay = 0.999f;
    float lowpass = 0.0f, lowPeak = 0.0f, highPeak = 0.0f;
};
} // namespace Quendral
