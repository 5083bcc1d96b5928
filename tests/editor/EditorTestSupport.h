#pragma once

#include "core/QuendralAudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quendral::test
{
// A mouse event on a component, in its local coordinates, pressed at downPosition.
juce::MouseEvent mouseEventOn (juce::Component& component, juce::Point<float> position,
                               juce::ModifierKeys mods, juce::Point<float> downPosition);
inline juce::MouseEvent mouseEventOn (juce::Component& component, juce::Point<float> position,
                                      juce::ModifierKeys mods)
{
    return mouseEventOn (component, position, mods, position);
}

// Press, drag and release with the left button.
void leftDrag (juce::Component& component, juce::Point<float> from, juce::Point<float> to);

// A wave file of the given length written under the test home, loaded into the processor; false when
// it did not arrive.
bool loadFixtureSample (QuendralAudioProcessor& processor, const juce::String& name = "fixture.wav");

// Sets a parameter's real value as a host would, with the state's tree brought up to date.
void setParameter (QuendralAudioProcessor& processor, const juce::String& id, float realValue);
float parameterValue (QuendralAudioProcessor& processor, const juce::String& id);

// Counts begin and end of change gestures the processor's parameters report.
struct GestureCounter : juce::AudioProcessorListener
{
    int begins = 0, ends = 0;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }
};
} // namespace quendral::test
