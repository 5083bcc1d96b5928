#include "editor/EditorTestSupport.h"

#include "core/ParameterEdits.h"
#include "support/GuiTestSupport.h"
#include "support/TempHome.h"

namespace quendral::test
{
juce::MouseEvent mouseEventOn (juce::Component& component, juce::Point<float> position,
                               juce::ModifierKeys mods, juce::Point<float> downPosition)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component,
                             &component, now, downPosition, now, 1, position != downPosition);
}

void leftDrag (juce::Component& component, juce::Point<float> from, juce::Point<float> to)
{
    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
    component.mouseDown (mouseEventOn (component, from, left));
    component.mouseDrag (mouseEventOn (component, (from + to) / 2.0f, left, from));
    component.mouseDrag (mouseEventOn (component, to, left, from));
    component.mouseUp (mouseEventOn (component, to, {}, from));
}

bool loadFixtureSample (QuendralAudioProcessor& processor, const juce::String& name)
{
    const auto file = TempHome::processHome().getChildFile ("editor-fixtures").getChildFile (name);
    file.getParentDirectory().createDirectory();
    file.deleteFile();

    constexpr double rate = 44100.0;
    juce::AudioBuffer<float> audio (1, 44100);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i,
                         0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 110.0 * i / rate));

    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
        std::unique_ptr<juce::AudioFormatWriter> writer (
            stream != nullptr ? wav.createWriterFor (stream.get(), rate, 1, 16, {}, 0) : nullptr);
        if (writer == nullptr)
            return false;
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    processor.loadSampleAsync (file);
    return pumpUntil ([&] { return !processor.sampleLoading.load() && processor.getSampleFile() == file; },
                      30000);
}

void setParameter (QuendralAudioProcessor& processor, const juce::String& id, float realValue)
{
    Quendral::setParameterAsGesture (processor.parameters, id, realValue);
    Quendral::flushParameterChanges (processor.parameters);
}

float parameterValue (QuendralAudioProcessor& processor, const juce::String& id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}
} // namespace quendral::test
