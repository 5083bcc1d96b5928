#pragma once

#include "editor/ModulationQuickButton.h"
#include "editor/ParameterWidgets.h"
#include "editor/ShowingTicker.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class QuendralAudioProcessor;

namespace Quendral
{
// The FILTER page. The cutoff and resonance knobs are relabelled, with note-aware text for the comb,
// while a notch or comb type is chosen; the type is polled at 8 Hz. Message thread.
class FilterTab : public juce::Component
{
public:
    FilterTab (juce::AudioProcessorValueTreeState& state, QuendralAudioProcessor& processor);
    ~FilterTab() override;

    // Captions, tooltips and text conversions of the knobs for the filter type (a choice index).
    void showMode (int filterType);

    void paint (juce::Graphics&) override;
    void resized() override;

    // One poll; public so that tests can drive it.
    void timerCallback();

    static constexpr int timerHz = 8;

    ParameterToggle enabled;
    LabeledCombo mode;
    LabeledSlider cutoff, resonance, drive;
    ModulationQuickButton cutoffButton, resonanceButton, driveButton;

private:
    std::atomic<float>* typeValue = nullptr;
    int shownClass = -1;
    std::function<juce::String (double)> savedCutoffText, savedResonanceText;
    std::function<double (const juce::String&)> savedCutoffValue;
    juce::String savedCutoffTooltip, savedResonanceTooltip;

    ShowingTicker ticker { *this, timerHz, [this] { timerCallback(); } };

    JUCE_DECLARE_NON_COPYABLE (FilterTab)
};
} // namespace Quendral
