#pragma once

#include "editor/ModulationQuickButton.h"
#include "editor/ParameterWidgets.h"
#include "editor/ShowingTicker.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

class QuendralAudioProcessor;

namespace Quendral
{
// The DELAY page: a free time in milliseconds or a synced division and feel, polled at 12 Hz.
// Message thread.
class DelayTab : public juce::Component
{
public:
    DelayTab (juce::AudioProcessorValueTreeState& state, QuendralAudioProcessor& processor);
    ~DelayTab() override;

    // Free or synced controls, then the layout.
    void updateVisibility();

    void paint (juce::Graphics&) override;
    void resized() override;

    // One poll; public so that tests can drive it.
    void timerCallback();

    static constexpr int timerHz = 12;
    static constexpr int compactHeight = 240;

private:
    juce::AudioProcessorValueTreeState& state;
    QuendralAudioProcessor& processor;

public:
    ParameterToggle enabled, pingPong;
    LabeledCombo timing;
    LabeledSlider time;
    LabeledCombo division, feel;
    LabeledSlider feedback, mix;
    ModulationQuickButton timeButton, feedbackButton, mixButton;
    juce::Label tempoHint;

    static constexpr ModulationDestination freeTimeDestination = 32, syncedDivisionsDestination = 34;

    ShowingTicker ticker { *this, timerHz, [this] { timerCallback(); } };

    JUCE_DECLARE_NON_COPYABLE (DelayTab)
};
} // namespace Quendral
