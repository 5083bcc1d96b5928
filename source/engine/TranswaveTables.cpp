/*
 * Builds a voice's two-channel wavetables by transforming a sample cycle into bins, then turning
 * one cycle's bins, or a blend of two cycles' bins, back into one period. A request only records
 * the work. Calls to step then take it through the two analyses and the synthesis, using cached or
 * peer analyses where they match. A first build goes live as soon as its last channel is done. A
 * rebuild waits in the ready stage until the period-end calls start its crossfade, and the
 * following finishPeriod swaps the sets. The budget at the end turns elapsed output samples into
 * credit for these transforms.
 */
#include "engine/TranswaveTables.h"

#include <algorithm>
#include <cmath>

namespace Quendral
{
namespace
{
constexpr float twoPi = 6.2831855f;
// A power of two, 1/2048, so every j * tableStep is exact and the sampling positions do not drift
// along the cycle.
constexpr double tableStep = 1.0 / (double) TranswaveTables::tableSize;
// A blend moving from 0.500 to 0.503 stays within 1/256 (about 0.0039) and triggers nothing; a
// move to 0.504 does.
constexpr float blendHysteresis = 1.0f / 256.0f;

// Ignores seam and channel count, so chooseEntry can protect an entry by its cycle alone. The
// comparison is exact: a start that differs in its last bit counts as another cycle.
bool holds (const TranswaveEngine::CycleSpectrum& entry, double start, double length) noexcept
{
    return entry.valid && entry.start == start && entry.length == length;
}

// The full test for reuse. An entry with two channels also serves a mono request, but a mono entry
// never serves a stereo one.
bool matches (const TranswaveEngine::CycleSpectrum& entry, double start, double length, double seam,
              int numChannels) noexcept
{
    return holds (entry, start, length) && entry.seam == seam && entry.numChannels >= numChannels;
}
} // namespace

// Extends the phases already present instead of starting over: with 11 bins done and 21 asked for,
// only bins 11 to 20 are computed. Requests beyond the 1025 bins are cut to that number, and a
// smaller request changes nothing.
void TranswaveEngine::CycleSpectrum::ensurePhases (int channel, int bins) noexcept
{
    auto& done = phaseBins[(size_t) channel];
    const auto& re = real[(size_t) channel];
    const auto& im = imag[(size_t) channel];
    auto& ph = phase[(size_t) channel];
    for (int k = done; k < std::min (bins, numBins); ++k)
        ph[(size_t) k] = std::atan2 (im[(size_t) k], re[(size_t) k]);
    done = std::max (done, std::min (bins, numBins));
}

TranswaveTables::TranswaveTables() = default;

void TranswaveTables::clear() noexcept
{
    tablesValid = false;
    crossfadePending = false;
    activeSet = 0;
    buildKey = {};
    buildHarmonics = 0;
    samplesSinceBuild = 0;
    for (auto& entry : spectra)
        entry.valid = false;
    spectrumToggle = 0;
    build = {};
}

// The build key and active set may keep old values here, because the next first build overwrites
// both when it completes.
void TranswaveTables::invalidate() noexcept
{
    tablesValid = false;
    crossfadePending = false;

    // An analysis cut short leaves its entry invalid; finished entries stay usable.
    build = {};
}

//==============================================================================
int TranswaveTables::findEntry (Cycle cycle, double seam, int numChannels) const noexcept
{
    for (int i = 0; i < 2; ++i)
        if (matches (spectra[(size_t) i], cycle.start, cycle.length, seam, numChannels))
            return i;
    return -1;
}

// The result points into the peer's own cache and is good only until that peer reuses the entry,
// so resolveAnalysis copies it at once.
const TranswaveEngine::CycleSpectrum* TranswaveTables::findInPeers (Cycle cycle, double seam, int numChannels,
                                                                    Peers peers) const noexcept
{
    for (int p = 0; p < peers.count; ++p)
    {
        const auto* other = peers.tables[p];
        if (other == nullptr || other == this)
            continue;

        for (const auto& entry : other->spectra)
            if (matches (entry, cycle.start, cycle.length, seam, numChannels))
                return &entry;
    }
    return nullptr;
}

// Picks which of the two entries to overwrite. An excluded index takes precedence over the keep
// cycle, and with neither constraint the entries take turns.
int TranswaveTables::chooseEntry (const Cycle* keep, int exclude) noexcept
{
    int target = spectrumToggle;
    if (exclude >= 0)
        target = 1 - exclude;
    else if (keep != nullptr)
    {
        if (holds (spectra[0], keep->start, keep->length))
            target = 1;
        else if (holds (spectra[1], keep->start, keep->length))
            target = 0;
    }

    // The next unconstrained choice falls on the other entry, so the analysis just placed outlives
    // the older one. With exclude = 0, for example, target is 1 and the toggle becomes 0.
    spectrumToggle = 1 - target;
    return target;
}

// The entry's start, length and seam must be set before this call, since the samples are read
// through them. The caller sets the valid flag, because one call covers only one channel.
void TranswaveTables::analyseChannel (int entryIndex, int channel, const TranswaveSource& source,
                                      int phaseBins) noexcept
{
    auto& entry = spectra[(size_t) entryIndex];
    float* buffer = fftBuffer.data();

    // The buffer is shared by analysis and synthesis and is cleared at the start of both, so
    // nothing carries over in it between steps.
    std::fill (fftBuffer.begin(), fftBuffer.end(), 0.0f);
    for (int j = 0; j < tableSize; ++j)
        buffer[j] = TranswaveEngine::readCycleSample (source.channels[channel], entry.start, entry.length,
                                                      (double) j * tableStep, entry.seam, source.last);

    fft.performRealOnlyForwardTransform (buffer, true);

    auto& real = entry.real[(size_t) channel];
    auto& imag = entry.imag[(size_t) channel];
    auto& magnitude = entry.magnitude[(size_t) channel];
    // The transform leaves real and imaginary parts interleaved, so bin k sits at 2k and 2k + 1;
    // the last bin, 1024, ends at index 2049 of 4096.
    for (int k = 0; k < CycleSpectrum::numBins; ++k)
    {
        const float re = buffer[2 * k], im = buffer[2 * k + 1];
        real[(size_t) k] = re;
        imag[(size_t) k] = im;
        magnitude[(size_t) k] = std::sqrt (re * re + im * im);
    }
    // The phases still stored belong to the cycle that was overwritten. Without this reset
    // ensurePhases would take them as done.
    entry.phaseBins[(size_t) channel] = 0;
    entry.ensurePhases (channel, phaseBins);
}

void TranswaveTables::synthesiseChannel (int set, int channel, const CyclePair& pair, int harmonics,
                                         int entryCurrent, int entryNeighbour) noexcept
{
    // The upper bound of 1023 keeps the loops below the half-rate bin 1024, and the lower bound
    // keeps at least the fundamental.
    const int limit = std::clamp (harmonics, 1, maxHarmonics);
    float* bins = fftBuffer.data();
    std::fill (fftBuffer.begin(), fftBuffer.end(), 0.0f);

    auto& a = spectra[(size_t) entryCurrent];
    const auto& reA = a.real[(size_t) channel];
    const auto& imA = a.imag[(size_t) channel];

    // With no neighbour the bins are copied directly, which needs no phases and no trigonometry.
    if (entryNeighbour < 0)
    {
        for (int k = 1; k <= limit; ++k)
        {
            bins[2 * k] = reA[(size_t) k];
            bins[2 * k + 1] = imA[(size_t) k];
        }
    }
    else
    {
        auto& b = spectra[(size_t) entryNeighbour];
        // Bins 0 to limit are limit + 1 values. The stepped build has usually prepared them during
        // analysis, but a cached entry may hold fewer, and they are filled in here.
        a.ensurePhases (channel, limit + 1);
        b.ensurePhases (channel, limit + 1);
        const auto& magA = a.magnitude[(size_t) channel];
        const auto& magB = b.magnitude[(size_t) channel];
        const auto& phaseA = a.phase[(size_t) channel];
        const auto& phaseB = b.phase[(size_t) channel];
        const float blend = pair.blend;

        // Shifting the neighbour by the fundamentals' phase difference lines its waveform up
        // with the current cycle, so that interpolating the phases does not cancel partials.
        const float d = phaseA[1] - phaseB[1];
        // For k = 1 the difference e comes to zero, apart from rounding, so the fundamental keeps
        // the current cycle's phase at every blend.
        for (int k = 1; k <= limit; ++k)
        {
            const auto i = (size_t) k;
            float e = (float) k * d + phaseB[i] - phaseA[i];
            // Wraps the difference to within half a turn so the phase moves the short way. An e of
            // 5.0 becomes about -1.28, and a blend of 0.5 then shifts the phase by -0.64.
            e -= std::round (e / twoPi) * twoPi;
            const float p = phaseA[i] + e * blend;
            const float amplitude = magA[i] + (magB[i] - magA[i]) * blend;
            bins[2 * k] = amplitude * std::cos (p);
            bins[2 * k + 1] = amplitude * std::sin (p);
        }
    }

    fft.performRealOnlyInverseTransform (bins);

    auto& table = tables[(size_t) set][(size_t) channel];
    std::copy (bins, bins + tableSize, table.begin());
    // readTable interpolates towards entry i + 1, so at i = 2047 it needs this copy of the first
    // sample to close the period.
    table[(size_t) tableSize] = table[0];
}

//==============================================================================
const TranswaveEngine::CycleSpectrum& TranswaveTables::analyseCycle (const TranswaveSource& source,
                                                                     Cycle cycle, double seam,
                                                                     const Cycle* keep) noexcept
{
    const int hit = findEntry (cycle, seam, source.numChannels);
    if (hit >= 0)
        return spectra[(size_t) hit];

    const int target = chooseEntry (keep, -1);
    auto& entry = spectra[(size_t) target];
    // Marked invalid before its fields change and valid again only after the last channel, so a
    // lookup cannot match a half-filled entry.
    entry.valid = false;
    entry.start = cycle.start;
    entry.length = cycle.length;
    entry.seam = seam;
    entry.numChannels = source.numChannels;

    // Asks for no phases, as this function cannot know whether a blend follows; synthesiseChannel
    // adds them when it needs them.
    for (int c = 0; c < source.numChannels; ++c)
        analyseChannel (target, c, source, 0);

    entry.valid = true;
    return entry;
}

void TranswaveTables::buildTables (int set, const CyclePair& pair, double seam, int harmonics,
                                   const TranswaveSource& source) noexcept
{
    const Cycle current { pair.start, pair.length };
    const Cycle neighbour { pair.nextStart, pair.nextLength };
    const bool blended = pair.hasDistinctNeighbour();

    // Each analysis keeps the other cycle's entry, so a pair scanned backwards reuses the
    // cache as well as one scanned forwards; both entries stay valid through the synthesis.
    const auto& a = analyseCycle (source, current, seam, blended ? &neighbour : nullptr);
    // Both analyses return references into spectra, so subtracting the array's start gives the
    // entry index.
    const int entryCurrent = (int) (&a - spectra.data());
    int entryNeighbour = -1;
    if (blended)
        entryNeighbour = (int) (&analyseCycle (source, neighbour, seam, &current) - spectra.data());

    for (int c = 0; c < source.numChannels; ++c)
        synthesiseChannel (set, c, pair, harmonics, entryCurrent, entryNeighbour);

    setChannels[(size_t) set] = source.numChannels;
}

// Compares with the last requested pair, not the last one seen, so slow drift adds up: two blend
// steps of 0.002 make 0.004 and trigger a rebuild.
bool TranswaveTables::needsRebuild (const CyclePair& pair, int harmonics) const noexcept
{
    return buildKey.start != pair.start || buildKey.length != pair.length ||
           buildKey.nextStart != pair.nextStart || buildKey.nextLength != pair.nextLength ||
           std::abs (buildKey.blend - pair.blend) > blendHysteresis || harmonics != buildHarmonics;
}

//==============================================================================
void TranswaveTables::startBuild (bool first, int set, const CyclePair& pair, double seam, int harmonics,
                                  int numChannels, juce::uint64 order) noexcept
{
    // The reset also sets both entry indices to -1 and the channel to 0, which step relies on to
    // know that no analysis has been resolved yet.
    build = {};
    build.stage = Stage::analyseCurrent;
    build.first = first;
    build.set = set;
    build.pair = pair;
    build.seam = seam;
    build.harmonics = harmonics;
    build.numChannels = std::clamp (numChannels, 1, 2);
    build.order = order;
}

void TranswaveTables::requestFirstBuild (const CyclePair& pair, double seam, int harmonics,
                                         int numChannels) noexcept
{
    // A running first build is left alone and keeps its original pair. A rebuild, running or
    // ready, is replaced.
    if (build.stage == Stage::idle || !build.first)
        startBuild (true, 0, pair, seam, harmonics, numChannels, 0);
}

bool TranswaveTables::wantsRebuild (const CyclePair& pair, int harmonics, int numChannels) const noexcept
{
    // The interval runs from one request to the next, since requestRebuild resets the counter. A
    // mono set also triggers a rebuild once the voice asks for two channels, even if the pair is
    // unchanged.
    return tablesValid && build.stage == Stage::idle && !crossfadePending &&
           samplesSinceBuild >= rebuildInterval &&
           (needsRebuild (pair, harmonics) || setChannels[(size_t) activeSet] < numChannels);
}

void TranswaveTables::requestRebuild (const CyclePair& pair, double seam, int harmonics, int numChannels,
                                      juce::uint64 order) noexcept
{
    startBuild (false, activeSet ^ 1, pair, seam, harmonics, numChannels, order);
    buildKey = pair;
    buildHarmonics = harmonics;
    samplesSinceBuild = 0;
}

// A blended stereo build with nothing cached costs 2 + 2 + 2 = 6, or 4 if one cycle is already
// held here or by a peer. It is an estimate: a peer may overwrite its entry before the build gets
// there.
int TranswaveTables::remainingCost (Peers peers) const noexcept
{
    const int channels = build.numChannels;
    const auto analysisCost = [&] (Cycle cycle, int entry)
    {
        if (entry >= 0)
            return 0;
        if (findEntry (cycle, build.seam, channels) >= 0 ||
            findInPeers (cycle, build.seam, channels, peers) != nullptr)
            return 0;
        return channels;
    };

    const Cycle current { build.pair.start, build.pair.length };
    const Cycle neighbour { build.pair.nextStart, build.pair.nextLength };
    const bool blended = build.pair.hasDistinctNeighbour();

    switch (build.stage)
    {
        case Stage::idle:
        case Stage::ready:
            return 0;

        case Stage::analyseCurrent:
            // An entry index already set in this stage means its analysis is partly done, because
            // a cache hit moves on to the next stage at once. Only the channels left are counted.
            return (build.entryCurrent >= 0 ? channels - build.channel : analysisCost (current, -1)) +
                   (blended ? analysisCost (neighbour, -1) : 0) + channels;

        case Stage::analyseNeighbour:
            return (build.entryNeighbour >= 0 ? channels - build.channel
                                              : (blended ? analysisCost (neighbour, -1) : 0)) +
                   channels;

        case Stage::synthesise:
            return channels - build.channel;
    }
    return 0;
}

// Finds the analysis in this cache or a peer's (copying it over), or prepares an entry for
// computing it. Returns true when the analysis is complete in `entry`.
bool TranswaveTables::resolveAnalysis (Cycle cycle, const Cycle* keep, int exclude, Peers peers,
                                       int& entry) noexcept
{
    const int channels = build.numChannels;
    const int hit = findEntry (cycle, build.seam, channels);
    // A hit on the excluded entry is refused, so the two cycles of a pair never share one entry.
    if (hit >= 0 && hit != exclude)
    {
        entry = hit;
        return true;
    }

    entry = chooseEntry (keep, exclude);
    auto& target = spectra[(size_t) entry];

    if (const auto* shared = findInPeers (cycle, build.seam, channels, peers))
    {
        target.start = shared->start;
        target.length = shared->length;
        target.seam = shared->seam;
        target.numChannels = shared->numChannels;
        // Copies every channel the peer holds, even if this build needs fewer, together with its
        // count of finished phases, so later requests can use them too.
        for (int c = 0; c < shared->numChannels; ++c)
        {
            target.real[(size_t) c] = shared->real[(size_t) c];
            target.imag[(size_t) c] = shared->imag[(size_t) c];
            target.magnitude[(size_t) c] = shared->magnitude[(size_t) c];
            target.phase[(size_t) c] = shared->phase[(size_t) c];
            target.phaseBins[(size_t) c] = shared->phaseBins[(size_t) c];
        }
        target.valid = true;
        return true;
    }

    target.valid = false;
    target.start = cycle.start;
    target.length = cycle.length;
    target.seam = build.seam;
    target.numChannels = channels;
    // Analysis starts from the first channel. For the neighbour this also clears the count left by
    // the current cycle.
    build.channel = 0;
    return false;
}

// Invariant: the neighbour's entry is never the current cycle's, and an entry under analysis
// is invalid until its last channel is done, so no cache (this one or a peer's) hands out a
// half-made analysis. A blended build works out the phases it needs within the analysis
// steps, so that every step is one transform with one loop over the bins.
bool TranswaveTables::step (const TranswaveSource& source, Peers peers) noexcept
{
    const Cycle current { build.pair.start, build.pair.length };
    const Cycle neighbour { build.pair.nextStart, build.pair.nextLength };
    const bool blended = build.pair.hasDistinctNeighbour();
    const int channels = build.numChannels;

    // Cached or copied analyses use continue to move on within the same call. The loop ends only
    // after one transform, or when there is nothing to run.
    for (;;)
    {
        switch (build.stage)
        {
            case Stage::idle:
            case Stage::ready:
                return false;

            case Stage::analyseCurrent:
                // The index is negative only on the first visit, so the cache is searched once per
                // cycle and later steps carry on with the entry already chosen.
                if (build.entryCurrent < 0 &&
                    resolveAnalysis (current, blended ? &neighbour : nullptr, -1, peers, build.entryCurrent))
                {
                    build.stage = Stage::analyseNeighbour;
                    continue;
                }

                // The source must offer at least the channels the build was started with, and the
                // same sample on each step, or one entry would mix two sounds.
                analyseChannel (build.entryCurrent, build.channel++, source,
                                blended ? build.harmonics + 1 : 0);
                if (build.channel >= channels)
                {
                    spectra[(size_t) build.entryCurrent].valid = true;
                    build.stage = Stage::analyseNeighbour;
                }
                return true;

            case Stage::analyseNeighbour:
                if (!blended)
                {
                    // The synthesis counts channels from zero again, so each path into that stage
                    // resets the counter, including the cache hit below.
                    build.stage = Stage::synthesise;
                    build.channel = 0;
                    continue;
                }

                if (build.entryNeighbour < 0 &&
                    resolveAnalysis (neighbour, &current, build.entryCurrent, peers, build.entryNeighbour))
                {
                    build.stage = Stage::synthesise;
                    build.channel = 0;
                    continue;
                }

                // Harmonics is not clamped here; ensurePhases limits the request to the available
                // bins.
                analyseChannel (build.entryNeighbour, build.channel++, source, build.harmonics + 1);
                if (build.channel >= channels)
                {
                    spectra[(size_t) build.entryNeighbour].valid = true;
                    build.stage = Stage::synthesise;
                    build.channel = 0;
                }
                return true;

            case Stage::synthesise:
                synthesiseChannel (build.set, build.channel++, build.pair, build.harmonics,
                                   build.entryCurrent, blended ? build.entryNeighbour : -1);
                if (build.channel >= channels)
                {
                    setChannels[(size_t) build.set] = channels;
                    // With no valid tables playing there is nothing to fade from, so a first build
                    // becomes active at once and the build state returns to idle.
                    if (build.first)
                    {
                        activeSet = build.set;
                        buildKey = build.pair;
                        buildHarmonics = build.harmonics;
                        tablesValid = true;
                        crossfadePending = false;
                        samplesSinceBuild = 0;
                        build = {};
                    }
                    else
                    {
                        // Staying in ready rather than idle keeps wantsRebuild false, so the
                        // finished set is not overwritten before it has faded in.
                        build.stage = Stage::ready;
                    }
                }
                return true;
        }
    }
}

void TranswaveTables::finishPeriod() noexcept
{
    // The swap must come before the next fade starts; otherwise the set that has just faded in
    // would still count as the old one.
    if (crossfadePending)
    {
        activeSet ^= 1;
        crossfadePending = false;
    }

    beginCrossfadeIfReady();
}

void TranswaveTables::beginCrossfadeIfReady() noexcept
{
    if (build.stage == Stage::ready && !crossfadePending)
    {
        // The active set stays unchanged during the fade, because read mixes from it towards the
        // other set. Clearing the build frees the state for a later request.
        crossfadePending = true;
        build = {};
    }
}

void TranswaveTables::read (double t, double fade, bool stereo, float& left, float& right) const noexcept
{
    const auto& active = tables[(size_t) activeSet];
    left = readTable (active[0], t);
    // A mono set feeds its one table to both sides, so a fade from a mono to a stereo set widens
    // gradually on the right.
    right = stereo && setChannels[(size_t) activeSet] > 1 ? readTable (active[1], t) : left;

    if (!crossfadePending)
        return;

    const int other = activeSet ^ 1;
    const auto& next = tables[(size_t) other];
    const float nextLeft = readTable (next[0], t);
    const float nextRight = stereo && setChannels[(size_t) other] > 1 ? readTable (next[1], t) : nextLeft;
    const auto share = (float) fade;
    // At a fade of 0.25, a left value of 0.4 and a next value of 0.8 give 0.5.
    left += (nextLeft - left) * share;
    right += (nextRight - right) * share;
}

//==============================================================================
void TranswaveBuildBudget::prepare (double sampleRate) noexcept
{
    // A rate of zero or less falls back to 44100, which avoids a division by zero. At 48000, one
    // sample earns 0.09375 block units and 0.0125 rebuild units.
    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    blockPerSample = firstBuildUnitsPerSecond / rate;
    rebuildPerSample = rebuildUnitsPerSecond / rate;
    blockCredit = 0.0;
    // Starts full, so the first rebuild need not wait for credit to build up, while block credit
    // has to be earned from the first block on.
    rebuildCredit = largestBuild;
}

void TranswaveBuildBudget::beginBlock (int numSamples) noexcept
{
    const auto n = (double) std::max (numSamples, 0);
    const double earned = n * blockPerSample;
    // At 48000 a block of 512 samples earns 48 units and can hold no more than that. Blocks of 8
    // earn 0.75 each, so the second one reaches the cap of 1 and allows a transform.
    blockCredit = std::min (blockCredit + earned, std::max (earned, 1.0));

    const double rebuildEarned = n * rebuildPerSample;
    // The cap of six lets credit grow to cover the largest build, which canAffordRebuild needs.
    // From empty, that takes 480 samples at 48000.
    rebuildCredit = std::min (rebuildCredit + rebuildEarned, std::max (rebuildEarned, largestBuild));
}
} // namespace Quendral
