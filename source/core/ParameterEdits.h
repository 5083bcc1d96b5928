#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace Quendral
{
// User edits of the parameter state, message thread only.
//
// The parameter state copies host and widget changes into its undoable tree late, from its own
// timer. A named action therefore flushes those pending changes before it opens its transaction
// (so it does not swallow the edit before it) and again after its own writes (so they are recorded
// under its name, not under whatever transaction opens next). Every named user action and every
// widget gesture goes through ScopedUndoStep.

// Records the pending parameter changes in the undo history now.
void flushParameterChanges (juce::AudioProcessorValueTreeState& state);

// One undo step for the lifetime of the object: flush, open the transaction, and flush again at the
// end. An empty name opens an unnamed step, as a dragged knob makes. Without an undo manager only
// the flushes happen.
class ScopedUndoStep
{
public:
    ScopedUndoStep (juce::AudioProcessorValueTreeState& state, const juce::String& name);
    ScopedUndoStep (juce::AudioProcessorValueTreeState& state, juce::UndoManager* undoManager,
                    const juce::String& name);
    ~ScopedUndoStep();

private:
    juce::AudioProcessorValueTreeState& state;

    JUCE_DECLARE_NON_COPYABLE (ScopedUndoStep)
};

// Runs the edit as one named undo step.
void performUndoStep (juce::AudioProcessorValueTreeState& state, const juce::String& name,
                      const std::function<void()>& edit);

// Sets a parameter to a value in its own units as one host gesture (begin, set, end). Nothing for
// an id the state does not hold or a value that would not move the parameter.
void setParameterAsGesture (juce::AudioProcessorValueTreeState& state, const juce::String& id,
                            float realValue);
} // namespace Quendral
