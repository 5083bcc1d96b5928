/*
 * Checks the 281 parameters that the layout creates: their host order, ids, names, ranges,
 * defaults, labels and value texts. The fixture owns a processor with a live parameter state,
 * which tests read by position through hostOrder or by id through param. A table samples
 * parameters at fixed host positions, while other tests walk the whole list to count groups, find
 * duplicates and compare the host order with the separate canonical order. The id tables, skewed
 * ranges, default values and slot choices are then checked against the same live parameters, so
 * one change to the layout can call for edits in several tests.
 */
#include "core/ParameterLayout.h"

#include "core/ModulationTargets.h"

#include "support/ParameterHost.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace
{
namespace Layout = Quendral::ParameterLayout;

// Just enough of a processor to own a parameter state built from the layout.
using StateHost = quendral::test::ParameterHost;

// GoogleTest builds a new fixture for each TEST_F, so no test sees parameter values left behind by
// another.
class ParameterLayoutTest : public ::testing::Test
{
protected:
    StateHost host;

    // Lists the parameters in the order the host sees them. A parameter that is not a
    // RangedAudioParameter becomes a null entry instead of being dropped, which keeps later
    // positions from shifting; HoldsEveryIdOnceInItsGroups asserts that there are none. The
    // pointers stay owned by the host member and must not outlive the fixture.
    std::vector<juce::RangedAudioParameter*> hostOrder() const
    {
        std::vector<juce::RangedAudioParameter*> result;
        for (auto* p : host.getParameters())
            result.push_back (dynamic_cast<juce::RangedAudioParameter*> (p));
        return result;
    }

    // A missing parameter fails the test and stands in as a throw-away one.
    juce::RangedAudioParameter& param (const juce::String& id)
    {
        if (auto* p = host.parameters.getParameter (id))
            return *p;

        // ADD_FAILURE records the failure without leaving the function, so the caller still needs
        // a valid reference to go on with.
        ADD_FAILURE() << "missing parameter " << id;
        return missing;
    }

private:
    // A member and not a local of param, because param returns a reference to it that must outlive
    // the call. It is a float parameter, so a cast of it to a choice gives null.
    juce::AudioParameterFloat missing { juce::ParameterID { "missing", 1 }, "Missing", 0.0f, 1.0f, 0.0f };

protected:
    // Takes the value in plain units and normalises it first, since getText expects 0 to 1. The
    // text therefore also reflects any snapping or rounding on the way there and back. A length of
    // 0 sets no limit.
    static juce::String textOf (const juce::RangedAudioParameter& p, float value, int length = 0)
    {
        return p.getText (p.convertTo0to1 (value), length);
    }
};

// Selects which concrete JUCE parameter class ParametersMatchTheirTable expects.
enum class Kind
{
    floating,
    toggle,
    choice
};

// One expected parameter, with all its numbers in plain units, not normalised. For a choice the
// minimum is 0, the maximum is the number of entries minus one, and defaultValue and value are
// indices: "layer1.spectral.windowSize" runs from 0 to 2, and its value 1 reads "4096". A toggle
// runs from 0 to 1 and reads "Off" or "On".
struct ParameterCase
{
    const char* id;
    int hostPosition; // 1-based
    const char* name;
    Kind kind;
    float minimum, maximum, defaultValue;
    // Empty where the parameter has no unit, which includes the toggles and choices.
    const char* label;
    float value;
    const char* text; // the parameter's text for value
};

// At least one member of every block, every kind, and each special text or label rule.
const ParameterCase parameterCases[] {
    { "global.outputGain", 1, "Master Output", Kind::floating, -60, 6, -3, "dB", -3, "-3.00" },
    { "layer1.engine.mode", 2, "Playback Mode", Kind::choice, 0, 2, 0, "", 2, "Transwave" },
    { "layer1.sample.start", 3, "Sample Start", Kind::floating, 0, 0.99f, 0, "", 0.25f, "0.250" },
    { "layer1.sample.end", 4, "Sample End", Kind::floating, 0.01f, 1, 1, "", 1, "1.000" },
    { "layer1.sample.loop", 5, "Loop", Kind::toggle, 0, 1, 1, "", 0, "Off" },
    { "layer1.sample.bypassEngine", 8, "Bypass Playback Engine", Kind::toggle, 0, 1, 0, "", 1, "On" },
    { "layer1.pitch.coarse", 9, "Coarse Tune", Kind::floating, -36, 36, 0, "st", -12, "-12" },
    { "layer1.pitch.fine", 10, "Fine Tune", Kind::floating, -100, 100, 0, "ct", 12.5f, "12.5" },
    { "layer1.amp.attack", 11, "Attack", Kind::floating, 0.001f, 20, 0.08f, "s", 0.08f, "0.080" },
    { "layer1.amp.release", 12, "Release", Kind::floating, 0.01f, 30, 1.2f, "s", 12, "12.000" },
    { "layer1.grain.position", 13, "Position", Kind::floating, 0, 1, 0, "", 0.5f, "0.500" },
    { "layer1.grain.size", 14, "Grain Size", Kind::floating, 8, 2000, 180, "ms", 150, "150.00" },
    { "layer1.grain.density", 15, "Density", Kind::floating, 0.5f, 100, 14, "grains/s", 14, "14.000" },
    { "layer1.grain.scanRate", 16, "Scan Rate", Kind::floating, -4, 4, 1, "x", 1.5f, "1.500" },
    { "layer1.grain.stereoSpread", 20, "Stereo Spread", Kind::floating, 0, 1, 0.65f, "", 0.65f, "0.650" },
    { "layer1.spectral.stretch", 21, "Stretch", Kind::floating, 1, 200, 1, "x", 120, "120.00" },
    { "layer1.spectral.windowSize", 22, "FFT Window", Kind::choice, 0, 2, 1, "", 1, "4096" },
    { "layer1.spectral.freeze", 26, "Freeze", Kind::toggle, 0, 1, 0, "", 1, "On" },
    { "layer1.filter.type", 28, "Filter Type", Kind::choice, 0, 9, 0, "", 9, "Comb -" },
    { "layer1.filter.cutoff", 29, "Cutoff", Kind::floating, 20, 20000, 20000, "Hz", 20000, "20000.0" },
    { "layer1.filter.resonance", 30, "Resonance", Kind::floating, 0.2f, 10, 0.7f, "", 0.7f, "0.700" },
    { "layer1.delay.enabled", 32, "Delay Enabled", Kind::toggle, 0, 1, 1, "", 1, "On" },
    { "layer1.delay.time", 34, "Delay Time", Kind::floating, 5, 3000, 420, "ms", 1500, "1500.0" },
    { "layer1.delay.division", 35, "Delay Division", Kind::choice, 0, 6, 3, "", 6, "1/64" },
    { "layer1.delay.feedback", 37, "Delay Feedback", Kind::floating, 0, 0.95f, 0.35f, "", 0.5f, "0.500" },
    { "layer1.reverb.model", 42, "Reverb Model", Kind::choice, 0, 4, 1, "", 4, "Void" },
    { "layer1.reverb.size", 43, "Reverb Size", Kind::floating, 0, 1, 0.72f, "", 0.72f, "0.720" },
    { "layer1.reverb.normalise", 48, "Match Impulse Response Level", Kind::toggle, 0, 1, 1, "", 1, "On" },
    { "layer1.reverb.level", 49, "Impulse Response Level", Kind::floating, -24, 12, 0, "dB", -6, "-6.00" },
    { "mod.lfo1.shape", 50, "LFO 1 Shape", Kind::choice, 0, 6, 0, "", 5, "Sample & Hold" },
    { "mod.lfo1.rate", 52, "LFO 1 Rate", Kind::floating, 0.01f, 20, 0.2f, "Hz", 0.2f, "0.200" },
    { "mod.lfo3.division", 71, "LFO 3 Division", Kind::choice, 0, 12, 2, "", 12, "64 bars" },
    { "mod.lfo4.shape", 77, "LFO 4 Shape", Kind::choice, 0, 6, 5, "", 6, "Smooth Random" },
    { "mod.lfo4.fade", 85, "LFO 4 Fade In", Kind::floating, 0, 10, 0, "s", 2.5f, "2.500" },
    { "mod.wander.rate", 86, "Wander Rate", Kind::floating, 0.01f, 5, 0.12f, "Hz", 0.12f, "0.120" },
    { "mod.wander.retrigger", 90, "Wander Note Retrigger", Kind::toggle, 0, 1, 0, "", 0, "Off" },
    { "mod.slot1.enabled", 91, "Mod Slot 1 Enabled", Kind::toggle, 0, 1, 0, "", 1, "On" },
    { "mod.slot1.source", 92, "Mod Slot 1 Source", Kind::choice, 0, 13, 0, "", 13, "Step Seq 2" },
    { "mod.slot1.destination", 93, "Mod Slot 1 Destination", Kind::choice, 0, 40, 0, "", 40,
      "Transwave Scan" },
    { "mod.slot16.amount", 154, "Mod Slot 16 Amount", Kind::floating, -1, 1, 0, "", -0.25f, "-0.250" },
    { "layer1.output.gain", 155, "Layer Gain", Kind::floating, -60, 12, 0, "dB", 6, "6.00" },
    { "layer1.output.pan", 156, "Layer Pan", Kind::floating, -1, 1, 0, "", -1, "-1.000" },
    { "layer1.output.width", 157, "Layer Width", Kind::floating, 0, 2, 1, "", 1.5f, "1.500" },
    { "mod.lfo1.randomSmoothness", 158, "LFO 1 Smooth Random", Kind::floating, 0, 1, 0.4f, "", 0.4f,
      "0.400" },
    { "mod.lfo4.randomSmoothness", 161, "LFO 4 Smooth Random", Kind::floating, 0, 1, 0.4f, "", 1, "1.000" },
    { "mod.wander.mode", 162, "Wander Timing", Kind::choice, 0, 1, 0, "", 1, "Sync" },
    { "mod.wander.division", 163, "Wander Division", Kind::choice, 0, 12, 7, "", 7, "2 bars" },
    { "mod.wander.modifier", 164, "Wander Feel", Kind::choice, 0, 2, 0, "", 2, "Triplet" },
    { "mod.ramble.mode", 165, "Ramble Timing", Kind::choice, 0, 1, 0, "", 0, "Free" },
    { "mod.ramble.rate", 166, "Ramble Rate", Kind::floating, 0.01f, 5, 0.085f, "Hz", 0.085f, "0.085" },
    { "mod.ramble.division", 167, "Ramble Division", Kind::choice, 0, 12, 8, "", 8, "4 bars" },
    { "mod.meander.smoothness", 177, "Meander Smoothness", Kind::floating, 0, 1, 0.9f, "", 0.9f, "0.900" },
    { "mod.meander.range", 178, "Meander Range", Kind::floating, 0, 1, 0.78f, "", 0.78f, "0.780" },
    { "mod.deviate.rate", 182, "Deviate Rate", Kind::floating, 0.01f, 5, 0.032f, "Hz", 0.032f, "0.032" },
    { "mod.deviate.division", 183, "Deviate Division", Kind::choice, 0, 12, 10, "", 10, "16 bars" },
    { "mod.deviate.range", 186, "Deviate Range", Kind::floating, 0, 1, 0.55f, "", 0.55f, "0.550" },
    { "mod.deviate.retrigger", 188, "Deviate Note Retrigger", Kind::toggle, 0, 1, 0, "", 1, "On" },
    { "layer1.sample.playbackLoop", 189, "Loop Playback", Kind::toggle, 0, 1, 1, "", 1, "On" },
    { "layer1.grain.spacing", 190, "Grain Spacing", Kind::floating, 0, 1000, 0, "ms", 250, "250.0" },
    { "layer1.grain.spacingMode", 191, "Show Grain Spacing", Kind::toggle, 0, 1, 0, "", 0, "Off" },
    { "layer1.reverb.cpuSaver", 192, "Convolution CPU Saver", Kind::toggle, 0, 1, 0, "", 1, "On" },
    { "mod.lfo1.playSync", 193, "LFO 1 Play Sync", Kind::toggle, 0, 1, 0, "", 1, "On" },
    { "mod.lfo4.playSync", 196, "LFO 4 Play Sync", Kind::toggle, 0, 1, 0, "", 0, "Off" },
    { "layer1.sample.reloop", 197, "Reloop", Kind::floating, 0, 1, 0, "", 0.25f, "0.250" },
    { "layer1.sample.loopShift", 198, "Loop Shift", Kind::floating, -1, 1, 0, "", -0.5f, "-0.500" },
    { "mod.slot17.enabled", 199, "Mod Slot 17 Enabled", Kind::toggle, 0, 1, 0, "", 0, "Off" },
    { "mod.slot24.amount", 230, "Mod Slot 24 Amount", Kind::floating, -1, 1, 0, "", 1, "1.000" },
    { "layer1.transwave.position", 231, "Transwave Position", Kind::floating, 0, 1, 0, "", 0.5f, "0.500" },
    { "layer1.transwave.cycle", 232, "Transwave Cycle", Kind::floating, 16, 8192, 512, "smp", 512, "512" },
    { "layer1.transwave.scan", 233, "Transwave Scan", Kind::floating, -4, 4, 0, "x", -2, "-2.000" },
    { "layer1.transwave.seam", 234, "Transwave Seam", Kind::floating, 0, 0.5f, 0.15f, "", 0.15f, "0.150" },
    { "mod.seq1.division", 235, "Step Seq 1 Step Rate", Kind::choice, 0, 5, 2, "", 2, "1/16" },
    { "mod.seq1.smooth", 237, "Step Seq 1 Smooth", Kind::floating, 0, 1, 0, "", 0.5f, "0.500" },
    { "mod.seq1.sync", 239, "Step Seq 1 Transport Sync", Kind::toggle, 0, 1, 1, "", 1, "On" },
    { "mod.seq1.length", 240, "Step Seq 1 Length", Kind::choice, 0, 14, 14, "", 14, "16" },
    { "mod.seq1.step01", 241, "Step Seq 1 Step 1", Kind::floating, 0, 7, 7, "", 3, "3" },
    { "mod.seq1.step16", 256, "Step Seq 1 Step 16", Kind::floating, 0, 7, 2, "", 2, "2" },
    { "mod.seq2.division", 257, "Step Seq 2 Step Rate", Kind::choice, 0, 5, 2, "", 5, "1/2" },
    { "mod.seq2.length", 262, "Step Seq 2 Length", Kind::choice, 0, 14, 14, "", 0, "2" },
    { "mod.seq2.step07", 269, "Step Seq 2 Step 7", Kind::floating, 0, 7, 1, "", 7, "7" },
    { "mod.seq2.step16", 278, "Step Seq 2 Step 16", Kind::floating, 0, 7, 4, "", 4, "4" },
    { "layer1.transwave.morph", 279, "Transwave Morph", Kind::choice, 0, 2, 1, "", 2, "Spectral" },
    { "mod.seq1.auto", 280, "Step Seq 1 Auto Random", Kind::toggle, 0, 1, 0, "", 1, "On" },
    { "mod.seq2.auto", 281, "Step Seq 2 Auto Random", Kind::toggle, 0, 1, 0, "", 0, "Off" },
};

// Looks each row up by position and only then compares the id, so a parameter inserted ahead of
// others fails for the rows behind it even when its own definition is right.
TEST_F (ParameterLayoutTest, ParametersMatchTheirTable)
{
    const auto params = hostOrder();

    for (const auto& c : parameterCases)
    {
        SCOPED_TRACE (c.id);
        // Stops the test before the index below could run past the end of the list.
        ASSERT_LT (c.hostPosition - 1, (int) params.size());
        auto& p = *params[(size_t) c.hostPosition - 1];

        EXPECT_EQ (p.getParameterID(), c.id);
        EXPECT_EQ (p.getName (100), juce::String (c.name));
        EXPECT_EQ (p.getVersionHint(), 1);
        EXPECT_EQ (p.getLabel(), juce::String (c.label));

        // Range and text alone would not tell the kinds apart, since a float from 0 to 1 has the
        // same limits as a toggle. The cast gives null when the class is a different one.
        switch (c.kind)
        {
            case Kind::floating:
                EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (&p), nullptr);
                break;
            case Kind::toggle:
                EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (&p), nullptr);
                break;
            case Kind::choice:
                EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (&p), nullptr);
                break;
        }

        const auto& range = p.getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, c.minimum);
        EXPECT_FLOAT_EQ (range.end, c.maximum);
        // The default is stored normalised, so it comes back within float precision.
        EXPECT_NEAR (p.convertFrom0to1 (p.getDefaultValue()), c.defaultValue,
                     1e-6f * juce::jmax (1.0f, std::abs (c.defaultValue)));
        // The text goes through the normalised value, so this also checks that the range maps the
        // plain value there and back: 12.5 ct must still read "12.5".
        EXPECT_EQ (textOf (p, c.value), juce::String (c.text));
    }
}

// Despite its name the test applies the automation, meta, orientation and version checks to all
// kinds of parameter; only the category check is limited to floats.
TEST_F (ParameterLayoutTest, FloatsAreAutomatableGenericParameters)
{
    for (auto* p : hostOrder())
    {
        SCOPED_TRACE (p->getParameterID().toStdString());
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_FALSE (p->isOrientationInverted());
        EXPECT_EQ (p->getVersionHint(), 1);

        if (dynamic_cast<juce::AudioParameterFloat*> (p) != nullptr)
        {
            EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);
        }
    }
}

// Counts the ids by their dotted parts, so a parameter that is added, removed or moved to another
// group shows up as a changed number in one of the two maps.
TEST_F (ParameterLayoutTest, HoldsEveryIdOnceInItsGroups)
{
    const auto params = hostOrder();
    ASSERT_EQ (params.size(), 281u);

    std::set<juce::String> ids;
    std::map<juce::String, int> scopes, groups;

    for (auto* p : params)
    {
        ASSERT_NE (p, nullptr);
        const auto id = p->getParameterID();
        // insert reports false in second when the id is already in the set, which is how a
        // duplicate is found.
        EXPECT_TRUE (ids.insert (id).second) << id;

        const auto parts = juce::StringArray::fromTokens (id, ".", "");
        ++scopes[parts[0]];

        // The group is the second part of the id. "global.outputGain" has just two parts, so there
        // the parameter name itself serves as the group.
        auto group = parts[1];
        if (parts[0] == "mod")
        {
            // Numbered members are folded into one family: "mod.slot24.amount" splits into mod,
            // slot24 and amount and is counted under "mod.slot". The four wander-type sources have
            // names in place of numbers and have to be listed. Another name would keep a group of
            // its own and fail the comparison below.
            if (group.startsWith ("lfo"))
                group = "lfo";
            else if (group.startsWith ("slot"))
                group = "slot";
            else if (group.startsWith ("seq"))
                group = "seq";
            else if (group == "wander" || group == "ramble" || group == "meander" || group == "deviate")
                group = "wandering";
        }
        ++groups[parts[0] + "." + group];
    }

    // The scopes add up to the full list: 1 + 62 + 218 = 281.
    EXPECT_EQ (scopes, (std::map<juce::String, int> { { "global", 1 }, { "layer1", 62 }, { "mod", 218 } }));

    // The family counts are members times fields: 4 LFOs x 11 = 44, 4 wander-type sources x 8 =
    // 32, 24 slots x 4 = 96, and 2 sequencers x 23 = 46, where 23 is 6 settings, 16 steps and the
    // auto switch. A new field in a family changes its count by the number of members.
    const std::map<juce::String, int> expectedGroups {
        { "global.outputGain", 1 }, { "layer1.engine", 1 },  { "layer1.sample", 9 },
        { "layer1.pitch", 2 },      { "layer1.amp", 2 },     { "layer1.grain", 10 },
        { "layer1.spectral", 6 },   { "layer1.filter", 5 },  { "layer1.delay", 8 },
        { "layer1.reverb", 11 },    { "layer1.output", 3 },  { "layer1.transwave", 5 },
        { "mod.lfo", 44 },          { "mod.wandering", 32 }, { "mod.slot", 96 },
        { "mod.seq", 46 },
    };
    // Comparing the whole maps also catches a group that is not expected at all, which looking up
    // each expected key would miss.
    EXPECT_EQ (groups, expectedGroups);
}

// Removes the three output ids from both sequences and requires the remainders to match one by
// one. With their positions checked separately, this fixes the canonical order completely relative
// to the host order.
TEST_F (ParameterLayoutTest, CanonicalOrderMovesOnlyTheOutputIds)
{
    const auto params = hostOrder();
    // Equal sizes are asserted first because the loop below indexes both lists with fixed
    // positions.
    ASSERT_EQ (params.size(), Layout::allParameterIds.size());

    const juce::StringArray outputIds { "layer1.output.gain", "layer1.output.pan", "layer1.output.width" };

    // 1-based positions: 155 to 157 in the host, 50 to 52 canonically.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (params[(size_t) (154 + i)]->getParameterID(), outputIds[i]);
        EXPECT_EQ (juce::String (Layout::allParameterIds[(size_t) (49 + i)]), outputIds[i]);
    }

    // The local host is a list of ids and hides the fixture member of that name until the end of
    // this test. 278 ids should remain on each side.
    std::vector<juce::String> host, canonical;
    for (auto* p : params)
        if (!outputIds.contains (p->getParameterID()))
            host.push_back (p->getParameterID());

    // Holds the output ids too, unlike the canonical list, so that its size can show duplicates in
    // the whole table: one repeated id would leave 280 entries.
    std::set<juce::String> canonicalSet;
    for (const auto* id : Layout::allParameterIds)
    {
        // A table entry with no id would be null, and it must be caught before a string is built
        // from it.
        ASSERT_NE (id, nullptr);
        canonicalSet.insert (id);
        if (!outputIds.contains (id))
            canonical.push_back (id);
    }

    EXPECT_EQ (canonicalSet.size(), 281u);
    EXPECT_EQ (host, canonical);
}

// Compares each entry of the id tables with an id composed from family, number and field, so two
// swapped entries fail even though both name real parameters.
TEST_F (ParameterLayoutTest, IdTablesNameTheirFamilies)
{
    // Checks two things: that the table entry has the expected text, and that the state really
    // holds a parameter with that id. The second would fail if table and test agreed on an id that
    // the layout never creates.
    auto expectId = [this] (const char* actual, const juce::String& expected)
    {
        EXPECT_EQ (juce::String (actual), expected);
        EXPECT_NE (host.parameters.getParameter (expected), nullptr) << expected;
    };

    // The table keeps one array per field, indexed by LFO. The index starts at 0 but the ids count
    // from 1, so l.rate[0] is "mod.lfo1.rate".
    const auto& l = Layout::lfoIds;
    for (size_t n = 0; n < 4; ++n)
    {
        const auto prefix = "mod.lfo" + juce::String (n + 1) + ".";
        const std::pair<const char*, const char*> fields[] {
            { l.shape[n], "shape" },
            { l.mode[n], "mode" },
            { l.rate[n], "rate" },
            { l.division[n], "division" },
            { l.modifier[n], "modifier" },
            { l.phase[n], "phase" },
            { l.unipolar[n], "unipolar" },
            { l.retrigger[n], "retrigger" },
            { l.fade[n], "fade" },
            { l.playSync[n], "playSync" },
            { l.randomSmoothness[n], "randomSmoothness" },
        };
        for (const auto& [id, field] : fields)
            expectId (id, prefix + field);
    }

    // These four sources have no number in their ids. The index picks the name, so wander, ramble,
    // meander and deviate must stand in this order in all the field arrays and in wanderNames.
    const auto& w = Layout::wanderIds;
    const char* sources[] { "wander", "ramble", "meander", "deviate" };
    const char* names[] { "Wander", "Ramble", "Meander", "Deviate" };
    for (size_t n = 0; n < 4; ++n)
    {
        EXPECT_STREQ (Layout::wanderNames[n], names[n]);
        const auto prefix = "mod." + juce::String (sources[n]) + ".";
        const std::pair<const char*, const char*> fields[] {
            { w.mode[n], "mode" },
            { w.rate[n], "rate" },
            { w.division[n], "division" },
            { w.modifier[n], "modifier" },
            { w.smoothness[n], "smoothness" },
            { w.range[n], "range" },
            { w.unipolar[n], "unipolar" },
            { w.retrigger[n], "retrigger" },
        };
        for (const auto& [id, field] : fields)
            expectId (id, prefix + field);
    }

    // The table runs through all 24 slots without a break, although the host list does not: slots
    // 1 to 16 take positions 91 to 154, and slots 17 to 24 follow at 199 to 230.
    const auto& s = Layout::slotIds;
    for (size_t n = 0; n < 24; ++n)
    {
        const auto prefix = "mod.slot" + juce::String (n + 1) + ".";
        expectId (s.enabled[n], prefix + "enabled");
        expectId (s.source[n], prefix + "source");
        expectId (s.destination[n], prefix + "destination");
        expectId (s.amount[n], prefix + "amount");
    }

    const auto& q = Layout::sequencerIds;
    for (size_t n = 0; n < 2; ++n)
    {
        const auto prefix = "mod.seq" + juce::String (n + 1) + ".";
        expectId (q.division[n], prefix + "division");
        expectId (q.modifier[n], prefix + "modifier");
        expectId (q.smooth[n], prefix + "smooth");
        expectId (q.bipolar[n], prefix + "bipolar");
        expectId (q.sync[n], prefix + "sync");
        expectId (q.length[n], prefix + "length");
        // Step numbers are padded to two digits, unlike the LFO, slot and sequencer numbers: index
        // 0 gives "step01" and index 9 gives "step10".
        for (size_t step = 0; step < 16; ++step)
            expectId (q.steps[n][step], prefix + "step" + juce::String (step + 1).paddedLeft ('0', 2));
        expectId (q.autoPattern[n], prefix + "auto");
    }

    // There is a single transwave block, so these fields are plain ids and not arrays.
    const auto& t = Layout::transwaveIds;
    expectId (t.position, "layer1.transwave.position");
    expectId (t.cycle, "layer1.transwave.cycle");
    expectId (t.scan, "layer1.transwave.scan");
    expectId (t.seam, "layer1.transwave.seam");
    expectId (t.morph, "layer1.transwave.morph");
}

// The skew follows from the centre as log(0.5) / log((centre - start) / (end - start)). For the
// cutoff that is (1200 - 20) / (20000 - 20) = 0.0591, which gives 0.2450. Changing a range limit
// therefore changes the skew even when the centre stays put.
TEST_F (ParameterLayoutTest, CentreSkewedRangesPutTheirCentreAtHalf)
{
    const std::tuple<const char*, float, float> cases[] {
        { "layer1.amp.attack", 0.2f, 0.1503f },
        { "layer1.amp.release", 1.0f, 0.2032f },
        { "layer1.grain.size", 120.0f, 0.2408f },
        { "layer1.grain.density", 12.0f, 0.3212f },
        { "layer1.spectral.stretch", 12.0f, 0.2394f },
        { "layer1.filter.cutoff", 1200.0f, 0.2450f },
        { "layer1.delay.time", 380.0f, 0.3336f },
        { "mod.lfo2.rate", 1.0f, 0.2306f },
        { "mod.lfo3.fade", 0.5f, 0.2314f },
        { "mod.meander.rate", 0.25f, 0.2284f },
        { "layer1.transwave.cycle", 512.0f, 0.2473f },
    };

    for (const auto& [id, centre, skew] : cases)
    {
        SCOPED_TRACE (id);
        const auto& range = param (id).getNormalisableRange();
        EXPECT_NEAR (range.skew, skew, 1e-4f); // the check values have four decimals
        // With a symmetric skew the curve would mirror around the middle of the range, and the
        // centre formula would no longer hold.
        EXPECT_FALSE (range.symmetricSkew);
        EXPECT_NEAR (range.convertTo0to1 (centre), 0.5f, 1e-5f);
    }

    // Calls the helper directly with a simple range: 0.5 lies at 0.05 of the way from 0 to 10. The
    // interval of 0 means that values are not snapped.
    const auto direct = Layout::skewedRange (0.0f, 10.0f, 0.5f);
    EXPECT_EQ (direct.interval, 0.0f);
    EXPECT_NEAR (direct.skew, std::log (0.5f) / std::log (0.05f), 1e-6f);
}

// The cycle is both skewed and stepped, so its centre must survive the snapping as well as the
// skew.
TEST_F (ParameterLayoutTest, TranswaveCycleSnapsToWholeSamplesAroundItsCentre)
{
    auto& cycle = param ("layer1.transwave.cycle");
    const auto& range = cycle.getNormalisableRange();

    EXPECT_EQ (range.interval, 1.0f);
    EXPECT_NEAR (cycle.convertTo0to1 (512.0f), 0.5f, 1e-5f);
    // The conversion on the range does not snap by itself and may land slightly beside 512, so the
    // snap is applied explicitly before the exact comparison.
    EXPECT_EQ (range.snapToLegalValue (range.convertFrom0to1 (0.5f)), 512.0f);
    // Steps are counted from the start of the range at 16: 100.4 lies 84.4 steps up, which rounds
    // to 84 and gives 100.
    EXPECT_EQ (range.snapToLegalValue (100.4f), 100.0f);
    EXPECT_EQ (range.snapToLegalValue (range.convertFrom0to1 (1.0f)), 8192.0f);
}

TEST_F (ParameterLayoutTest, OnlyContinuousFloatsHaveTheirOwnText)
{
    // The own text ignores the length limit; the framework's truncates to it.
    const std::set<juce::String> expected {
        "layer1.sample.start",   "layer1.sample.end", "layer1.amp.attack",       "layer1.amp.release",
        "layer1.grain.position", "layer1.grain.size", "layer1.grain.density",    "layer1.spectral.stretch",
        "layer1.filter.cutoff",  "layer1.delay.time", "layer1.sample.loopShift", "layer1.transwave.position",
        "mod.lfo1.rate",         "mod.lfo2.rate",     "mod.lfo3.rate",           "mod.lfo4.rate",
        "mod.lfo1.fade",         "mod.lfo2.fade",     "mod.lfo3.fade",           "mod.lfo4.fade",
        "mod.wander.rate",       "mod.ramble.rate",   "mod.meander.rate",        "mod.deviate.rate",
    };

    std::set<juce::String> ownText;
    // Asks for at most two characters at the normalised value 0.75. A text that comes back longer
    // has ignored the limit and so marks a parameter with its own formatter, whose shortest
    // results, such as "0.080", have five characters.
    for (auto* p : hostOrder())
        if (dynamic_cast<juce::AudioParameterFloat*> (p) != nullptr && p->getText (0.75f, 2).length() > 2)
            ownText.insert (p->getParameterID());

    EXPECT_EQ (ownText, expected);

    EXPECT_EQ (textOf (param ("layer1.sample.loopShift"), -0.5f, 2), "-0.500");
    // The framework's text for 0.72 is "0.720", cut here to three characters.
    EXPECT_EQ (textOf (param ("layer1.reverb.size"), 0.72f, 3), "0.7");
}

// The number of decimals depends on the absolute value: one from 1000 up, two from 100 up and
// three below that. The limits belong to the upper band, so 100 reads "100.00" but 99.5 reads
// "99.500", and -1500 is treated like 1500.
TEST (ParameterLayoutText, FormatsByMagnitude)
{
    const std::pair<float, const char*> cases[] {
        { 20000.0f, "20000.0" }, { 1000.0f, "1000.0" }, { -1500.0f, "-1500.0" }, { 999.5f, "999.50" },
        { 150.0f, "150.00" },    { 100.0f, "100.00" },  { -100.0f, "-100.00" },  { 99.5f, "99.500" },
        { 0.08f, "0.080" },      { -0.5f, "-0.500" },   { 0.0f, "0.000" },       { 1.2344f, "1.234" },
    };

    for (const auto& [value, text] : cases)
    {
        // The second argument is the length limit. Both calls must give the same text, because the
        // formatter ignores it.
        EXPECT_EQ (Layout::formatParameterValue (value, 0), juce::String (text)) << value;
        EXPECT_EQ (Layout::formatParameterValue (value, 2), juce::String (text)) << value;
    }
}

TEST_F (ParameterLayoutTest, LabelsAreTrimmedSuffixesAndBoolsAndChoicesHaveNone)
{
    // The suffix is passed with blanks on both sides, and the label must come back without them.
    // An empty suffix, as in the next case, gives an empty label.
    auto floatParameter = Layout::floatParam ("x", "X", { 0.0f, 1.0f, 0.01f }, 0.0f, "  ms ");
    EXPECT_EQ (floatParameter->getLabel(), "ms");
    EXPECT_EQ (Layout::floatParam ("y", "Y", { 0.0f, 1.0f, 0.01f }, 0.0f, {})->getLabel(), "");

    for (auto* p : hostOrder())
    {
        if (dynamic_cast<juce::AudioParameterFloat*> (p) == nullptr)
        {
            EXPECT_EQ (p->getLabel(), "") << p->getParameterID();
        }
    }
}

TEST_F (ParameterLayoutTest, ModulationFamiliesStartAtTheirDefaults)
{
    // Defaults are stored normalised and converted back here. Whole numbers such as choice indices
    // are compared exactly below, while fractional values get a small tolerance for the
    // conversion.
    auto defaultOf = [this] (const char* id)
    {
        auto& p = param (id);
        return p.convertFrom0to1 (p.getDefaultValue());
    };

    // LFO 4 is Sample & Hold, LFOs 3 and 4 start synchronised, LFO 3 at 1/4 and the others at 1/8.
    const float shapes[] { 0, 0, 0, 5 }, modes[] { 0, 0, 1, 1 }, divisions[] { 3, 3, 2, 3 };
    for (size_t n = 0; n < 4; ++n)
    {
        EXPECT_EQ (defaultOf (Layout::lfoIds.shape[n]), shapes[n]) << n;
        EXPECT_EQ (defaultOf (Layout::lfoIds.mode[n]), modes[n]) << n;
        EXPECT_EQ (defaultOf (Layout::lfoIds.division[n]), divisions[n]) << n;
        EXPECT_NEAR (defaultOf (Layout::lfoIds.rate[n]), 0.2f, 1e-6f) << n;
        EXPECT_NEAR (defaultOf (Layout::lfoIds.randomSmoothness[n]), 0.4f, 1e-6f) << n;
    }

    // Both lines are indexed by source in the order wander, ramble, meander, deviate. The rates
    // fall from one source to the next while the division indices rise.
    const float rates[] { 0.12f, 0.085f, 0.055f, 0.032f }, wanderDivisions[] { 7, 8, 9, 10 };
    const float smoothness[] { 0.82f, 0.72f, 0.9f, 0.62f }, ranges[] { 0.7f, 0.62f, 0.78f, 0.55f };
    for (size_t n = 0; n < 4; ++n)
    {
        EXPECT_NEAR (defaultOf (Layout::wanderIds.rate[n]), rates[n], 1e-6f) << n;
        EXPECT_EQ (defaultOf (Layout::wanderIds.division[n]), wanderDivisions[n]) << n;
        EXPECT_NEAR (defaultOf (Layout::wanderIds.smoothness[n]), smoothness[n], 1e-6f) << n;
        EXPECT_NEAR (defaultOf (Layout::wanderIds.range[n]), ranges[n], 1e-6f) << n;
        EXPECT_EQ (defaultOf (Layout::wanderIds.mode[n]), 0.0f) << n;
    }

    // Each sequencer starts with a pattern of four values repeated over its 16 steps. Step 7 of
    // the second has index 6, and 6 % 4 = 2 picks the value 1, which agrees with its row in
    // parameterCases.
    const float patterns[2][4] { { 7, 2, 4, 2 }, { 1, 7, 1, 4 } };
    for (size_t n = 0; n < 2; ++n)
        for (size_t step = 0; step < 16; ++step)
            EXPECT_EQ (defaultOf (Layout::sequencerIds.steps[n][step]), patterns[n][step % 4])
                << n << " " << step;
}

// A choice parameter works with an index, so the position of a name matters as much as its
// spelling. The test checks some names at fixed indices and then requires all 24 slots to offer
// exactly these lists.
TEST_F (ParameterLayoutTest, SlotChoicesAreTheModulationNames)
{
    const auto sources = Layout::modulationSourceNames();
    const auto destinations = Layout::modulationDestinationNames();

    ASSERT_EQ (sources.size(), Quendral::numModulationSources);
    ASSERT_EQ (destinations.size(), Quendral::numModulationDestinations);
    // The literal counts tie the constants to the slot rows of parameterCases, whose maxima are
    // one less: 13 for a source and 40 for a destination. Adding a name means changing both
    // places.
    EXPECT_EQ (Quendral::numModulationSources, 14);
    EXPECT_EQ (Quendral::numModulationDestinations, 41);
    EXPECT_EQ (sources[0], "Off");
    EXPECT_EQ (sources[5], "Wander");
    EXPECT_EQ (sources[9], "Ramble");
    EXPECT_EQ (sources[13], "Step Seq 2");
    EXPECT_EQ (destinations[0], "None");
    EXPECT_EQ (destinations[7], "Reverse %");
    EXPECT_EQ (destinations[27], "Layer Width");
    // Index 33 must stay in step with the spacing rules that ModulationTargets applies to that
    // number.
    EXPECT_EQ (destinations[33], "Grain Spacing");
    EXPECT_EQ (destinations[40], "Transwave Scan");

    for (size_t n = 0; n < 24; ++n)
    {
        auto* source = dynamic_cast<juce::AudioParameterChoice*> (&param (Layout::slotIds.source[n]));
        auto* destination =
            dynamic_cast<juce::AudioParameterChoice*> (&param (Layout::slotIds.destination[n]));
        ASSERT_NE (source, nullptr);
        ASSERT_NE (destination, nullptr);
        EXPECT_EQ (source->choices, sources);
        EXPECT_EQ (destination->choices, destinations);
    }
}
} // namespace
