/*
 * Builds sample data for tests in two ways: straight from an audio buffer, or by sending a file
 * through the background loader. The sine helper takes the buffer route, so both buffer helpers
 * fill the fields in one place. The loader route waits by pumping the JUCE message loop on the
 * calling thread, so it needs a message manager and must run on its thread.
 */
#include "support/SampleFixtures.h"

#include "support/AudioMeasure.h"

#include "engine/SampleLoadService.h"

#include <juce_events/juce_events.h>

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
    // The cast drops a fractional frame: 0.5 s at 11025 Hz gives 5512 frames, not 5512.5.
    const auto frames = (int) (seconds * sampleRate);
    return makeSampleData (makeSine (numChannels, frames, sampleRate, frequency, amplitude), sampleRate);
}

LoadedSample loadThroughService (const juce::File& file)
{
    Quendral::SampleLoadService service;
    // Shared with the callback, which holds its own reference, so a delivery that outlasts the
    // wait still writes to live memory.
    auto loaded = std::make_shared<LoadedSample>();
    service.loadAsync (file,
                       [loaded] (std::shared_ptr<const Quendral::SampleData> data, juce::String error)
                       {
                           loaded->delivered = true;
                           loaded->data = std::move (data);
                           loaded->error = std::move (error);
                       });

    const auto deadline = juce::Time::getMillisecondCounter() + 30000;
    while (!loaded->delivered && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    return *loaded;
}
} // namespace quendral::test
