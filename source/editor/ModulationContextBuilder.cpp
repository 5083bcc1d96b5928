/*
 * Connects the modulation workspace to the processor through a context of callbacks. Each callback
 * reads the current parameter or engine value when it is called, so nothing is cached here. The
 * destination list depends on three settings: grain spacing mode, delay sync and filter class. The
 * same three make up destinationLayoutKey, so the list and the key have to change together.
 */
#include "editor/ModulationContextBuilder.h"

#include "core/ParameterLayout.h"
#include "core/QuendralAudioProcessor.h"
#include "editor/ComboItems.h"

#include <cmath>

namespace Quendral
{
namespace
{
constexpr int delayFreeTime = 32, grainSpacing = 33, delaySyncedDivisions = 34, reverse = 7;

float rawValue (juce::AudioProcessorValueTreeState& state, const char* id)
{
    // An id the state does not hold reads as 0, which the callers take as spacing mode off, delay
    // free and filter class 0.
    auto* raw = state.getRawParameterValue (id);
    return raw != nullptr ? raw->load (std::memory_order_relaxed) : 0.0f;
}

bool spacingModeOn (juce::AudioProcessorValueTreeState& state)
{
    return rawValue (state, "layer1.grain.spacingMode") >= 0.5f;
}

bool delaySynced (juce::AudioProcessorValueTreeState& state)
{
    return rawValue (state, "layer1.delay.mode") >= 0.5f;
}

// 1 for the notch types, 2 for the comb types, 0 for the others.
int filterClass (juce::AudioProcessorValueTreeState& state)
{
    // The choice index is held as a float; rounding makes a stored 7.9999 comb type 8, where a
    // plain cast would give notch type 7.
    const int type = (int) std::lround (rawValue (state, "layer1.filter.type"));
    return (type == 6 || type == 7) ? 1 : (type == 8 || type == 9) ? 2 : 0;
}

void applyFilterLabels (juce::ComboBox& box, int filter)
{
    // Item ids are destination + 1, so 14 and 15 rename destinations 13 and 14. The list has to be
    // filled first, because only existing items can be renamed.
    if (filter == 1)
    {
        box.changeItemText (14, "Notch Frequency");
        box.changeItemText (15, "Notch Q");
    }
    else if (filter == 2)
    {
        box.changeItemText (14, "Comb Tune");
        box.changeItemText (15, "Comb Feedback");
    }
}
} // namespace

void fillModulationDestinationCombo (juce::ComboBox& box, bool spacingMode, bool synced, int current)
{
    box.clear (juce::dontSendNotification);
    box.addItem ("None", 1);
    box.addSeparator();
    const auto names = ParameterLayout::modulationDestinationNames();
    const auto add = [&box, &names] (int destination, bool enabled = true)
    {
        box.addItem (names[destination], destination + 1);
        box.setItemEnabled (destination + 1, enabled);
    };
    const auto section = [&box] (const char* heading)
    {
        box.addSeparator();
        box.addSectionHeading (heading);
    };

    box.addSectionHeading ("GRANULAR");
    for (int d = 1; d <= 6; ++d)
        add (d);
    // Reverse and grain spacing exclude each other. With spacing mode on and current = 7, reverse
    // is still added but disabled, next to an enabled grain spacing; with any other current it is
    // left out.
    if (!spacingMode || current == reverse)
        add (reverse, !spacingMode);
    add (8);
    if (spacingMode || current == grainSpacing)
        add (grainSpacing, spacingMode);

    section ("SPECTRAL");
    for (int d = 9; d <= 12; ++d)
        add (d);
    section ("TRANSWAVE");
    for (int d : { 38, 39, 40 })
        add (d);
    section ("FILTER");
    for (int d : { 13, 14, 15 })
        add (d);
    section ("DELAY");
    // One entry serves the delay time in either mode; effectiveDestination maps a slot holding the
    // other index to the one listed here.
    add (synced ? delaySyncedDivisions : delayFreeTime);
    add (16);
    add (17);
    section ("REVERB");
    for (int d = 18; d <= 22; ++d)
        add (d);
    section ("SAMPLE LAYER");
    for (int d = 23; d <= 27; ++d)
        add (d);
    section ("MODULATORS");
    for (int d = 28; d <= 31; ++d)
        add (d);
    section ("LOOP");
    for (int d : { 36, 37, 35 })
        add (d);
}

ModUi::ContextPtr makeModulationContext (juce::AudioProcessorValueTreeState& state,
                                         QuendralAudioProcessor& processor)
{
    auto context = std::make_shared<ModUi::Context>();
    ModUi::assignParameterIds (*context, &state);
    auto* p = &processor;
    auto* s = &state;

    context->sourceValue = [p] (int source)
    { return (source >= 0 && source <= 13) ? p->sampleSlot.getModulationSourceValue (source) : 0.0f; };
    context->currentStep = [p] (int sequencer)
    { return p->sampleSlot.getModulationEngine().getSequencerStep (sequencer); };
    context->autoStepLevel = [p] (int sequencer, int step)
    { return p->sampleSlot.getModulationEngine().getSequencerStepLevel (sequencer, step); };
    context->hostBpm = [p] { return p->bpm.load (std::memory_order_relaxed); };
    context->fillSourceCombo = [] (juce::ComboBox& box) { fillModulationSourceCombo (box); };
    context->fillDestinationCombo = [s] (juce::ComboBox& box, int current)
    {
        fillModulationDestinationCombo (box, spacingModeOn (*s), delaySynced (*s), current);
        applyFilterLabels (box, filterClass (*s));
    };
    // The destination that is the LFO's own rate: source 3 gives 30; sources other than 1 to 4
    // give -1.
    context->ownRateDestination = [] (int source) { return (source >= 1 && source <= 4) ? source + 27 : -1; };
    // Spacing mode on, a free delay and a comb filter give "s02". A further setting that alters
    // the list must be added to the key as well.
    context->destinationLayoutKey = [s]
    {
        return juce::String (spacingModeOn (*s) ? "s" : "r") + (delaySynced (*s) ? "1" : "0") +
               juce::String (filterClass (*s));
    };
    context->effectiveDestination = [s] (int destination)
    {
        if (destination == delayFreeTime || destination == delaySyncedDivisions)
            return delaySynced (*s) ? delaySyncedDivisions : delayFreeTime;
        return destination;
    };
    return context;
}
} // namespace Quendral
