#pragma once

#include "editor/ModulationContextBuilder.h"
#include "editor/ComboItems.h"
#include "modulation_ui/ModulationContext.h"
#include "core/ParameterEdits.h"
#include "support/ParameterHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace quendral::test
{
// A workspace context over a bare parameter state (no processor), with the instrument's list
// callbacks and live values that tests set by hand.
struct ModulationTestContext
{
    float sourceValues[14] {};
    int playingStep[2] { -1, -1 };
    int playedLevels[2][16] {};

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
        context->autoStepLevel = [this] (int s, int step)
        { return playedLevels[juce::jlimit (0, 1, s)][juce::jlimit (0, 15, step)]; };
        context->fillSourceCombo = [] (juce::ComboBox& box) { Quendral::fillModulationSourceCombo (box); };
        context->fillDestinationCombo = [raw] (juce::ComboBox& box, int current)
        {
            Quendral::fillModulationDestinationCombo (box, raw ("layer1.grain.spacingMode") >= 0.5f,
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

// The instrument's parameter state with a fresh undo history, the context over it, and the edits
// tests make as a user would.
struct ModulationTestState
{
    ParameterHost host;
    ModulationTestContext live;
    std::shared_ptr<const Quendral::ModUi::Context> context = live.make (host.parameters);

    ModulationTestState()
    {
        Quendral::flushParameterChanges (host.parameters);
        host.undoManager.clearUndoHistory();
    }

    float raw (const juce::String& id) const { return host.parameters.getRawParameterValue (id)->load(); }
    // One user edit recorded as its own undo step, as a widget makes it.
    void edit (const juce::String& id, float value)
    {
        Quendral::performUndoStep (host.parameters, {},
                                   [&] { Quendral::setParameterAsGesture (host.parameters, id, value); });
    }
    juce::String undoName() { return host.undoManager.getUndoDescription(); }
    void undo()
    {
        Quendral::flushParameterChanges (host.parameters);
        host.undoManager.undo();
    }
};
} // namespace quendral::test
