/*
 * Drives a modulation engine block by block and checks the signals it generates, the parameters it
 * writes out and the values it reports for display. A test fills params, queues MIDI or a
 * transport start, runs blocks through the fixture's helpers, then reads source values,
 * destination values or out. Expectations come from closed formulas, or from a second random
 * generator with the same seed that must consume its draws in the engine's own order. Tables of
 * cases share one engine, so their loops reset it and set up the parameters again before a new row
 * runs. The closing tests compare block sizes, feed extreme timing and count heap use.
 */
#include "engine/ModulationEngine.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace
{
using namespace Quendral;

// At this rate the block sizes used below last round times: 32 samples are 1/1500 s and 480
// samples are 10 ms, so processFor reaches most target times without rounding.
constexpr double sampleRate = 48000.0;

// Source indices.
constexpr int lfo1 = 1, lfo2 = 2, lfo3 = 3, lfo4 = 4, wander = 5, velocity = 6, modWheel = 7, ampEnvelope = 8,
              ramble = 9, meander = 10, deviate = 11, seq1 = 12, seq2 = 13;

// Destination indices.
constexpr int reverseChance = 7, spectralStretch = 9, cutoff = 13, resonance = 14, delayMix = 17,
              reverbSize = 18, reverbDamping = 19, reverbMix = 21, coarse = 23, layerPan = 26, lfo1Rate = 28,
              lfo2Rate = 29, lfo3Rate = 30, delayFreeTime = 32, grainSpacing = 33, delaySyncedDivisions = 34,
              loopShift = 35, loopStart = 36, loopEnd = 37, transwaveCycle = 39;

// The skew puts the given centre at 0.5 of the normalised range. With 20 to 20000 centred on 1200,
// an offset of +0.5 from 1200 ends at 20000 and one of -0.5 ends at 20. Tests use this to work out
// expected values in real units.
juce::NormalisableRange<float> centred (float minimum, float maximum, float centre)
{
    juce::NormalisableRange<float> range (minimum, maximum);
    range.setSkewForCentre (centre);
    return range;
}

// The engine's generator, replayed: seeded with the code "QDM1".
juce::Random referenceRandom()
{
    // The four characters are packed into one integer with the first in the highest byte.
    // Expectations built on this generator hold only while seed and draw order both match the
    // engine: one extra or missing draw shifts every value after it.
    return juce::Random (((juce::int64) 'Q' << 24) | ((juce::int64) 'D' << 16) | ((juce::int64) 'M' << 8) |
                         '1');
}

// What reset draws: a held and a next value for each of the four LFOs.
constexpr int drawsPerReset = 8;

// Googletest builds a new fixture for each TEST_F, so engine, parameters and MIDI start from their
// defaults in each test. Within one test they persist, and table loops have to clear what a
// previous row left behind.
class ModulationEngineTest : public ::testing::Test
{
protected:
    // Preparing includes a reset and therefore uses up the first drawsPerReset values of the
    // generator. A test that calls engine.reset() as well moves the sequence on by another set.
    void SetUp() override { engine.prepare (sampleRate); }

    // Runs one block and then drops the transport start and the MIDI events, so both apply to a
    // single block. The parameters stay as they are. Queue events before the call; they land at
    // sample 0 of this block.
    void process (int n = 32, double bpm = 120.0)
    {
        engine.process (out, params, midi, bpm, n, restart);
        restart = false;
        midi.clear();
    }

    // The time is rounded to whole blocks: 0.6 s at 32 samples is 900 blocks, while 10 s at 4096
    // samples becomes 117 blocks, slightly less than asked. MIDI or a restart queued beforehand
    // reaches the first of these blocks only.
    void processFor (double seconds, int n = 32, double bpm = 120.0)
    {
        const auto blocks = (int) std::lround (seconds * sampleRate / n);
        for (int b = 0; b < blocks; ++b)
            process (n, bpm);
    }

    // Slots are numbered from 1 here and stored from 0. The whole slot is replaced and switched
    // on, so a test that wants a disabled slot must clear its flag after this call.
    void route (int slotNumber, int source, int destination, float amount)
    {
        params.modulation.slots[(size_t) slotNumber - 1] = { true, source, destination, amount };
    }

    void noteOn (int note, int vel)
    {
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) vel), 0);
    }
    void noteOff (int note) { midi.addEvent (juce::MidiMessage::noteOff (1, note), 0); }
    void controller (int number, int value)
    {
        midi.addEvent (juce::MidiMessage::controllerEvent (1, number, value), 0);
    }

    // LFOs and sequencers are numbered from 1 to match their source names, but wanderers from 0.
    // The references point into params, so changes take effect with the next block.
    LfoParams& lfo (int n) { return params.modulation.lfos[(size_t) n - 1]; }
    WanderParams& wanderer (int k) { return params.modulation.wanderers[(size_t) k]; }
    StepSequencerParams& sequencer (int n) { return params.modulation.sequencers[(size_t) n - 1]; }
    float source (int index) const { return engine.getSourceValue (index); }

    // An LFO standing still at the start of its cycle: a square holds +1 for minutes.
    void holdSquare (int n, bool unipolar = false)
    {
        // At 0.01 Hz a cycle lasts 100 s and the square spends its first 50 s at +1. Tests that
        // use it finish well inside that half, so the source acts as a constant 1, whether bipolar
        // or unipolar.
        lfo (n).shape = 4;
        lfo (n).rate = 0.01f;
        lfo (n).unipolar = unipolar;
    }

    // Frequency of a source from its rising zero crossings, sampled at every block end.
    double measureHz (int index, double seconds, int n, double bpm)
    {
        // A negative time marks that no crossing has been seen yet, since real crossings lie at 0
        // or later. The first previous value is whatever the source holds before the measurement
        // starts.
        double previousTime = 0.0, firstCrossing = -1.0, lastCrossing = -1.0;
        float previous = source (index);
        int crossings = 0;

        for (double t = 0.0; t < seconds;)
        {
            process (n, bpm);
            t += n / sampleRate;
            const float value = source (index);

            // The test is strict on one side only, so a value that lands exactly on zero counts as
            // one crossing and not again in the next block.
            if (previous < 0.0f && value >= 0.0f)
            {
                // Linear interpolation places the crossing inside the block. Going from -0.2 to
                // 0.3 puts it 0.2 / 0.5 = 0.4 of the way through. The divisor is above zero
                // because the values lie on different sides of the test.
                const double crossing = previousTime + (t - previousTime) * (-previous / (value - previous));
                if (firstCrossing < 0.0)
                    firstCrossing = crossing;
                lastCrossing = crossing;
                ++crossings;
            }

            previous = value;
            previousTime = t;
        }

        // A run of n crossings spans n - 1 periods. With fewer than two there is no period to
        // measure, and the result is 0 instead of a division by zero, which then fails a
        // comparison with a real rate.
        return crossings > 1 ? (crossings - 1) / (lastCrossing - firstCrossing) : 0.0;
    }

    ModulationEngine engine;
    LayerParams params, out;
    juce::MidiBuffer midi;
    bool restart = false;
};

//==============================================================================
// LFOs

TEST_F (ModulationEngineTest, SyncedLfoRatesFollowTheTempoOverManyBlocks)
{
    struct Case
    {
        int division, feel;
        double bpm, hz;
    };

    // The rate is beats per second divided by the beats in one cycle, where feel 1 multiplies the
    // length by 1.5 and feel 2 by 2/3. For the triplet row, 0.5 beat times 2/3 is 1/3 beat, and at
    // 2 beats per second that gives 6 Hz.
    const Case cases[] {
        { 2, 1, 120.0, 4.0 / 3.0 },                                    // one beat dotted
        { 2, 0, 120.0, 2.0 },                                          // one beat
        { 3, 2, 120.0, 6.0 },                                          // 1/8 triplet
        { 0, 0, 150.0, 0.625 },                                        // a whole note
        { 5, 0, 90.0, 12.0 },                                          // 1/32
        { 7, 1, 100.0, 1.0 / (8.0 * 1.5 * 0.6) },                      // two bars dotted
        { 2, 1, 0.0, 4.0 / 3.0 },                                      // no tempo: 120 BPM
        { 2, 1, std::numeric_limits<double>::quiet_NaN(), 4.0 / 3.0 }, // broken tempo: 120 BPM
    };

    for (const auto& c : cases)
    {
        engine.reset();
        lfo (1).tempoSync = true;
        lfo (1).division = c.division;
        lfo (1).modifier = c.feel;

        // Slow rows need more time to give enough crossings. Two dotted bars at 100 BPM take 7.2
        // s, so twelve cycles run for 86.4 s, while the faster rows use the 20 s minimum.
        const double seconds = std::max (20.0, 12.0 / c.hz);
        EXPECT_NEAR (measureHz (lfo1, seconds, 32, c.bpm), c.hz, c.hz * 0.002)
            << "division " << c.division << " feel " << c.feel << " bpm " << c.bpm;
        // The synced rate is also written to the output parameters in Hz, in place of the free
        // rate from params. This is a direct calculation, so its tolerance is much tighter than
        // that of the measurement.
        EXPECT_NEAR (out.modulation.lfos[0].rate, c.hz, c.hz * 1.0e-5);
    }
}

TEST_F (ModulationEngineTest, FreeLfoRateIsMeasuredOnTheOutput)
{
    lfo (2).rate = 3.7f;
    EXPECT_NEAR (measureHz (lfo2, 20.0, 64, 120.0), 3.7, 3.7 * 0.002);
}

TEST_F (ModulationEngineTest, TempoSyncRateClampsItsDivisionIndex)
{
    // Results are in cycles per second at the given tempo. Four beats at 120 BPM last 2 s, which
    // gives 0.5 Hz; 256 beats last 128 s.
    EXPECT_DOUBLE_EQ (ModulationEngine::tempoSyncRate (-3, 0, 120.0), 0.5);         // as 4 beats
    EXPECT_DOUBLE_EQ (ModulationEngine::tempoSyncRate (99, 0, 120.0), 1.0 / 128.0); // as 256 beats
    EXPECT_DOUBLE_EQ (ModulationEngine::tempoSyncRate (3, 7, 60.0), 2.0);           // unknown feel: straight
    // A negative tempo is replaced by 120 BPM: 1.5 beats then last 0.75 s, hence 4/3 Hz.
    EXPECT_DOUBLE_EQ (ModulationEngine::tempoSyncRate (2, 1, -5.0), 4.0 / 3.0);
}

TEST_F (ModulationEngineTest, ShapesAtTheirPhases)
{
    struct Case
    {
        int shape;
        float phase;
        bool unipolar;
        float expected;
    };

    // Shape 1 starts at -1 and peaks at half a cycle; shape 2 rises as 2 * phase - 1, so 0.25
    // gives -0.5. Unipolar output maps v to (v + 1) / 2, which turns the -1 of shape 0 at 0.75
    // into 0. Shape 9 has to give +1 at a quarter cycle, the value shape 0 has there.
    const Case cases[] {
        { 0, 0.25f, false, 1.0f },  { 0, 0.75f, false, -1.0f }, { 1, 0.0f, false, -1.0f },
        { 1, 0.5f, false, 1.0f },   { 1, 0.25f, false, 0.0f },  { 2, 0.25f, false, -0.5f },
        { 2, 0.75f, false, 0.5f },  { 3, 0.25f, false, 0.5f },  { 4, 0.25f, false, 1.0f },
        { 4, 0.75f, false, -1.0f }, { 9, 0.25f, false, 1.0f },  { 0, 0.25f, true, 1.0f },
        { 0, 0.75f, true, 0.0f },   { 1, 0.25f, true, 0.5f },   { 2, 1.25f, false, -0.5f }, // offsets wrap
    };

    for (const auto& c : cases)
    {
        engine.reset();
        lfo (3).shape = c.shape;
        lfo (3).rate = 0.01f;
        lfo (3).phase = c.phase;
        lfo (3).unipolar = c.unipolar;
        // One sample at 0.01 Hz moves the phase by about 2e-7, so the value read is that of the
        // phase offset itself. The reset at the top of the loop puts the running phase back to its
        // start for each row.
        process (1);
        EXPECT_NEAR (source (lfo3), c.expected, 1.0e-4f) << "shape " << c.shape << " phase " << c.phase;
    }
}

TEST_F (ModulationEngineTest, SampleAndHoldChangesOnlyWhenThePhaseWraps)
{
    // LFO 1 is a saw at the same rate: its drop marks every wrap.
    lfo (1).shape = 2;
    // Both rates must stay equal, or the drops of the saw no longer mark the wraps of LFO 4.
    lfo (1).rate = 1.9f;
    lfo (4).shape = 5;
    lfo (4).rate = 1.9f;

    // A first block is needed before comparing, because the change from the initial state to the
    // first held value would otherwise count as a change without a wrap.
    process (480);
    int changes = 0;

    for (int b = 0; b < 1000; ++b)
    {
        const float saw = source (lfo1), held = source (lfo4);

        if (b == 500)
            lfo (4).phase = 0.5f; // moving the offset is not a wrap

        process (480);
        // Within a cycle the saw climbs by 2 * 0.019 = 0.038 per block, so a lower value can only
        // mean a wrap. LFO 1 keeps its own offset throughout and remains a valid reference after
        // LFO 4's is moved.
        const bool wrapped = source (lfo1) < saw;
        EXPECT_EQ (source (lfo4) != held, wrapped) << "block " << b;
        changes += wrapped ? 1 : 0;
        EXPECT_LE (std::abs (source (lfo4)), 1.0f);
    }

    // The priming block counts towards the phase: 1001 blocks of 10 ms at 1.9 Hz give 19.019
    // cycles, so 19 wraps have passed.
    EXPECT_EQ (changes, 19); // 10 s at 1.9 Hz
}

TEST_F (ModulationEngineTest, SmoothRandomGlidesWhereSampleAndHoldJumps)
{
    lfo (1).shape = 6;
    lfo (1).rate = 2.0f;
    lfo (1).randomSmoothness = 0.0f;
    lfo (2).shape = 5;
    lfo (2).rate = 2.0f;

    // The extremes start at the opposite ends of the range, so the first value inside the loop
    // replaces both of them.
    float largestGlideStep = 0.0f, largestJump = 0.0f, lowest = 1.0f, highest = -1.0f;
    process();

    for (int b = 0; b < 15000; ++b) // 10 s
    {
        const float glide = source (lfo1), held = source (lfo2);
        process();
        largestGlideStep = std::max (largestGlideStep, std::abs (source (lfo1) - glide));
        largestJump = std::max (largestJump, std::abs (source (lfo2) - held));
        lowest = std::min (lowest, source (lfo1));
        highest = std::max (highest, source (lfo1));
    }

    // Random values lie at most 2 apart and one block is 1/750 of a period at 2 Hz. A straight
    // line would move by 0.0027 per block, and an easing curve is steeper than that in its middle.
    // A jump would exceed the limit at once.
    EXPECT_LT (largestGlideStep, 0.01f); // eased at 2 Hz: at most ~0.004 per 32 samples
    EXPECT_GT (largestJump, 0.3f);
    EXPECT_GT (highest - lowest, 0.5f);
    EXPECT_GE (lowest, -1.0f);
    EXPECT_LE (highest, 1.0f);
}

TEST_F (ModulationEngineTest, SmoothRandomSmoothnessLagsTheSameRandomLine)
{
    // Two fresh engines draw the same values; the smoother one swings less.
    auto spread = [] (float smoothness)
    {
        // A new engine for each call restarts the generator, so both runs glide between the same
        // values and differ only in smoothness. Reusing the fixture's engine would compare two
        // different random lines.
        ModulationEngine e;
        e.prepare (sampleRate);
        LayerParams p, o;
        p.modulation.lfos[0].shape = 6;
        p.modulation.lfos[0].rate = 4.0f;
        p.modulation.lfos[0].randomSmoothness = smoothness;
        const juce::MidiBuffer none;
        double sumSquares = 0.0;

        for (int b = 0; b < 30000; ++b)
        {
            e.process (o, p, none, 120.0, 32, false);
            sumSquares += e.getSourceValue (lfo1) * e.getSourceValue (lfo1);
        }

        // This is the root mean square around zero over 20 s, about 80 random values at 4 Hz. Lag
        // rounds off the peaks and so lowers it.
        return std::sqrt (sumSquares / 30000.0);
    };

    EXPECT_LT (spread (1.0f), spread (0.0f) * 0.8);
}

TEST_F (ModulationEngineTest, NoteRetriggerRestartsThePhaseUnlessPlaySyncIsOn)
{
    for (int n : { 1, 2 })
    {
        // The two LFOs differ only in Play Sync. Any difference between them after the note
        // therefore comes from that switch.
        lfo (n).shape = 2; // saw up: the value tells the phase
        lfo (n).rate = 0.5f;
        lfo (n).retrigger = true;
    }
    lfo (2).playSync = true;

    processFor (0.6);
    // After 0.6 s at 0.5 Hz the phase is 0.3, and the saw reads -1 + 2 * 0.3 = -0.4.
    EXPECT_NEAR (source (lfo1), -0.4f, 1.0e-3f);

    noteOn (60, 100);
    process();
    // The note sits at sample 0, so the phase restarts before the block is rendered and the
    // block's full 32 samples count. The value at the block end is therefore slightly above -1.
    EXPECT_NEAR (source (lfo1), -1.0f + 2.0f * 0.5f * 32.0f / 48000.0f, 1.0e-5f);
    EXPECT_NEAR (source (lfo2), -0.4f, 2.0e-3f); // Play Sync wins over the note

    processFor (0.2);
    restart = true; // the host transport starts
    process();
    EXPECT_NEAR (source (lfo2), -1.0f + 2.0f * 0.5f * 32.0f / 48000.0f, 1.0e-5f);
    // LFO 1 ignores the transport start. Its phase has run since the note: the block with the
    // note, 0.2 s, and the block with the restart, which is where the 64 extra samples come from.
    EXPECT_NEAR (source (lfo1), -1.0f + 2.0f * 0.5f * (0.2f + 64.0f / 48000.0f), 2.0e-3f);
}

TEST_F (ModulationEngineTest, FadeInRisesLinearlyAfterARetrigger)
{
    // With the square held at +1, the source value equals the fade gain, so the checks below read
    // the ramp directly.
    holdSquare (1);
    lfo (1).retrigger = true;
    lfo (1).fade = 1.0f;

    process (480);
    EXPECT_FLOAT_EQ (source (lfo1), 1.0f); // no fade before the first restart

    noteOn (60, 90);
    process (480);
    // The fade lasts 1 s and the ramp has run for one block of 10 ms, hence 0.01. The next 49
    // blocks bring it to 0.5 and 50 more to 1, after which it must stay there.
    EXPECT_NEAR (source (lfo1), 0.01f, 1.0e-5f);
    processFor (0.49, 480);
    EXPECT_NEAR (source (lfo1), 0.5f, 1.0e-4f);
    processFor (0.5, 480);
    EXPECT_NEAR (source (lfo1), 1.0f, 1.0e-4f);
    processFor (0.5, 480);
    EXPECT_FLOAT_EQ (source (lfo1), 1.0f);
}

TEST_F (ModulationEngineTest, RateRoutesThatCloseALoopCanOnlySpeedUp)
{
    struct Route
    {
        int source, destination;
        float amount;
    };

    // A row lists routes and the rate offset that each LFO should end up with, as a share of the
    // normalised rate range. An LFO whose routes cancel or are ignored expects 0, meaning its base
    // rate.
    struct Case
    {
        const char* name;
        std::vector<Route> routes;
        std::array<float, 4> offsets; // expected rate offset per LFO
    };

    // Contributions from LFOs inside a loop are summed per destination and a negative sum becomes
    // 0; other sources are added afterwards. In the mixed row, LFO 2 gets +0.5 from the loop and
    // -0.75 from the wheel, giving -0.25, while the -0.5 on LFO 1 is dropped. A chain that never
    // returns to its start keeps its negative offsets.
    const std::vector<Case> cases {
        { "one way down", { { lfo1, lfo2Rate, -0.5f } }, { 0.0f, -0.5f, 0.0f, 0.0f } },
        { "loop down", { { lfo1, lfo2Rate, -0.5f }, { lfo2, lfo1Rate, -0.5f } }, { 0.0f, 0.0f, 0.0f, 0.0f } },
        { "loop up", { { lfo1, lfo2Rate, 0.5f }, { lfo2, lfo1Rate, 0.25f } }, { 0.25f, 0.5f, 0.0f, 0.0f } },
        { "three-way loop down",
          { { lfo1, lfo2Rate, -0.5f }, { lfo2, lfo3Rate, -0.5f }, { lfo3, lfo1Rate, -0.5f } },
          { 0.0f, 0.0f, 0.0f, 0.0f } },
        { "chain without loop",
          { { lfo1, lfo2Rate, -0.5f }, { lfo2, lfo3Rate, -0.25f } },
          { 0.0f, -0.5f, -0.25f, 0.0f } },
        { "loop sum kept, direct sum added",
          { { lfo1, lfo2Rate, 0.5f }, { lfo2, lfo1Rate, -0.5f }, { modWheel, lfo2Rate, -0.75f } },
          { 0.0f, -0.25f, 0.0f, 0.0f } },
        { "own rate ignored", { { lfo1, lfo1Rate, -1.0f } }, { 0.0f, 0.0f, 0.0f, 0.0f } },
        { "unipolar LFO weighs half", { { lfo4, lfo3Rate, -1.0f } }, { 0.0f, 0.0f, -0.5f, 0.0f } },
        { "sum clamps",
          { { modWheel, lfo1Rate, 0.8f }, { modWheel, lfo1Rate, 0.8f } },
          { 1.0f, 0.0f, 0.0f, 0.0f } },
    };

    // This is the range in which rate offsets apply. It is wider than the 0.01 to 20 Hz range used
    // for display values, so a normalised value from one cannot be used in the other.
    const auto range = centred (0.001f, 40.0f, 1.0f);

    for (const auto& c : cases)
    {
        // Both lines are needed: the reset clears the engine's running state, and the assignment
        // clears the slots. Without the second, routes of a longer row would remain in the slots
        // that a shorter row leaves untouched.
        engine.reset();
        params = {};
        for (int n = 1; n <= 3; ++n)
            holdSquare (n);
        holdSquare (4, true);

        for (size_t r = 0; r < c.routes.size(); ++r)
            route ((int) r + 1, c.routes[r].source, c.routes[r].destination, c.routes[r].amount);

        controller (1, 127);
        process(); // rate routes read the previous block's values
        process();

        // The expected rate applies the offset to the base of 0.01 Hz that holdSquare sets.
        // Offsets that would pass the end of the range stop there, so the comparison covers the
        // range limits too.
        for (int n = 0; n < 4; ++n)
            EXPECT_NEAR (out.modulation.lfos[(size_t) n].rate,
                         ModulationEngine::offsetInRange (range, 0.01f, c.offsets[(size_t) n]), 1.0e-5f)
                << c.name << ", LFO " << n + 1;
    }
}

//==============================================================================
// Matrix

struct Route
{
    // The flag comes last and defaults to true, so table rows name it only when they want a
    // disabled slot.
    int source, destination;
    float amount;
    bool enabled = true;
};

// Describes one row: setup changes default parameters, the routes are applied, and field picks the
// number to compare from the output. The destination for the active flag is stated separately
// because a route can act on another destination than the one it names, as in the delay rows.
struct MatrixCase
{
    const char* name;
    std::vector<Route> routes;
    std::function<void (LayerParams&)> setup;
    int destination; // whose active flag is checked
    std::function<float (const LayerParams&)> field;
    float expected;
    bool active;
};

// Inputs of every case: mod wheel at 1, velocity 64/127, LFO 1 a square at +1, LFO 2 a
// unipolar square at 1, step sequencer 1 bipolar at level 0 (-1), sequencer 2 unipolar at 7 (+1).
TEST_F (ModulationEngineTest, MatrixSumsAndClamps)
{
    const auto cut = [] (const LayerParams& p) { return p.filterCutoff; };
    const auto size = [] (const LayerParams& p) { return p.reverbSize; };
    const auto mix = [] (const LayerParams& p) { return p.reverbMix; };

    // A route adds source * amount, halved for a unipolar LFO, to the normalised parameter.
    // Clamping applies to the finished sum. In the row with four routes, 3 * 0.5 - 1 = 0.5 lifts
    // 0.2 to 0.7; clamping after each route would stop at 1 on the way and end at a sum of 0. Rows
    // with real units go through their range: for coarse tune, a quarter of the span is 18.
    const std::vector<MatrixCase> cases {
        { "full depth reaches the top",
          { { modWheel, resonance, 1.0f } },
          [] (LayerParams& p) { p.filterResonance = 0.7f; },
          resonance,
          [] (const LayerParams& p) { return p.filterResonance; },
          10.0f,
          true },
        { "routes sum then clamp",
          { { modWheel, reverbSize, 0.6f }, { modWheel, reverbSize, 0.6f } },
          [] (LayerParams& p) { p.reverbSize = 0.1f; },
          reverbSize,
          size,
          1.0f,
          true },
        { "many routes, one clamped sum",
          { { modWheel, reverbSize, 0.5f },
            { modWheel, reverbSize, 0.5f },
            { modWheel, reverbSize, 0.5f },
            { seq1, reverbSize, 1.0f } },
          [] (LayerParams& p) { p.reverbSize = 0.2f; },
          reverbSize,
          size,
          0.7f,
          true },
        { "opposite routes cancel",
          { { modWheel, reverbMix, 0.25f }, { modWheel, reverbMix, -0.25f } },
          [] (LayerParams& p) { p.reverbMix = 0.4f; },
          reverbMix,
          mix,
          0.4f,
          true },
        { "unipolar LFO at its top adds half",
          { { lfo2, reverbSize, 1.0f } },
          [] (LayerParams& p) { p.reverbSize = 0.2f; },
          reverbSize,
          size,
          0.7f,
          true },
        { "bipolar LFO at +1 at half depth",
          { { lfo1, reverbSize, 0.5f } },
          [] (LayerParams& p) { p.reverbSize = 0.2f; },
          reverbSize,
          size,
          0.7f,
          true },
        { "unipolar sequencer adds its whole value",
          { { seq2, reverbDamping, 0.5f } },
          [] (LayerParams& p) { p.reverbDamping = 0.1f; },
          reverbDamping,
          [] (const LayerParams& p) { return p.reverbDamping; },
          0.6f,
          true },
        { "bipolar sequencer at level 0 pulls down",
          { { seq1, reverbMix, 0.3f } },
          [] (LayerParams& p) { p.reverbMix = 0.5f; },
          reverbMix,
          mix,
          0.2f,
          true },
        { "velocity",
          { { velocity, delayMix, 1.0f } },
          [] (LayerParams& p) { p.delayMix = 0.0f; },
          delayMix,
          [] (const LayerParams& p) { return p.delayMix; },
          64.0f / 127.0f,
          true },
        { "skewed range from its centre up",
          { { modWheel, cutoff, 0.5f } },
          [] (LayerParams& p) { p.filterCutoff = 1200.0f; },
          cutoff,
          cut,
          20000.0f,
          true },
        { "skewed range from its centre down",
          { { modWheel, cutoff, -0.5f } },
          [] (LayerParams& p) { p.filterCutoff = 1200.0f; },
          cutoff,
          cut,
          20.0f,
          true },
        { "skewed range, quarter up",
          { { modWheel, cutoff, 0.25f } },
          [] (LayerParams& p) { p.filterCutoff = 1200.0f; },
          cutoff,
          cut,
          centred (20.0f, 20000.0f, 1200.0f).convertFrom0to1 (0.75f),
          true },
        { "coarse tune",
          { { modWheel, coarse, 0.25f } },
          [] (LayerParams& p) { p.coarseTune = 0.0f; },
          coarse,
          [] (const LayerParams& p) { return p.coarseTune; },
          18.0f,
          true },
        { "transwave cycle to its bottom",
          { { modWheel, transwaveCycle, -0.5f } },
          [] (LayerParams& p) { p.transwaveCycle = 512.0f; },
          transwaveCycle,
          [] (const LayerParams& p) { return p.transwaveCycle; },
          16.0f,
          true },
        { "disabled slot",
          { { modWheel, reverbSize, 1.0f, false } },
          [] (LayerParams& p) { p.reverbSize = 0.3f; },
          reverbSize,
          size,
          0.3f,
          false },
        { "source Off",
          { { 0, reverbSize, 1.0f } },
          [] (LayerParams& p) { p.reverbSize = 0.3f; },
          reverbSize,
          size,
          0.3f,
          false },
        { "source outside the list",
          { { 14, reverbSize, 1.0f } },
          [] (LayerParams& p) { p.reverbSize = 0.3f; },
          reverbSize,
          size,
          0.3f,
          false },
        { "destination outside the list",
          { { modWheel, 41, 1.0f }, { modWheel, -1, 1.0f } },
          [] (LayerParams& p) { p.reverbSize = 0.3f; },
          reverbSize,
          size,
          0.3f,
          false },
        { "Reverse % dormant in spacing mode",
          { { modWheel, reverseChance, 0.5f } },
          [] (LayerParams& p)
          {
              // In spacing mode the route has no effect: 0.2 stays and the destination reports
              // itself inactive. The following row leaves the mode off and gets 0.2 + 0.5 = 0.7.
              p.grainSpacingMode = true;
              p.grainReverseProbability = 0.2f;
          },
          reverseChance,
          [] (const LayerParams& p) { return p.grainReverseProbability; },
          0.2f,
          false },
        { "Reverse % without spacing mode",
          { { modWheel, reverseChance, 0.5f } },
          [] (LayerParams& p) { p.grainReverseProbability = 0.2f; },
          reverseChance,
          [] (const LayerParams& p) { return p.grainReverseProbability; },
          0.7f,
          true },
        { "Grain Spacing dormant without spacing mode",
          { { modWheel, grainSpacing, 0.5f } },
          [] (LayerParams& p) { p.grainSpacing = 100.0f; },
          grainSpacing,
          [] (const LayerParams& p) { return p.grainSpacing; },
          100.0f,
          false },
        { "Grain Spacing in spacing mode",
          { { modWheel, grainSpacing, 0.5f } },
          [] (LayerParams& p)
          {
              // Grain spacing works the other way round and responds only with this mode on. Half
              // depth then takes it from 100 to 600, where the row before kept 100.
              p.grainSpacingMode = true;
              p.grainSpacing = 100.0f;
          },
          grainSpacing,
          [] (const LayerParams& p) { return p.grainSpacing; },
          600.0f,
          true },
        { "free-time slot drives the division while synced",
          { { modWheel, delayFreeTime, 0.3f } },
          [] (LayerParams& p)
          {
              // The two delay destinations stand for one control, and the sync switch decides
              // which parameter they move. Divisions have indices 0 to 6, so 0.3 adds 1.8 to index
              // 3, and 4.8 rounds to 5. The active flag belongs to the division, although the
              // route names the free time.
              p.delayTempoSync = true;
              p.delayDivision = 3;
              p.delayTime = 400.0f;
          },
          delaySyncedDivisions,
          [] (const LayerParams& p) { return (float) p.delayDivision; },
          5.0f,
          true },
        { "free time untouched while synced",
          { { modWheel, delayFreeTime, 0.3f } },
          [] (LayerParams& p)
          {
              // This is the same route seen from its other side: the time in milliseconds must
              // come out unchanged and its destination must stay inactive while sync is on.
              p.delayTempoSync = true;
              p.delayTime = 400.0f;
          },
          delayFreeTime,
          [] (const LayerParams& p) { return p.delayTime; },
          400.0f,
          false },
        { "division slot drives the free time while free",
          { { modWheel, delaySyncedDivisions, 0.5f } },
          [] (LayerParams& p)
          {
              // With sync off the roles swap, so a route to the division moves the time. From 380,
              // half the normalised range reaches the maximum of 3000.
              p.delayTime = 380.0f;
              p.delayDivision = 3;
          },
          delayFreeTime,
          [] (const LayerParams& p) { return p.delayTime; },
          3000.0f,
          true },
        { "division clamps to its last entry",
          { { modWheel, delaySyncedDivisions, 1.0f } },
          [] (LayerParams& p)
          {
              // Index 6 is already the top of the list, so the extra full range must be cut off
              // and not give an index past the end.
              p.delayTempoSync = true;
              p.delayDivision = 6;
          },
          delaySyncedDivisions,
          [] (const LayerParams& p) { return (float) p.delayDivision; },
          6.0f,
          true },
        { "LFO on its own rate",
          { { lfo1, lfo1Rate, 1.0f } },
          [] (LayerParams&) {},
          lfo1Rate,
          [] (const LayerParams& p) { return p.modulation.lfos[0].rate; },
          0.01f,
          false },
        { "LFO on another's rate",
          { { lfo1, lfo2Rate, 1.0f } },
          [] (LayerParams&) {},
          lfo2Rate,
          [] (const LayerParams& p) { return p.modulation.lfos[1].rate; },
          0.01f,
          true },
        { "performance source on an LFO rate",
          { { modWheel, lfo3Rate, -1.0f } },
          [] (LayerParams&) {},
          lfo3Rate,
          [] (const LayerParams& p) { return p.modulation.lfos[2].rate; },
          0.01f,
          true },
    };

    for (const auto& c : cases)
    {
        engine.reset();
        params = {};
        holdSquare (1);
        holdSquare (2, true);
        holdSquare (3);
        // Level 0 makes this sequencer -1 in its default bipolar mode, and level 7 makes the other
        // one +1. Equal levels on all steps keep the source constant wherever the sequence stands.
        sequencer (1).steps.fill (0);
        sequencer (2).steps.fill (7);
        sequencer (2).bipolar = false;
        c.setup (params);

        for (size_t r = 0; r < c.routes.size(); ++r)
        {
            route ((int) r + 1, c.routes[r].source, c.routes[r].destination, c.routes[r].amount);
            // This has to follow the call to route, which switches the slot on. In the other order
            // a disabled row would be enabled again.
            params.modulation.slots[r].enabled = c.routes[r].enabled;
        }

        controller (1, 127);
        noteOn (60, 64);
        process(); // rate routes show one block late, everything else at once

        // The expected numbers assume these input values. Stopping here separates a wrong source
        // from a fault in the summing.
        ASSERT_FLOAT_EQ (source (modWheel), 1.0f);
        ASSERT_FLOAT_EQ (source (seq1), -1.0f);
        ASSERT_FLOAT_EQ (source (seq2), 1.0f);
        // The tolerance has a relative and a fixed part. It allows about 0.2 at 20000 and about
        // 0.00001 near zero, where a relative part alone would shrink to nothing.
        EXPECT_NEAR (c.field (out), c.expected, std::abs (c.expected) * 1.0e-5f + 1.0e-5f) << c.name;
        // Active means that a valid route reaches the destination, not that its value moved.
        // Opposite routes that cancel still count, and so does an LFO rate that shows no change
        // until the next block.
        EXPECT_EQ (engine.isDestinationActive (c.destination), c.active) << c.name;
    }
}

TEST_F (ModulationEngineTest, UnipolarWanderingSourceWeighsHalf)
{
    wanderer (0).rate = 1.0f;
    wanderer (0).smoothness = 0.0f;
    wanderer (0).range = 1.0f;
    wanderer (0).unipolar = true;
    wanderer (1).rate = 1.0f;
    wanderer (1).smoothness = 0.0f;
    wanderer (1).range = 1.0f;
    params.reverbSize = 0.0f;
    params.reverbMix = 0.5f;
    route (1, wander, reverbSize, 1.0f);
    route (2, ramble, reverbMix, 0.5f);

    processFor (0.3);
    // With a source of 0 the check below would hold for whatever weight is applied, so a positive
    // value is required first.
    ASSERT_GT (source (wander), 0.0f);
    EXPECT_NEAR (out.reverbSize, source (wander) * 0.5f, 1.0e-6f);
    // The bipolar source enters with its full weight, so the factor 0.5 here is the route's
    // amount. In the line above, the amount is 1 and the 0.5 is the weight of a unipolar source.
    EXPECT_NEAR (out.reverbMix, juce::jlimit (0.0f, 1.0f, 0.5f + source (ramble) * 0.5f), 1.0e-6f);
}

TEST_F (ModulationEngineTest, UnroutedDestinationsPassThroughExactly)
{
    params.grainSize = 181.3f;
    params.filterCutoff = 1234.5f;
    params.transwaveCycle = 777.0f;
    params.coarseTune = 12.0f;
    params.fineTune = -33.3f;
    params.spectralStretch = 8.7f;
    params.delayTime = 421.7f;
    params.delayTempoSync = true;
    params.delayDivision = 3;
    params.sampleStart = 0.125f;
    params.sampleEnd = 0.875f;
    route (1, lfo1, reverbSize, 1.0f); // an unrelated route

    process();

    // The comparisons are exact on purpose of the contract: a parameter without a route must be
    // copied as it is. Converting it to the normalised range and back could change the last digits
    // of a value such as 181.3.
    EXPECT_EQ (out.grainSize, params.grainSize);
    EXPECT_EQ (out.filterCutoff, params.filterCutoff);
    EXPECT_EQ (out.transwaveCycle, params.transwaveCycle);
    EXPECT_EQ (out.coarseTune, params.coarseTune);
    EXPECT_EQ (out.fineTune, params.fineTune);
    EXPECT_EQ (out.spectralStretch, params.spectralStretch);
    EXPECT_EQ (out.delayTime, params.delayTime);
    EXPECT_EQ (out.delayDivision, params.delayDivision);
    EXPECT_EQ (out.sampleStart, params.sampleStart);
    EXPECT_EQ (out.sampleEnd, params.sampleEnd);
    EXPECT_EQ (out.attack, params.attack);
    EXPECT_FALSE (engine.isDestinationActive (cutoff));
}

TEST_F (ModulationEngineTest, LoopRegionStaysInsideTheSample)
{
    struct Case
    {
        float start, end, startSum, endSum, shiftSum, expectedStart, expectedEnd;
    };

    // Start and end take their own sums first, then the shift moves both. In the seventh row, 0.2
    // + 0.1 and 0.6 - 0.1 give 0.3 to 0.5, and the shift of 0.05 gives 0.35 to 0.55. The shift
    // keeps the length: from 0.2 to 0.6 it can move up by 0.4 at most, so a sum of 0.5 ends at 0.6
    // to 1.
    const Case cases[] {
        { 0.2f, 0.6f, 0.9f, 0.0f, 0.0f, 0.999999f, 1.0f },  // start past the end keeps a sliver
        { 0.2f, 0.6f, 0.0f, -0.5f, 0.0f, 0.2f, 0.200001f }, // end before the start likewise
        { 0.2f, 0.6f, 0.0f, 0.0f, 0.5f, 0.6f, 1.0f },       // shift stops at the end
        { 0.2f, 0.6f, 0.0f, 0.0f, -0.5f, 0.0f, 0.4f },      // and at the start
        { 0.2f, 0.6f, -0.5f, 0.0f, 0.0f, 0.0f, 0.6f },      { 0.2f, 0.6f, 0.0f, 0.7f, 0.0f, 0.2f, 1.0f },
        { 0.2f, 0.6f, 0.1f, -0.1f, 0.05f, 0.35f, 0.55f },   { 0.2f, 0.6f, 0.0f, 0.0f, 0.0f, 0.2f, 0.6f },
    };

    for (const auto& c : cases)
    {
        engine.reset();
        params = {};
        params.sampleStart = c.start;
        params.sampleEnd = c.end;
        route (1, modWheel, loopStart, c.startSum);
        route (2, modWheel, loopEnd, c.endSum);
        route (3, modWheel, loopShift, c.shiftSum);
        controller (1, 127);
        process();

        // The shortest region is 0.000001 long. The tolerance must stay below that, or an empty
        // region would pass as the sliver.
        EXPECT_NEAR (out.sampleStart, c.expectedStart, 2.0e-7f)
            << c.startSum << " " << c.endSum << " " << c.shiftSum;
        EXPECT_NEAR (out.sampleEnd, c.expectedEnd, 2.0e-7f)
            << c.startSum << " " << c.endSum << " " << c.shiftSum;

        // These three destinations report no display value and no activity even when routed. Their
        // effect appears only in sampleStart and sampleEnd.
        for (int d : { loopShift, loopStart, loopEnd })
        {
            EXPECT_FALSE (engine.isDestinationActive (d));
            EXPECT_EQ (engine.getDestinationValue (d), 0.0f);
        }
    }
}

TEST_F (ModulationEngineTest, DisplayValuesAreNormalisedInTheirDisplayRanges)
{
    params.filterCutoff = 1200.0f;
    lfo (1).rate = 1.0f;
    lfo (2).rate = 20.0f;
    params.delayTempoSync = true;
    params.delayDivision = 3;
    params.reverbSize = 0.25f;
    route (1, modWheel, reverbSize, 0.5f);
    controller (1, 127);
    process();

    // Unrouted destinations show their plain parameter as a share of the display range: 1200 Hz is
    // the centre of the cutoff range, and division 3 of 0 to 6 is 0.5. A routed one shows the
    // modulated result, here 0.25 + 0.5.
    EXPECT_NEAR (engine.getDestinationValue (cutoff), 0.5f, 1.0e-5f);
    EXPECT_NEAR (engine.getDestinationValue (lfo1Rate), 0.5f, 1.0e-5f); // centre of 0.01 .. 20
    EXPECT_NEAR (engine.getDestinationValue (lfo2Rate), 1.0f, 1.0e-5f);
    EXPECT_NEAR (engine.getDestinationValue (delaySyncedDivisions), 0.5f, 1.0e-6f);
    EXPECT_NEAR (engine.getDestinationValue (reverbSize), 0.75f, 1.0e-6f);
    EXPECT_TRUE (engine.isDestinationActive (reverbSize));

    // Outside the lists, and index 0, read as nothing.
    EXPECT_EQ (engine.getDestinationValue (0), 0.0f);
    EXPECT_FALSE (engine.isDestinationActive (0));
    // Destinations run from 1 to 40 and sources from 1 to 13, so 41 and 14 are the first indices
    // past the end.
    EXPECT_EQ (engine.getDestinationValue (41), 0.0f);
    EXPECT_FALSE (engine.isDestinationActive (-1));
    EXPECT_EQ (engine.getSourceValue (0), 0.0f);
    EXPECT_EQ (engine.getSourceValue (14), 0.0f);
    EXPECT_EQ (engine.getSourceValue (-1), 0.0f);

    // The reset has to clear display values, active flags and the wheel by itself. The checks
    // follow directly, without a block in between.
    engine.reset();
    EXPECT_EQ (engine.getDestinationValue (reverbSize), 0.0f);
    EXPECT_FALSE (engine.isDestinationActive (reverbSize));
    EXPECT_EQ (engine.getSourceValue (modWheel), 0.0f);

    // Unchanged values keep their display values from block to block, and after a reset the
    // next block shows them again.
    process();
    // Cutoff has not changed since before the reset, which set its display value to 0. The engine
    // must therefore write it again even though the parameter is the same, and not skip it as
    // already known.
    EXPECT_NEAR (engine.getDestinationValue (cutoff), 0.5f, 1.0e-5f);
    EXPECT_NEAR (engine.getDestinationValue (lfo2Rate), 1.0f, 1.0e-5f);
    params.filterCutoff = 20000.0f;
    process();
    EXPECT_EQ (engine.getDestinationValue (cutoff), 1.0f);
}

//==============================================================================
// Wandering sources

TEST_F (ModulationEngineTest, WanderingSourcesFollowTheSeededGenerator)
{
    // Quick glides (smoothness 0) settle on each target long before the next one.
    for (int k = 0; k < 3; ++k)
    {
        // At 1 Hz and smoothness 0 the glide has a time constant of 10 ms, so half a second after
        // a new target the source equals that target within the tolerance.
        wanderer (k).rate = 1.0f;
        wanderer (k).smoothness = 0.0f;
    }
    wanderer (0).range = 0.7f;
    wanderer (1).range = 0.5f;
    wanderer (1).unipolar = true;
    wanderer (2).range = 1.0f;
    wanderer (3).tempoSync = true; // a whole note at 120 BPM: every 2 s
    wanderer (3).division = 0;
    wanderer (3).smoothness = 0.0f;
    wanderer (3).range = 0.8f;

    auto reference = referenceRandom();
    // The values drawn by prepare's reset are skipped, which leaves the reference at the first
    // wandering target.
    for (int i = 0; i < drawsPerReset; ++i)
        reference.nextFloat();

    // Each call takes exactly one value from the reference, so the order of calls is part of the
    // expectation. A draw of 0.75 becomes 0.5 * range when bipolar and 0.75 * range when unipolar.
    auto bipolar = [&reference] (float range) { return (2.0f * reference.nextFloat() - 1.0f) * range; };
    auto unipolar = [&reference] (float range) { return (reference.nextFloat()) * range; };

    // Elements in a braced list are evaluated from left to right, so the draws happen in source
    // order. Passing the same calls as ordinary function arguments would leave their order open.
    std::array<float, 4> expected { bipolar (0.7f), unipolar (0.5f), bipolar (1.0f), bipolar (0.8f) };
    const std::array<int, 4> sources { wander, ramble, meander, deviate };

    // The checks fall halfway between target changes at 1 s and 2 s, far from the moments when a
    // glide is still under way.
    for (double at : { 0.5, 1.5, 2.5 })
    {
        processFor (at == 0.5 ? 0.5 : 1.0, 480);

        for (size_t k = 0; k < 4; ++k)
            EXPECT_NEAR (source (sources[k]), expected[k], 1.0e-4f) << "source " << k << " at " << at << " s";

        // Next targets: every second for the first three, every two seconds for Deviate.
        expected[0] = bipolar (0.7f);
        expected[1] = unipolar (0.5f);
        expected[2] = bipolar (1.0f);
        // At 1 s only the first three sources take a new target; at 2 s the fourth one does too,
        // and its draw comes after theirs. Drawing it in the first round would shift the
        // expectations of the other three.
        if (at == 1.5)
            expected[3] = bipolar (0.8f);
    }
}

TEST_F (ModulationEngineTest, EachResetDrawsNewStartValues)
{
    lfo (4).shape = 5;
    // At this rate the first wrap is 100 s away, so the held value is still the one drawn by the
    // reset.
    lfo (4).rate = 0.01f;

    auto reference = referenceRandom();
    std::vector<float> draws;
    for (int i = 0; i < 40; ++i)
        draws.push_back (reference.nextFloat());

    // LFO 4's held value is the 7th draw of prepare's reset; the first block's four wandering
    // targets come next, so the second reset's LFO 4 takes the 19th.
    process();
    EXPECT_FLOAT_EQ (source (lfo4), 2.0f * draws[6] - 1.0f);

    // A reset carries the generator on and does not seed it again, or LFO 4 would repeat draws[6].
    // The index adds up as 8 draws of the first reset, 4 wandering targets and 6 draws before LFO
    // 4's held value, which makes 18.
    engine.reset();
    process();
    EXPECT_FLOAT_EQ (source (lfo4), 2.0f * draws[18] - 1.0f);
}

TEST_F (ModulationEngineTest, RetriggeredWanderGlidesFromZeroToAFreshTarget)
{
    wanderer (0).rate = 1.0f;
    wanderer (0).smoothness = 0.0f;
    wanderer (0).range = 1.0f;
    wanderer (0).retrigger = true;

    auto reference = referenceRandom();
    for (int i = 0; i < drawsPerReset + 4; ++i) // reset, then the first block's four targets
        reference.nextFloat();
    // This is the draw triggered by the note. It comes next in the sequence because the 0.5 s
    // before the note is shorter than the 1 s period, so no further target is due.
    const float target = 2.0f * reference.nextFloat() - 1.0f;

    processFor (0.5);
    noteOn (60, 100);
    process();

    // One 32-sample step of a 10 ms glide from 0.
    const float share = 1.0f - std::exp (-32.0f / 48000.0f / 0.01f);
    // The share is about 0.065. Starting from the previous target instead of 0 would give a
    // different value, so this check covers the jump to zero as well as the new target.
    EXPECT_NEAR (source (wander), target * share, 1.0e-5f);

    // Another 0.2 s is twenty time constants, so what remains of the glide is far below the
    // tolerance. The next period has not yet ended.
    processFor (0.2);
    EXPECT_NEAR (source (wander), target, 1.0e-4f);
}

TEST_F (ModulationEngineTest, SmootherWanderingTakesLongerToArrive)
{
    // One period of 2 s: the smoothest glide (tau 1.3 s) is far from the target when the
    // quickest (tau 20 ms) has long arrived.
    for (int k = 0; k < 4; ++k)
    {
        wanderer (k).rate = 0.5f;
        wanderer (k).range = 1.0f;
    }
    wanderer (0).smoothness = 0.0f;
    wanderer (1).smoothness = 1.0f;

    auto reference = referenceRandom();
    for (int i = 0; i < drawsPerReset; ++i)
        reference.nextFloat();
    // Wander draws before Ramble within the block, so these two lines cannot be swapped.
    const float quickTarget = 2.0f * reference.nextFloat() - 1.0f;
    const float slowTarget = 2.0f * reference.nextFloat() - 1.0f;

    // The time equals the slow glide's time constant, which therefore has covered 1 - 1/e, about
    // 63 %, of its way from 0. It is also less than the period of 2 s, so both sources are still
    // heading for their first target.
    processFor (1.3, 480);
    EXPECT_NEAR (source (wander), quickTarget, 1.0e-4f);
    EXPECT_NEAR (source (ramble), slowTarget * (1.0f - std::exp (-1.0f)), 1.0e-3f);
}

TEST_F (ModulationEngineTest, FastWanderingLeavesNoBacklogForASlowerRate)
{
    // Periods of 500 samples inside blocks of 4096 end unseen; they must not be owed later.
    wanderer (0).tempoSync = true;
    // At 240 BPM a beat is 12000 samples. This division is 1/16 of a beat and the triplet feel
    // makes it 1/24, which gives the 500 samples; about eight such periods end within one block.
    wanderer (0).division = 6;
    wanderer (0).modifier = 2;
    wanderer (0).smoothness = 0.0f;
    wanderer (0).range = 1.0f;
    processFor (10.0, 4096, 240.0);

    // Free at 1 Hz: a glide of 10 ms settles within every 85 ms block, so each value change
    // is a new target.
    wanderer (0).tempoSync = false;
    // The engine is not reset here, so whatever timing state the fast phase left is carried into
    // the slow one. If each block had used one period and stored the rest, more than 800 would be
    // waiting and a new target would appear in block after block.
    wanderer (0).rate = 1.0f;
    int targets = 0;
    float previous = source (wander);

    for (int b = 0; b < 24; ++b) // 2 s
    {
        process (4096, 240.0);
        // The threshold ignores the tail of a finished glide. Across a full block of 85 ms, a
        // travel of at most 2 shrinks to about 0.0004, which is less than 0.001.
        targets += std::abs (source (wander) - previous) > 1.0e-3f ? 1 : 0;
        previous = source (wander);
    }

    // The 24 blocks last 2.048 s, so two or three period ends fall inside them, depending on where
    // the period stood when the rate changed.
    EXPECT_GE (targets, 2);
    EXPECT_LE (targets, 3);
}

//==============================================================================
// Step sequencers

TEST_F (ModulationEngineTest, SequencerStepsFollowTheHostTransportPosition)
{
    struct Case
    {
        double bpm;
        int division, feel, length;
    };

    const Case cases[] {
        { 120.0, 2, 0, 16 }, { 133.0, 3, 1, 7 }, { 90.0, 0, 2, 16 }, { 174.0, 5, 0, 5 }, { 61.5, 4, 2, 12 }
    };
    // Cycling through unequal block sizes makes step changes fall at varying places inside blocks.
    // Counting blocks or rounding step lengths to blocks would drift away from the host position
    // over 30 s.
    const int blockSizes[] { 32, 100, 512, 7, 256, 480 };
    constexpr double stepBeats[] { 0.0625, 0.125, 0.25, 0.5, 1.0, 2.0 };
    constexpr double feels[] { 1.0, 1.5, 2.0 / 3.0 };

    for (const auto& c : cases)
    {
        engine.reset();
        auto& seq = sequencer (1);
        seq.division = c.division;
        seq.modifier = c.feel;
        seq.length = c.length;
        seq.sync = true;
        for (int s = 0; s < 16; ++s)
            seq.steps[(size_t) s] = s % 8;

        // This leaves the sequencer somewhere in its pattern. The transport start must discard
        // that position, otherwise the steps would be offset for the whole run.
        processFor (0.3, 64, c.bpm); // running free before the transport starts

        // For the second row this is 0.5 * 1.5 = 0.75 beats per step.
        const double beatsPerStep = stepBeats[c.division] * feels[c.feel];
        juce::int64 position = 0; // the host's transport, in samples since it started
        int checked = 0;
        restart = true;

        for (int b = 0; position < (juce::int64) (30.0 * sampleRate); ++b)
        {
            const int n = blockSizes[b % 6];
            process (n, c.bpm);
            position += n;

            // The step in effect at the end of the block, from the host's beat position.
            const double ppq = (double) position / sampleRate * c.bpm / 60.0;
            // Counted in steps since the transport started. At 120 BPM, sample 30000 is beat 1.25,
            // which is 5 steps of a quarter beat.
            const double stepsSinceStart = ppq / beatsPerStep;
            // On an exact boundary, rounding may put the engine and this calculation on different
            // sides, and both answers are acceptable.
            if (std::abs (stepsSinceStart - std::round (stepsSinceStart)) < 1.0e-9)
                continue; // on the boundary itself

            // The whole steps wrap at the sequence length: 17.3 steps with a length of 16 is step
            // 1.
            const int expected = (int) ((juce::int64) std::floor (stepsSinceStart) % c.length);
            ASSERT_EQ (engine.getSequencerStep (0), expected) << "bpm " << c.bpm << " at ppq " << ppq;
            // Neighbouring steps hold different levels, so the source value confirms that the
            // reported step is also the one being played. Level 3 gives 3 * 2 / 7 - 1, about
            // -0.14.
            ASSERT_FLOAT_EQ (source (seq1), (expected % 8) * 2.0f / 7.0f - 1.0f);
            ++checked;
        }

        // Guards the skip above: if nearly all blocks were passed over, the row would otherwise
        // succeed without testing much.
        EXPECT_GT (checked, 1000);
    }
}

TEST_F (ModulationEngineTest, TransportStartResetsOnlySyncedSequencers)
{
    sequencer (1).sync = true;
    sequencer (2).sync = false;

    processFor (0.51); // 1/16 at 120 BPM is 125 ms: four steps
    EXPECT_EQ (engine.getSequencerStep (0), 4);
    EXPECT_EQ (engine.getSequencerStep (1), 4);

    restart = true;
    process();
    EXPECT_EQ (engine.getSequencerStep (0), 0);
    EXPECT_EQ (engine.getSequencerStep (1), 4);

    // The synced one starts a full step at the transport start.
    processFor (0.124, 32);
    // The block with the restart counts too: 0.67 ms + 124 ms is still below 125 ms. The three
    // blocks that follow bring the total to 126.67 ms and cross into step 1. A reset that kept the
    // old position within the step would change too early.
    EXPECT_EQ (engine.getSequencerStep (0), 0);
    processFor (0.002, 32);
    EXPECT_EQ (engine.getSequencerStep (0), 1);
}

TEST_F (ModulationEngineTest, SequencerLengthIsClampedAndFoldsTheStepBack)
{
    struct Case
    {
        int length, plays;
    };

    // Lengths are held between 2 and 16, so 1 and 0 both play two steps and 20 plays sixteen.
    for (const auto& c : { Case { 1, 2 }, Case { 0, 2 }, Case { 20, 16 }, Case { 5, 5 } })
    {
        engine.reset();
        sequencer (1).length = c.length;
        sequencer (1).division = 0; // 1/64: 31.25 ms per step
        int highest = 0;

        // One second covers 32 steps of 1/64, two passes of the longest pattern, so the highest
        // step is certain to appear.
        for (int b = 0; b < 48000 / 32; ++b)
        {
            process();
            highest = std::max (highest, engine.getSequencerStep (0));
        }

        EXPECT_EQ (highest, c.plays - 1) << "length " << c.length;
    }

    engine.reset();
    sequencer (1).length = 16;
    // The loop ends in the block that reaches step 10. A step lasts 1500 samples, so the next
    // block of 32 cannot advance it, and the change seen below comes from the shorter length
    // alone.
    while (engine.getSequencerStep (0) != 10)
        process();

    sequencer (1).length = 4;
    process();
    EXPECT_EQ (engine.getSequencerStep (0), 2); // 10 mod 4
}

TEST_F (ModulationEngineTest, SequencerLevelsAndSmoothing)
{
    struct Case
    {
        int level;
        bool bipolar;
        float expected;
    };

    // Bipolar maps a level to level * 2 / 7 - 1 and unipolar to level / 7. Without smoothing the
    // value is there after a single block.
    for (const auto& c :
         { Case { 0, true, -1.0f }, Case { 7, true, 1.0f }, Case { 3, true, 3.0f * 2.0f / 7.0f - 1.0f },
           Case { 0, false, 0.0f }, Case { 7, false, 1.0f }, Case { 2, false, 2.0f / 7.0f } })
    {
        engine.reset();
        sequencer (2).steps.fill (c.level);
        sequencer (2).bipolar = c.bipolar;
        process();
        EXPECT_FLOAT_EQ (source (seq2), c.expected) << c.level << " bipolar " << c.bipolar;
    }

    // Smooth 0.5: a time constant of 0.126 s.
    engine.reset();
    sequencer (2).steps.fill (7);
    sequencer (2).bipolar = false;
    sequencer (2).smooth = 0.5f;
    processFor (0.13, 480);
    // The smoothed value starts from 0 after a reset and heads for 1, so after 13 blocks of 10 ms
    // it stands at about 0.64.
    EXPECT_NEAR (source (seq2), 1.0f - std::exp (-0.13f / 0.126f), 1.0e-4f);
}

TEST_F (ModulationEngineTest, AutoPlaysThePaintedPassFirstThenFreshPatterns)
{
    auto& seq = sequencer (1);
    seq.division = 0; // 1500 samples per step at 120 BPM
    seq.length = 4;
    // The painted levels begin 0, 3, 6, 1, so a drawn pattern is easy to tell from them.
    for (int s = 0; s < 16; ++s)
        seq.steps[(size_t) s] = (s * 3) % 8;
    seq.autoPattern = true;

    // Two passes take 12000 samples, a quarter of a second. The expected patterns hold only as
    // long as no other source draws a random value in that time.
    auto reference = referenceRandom();
    for (int i = 0; i < drawsPerReset + 4; ++i) // reset, then the four wandering targets
        reference.nextFloat();

    // Compares all 16 levels although the sequence plays four, because a fresh pattern fills the
    // steps beyond the length too.
    auto expectPattern = [this] (const std::array<int, 16>& levels, const char* what)
    {
        for (int s = 0; s < 16; ++s)
            EXPECT_EQ (engine.getSequencerStepLevel (0, s), levels[(size_t) s]) << what << ", step " << s;
    };

    std::array<int, 16> painted {};
    for (int s = 0; s < 16; ++s)
        painted[(size_t) s] = (s * 3) % 8;

    // Plays on until the sequence has wrapped back to its first step.
    auto playOnePass = [this]
    {
        // The sequence must first leave step 0. Without this loop the second one would end at
        // once, with the old pass still playing.
        while (engine.getSequencerStep (0) == 0)
            process();
        while (engine.getSequencerStep (0) != 0)
            process();
    };

    process();
    expectPattern (painted, "first pass");

    for (const char* pass : { "second pass", "third pass" })
    {
        playOnePass();

        // A new pattern takes sixteen draws from 0 to 7 in step order. Drawing only the four that
        // play would leave the next pattern starting at the wrong place in the generator.
        std::array<int, 16> fresh {};
        for (auto& level : fresh)
            level = reference.nextInt (8);

        expectPattern (fresh, pass);
        // The new level has to be heard in the very block that wraps, not one step later.
        EXPECT_FLOAT_EQ (source (seq1), fresh[0] * 2.0f / 7.0f - 1.0f);
    }

    // The painted levels must come back unchanged, so the drawn patterns may not replace them for
    // good.
    seq.autoPattern = false;
    process();
    expectPattern (painted, "after AUTO");
}

TEST_F (ModulationEngineTest, SequencerGettersClampTheirArguments)
{
    sequencer (1).steps.fill (2);
    sequencer (2).steps.fill (5);
    // The last step differs from the rest, which shows that step 99 is read as step 15. Sequencer
    // indices are likewise limited to the two that exist: -4 reads the first and 9 the second.
    sequencer (2).steps[15] = 6;
    process();

    EXPECT_EQ (engine.getSequencerStepLevel (-4, 3), 2);
    EXPECT_EQ (engine.getSequencerStepLevel (9, 3), 5);
    EXPECT_EQ (engine.getSequencerStepLevel (1, 99), 6);
    EXPECT_EQ (engine.getSequencerStepLevel (1, -2), 5);
    EXPECT_EQ (engine.getSequencerStep (-1), engine.getSequencerStep (0));
    EXPECT_EQ (engine.getSequencerStep (7), engine.getSequencerStep (1));
}

//==============================================================================
// Performance sources

TEST_F (ModulationEngineTest, VelocityWheelAndEnvelopeFollowTheNotes)
{
    params.attack = 0.5f;
    params.release = 1.0f;

    process();
    EXPECT_EQ (source (velocity), 0.0f);

    noteOn (60, 100);
    controller (1, 64);
    process (480);
    EXPECT_FLOAT_EQ (source (velocity), 100.0f / 127.0f);
    EXPECT_FLOAT_EQ (source (modWheel), 64.0f / 127.0f);
    // The attack takes 0.5 s, so 10 ms raises the envelope by 0.02.
    EXPECT_NEAR (source (ampEnvelope), 0.02f, 1.0e-5f);

    // A second note while the first is held replaces the velocity but does not restart the
    // envelope. After 0.25 s in total the envelope is at 0.5; a restart would leave it at 0.48.
    noteOn (64, 50);
    processFor (0.24, 480);
    EXPECT_FLOAT_EQ (source (velocity), 50.0f / 127.0f);
    EXPECT_NEAR (source (ampEnvelope), 0.5f, 1.0e-4f);

    noteOff (60);
    processFor (0.5, 480);
    EXPECT_FLOAT_EQ (source (velocity), 50.0f / 127.0f); // a note is still held
    EXPECT_FLOAT_EQ (source (ampEnvelope), 1.0f);

    noteOff (64);
    // The last held note is gone, so velocity drops to 0 at once, while the envelope needs 1 s to
    // fall from 1 and is at 0.75 after a quarter of it.
    processFor (0.25, 480);
    EXPECT_EQ (source (velocity), 0.0f);
    EXPECT_NEAR (source (ampEnvelope), 0.75f, 1.0e-4f);
    EXPECT_FLOAT_EQ (source (modWheel), 64.0f / 127.0f); // the wheel keeps its place

    noteOn (70, 127);
    midi.addEvent (juce::MidiMessage::noteOn (1, 71, (juce::uint8) 0), 0); // a note-off in disguise
    process();
    // The velocity-0 message releases note 71 and must not overwrite the velocity of note 70,
    // which is still held.
    EXPECT_FLOAT_EQ (source (velocity), 1.0f);

    controller (123, 0); // all notes off
    processFor (1.0, 480);
    EXPECT_EQ (source (velocity), 0.0f);
    EXPECT_EQ (source (ampEnvelope), 0.0f);

    noteOn (70, 127);
    // Both events sit at sample 0, and a MidiBuffer keeps events of equal time in the order they
    // were added. The controller therefore acts after the note and silences it within the same
    // block.
    controller (120, 0); // all sound off
    process();
    EXPECT_EQ (source (velocity), 0.0f);
}

//==============================================================================
// Whole engine

TEST_F (ModulationEngineTest, SameModulationAtBlocksOf32And512)
{
    // Both runs are set up by this one function, so the block size is the only difference between
    // them. It mixes free and synced LFOs, a fade, smoothed steps and routes from four kinds of
    // source.
    auto configure = [] (LayerParams& p)
    {
        auto& m = p.modulation;
        m.lfos[0].rate = 1.7f;
        m.lfos[1] = { 1, true, 0.2f, 3, 1 };
        m.lfos[2].shape = 3;
        m.lfos[2].rate = 0.9f;
        m.lfos[2].phase = 0.3f;
        m.lfos[2].fade = 2.0f;
        m.lfos[2].playSync = true;
        m.lfos[3].rate = 0.4f;
        m.lfos[3].unipolar = true;

        // One rate for all four, so that their draws keep one order at any block size.
        for (size_t k = 0; k < 4; ++k)
        {
            m.wanderers[k].rate = 0.5f;
            m.wanderers[k].smoothness = 0.3f + 0.2f * (float) k;
        }

        for (size_t s = 0; s < 16; ++s)
        {
            m.sequencers[0].steps[s] = (int) (s * 5) % 8;
            m.sequencers[1].steps[s] = (int) (s * 3) % 8;
        }
        m.sequencers[1].division = 3;
        m.sequencers[1].modifier = 1;
        m.sequencers[1].smooth = 0.2f;
        m.sequencers[1].bipolar = false;
        m.sequencers[1].length = 5;

        m.slots[0] = { true, lfo1, cutoff, 0.5f };
        m.slots[1] = { true, wander, layerPan, 1.0f };
        m.slots[2] = { true, seq1, reverbMix, 0.5f };
        m.slots[3] = { true, ampEnvelope, spectralStretch, 0.5f };
        p.attack = 0.3f;
        p.release = 0.5f;
    };

    // Holds one snapshot per 512 samples for sources and chosen destinations. Entry t belongs to
    // the same moment in both runs.
    struct Run
    {
        std::vector<std::array<float, 14>> sources;
        std::vector<std::array<float, 4>> destinations;
    };

    auto render = [&configure] (int n)
    {
        // Each run needs its own engine, so that both start from the same seed and draw the same
        // random values.
        ModulationEngine e;
        e.prepare (sampleRate);
        LayerParams p, o;
        configure (p);
        Run run;

        for (int position = 0; position < 512 * 600; position += n)
        {
            juce::MidiBuffer midi;
            if (position == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 0);
            // Note events fall on multiples of 512 samples, so they start a block in both runs. An
            // event inside a coarse block would be compared against different block edges.
            if (position == 512 * 94)
                midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);

            e.process (o, p, midi, 120.0, n, position == 0);

            // Selects every sixteenth block of 32 and each block of 512.
            if ((position + n) % 512 == 0)
            {
                std::array<float, 14> s {};
                for (int i = 0; i < 14; ++i)
                    s[(size_t) i] = e.getSourceValue (i);
                run.sources.push_back (s);
                run.destinations.push_back (
                    { e.getDestinationValue (cutoff), e.getDestinationValue (layerPan),
                      e.getDestinationValue (reverbMix), e.getDestinationValue (spectralStretch) });
            }
        }

        return run;
    };

    const auto fine = render (32), coarse = render (512);
    // The comparisons below index both lists with one counter, so unequal lengths have to stop the
    // test here.
    ASSERT_EQ (fine.sources.size(), coarse.sources.size());

    // What a source may move within one coarse block bounds the difference for the sources that
    // react to events inside a block (wandering targets, smoothed sequencer steps).
    std::array<float, 14> quantum {};
    for (size_t t = 1; t < fine.sources.size(); ++t)
        for (size_t i = 0; i < 14; ++i)
            quantum[i] = std::max (quantum[i], std::abs (fine.sources[t][i] - fine.sources[t - 1][i]));

    for (size_t t = 0; t < fine.sources.size(); ++t)
    {
        // These follow elapsed time or events at block starts, so their value at a block end must
        // not depend on how the time was divided.
        for (int i : { lfo1, lfo2, lfo3, lfo4, seq1, ampEnvelope, velocity })
            ASSERT_NEAR (fine.sources[t][(size_t) i], coarse.sources[t][(size_t) i], 1.0e-4f)
                << "source " << i << " at block " << t;

        // A wandering target or smoothed step may change inside a coarse block, and then the two
        // runs begin their glides at slightly different times. The allowance is one and a half
        // times the largest movement between snapshots.
        for (int i : { wander, ramble, meander, deviate, seq2 })
            ASSERT_NEAR (fine.sources[t][(size_t) i], coarse.sources[t][(size_t) i],
                         quantum[(size_t) i] * 1.5f + 1.0e-4f)
                << "source " << i << " at block " << t;

        // Destination 1, the pan, is left out because a wandering source drives it and it has the
        // same block dependence.
        for (size_t d : { 0u, 2u, 3u })
            ASSERT_NEAR (fine.destinations[t][d], coarse.destinations[t][d], 1.0e-4f) << "destination " << d;
    }

    // The sources really moved.
    EXPECT_GT (quantum[(size_t) lfo1], 0.01f);
    // A source that stood still would make its comparison trivially true and its allowance almost
    // zero, so a minimum movement is required.
    EXPECT_GT (quantum[(size_t) wander], 0.001f);
    EXPECT_GT (quantum[(size_t) seq2], 0.01f);
}

TEST_F (ModulationEngineTest, AbsurdTimingKeepsEveryValueFinite)
{
    // The 24 routes cover each of the 13 sources at least once and reach 24 different
    // destinations, since stepping by 7 does not repeat within 40.
    for (int i = 0; i < 24; ++i)
        route (i + 1, 1 + i % 13, 1 + (i * 7) % 40, 0.9f);
    for (int n = 1; n <= 4; ++n)
    {
        lfo (n).tempoSync = true;
        lfo (n).shape = n + 2;
        lfo (n).division = 6;
    }
    for (int k = 0; k < 4; ++k)
        wanderer (k).tempoSync = true;
    sequencer (1).autoPattern = true;

    // The ordinary tempo comes last and the engine is not reset in between. Damage from the
    // extreme tempos, such as a phase that is no longer finite, would therefore still show at 120
    // BPM.
    const double tempos[] { 1.0e9, 1.0e-300, -7.0, std::numeric_limits<double>::infinity(), 120.0 };
    // A length of zero or below carries a note but no time, and 1 << 20 samples are almost 22 s in
    // one block, enough for a great number of periods to end at once.
    const int lengths[] { 0, -5, 1, 1 << 20, 32 };

    for (double bpm : tempos)
    {
        for (int n : lengths)
        {
            noteOn (60, 100);
            process (n, bpm);

            for (int s = 0; s < 14; ++s)
                ASSERT_TRUE (std::isfinite (source (s))) << "bpm " << bpm << " n " << n;
            for (int d = 0; d < 41; ++d)
                ASSERT_TRUE (std::isfinite (engine.getDestinationValue (d)));
            ASSERT_TRUE (std::isfinite (out.filterCutoff));
            ASSERT_TRUE (std::isfinite (out.modulation.lfos[0].rate));
        }
    }
}

TEST_F (ModulationEngineTest, ProcessNeitherAllocatesNorFrees)
{
    for (int i = 0; i < 24; ++i)
        route (i + 1, 1 + i % 13, 1 + (i * 7) % 40, i % 2 == 0 ? 0.7f : -0.4f);
    for (int n = 1; n <= 4; ++n)
    {
        lfo (n).shape = n + 2;
        lfo (n).retrigger = true;
        lfo (n).fade = 0.3f;
    }
    for (int k = 0; k < 4; ++k)
    {
        wanderer (k).rate = 4.0f;
        wanderer (k).retrigger = true;
    }
    sequencer (1).autoPattern = true;
    sequencer (1).division = 0;
    sequencer (2).smooth = 0.3f;

    // The events are prepared here because adding to a MidiBuffer can allocate, and that must not
    // happen while the counter is running.
    juce::MidiBuffer events;
    events.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    events.addEvent (juce::MidiMessage::controllerEvent (1, 1, 90), 3);
    events.addEvent (juce::MidiMessage::noteOff (1, 60), 9);
    // The message is longer than the few bytes a juce::MidiMessage stores in place. Turning this
    // event into a message object during processing would allocate and be counted.
    const juce::uint8 sysex[] { 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c };
    events.addEvent (juce::MidiMessage::createSysExMessage (sysex, (int) sizeof (sysex)), 12);

    // Counting begins with this object, so the setup above it is excluded.
    const quendral::test::ScopedAllocationCounter counter;

    for (int b = 0; b < 20000; ++b)
    {
        // Calls the engine directly to alternate between the prepared events and the fixture's
        // empty buffer. Notes, transport starts and two block lengths recur throughout the run, so
        // retriggers, resets and new patterns happen while the counter is active.
        engine.process (out, params, b % 50 == 0 ? events : midi, 128.0, b % 3 == 0 ? 32 : 480, b % 500 == 0);
        (void) engine.getSourceValue (b % 14);
        (void) engine.getSequencerStepLevel (0, b % 16);
    }

    EXPECT_EQ (counter.allocations(), 0);
    // Frees are checked separately, since releasing memory obtained before the counter started
    // would not show up as an allocation.
    EXPECT_EQ (counter.frees(), 0);
}
} // namespace
