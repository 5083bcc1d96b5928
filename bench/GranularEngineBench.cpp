#include "core/LayerParams.h"
#include "engine/DirectSampleEngine.h"
#include "engine/GranularEngine.h"
#include "engine/SampleData.h"

#include "BenchClock.h"
#include "BenchSamples.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace
{
constexpr double benchRate = 48000.0;

// Holds eight notes and renders blocks of the given size; reports seconds of audio per CPU
// second and the slowest block against the block's real-time budget: on the wall clock, and
// over a further two seconds in the thread's own CPU time (slowest and 99th percentile), which
// preemption by the other loads of a shared machine does not inflate.
template <typename Engine> void renderHeldChord (benchmark::State& state, const Quendral::LayerParams& params)
{
    const int blockSize = (int) state.range (0);
    static const auto sample = quendral::bench::stereoNoise (10, 42);

    Engine engine;
    engine.prepare (benchRate, blockSize, 2);
    engine.setSample (sample);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer chord, none;
    for (int note = 60; note < 68; ++note)
        chord.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);

    // Half a second first, so that every voice has reached its steady load.
    engine.process (buffer, chord, params);
    for (int i = 0; i < (int) (0.5 * benchRate) / blockSize; ++i)
    {
        buffer.clear();
        engine.process (buffer, none, params);
    }

    double worst = 0.0;
    for (auto _ : state)
    {
        buffer.clear();
        const auto start = std::chrono::steady_clock::now();
        engine.process (buffer, none, params);
        const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        worst = std::max (worst, elapsed);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    std::vector<double> cpuSeconds ((size_t) (2.0 * benchRate) / (size_t) blockSize);
    for (auto& spent : cpuSeconds)
    {
        buffer.clear();
        const double before = quendral::bench::threadSeconds();
        engine.process (buffer, none, params);
        spent = quendral::bench::threadSeconds() - before;
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    std::sort (cpuSeconds.begin(), cpuSeconds.end());

    const double audioSeconds = (double) state.iterations() * blockSize / benchRate;
    state.counters["audio_s_per_cpu_s"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    state.counters["worst_block_us"] = worst * 1.0e6;
    state.counters["worst_block_cpu_us"] = cpuSeconds.back() * 1.0e6;
    state.counters["p99_block_cpu_us"] = cpuSeconds[cpuSeconds.size() * 99 / 100] * 1.0e6;
    state.counters["block_budget_us"] = blockSize / benchRate * 1.0e6;
}

// The granular engine at its heaviest: 8 voices x 24 grains of 2000 ms, every jitter at its
// maximum, full stereo spread, grains in both directions, scanning. The second argument is
// the reloop amount in percent: 100 puts half of the region into the loop seam, whose reads
// take two taps each.
void granularMaximum (benchmark::State& state)
{
    Quendral::LayerParams params;
    params.grainSize = 2000.0f;
    params.grainDensity = 100.0f;
    params.grainScanRate = 1.0f;
    params.grainPositionJitter = 1.0f;
    params.grainPitchJitter = 24.0f;
    params.grainReverseProbability = 0.5f;
    params.grainStereoSpread = 1.0f;
    params.reloop = (float) state.range (1) / 100.0f;
    renderHeldChord<Quendral::GranularEngine> (state, params);
}

// The direct engine with eight looping voices crossing the loop seam.
void directEightLoopingVoices (benchmark::State& state)
{
    Quendral::LayerParams params;
    params.sampleStart = 0.1f;
    params.sampleEnd = 0.12f;
    params.reloop = 1.0f;
    renderHeldChord<Quendral::DirectSampleEngine> (state, params);
}
} // namespace

BENCHMARK (granularMaximum)->Args ({ 32, 0 })->Args ({ 512, 0 })->Args ({ 512, 100 });
BENCHMARK (directEightLoopingVoices)->Arg (32)->Arg (512);
