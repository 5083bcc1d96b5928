#pragma once

#include "core/ParameterLayout.h"
#include "editor/ComboItems.h"
#include "modulation_ui/ModulationContext.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace quendral::test
{
// The destination list as the instrument groups it: "None", then the granular, spectral,
// transwave, filter, delay, reverb, layer, modulator and loop groups under their headings. The
// delay group lists the delay time that is in effect for the delay mode.
inline void fillGroupedDestinations (juce::ComboBox& box, bool spacingMode, bool delaySynced, int current)
{
    const auto names = Quendral::ParameterLayout::modulationDestinationNames();
    const auto add = [&] (int d, bool enabled = true)
    {
        box.addItem (names[d], d + 1);
        box.setItemEnabled (d + 1, enabled);
    };
    const auto heading = [&] (const char* text)
    {
        box.addSeparator();
        box.addSectionHeading (text);
    };

    box.clear (juce::dontSendNotification);
    add (0);
    heading ("GRANULAR");
    for (int d = 1; d <= 6; ++d)
        add (d);
    if (!spacingMode || current == 7)
        add (7, !spacingMode);
    add (8);
    if (spacingMode || current == 33)
        add (33, spacingMode);
    heading ("SPECTRAL");
    for (int d = 9; d <= 12; ++d)
        add (d);
    heading ("TRANSWAVE");
    for (int d : { 38, 39, 40 })
        add (d);
    heading ("FILTER");
    for (int d : { 13, 14, 15 })
        add (d);
    heading ("DELAY");
    add (delaySynced ? 34 : 32);
    add (16);
    add (17);
    heading ("REVERB");
    for (int d = 18; d <= 22; ++d)
        add (d);
    heading ("SAMPLE LAYER");
    for (int d = 23; d <= 27; ++d)
        add (d);
    heading ("MODULATORS");
    for (int d = 28; d <= 31; ++d)
        add (d);
    heading ("LOOP");
    for (int d : { 36, 37, 35 })
        add (d);
}

// A workspace context over a parameter state, with the list callbacks the instrument gives and
// live values that tests set by hand.
struct ModulationTestContext
{
    float sourceValues[14] {};
    int playingStep[2] { -1, -1 };

    std::shared_ptr<const Quendral::ModUi::Context> make (juce::AudioProcessorValueTreeState& state)
    {
        auto context = std::make_shared<Quendral::ModUi::Context>();
        Quendral::ModUi::assignParameterIds (*context, &state);

        const auto raw = [&state] (const char* id)
        {
            auto* value = state.getRawParameterValue (id);
            return value != nullptr ? value->load() : 0.0f;
        };
        context->sourceValue = [this] (int s) { return s >= 0 && s < 14 ? sourceValues[s] : 0.0f; };
        context->currentStep = [this] (int s) { return playingStep[juce::jlimit (0, 1, s)]; };
        context->fillSourceCombo = [] (juce::ComboBox& box) { Quendral::fillModulationSourceCombo (box); };
        context->fillDestinationCombo = [raw] (juce::ComboBox& box, int current)
        {
            fillGroupedDestinations (box, raw ("layer1.grain.spacingMode") >= 0.5f,
                                     raw ("layer1.delay.mode") >= 0.5f, current);
        };
        context->ownRateDestination = [] (int s) { return s >= 1 && s <= 4 ? s + 27 : -1; };
        context->destinationLayoutKey = [raw]
        {
            return juce::String (raw ("layer1.grain.spacingMode") >= 0.5f ? "s" : "r") +
                   (raw ("layer1.delay.mode") >= 0.5f ? "1" : "0");
        };
        context->effectiveDestination = [raw] (int d)
        {
            if (d != 32 && d != 34)
                return d;
            return raw ("layer1.delay.mode") >= 0.5f ? 34 : 32;
        };
        return context;
    }
};
} // namespace quendral::test
