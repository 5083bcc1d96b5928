#pragma once

#include "editor/ModulationQuickButton.h"
#include "editor/ParameterWidgets.h"
#include "editor/ShowingTicker.h"
#include "modulation_ui/ScopeDisplay.h"
#include "modulation_ui/Workspace.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

class QuendralAudioProcessor;

namespace Quendral
{
// The page of one LFO: shape, timing, the rate or division, phase, fade, the smooth-random amount,
// the three switches and a live scope. Transparent over the workspace: its 20 Hz timer shows and hides
// controls by the polled settings and lays out again only when that changed.
class LfoSourcePanel : public juce::Component
{
public:
    LfoSourcePanel (juce::AudioProcessorValueTreeState& state, QuendralAudioProcessor& processor, int index,
                    ModUi::ContextPtr context);
    ~LfoSourcePanel() override;

    void updateVisibility();
    void resized() override;
    void timerCallback();

    const int index;
    LabeledCombo shape, timing;
    LabeledSlider rate;
    LabeledCombo division, feel;
    LabeledSlider phase, fade, randomSmooth;
    ParameterToggle unipolar, noteRetrigger, playSync;
    ModulationQuickButton rateButton;
    ModUi::ScopeDisplay scope;

private:
    std::atomic<float>*modeValue, *shapeValue, *playSyncValue;
    int shownState = -1;

    ShowingTicker ticker { *this, 20, [this] { timerCallback(); } };

    JUCE_DECLARE_NON_COPYABLE (LfoSourcePanel)
};

// The page of one wandering source: timing, rate or division, smoothness, range, two switches and a
// live scope. Transparent like the LFO page.
class WanderSourcePanel : public juce::Component
{
public:
    WanderSourcePanel (juce::AudioProcessorValueTreeState& state, QuendralAudioProcessor& processor,
                       int index, ModUi::ContextPtr context);
    ~WanderSourcePanel() override;

    void updateVisibility();
    void resized() override;
    void timerCallback();

    const int index;
    LabeledCombo timing;
    LabeledSlider rate;
    LabeledCombo division, feel;
    LabeledSlider smoothness, range;
    ParameterToggle unipolar, noteRetrigger;
    ModUi::ScopeDisplay scope;

private:
    std::atomic<float>* modeValue;
    int shownState = -1;

    ShowingTicker ticker { *this, 20, [this] { timerCallback(); } };

    JUCE_DECLARE_NON_COPYABLE (WanderSourcePanel)
};

// The MODULATION page of the control tabs: the workspace with the eight source pages it builds here.
class ModulationTab : public juce::Component
{
public:
    ModulationTab (juce::AudioProcessorValueTreeState& state, QuendralAudioProcessor& processor);
    ~ModulationTab() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    ModUi::Workspace& getWorkspace() noexcept { return *workspace; }
    LfoSourcePanel& getLfoPanel (int i) noexcept { return *lfoPanels[(size_t) juce::jlimit (0, 3, i)]; }
    WanderSourcePanel& getWanderPanel (int i) noexcept
    {
        return *wanderPanels[(size_t) juce::jlimit (0, 3, i)];
    }

private:
    QuendralAudioProcessor& processor;
    ModUi::ContextPtr context;
    std::array<std::unique_ptr<LfoSourcePanel>, 4> lfoPanels;
    std::array<std::unique_ptr<WanderSourcePanel>, 4> wanderPanels;
    std::unique_ptr<ModUi::Workspace> workspace;

    JUCE_DECLARE_NON_COPYABLE (ModulationTab)
};
} // namespace Quendral
