#pragma once

#include "editor/ModulationQuickButton.h"
#include "editor/ParameterWidgets.h"
#include "editor/ShowingTicker.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

class QuendralAudioProcessor;

namespace Quendral
{
// The ENGINE page: the engine choice and the sample toggles on top, and below them the knobs of the
// selected engine (granular, spectral or transwave), or a notice while the engine is bypassed. Which
// controls show is polled from the parameters at 12 Hz. Message thread.
class EngineTab : public juce::Component
{
public:
    EngineTab (juce::AudioProcessorValueTreeState& state, QuendralAudioProcessor& processor);
    ~EngineTab() override;

    // Shows the selected engine's controls and lays the page out again.
    void updateVisibility();

    void paint (juce::Graphics&) override;
    void resized() override;

    // One poll; public so that tests can drive it.
    void timerCallback();

    static constexpr int timerHz = 12;

    // Narrower or lower than this, the page uses its compact margins and widths.
    static constexpr int compactWidth = 1250, compactHeight = 260;

private:
    juce::AudioProcessorValueTreeState& state;
    QuendralAudioProcessor& processor;

public:
    LabeledCombo engineMode;
    ParameterToggle loopRegion, reverse, normalise, playbackLoop, bypass;

    LabeledSlider grainPosition, grainSize, density, grainScan, positionJitter, pitchJitter,
        reverseProbability, grainSpacing, stereoSpread;
    // Under grain size, density, grain scan, grain position, position jitter, pitch jitter, reverse
    // probability, stereo spread and grain spacing.
    std::array<std::unique_ptr<ModulationQuickButton>, 9> granularButtons;

    juce::Label directPlaybackNotice;

    LabeledSlider stretch;
    LabeledCombo fftWindow;
    LabeledSlider smear, phaseChaos, spectralScan;
    ParameterToggle freeze;
    // Under stretch, smear, phase chaos and spectral scan.
    std::array<std::unique_ptr<ModulationQuickButton>, 4> spectralButtons;

    LabeledSlider transwavePosition, cycle, transwaveScan, seam, morph;
    // Under transwave position, cycle and transwave scan.
    std::array<std::unique_ptr<ModulationQuickButton>, 3> transwaveButtons;

private:
    void hideAllQuickButtons();

    ShowingTicker ticker { *this, timerHz, [this] { timerCallback(); } };

    JUCE_DECLARE_NON_COPYABLE (EngineTab)
};
} // namespace Quendral
