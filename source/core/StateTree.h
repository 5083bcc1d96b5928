#pragma once

#include "core/AssetReference.h"
#include "core/EditorSizeFile.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace Quendral
{
// Names shared by the state block, presets and the parameter state. Constructed during static
// initialisation of this library: not for use by other static initialisers.
namespace StateIds
{
extern const juce::Identifier quendralState;   // "QUENDRAL_STATE"
extern const juce::Identifier param;           // "PARAM"
extern const juce::Identifier assets;          // "ASSETS"
extern const juce::Identifier sample;          // "SAMPLE"
extern const juce::Identifier impulseResponse; // "IMPULSE_RESPONSE"
extern const juce::Identifier id;              // "id"
extern const juce::Identifier value;           // "value"

extern const juce::Identifier stateVersion, currentPresetName, samplePath, editorWidth, editorHeight,
    uiColours;
} // namespace StateIds

//==============================================================================
// Removes, from the tree itself and without undo, the "ASSETS" children and the properties that
// belong to one session of one instance; returns the same tree. Colours and MIDI mappings stay.
juce::ValueTree stripSessionProperties (juce::ValueTree tree);

// As stripSessionProperties, but the editor size stays: what a preset's state never carries.
juce::ValueTree stripTransientProperties (juce::ValueTree tree);

// A copy of the parameter state with a "PARAM" child holding the current value of every
// parameter, in canonical id order for the ones the state did not hold yet.
juce::ValueTree captureParameterState (juce::AudioProcessorValueTreeState& parameters);

// A copy of base with the parameter values of loaded laid over it. Only the values of known
// parameter ids travel; for an id given twice the first child counts. A value that reads as
// NaN is ignored, so a damaged file cannot put NaN into a parameter.
juce::ValueTree mergeParameterState (const juce::ValueTree& base, const juce::ValueTree& loaded);

// Makes state the parameter state (which empties the undo history) with every parameter set to
// exactly the value state holds, or to its default where state holds none, and the host told.
void replaceParameterState (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& state);

// The first "PARAM" child whose "id" reads as parameterId, or an invalid tree.
juce::ValueTree findParamChild (const juce::ValueTree& tree, const juce::String& parameterId);

// findParamChild, or a new "PARAM" child with that id appended without undo.
juce::ValueTree getOrCreateParamChild (juce::ValueTree& tree, const juce::String& parameterId);

// The "ASSETS" tree: "SAMPLE" then "IMPULSE_RESPONSE", each only when its reference is not empty.
juce::ValueTree makeAssetsTree (const AssetReference& sample, const AssetReference& impulseResponse);

//==============================================================================
// What the state block carries besides the parameter values.
struct SessionProperties
{
    juce::String presetName;
    AssetReference sample, impulseResponse;
    EditorSize editorSize { 1120, 850 };
    juce::String colourText;      // stored only when not empty
    juce::ValueTree midiMappings; // stored only when valid
};

// The tree that getStateInformation writes, from the framework's copyState() and the session.
juce::ValueTree makeStateBlockTree (const juce::ValueTree& parameterState, const SessionProperties& session);

// The state block as bytes.
juce::MemoryBlock writeStateBlock (const juce::ValueTree& stateTree);

// A state block taken apart, ready to apply.
struct RestoredSession
{
    juce::ValueTree tree;       // as read; the MIDI manager takes its mappings from it
    juce::ValueTree parameters; // merged onto the base state, ready for replaceState
    juce::String presetName;    // "Restored Session" when the block names none
    AssetReference sample, impulseResponse;
    EditorSize editorSize;
    juce::String colourText;
};

// Reads a state block with the bounded reader. False, and out untouched, for anything that is
// not a well-formed "QUENDRAL_STATE" tree. Missing editor sizes keep currentSize; all are clamped.
bool readStateBlock (const void* data, size_t numBytes, const juce::ValueTree& baseState,
                     EditorSize currentSize, RestoredSession& out);
} // namespace Quendral
