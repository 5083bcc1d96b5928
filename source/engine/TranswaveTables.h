#pragma once

#include "engine/TranswaveEngine.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

namespace Quendral
{
// The bins of one cycle, resampled to 2048 points, with their magnitudes and phases, per
// channel. Phases are worked out when a blended build first needs them, and only up to the
// harmonic limit it uses: a build from one cycle takes the bins as they are.
struct TranswaveEngine::CycleSpectrum
{
    static constexpr int numBins = 1025;

    double start = 0.0;
    double length = 512.0;
    double seam = -1.0;
    bool valid = false;
    int numChannels = 0; // channels analysed; the entry serves requests for as many or fewer
    std::array<std::array<float, numBins>, 2> real {}, imag {}, magnitude {}, phase {};
    std::array<int, 2> phaseBins {}; // phase holds bins 0 .. phaseBins - 1

    // Makes phase hold bins 0 .. bins - 1 of a channel.
    void ensurePhases (int channel, int bins) noexcept;
};

// What a table build reads: the sample's channels (the right one only for a stereo voice)
// and the last frame a read may touch.
struct TranswaveSource
{
    const float* channels[2] = { nullptr, nullptr };
    int numChannels = 1;
    juce::int64 last = 0;
};

// One voice's band-limited wavetables for the Spectral morph: two sets of one period per
// channel, so that a newer build fades in across a period while the older one plays, and a
// two-entry cache of cycle analyses, so that a pair that only changes its blend, or moves on
// by one cycle, analyses at most one new cycle.
//
// A build costs up to six 2048-point transforms, too many for one short block, so it runs in
// steps of one transform each (TranswaveBuildBudget decides how many a block may run). A
// first build makes the tables valid when it completes; a rebuild writes the set that is not
// playing and fades in from the next period start. Analyses that another voice holds are
// copied instead of computed. Every buffer, the FFT's included, belongs to the voice and is
// allocated at construction, so nothing here allocates afterwards, and the spin lock that
// the framework's portable FFT takes around each transform is the voice's own and never
// contended.
class TranswaveTables
{
public:
    static constexpr int fftOrder = 11;
    static constexpr int tableSize = 1 << fftOrder;
    static constexpr int maxHarmonics = tableSize / 2 - 1;
    static constexpr int rebuildInterval = 512; // output samples between two builds, at least

    using Table = std::array<float, tableSize + 1>; // entry tableSize repeats entry 0
    using CyclePair = TranswaveEngine::CyclePair;
    using CycleSpectrum = TranswaveEngine::CycleSpectrum;

    // The other voices, whose cached analyses a build may copy.
    struct Peers
    {
        const TranswaveTables* const* tables = nullptr;
        int count = 0;
    };

    TranswaveTables();

    // At note-on and when the voice is freed: no tables, no build, nothing cached.
    void clear() noexcept;

    // The voice must build afresh before it plays again; a build under way is dropped, the
    // cache stays.
    void invalidate() noexcept;

    bool isValid() const noexcept { return tablesValid; }
    bool isCrossfading() const noexcept { return crossfadePending; }

    // Block start: counts the samples towards the rebuild interval.
    void advance (int numSamples) noexcept { samplesSinceBuild += numSamples; }

    //==============================================================================
    // Builds in steps.
    bool isBuilding() const noexcept { return build.stage != Stage::idle && build.stage != Stage::ready; }
    bool isFirstBuild() const noexcept { return build.first; }
    juce::uint64 getBuildOrder() const noexcept { return build.order; }

    // Starts the first build unless one is under way.
    void requestFirstBuild (const CyclePair& pair, double seam, int harmonics, int numChannels) noexcept;

    // Whether a rebuild may start at this period end: nothing is building or fading in, the
    // interval has passed and the pair, the harmonic limit or the channel count has changed.
    bool wantsRebuild (const CyclePair& pair, int harmonics, int numChannels) const noexcept;

    // Starts a rebuild into the set that is not playing; the pair becomes the build key.
    void requestRebuild (const CyclePair& pair, double seam, int harmonics, int numChannels,
                         juce::uint64 order) noexcept;

    // Transforms the build under way still needs, analyses held here or by a peer counting
    // as free.
    int remainingCost (Peers peers) const noexcept;

    // Advances the build through any free work up to and including one transform; returns
    // whether it ran a transform. A first build that completes makes the tables valid.
    bool step (const TranswaveSource& source, Peers peers) noexcept;

    // Period end, after the new pair has been selected: a crossfade that ran has completed,
    // and a completed rebuild starts fading in.
    void finishPeriod() noexcept;

    // A rebuild that completed within this period end starts fading in at once.
    void beginCrossfadeIfReady() noexcept;

    // The voice's output at table phase t; fade is the new set's share while a crossfade runs.
    void read (double t, double fade, bool stereo, float& left, float& right) const noexcept;

    //==============================================================================
    // A build in one go, and its parts; public for their tests.
    struct Cycle
    {
        double start = 0.0, length = 0.0;
    };

    // The cached analysis of a cycle, or a fresh one that overwrites an entry, never the one
    // holding the cycle `keep` when given.
    const CycleSpectrum& analyseCycle (const TranswaveSource& source, Cycle cycle, double seam,
                                       const Cycle* keep = nullptr) noexcept;

    // Fills one set with the pair's resynthesis: harmonics 1 .. min (harmonics, 1023) of the
    // current cycle, or of both cycles blended in magnitude and in phase after shifting the
    // neighbour so that its fundamental lines up; no DC, nothing above the limit.
    void buildTables (int set, const CyclePair& pair, double seam, int harmonics,
                      const TranswaveSource& source) noexcept;

    bool needsRebuild (const CyclePair& pair, int harmonics) const noexcept;

    const Table& table (int set, int channel) const noexcept
    {
        return tables[(size_t) set][(size_t) channel];
    }
    const CycleSpectrum& cacheEntry (int index) const noexcept { return spectra[(size_t) index]; }
    int getActiveSet() const noexcept { return activeSet; }

    static float readTable (const Table& table, double t) noexcept
    {
        const double x = t * (double) tableSize;
        int i = (int) x;
        i = i < 0 ? 0 : (i > tableSize - 1 ? tableSize - 1 : i);
        const float a = table[(size_t) i];
        return a + (table[(size_t) i + 1] - a) * (float) (x - (double) i);
    }

private:
    enum class Stage
    {
        idle,
        analyseCurrent,
        analyseNeighbour,
        synthesise,
        ready
    };

    struct Build
    {
        Stage stage = Stage::idle;
        bool first = false;
        int set = 0;
        CyclePair pair;
        double seam = 0.0;
        int harmonics = 1;
        int numChannels = 1;
        int channel = 0;
        int entryCurrent = -1, entryNeighbour = -1;
        juce::uint64 order = 0;
    };

    int findEntry (Cycle cycle, double seam, int numChannels) const noexcept;
    const CycleSpectrum* findInPeers (Cycle cycle, double seam, int numChannels, Peers peers) const noexcept;
    int chooseEntry (const Cycle* keep, int exclude) noexcept;
    bool resolveAnalysis (Cycle cycle, const Cycle* keep, int exclude, Peers peers, int& entry) noexcept;
    void analyseChannel (int entry, int channel, const TranswaveSource& source, int phaseBins) noexcept;
    void synthesiseChannel (int set, int channel, const CyclePair& pair, int harmonics, int entryCurrent,
                            int entryNeighbour) noexcept;
    void startBuild (bool first, int set, const CyclePair& pair, double seam, int harmonics, int numChannels,
                     juce::uint64 order) noexcept;

    std::array<std::array<Table, 2>, 2> tables {}; // [set][channel]
    std::array<int, 2> setChannels {};             // channels each set was built for
    int activeSet = 0;
    bool tablesValid = false;
    bool crossfadePending = false;
    CyclePair buildKey;
    int buildHarmonics = 0;
    int samplesSinceBuild = 0;
    std::array<CycleSpectrum, 2> spectra;
    int spectrumToggle = 0;
    Build build;

    std::array<float, 2 * tableSize> fftBuffer {};
    juce::dsp::FFT fft { fftOrder };

    JUCE_DECLARE_NON_COPYABLE (TranswaveTables)
};

// How many table transforms a block may run. A unit is one 2048-point transform with its bin
// loop, 45 to 75 us with the framework's portable FFT on a current server core. Credit
// accrues with the output samples. First builds, which keep a struck note silent until they
// complete, may use up to about a quarter of real time, but never more within one block than
// that block has earned (at least one unit, carried over from earlier blocks when they are
// tiny). Rebuilds share that allowance and are further held to a few percent of real time,
// so that eight voices sweeping through the sample rebuild less often instead of costing more.
class TranswaveBuildBudget
{
public:
    static constexpr double firstBuildUnitsPerSecond = 4500.0;
    static constexpr double rebuildUnitsPerSecond = 600.0;
    static constexpr double largestBuild = 6.0; // stereo: two analyses and the synthesis

    void prepare (double sampleRate) noexcept;
    void beginBlock (int numSamples) noexcept;

    bool canRunFirstBuild() const noexcept { return blockCredit >= 1.0; }
    bool canRunRebuild() const noexcept { return blockCredit >= 1.0 && rebuildCredit >= 1.0; }
    bool canAffordRebuild (int units) const noexcept
    {
        return (double) units <= blockCredit && (double) units <= rebuildCredit;
    }

    void spendFirstBuild() noexcept { blockCredit -= 1.0; }
    void spendRebuild() noexcept
    {
        blockCredit -= 1.0;
        rebuildCredit -= 1.0;
    }

    double getBlockCredit() const noexcept { return blockCredit; }
    double getRebuildCredit() const noexcept { return rebuildCredit; }

private:
    double blockPerSample = 0.0, rebuildPerSample = 0.0;
    double blockCredit = 0.0, rebuildCredit = 0.0;
};
} // namespace Quendral
