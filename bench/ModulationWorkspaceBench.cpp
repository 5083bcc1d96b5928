// The idle editor's message-thread cost with the MODULATION page in front and every modulation source
// running (each routed through a matrix slot), audio rendered in real time on its own thread, nothing
// else happening. Reports the message thread's share of one core under a blocking and a polling
// message loop (see EditorRealTimeBench.cpp). Needs a display (xvfb-run -a).

#include "core/ParameterEdits.h"
#include "core/QuendralAudioProcessor.h"
#include "editor/QuendralAudioProcessorEditor.h"
#include "EditorPlayingCost.h"
#include "support/GuiTestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace
{
void routeEverySource (juce::AudioProcessorValueTreeState& state)
{
    const int sources[] = { 1, 2, 3, 4, 5, 9, 10, 11, 12, 13 };
    for (int i = 0; i < 10; ++i)
    {
        const auto slot = "mod.slot" + juce::String (i + 1) + ".";
        Quendral::setParameterAsGesture (state, slot + "enabled", 1.0f);
        Quendral::setParameterAsGesture (state, slot + "source", (float) sources[i]);
        Quendral::setParameterAsGesture (state, slot + "destination", (float) (13 + i % 3));
        Quendral::setParameterAsGesture (state, slot + "amount", 0.2f);
    }
    for (int i = 1; i <= 4; ++i)
        Quendral::setParameterAsGesture (state, "mod.lfo" + juce::String (i) + ".rate", 0.7f * (float) i);
}

void BM_ModulationWorkspaceIdle (benchmark::State& state)
{
    const double seconds = (double) state.range (0);
    const int page = (int) state.range (1);
    const juce::ScopedJuceInitialiser_GUI gui;
    if (!quendral::bench::displayReady (state))
        return;

    for (auto _ : state)
    {
        constexpr double rate = 48000.0;
        constexpr int blockSize = 512;
        auto processor = std::make_unique<QuendralAudioProcessor>();
        processor->prepareToPlay (rate, blockSize);
        routeEverySource (processor->parameters);

        auto editor = quendral::bench::openEditorWindow (*processor);
        if (auto* window = editor.get())
        {
            window->controlTabs.setCurrentTabIndex (page < 0 ? Quendral::ControlTabs::engineIndex
                                                             : Quendral::ControlTabs::modulationIndex);
            window->controlTabs.modulationTab.getWorkspace().setCurrentPage (std::max (0, page));
        }
        quendral::test::pumpMessages (500);

        const auto cost =
            quendral::bench::messageThreadShareWhilePlaying (*processor, rate, blockSize, seconds, {});
        editor.reset();
        processor->releaseResources();
        processor.reset();

        quendral::bench::reportCost (state, cost.blockingLoop, cost.pollingLoop);
        state.SetIterationTime (2.0 * seconds);
    }
}
// An LFO page (scope and matrix below), a step-sequencer page, and the ENGINE page for comparison.
BENCHMARK (BM_ModulationWorkspaceIdle)
    ->Args ({ 10, 0 })
    ->Args ({ 10, 8 })
    ->Args ({ 10, -1 })
    ->Iterations (1)
    ->UseManualTime()
    ->Unit (benchmark::kSecond);
} // namespace
