// The control pages inside the editor window: each engine on the ENGINE page, FILTER, DELAY and REVERB.
#include "screenshots/ScreenshotViews.h"

#include "core/ParameterEdits.h"
#include "editor/QuendralAudioProcessorEditor.h"
#include "theme/ThemeManager.h"

namespace quendral::screenshots
{
namespace
{
// Feeds the processor a held C major chord so that the pages show a sounding engine. The
// registrars at the end pair a page index with parameter values; tabView packs these into a View
// whose create function does the work later. That function sets scaling, size and parameters
// first, then renders the chord with them, and opens the editor last. The notes start in block 0
// and get no note-off, so after 30 blocks of 512 samples (15360 in total) they are still held.
void playChord (QuendralAudioProcessor& processor)
{
    juce::AudioBuffer<float> buffer (2, 512);
    for (int block = 0; block < 30; ++block)
    {
        juce::MidiBuffer midi;
        if (block == 0)
            for (int note : { 60, 64, 67 })
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        // The processor writes its output into this same buffer, so without the clear each block
        // would be handed the previous block's sound as input.
        buffer.clear();
        processor.processBlock (buffer, midi);
    }
}

using Settings = std::vector<std::pair<const char*, float>>;

// The default window with the given page in front, after the settings (real values) are applied.
View tabView (const char* name, int tabIndex, Settings settings, bool loadImpulseResponse = false)
{
    // Captures by copy because the View keeps this function after tabView has returned; a
    // reference to settings would dangle by then.
    auto create = [=] (Context& context) -> std::unique_ptr<juce::Component>
    {
        // The manager is shared between views, so the mode is set here rather than relying on what
        // an earlier view left.
        QuenTheme::Manager::getShared()->setScalingMode (1);
        context.processor.setEditorSize (1120, 850);
        context.processor.saveEditorSize();
        for (const auto& [id, value] : settings)
            Quendral::setParameterAsGesture (context.processor.parameters, id, value);
        // Loaded before the chord, so the rendering below runs after the request; only the reverb
        // view asks for it.
        if (loadImpulseResponse)
            context.processor.loadImpulseResponseFile (context.fixtureSample, {});
        playChord (context.processor);

        std::unique_ptr<juce::Component> editor (context.processor.createEditor());
        // The page is chosen on the finished editor. If the cast gives null, the editor is still
        // returned with its initial page in front.
        if (auto* window = dynamic_cast<QuendralAudioProcessorEditor*> (editor.get()))
            window->controlTabs.setCurrentTabIndex (tabIndex);
        return editor;
    };
    return { name, 1120, 823, create, {}, 500 };
}

// These registrars are built during static initialisation. That works because tabView only stores
// values and a function, and touches no processor until create is called with a Context.
const ViewRegistrar granular { tabView ("tab-engine-granular", 0, { { "layer1.engine.mode", 0.0f } }) };
const ViewRegistrar spectral { tabView ("tab-engine-spectral", 0, { { "layer1.engine.mode", 1.0f } }) };
const ViewRegistrar transwave { tabView ("tab-engine-transwave", 0, { { "layer1.engine.mode", 2.0f } }) };
const ViewRegistrar filter { tabView ("tab-filter", 1, { { "layer1.filter.type", 8.0f } }) };
const ViewRegistrar delay { tabView ("tab-delay", 2,
                                     { { "layer1.delay.mode", 1.0f }, { "layer1.delay.enabled", 1.0f } }) };
const ViewRegistrar reverb { tabView ("tab-reverb", 3, { { "layer1.reverb.engine", 1.0f } }, true) };
} // namespace
} // namespace quendral::screenshots
