#pragma once

#include "engine/SampleData.h"

#include <memory>

namespace quendral::test
{
// A decoded sample made straight from a buffer, as the loader would hand it over.
std::shared_ptr<const Quendral::SampleData> makeSampleData (const juce::AudioBuffer<float>& audio,
                                                            double sampleRate,
                                                            const juce::String& name = "fixture.wav");

// A looping sine of the given frequency, long enough for several seconds of notes.
std::shared_ptr<const Quendral::SampleData> makeSineSample (double frequency, double sampleRate = 44100.0,
                                                            double seconds = 2.0, int numChannels = 1,
                                                            float amplitude = 0.5f);

// What the background loader delivered for a file, the message loop run until it arrived (at
// most 30 s; delivered stays false otherwise).
struct LoadedSample
{
    bool delivered = false;
    std::shared_ptr<const Quendral::SampleData> data;
    juce::String error;
};

LoadedSample loadThroughService (const juce::File& file);
} // namespace quendral::test
