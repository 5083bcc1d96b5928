// The editor's message-thread cost while it plays: the default window with the ENGINE page in front,
// a chord held on a real-time audio thread, the message loop running as a host's would. Reports the
// message thread's share of one core. Needs a display (run under xvfb-run -a); skipped without one.

#include "core/QuendralAudioProcessor.h"
#include "editor/QuendralAudioProcessorEditor.h"
#include "support/GuiTestSupport.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <time.h>

namespace
{
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

juce::File writeFixtureSample()
{
    const auto file =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("bench-chord.wav");
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    std::unique_ptr<juce::AudioFormatWriter> writer (
        stream != nullptr ? wav.createWriterFor (stream.get(), 44100.0, 1, 16, {}, 0) : nullptr);
    if (writer == nullptr)
        return {};
    stream.release();
    juce::AudioBuffer<float> audio (1, 4 * 44100);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i,
                         0.4f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * i / 44100.0));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

constexpr int noPages = -1;

void BM_EditorRealTimeEnginePage (benchmark::State& state)
{
    const double seconds = (double) state.range (0);
    // A page index, or noPages to hide the control pages.
    const int tabIndex = (int) state.range (1);
    const juce::ScopedJuceInitialiser_GUI gui;
    quendral::test::installXErrorHandlers();
    if (!quendral::test::hasDisplay())
    {
        state.SkipWithError ("no display");
        return;
    }

    for (auto _ : state)
    {
        constexpr double rate = 48000.0;
        constexpr int blockSize = 512;
        auto processor = std::make_unique<QuendralAudioProcessor>();
        processor->prepareToPlay (rate, blockSize);
        processor->loadSampleAsync (writeFixtureSample());
        quendral::test::pumpUntil ([&] { return !processor->sampleLoading.load(); }, 10000);

        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
        editor->setSize (1120, 850);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        if (auto* window = dynamic_cast<QuendralAudioProcessorEditor*> (editor.get()))
        {
            window->controlTabs.setCurrentTabIndex (juce::jmax (0, tabIndex));
            window->controlTabs.setVisible (tabIndex != noPages);
        }
        quendral::test::pumpMessages (500);

        std::atomic<bool> running { true };
        std::thread audio (
            [&]
            {
                juce::AudioBuffer<float> buffer (2, blockSize);
                const auto period = std::chrono::duration<double> (blockSize / rate);
                const auto start = std::chrono::steady_clock::now();
                for (long b = 0; running.load(); ++b)
                {
                    juce::MidiBuffer midi;
                    if (b == 0)
                        for (int note : { 60, 64, 67, 71 })
                            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
                    std::this_thread::sleep_until (
                        start + std::chrono::duration_cast<std::chrono::steady_clock::duration> (period *
                                                                                                 (double) b));
                    buffer.clear();
                    processor->processBlock (buffer, midi);
                }
            });

        const auto wallStart = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuSeconds();
        quendral::test::pumpMessages ((int) (seconds * 1000.0));
        const double cpu = threadCpuSeconds() - cpuStart;
        const double wall =
            std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();

        running = false;
        audio.join();
        editor.reset();
        processor->releaseResources();
        processor.reset();

        state.counters["messageThreadCorePercent"] = 100.0 * cpu / wall;
        state.SetIterationTime (wall);
    }
}
BENCHMARK (BM_EditorRealTimeEnginePage)
    ->Args ({ 10, Quendral::ControlTabs::engineIndex })
    ->Args ({ 10, Quendral::ControlTabs::modulationIndex })
    ->Args ({ 10, noPages })

    ->Iterations (1)
    ->UseManualTime()
    ->Unit (benchmark::kSecond);
} // namespace
