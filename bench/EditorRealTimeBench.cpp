// The editor's message-thread cost while it plays: the default window with the ENGINE page in front,
// a chord held on a real-time audio thread. Reports the message thread's share of one core twice:
// messageThreadCorePercent with the message loop blocking as a real program's does, and
// pollingLoopCorePercent under the tests' polling pump (which costs a few percent by itself; the
// empty-window row shows how much). Needs a display (run under xvfb-run -a); skipped without one.

#include "core/QuendralAudioProcessor.h"
#include "editor/QuendralAudioProcessorEditor.h"
#include "EditorPlayingCost.h"
#include "support/GuiTestSupport.h"

#include <benchmark/benchmark.h>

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
    if (!quendral::bench::displayReady (state))
        return;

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

        const auto cost = quendral::bench::messageThreadShareWhilePlaying (*processor, rate, blockSize,
                                                                           seconds, { 60, 64, 67, 71 });
        editor.reset();
        processor->releaseResources();
        processor.reset();

        quendral::bench::reportCost (state, cost.blockingLoop, cost.pollingLoop);
        state.SetIterationTime (2.0 * seconds);
    }
}
BENCHMARK (BM_EditorRealTimeEnginePage)
    ->Args ({ 10, Quendral::ControlTabs::engineIndex })
    ->Args ({ 10, Quendral::ControlTabs::modulationIndex })
    ->Args ({ 10, noPages })

    ->Iterations (1)
    ->UseManualTime()
    ->Unit (benchmark::kSecond);

// The floor under the figures above: an empty window of the same size, each message loop alone.
void BM_EditorRealTimeEmptyWindow (benchmark::State& state)
{
    const double seconds = (double) state.range (0);
    const juce::ScopedJuceInitialiser_GUI gui;
    if (!quendral::bench::displayReady (state))
        return;

    for (auto _ : state)
    {
        juce::Component window;
        window.setSize (1120, 850);
        window.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        window.setVisible (true);
        quendral::test::pumpMessages (500);

        using quendral::bench::MessageLoop;
        const auto polling = quendral::bench::messageThreadShare (seconds, MessageLoop::polling);
        const auto blocking = quendral::bench::messageThreadShare (seconds, MessageLoop::blocking);
        quendral::bench::reportCost (state, blocking, polling);
        state.SetIterationTime (2.0 * seconds);
    }
}
BENCHMARK (BM_EditorRealTimeEmptyWindow)
    ->Arg (10)
    ->Iterations (1)
    ->UseManualTime()
    ->Unit (benchmark::kSecond);
} // namespace
