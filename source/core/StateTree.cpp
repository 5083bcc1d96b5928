/*
 * Turns the plug-in's parameters and session data into one value tree, and takes such a tree apart
 * again. When saving, makeStateBlockTree strips old session data from a copy of the parameter
 * state, adds the current session, and writeStateBlock turns the result into bytes. When loading,
 * readStateBlock checks the bytes, pulls out the session fields and merges the parameter values
 * over a base state; replaceParameterState can then make the merged tree live. A juce::ValueTree
 * is a handle to shared nodes, so edits through one handle show in the others, and the code copies
 * a tree wherever the caller's own must stay unchanged.
 */
#include "core/StateTree.h"

#include "core/ParameterLayout.h"
#include "core/StateBlockReader.h"

#include <cmath>
#include <unordered_map>

namespace Quendral
{
namespace StateIds
{
// These names are written into saved blocks, so changing the text of one stops existing states
// from being recognised or loses the data stored under it.
const juce::Identifier quendralState ("QUENDRAL_STATE");
const juce::Identifier param ("PARAM");
const juce::Identifier assets ("ASSETS");
const juce::Identifier sample ("SAMPLE");
const juce::Identifier impulseResponse ("IMPULSE_RESPONSE");
const juce::Identifier id ("id");
const juce::Identifier value ("value");

const juce::Identifier stateVersion ("stateVersion");
const juce::Identifier currentPresetName ("currentPresetName");
const juce::Identifier samplePath ("samplePath");
const juce::Identifier editorWidth ("editorWidth");
const juce::Identifier editorHeight ("editorHeight");
const juce::Identifier uiColours ("uiColours");
} // namespace StateIds

namespace
{
// Written into each block but not consulted by readStateBlock, which recognises older layouts by
// what they lack.
constexpr int stateBlockVersion = 3;
// mergeParameterState gives playbackLoopId the value of loopId when the loaded state has no usable
// value of its own for it: a loaded loop of 1 without a playback loop sets both to 1, whatever the
// base held.
constexpr auto loopId = "layer1.sample.loop";
constexpr auto playbackLoopId = "layer1.sample.playbackLoop";

void removeAssetsChildren (juce::ValueTree& tree)
{
    // Runs backwards because a removal shifts the children after it down by one; going forwards
    // would skip the second of two neighbouring matches.
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (tree.getChild (i).hasType (StateIds::assets))
            tree.removeChild (i, nullptr);
}

// The first "PARAM" child of each id, found in one pass so that a block with very many children
// costs time in proportion to its size rather than to its size times the parameter count.
std::unordered_map<juce::String, juce::ValueTree> firstParamChildren (const juce::ValueTree& tree)
{
    std::unordered_map<juce::String, juce::ValueTree> children;

    // emplace leaves an existing entry alone, which is what makes the first of several equal ids
    // count. The stored trees are handles, so writing through the map edits the original tree.
    for (const auto& child : tree)
        if (child.hasType (StateIds::param))
            children.emplace (child[StateIds::id].toString(), child);

    return children;
}

// The parameter state turns whatever type a value has into a number; NaN would reach the
// parameter and from there the audio.
bool isUsableValue (const juce::var& value)
{
    return !std::isnan ((double) value);
}

// An integer read the way the framework reads one, without the undefined conversion of a huge
// or NaN double; the result is clamped by the caller.
int readSize (const juce::ValueTree& tree, const juce::Identifier& name, int fallback)
{
    const auto* value = tree.getPropertyPointer (name);
    // The fallback serves only a missing property; one that is present but NaN reads as 0.
    if (value == nullptr)
        return fallback;

    const auto number = (double) *value;
    // Limiting comes before the cast because the bounds fit an int: 5.0e12 becomes 1000000000
    // rather than an undefined conversion.
    return std::isnan (number) ? 0 : (int) juce::jlimit (-1.0e9, 1.0e9, number);
}
} // namespace

//==============================================================================
juce::ValueTree stripTransientProperties (juce::ValueTree tree)
{
    removeAssetsChildren (tree);
    tree.removeProperty (StateIds::samplePath, nullptr);
    tree.removeProperty (StateIds::stateVersion, nullptr);
    tree.removeProperty (StateIds::currentPresetName, nullptr);
    return tree;
}

juce::ValueTree stripSessionProperties (juce::ValueTree tree)
{
    // The result can be dropped, since the call edits the same nodes this handle refers to.
    stripTransientProperties (tree);
    tree.removeProperty (StateIds::editorWidth, nullptr);
    tree.removeProperty (StateIds::editorHeight, nullptr);
    return tree;
}

void replaceParameterState (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& state)
{
    // The framework's replacement moves a parameter only when its rounded value differs from the
    // new tree's, so a switch the host left at 0.3 would stay at 0.3 where the state holds 0.
    // Setting each parameter first makes the host read the state's values; the replacement then
    // finds nothing left to move.
    const auto children = firstParamChildren (state);

    for (const auto* parameterId : ParameterLayout::allParameterIds)
    {
        auto* parameter = parameters.getParameter (parameterId);
        if (parameter == nullptr)
            continue;

        const auto found = children.find (parameterId);
        const auto* value =
            found != children.end() ? found->second.getPropertyPointer (StateIds::value) : nullptr;
        // The tree holds values in the parameter's own range while getValue and
        // setValueNotifyingHost work in 0 to 1, hence the conversion. getDefaultValue is already
        // in 0 to 1.
        const auto target = value != nullptr && isUsableValue (*value)
                                ? parameter->convertTo0to1 ((float) *value)
                                : parameter->getDefaultValue();

        // Closer than this it is the state's own value, seen through float rounding.
        if (std::abs (parameter->getValue() - target) > 1.0e-6f)
            parameter->setValueNotifyingHost (target);
    }

    parameters.replaceState (state);
}

juce::ValueTree findParamChild (const juce::ValueTree& tree, const juce::String& parameterId)
{
    for (const auto& child : tree)
        if (child.hasType (StateIds::param) && child[StateIds::id].toString() == parameterId)
            return child;

    return {};
}

juce::ValueTree getOrCreateParamChild (juce::ValueTree& tree, const juce::String& parameterId)
{
    if (auto existing = findParamChild (tree, parameterId); existing.isValid())
        return existing;

    juce::ValueTree child (StateIds::param);
    // The id is set before the child is attached, so a listener on the tree sees a child that can
    // already be identified. The returned handle stays attached, and the caller can set the value
    // through it.
    child.setProperty (StateIds::id, parameterId, nullptr);
    tree.appendChild (child, nullptr);
    return child;
}

juce::ValueTree captureParameterState (juce::AudioProcessorValueTreeState& parameters)
{
    auto state = parameters.copyState();
    // An invalid tree can hold neither properties nor children, so an empty root stands in for it.
    if (!state.isValid())
        state = juce::ValueTree (StateIds::quendralState);

    // The raw value is in the parameter's own range, the scale replaceParameterState expects to
    // find in a state.
    for (const auto* parameterId : ParameterLayout::allParameterIds)
        if (const auto* raw = parameters.getRawParameterValue (parameterId))
            getOrCreateParamChild (state, parameterId).setProperty (StateIds::value, raw->load(), nullptr);

    return state;
}

juce::ValueTree mergeParameterState (const juce::ValueTree& base, const juce::ValueTree& loaded)
{
    auto result = base.createCopy();
    if (!result.isValid())
        result = juce::ValueTree (StateIds::quendralState);

    // Both maps are built once, which keeps the merge from searching all children again for each
    // parameter.
    const auto loadedChildren = firstParamChildren (loaded);
    auto resultChildren = firstParamChildren (result);

    const auto loadedValue = [&loadedChildren] (const juce::String& parameterId) -> const juce::var*
    {
        const auto found = loadedChildren.find (parameterId);
        if (found == loadedChildren.end())
            return nullptr;

        const auto* value = found->second.getPropertyPointer (StateIds::value);
        // Treats a NaN value like a missing one, so the base value survives. The pointer refers
        // into the loaded tree, which the merge does not modify.
        return value != nullptr && isUsableValue (*value) ? value : nullptr;
    };

    const auto setValue = [&result, &resultChildren] (const juce::String& parameterId, const juce::var& value)
    {
        // operator[] inserts an invalid tree for an unknown id; the entry is then filled with the
        // new child, so a later call for that id reuses it.
        auto& child = resultChildren[parameterId];
        if (!child.isValid())
            child = getOrCreateParamChild (result, parameterId);

        child.setProperty (StateIds::value, value, nullptr);
    };

    for (const auto* parameterId : ParameterLayout::allParameterIds)
        if (const auto* value = loadedValue (parameterId))
            setValue (parameterId, *value);

    // States from before the playback loop had its own switch carry it in the sample loop.
    if (loadedValue (playbackLoopId) == nullptr)
        if (const auto* value = loadedValue (loopId))
            setValue (playbackLoopId, *value);

    return result;
}

juce::ValueTree makeAssetsTree (const AssetReference& sample, const AssetReference& impulseResponse)
{
    juce::ValueTree assets (StateIds::assets);

    // With both references empty the result is a valid tree without children. The reader looks
    // children up by name, so it does not depend on their order.
    if (!sample.isEmpty())
        assets.appendChild (sample.toValueTree (StateIds::sample), nullptr);
    if (!impulseResponse.isEmpty())
        assets.appendChild (impulseResponse.toValueTree (StateIds::impulseResponse), nullptr);

    return assets;
}

//==============================================================================
juce::ValueTree makeStateBlockTree (const juce::ValueTree& parameterState, const SessionProperties& session)
{
    // Without the strip, an old "ASSETS" child would stay ahead of the one appended below, and the
    // reader takes the first it finds.
    auto state = stripSessionProperties (parameterState.createCopy());
    if (!state.isValid())
        state = juce::ValueTree (StateIds::quendralState);

    state.setProperty (StateIds::stateVersion, stateBlockVersion, nullptr);
    state.setProperty (StateIds::currentPresetName, session.presetName, nullptr);
    // Repeats the path held by the sample reference; readStateBlock turns to it only when that
    // reference comes back empty.
    state.setProperty (StateIds::samplePath, session.sample.absolutePath, nullptr);
    state.setProperty (StateIds::editorWidth, session.editorSize.width, nullptr);
    state.setProperty (StateIds::editorHeight, session.editorSize.height, nullptr);

    state.appendChild (makeAssetsTree (session.sample, session.impulseResponse), nullptr);

    if (session.colourText.isNotEmpty())
        state.setProperty (StateIds::uiColours, session.colourText, nullptr);

    // A node can have only one parent, so a copy is attached and the session's tree stays where it
    // is.
    if (session.midiMappings.isValid())
        state.appendChild (session.midiMappings.createCopy(), nullptr);

    return state;
}

juce::MemoryBlock writeStateBlock (const juce::ValueTree& stateTree)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    stateTree.writeToStream (out);
    // The stream may grow the block beyond what was written. Flushing trims it to the exact size,
    // which has to happen before the block is returned.
    out.flush();
    return block;
}

bool readStateBlock (const void* data, size_t numBytes, const juce::ValueTree& baseState,
                     EditorSize currentSize, RestoredSession& out)
{
    const auto tree = readCheckedValueTree (data, numBytes, StateIds::quendralState);
    if (!tree.isValid())
        return false;

    // Everything is gathered in a local and moved to out at the very end, so the early return
    // leaves out as it was.
    RestoredSession session;
    session.tree = tree;

    // Without an "ASSETS" child this is an invalid tree, and the lookups in it yield invalid trees
    // too.
    const auto assets = tree.getChildWithName (StateIds::assets);
    session.sample = AssetReference::fromValueTree (assets.getChildWithName (StateIds::sample));
    session.impulseResponse =
        AssetReference::fromValueTree (assets.getChildWithName (StateIds::impulseResponse));

    // Blocks from before asset references name the sample by its path alone.
    if (const auto& path = tree[StateIds::samplePath]; session.sample.isEmpty() && path.isString())
    {
        if (const auto text = path.toString(); text.isNotEmpty())
        {
            session.sample = {};
            session.sample.absolutePath = text;
            session.sample.fileName = bareFileName (text);
        }
    }

    session.editorSize = EditorSize { readSize (tree, StateIds::editorWidth, currentSize.width),
                                      readSize (tree, StateIds::editorHeight, currentSize.height) }
                             .clamped();

    // Stripping works in place, so it gets a copy; session.tree shares its nodes with tree and
    // must keep its contents. The merge takes only parameter values from that copy, and everything
    // else in the result comes from baseState.
    session.parameters = mergeParameterState (baseState, stripSessionProperties (tree.createCopy()));

    // Tests for presence, not content: a name stored as empty text stays empty.
    session.presetName = tree.hasProperty (StateIds::currentPresetName)
                             ? tree[StateIds::currentPresetName].toString()
                             : juce::String ("Restored Session");
    session.colourText = tree[StateIds::uiColours].toString();

    out = std::move (session);
    return true;
}
} // namespace Quendral
