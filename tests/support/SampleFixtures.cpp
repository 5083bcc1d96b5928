#include "support/SampleFixtures.h"

#include "support/AudioMeasure.h"

namespace quendral::test
{
std::shared_ptr<const Quendral::SampleData> makeSampleData (const juce::AudioBuffer<float>& audio,
                                                            double sampleRate, const juce::String& name)
{
    auto data = std::make_shared<Quendral::SampleData>();
    data->buffer = audio;
    data->sampleRate = sampleRate;
    data->lengthInSamples = audio.getNumSamples();
    data->numChannels = audio.getNumChannels();
    data->bitsPerSample = 24;
    data->normaliseGain = Quendral::computeNormaliseGain (audio);
    data->fileName = name;
    return data;
}

std::shared_ptr<const Quendral::SampleData> makeSineSample (double frequency, double sampleRate,
                                                            double seconds, int numChannels, float amplitude)
{
    const auto frames = (int) (seconds * sampleRate);
    return makeSampleData (makeSine (numChannels, frames, sampleRate, frequency, amplitude), sampleRate);
}
} // namespace quendral::test
