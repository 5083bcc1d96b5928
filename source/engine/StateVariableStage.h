#pragma once

#include <vector>

namespace Quendral
{
// The framework's topology-preserving state-variable filter (juce::dsp::StateVariableTPTFilter)
// with the same coefficients, operations and snap to zero, so its output is bit-identical;
// it runs two channels' recursions side by side, which hides most of their latency, and picks
// the response once per block rather than once per sample.
class StateVariableStage
{
public:
    enum class Response
    {
        lowPass,
        bandPass,
        highPass
    };

    StateVariableStage();

    // Not for the audio thread: sizes the state.
    void prepare (double sampleRate, int numChannels);
    void reset() noexcept;

    void setResponse (Response newResponse) noexcept { response = newResponse; }
    void setCutoffFrequency (float hz) noexcept;
    void setResonance (float newResonance) noexcept;
    float getCutoffFrequency() const noexcept { return cutoff; }
    float getResonance() const noexcept { return resonance; }

    // In place over the first numChannels prepared channels.
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

private:
    void update() noexcept;

    float g = 0.0f, h = 0.0f, R2 = 0.0f;
    std::vector<float> s1 { 0.0f, 0.0f }, s2 { 0.0f, 0.0f };
    double sampleRate = 44100.0;
    Response response = Response::lowPass;
    float cutoff = 1000.0f;
    float resonance;
};
} // namespace Quendral
