#pragma once

#include "core/QuendralAudioProcessor.h"
#include "editor/DelayTab.h"
#include "editor/EngineTab.h"
#include "editor/FilterTab.h"
#include "editor/ModulationTab.h"
#include "editor/ReverbTab.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace Quendral
{
// The tabbed control area of the editor: ENGINE, FILTER, DELAY, REVERB and MODULATION. A right press
// on a tab's header randomises that section without bringing the tab to the front. The pages are
// owned here and only shown by the tab component. Message thread.
class ControlTabs : public juce::TabbedComponent
{
public:
    ControlTabs (juce::AudioProcessorValueTreeState& state, QuendralAudioProcessor& processor);
    ~ControlTabs() override;

    enum Index
    {
        engineIndex = 0,
        filterIndex,
        delayIndex,
        reverbIndex,
        modulationIndex,
        numTabs
    };

    void mouseDown (const juce::MouseEvent&) override;

    static constexpr int tabBarDepth = 34;

private:
    QuendralAudioProcessor& processor;

public:
    EngineTab engineTab;
    FilterTab filterTab;
    DelayTab delayTab;
    ReverbTab reverbTab;
    ModulationTab modulationTab;

private:
    JUCE_DECLARE_NON_COPYABLE (ControlTabs)
};
} // namespace Quendral
