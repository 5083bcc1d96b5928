/*
 * Measures what spectral rendering costs, first in isolation and then in the threaded engine. The
 * hop benchmark calls the frame processor back to back on one thread and relates the elapsed time
 * to the audio produced. The real-time benchmark paces the engine block by block against the
 * steady clock and splits CPU time between the calling thread and the rest of the process. Both
 * play four seconds of seeded stereo noise, so runs see the same input.
 */
#include "core/LayerParams.h"
#include "engine/SampleData.h"
#include "engine/SpectralFrameProcessor.h"
#include "engine/SpectralStretchEngine.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <thread>

namespace
{
constexpr double benchRate = 48000.0;

std::shared_ptr<const Quendral::SampleData> stereoNoise (int seconds)
{
    auto sample = std::make_shared<Quendral::SampleData>();
    // Frames per channel: 4 s gives 192,000. The length stored below must match the buffer.
    const int frames = (int) benchRate * seconds;
    sample->buffer.setSize (2, frames);
    juce::Random random (7);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            sample->buffer.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);
    sample->sampleRate = benchRate;
    sample->lengthInSamples = frames;
    sample->numChannels = 2;
    sample->bitsPerSample = 24;
    return sample;
}

// The process clock sums the CPU time of all threads, the thread clock only that of the caller.
double cpuSeconds (clockid_t clock)
{
    timespec t {};
    clock_gettime (clock, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

// One renderer hop, stereo, with the heaviest settings: full smear and random phases. The
// counter is the share of one core that rendering takes at 48 kHz in real time.
void BM_SpectralHop (benchmark::State& state)
{
    const int choice = (int) state.range (0);
    static const auto sample = stereoNoise (4);

    Quendral::SpectralFrameProcessor fp;
    // The same index goes into the parameters below, so configuration and rendering agree on the
    // window.
    fp.configure (choice, benchRate, 512);
    fp.setSample (sample);

    Quendral::SpectralFrameProcessor::Params p;
    p.windowSize = choice;
    p.stretch = 8.0f;
    p.smear = 1.0f;
    p.phaseRandomness = 1.0f;
    fp.resetPosition (p);

    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        fp.renderHop (p);
        benchmark::DoNotOptimize (fp.getHopLeft()[0]);
    }
    const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    // Seconds of audio rendered: 1000 hops of 480 frames would be 10 s, and 0.2 s spent on them 2
    // % of a core.
    const double audio = (double) state.iterations() * fp.getHopSize() / benchRate;

    state.SetLabel ("N=" + std::to_string (fp.getFftSize()));
    state.counters["corePercentAt48k"] = audio > 0.0 ? 100.0 * elapsed / audio : 0.0;
}
BENCHMARK (BM_SpectralHop)->Arg (0)->Arg (1)->Arg (2);

// The threaded engine played in real time: the audio side sleeps until each block is due, as
// a device callback would come, and counts the blocks that came up short. Also reports the
// renderer's share of one core (process CPU time less the audio side's own).
void BM_SpectralRealTime (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    const double seconds = (double) state.range (1);
    static const auto sample = stereoNoise (4);

    Quendral::LayerParams params;
    params.engineMode = 1;
    params.spectralWindowSize = 2;
    params.spectralStretch = 8.0f;
    params.spectralSmear = 1.0f;
    params.spectralPhaseRandomness = 1.0f;

    for (auto _ : state)
    {
        // A new engine for each iteration; its setup comes before the clocks are read and so is
        // not counted.
        Quendral::SpectralStretchEngine engine;
        engine.prepare (benchRate, blockSize, 2);
        engine.setSample (sample);

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer noteOn, none;
        // Sent with block 0 only, and no note-off follows, so the note is held for the whole run.
        noteOn.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);

        // Rounded down: 60 s is 90,000 blocks of 32 frames, or 2812 of 1024.
        const auto blocks = (long) (seconds * benchRate / blockSize);
        const auto period = std::chrono::duration<double> (blockSize / benchRate);
        const auto start = std::chrono::steady_clock::now();
        const double processStart = cpuSeconds (CLOCK_PROCESS_CPUTIME_ID);
        const double threadStart = cpuSeconds (CLOCK_THREAD_CPUTIME_ID);
        long shortBlocks = 0;

        for (long b = 0; b < blocks; ++b)
        {
            // Due times count from the start, so a late wake-up does not shift later blocks; a
            // block already overdue runs at once.
            std::this_thread::sleep_until (
                start +
                std::chrono::duration_cast<std::chrono::steady_clock::duration> (period * (double) b));
            buffer.clear();
            engine.process (buffer, b == 0 ? noteOn : none, params);
            if (engine.takeUnderrun())
                ++shortBlocks;
        }

        const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        const double audioCpu = cpuSeconds (CLOCK_THREAD_CPUTIME_ID) - threadStart;
        // With 6.5 s of process time, 0.5 s of it on this thread, 6 s remain; over 60 s of wall
        // time that is a share of 0.1.
        const double rendererCpu = cpuSeconds (CLOCK_PROCESS_CPUTIME_ID) - processStart - audioCpu;
        state.counters["underrunBlocks"] = (double) shortBlocks;
        state.counters["rendererCoreShare"] = rendererCpu / wall;
        state.SetIterationTime (wall);
    }
}
// One iteration already plays a full minute, so the count is fixed at one.
BENCHMARK (BM_SpectralRealTime)
    ->Args ({ 32, 60 })
    ->Args ({ 1024, 60 })
    ->Iterations (1)
    ->UseManualTime()
    ->Unit (benchmark::kSecond);
} // namespace
