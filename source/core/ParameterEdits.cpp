/*
 * Groups parameter writes into undo steps by flushing the state on both sides of a new
 * transaction. performUndoStep wraps an edit in that scope, while setParameterAsGesture only
 * writes a value and opens no step itself.
 */
#include "core/ParameterEdits.h"

namespace Quendral
{
void flushParameterChanges (juce::AudioProcessorValueTreeState& state)
{
    // copyState is the parameter state's one public door to its flush; the copy itself is dropped.
    (void) state.copyState();
}

ScopedUndoStep::ScopedUndoStep (juce::AudioProcessorValueTreeState& s, const juce::String& name)
    : ScopedUndoStep (s, s.undoManager, name)
{
}

ScopedUndoStep::ScopedUndoStep (juce::AudioProcessorValueTreeState& s, juce::UndoManager* undoManager,
                                const juce::String& name)
    : state (s)
{
    // This flush must come first, or earlier pending changes would be recorded in the new
    // transaction.
    flushParameterChanges (state);
    if (undoManager != nullptr)
        undoManager->beginNewTransaction (name);
}

ScopedUndoStep::~ScopedUndoStep()
{
    flushParameterChanges (state);
}

void performUndoStep (juce::AudioProcessorValueTreeState& state, const juce::String& name,
                      const std::function<void()>& edit)
{
    // The step closes when this object leaves scope, even if the edit throws.
    const ScopedUndoStep step (state, name);
    if (edit)
        edit();
}

void setParameterAsGesture (juce::AudioProcessorValueTreeState& state, const juce::String& id,
                            float realValue)
{
    auto* parameter = state.getParameter (id);
    if (parameter == nullptr)
        return;

    // An out-of-range value lands on the nearest end of the parameter's range.
    const float normalised = juce::jlimit (0.0f, 1.0f, parameter->convertTo0to1 (realValue));
    // Checked before the gesture begins, so the host sees no empty gesture.
    if (std::abs (parameter->getValue() - normalised) <= 1.0e-7f)
        return;

    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (normalised);
    parameter->endChangeGesture();
}
} // namespace Quendral
