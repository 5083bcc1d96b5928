// The MODULATION page inside the editor window: LFO 1's page with its scope recording a running LFO.
#include "screenshots/ScreenshotViews.h"

#include "core/ParameterEdits.h"
#include "editor/QuendralAudioProcessorEditor.h"
#include "theme/ThemeManager.h"

namespace quendral::screenshots
{
namespace
{
// Renders in 10 ms blocks while the message loop runs, so the displays' timers record live values.
void renderLive (QuendralAudioProcessor& processor, int milliseconds)
{
    // 441 samples are 10 ms at 44100 Hz, the rate and block size given to prepareToPlay below.
    // These numbers and the step of the loop must change together, or audio time and display time
    // drift apart.
    juce::AudioBuffer<float> buffer (2, 441);
    // Stays empty throughout: no note is played, and the modulation is recorded without one.
    juce::MidiBuffer midi;
    for (int elapsed = 0; elapsed < milliseconds; elapsed += 10)
    {
        buffer.clear();
        processor.processBlock (buffer, midi);
        // Must run on the message thread. Without this pause the blocks would be rendered in one
        // go and the display timers would not fire between them.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
}

std::unique_ptr<juce::Component> createModulationTab (Context& context)
{
    QuenTheme::Manager::getShared()->setScalingMode (1);
    context.processor.setEditorSize (1120, 850);
    context.processor.saveEditorSize();
    auto& state = context.processor.parameters;
    for (const auto& [id, value] :
         std::vector<std::pair<const char*, float>> { { "mod.lfo1.shape", 1.0f },
                                                      { "mod.lfo1.rate", 0.8f },
                                                      { "mod.lfo2.shape", 6.0f },
                                                      { "mod.lfo2.rate", 3.0f },
                                                      { "mod.seq1.length", 14.0f },
                                                      { "mod.slot1.enabled", 1.0f },
                                                      { "mod.slot1.source", 1.0f },
                                                      { "mod.slot1.destination", 13.0f },
                                                      { "mod.slot1.amount", 0.6f } })
        Quendral::setParameterAsGesture (state, id, value);
    // Comes before the editor is created and before renderLive sends its first block, which must
    // fit the block size announced here.
    context.processor.prepareToPlay (44100.0, 441);

    std::unique_ptr<juce::Component> editor (context.processor.createEditor());
    if (auto* window = dynamic_cast<QuendralAudioProcessorEditor*> (editor.get()))
        window->controlTabs.setCurrentTabIndex (Quendral::ControlTabs::modulationIndex);
    return editor;
}
} // namespace

// Rendering happens in the second function because the scope can record only once the editor
// exists. 4000 ms make 400 blocks and take at least about four seconds of real time.
const ViewRegistrar modulationTab {
    { "tab-modulation", 1120, 823, createModulationTab,
      [] (juce::Component&, Context& context) { renderLive (context.processor, 4000); }, 300 }
};
} // namespace quendral::screenshots
