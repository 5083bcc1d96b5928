// The editor's message-thread cost while it plays: the default window with the ENGINE page in front,
// a chord held on a real-time audio thread, the message loop running as a host's would. Reports the
// message thread's share of one core. Needs a display (run under xvfb-run -a); skipped without one.

#include "core/QuendralAudioProcessor.h"
#include "editor/QuendralAudioProcessorEditor.h"
#include "EditorPlayingCost.h"
#include "support/GuiTestSupport.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <time.h>

namespace
{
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

        auto editor = quendral::bench::openEditorWindow (*processor);
        if (auto* window = editor.get())
        {
            window->controlTabs.setCurrentTabIndex (juce::jmax (0, tabIndex));
            window->controlTabs.setVisible (tabIndex != noPages);
        }
        quendral::test::pumpMessages (500);

        const double share = quendral::bench::messageThreadShareWhilePlaying (*processor, rate, blockSize,
                                                                              seconds, { 60, 64, 67, 71 });
        editor.reset();
        processor->releaseResources();
        processor.reset();

        state.counters["messageThreadCorePercent"] = share;
        state.SetIterationTime (seconds);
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
