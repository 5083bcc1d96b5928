/*
 * Checks how cycles of a sample become band-limited tables of one period, and how many transforms
 * an audio block may spend on building them. The table tests fill a buffer with known cycles, wrap
 * it as a source, build from it and compare harmonics, samples or costs. A table comes about in
 * two ways: buildTables does the whole job in one call, while requestFirstBuild or requestRebuild
 * sets it up and step, called until it returns false, runs one transform at a time. A finished
 * rebuild waits for finishPeriod before it is heard. In the budget tests beginBlock earns credit,
 * and each spend follows a check that credit is left.
 */
#include "engine/TranswaveTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using Quendral::TranswaveBuildBudget;
using Quendral::TranswaveSource;
using Quendral::TranswaveTables;
using CyclePair = Quendral::TranswaveEngine::CyclePair;

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;
constexpr int tableSize = TranswaveTables::tableSize;

// Cycle k of `cycles` holds one period of fill (k, phase 0 .. 1).
template <typename Fill> std::vector<float> makeCycles (int cycles, int length, Fill fill)
{
    // The cycles lie back to back, so cycle k starts at sample k * length. The last sample of a
    // cycle has phase (length - 1) / length; phase 1 belongs to the start of the next cycle.
    std::vector<float> data ((size_t) (cycles * length));
    for (int k = 0; k < cycles; ++k)
        for (int j = 0; j < length; ++j)
            data[(size_t) (k * length + j)] = (float) fill (k, (double) j / length);
    return data;
}

TranswaveSource sourceOf (const std::vector<float>& left, const std::vector<float>* right = nullptr)
{
    // The source points into the vectors and copies nothing, so they must outlive each build that
    // reads it. The field last is the index of the final sample, not a count: 4 cycles of 512
    // samples give 2047. A mono source points both channels at the same data but still reports one
    // channel.
    TranswaveSource s;
    s.channels[0] = left.data();
    s.channels[1] = right != nullptr ? right->data() : left.data();
    s.numChannels = right != nullptr ? 2 : 1;
    s.last = (juce::int64) left.size() - 1;
    return s;
}

// Harmonic amplitudes of one table period: index k is the amplitude of harmonic k.
std::vector<double> harmonicsOf (const TranswaveTables::Table& table)
{
    // A plain Fourier sum over one period, independent of the transform under test. The closing
    // entry at index tableSize is left out, since it would count the first sample twice.
    std::vector<double> amplitude (tableSize / 2 + 1);
    for (int k = 0; k <= tableSize / 2; ++k)
    {
        double re = 0.0, im = 0.0;
        for (int j = 0; j < tableSize; ++j)
        {
            const double w = 2.0 * pi * k * j / tableSize;
            re += table[(size_t) j] * std::cos (w);
            im -= table[(size_t) j] * std::sin (w);
        }
        // A sine of amplitude A sums to A * tableSize / 2, hence the factor 2; a constant sums to
        // its full value times tableSize and needs none.
        amplitude[(size_t) k] = std::sqrt (re * re + im * im) * (k == 0 ? 1.0 : 2.0) / tableSize;
    }
    return amplitude;
}

// A sawtooth of amplitude 0.5 holds every harmonic, 1 / k strong.
double saw (int, double phase)
{
    // The cycle index goes unused, but the parameter lets this function serve directly as a fill
    // for makeCycles. The value climbs from -0.5 towards 0.5, which puts harmonic k at 1 / (pi *
    // k), about 0.318 for the first.
    return 0.5 * (2.0 * phase - 1.0);
}

std::unique_ptr<TranswaveTables> makeTables()
{
    return std::make_unique<TranswaveTables>();
}
} // namespace

//==============================================================================
TEST (TranswaveTables, KeepsHarmonicsUpToTheLimitAndNoDc)
{
    // An offset of 0.3 on a sawtooth: the tables must drop the offset and everything above
    // the limit, and keep the harmonics below it as the cycle has them.
    const auto data = makeCycles (4, 512, [] (int k, double p) { return saw (k, p) + 0.3; });
    const auto source = sourceOf (data);

    for (const int limit : { 1, 4, 45, 721, 1023 })
    {
        auto tables = makeTables();
        // The pair holds start and length of the cycle, start and length of its neighbour, then
        // the blend between the two. Start 512 is cycle 1 of the four, and blend 0 leaves the
        // neighbour out of the result.
        tables->buildTables (0, CyclePair { 512.0, 512.0, 512.0, 512.0, 0.0f }, 0.0, limit, source);
        const auto h = harmonicsOf (tables->table (0, 0));

        EXPECT_LT (h[0], 1.0e-5) << "limit " << limit;
        // The entry just past the period repeats the first one, so the table closes on itself.
        EXPECT_EQ (tables->table (0, 0)[tableSize], tables->table (0, 0)[0]);
        // From harmonic 80 on, the expected level 1 / (80 * pi) = 0.00398 drops below the
        // tolerance of 0.004 and a missing harmonic would pass. Stopping at 60, where 0.0053 is
        // expected, keeps the comparison meaningful.
        for (int k = 1; k <= std::min (limit, 60); ++k)
            EXPECT_NEAR (h[(size_t) k], 0.5 * 2.0 / (pi * k), 0.004)
                << "limit " << limit << " harmonic " << k;
        for (int k = limit + 1; k <= tableSize / 2; ++k)
            ASSERT_LT (h[(size_t) k], 1.0e-5) << "limit " << limit << " harmonic " << k;
    }
}

TEST (TranswaveTables, BlendOfOppositePhasesKeepsTheAverageMagnitude)
{
    // Cycle 0 is a sine, cycle 1 the same sine inverted and twice as strong. A plain crossfade
    // at 0.5 would leave 0.5 x (0.4 - 0.8) = -0.2; aligning the fundamentals keeps 0.6.
    const auto data =
        makeCycles (2, 256, [] (int k, double p) { return (k == 0 ? 0.4 : -0.8) * std::sin (2.0 * pi * p); });
    const auto source = sourceOf (data);

    // The expected level moves linearly between the two magnitudes: blend 0.25 gives 0.75 * 0.4 +
    // 0.25 * 0.8 = 0.5.
    const struct
    {
        float blend;
        double expected;
    } cases[] = { { 0.0f, 0.4 }, { 0.25f, 0.5 }, { 0.5f, 0.6 }, { 1.0f, 0.8 } };

    for (const auto& c : cases)
    {
        auto tables = makeTables();
        tables->buildTables (0, CyclePair { 0.0, 256.0, 256.0, 256.0, c.blend }, 0.0, 100, source);
        const auto h = harmonicsOf (tables->table (0, 0));
        EXPECT_NEAR (h[1], c.expected, 1.0e-3) << "blend " << c.blend;
        // Both cycles are pure sines, so a second harmonic could come only from the blending
        // itself.
        EXPECT_LT (h[2], 1.0e-4);
    }
}

TEST (TranswaveTables, ANeighbourShiftedInTimeBlendsWithoutChangingTheWave)
{
    // Cycle 1 is cycle 0 a quarter period later. Lined up by their fundamentals, every blend
    // is the same wave; interpolating the raw phases would smear its harmonics apart.
    const auto data = makeCycles (
        2, 512, [] (int k, double p) { return saw (0, std::fmod (p + (k == 0 ? 0.0 : 0.25), 1.0)); });
    const auto source = sourceOf (data);

    // With blend 0 and the cycle as its own neighbour, the reference is cycle 0 alone. The
    // comparison goes sample by sample, so a blend must keep cycle 0's phase as well as its
    // harmonic levels. A quarter period turns harmonic 2 by half a turn, so a raw crossfade at 0.5
    // would cancel it.
    auto reference = makeTables();
    reference->buildTables (0, CyclePair { 0.0, 512.0, 0.0, 512.0, 0.0f }, 0.0, 60, source);

    for (const float blend : { 0.3f, 0.5f, 0.8f })
    {
        auto tables = makeTables();
        tables->buildTables (0, CyclePair { 0.0, 512.0, 512.0, 512.0, blend }, 0.0, 60, source);
        float largest = 0.0f;
        for (int j = 0; j <= tableSize; ++j)
            largest = std::max (
                largest, std::abs (tables->table (0, 0)[(size_t) j] - reference->table (0, 0)[(size_t) j]));
        EXPECT_LT (largest, 2.0e-3f) << "blend " << blend;
    }
}

TEST (TranswaveTables, ReadsOnePeriodAcrossTheTable)
{
    const auto data = makeCycles (1, 1024, [] (int, double p) { return std::sin (2.0 * pi * p); });
    auto tables = makeTables();
    // This build goes into set 1, and the table is read back from the same set; the other direct
    // builds use set 0.
    tables->buildTables (1, CyclePair { 0.0, 1024.0, 0.0, 1024.0, 0.0f }, 0.0, 10, sourceOf (data));

    const auto& table = tables->table (1, 0);
    // Positions are fractions of a period. Both ends are included: 1.0 must read the same value as
    // 0.0, and 0.999 lies close to the seam between the last entry and the first.
    for (const double t : { 0.0, 0.1, 0.25, 0.3333, 0.5, 0.75, 0.999, 1.0 })
        EXPECT_NEAR (TranswaveTables::readTable (table, t), std::sin (2.0 * pi * t), 1.0e-4) << t;
}

TEST (TranswaveTables, StereoBuildsBothChannels)
{
    const auto left = makeCycles (1, 512, [] (int, double p) { return 0.5 * std::sin (2.0 * pi * p); });
    // Three periods per cycle put the right channel on harmonic 3 alone, so any level at its
    // harmonic 1 would have leaked over from the left.
    const auto right = makeCycles (1, 512, [] (int, double p) { return 0.25 * std::sin (6.0 * pi * p); });
    auto tables = makeTables();
    tables->buildTables (0, CyclePair { 0.0, 512.0, 0.0, 512.0, 0.0f }, 0.0, 45, sourceOf (left, &right));

    EXPECT_NEAR (harmonicsOf (tables->table (0, 0))[1], 0.5, 1.0e-3);
    EXPECT_NEAR (harmonicsOf (tables->table (0, 1))[3], 0.25, 1.0e-3);
    EXPECT_LT (harmonicsOf (tables->table (0, 1))[1], 1.0e-4);
}

//==============================================================================
TEST (TranswaveTables, CacheHoldsTheLastTwoCyclesAndKeysOnTheSeam)
{
    const auto data = makeCycles (8, 256, saw);
    const auto source = sourceOf (data);
    auto tables = makeTables();

    // Returns the number of transforms a request would take, without running them. The cached
    // analyses therefore change only where runBuild follows.
    const auto requestCost = [&] (const CyclePair& pair, double seam, int harmonics = 45)
    {
        // Invalidating gives up the finished table but must keep the analyses: the same cycles at
        // another blend cost 1 afterwards, not 3.
        tables->invalidate();
        tables->requestFirstBuild (pair, seam, harmonics, 1);
        return tables->remainingCost ({});
    };
    const auto runBuild = [&]
    {
        while (tables->step (source, {}))
        {
        }
    };

    // Two analyses and a synthesis; then only blend changes cost the synthesis alone.
    EXPECT_EQ (requestCost ({ 256.0, 256.0, 512.0, 256.0, 0.3f }, 0.1), 3);
    runBuild();
    EXPECT_TRUE (tables->isValid());
    EXPECT_EQ (requestCost ({ 256.0, 256.0, 512.0, 256.0, 0.7f }, 0.1), 1);

    // Moving on by one cycle, either way, analyses only the new one.
    EXPECT_EQ (requestCost ({ 512.0, 256.0, 768.0, 256.0, 0.2f }, 0.1), 2);
    // This build leaves cycles 512 and 768 in the cache and pushes out 256, which is why stepping
    // back next costs an analysis again.
    runBuild();
    EXPECT_EQ (requestCost ({ 256.0, 256.0, 512.0, 256.0, 0.9f }, 0.1), 2);
    runBuild();
    EXPECT_EQ (requestCost ({ 256.0, 256.0, 512.0, 256.0, 0.9f }, 0.1), 1);

    // Blend 0 or a neighbour that is the cycle itself: one analysis.
    EXPECT_EQ (requestCost ({ 1024.0, 256.0, 1280.0, 256.0, 0.0f }, 0.1), 2);
    // No build has run since the line above, so cycle 1024 is still not cached: 2 means one
    // analysis and the synthesis, with the neighbour adding nothing.
    EXPECT_EQ (requestCost ({ 1024.0, 256.0, 1024.0, 256.0, 0.5f }, 0.1), 2);

    // The seam is part of the key: the same cycles analyse again.
    EXPECT_EQ (requestCost ({ 256.0, 256.0, 512.0, 256.0, 0.9f }, 0.2), 3);
}

TEST (TranswaveTables, ABuildCopiesAnalysesThatAnotherVoiceHolds)
{
    const auto data = makeCycles (4, 512, saw);
    const auto source = sourceOf (data);
    auto first = makeTables();
    auto second = makeTables();
    // The list contains the building voice itself as well as the other one, so a build has to cope
    // with finding itself among its peers.
    const TranswaveTables* all[] = { first.get(), second.get() };
    const TranswaveTables::Peers peers { all, 2 };
    const CyclePair pair { 0.0, 512.0, 512.0, 512.0, 0.5f };

    // The second voice holds nothing yet, so the first has to run its own analyses.
    first->requestFirstBuild (pair, 0.15, 45, 1);
    while (first->step (source, peers))
    {
    }

    // Same cycles and seam but a limit of 100 instead of 45: an analysis can be shared whatever
    // the harmonic limit, which matters only to the synthesis.
    second->requestFirstBuild (pair, 0.15, 100, 1);
    EXPECT_EQ (second->remainingCost (peers), 1);
    int transforms = 0;
    while (second->step (source, peers))
        ++transforms;
    EXPECT_EQ (transforms, 1);

    // The copy is the analysis itself: the second voice's table equals one built alone.
    auto alone = makeTables();
    // Built without peers, so its analyses are its own. The samples are then compared for exact
    // equality, which a copy that differed in any way that reaches the table would fail.
    alone->buildTables (0, pair, 0.15, 100, source);
    for (int j = 0; j <= tableSize; ++j)
        ASSERT_EQ (second->table (0, 0)[(size_t) j], alone->table (0, 0)[(size_t) j]) << j;
}

TEST (TranswaveTables, StepsMatchABuildInOneGo)
{
    const auto left = makeCycles (4, 300, saw);
    // Adding k radians gives each cycle its own phase, so the right channel needs real alignment
    // and cannot be mistaken for the left.
    const auto right = makeCycles (4, 300, [] (int k, double p) { return std::sin (2.0 * pi * p + k); });
    const auto source = sourceOf (left, &right);
    const CyclePair pair { 300.0, 300.0, 600.0, 300.0, 0.4f };

    auto stepped = makeTables();
    stepped->requestFirstBuild (pair, 0.2, 200, 2);
    // Each channel needs two analyses and one synthesis, so stereo makes 2 * 3 = 6.
    EXPECT_EQ (stepped->remainingCost ({}), 6);

    int transforms = 0;
    while (stepped->step (source, {}))
    {
        ++transforms;
        EXPECT_EQ (stepped->remainingCost ({}), 6 - transforms);
        // The tables must not count as valid until the last transform is done; after five of six,
        // one channel would still lack its synthesis.
        EXPECT_EQ (stepped->isValid(), transforms == 6);
    }
    EXPECT_EQ (transforms, 6);

    auto whole = makeTables();
    // No channel count is passed here; the stereo source supplies it, whereas requestFirstBuild
    // was told 2.
    whole->buildTables (0, pair, 0.2, 200, source);
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j <= tableSize; ++j)
            ASSERT_EQ (stepped->table (0, c)[(size_t) j], whole->table (0, c)[(size_t) j]) << c << " " << j;
}

//==============================================================================
TEST (TranswaveTables, RebuildRules)
{
    const auto data = makeCycles (4, 512, saw);
    const auto source = sourceOf (data);
    // What each case is built with. A case then asks about the same key or changes one thing in
    // it, so a wrong answer points at a single rule.
    const CyclePair key { 512.0, 512.0, 1024.0, 512.0, 0.5f };

    const struct
    {
        const char* what;
        // Samples that pass between the build and the question. The cases at 511 and 512 ask for
        // the same other cycle and pin the shortest gap; the one at 2000 shows that time alone is
        // no reason to rebuild.
        int samples;
        CyclePair pair;
        int harmonics;
        int channels;
        bool expected;
    } cases[] = {
        { "nothing changed", 2000, key, 45, 1, false },
        { "before 512 samples", 511, { 0.0, 512.0, 512.0, 512.0, 0.5f }, 45, 1, false },
        { "another cycle", 512, { 0.0, 512.0, 512.0, 512.0, 0.5f }, 45, 1, true },
        { "another neighbour", 512, { 512.0, 512.0, 512.0, 512.0, 0.5f }, 45, 1, true },
        { "blend within 1/256", 512, { 512.0, 512.0, 1024.0, 512.0, 0.5f + 1.0f / 512.0f }, 45, 1, false },
        { "blend beyond 1/256", 512, { 512.0, 512.0, 1024.0, 512.0, 0.5f + 1.0f / 128.0f }, 45, 1, true },
        { "harmonic limit", 512, key, 44, 1, true },
        { "stereo after a mono build", 512, key, 45, 2, true },
    };

    for (const auto& c : cases)
    {
        // Fresh tables for each case, as the advanced samples would otherwise add up from one case
        // to the next.
        auto tables = makeTables();
        tables->requestFirstBuild (key, 0.0, 45, 1);
        while (tables->step (source, {}))
        {
        }
        tables->advance (c.samples);
        EXPECT_EQ (tables->wantsRebuild (c.pair, c.harmonics, c.channels), c.expected) << c.what;
    }
}

TEST (TranswaveTables, ARebuildFadesInAcrossThePeriodAfterItCompletes)
{
    // Cycle 0 holds a sine, cycle 1 the sine inverted.
    const auto data =
        makeCycles (2, 512, [] (int k, double p) { return (k == 0 ? 0.5 : -0.5) * std::sin (2.0 * pi * p); });
    const auto source = sourceOf (data);
    auto tables = makeTables();

    tables->requestFirstBuild ({ 0.0, 512.0, 0.0, 512.0, 0.0f }, 0.0, 45, 1);
    while (tables->step (source, {}))
    {
    }

    // Reads at 0.25 hit the crest of the sine, where cycle 0 gives 0.5 and cycle 1 gives -0.5. The
    // builds are mono, so both outputs must agree.
    const auto readAt = [&] (double t, double fade)
    {
        float left, right;
        tables->read (t, fade, false, left, right);
        EXPECT_EQ (left, right);
        return left;
    };

    // More than the 512 samples that must pass before a rebuild is wanted.
    tables->advance (600);
    const CyclePair next { 512.0, 512.0, 512.0, 512.0, 0.0f };
    ASSERT_TRUE (tables->wantsRebuild (next, 45, 1));
    tables->requestRebuild (next, 0.0, 45, 1, 1);
    while (tables->step (source, {}))
    {
    }

    // Until the period ends the old table plays alone, whatever the fade.
    EXPECT_FALSE (tables->isCrossfading());
    // If the fade already counted, 0.1 * 0.5 + 0.9 * -0.5 = -0.4 would come out here.
    EXPECT_NEAR (readAt (0.25, 0.9), 0.5f, 1.0e-4f);

    tables->finishPeriod();
    EXPECT_TRUE (tables->isCrossfading());
    EXPECT_NEAR (readAt (0.25, 0.0), 0.5f, 1.0e-4f);
    // Halfway, the two opposite waves cancel: the fade is a plain linear mix of the old and new
    // table.
    EXPECT_NEAR (readAt (0.25, 0.5), 0.0f, 1.0e-4f);
    EXPECT_NEAR (readAt (0.25, 1.0), -0.5f, 1.0e-4f);
    EXPECT_FALSE (tables->wantsRebuild ({ 0.0, 512.0, 0.0, 512.0, 0.0f }, 45, 1)); // the other set is busy

    // The second period end closes the fade. The new table now plays alone, so even fade 0 reads
    // -0.5.
    tables->finishPeriod();
    EXPECT_FALSE (tables->isCrossfading());
    EXPECT_NEAR (readAt (0.25, 0.0), -0.5f, 1.0e-4f);
}

//==============================================================================
TEST (TranswaveBuildBudget, BoundsTheTransformsOfEveryBlock)
{
    // The first and third cases work out at 4500 transforms a second. At that rate 64 samples at
    // 44100 Hz earn about 6.5 and 32 samples at 96000 Hz earn 1.5, and just the whole transforms
    // run: 6 and 1.
    const struct
    {
        double rate;
        int block;
        int firstPerBlock; // transforms a block may run for first builds when nothing else runs
    } cases[] = { { 96000.0, 64, 3 }, { 44100.0, 64, 6 }, { 48000.0, 512, 48 }, { 96000.0, 32, 1 } };

    for (const auto& c : cases)
    {
        TranswaveBuildBudget budget;
        budget.prepare (c.rate);

        // The count must hold for all 50 blocks, so the half transform left over in the last case
        // may not add up to a second one later.
        for (int block = 0; block < 50; ++block)
        {
            budget.beginBlock (c.block);
            int runs = 0;
            while (budget.canRunFirstBuild())
            {
                budget.spendFirstBuild();
                ++runs;
            }
            ASSERT_EQ (runs, c.firstPerBlock) << c.rate << " / " << c.block << " block " << block;
        }
    }
}

TEST (TranswaveBuildBudget, TinyBlocksCarryCreditAndRebuildsKeepTheirRate)
{
    TranswaveBuildBudget budget;
    budget.prepare (96000.0);

    // One-sample blocks: never two transforms in a block, and about one every 22 samples (the
    // credit of a small block stops at one unit).
    int runs = 0;
    for (int i = 0; i < 1600; ++i)
    {
        budget.beginBlock (1);
        int inBlock = 0;
        while (budget.canRunFirstBuild())
        {
            budget.spendFirstBuild();
            ++inBlock;
        }
        ASSERT_LE (inBlock, 1);
        runs += inBlock;
    }
    const double perSample = TranswaveBuildBudget::firstBuildUnitsPerSecond / 96000.0;
    // Credit beyond one unit is lost, so each transform waits a whole number of blocks. That is
    // why the interval is rounded up before dividing: 1600 / 22 gives 72.
    EXPECT_EQ (runs, 1600 / (int) std::ceil (1.0 / perSample));

    // Rebuilds held to their own rate over a second of 64-sample blocks.
    budget.prepare (96000.0);
    runs = 0;
    // 1500 blocks of 64 samples are 96000 samples, exactly one second. Each block spends until
    // nothing is left, so the total measures the budget and not the demand.
    for (int i = 0; i < 1500; ++i)
    {
        budget.beginBlock (64);
        while (budget.canRunRebuild())
        {
            budget.spendRebuild();
            ++runs;
        }
    }
    // On top of one second's rate, the total includes the units of one largest build; the margin
    // of 2 absorbs rounding.
    EXPECT_NEAR (runs,
                 (int) TranswaveBuildBudget::rebuildUnitsPerSecond + (int) TranswaveBuildBudget::largestBuild,
                 2);
}
