// The editor window in its three scaling modes, a sample loaded and a note playing.
#include "screenshots/ScreenshotViews.h"

#include "editor/QuendralAudioProcessorEditor.h"
#include "theme/ThemeManager.h"

namespace quendral::screenshots
{
namespace
{
// A note held for about a third of a second, so the play position and the limiter have moved.
void playNote (QuendralAudioProcessor& processor)
{
    juce::AudioBuffer<float> buffer (2, 512);
    for (int block = 0; block < 30; ++block)
    {
        juce::MidiBuffer midi;
        if (block == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        buffer.clear();
        processor.processBlock (buffer, midi);
    }
}

std::function<std::unique_ptr<juce::Component> (Context&)> editorIn (int scalingMode, int width, int height)
{
    return [=] (Context& context) -> std::unique_ptr<juce::Component>
    {
        QuenTheme::Manager::getShared()->setScalingMode (scalingMode);
        context.processor.setEditorSize (width, height);
        context.processor.saveEditorSize();
        playNote (context.processor);
        return std::unique_ptr<juce::Component> (context.processor.createEditor());
    };
}

const ViewRegistrar relaxed { { "editor", 1120, 823, editorIn (1, 1120, 850), {}, 500 } };
const ViewRegistrar classic { { "editor-classic", 1400, 900, editorIn (2, 1400, 900), {}, 500 } };
const ViewRegistrar compact { { "editor-compact", 980, 750, editorIn (0, 980, 750), {}, 500 } };
} // namespace
} // namespace quendral::screenshots
