#include "engine/OutputLimiter.h"

#include <benchmark/benchmark.h>

namespace
{
// One stereo block at 48 kHz of loud noise, so the gain computer attacks, releases and
// rescans its window as it would on a clipping mix.
void limitStereoBlock (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);

    Quendral::OutputLimiter limiter;
    limiter.prepare (48000.0);

    juce::Random random (1);
    juce::AudioBuffer<float> source (2, blockSize);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            source.setSample (ch, i, 3.0f * (2.0f * random.nextFloat() - 1.0f));

    juce::AudioBuffer<float> buffer (2, blockSize);

    for (auto _ : state)
    {
        // Refilling costs a memcpy, far below the limiter's per-sample work, and is cheaper to
        // leave in the timing than pausing the clock twice per block.
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, source, ch, 0, blockSize);

        limiter.process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}
} // namespace

BENCHMARK (limitStereoBlock)->Arg (32)->Arg (512);
