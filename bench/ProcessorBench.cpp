#include "core/QuendralAudioProcessor.h"
#include "engine/SampleData.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <ctime>

namespace
{
constexpr double benchRate = 48000.0;
constexpr int hostBlock = 128;

std::shared_ptr<const Quendral::SampleData> stereoNoise (int seconds)
{
    auto sample = std::make_shared<Quendral::SampleData>();
    const int frames = (int) benchRate * seconds;
    sample->buffer.setSize (2, frames);
    juce::Random random (11);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            sample->buffer.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);
    sample->sampleRate = benchRate;
    sample->lengthInSamples = frames;
    sample->numChannels = 2;
    sample->bitsPerSample = 24;
    sample->fileName = "noise.wav";
    return sample;
}

double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

void setParameter (QuendralAudioProcessor& processor, const char* id, float value)
{
    if (auto* parameter = processor.parameters.getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// The real processor with its default patch holding an eight-note chord, driven as a host
// drives it: 128-sample blocks at 48 kHz, back to back. The counter is the audio thread's share
// of one core in real time (a spectral renderer's own thread not counted).
// Argument: 0 granular, 1 spectral, 2 transwave, 3 the direct engine (the bypass).
void processorDefaultPatchChord (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const int engine = (int) state.range (0);
    const double seconds = 20.0;
    static const auto sample = stereoNoise (6);

    QuendralAudioProcessor processor;
    setParameter (processor, "layer1.engine.mode", (float) juce::jmin (engine, 2));
    setParameter (processor, "layer1.sample.bypassEngine", engine == 3 ? 1.0f : 0.0f);
    processor.prepareToPlay (benchRate, hostBlock);
    processor.sampleSlot.setSample (sample);

    juce::AudioBuffer<float> buffer (2, hostBlock);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        // Half a second to reach the steady load, then the measured stretch.
        for (int note = 60; note < 68; ++note)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        const int warmUp = (int) (0.5 * benchRate) / hostBlock;
        const int blocks = (int) (seconds * benchRate) / hostBlock;
        double cpu = 0.0;
        for (int b = 0; b < warmUp + blocks; ++b)
        {
            const double before = threadSeconds();
            processor.processBlock (buffer, midi);
            if (b >= warmUp)
                cpu += threadSeconds() - before;
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        state.counters["corePercent"] = 100.0 * cpu / (blocks * hostBlock / benchRate);
        state.SetIterationTime (cpu);
    }
}
} // namespace

BENCHMARK (processorDefaultPatchChord)
    ->ArgName ("engine")
    ->DenseRange (0, 3)
    ->Iterations (1)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);
