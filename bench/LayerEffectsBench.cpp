/*
 * Measures the CPU cost of the layer filter, the layer delay and the two in series on stereo
 * noise. Each benchmark prepares its effects once and keeps them for the whole run, so whatever
 * they hold carries on from block to block. Every iteration copies the same noise into a working
 * buffer and processes it in place; that copy is part of the timed work. After the loop,
 * reportRealTime turns the iteration count into throughput and a real-time share.
 */
#include "engine/LayerDelay.h"
#include "engine/LayerFilter.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double benchRate = 48000.0;

juce::AudioBuffer<float> noiseBlock (int blockSize)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    // The fixed seed gives every run the same input, with values in [-0.5, 0.5).
    juce::Random random (3);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (ch, i, random.nextFloat() - 0.5f);
    return buffer;
}

// The counter "rt" is CPU time over audio time for stereo at 48 kHz (printed with SI
// prefixes: rt=2.5m is 0.25 % of one core).
void reportRealTime (benchmark::State& state, int blockSize)
{
    state.SetItemsProcessed (state.iterations() * blockSize);
    // kIsRate divides the audio seconds by the CPU time and kInvert turns the quotient over. For
    // example, 1000 blocks of 512 are about 10.67 s of audio; if they take 0.0267 s of CPU, rt is
    // 0.0025. Call this after the timing loop, when the iteration count is complete.
    state.counters["rt"] = benchmark::Counter ((double) state.iterations() * blockSize / benchRate,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Args: block size, filter type; the cutoff moves every block, as under modulation.
void layerFilter (benchmark::State& state)
{
    const juce::ScopedNoDenormals noDenormals;
    const int blockSize = (int) state.range (0);

    Quendral::LayerFilter filter;
    filter.prepare (benchRate, blockSize, 2);

    Quendral::LayerParams params;
    params.filterEnabled = true;
    params.filterType = (int) state.range (1);
    params.filterResonance = 4.0f;
    params.filterDrive = 12.0f;

    const auto input = noiseBlock (blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    int block = 0;

    for (auto _ : state)
    {
        // The filter overwrites the buffer, so without this refill each block would filter the
        // previous output instead of fresh noise. Passing true lets the copy reuse the existing
        // allocation.
        buffer.makeCopyOf (input, true);
        // The cutoff climbs from 200 to 3350 in steps of 50 (200 + 50 * 63), then drops back to
        // 200 on the 65th block.
        params.filterCutoff = 200.0f + 50.0f * (float) (block++ % 64);
        filter.process (buffer, params);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    reportRealTime (state, blockSize);
}

// Args: block size, ping-pong; feedback 0.95 keeps the saturating path busy.
void layerDelay (benchmark::State& state)
{
    // Flushes denormals to zero on this thread while the benchmark runs, so very small values in
    // the feedback path cannot slow the arithmetic and distort the timing.
    const juce::ScopedNoDenormals noDenormals;
    const int blockSize = (int) state.range (0);

    Quendral::LayerDelay delay;
    delay.prepare (benchRate);

    Quendral::LayerParams params;
    params.delayEnabled = true;
    params.delayTempoSync = true;
    params.delayDivision = 3;
    params.delayModifier = 1;
    params.delayFeedback = 0.95f;
    params.delayPingPong = state.range (1) != 0;
    params.delayMix = 0.4f;

    const auto input = noiseBlock (blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);

    for (auto _ : state)
    {
        buffer.makeCopyOf (input, true);
        delay.process (buffer, params, 120.0);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    reportRealTime (state, blockSize);
}

// Filter (LP 24 with drive) into the delay, as the effects chain runs them.
void layerFilterAndDelay (benchmark::State& state)
{
    const juce::ScopedNoDenormals noDenormals;
    const int blockSize = (int) state.range (0);

    Quendral::LayerFilter filter;
    filter.prepare (benchRate, blockSize, 2);
    Quendral::LayerDelay delay;
    delay.prepare (benchRate);

    Quendral::LayerParams params;
    params.filterEnabled = true;
    params.filterType = Quendral::LayerFilter::lowPass24;
    params.filterCutoff = 1500.0f;
    params.filterResonance = 2.0f;
    params.filterDrive = 12.0f;
    // Tempo sync, division and modifier keep their LayerParams defaults here, whereas layerDelay
    // sets them, so the two delay costs are not strictly like for like.
    params.delayEnabled = true;
    params.delayFeedback = 0.95f;
    params.delayPingPong = true;
    params.delayMix = 0.4f;

    const auto input = noiseBlock (blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);

    for (auto _ : state)
    {
        buffer.makeCopyOf (input, true);
        filter.process (buffer, params);
        delay.process (buffer, params, 120.0);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    reportRealTime (state, blockSize);
}

// Each pair is read back as range (0), the block size, and range (1), the filter type, so the
// order matters; two sizes by four types give eight runs.
void filterArgs (benchmark::internal::Benchmark* b)
{
    for (const int blockSize : { 32, 512 })
        for (const int type : { Quendral::LayerFilter::lowPass12, Quendral::LayerFilter::lowPass24,
                                Quendral::LayerFilter::notch24, Quendral::LayerFilter::combPlus })
            b->Args ({ blockSize, type });
}
} // namespace

BENCHMARK (layerFilter)->Apply (filterArgs);
BENCHMARK (layerDelay)->Args ({ 32, 0 })->Args ({ 32, 1 })->Args ({ 512, 0 })->Args ({ 512, 1 });
BENCHMARK (layerFilterAndDelay)->Arg (32)->Arg (512);
