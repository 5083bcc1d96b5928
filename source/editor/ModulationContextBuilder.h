#pragma once

#include "modulation_ui/ModulationContext.h"

#include <juce_audio_processors/juce_audio_processors.h>

class QuendralAudioProcessor;

namespace Quendral
{
// The one context of the modulation workspace, filled from the parameter layout and the processor's
// live values (relaxed atomic reads). The editor, and with it the context, goes before the processor.
ModUi::ContextPtr makeModulationContext (juce::AudioProcessorValueTreeState& state,
                                         QuendralAudioProcessor& processor);

// The grouped list of destinations a matrix row offers (item id = destination + 1). The destination
// a slot holds stays listed, greyed out, while the current settings do not offer it.
void fillModulationDestinationCombo (juce::ComboBox& box, bool spacingMode, bool delaySynced, int current);
} // namespace Quendral
