/*
 * Checks how a flat parameter state turns into one LayerParams record. The fixture owns a host and
 * a LayerParamSource bound to it; tests write a parameter, take a fresh snapshot through
 * makeLayerParams and compare fields. A table pairing parameter ids with record fields drives the
 * broad one-to-one check, while the other tests pin down defaults, rounding, clamping and the play
 * window. A last test builds a nearly empty state to show what absent parameters read as.
 */
#include "core/LayerParams.h"

#include "support/ParameterHost.h"

#include <gtest/gtest.h>

#include <functional>
#include <type_traits>

namespace
{
using namespace Quendral;
namespace Layout = Quendral::ParameterLayout;

// Just enough of a processor to own a parameter state.
using StateHost = quendral::test::ParameterHost;

// Members are initialised in declaration order, so host has to stand before source, which is built
// from its parameters. Googletest makes a new fixture for each test, so raw values stored by one
// test never reach the next.
class LayerParamsTest : public ::testing::Test
{
protected:
    StateHost host;
    LayerParamSource source { host.parameters };

    // Writes the raw value as the host's automation would leave it, or beyond the range, as a
    // corrupt or foreign state might.
    void setRaw (const char* id, float raw)
    {
        // This is the atomic float behind the parameter. Storing into it directly skips the
        // parameter's own range and snapping, which is how values such as -3 or 12 get as far as
        // the conversion under test. A failed assertion here leaves only setRaw, not the calling
        // test.
        auto* value = host.parameters.getRawParameterValue (id);
        ASSERT_NE (value, nullptr) << id;
        value->store (raw);
    }

    // Builds a new record on each call, so a snapshot held in a variable keeps its values when the
    // parameters move on.
    LayerParams snapshot() const { return makeLayerParams (source); }
};

//==============================================================================
// Which field each parameter feeds, and how: the table of the record, kept independent of the
// code's own walk. Kinds: 'f' value, 'b' flag, 'i' index.
struct FieldRow
{
    // Full parameter id as the state knows it, including any family number such as the 5 in
    // mod.slot5.source.
    juce::String id;
    // Selects the rule in converted() and the kind of change the one-to-one test makes.
    char kind;
    // Widens the field to double so that flags, indices and values share one comparison. The
    // widening is exact for float, bool and int, so plain equality stays meaningful.
    std::function<double (const LayerParams&)> read;
};

// Takes the kind from the field's C++ type, so a row cannot disagree with the record. Any type
// other than bool or int counts as a value.
template <typename T> char kindOf()
{
    return std::is_same_v<T, bool> ? 'b' : (std::is_same_v<T, int> ? 'i' : 'f');
}

// For fields that sit directly in LayerParams. T is deduced from the member pointer, which also
// settles the kind.
template <typename T> FieldRow row (const juce::String& id, T LayerParams::*field)
{
    return { id, kindOf<T>(), [field] (const LayerParams& p) { return (double) (p.*field); } };
}

// For fields inside a repeated sub-record. The select function picks the instance, for example the
// third LFO, and the member pointer then picks the field within it. Both are captured by value
// because the row outlives the loop iteration that made them.
template <typename Record, typename T, typename Select>
FieldRow familyRow (const juce::String& id, Select select, T Record::*field)
{
    return { id, kindOf<T>(),
             [select, field] (const LayerParams& p) { return (double) (select (p).*field); } };
}

// Builds 280 rows: 62 single fields, 4 x 11 for the LFOs, 4 x 8 for the wanderers, 24 x 4 for the
// slots and 2 x 23 for the sequencers. A new parameter needs a row here and a new total in the
// test that checks the size.
std::vector<FieldRow> fieldTable()
{
    using P = LayerParams;
    // The loop shift has no row because it moves sampleStart and sampleEnd together and so has no
    // field of its own. Some ids differ from their field: layer1.delay.mode, for instance, feeds
    // the flag delayTempoSync.
    std::vector<FieldRow> rows {
        row ("layer1.engine.mode", &P::engineMode),
        row ("layer1.sample.start", &P::sampleStart),
        row ("layer1.sample.end", &P::sampleEnd),
        row ("layer1.sample.loop", &P::loop),
        row ("layer1.sample.reverse", &P::reverse),
        row ("layer1.sample.normalise", &P::normalise),
        row ("layer1.sample.playbackLoop", &P::playbackLoop),
        row ("layer1.sample.reloop", &P::reloop),
        row ("layer1.sample.bypassEngine", &P::bypassEngine),
        row ("layer1.pitch.coarse", &P::coarseTune),
        row ("layer1.pitch.fine", &P::fineTune),
        row ("layer1.amp.attack", &P::attack),
        row ("layer1.amp.release", &P::release),
        row ("layer1.grain.position", &P::grainPosition),
        row ("layer1.grain.size", &P::grainSize),
        row ("layer1.grain.density", &P::grainDensity),
        row ("layer1.grain.scanRate", &P::grainScanRate),
        row ("layer1.grain.positionJitter", &P::grainPositionJitter),
        row ("layer1.grain.pitchJitter", &P::grainPitchJitter),
        row ("layer1.grain.reverseProbability", &P::grainReverseProbability),
        row ("layer1.grain.stereoSpread", &P::grainStereoSpread),
        row ("layer1.grain.spacing", &P::grainSpacing),
        row ("layer1.grain.spacingMode", &P::grainSpacingMode),
        row ("layer1.spectral.stretch", &P::spectralStretch),
        row ("layer1.spectral.windowSize", &P::spectralWindowSize),
        row ("layer1.spectral.smear", &P::spectralSmear),
        row ("layer1.spectral.phaseRandomness", &P::spectralPhaseRandomness),
        row ("layer1.spectral.scanRate", &P::spectralScanRate),
        row ("layer1.spectral.freeze", &P::spectralFreeze),
        row ("layer1.transwave.position", &P::transwavePosition),
        row ("layer1.transwave.cycle", &P::transwaveCycle),
        row ("layer1.transwave.scan", &P::transwaveScan),
        row ("layer1.transwave.seam", &P::transwaveSeam),
        row ("layer1.transwave.morph", &P::transwaveMorph),
        row ("layer1.filter.enabled", &P::filterEnabled),
        row ("layer1.filter.type", &P::filterType),
        row ("layer1.filter.cutoff", &P::filterCutoff),
        row ("layer1.filter.resonance", &P::filterResonance),
        row ("layer1.filter.drive", &P::filterDrive),
        row ("layer1.delay.enabled", &P::delayEnabled),
        row ("layer1.delay.mode", &P::delayTempoSync),
        row ("layer1.delay.time", &P::delayTime),
        row ("layer1.delay.division", &P::delayDivision),
        row ("layer1.delay.modifier", &P::delayModifier),
        row ("layer1.delay.feedback", &P::delayFeedback),
        row ("layer1.delay.pingPong", &P::delayPingPong),
        row ("layer1.delay.mix", &P::delayMix),
        row ("layer1.reverb.enabled", &P::reverbEnabled),
        row ("layer1.reverb.engine", &P::reverbEngine),
        row ("layer1.reverb.model", &P::reverbModel),
        row ("layer1.reverb.size", &P::reverbSize),
        row ("layer1.reverb.damping", &P::reverbDamping),
        row ("layer1.reverb.width", &P::reverbWidth),
        row ("layer1.reverb.mix", &P::reverbMix),
        row ("layer1.reverb.trim", &P::reverbTrim),
        row ("layer1.reverb.normalise", &P::reverbNormalise),
        row ("layer1.reverb.level", &P::reverbLevel),
        row ("layer1.reverb.cpuSaver", &P::reverbCpuSaver),
        row ("layer1.output.gain", &P::layerGain),
        row ("layer1.output.pan", &P::layerPan),
        row ("layer1.output.width", &P::layerWidth),
        row ("global.outputGain", &P::masterGainDb),
    };

    // Ids count from 1 while the array counts from 0, so mod.lfo1 is lfos[0] and mod.lfo4 is
    // lfos[3].
    for (size_t n = 0; n < 4; ++n)
    {
        const auto id = [n] (const char* field)
        { return "mod.lfo" + juce::String ((int) n + 1) + "." + field; };
        // The explicit reference return type avoids copying the whole sub-record for each field
        // read.
        const auto lfo = [n] (const LayerParams& p) -> const LfoParams& { return p.modulation.lfos[n]; };
        rows.push_back (familyRow (id ("shape"), lfo, &LfoParams::shape));
        rows.push_back (familyRow (id ("mode"), lfo, &LfoParams::tempoSync));
        rows.push_back (familyRow (id ("rate"), lfo, &LfoParams::rate));
        rows.push_back (familyRow (id ("division"), lfo, &LfoParams::division));
        rows.push_back (familyRow (id ("modifier"), lfo, &LfoParams::modifier));
        rows.push_back (familyRow (id ("phase"), lfo, &LfoParams::phase));
        rows.push_back (familyRow (id ("unipolar"), lfo, &LfoParams::unipolar));
        rows.push_back (familyRow (id ("retrigger"), lfo, &LfoParams::retrigger));
        rows.push_back (familyRow (id ("playSync"), lfo, &LfoParams::playSync));
        rows.push_back (familyRow (id ("fade"), lfo, &LfoParams::fade));
        rows.push_back (familyRow (id ("randomSmoothness"), lfo, &LfoParams::randomSmoothness));
    }

    // These parameters are told apart by word instead of number, so this order fixes which array
    // index each one fills: meander is wanderers[2].
    const char* wanderers[] { "wander", "ramble", "meander", "deviate" };
    for (size_t n = 0; n < 4; ++n)
    {
        // The reference to the local name array is harmless here, since the lambda is called only
        // inside this iteration and the rows keep the finished string.
        const auto id = [&, n] (const char* field)
        { return "mod." + juce::String (wanderers[n]) + "." + field; };
        const auto w = [n] (const LayerParams& p) -> const WanderParams&
        { return p.modulation.wanderers[n]; };
        rows.push_back (familyRow (id ("mode"), w, &WanderParams::tempoSync));
        rows.push_back (familyRow (id ("rate"), w, &WanderParams::rate));
        rows.push_back (familyRow (id ("division"), w, &WanderParams::division));
        rows.push_back (familyRow (id ("modifier"), w, &WanderParams::modifier));
        rows.push_back (familyRow (id ("smoothness"), w, &WanderParams::smoothness));
        rows.push_back (familyRow (id ("range"), w, &WanderParams::range));
        rows.push_back (familyRow (id ("unipolar"), w, &WanderParams::unipolar));
        rows.push_back (familyRow (id ("retrigger"), w, &WanderParams::retrigger));
    }

    // Slot ids are not padded: slots[4] is mod.slot5 and slots[20] is mod.slot21.
    for (size_t n = 0; n < 24; ++n)
    {
        const auto id = [n] (const char* field)
        { return "mod.slot" + juce::String ((int) n + 1) + "." + field; };
        const auto slot = [n] (const LayerParams& p) -> const ModSlotParams&
        { return p.modulation.slots[n]; };
        rows.push_back (familyRow (id ("enabled"), slot, &ModSlotParams::enabled));
        rows.push_back (familyRow (id ("source"), slot, &ModSlotParams::source));
        rows.push_back (familyRow (id ("destination"), slot, &ModSlotParams::destination));
        rows.push_back (familyRow (id ("amount"), slot, &ModSlotParams::amount));
    }

    for (size_t n = 0; n < 2; ++n)
    {
        // Takes a juce::String, unlike its siblings, because the step names below are assembled at
        // run time.
        const auto id = [n] (const juce::String& field)
        { return "mod.seq" + juce::String ((int) n + 1) + "." + field; };
        const auto seq = [n] (const LayerParams& p) -> const StepSequencerParams&
        { return p.modulation.sequencers[n]; };
        rows.push_back (familyRow (id ("division"), seq, &StepSequencerParams::division));
        rows.push_back (familyRow (id ("modifier"), seq, &StepSequencerParams::modifier));
        rows.push_back (familyRow (id ("smooth"), seq, &StepSequencerParams::smooth));
        rows.push_back (familyRow (id ("bipolar"), seq, &StepSequencerParams::bipolar));
        rows.push_back (familyRow (id ("sync"), seq, &StepSequencerParams::sync));
        rows.push_back (familyRow (id ("auto"), seq, &StepSequencerParams::autoPattern));
        // The parameter holds a choice index and the record holds a step count two higher, so
        // index 14 gives length 16. Subtracting 2 brings the field back to the index, which lets
        // the row be compared like any other.
        rows.push_back ({ id ("length"), 'i', [n] (const LayerParams& p) {
                             return (double) p.modulation.sequencers[n].length - 2;
                         } });

        // Step numbers are padded to two digits, so steps[6] is fed by step07 and steps[15] by
        // step16. An unpadded id would not be found in the state.
        for (size_t step = 0; step < 16; ++step)
            rows.push_back ({ id ("step" + juce::String ((int) step + 1).paddedLeft ('0', 2)), 'i',
                              [n, step] (const LayerParams& p)
                              { return (double) p.modulation.sequencers[n].steps[step]; } });
    }

    return rows;
}

// The expected conversion, written apart from the code under test: flags switch at 0.5, indices
// round to the nearest integer and values pass unchanged. It knows nothing of clamping, so callers
// must give it values that no clamp alters.
double converted (char kind, float raw)
{
    if (kind == 'b')
        return raw >= 0.5f ? 1.0 : 0.0;
    if (kind == 'i')
        return juce::roundToInt (raw);
    return raw;
}

// Every parameter but the loop shift feeds exactly its own field: moving one raw value moves
// that field alone.
TEST_F (LayerParamsTest, EveryParameterFeedsItsOwnField)
{
    const auto rows = fieldTable();
    // Fatal on purpose: with a row too few, a parameter would go unchecked without any sign of it.
    ASSERT_EQ (rows.size(), 280u);
    EXPECT_EQ (source.countMissing(), 0);

    // The untouched state, against which each of the other 279 fields is compared after a change.
    const auto baseline = snapshot();

    for (const auto& r : rows)
    {
        // Adds the parameter id to any failure below, since the same expectations run for every
        // row.
        SCOPED_TRACE (r.id.toStdString());
        auto* value = host.parameters.getRawParameterValue (r.id);
        ASSERT_NE (value, nullptr);
        const float original = value->load();

        // A change that every conversion and clamp lets through.
        float moved = original + 0.125f;
        // A flag flips to the other side of 0.5. An index steps down when it is at least 1 and up
        // otherwise, so it never goes below zero: 3 becomes 2 and 0 becomes 1.
        if (r.kind == 'b')
            moved = original >= 0.5f ? 0.0f : 1.0f;
        else if (r.kind == 'i')
            moved = original >= 1.0f ? original - 1.0f : original + 1.0f;

        // Guards the test itself. If both raw values converted to the same result, the row would
        // prove nothing about which field it feeds.
        EXPECT_NE (converted (r.kind, moved), converted (r.kind, original));
        value->store (moved);
        const auto changed = snapshot();
        // Restored before the comparisons, which need only the stored record, so that the next row
        // again differs from the baseline by one parameter.
        value->store (original);

        for (const auto& other : rows)
        {
            // Both references point into the same vector, so equal addresses mean the same row.
            if (&other == &r)
            {
                EXPECT_EQ (r.read (changed), converted (r.kind, moved));
            }
            else
            {
                EXPECT_EQ (other.read (changed), other.read (baseline)) << "also moved " << other.id;
            }
        }
    }
}

// Nothing is written first, so these numbers come from the parameter definitions. Changing a
// default there has to be matched here.
TEST_F (LayerParamsTest, DefaultStateGivesTheParameterDefaults)
{
    const auto p = snapshot();

    EXPECT_EQ (p.engineMode, 0);
    EXPECT_EQ (p.sampleStart, 0.0f);
    EXPECT_EQ (p.sampleEnd, 1.0f);
    EXPECT_TRUE (p.loop);
    EXPECT_TRUE (p.playbackLoop);
    EXPECT_FLOAT_EQ (p.attack, 0.08f);
    EXPECT_FLOAT_EQ (p.release, 1.2f);
    EXPECT_FLOAT_EQ (p.grainSize, 180.0f);
    EXPECT_FLOAT_EQ (p.spectralStretch, 1.0f);
    EXPECT_EQ (p.spectralWindowSize, 1);
    EXPECT_EQ (p.transwaveCycle, 512.0f);
    EXPECT_EQ (p.transwaveMorph, 1);
    EXPECT_TRUE (p.delayEnabled);
    EXPECT_FALSE (p.delayTempoSync);
    EXPECT_TRUE (p.delayPingPong);
    EXPECT_FLOAT_EQ (p.delayTime, 420.0f);
    EXPECT_TRUE (p.reverbEnabled);
    EXPECT_EQ (p.reverbModel, 1);
    EXPECT_FLOAT_EQ (p.layerWidth, 1.0f);
    EXPECT_FLOAT_EQ (p.masterGainDb, -3.0f);

    EXPECT_EQ (p.modulation.lfos[3].shape, 5);
    EXPECT_TRUE (p.modulation.lfos[2].tempoSync);
    EXPECT_EQ (p.modulation.lfos[2].division, 2);
    EXPECT_FLOAT_EQ (p.modulation.wanderers[1].rate, 0.085f);
    EXPECT_EQ (p.modulation.wanderers[3].division, 10);

    // Each row is a four-step figure that repeats four times over the sixteen steps, so step 5 of
    // the first sequencer is patterns[0][1], which is 2.
    const int patterns[2][4] { { 7, 2, 4, 2 }, { 1, 7, 1, 4 } };
    for (size_t n = 0; n < 2; ++n)
    {
        EXPECT_EQ (p.modulation.sequencers[n].length, 16);
        for (size_t step = 0; step < 16; ++step)
            EXPECT_EQ (p.modulation.sequencers[n].steps[step], patterns[n][step % 4]);
    }
}

// Two rules act in order: the end is first raised to at least 0.000001 above the start, then the
// shift is limited to the room left on either side. For 0.2 to 0.6 the shift may run from -0.2 to
// 0.4, so the window's length survives any shift.
TEST_F (LayerParamsTest, PlayWindowKeepsALengthAndShiftsAsAWhole)
{
    struct Case
    {
        float start, end, shift, expectedStart, expectedEnd;
    };

    const Case cases[] {
        { 0.5f, 0.5f, 0.0f, 0.5f, 0.500001f },  // empty window gets its minimal length
        { 0.3f, 0.2f, 0.0f, 0.3f, 0.300001f },  // so does an inverted one
        { 0.2f, 0.6f, 0.5f, 0.6f, 1.0f },       // shift clamped to 0.4
        { 0.2f, 0.6f, -0.5f, 0.0f, 0.4f },      // shift clamped to -0.2
        { 0.99f, 1.0f, 0.3f, 0.99f, 1.0f },     // no room to the right
        { 0.99f, 0.5f, 0.3f, 0.999999f, 1.0f }, // the fixed end at 0.990001 leaves 0.009999 of room
        { 0.3f, 0.2f, -1.0f, 0.0f, 0.000001f }, // fixed, then moved fully left
        { 0.25f, 0.75f, 0.1f, 0.35f, 0.85f },   // a free move
    };

    for (const auto& c : cases)
    {
        // All three parameters are written for every case, so nothing carries over from the one
        // before.
        setRaw ("layer1.sample.start", c.start);
        setRaw ("layer1.sample.end", c.end);
        setRaw ("layer1.sample.loopShift", c.shift);

        const auto p = snapshot();
        // The tolerance is a tenth of the minimal length, tight enough to tell a minimal window
        // from an empty one.
        EXPECT_NEAR (p.sampleStart, c.expectedStart, 1e-7f) << c.start << " " << c.end << " " << c.shift;
        EXPECT_NEAR (p.sampleEnd, c.expectedEnd, 1e-7f) << c.start << " " << c.end << " " << c.shift;
        EXPECT_GT (p.sampleEnd, p.sampleStart);
        EXPECT_GE (p.sampleStart, 0.0f);
        EXPECT_LE (p.sampleEnd, 1.0f);
    }
}

// Ties go to the even neighbour: 0.5 gives 0, 1.5 gives 2, 2.5 gives 2 and 40.5 gives 40. Engine
// mode and morph are then held to 0..2, so 2.6 rounds to 3 and ends as 2. Filter type, window
// size, slot source and slot destination get no clamp, so code reading them can meet values such
// as -1 or 12.
TEST_F (LayerParamsTest, ChoicesRoundHalvesToEvenAndClampOnlyWhereTheyShould)
{
    struct Case
    {
        const char* id;
        float raw;
        std::function<int (const LayerParams&)> read;
        int expected;
    };

    // Each reader looks at one field only, so values left behind by earlier cases do not disturb
    // later ones.
    auto engine = [] (const LayerParams& p) { return p.engineMode; };
    auto morph = [] (const LayerParams& p) { return p.transwaveMorph; };
    auto filter = [] (const LayerParams& p) { return p.filterType; };
    auto window = [] (const LayerParams& p) { return p.spectralWindowSize; };
    auto slotSource = [] (const LayerParams& p) { return p.modulation.slots[4].source; };
    auto destination = [] (const LayerParams& p) { return p.modulation.slots[20].destination; };

    const Case cases[] {
        { "layer1.engine.mode", 0.5f, engine, 0 },
        { "layer1.engine.mode", 1.5f, engine, 2 },
        { "layer1.engine.mode", 1.4999f, engine, 1 },
        { "layer1.engine.mode", 2.6f, engine, 2 },
        { "layer1.engine.mode", -3.0f, engine, 0 },
        { "layer1.transwave.morph", 7.0f, morph, 2 },
        { "layer1.transwave.morph", -1.0f, morph, 0 },
        { "layer1.filter.type", 2.5f, filter, 2 },
        { "layer1.filter.type", 3.5f, filter, 4 },
        { "layer1.filter.type", -1.0f, filter, -1 },
        { "layer1.filter.type", 12.0f, filter, 12 },
        { "layer1.spectral.windowSize", 5.0f, window, 5 },
        { "mod.slot5.source", 20.0f, slotSource, 20 },
        { "mod.slot21.destination", -2.0f, destination, -2 },
        { "mod.slot21.destination", 40.5f, destination, 40 },
    };

    for (const auto& c : cases)
    {
        setRaw (c.id, c.raw);
        EXPECT_EQ (c.read (snapshot()), c.expected) << c.id << " raw " << c.raw;
    }
}

TEST_F (LayerParamsTest, SequencerLengthAndStepsAreClamped)
{
    // The rounded index plus 2, held to 2..16. Index 13 gives 15, 20 would give 22 and is cut to
    // 16, and -0.6 rounds to -1, would give 1 and is raised to 2. The tie at 0.5 goes to index 0,
    // the one at 1.5 to index 2.
    const std::pair<float, int> lengths[] { { 0.0f, 2 }, { -0.6f, 2 },  { -5.0f, 2 },  { 0.5f, 2 },
                                            { 1.5f, 4 }, { 13.0f, 15 }, { 14.0f, 16 }, { 20.0f, 16 } };
    for (const auto& [raw, expected] : lengths)
    {
        setRaw ("mod.seq2.length", raw);
        EXPECT_EQ (snapshot().modulation.sequencers[1].length, expected) << raw;
    }

    // Step values are rounded half to even and held to 0..7, so 9 becomes 7 and -1 becomes 0.
    const std::pair<float, int> steps[] { { 9.0f, 7 }, { 7.0f, 7 }, { -1.0f, 0 }, { 2.5f, 2 }, { 3.5f, 4 } };
    for (const auto& [raw, expected] : steps)
    {
        setRaw ("mod.seq1.step07", raw);
        EXPECT_EQ (snapshot().modulation.sequencers[0].steps[6], expected) << raw;
    }
}

// The threshold belongs to the on side: 0.5 is on and 0.49999 is off. The ids cover a plain switch
// as well as mode parameters that the record stores as flags.
TEST_F (LayerParamsTest, FlagsTurnOnAtExactlyHalf)
{
    const char* ids[] { "layer1.sample.loop", "layer1.delay.mode", "mod.lfo2.mode", "mod.seq2.auto" };
    auto read = [] (const LayerParams& p)
    {
        return std::array<bool, 4> { p.loop, p.delayTempoSync, p.modulation.lfos[1].tempoSync,
                                     p.modulation.sequencers[1].autoPattern };
    };

    for (auto* id : ids)
        setRaw (id, 0.5f);
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // in the template arguments.
    EXPECT_EQ (read (snapshot()), (std::array<bool, 4> { true, true, true, true }));

    for (auto* id : ids)
        setRaw (id, 0.49999f);
    EXPECT_EQ (read (snapshot()), (std::array<bool, 4> { false, false, false, false }));
}

// Unlike the choices, this value is clamped without rounding, so 0.3 comes through as it is.
TEST_F (LayerParamsTest, ReloopIsClampedToTheUnitRange)
{
    const std::pair<float, float> cases[] { { 1.5f, 1.0f }, { -0.2f, 0.0f }, { 0.3f, 0.3f } };
    for (const auto& [raw, expected] : cases)
    {
        setRaw ("layer1.sample.reloop", raw);
        EXPECT_FLOAT_EQ (snapshot().reloop, expected) << raw;
    }
}

// Goes through the parameter objects instead of the raw atomics, with the source built before any
// change, so it shows that a source need not be rebuilt when the host moves a parameter.
TEST_F (LayerParamsTest, FollowsTheHostsParameterChanges)
{
    auto set = [this] (const char* id, float value)
    {
        auto* p = host.parameters.getParameter (id);
        ASSERT_NE (p, nullptr) << id;
        // The host interface takes normalised values, so the plain value is mapped to 0..1 first.
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    };

    set ("layer1.engine.mode", 2.0f);
    set ("mod.seq1.length", 0.0f); // entry "2"
    set ("layer1.sample.start", 0.4f);
    set ("layer1.sample.end", 0.4f);
    set ("layer1.sample.loopShift", 1.0f);
    set ("mod.slot3.destination", 33.0f);

    const auto p = snapshot();
    EXPECT_EQ (p.engineMode, 2);
    EXPECT_EQ (p.modulation.sequencers[0].length, 2);
    // The empty window at 0.4 is widened to 0.400001, which leaves 0.599999 of room. The shift of
    // 1 is cut to that, putting the start at 0.999999 and the end at 1.
    EXPECT_NEAR (p.sampleStart, 1.0f - 0.000001f, 2e-7f);
    // The float comparison below tolerates a few rounding steps above 1, so the upper bound is
    // checked separately.
    EXPECT_LE (p.sampleEnd, 1.0f);
    EXPECT_FLOAT_EQ (p.sampleEnd, 1.0f);
    EXPECT_EQ (p.modulation.slots[2].destination, 33);
    // The overload that takes the state directly must agree with the one that uses a prepared
    // source.
    EXPECT_EQ (makeLayerParams (host.parameters).modulation.slots[2].destination, 33);
}

// Uses no fixture, because the fixture's host carries the full parameter set. An absent parameter
// reads as raw zero, not as its usual default, and the normal conversions still apply to that
// zero.
TEST (LayerParamsMissing, MissingParametersReadZero)
{
    // A state holding only a handful of the parameters.
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (Layout::floatParam ("layer1.sample.start", "Sample Start", { 0.0f, 0.99f, 0.0f }, 0.3f));
    layout.add (Layout::choiceParam ("layer1.filter.type", "Filter Type", { "A", "B", "C", "D" }, 3));
    layout.add (Layout::floatParam ("mod.lfo2.rate", "LFO 2 Rate", { 0.01f, 20.0f, 0.0f }, 5.0f));
    StateHost host (std::move (layout));

    const LayerParamSource source (host.parameters);
    // The 280 parameters of the table plus the loop shift make 281, and three of them exist here.
    EXPECT_EQ (source.countMissing(), 278);

    // Both overloads have to treat absent parameters alike.
    for (const auto& p : { makeLayerParams (source), makeLayerParams (host.parameters) })
    {
        EXPECT_FLOAT_EQ (p.sampleStart, 0.3f);
        EXPECT_NEAR (p.sampleEnd, 0.300001f, 1e-7f); // a zero end gets the minimal window
        EXPECT_EQ (p.filterType, 3);
        EXPECT_FLOAT_EQ (p.modulation.lfos[1].rate, 5.0f);

        // Zero although the full state's default is 1, which shows that defaults are not
        // substituted.
        EXPECT_EQ (p.layerWidth, 0.0f);
        EXPECT_EQ (p.masterGainDb, 0.0f);
        EXPECT_EQ (p.attack, 0.0f);
        EXPECT_EQ (p.transwaveCycle, 0.0f);
        EXPECT_FALSE (p.loop);
        EXPECT_FALSE (p.filterEnabled);
        EXPECT_FALSE (p.reverbTrim);
        EXPECT_EQ (p.transwaveMorph, 0);
        EXPECT_EQ (p.modulation.lfos[0].rate, 0.0f);
        EXPECT_EQ (p.modulation.lfos[3].randomSmoothness, 0.0f);
        EXPECT_EQ (p.modulation.wanderers[2].division, 0);

        for (const auto& sequencer : p.modulation.sequencers)
        {
            EXPECT_EQ (sequencer.smooth, 0.0f);
            EXPECT_FALSE (sequencer.bipolar);
            // Index zero still means two steps, so the length never becomes 0.
            EXPECT_EQ (sequencer.length, 2);
            EXPECT_EQ (sequencer.steps[0], 0);
        }
    }
}
} // namespace
