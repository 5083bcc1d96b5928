#include "BenchClock.h"
#include "BenchSamples.h"
#include "core/QuendralAudioProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <ctime>
#include <vector>

namespace
{
constexpr double benchRate = 48000.0;
constexpr int hostBlock = 128;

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
    const double seconds = 10.0;
    static const auto sample = quendral::bench::stereoNoise (6, 11);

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
        std::vector<double> blockSeconds;
        blockSeconds.reserve ((size_t) blocks);
        double cpu = 0.0;
        for (int b = 0; b < warmUp + blocks; ++b)
        {
            const double before = quendral::bench::threadSeconds();
            processor.processBlock (buffer, midi);
            const double spent = quendral::bench::threadSeconds() - before;
            if (b >= warmUp)
            {
                cpu += spent;
                blockSeconds.push_back (spent);
            }
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        // The median block resists the other loads of a shared machine; the mean is the total.
        std::nth_element (blockSeconds.begin(), blockSeconds.begin() + blocks / 2, blockSeconds.end());
        const double budget = hostBlock / benchRate;
        state.counters["corePercent"] = 100.0 * cpu / (blocks * budget);
        state.counters["medianBlockCorePercent"] = 100.0 * blockSeconds[(size_t) blocks / 2] / budget;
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
