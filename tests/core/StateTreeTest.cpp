/*
 * Exercises the path of saved state from live parameters to bytes and back. The first tests build
 * small trees by hand, merge them over the default state, put the result into a host with
 * replaceState and compare the raw values. The later ones add session data with
 * makeStateBlockTree, serialise it with writeStateBlock and read it with readStateBlock, which
 * needs the default state and a fallback editor size as well. The last two feed in damaged or
 * random bytes and check that refusals leave the output alone and that accepted values are usable.
 * Each test gets its own host from the fixture, so changes made by one test do not reach the next.
 */
#include "core/ParameterLayout.h"
#include "core/StateTree.h"

#include "support/ParameterHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace
{
namespace Layout = Quendral::ParameterLayout;
namespace Ids = Quendral::StateIds;

// The two loop switches are separate parameters, but a saved value of the first can supply the
// second when that one has no usable value of its own.
constexpr auto loopId = "layer1.sample.loop";
constexpr auto playbackLoopId = "layer1.sample.playbackLoop";
constexpr auto cutoffId = "layer1.filter.cutoff";
constexpr auto mixId = "layer1.reverb.mix";

using quendral::test::ParameterHost;

// Builds one parameter child. A void value, written as {} at the call, leaves the value property
// out altogether, so a test can tell "present without a value" from "present with a zero".
juce::ValueTree param (const juce::String& id, const juce::var& value)
{
    juce::ValueTree child (Ids::param);
    child.setProperty (Ids::id, id, nullptr);
    if (!value.isVoid())
        child.setProperty (Ids::value, value, nullptr);
    return child;
}

// Joins the children under a state root in the order given, which matters where two share an id.
// ValueTree is a handle to a shared node and a node has one parent, so pass children that are not
// yet in another tree.
juce::ValueTree stateWith (std::initializer_list<juce::ValueTree> children)
{
    juce::ValueTree state (Ids::quendralState);
    for (const auto& child : children)
        state.appendChild (child, nullptr);
    return state;
}

// GoogleTest constructs this anew for every TEST_F, so host starts at the parameter defaults each
// time.
class StateTreeTest : public testing::Test
{
protected:
    ParameterHost host;
    // Has to stay below host, since members are initialised in declaration order and this one
    // reads it. It is copied before a test can change anything, so it remains the default state
    // while the live one moves.
    const juce::ValueTree defaults = host.parameters.copyState();

    // Reads the plain, unnormalised value. The id must exist in the layout, because an unknown one
    // gives a null pointer that is dereferenced here.
    float raw (const char* id) { return host.parameters.getRawParameterValue (id)->load(); }
    // getDefaultValue is normalised to 0..1, so it goes through the parameter's range to become
    // comparable with raw.
    float defaultOf (const char* id)
    {
        auto* p = host.parameters.getParameter (id);
        return p->convertFrom0to1 (p->getDefaultValue());
    }
    // Takes a plain value and normalises it, as the host interface expects 0..1. The trip through
    // the range can cost some precision, which is why tests that set 2500 compare with a
    // tolerance.
    void setRaw (const char* id, float value)
    {
        auto* p = host.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }
    // Loads a tree the way the merge is meant to be used: parameters that loaded does not supply
    // come from the defaults and not from the current live values.
    void apply (const juce::ValueTree& loaded)
    {
        host.parameters.replaceState (Quendral::mergeParameterState (defaults, loaded));
    }
};

//==============================================================================
TEST_F (StateTreeTest, CaptureOnAFreshStateHoldsEveryParameterAtItsDefault)
{
    const auto state = Quendral::captureParameterState (host.parameters);

    ASSERT_EQ (state.getNumChildren(), Layout::numParameters);
    // The child count alone would also be right if one id came twice and another were absent.
    // Collecting the ids in a set and comparing its size rules that out.
    std::set<juce::String> seen;
    for (const auto& child : state)
    {
        EXPECT_TRUE (child.hasType (Ids::param));
        seen.insert (child[Ids::id].toString());
    }
    EXPECT_EQ ((int) seen.size(), Layout::numParameters);

    for (const auto* id : Layout::allParameterIds)
    {
        // Looks each id up from the layout's side, so a child with an unexpected id cannot stand
        // in for a real one.
        const auto child = Quendral::findParamChild (state, id);
        ASSERT_TRUE (child.isValid()) << id;
        EXPECT_FLOAT_EQ ((float) child[Ids::value], defaultOf (id)) << id;
    }
}

TEST_F (StateTreeTest, CaptureTakesCurrentValuesAndLeavesTheLiveStateAlone)
{
    setRaw (cutoffId, 2500.0f);
    const auto state = Quendral::captureParameterState (host.parameters);
    EXPECT_NEAR ((float) Quendral::findParamChild (state, cutoffId)[Ids::value], 2500.0f, 0.5f);

    // Writes through the captured handle. If the capture shared nodes with the live state, the 100
    // would travel into the parameter and the next check would no longer see 2500.
    Quendral::findParamChild (state, cutoffId).setProperty (Ids::value, 100.0f, nullptr);
    EXPECT_NEAR (raw (cutoffId), 2500.0f, 0.5f);
}

TEST_F (StateTreeTest, MergeOfTheDefaultsWithAnEmptyTreeIsTheDefaults)
{
    // Covers two kinds of empty: an invalid tree with no type at all, and a valid root without
    // children. Both must leave the base as it is.
    EXPECT_TRUE (Quendral::mergeParameterState (defaults, juce::ValueTree()).isEquivalentTo (defaults));
    EXPECT_TRUE (Quendral::mergeParameterState (defaults, juce::ValueTree (Ids::quendralState))
                     .isEquivalentTo (defaults));
}

TEST_F (StateTreeTest, MissingParametersTakeTheBaseValueAndStrangersAreIgnored)
{
    // Moves two parameters off their defaults first. Cutoff is absent from the loaded tree, so it
    // can only return to its default if the merge starts from defaults and not from the live 2500.
    setRaw (cutoffId, 2500.0f);
    setRaw (mixId, 0.9f);

    // Carries a real parameter id and a value but has another node type, so a lookup that matched
    // on the id alone would wrongly set the resonance to 0.77.
    juce::ValueTree stranger ("ASSETS");
    stranger.setProperty (Ids::id, "layer1.filter.resonance", nullptr);
    stranger.setProperty (Ids::value, 0.77f, nullptr);

    auto loaded = stateWith ({
        param (mixId, 0.25),                    // travels
        param (mixId, 0.75),                    // a second child of one id does not count
        param ("layer9.nothing", 1.0),          // no such parameter
        param ("layer1.delay.mix", {}),         // no value
        param ("layer1.delay.feedback", "0.5"), // text converts when applied
        param ("layer1.amp.attack", std::nan ("")),
        param ("layer1.amp.release", "nan"),
        stranger,
    });
    loaded.setProperty ("layer1.output.pan", 0.9, nullptr); // properties carry no parameters

    // Needs createCopy, since a plain assignment would only be a second handle to the same nodes
    // and would change along with loaded. The comparison after the merge shows that the input is
    // not modified.
    const auto before = loaded.createCopy();
    const auto merged = Quendral::mergeParameterState (defaults, loaded);
    EXPECT_EQ (loaded.toXmlString(), before.toXmlString()); // NaN is never equal to itself

    EXPECT_FALSE (Quendral::findParamChild (merged, "layer9.nothing").isValid());
    // The merge hands text on unconverted. Only replaceState turns "0.5" into the number that is
    // checked below.
    EXPECT_TRUE (Quendral::findParamChild (merged, "layer1.delay.feedback")[Ids::value].isString());

    host.parameters.replaceState (merged);
    // The first child with this id wins: 0.25 is applied, neither the later 0.75 nor the 0.9 that
    // was set live.
    EXPECT_NEAR (raw (mixId), 0.25f, 1.0e-6f);
    EXPECT_FLOAT_EQ (raw (cutoffId), defaultOf (cutoffId));
    EXPECT_FLOAT_EQ (raw ("layer1.delay.mix"), defaultOf ("layer1.delay.mix"));
    EXPECT_NEAR (raw ("layer1.delay.feedback"), 0.5f, 1.0e-6f);
    // Both spellings of not-a-number, the double and the text "nan", fall back to the default. The
    // loop at the end makes the same demand of all parameters.
    EXPECT_FLOAT_EQ (raw ("layer1.amp.attack"), defaultOf ("layer1.amp.attack"));
    EXPECT_FLOAT_EQ (raw ("layer1.amp.release"), defaultOf ("layer1.amp.release"));
    EXPECT_FLOAT_EQ (raw ("layer1.filter.resonance"), defaultOf ("layer1.filter.resonance"));
    EXPECT_FLOAT_EQ (raw ("layer1.output.pan"), defaultOf ("layer1.output.pan"));
    // Loading must not be something the user can undo, so there is neither a pending action nor an
    // earlier transaction afterwards.
    EXPECT_TRUE (host.undoManager.getNumActionsInCurrentTransaction() == 0 && !host.undoManager.canUndo());

    for (const auto* id : Layout::allParameterIds)
        EXPECT_FALSE (std::isnan (raw (id))) << id;
}

TEST_F (StateTreeTest, MergeCreatesParametersTheBaseLacks)
{
    // The result is the union of both sides: cutoff comes from the base and mix from the loaded
    // tree, which gives two children. The base need not hold the full set of parameters.
    const auto merged = Quendral::mergeParameterState (stateWith ({ param (cutoffId, 1000.0) }),
                                                       stateWith ({ param (mixId, 0.5) }));
    EXPECT_EQ (merged.getNumChildren(), 2);
    EXPECT_EQ ((double) Quendral::findParamChild (merged, mixId)[Ids::value], 0.5);

    // An invalid base still yields a state tree.
    const auto fromNothing = Quendral::mergeParameterState ({}, stateWith ({ param (mixId, 0.5) }));
    EXPECT_TRUE (fromNothing.hasType (Ids::quendralState));
    EXPECT_EQ (fromNothing.getNumChildren(), 1);
}

TEST_F (StateTreeTest, TheSampleLoopCarriesOverIntoThePlaybackLoop)
{
    // One row per combination of the two switches; expectedPlaybackLoop is the raw value after
    // loading.
    struct Case
    {
        const char* what;
        std::vector<juce::ValueTree> children;
        float expectedPlaybackLoop;
    };
    // The loop value is used only if the playback switch has no value itself. With playbackLoop
    // present but empty and loop at 0 the result is 0, whereas playbackLoop at 1 beats loop at 0.
    // A NaN in loop counts as no value, so the default of 1 stays. The empty playback child stands
    // before the loop child in its row, so its mere presence must not end the search.
    const Case cases[] = {
        { "old loop off", { param (loopId, 0) }, 0.0f },
        { "neither", {}, 1.0f },
        { "own value wins", { param (loopId, 0), param (playbackLoopId, 1) }, 1.0f },
        { "own switch without value", { param (playbackLoopId, {}), param (loopId, 0) }, 0.0f },
        { "unusable old value", { param (loopId, std::nan ("")) }, 1.0f },
    };

    for (const auto& c : cases)
    {
        // Overwrites whatever the previous row left behind, so a row does not start from its
        // predecessor's result.
        setRaw (playbackLoopId, 0.5f);
        auto loaded = stateWith ({});
        // Appending gives each child a parent, which works because the children of a row are used
        // for one tree only.
        for (const auto& child : c.children)
            loaded.appendChild (child, nullptr);

        apply (loaded);
        EXPECT_FLOAT_EQ (raw (playbackLoopId), c.expectedPlaybackLoop) << c.what;
        // Reached by the "neither" row alone. It shows that the loop switch also stays at its own
        // default of 1 when the file names neither.
        if (!Quendral::findParamChild (loaded, loopId).isValid())
        {
            EXPECT_FLOAT_EQ (raw (loopId), 1.0f) << c.what;
        }
    }
}

TEST_F (StateTreeTest, FindAndCreateParamChildren)
{
    // Has the wanted id but the wrong type, and stands first, so the lookup must skip it and
    // return the first PARAM child, the one holding 1.
    juce::ValueTree other ("OTHER");
    other.setProperty (Ids::id, mixId, nullptr);
    auto tree = stateWith ({ other, param (mixId, 1), param (mixId, 2), param ("5", 3) });

    EXPECT_EQ ((int) Quendral::findParamChild (tree, mixId)[Ids::value], 1);
    // Ids are matched with case, so "Reverb" does not find "reverb".
    EXPECT_FALSE (Quendral::findParamChild (tree, "layer1.Reverb.mix").isValid());

    juce::ValueTree numbered (Ids::param);
    // Stores the id as an integer. It is still found by "7", so ids are compared as text whatever
    // type the property has.
    numbered.setProperty (Ids::id, 7, nullptr);
    tree.appendChild (numbered, nullptr);
    // Comparing two ValueTrees with == asks whether they refer to the same node, not whether their
    // contents match. The checks below rely on this to tell a found child from a newly made one.
    EXPECT_EQ (Quendral::findParamChild (tree, "7"), numbered);

    EXPECT_EQ (Quendral::getOrCreateParamChild (tree, mixId), Quendral::findParamChild (tree, mixId));
    // A missing child is appended at the end with its id already set, and a second call returns
    // that same node.
    const auto made = Quendral::getOrCreateParamChild (tree, cutoffId);
    EXPECT_EQ (tree.getChild (tree.getNumChildren() - 1), made);
    EXPECT_EQ (made[Ids::id].toString(), cutoffId);
    EXPECT_EQ (Quendral::getOrCreateParamChild (tree, cutoffId), made);
    // Four children at the start, one numbered child and one created for cutoff make six. The call
    // for the existing mix child added nothing.
    EXPECT_EQ (tree.getNumChildren(), 6);
}

TEST_F (StateTreeTest, StrippingRemovesSessionPartsFromTheTreeItself)
{
    const char* session[] = { "samplePath", "stateVersion", "currentPresetName" };
    const char* size[] = { "editorWidth", "editorHeight" };

    // Runs both strip functions over equal trees. They differ only in the editor size: the session
    // one removes width and height, the transient one keeps them.
    for (const bool wholeSession : { true, false })
    {
        // Holds two assets children on purpose, so removing just the first would leave one for
        // getChildWithName to find.
        auto tree = stateWith ({ param (mixId, 1), juce::ValueTree (Ids::assets),
                                 juce::ValueTree ("QUENDRAL_MIDI_MAPPINGS"), juce::ValueTree (Ids::assets) });
        for (const auto* name : session)
            tree.setProperty (name, "x", nullptr);
        for (const auto* name : size)
            tree.setProperty (name, 1200, nullptr);
        tree.setProperty (Ids::uiColours, "0,0,0,0,0,1,1,1,1,1", nullptr);

        const auto result = wholeSession ? Quendral::stripSessionProperties (tree)
                                         : Quendral::stripTransientProperties (tree);
        EXPECT_EQ (result, tree); // the same tree, not a copy

        for (const auto* name : session)
            EXPECT_FALSE (tree.hasProperty (name)) << name;
        for (const auto* name : size)
            EXPECT_EQ (tree.hasProperty (name), !wholeSession) << name;

        // Colours, MIDI mappings and parameters outlive both functions; they belong to what is
        // kept, not to the session.
        EXPECT_TRUE (tree.hasProperty (Ids::uiColours));
        EXPECT_FALSE (tree.getChildWithName (Ids::assets).isValid());
        EXPECT_TRUE (tree.getChildWithName ("QUENDRAL_MIDI_MAPPINGS").isValid());
        EXPECT_TRUE (Quendral::findParamChild (tree, mixId).isValid());
    }
}

//==============================================================================
Quendral::AssetReference sampleReference()
{
    // Describes a sample by its file: path, name, hash and size. contentId stays unset, in
    // contrast to the impulse response below.
    Quendral::AssetReference ref;
    ref.absolutePath = "/somewhere/Pad.wav";
    ref.fileName = "Pad.wav";
    ref.sha256 = "abc";
    ref.fileSize = 1234;
    return ref;
}

Quendral::AssetReference impulseReference()
{
    // The opposite kind of reference: known by contentId alone, without path or hash, so a round
    // trip also has to preserve the fields that are empty.
    Quendral::AssetReference ref;
    ref.kind = Quendral::AssetReference::Kind::impulseResponse;
    ref.contentId = "quendral.factory.ir.hall";
    return ref;
}

juce::ValueTree mappingTree()
{
    juce::ValueTree mappings ("QUENDRAL_MIDI_MAPPINGS");
    mappings.setProperty ("scopeAtSave", "PRESET", nullptr);
    return mappings;
}

TEST_F (StateTreeTest, TheStateBlockTreeHasItsPartsInOrder)
{
    auto parameterState = host.parameters.copyState();
    // Puts in an outdated version and an assets child. If these were kept, the version would read
    // 1 instead of 3 and there would be one child too many.
    parameterState.setProperty ("stateVersion", 1, nullptr); // stale session parts are replaced
    parameterState.appendChild (juce::ValueTree (Ids::assets), nullptr);

    Quendral::SessionProperties session;
    session.presetName = "Glass";
    session.sample = sampleReference();
    session.impulseResponse = impulseReference();
    session.editorSize = { 1300, 900 };
    session.colourText = "0.1,0,0,0,0,1,1,1,1,1";
    session.midiMappings = mappingTree();

    const auto tree = Quendral::makeStateBlockTree (parameterState, session);

    // Checks the order as well as the names, because properties are compared by index.
    const juce::StringArray expectedProperties { "stateVersion", "currentPresetName", "samplePath",
                                                 "editorWidth",  "editorHeight",      "uiColours" };
    ASSERT_EQ (tree.getNumProperties(), expectedProperties.size());
    for (int i = 0; i < expectedProperties.size(); ++i)
        EXPECT_EQ (tree.getPropertyName (i).toString(), expectedProperties[i]);

    EXPECT_EQ ((int) tree["stateVersion"], 3);
    EXPECT_EQ (tree["samplePath"].toString(), "/somewhere/Pad.wav");
    // Parameters come first, then one assets child, then the mappings. The index of the assets
    // child is therefore the parameter count itself.
    ASSERT_EQ (tree.getNumChildren(), Layout::numParameters + 2);
    const auto assets = tree.getChild (Layout::numParameters);
    EXPECT_TRUE (assets.hasType (Ids::assets));
    ASSERT_EQ (assets.getNumChildren(), 2);
    EXPECT_TRUE (assets.getChild (0).hasType (Ids::sample));
    EXPECT_TRUE (assets.getChild (1).hasType (Ids::impulseResponse));
    EXPECT_TRUE (tree.getChild (Layout::numParameters + 1).isEquivalentTo (mappingTree()));
}

TEST_F (StateTreeTest, TheStateBlockAlwaysHasAssetsAndColoursOnlyWhenGiven)
{
    // An empty session still yields an assets child, though with nothing in it, and no mappings
    // child. That is why the count is one above the parameters here and two above them in the test
    // before.
    const auto tree = Quendral::makeStateBlockTree (host.parameters.copyState(), {});
    EXPECT_FALSE (tree.hasProperty (Ids::uiColours));
    ASSERT_EQ (tree.getNumChildren(), Layout::numParameters + 1);
    EXPECT_TRUE (tree.getChild (Layout::numParameters).hasType (Ids::assets));
    EXPECT_EQ (tree.getChild (Layout::numParameters).getNumChildren(), 0);
    EXPECT_EQ (tree["samplePath"].toString(), "");
}

TEST_F (StateTreeTest, AStateBlockRoundTrips)
{
    // Moves two values off their defaults, so a reader that simply returned the defaults would not
    // pass.
    setRaw (cutoffId, 3100.0f);
    setRaw (loopId, 0.0f);

    Quendral::SessionProperties session;
    session.presetName = "Glass";
    session.sample = sampleReference();
    session.impulseResponse = impulseReference();
    session.editorSize = { 1300, 900 };
    session.colourText = "0.1,0,0,0,0,1,1,1,1,1";
    session.midiMappings = mappingTree();

    const auto block =
        Quendral::writeStateBlock (Quendral::makeStateBlockTree (host.parameters.copyState(), session));
    const auto saved = host.parameters.copyState();

    Quendral::RestoredSession restored;
    // The fallback size 1000 x 800 differs from the saved 1300 x 900, so the size check below
    // proves that the block's own size was used.
    ASSERT_TRUE (
        Quendral::readStateBlock (block.getData(), block.getSize(), defaults, { 1000, 800 }, restored));

    EXPECT_EQ (restored.presetName, "Glass");
    EXPECT_EQ (restored.sample, session.sample);
    EXPECT_EQ (restored.impulseResponse, session.impulseResponse);
    EXPECT_EQ (restored.editorSize, (Quendral::EditorSize { 1300, 900 }));
    EXPECT_EQ (restored.colourText, session.colourText);
    // The reader returns two views: tree still contains the mappings, while parameters is stripped
    // of assets and session properties and can go straight into replaceState.
    EXPECT_TRUE (restored.tree.getChildWithName ("QUENDRAL_MIDI_MAPPINGS").isValid());
    EXPECT_FALSE (restored.parameters.getChildWithName (Ids::assets).isValid());
    EXPECT_FALSE (restored.parameters.hasProperty ("currentPresetName"));

    // A second host at its defaults receives the parameters, so equality cannot come from values
    // already being there. The comparison is exact: nothing may be lost in serialising.
    ParameterHost fresh;
    fresh.parameters.replaceState (restored.parameters);
    for (const auto* id : Layout::allParameterIds)
        EXPECT_EQ (fresh.parameters.getRawParameterValue (id)->load(),
                   host.parameters.getRawParameterValue (id)->load())
            << id;
    EXPECT_TRUE (fresh.parameters.copyState().isEquivalentTo (saved));
}

TEST_F (StateTreeTest, StateBlockEdgeCases)
{
    // edit alters a good tree before it is serialised, and expect inspects what the reader makes
    // of it. Every edit here must still be accepted as a block.
    struct Case
    {
        const char* what;
        std::function<void (juce::ValueTree&)> edit;
        std::function<void (const Quendral::RestoredSession&)> expect;
    };

    const Case cases[] = {
        { "no preset name", [] (juce::ValueTree& t) { t.removeProperty ("currentPresetName", nullptr); },
          [] (const auto& r) { EXPECT_EQ (r.presetName, "Restored Session"); } },
        { "empty preset name", [] (juce::ValueTree& t) { t.setProperty ("currentPresetName", "", nullptr); },
          [] (const auto& r) { EXPECT_EQ (r.presetName, ""); } },
        { "sizes out of range",
          [] (juce::ValueTree& t)
          {
              // Each dimension is limited on its own: a width of 500 rises to 980 and a height of
              // 5000 drops to 2160.
              t.setProperty ("editorWidth", 500, nullptr);
              t.setProperty ("editorHeight", 5000, nullptr);
          },
          [] (const auto& r) {
              EXPECT_EQ (r.editorSize, (Quendral::EditorSize { 980, 2160 }));
          } },
        { "sizes missing",
          [] (juce::ValueTree& t)
          {
              t.removeProperty ("editorWidth", nullptr);
              t.removeProperty ("editorHeight", nullptr);
          },
          [] (const auto& r) {
              // Missing sizes are not clamped from zero but take the fallback passed to
              // readStateBlock below, 1111 x 777.
              EXPECT_EQ (r.editorSize, (Quendral::EditorSize { 1111, 777 }));
          } },
        { "absurd sizes",
          [] (juce::ValueTree& t)
          {
              // These values do not fit an int, so they have to be limited before conversion. The
              // huge width ends at the upper bound 3200, and NaN, which has no order, at the lower
              // height bound 750.
              t.setProperty ("editorWidth", 1.0e300, nullptr);
              t.setProperty ("editorHeight", std::nan (""), nullptr);
          },
          [] (const auto& r) {
              EXPECT_EQ (r.editorSize, (Quendral::EditorSize { 3200, 750 }));
          } },
        { "only a sample path",
          [] (juce::ValueTree& t)
          {
              // With the assets child gone, samplePath is the only trace of the sample. A
              // reference is then built from it, with the file name taken from the path and no
              // hash or content id.
              t.removeChild (t.getChildWithName (Ids::assets), nullptr);
              t.setProperty ("samplePath", "/old/Bells.wav", nullptr);
          },
          [] (const auto& r)
          {
              EXPECT_EQ (r.sample.absolutePath, "/old/Bells.wav");
              EXPECT_EQ (r.sample.fileName, "Bells.wav");
              EXPECT_TRUE (r.sample.contentId.isEmpty() && r.sample.sha256.isEmpty());
              EXPECT_TRUE (r.impulseResponse.isEmpty());
          } },
        { "a Windows sample path",
          [] (juce::ValueTree& t)
          {
              t.removeChild (t.getChildWithName (Ids::assets), nullptr);
              // The name must be split off at backslashes on every platform, since a session can
              // be opened on another system than the one that saved it.
              t.setProperty ("samplePath", "C:\\Samples\\Bells.wav", nullptr);
          },
          [] (const auto& r) { EXPECT_EQ (r.sample.fileName, "Bells.wav"); } },
        { "the reference wins over the path",
          [] (juce::ValueTree& t) { t.setProperty ("samplePath", "/old/Bells.wav", nullptr); },
          [] (const auto& r) { EXPECT_EQ (r.sample.fileName, "Pad.wav"); } },
        { "a sample path that is no text",
          [] (juce::ValueTree& t)
          {
              t.removeChild (t.getChildWithName (Ids::assets), nullptr);
              // A number is not turned into the path "42"; the sample stays empty.
              t.setProperty ("samplePath", 42, nullptr);
          },
          [] (const auto& r) { EXPECT_TRUE (r.sample.isEmpty()); } },
        { "no colours", [] (juce::ValueTree& t) { t.removeProperty (Ids::uiColours, nullptr); },
          [] (const auto& r) { EXPECT_EQ (r.colourText, ""); } },
    };

    Quendral::SessionProperties session;
    session.presetName = "Glass";
    session.sample = sampleReference();
    session.colourText = "0,0,0,0,0,1,1,1,1,1";
    const auto good = Quendral::makeStateBlockTree (host.parameters.copyState(), session);

    for (const auto& c : cases)
    {
        // Copies deeply for each row, so one row's edit does not leak into the next.
        auto tree = good.createCopy();
        c.edit (tree);
        const auto block = Quendral::writeStateBlock (tree);
        Quendral::RestoredSession restored;
        ASSERT_TRUE (
            Quendral::readStateBlock (block.getData(), block.getSize(), defaults, { 1111, 777 }, restored))
            << c.what;
        // Failures inside expect would report only a line in the lambda; the trace adds which row
        // was running.
        SCOPED_TRACE (c.what);
        c.expect (restored);
    }
}

TEST_F (StateTreeTest, BytesThatAreNoStateBlockChangeNothing)
{
    // A fixed seed gives the same noise on every run, so a failure can be repeated.
    juce::Random random (42);
    juce::MemoryBlock noise (4096);
    random.fillBitsRandomly (noise.getData(), noise.getSize());

    // A tree claiming billions of children.
    juce::MemoryOutputStream greedy;
    // Follows the binary layout of a ValueTree: type name, number of properties, number of
    // children, then the children. Here two billion children are announced and only the name of
    // the first follows, so the reader must not trust the count when it loops or allocates.
    greedy.writeString ("QUENDRAL_STATE");
    greedy.writeCompressedInt (0);
    greedy.writeCompressedInt (2000000000);
    greedy.writeString ("PARAM");

    const auto good =
        Quendral::writeStateBlock (Quendral::makeStateBlockTree (host.parameters.copyState(), {}));
    // Well formed and readable as a tree, but its root type is not the state's, so it is refused
    // for its type alone.
    const auto other = Quendral::writeStateBlock (juce::ValueTree ("OTHER_STATE"));

    const std::pair<const char*, juce::MemoryBlock> blocks[] = {
        { "empty", {} },
        { "noise", noise },
        { "greedy", greedy.getMemoryBlock() },
        { "truncated", juce::MemoryBlock (good.getData(), good.getSize() / 2) },
        { "another root", other },
    };

    for (const auto& [what, block] : blocks)
    {
        Quendral::RestoredSession restored;
        // Serves as a marker: the output may be filled only once the block is accepted, so this
        // text has to survive a refusal.
        restored.presetName = "untouched";
        EXPECT_FALSE (Quendral::readStateBlock (block.getData(), block.getSize(), defaults, {}, restored))
            << what;
        EXPECT_EQ (restored.presetName, "untouched") << what;
        EXPECT_FALSE (restored.parameters.isValid()) << what;
    }
    Quendral::RestoredSession restored;
    // A null pointer is refused even when the size given with it is not zero.
    EXPECT_FALSE (Quendral::readStateBlock (nullptr, 100, defaults, {}, restored));
}

// Random and mutated blocks: nothing may crash, and whatever is accepted must apply without NaN.
TEST_F (StateTreeTest, FuzzedStateBlocksNeverCrash)
{
    Quendral::SessionProperties session;
    session.presetName = "Glass";
    session.sample = sampleReference();
    session.impulseResponse = impulseReference();
    session.midiMappings = mappingTree();
    const auto good =
        Quendral::writeStateBlock (Quendral::makeStateBlockTree (host.parameters.copyState(), session));

    juce::Random random (20240611);
    // Counts successful reads so that the test cannot pass merely because every block was refused.
    int accepted = 0;

    for (int round = 0; round < 3000; ++round)
    {
        juce::MemoryBlock block;
        // Every fifth round uses pure noise of 0 to 2047 bytes. Every second one of those starts
        // with the root name, 14 characters and the terminating zero, so the noise gets past the
        // type name and into the counts and properties.
        if (round % 5 == 0)
        {
            block.setSize ((size_t) random.nextInt (2048));
            random.fillBitsRandomly (block.getData(), block.getSize());
            if (round % 10 == 0 && block.getSize() > 15)
                std::memcpy (block.getData(), "QUENDRAL_STATE", 15);
        }
        else
        {
            block = good;
            // Applies one to eight changes to a new copy of the good block. They add up, so a
            // later one works on what an earlier one has already cut or altered.
            const int mutations = 1 + random.nextInt (8);
            for (int m = 0; m < mutations; ++m)
            {
                // Fetched again for every mutation, because setSize can move the data.
                auto* bytes = static_cast<juce::uint8*> (block.getData());
                const auto at = (size_t) random.nextInt ((int) block.getSize());
                switch (random.nextInt (4))
                {
                    case 0:
                        bytes[at] = (juce::uint8) random.nextInt (256);
                        break;
                    case 1:
                        bytes[at] ^= (juce::uint8) (1 << random.nextInt (8));
                        break;
                    case 2:
                        // Cuts the block at the chosen position but leaves at least one byte,
                        // since the next nextInt needs a range above zero.
                        block.setSize (juce::jmax ((size_t) 1, at));
                        break;
                    default:
                        bytes[at] = (juce::uint8) (random.nextBool() ? 0xff : 0x00);
                        break;
                }
            }
        }

        Quendral::RestoredSession restored;
        if (Quendral::readStateBlock (block.getData(), block.getSize(), defaults, { 1120, 850 }, restored))
        {
            ++accepted;
            EXPECT_GE (restored.editorSize.width, 980);
            EXPECT_LE (restored.editorSize.height, 2160);
            // Applying the result to the host is done only in rounds 1, 51, 101 and so on. None of
            // these is divisible by five, so they are all mutated blocks and never pure noise.
            if (round % 50 == 1)
            {
                host.parameters.replaceState (restored.parameters);
                for (const auto* id : Layout::allParameterIds)
                    ASSERT_FALSE (std::isnan (raw (id))) << id << " round " << round;
            }
        }
    }

    EXPECT_GT (accepted, 0); // some mutations land in values and must still be read
}
} // namespace
