#include "BenchClock.h"
#include "engine/EffectsChain.h"
#include "engine/ReverbProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <algorithm>
#include <map>
#include <vector>

namespace
{
constexpr double benchRate = 48000.0;

// Responses are written once into a folder that is removed at exit.
struct BenchFolder
{
    BenchFolder()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("quendral-reverb-bench", "");
        folder.createDirectory();
    }
    ~BenchFolder() { folder.deleteRecursively(); }
    juce::File folder;
};

juce::File benchFolder()
{
    static const BenchFolder folder;
    return folder.folder;
}

// A stereo decaying-noise response falling 60 dB over its length, written once per length.
juce::File responseFile (int lengthMs)
{
    static std::map<int, juce::File> files;
    if (auto found = files.find (lengthMs); found != files.end())
        return found->second;

    const int length = (int) std::lround (lengthMs * 0.001 * benchRate);
    juce::AudioBuffer<float> ir (2, length);
    juce::Random random (lengthMs);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            ir.setSample (ch, i,
                          (random.nextFloat() * 2.0f - 1.0f) * 0.3f *
                              (float) std::exp (-6.9 * i / (double) length));

    const auto file = benchFolder().getChildFile ("ir-" + juce::String (lengthMs) + ".wav");
    juce::WavAudioFormat wav;
    if (auto stream = std::make_unique<juce::FileOutputStream> (file); stream->openedOk())
        if (std::unique_ptr<juce::AudioFormatWriter> writer {
                wav.createWriterFor (stream.get(), benchRate, 2, 24, {}, 0) })
        {
            stream.release();
            writer->writeFromAudioSampleBuffer (ir, 0, length);
        }

    files[lengthMs] = file;
    return file;
}

Quendral::LayerParams convolutionParams()
{
    Quendral::LayerParams params;
    params.reverbEnabled = true;
    params.reverbEngine = 1;
    params.reverbMix = 0.35f;
    params.reverbTrim = false;
    return params;
}

// Loads the response and runs the swap to its end, so that the loop measures the steady state.
bool loadResponse (Quendral::ReverbProcessor& reverb, int lengthMs, const Quendral::LayerParams& params,
                   int blockSize)
{
    if (reverb.requestImpulse (responseFile (lengthMs), true, lengthMs * 0.001, 1.0f).failed())
        return false;

    juce::AudioBuffer<float> block (2, blockSize);
    for (int i = 0; i < 20000 && !reverb.isImpulseResponseReady(); ++i)
    {
        block.clear();
        reverb.process (block, params);
        reverb.service();
        if (!reverb.isImpulseResponseReady())
            juce::Thread::sleep (1);
    }

    for (int i = 0; i < (int) (0.3 * benchRate) / blockSize; ++i)
    {
        block.clear();
        reverb.process (block, params);
    }
    return reverb.isImpulseResponseReady();
}

// The third benchmark argument. zita runs its workers freely, as in a host; "zitaSync" waits for
// them in every cycle, so all of their work falls inside the measured loop.
enum Backend
{
    framework = 0,
    zita = 1,
    zitaSync = 2
};

void useBackend (benchmark::State& state, Quendral::ReverbProcessor& reverb, int backend)
{
    using Quendral::ImpulseEngine;
    if (backend == framework)
    {
        state.SetLabel ("juce");
        return;
    }

    reverb.setConvolutionBackend (ImpulseEngine::Backend::zita, backend == zitaSync);
    const juce::String policy =
        Quendral::ZitaConvolutionEngine::workersRunRealtime() ? "SCHED_FIFO" : "SCHED_OTHER";
    state.SetLabel ((backend == zitaSync ? "zitaSync " : "zita ") + policy.toStdString());
}

juce::AudioBuffer<float> noiseBlock (int blockSize)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::Random random (3);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (ch, i, random.nextFloat() - 0.5f);
    return buffer;
}

// "rt" is the process CPU time of all threads over audio time (rt=50m is 5 % of one core);
// "worst" and "p999" are the slowest block and the 99.9th percentile of blocks, each over the
// block's real-time budget (wall clock, so a loaded machine shows in them, and so do zitaSync's
// waits); "audioWorst" and "audioP999" the same for the calling thread's own CPU time.
template <typename Process> void measure (benchmark::State& state, int blockSize, Process&& process)
{
    std::vector<double> seconds, audioSeconds;
    seconds.reserve (1 << 20);
    audioSeconds.reserve (1 << 20);

    for (auto _ : state)
    {
        const auto begin = std::chrono::steady_clock::now();
        const double threadBegin = quendral::bench::threadSeconds();
        process();
        if (seconds.size() < seconds.capacity())
        {
            audioSeconds.push_back (quendral::bench::threadSeconds() - threadBegin);
            seconds.push_back (
                std::chrono::duration<double> (std::chrono::steady_clock::now() - begin).count());
        }
    }

    const double budget = blockSize / benchRate;
    std::sort (seconds.begin(), seconds.end());
    std::sort (audioSeconds.begin(), audioSeconds.end());
    if (!audioSeconds.empty())
    {
        state.counters["audioWorst"] = audioSeconds.back() / budget;
        state.counters["audioP999"] =
            audioSeconds[(size_t) ((double) (audioSeconds.size() - 1) * 0.999)] / budget;
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["rt"] = benchmark::Counter ((double) state.iterations() * blockSize / benchRate,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (!seconds.empty())
    {
        state.counters["worst"] = seconds.back() / budget;
        state.counters["p999"] = seconds[(size_t) ((double) (seconds.size() - 1) * 0.999)] / budget;
    }
}

// Args: response length in ms, block size, backend. The framework's engine with its generic FFT,
// or zita-convolver.
void ReverbConvolution (benchmark::State& state)
{
    // The reverb's timer wants a message manager; this thread plays the message thread and calls
    // the reverb's service itself.
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::ScopedNoDenormals noDenormals;
    const int lengthMs = (int) state.range (0);
    const int blockSize = (int) state.range (1);

    Quendral::ReverbProcessor reverb;
    reverb.prepare (benchRate, blockSize, 2);
    useBackend (state, reverb, (int) state.range (2));
    const auto params = convolutionParams();
    if (!loadResponse (reverb, lengthMs, params, blockSize))
    {
        state.SkipWithError ("the impulse response did not load");
        return;
    }

    const auto input = noiseBlock (blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    measure (state, blockSize,
             [&]
             {
                 buffer.makeCopyOf (input, true);
                 reverb.process (buffer, params);
                 benchmark::DoNotOptimize (buffer.getReadPointer (0));
             });
}

// Args: block size, backend. LP 24 with drive, the delay at feedback 0.95 and a 3 s stereo convolution.
void ReverbWholeChain (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::ScopedNoDenormals noDenormals;
    const int blockSize = (int) state.range (0);

    Quendral::EffectsChain chain;
    chain.prepare (benchRate, blockSize, 2);
    useBackend (state, chain.reverb, (int) state.range (1));

    auto params = convolutionParams();
    params.filterEnabled = true;
    params.filterType = Quendral::LayerFilter::lowPass24;
    params.filterCutoff = 1500.0f;
    params.filterResonance = 2.0f;
    params.filterDrive = 12.0f;
    params.delayEnabled = true;
    params.delayFeedback = 0.95f;
    params.delayPingPong = true;
    params.delayMix = 0.4f;

    if (!loadResponse (chain.reverb, 3000, params, blockSize))
    {
        state.SkipWithError ("the impulse response did not load");
        return;
    }

    const auto input = noiseBlock (blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    measure (state, blockSize,
             [&]
             {
                 buffer.makeCopyOf (input, true);
                 chain.process (buffer, params, 120.0);
                 benchmark::DoNotOptimize (buffer.getReadPointer (0));
             });
}

// Args: block size, room model.
void ReverbAlgorithmic (benchmark::State& state)
{
    const juce::ScopedNoDenormals noDenormals;
    const int blockSize = (int) state.range (0);

    Quendral::ReverbProcessor reverb;
    reverb.prepare (benchRate, blockSize, 2);
    Quendral::LayerParams params;
    params.reverbEnabled = true;
    params.reverbModel = (int) state.range (1);
    params.reverbMix = 0.35f;

    const auto input = noiseBlock (blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    measure (state, blockSize,
             [&]
             {
                 buffer.makeCopyOf (input, true);
                 reverb.process (buffer, params);
                 benchmark::DoNotOptimize (buffer.getReadPointer (0));
             });
}

void convolutionArgs (benchmark::internal::Benchmark* b)
{
    for (const int lengthMs : { 1000, 3000, 10000, 14990 })
        for (const int blockSize : { 32, 128, 512 })
            for (const int backend : { framework, zita, zitaSync })
                b->Args ({ lengthMs, blockSize, backend });
}

void chainArgs (benchmark::internal::Benchmark* b)
{
    for (const int blockSize : { 32, 512 })
        for (const int backend : { framework, zita, zitaSync })
            b->Args ({ blockSize, backend });
}
} // namespace

BENCHMARK (ReverbConvolution)
    ->Apply (convolutionArgs)
    ->MeasureProcessCPUTime()
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (ReverbWholeChain)->Apply (chainArgs)->MeasureProcessCPUTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (ReverbAlgorithmic)->Args ({ 32, 1 })->Args ({ 512, 1 })->Args ({ 512, 4 });
