/*
 * Times asynchronous sample loads on ten-minute audio files generated on first use. Both
 * benchmarks go through loadAndWait, which starts a load and pumps JUCE messages on the calling
 * thread until the completion has run. The seconds it returns are handed to the library as manual
 * time, so writing the fixture and other setup stay out of the result. One benchmark loads a whole
 * file; the other measures how soon a new request is answered while a decode is running.
 */
#include "engine/SampleLoadService.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <chrono>

namespace
{
using Clock = std::chrono::steady_clock;

// Ten minutes of stereo 24-bit audio at 48 kHz, written once per run.
juce::File longFixture (bool flac)
{
    // Static, so later calls get the same folder and find the file already written.
    static const auto folder = juce::File::createTempFile ("quendral-load-bench");
    const auto file = folder.getChildFile (flac ? "ten-minutes.flac" : "ten-minutes.wav");
    if (file.existsAsFile())
        return file;

    folder.createDirectory();
    std::unique_ptr<juce::AudioFormat> format;
    if (flac)
        format = std::make_unique<juce::FlacAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();

    auto stream = file.createOutputStream();
    // The writer takes over the stream and finishes the file when it is destroyed on return,
    // before a load opens it.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.release(), 48000.0, 2, 24, {}, 0));

    // One second per block: 600 blocks make 28,800,000 frames without holding them all in memory.
    constexpr int blockFrames = 48000;
    juce::AudioBuffer<float> block (2, blockFrames);
    juce::Random random (3);
    for (int second = 0; second < 600; ++second)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockFrames; ++i)
                block.setSample (ch, i,
                                 0.4f * std::sin (0.05f * (float) i * (float) (ch + 1)) +
                                     0.05f * (random.nextFloat() - 0.5f));
        writer->writeFromAudioSampleBuffer (block, 0, blockFrames);
    }
    return file;
}

// Waits on the message thread for the service's completion and returns the seconds it took.
double loadAndWait (Quendral::SampleLoadService& service, const juce::File& file, bool& ok)
{
    // The callback captures these by reference; the loop below keeps them alive until it has run.
    // A failed load must also call back, with a null sample, or the wait never ends.
    bool done = false;
    ok = false;
    const auto start = Clock::now();
    service.loadAsync (file,
                       [&] (std::shared_ptr<const Quendral::SampleData> sample, juce::String)
                       {
                           ok = sample != nullptr;
                           done = true;
                       });
    while (!done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

    return std::chrono::duration<double> (Clock::now() - start).count();
}

void loadTenMinutes (benchmark::State& state)
{
    // Declared before the service, so it is destroyed after it.
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto file = longFixture (state.range (0) != 0);
    Quendral::SampleLoadService service;

    for (auto _ : state)
    {
        bool ok = false;
        state.SetIterationTime (loadAndWait (service, file, ok));
        if (!ok)
            state.SkipWithError ("load failed");
    }
    // Seconds of audio loaded per second of manual time: two loads of 1.5 s each give 1200 / 3 =
    // 400.
    state.counters["audioSecondsPerSecond"] =
        benchmark::Counter (600.0 * (double) state.iterations(), benchmark::Counter::kIsRate);
}

// A second request while a long load runs: the first must stop at its next chunk, so the second
// (a missing file, answered at once) arrives within about one chunk's decode time.
void supersedeARunningLoad (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto file = longFixture (false);

    Quendral::SampleLoadService service;
    bool warm = false;
    const double fullLoad = loadAndWait (service, file, warm);
    // One chunk's share of the full load: 2.88 s with 48000-frame chunks would give 4.8 ms.
    const double chunkSeconds = fullLoad * Quendral::SampleLoadService::chunkFrames / (600.0 * 48000.0);

    for (auto _ : state)
    {
        bool firstDelivered = false;
        service.loadAsync (file, [&] (std::shared_ptr<const Quendral::SampleData>, juce::String)
                           { firstDelivered = true; });
        juce::Thread::sleep (50); // let the first decode get going

        bool ok = false;
        // ok stays unchecked, since a missing file is expected to fail; only the time to the
        // answer counts.
        const double seconds = loadAndWait (service, file.getSiblingFile ("missing.wav"), ok);
        state.SetIterationTime (seconds);
        if (firstDelivered)
            state.SkipWithError ("the superseded load was delivered");
    }
    state.counters["chunkSeconds"] = chunkSeconds;
}
} // namespace

BENCHMARK (loadTenMinutes)
    ->Name ("SampleLoad/TenMinutesWav")
    ->Arg (0)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond)
    ->Iterations (2);
BENCHMARK (loadTenMinutes)
    ->Name ("SampleLoad/TenMinutesFlac")
    ->Arg (1)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond)
    ->Iterations (2);
BENCHMARK (supersedeARunningLoad)
    ->Name ("SampleLoad/SupersedeRunning")
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond)
    ->Iterations (3);
