#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace Quendral
{
// The master gain with its 25 ms ramp, and the short declick after a transport jump that
// lets the output start where the previous sub-block ended.
class OutputStage
{
public:
    static float gainForDecibels (float dB) noexcept; // silence at -100 dB or below

    void prepare (double sampleRate, float initialGainDb);
    void reset() noexcept;

    void process (juce::AudioBuffer<float>& buffer, float masterGainDb, bool jump) noexcept;

    int getDeclickLength() const noexcept { return declickLength; }
    float getCurrentGain() const noexcept { return gain.getCurrentValue(); }

private:
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gain;
    int declickLength = 96;
    int declickTotal = 256;
    int declickRemaining = 0;
    float declickOffset[2] {};
    float lastOutput[2] {};
    bool haveLastOutput = false;
};
} // namespace Quendral
