#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace Quendral
{
// One decoded source sample. The loader fills it on its worker thread; once handed on it is
// shared as std::shared_ptr<const SampleData> and never changed, so readers need no lock.
struct SampleData
{
    juce::AudioBuffer<float> buffer; // numChannels x lengthInSamples, as the reader converts to float
    double sampleRate = 44100.0;
    juce::int64 lengthInSamples = 0;
    int numChannels = 0;
    int bitsPerSample = 0;
    float normaliseGain = 1.0f;
    juce::String fileName;
    juce::File file;
    juce::String sha256; // 64 lowercase hex characters of the file's bytes
};

// The gain that brings the gated RMS (samples within 60 dB of the peak) to -18 dBFS without
// lifting the peak above -1 dBFS, kept within -40 .. +24 dB; 1 for silence or an empty buffer.
float computeNormaliseGain (const juce::AudioBuffer<float>& buffer) noexcept;
} // namespace Quendral
