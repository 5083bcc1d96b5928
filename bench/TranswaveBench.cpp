#include "core/LayerParams.h"
#include "engine/SampleData.h"
#include "engine/TranswaveEngine.h"
#include "engine/TranswaveTables.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace
{
constexpr int blockSize = 64;
constexpr int chordNotes[] = { 21, 33, 45, 57, 69, 81, 93, 108 };

std::shared_ptr<const Quendral::SampleData> stereoNoise()
{
    static const auto sample = []
    {
        auto s = std::make_shared<Quendral::SampleData>();
        const int frames = 96000;
        s->buffer.setSize (2, frames);
        juce::Random random (42);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < frames; ++i)
                s->buffer.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);
        s->sampleRate = 48000.0;
        s->lengthInSamples = frames;
        s->numChannels = 2;
        s->bitsPerSample = 24;
        return std::shared_ptr<const Quendral::SampleData> (s);
    }();
    return sample;
}

double seconds (std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - since).count();
}

// Block times of a run. The slowest block of a long run on a shared machine is often a
// preemption, so the 99.9th percentile is reported beside it.
struct BlockTimes
{
    std::vector<double> seconds;

    BlockTimes() { seconds.reserve (1 << 20); }
    void add (double s)
    {
        if (seconds.size() < seconds.capacity())
            seconds.push_back (s);
    }
};

void reportBlocks (benchmark::State& state, double rate, BlockTimes& times)
{
    auto& s = times.seconds;
    if (s.empty())
        return;

    std::sort (s.begin(), s.end());
    const double budget = blockSize / rate;
    const double p999 = s[(size_t) ((double) (s.size() - 1) * 0.999)];
    state.counters["audio_s_per_cpu_s"] =
        benchmark::Counter ((double) s.size() * blockSize / rate, benchmark::Counter::kIsRate);
    state.counters["worst_block_us"] = s.back() * 1.0e6;
    state.counters["worst_block_pct"] = 100.0 * s.back() / budget;
    state.counters["p999_block_pct"] = 100.0 * p999 / budget;
}

// The heaviest steady load: eight voices from note 21 to 108 on a stereo sample, the scan at
// one of its extremes and the position swept through the sample eight times a second, so that
// every period selects new cycles. Args: morph, output rate, cycle length, scan.
void transwaveSwept (benchmark::State& state)
{
    const auto rate = (double) state.range (1);
    Quendral::LayerParams params;
    params.transwaveMorph = (int) state.range (0);
    params.transwaveCycle = (float) state.range (2);
    params.transwaveScan = (float) state.range (3);
    params.transwaveSeam = 0.15f;
    params.attack = 0.0f;

    Quendral::TranswaveEngine engine;
    engine.prepare (rate, blockSize, 2);
    engine.setSample (stereoNoise());

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer chord, none;
    for (const int note : chordNotes)
        chord.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);

    long block = 0;
    const auto sweep = [&]
    {
        const double t = (double) (block++ * blockSize) / rate * 8.0; // eight sweeps a second
        params.transwavePosition = (float) std::abs (2.0 * (t - std::floor (t)) - 1.0);
    };

    buffer.clear();
    engine.process (buffer, chord, params);
    for (int i = 0; i < (int) (0.5 * rate) / blockSize; ++i) // every voice at its steady load
    {
        sweep();
        buffer.clear();
        engine.process (buffer, none, params);
    }

    BlockTimes times;
    for (auto _ : state)
    {
        sweep();
        buffer.clear();
        const auto start = std::chrono::steady_clock::now();
        engine.process (buffer, none, params);
        times.add (seconds (start));
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    reportBlocks (state, rate, times);
}

void sweptArguments (benchmark::internal::Benchmark* b)
{
    for (const int morph : { 0, 1, 2 })
        for (const int rate : { 44100, 96000 })
            for (const int cycle : { 16, 2048 })
                for (const int scan : { -4, 4 })
                    b->Args ({ morph, rate, cycle, scan });
    b->ArgNames ({ "morph", "rate", "cycle", "scan" });
}
BENCHMARK (transwaveSwept)->Apply (sweptArguments);

// Eight note-ons in one block, between two cycles of a stereo sample: every voice needs its
// first tables, the first one all six transforms. Each iteration strikes the chord afresh
// and times its first 32 blocks. Beside the slowest block of the run, which on a shared
// machine is mostly a preemption, the worst block position after the strike is reported by
// its median over the iterations. Args: output rate.
void transwaveChordOnset (benchmark::State& state)
{
    constexpr int blocksTimed = 32;
    const auto rate = (double) state.range (0);
    Quendral::LayerParams params;
    params.transwaveMorph = 2;
    params.transwaveCycle = 2048.0f;
    params.transwavePosition = 0.5f;
    params.attack = 0.0f;
    params.release = 0.0f;

    Quendral::TranswaveEngine engine;
    engine.prepare (rate, blockSize, 2);
    engine.setSample (stereoNoise());

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer chord, release, none;
    for (const int note : chordNotes)
        chord.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
    release.addEvent (juce::MidiMessage::allNotesOff (1), 0);

    BlockTimes times;
    std::vector<std::vector<double>> byPosition (blocksTimed);
    for (auto& position : byPosition)
        position.reserve (1 << 16);

    for (auto _ : state)
    {
        for (int i = 0; i < blocksTimed; ++i)
        {
            buffer.clear();
            const auto start = std::chrono::steady_clock::now();
            engine.process (buffer, i == 0 ? chord : none, params);
            const double elapsed = seconds (start);
            times.add (elapsed);
            if (byPosition[(size_t) i].size() < byPosition[(size_t) i].capacity())
                byPosition[(size_t) i].push_back (elapsed);
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));

        state.PauseTiming();
        for (int i = 0; i < 8; ++i) // let the credit recover, as between real chords
        {
            buffer.clear();
            engine.process (buffer, i == 0 ? release : none, params);
        }
        state.ResumeTiming();
    }

    double worstMedian = 0.0;
    int worstPosition = 0;
    for (int i = 0; i < blocksTimed; ++i)
    {
        auto& v = byPosition[(size_t) i];
        if (v.empty())
            continue;
        std::nth_element (v.begin(), v.begin() + (long) v.size() / 2, v.end());
        if (v[v.size() / 2] > worstMedian)
        {
            worstMedian = v[v.size() / 2];
            worstPosition = i;
        }
    }

    reportBlocks (state, rate, times);
    state.counters["worst_median_block_pct"] = 100.0 * worstMedian * rate / blockSize;
    state.counters["worst_median_block_index"] = worstPosition;
}
BENCHMARK (transwaveChordOnset)->Arg (44100)->Arg (96000)->ArgName ("rate");

// One unit of table work: a channel's analysis (cycle read, forward transform, magnitudes and
// phases) and a channel's synthesis (bins, inverse transform).
void transwaveTableUnit (benchmark::State& state)
{
    const auto sample = stereoNoise();
    auto tables = std::make_unique<Quendral::TranswaveTables>();
    Quendral::TranswaveSource source;
    source.channels[0] = sample->buffer.getReadPointer (0);
    source.numChannels = 1;
    source.last = sample->lengthInSamples - 1;

    double start = 0.0;
    const Quendral::TranswaveEngine::CyclePair pair { 0.0, 2048.0, 2048.0, 2048.0, 0.4f };
    tables->buildTables (0, pair, 0.15, 1023, source);
    for (auto _ : state)
    {
        if (state.range (0) == 0)
        {
            start = start > 80000.0 ? 0.0 : start + 777.0;
            benchmark::DoNotOptimize (tables->analyseCycle (source, { start, 1024.0 }, 0.15));
        }
        else
        {
            tables->buildTables (1, pair, 0.15, 1023, source); // both analyses cached
        }
    }
}
BENCHMARK (transwaveTableUnit)->Arg (0)->Arg (1)->ArgName ("synthesis");
} // namespace
