#include "engine/GranularEngine.h"

#include "core/LayerParams.h"
#include "engine/PlaybackRegion.h"
#include "engine/SampleData.h"
#include "engine/SineTable.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "engine/CubicReadKernels.h"
#include "engine/VoiceSums.h"

#define QUENDRAL_GRAIN_VECTORS QUENDRAL_CUBIC_VECTORS

// Eight-wide kernels where the compiler can target AVX2 per function; chosen at run time.
#define QUENDRAL_GRAIN_AVX2 QUENDRAL_CUBIC_AVX2

namespace Quendral
{
namespace
{
constexpr float voiceGain = 0.32f;
constexpr float quarterPi = 0.7853982f;
constexpr float tailFloor = 1.0e-12f; // an inaudible steal tail is dropped before it turns denormal
constexpr double maximumGrainSeconds = 2.0;

// Output samples rendered per pass over the voices; bounds the scratch arrays.
constexpr int chunkSize = 128;

double usableRate (double sampleRate) noexcept
{
    return std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : 44100.0;
}

// The Hann window of a grain at its age: 0 at the first sample, 1 in the middle.
inline float grainWindow (int age, float phaseStep) noexcept
{
    return 0.5f - 0.5f * readSineTable ((float) age * phaseStep + 0.25f);
}

#if QUENDRAL_GRAIN_VECTORS
// The window of one grain length, filled by the first grain of that length as it ages and read by
// the grains after it: grains of one size share every window value. The eight-wide path computes
// the same values it holds, so reading it changes no bit.
struct SharedWindow
{
    std::vector<float> values; // sized when prepared, for the longest grain
    int length = 0;            // the grain length the values are for; 0: none yet
    int filled = 0;            // ages [0, filled) hold their window
};

// A stretch of one grain whose reads are interior cubic reads, which the vector kernels render
// four or eight samples at a time: plain reads, or seam reads that blend two taps near the loop
// point. Every operation mirrors grainWindow, readRegionFrame and their helpers in the same
// order, so the result is bit-identical to the scalar path.
struct PlainStretch
{
    double position;
    int age;
    int next; // the next sample of the chunk
    int to;   // one past the stretch's last sample
    double increment;
    double low, high;         // a read is plain while low <= position < high
    double seamLow, seamHigh; // a seam read with both taps inside the region
    int length;
    float phaseStep, gainLeft, gainRight;
    const PlaybackRegion* region;
    const float* left;
    const float* right;       // null for a mono sample
    double spanLow, spanHigh; // AVX-512 steps from positions within read from a few loads
    float* sumLeft;
    float* sumRight;
    SharedWindow* window;

    // Positions move one way, so the first and last of a block bound all of them.
    bool within (double first, double last, double from, double below) const noexcept
    {
        return increment >= 0.0 ? (first >= from && last < below) : (first < below && last >= from);
    }

    bool isPlain (double first, double last) const noexcept { return within (first, last, low, high); }
    bool isSeam (double first, double last) const noexcept { return within (first, last, seamLow, seamHigh); }

    // After a block: a looping grain wraps, one leaving a region that does not loop ends.
    bool advanceTo (double nextPosition) noexcept
    {
        position = region->looping ? region->wrap (nextPosition) : nextPosition;
        return region->looping ||
               (position >= (double) region->start && position < (double) (region->end - 1));
    }
};

// The window; its phase is above 0, so truncation is the floor, and x stays below the size.
inline __m128 windowOfFour (int age, float phaseStep) noexcept
{
    const __m128 ages = _mm_cvtepi32_ps (_mm_add_epi32 (_mm_set1_epi32 (age), _mm_set_epi32 (3, 2, 1, 0)));
    const __m128 phase = _mm_add_ps (_mm_mul_ps (ages, _mm_set1_ps (phaseStep)), _mm_set1_ps (0.25f));
    const __m128 x = _mm_mul_ps (_mm_sub_ps (phase, _mm_cvtepi32_ps (_mm_cvttps_epi32 (phase))),
                                 _mm_set1_ps ((float) sineTableSize));
    const __m128i index = _mm_cvttps_epi32 (x);
    alignas (16) int i[4];
    _mm_store_si128 ((__m128i*) i, index);

    // The index rises by less than a table cycle over four samples, so equal ends mean equal
    // lanes: long grains need no gather.
    const float* table = sineTable.data();
    const bool oneInterval = i[0] == i[3];
    const __m128 a = oneInterval ? _mm_set1_ps (table[i[0]])
                                 : _mm_set_ps (table[i[3]], table[i[2]], table[i[1]], table[i[0]]);
    const __m128 b = oneInterval
                         ? _mm_set1_ps (table[i[0] + 1])
                         : _mm_set_ps (table[i[3] + 1], table[i[2] + 1], table[i[1] + 1], table[i[0] + 1]);
    const __m128 sine =
        _mm_add_ps (a, _mm_mul_ps (_mm_sub_ps (b, a), _mm_sub_ps (x, _mm_cvtepi32_ps (index))));
    return _mm_sub_ps (_mm_set1_ps (0.5f), _mm_mul_ps (_mm_set1_ps (0.5f), sine));
}

inline void accumulateFour (const PlainStretch& s, __m128 window, __m128 left, __m128 right) noexcept
{
    float* sumLeft = s.sumLeft + s.next;
    float* sumRight = s.sumRight + s.next;
    _mm_storeu_ps (sumLeft, _mm_add_ps (_mm_loadu_ps (sumLeft),
                                        _mm_mul_ps (_mm_mul_ps (window, left), _mm_set1_ps (s.gainLeft))));
    _mm_storeu_ps (sumRight, _mm_add_ps (_mm_loadu_ps (sumRight),
                                         _mm_mul_ps (_mm_mul_ps (window, right), _mm_set1_ps (s.gainRight))));
}

// Four samples at a time while the reads stay plain or seam reads; false when the grain ended.
inline bool runFourWide (PlainStretch& s) noexcept
{
    while (s.to - s.next >= 4 && s.age + 3 < s.length)
    {
        const double p0 = s.position, p1 = p0 + s.increment, p2 = p1 + s.increment, p3 = p2 + s.increment;
        const __m128d p01 = _mm_set_pd (p1, p0), p23 = _mm_set_pd (p3, p2);
        __m128 left, right;

        if (s.isPlain (p0, p3))
            cubic::readPlainFour (s.left, s.right, p01, p23, left, right);
        else if (s.isSeam (p0, p3))
            cubic::readSeamFour (*s.region, s.increment, s.left, s.right, p01, p23, left, right);
        else
        {
            break;
        }

        accumulateFour (s, windowOfFour (s.age, s.phaseStep), left, right);
        s.age += 4;
        s.next += 4;
        if (!s.advanceTo (p3 + s.increment))
            return false;
    }

    return true;
}

#if QUENDRAL_GRAIN_AVX2
// The speeds, in samples a sample, up to which the AVX-512 steps read a slow grain's taps from 32
// frames and a medium one's from 64: the spans that a step's taps cover at those speeds.
constexpr double slowGrainSpeed = 1.7, mediumGrainSpeed = 3.8;

// The grain steps are compiled twice: for AVX2, and for AVX-512 (F, VL and DQ), whose steps pick
// the taps of slow grains from a few loads and run sixteen samples at a time. Both round every
// operation as the scalar path does: this file is compiled without contraction, so multiplies
// and additions never fuse into the FMA that AVX-512 has.
namespace avx2steps
{
#define QUENDRAL_GRAIN_TARGET "avx2"
#define QUENDRAL_GRAIN_AVX512 0
#include "engine/GranularWideSteps.inc"
#undef QUENDRAL_GRAIN_AVX512
#undef QUENDRAL_GRAIN_TARGET
} // namespace avx2steps

// GCC 12 takes the undefined upper lanes inside some AVX-512 intrinsics for uninitialised values.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
namespace avx512steps
{
#define QUENDRAL_GRAIN_TARGET "avx2,avx512f,avx512vl,avx512dq"
#define QUENDRAL_GRAIN_AVX512 1
#include "engine/GranularWideSteps.inc"
#undef QUENDRAL_GRAIN_AVX512
#undef QUENDRAL_GRAIN_TARGET
} // namespace avx512steps
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

inline bool cpuSupportsAvx512Steps() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx512f") != 0 && __builtin_cpu_supports ("avx512vl") != 0 &&
           __builtin_cpu_supports ("avx512dq") != 0;
}

// Settled during static initialisation, so the audio thread never meets a guarded first use.
const bool supportsAvx512Steps = cpuSupportsAvx512Steps();
#else
constexpr bool supportsAvx512Steps = false;
#endif

// Asks for the source frames that a grain reads over the next samples from its position on.
template <typename GrainType, typename Context>
inline void prefetchVisit (const GrainType& g, int samples, const Context& c) noexcept
{
    const auto& r = g.region;
    const double reach = std::abs (g.increment) * (double) samples;
    const double first =
        std::max ((double) r.start, g.increment >= 0.0 ? g.position - 1.0 : g.position - reach - 2.0);
    const double last =
        std::min ((double) r.end - 1.0, g.increment >= 0.0 ? g.position + reach + 2.0 : g.position + 1.0);
    if (!(first <= last))
        return;

    constexpr int floatsPerLine = 16;
    const auto from = (juce::int64) first, to = std::min ((juce::int64) last, from + 64 * floatsPerLine);
    for (auto i = from; i <= to; i += floatsPerLine)
    {
        _mm_prefetch ((const char*) (c.sourceLeft + i), _MM_HINT_T0);
        if (c.sourceRight != nullptr)
            _mm_prefetch ((const char*) (c.sourceRight + i), _MM_HINT_T0);
    }
}
#endif
} // namespace

struct GranularEngine::Grain
{
    bool active = false;
    double position = 0.0;
    double increment = 1.0;
    int age = 0;
    int length = 8;
    float gainLeft = 0.0f, gainRight = 0.0f;
    PlaybackRegion region;
    cubic::FastRanges fast;               // of region and increment, which a grain keeps
    double spanLow = 0.0, spanHigh = 0.0; // see PlainStretch
    float phaseStep = 0.125f;
};

struct GranularEngine::Voice
{
    std::array<Grain, grainsPerVoice> grains;
    juce::Random random;
    bool active = false;
    bool releasing = false;
    int note = 60;
    float velocity = 1.0f;
    float envelope = 0.0f;
    float lastLeft = 0.0f, lastRight = 0.0f;
    double basePosition = 0.0;
    double spacingOffset = 0.0;
    double spawnCountdown = 0.0;
    bool scanEnded = false;
    bool mayHaveGrains = false; // false: no grain is active
    juce::uint64 age = 0;

    // A silenced voice is stopped every block: once is enough.
    void stopGrains() noexcept
    {
        if (!mayHaveGrains)
            return;
        for (auto& g : grains)
            g.active = false;
        mayHaveGrains = false;
    }

    void switchOff() noexcept
    {
        active = releasing = scanEnded = false;
        envelope = 0.0f;
        spawnCountdown = spacingOffset = 0.0;
        lastLeft = lastRight = 0.0f;
        stopGrains();
    }
};

struct GranularEngine::Impl
{
    std::array<Voice, numVoices> voices;
    std::shared_ptr<const SampleData> sample;
    double sampleRate = 44100.0;
    float stealTailLeft = 0.0f, stealTailRight = 0.0f;
    float stealTailDecay = 0.994f;
    juce::uint64 noteCounter = 0;
    float playPosition = -1.0f;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> reloopSmoother { 0.0f };
    bool reloopPrimed = false;
    juce::int64 lastRegionStart = 0, lastRegionEnd = 0;
    bool hasLastRegion = false;

    // What a block's grains need besides the voice.
    struct BlockContext
    {
        RegionBounds bounds;
        const LayerParams* params = nullptr;
        double sourceRate = 44100.0;
        double rateRatio = 1.0; // source samples per output sample at the sample's own pitch
        float reloop = 0.0f;
        float attackStep = 1.0f, releaseStep = 1.0f;
        double spawnInterval = 1.0, scanStep = 0.0;
        const float* sourceLeft = nullptr;
        const float* sourceRight = nullptr; // null for a mono sample
        double sourceFrames = 0.0;
    };

    // Scratch for one chunk, reused by every voice in turn.
    std::array<float, chunkSize> reloopValues {}, envelopeValues {};
    bool avx512Steps = supportsAvx512Steps;
#if QUENDRAL_GRAIN_VECTORS
    SharedWindow sharedWindow;
#endif
    std::array<float, chunkSize> voiceLeft {}, voiceRight {}, totalLeft {}, totalRight {};

    void resetVoices() noexcept
    {
        for (auto& v : voices)
            v.switchOff();
        playPosition = -1.0f;
        reloopPrimed = false;
        hasLastRegion = false;
    }

    bool anyActive() const noexcept
    {
        return std::any_of (voices.begin(), voices.end(), [] (const Voice& v) { return v.active; });
    }

    RegionBounds regionBounds (const LayerParams& params) const noexcept
    {
        const auto length = readableLength (sample.get());
        return length < 1 ? RegionBounds {} : markerBounds (length, params);
    }

    // Folds a start or base position into the region by whole loop spans, as a loop would.
    static double foldIntoRegion (double position, const BlockContext& c) noexcept
    {
        if (position >= (double) c.bounds.start && position < (double) c.bounds.end)
            return position;

        return makePlaybackRegion (c.bounds.start, c.bounds.end, true, c.sourceRate, c.reloop)
            .wrap (position);
    }

    void handleMidi (const juce::MidiBuffer& midi, const LayerParams& params) noexcept;
    void spawnGrain (Voice& v, const BlockContext& c) const noexcept;
    int advanceGrains (Voice& v, int from, int to, const BlockContext& c) noexcept;
    int runGrain (Grain& g, int from, int to, const BlockContext& c) noexcept;
    void renderVoice (Voice& v, int numSamples, BlockContext& c) noexcept;
    void render (juce::AudioBuffer<float>& output, const LayerParams& params) noexcept;
    void renderStealTailOnly (juce::AudioBuffer<float>& output) noexcept;
};

void GranularEngine::Impl::handleMidi (const juce::MidiBuffer& midi, const LayerParams& params) noexcept
{
    if (sample == nullptr)
        return;

    const auto bounds = regionBounds (params);
    const double position = params.grainPosition > 0.0f ? std::min ((double) params.grainPosition, 1.0) : 0.0;
    const double base = (double) bounds.start + (double) (bounds.end - bounds.start) * position;

    for (const auto event : midi)
    {
        const auto e = decodeEngineMidi (event);
        switch (e.kind)
        {
            case EngineMidiEvent::Kind::noteOn:
            {
                auto& v = voices[(size_t) chooseVoiceForNote (voices)];
                if (v.active)
                {
                    stealTailLeft += v.lastLeft;
                    stealTailRight += v.lastRight;
                }

                ++noteCounter;
                v.lastLeft = v.lastRight = 0.0f;
                v.velocity = (float) e.velocity / 127.0f;
                v.note = e.note;
                v.releasing = false;
                v.envelope = 0.0f;
                v.spawnCountdown = 0.0;
                v.spacingOffset = 0.0;
                v.stopGrains();
                v.basePosition = base;
                v.active = true;
                v.scanEnded = false;
                v.age = noteCounter;
                break;
            }

            case EngineMidiEvent::Kind::noteOff:
                for (auto& v : voices)
                    if (v.active && v.note == e.note)
                        v.releasing = true;
                break;

            case EngineMidiEvent::Kind::releaseAll:
                for (auto& v : voices)
                    if (v.active)
                        v.releasing = true;
                break;

            case EngineMidiEvent::Kind::ignored:
                break;
        }
    }
}

// The random numbers are drawn in a fixed order per grain: start jitter, pitch jitter, the
// reverse draw (not in spacing mode), pan.
void GranularEngine::Impl::spawnGrain (Voice& v, const BlockContext& c) const noexcept
{
    const auto slot =
        std::find_if (v.grains.begin(), v.grains.end(), [] (const Grain& g) { return !g.active; });
    if (slot == v.grains.end())
        return;

    const auto& params = *c.params;
    const auto start = c.bounds.start;
    const auto end = c.bounds.end;
    const auto span = end - start;

    const float j1 = v.random.nextFloat();
    if (!params.grainSpacingMode)
        v.spacingOffset = 0.0;

    const double offset = params.grainSpacingMode ? v.spacingOffset : 0.0;
    const float jitter = (2.0f * j1 - 1.0f) * params.grainPositionJitter * (float) span * 0.5f;
    double p = v.basePosition + offset + (double) jitter;

    if (params.playbackLoop)
        p = foldIntoRegion (p, c);
    else
        p = std::clamp (p, (double) start, (double) (end - 1));

    const float j2 = v.random.nextFloat();
    const double semitones = (double) (v.note - 60) + (double) params.coarseTune +
                             (double) params.fineTune / 100.0 +
                             (double) ((2.0f * j2 - 1.0f) * params.grainPitchJitter);
    const double ratio = std::exp2 (semitones / 12.0) * c.rateRatio;

    bool reversed = false;
    if (!params.grainSpacingMode)
        reversed = v.random.nextFloat() < params.grainReverseProbability;

    const float j4 = v.random.nextFloat();
    const float angle = ((2.0f * j4 - 1.0f) * params.grainStereoSpread + 1.0f) * quarterPi;

    const float lengthInSamples = std::nearbyint ((float) sampleRate * (params.grainSize * 0.001f));

    auto& g = *slot;
    g.increment = reversed != params.reverse ? -ratio : ratio;
    g.gainLeft = std::cos (angle);
    g.gainRight = std::sin (angle);
    g.length = lengthInSamples >= 8.0f ? (int) std::min (lengthInSamples, 1.0e9f) : 8;
    g.phaseStep = 1.0f / (float) g.length;
    g.age = 0;
    g.position = p;
    g.region = makePlaybackRegion (start, end, params.playbackLoop, c.sourceRate, c.reloop);
    g.fast = cubic::fastRanges (g.region, g.increment);
#if QUENDRAL_GRAIN_AVX2
    // A slow or medium grain's steps take their taps from the frames after the first position's
    // frame, less a few: those frames must exist.
    g.spanLow = g.spanHigh = 0.0;
    const double speed = std::abs (g.increment);
    if (avx512Steps && speed <= mediumGrainSpeed)
    {
        const double reach = speed <= slowGrainSpeed ? 32.0 : 64.0;
        g.spanLow = std::max (g.fast.low, reach);
        g.spanHigh = std::min (g.fast.high, c.sourceFrames - reach);
    }
#endif
    g.active = true;
    v.mayHaveGrains = true;

    if (params.grainSpacingMode && params.grainSpacing > 0.0f)
    {
        const double step = (double) params.grainSpacing * 0.001 * c.sourceRate;
        v.spacingOffset += params.reverse ? -step : step;

        const auto range = (double) span;
        if (params.playbackLoop && span > 1)
            v.spacingOffset = std::fmod (v.spacingOffset, range);
        else
            v.spacingOffset = std::clamp (v.spacingOffset, -range, range);
    }
}

// A stolen voice can leave a tail behind after every voice has ended; it is played out
// rather than frozen, so that it cannot come back as a step at the next note.
void GranularEngine::Impl::renderStealTailOnly (juce::AudioBuffer<float>& output) noexcept
{
    if (stealTailLeft == 0.0f && stealTailRight == 0.0f)
        return;

    float* left = output.getWritePointer (0);
    float* right = output.getNumChannels() > 1 ? output.getWritePointer (1) : nullptr;

    for (int j = 0, n = output.getNumSamples(); j < n; ++j)
    {
        if (right != nullptr)
        {
            left[j] += stealTailLeft;
            right[j] += stealTailRight;
        }
        else
        {
            left[j] += stealTailLeft + stealTailRight;
        }

        stealTailLeft *= stealTailDecay;
        stealTailRight *= stealTailDecay;
    }

    if (std::abs (stealTailLeft) < tailFloor && std::abs (stealTailRight) < tailFloor)
        stealTailLeft = stealTailRight = 0.0f;
}

// Runs one grain over samples [from, to) of the chunk, adding its output to the voice's sums.
// Returns the last sample after which the grain is still active (from - 1 when it ends at
// once): a grain that has played its last sample is switched off only at the next one.
int GranularEngine::Impl::runGrain (Grain& g, int from, int to, const BlockContext& c) noexcept
{
    const auto& r = g.region;
    const double increment = g.increment;

    const auto& fast = g.fast;

    for (int j = from; j < to;)
    {
        if (g.age >= g.length)
        {
            g.active = false;
            return j - 1;
        }

#if QUENDRAL_GRAIN_VECTORS
        {
            PlainStretch stretch { g.position,
                                   g.age,
                                   j,
                                   to,
                                   increment,
                                   fast.low,
                                   fast.high,
                                   fast.seamLow,
                                   fast.seamHigh,
                                   g.length,
                                   g.phaseStep,
                                   g.gainLeft,
                                   g.gainRight,
                                   &r,
                                   c.sourceLeft,
                                   c.sourceRight,
                                   g.spanLow,
                                   g.spanHigh,
                                   voiceLeft.data(),
                                   voiceRight.data(),
                                   &sharedWindow };
            bool alive = true;
#if QUENDRAL_GRAIN_AVX2
            if (avx512Steps)
                alive = avx512steps::runEightWide (stretch);
            else if (cubic::hasAvx2())
                alive = avx2steps::runEightWide (stretch);
#endif
            alive = alive && runFourWide (stretch);

            g.position = stretch.position;
            g.age = stretch.age;
            j = stretch.next;

            if (!alive)
            {
                g.active = false;
                return j - 2;
            }
            if (j >= to)
                break;
            if (g.age >= g.length)
                continue;
        }
#endif

        const float window = grainWindow (g.age, g.phaseStep);
        const auto value = readRegionFrame (c.sourceLeft, c.sourceRight, g.position, r, increment);

        ++g.age;
        g.position += increment;
        voiceLeft[(size_t) j] += window * value.left * g.gainLeft;
        voiceRight[(size_t) j] += window * value.right * g.gainRight;

        if (r.looping)
            g.position = r.wrap (g.position);
        else if (g.position < (double) r.start || g.position >= (double) (r.end - 1))
        {
            g.active = false;
            return j - 1;
        }
        ++j;
    }

    return to - 1;
}

// Runs the voice's grains over [from, to), in slot order so that each sample's sum adds the
// grains in the same order as a sample-by-sample pass would. Returns the last sample after
// which any of them is still active, or -1.
int GranularEngine::Impl::advanceGrains (Voice& v, int from, int to, const BlockContext& c) noexcept
{
    int lastActive = -1;
    if (from >= to)
    {
        for (const auto& g : v.grains)
            if (g.active)
                lastActive = from - 1;
        return lastActive;
    }

    // The grains of eight voices read far more streams than the hardware follows: each grain's
    // frames are asked for while the grain before it runs.
    Grain* running = nullptr;
    for (auto& g : v.grains)
    {
        if (!g.active)
            continue;
#if QUENDRAL_GRAIN_VECTORS
        prefetchVisit (g, to - from, c);
#endif
        if (running != nullptr)
            lastActive = std::max (lastActive, runGrain (*running, from, to, c));
        running = &g;
    }
    if (running != nullptr)
        lastActive = std::max (lastActive, runGrain (*running, from, to, c));

    return lastActive;
}

// Invariant: within a chunk a voice's envelope, spawning and scanning run sample by sample,
// while its grains run lazily in stretches between spawns, since a spawn must see which slots
// are free. Every operation and its order per sample are those of a sample-by-sample pass.
void GranularEngine::Impl::renderVoice (Voice& v, int numSamples, BlockContext& c) noexcept
{
    std::fill (voiceLeft.begin(), voiceLeft.begin() + numSamples, 0.0f);
    std::fill (voiceRight.begin(), voiceRight.begin() + numSamples, 0.0f);

    const auto& params = *c.params;
    const auto regionStart = (double) c.bounds.start;
    const auto regionEnd = (double) c.bounds.end;

    int grainsDoneTo = 0;
    int lastGrainActive = -1; // last sample after which some grain was active
    int silentFrom = -1;      // first sample at which the voice is released and its envelope 0

    // The voice's per-sample state stays in locals: the scratch writes could alias it.
    float envelope = v.envelope;
    double countdown = v.spawnCountdown;
    double base = v.basePosition;
    bool releasing = v.releasing;
    bool scanEnded = v.scanEnded;

    const auto spawnAt = [&] (int j)
    {
        lastGrainActive = std::max (lastGrainActive, advanceGrains (v, grainsDoneTo, j, c));
        grainsDoneTo = j;
        c.reloop = reloopValues[(size_t) j];
        v.basePosition = base;
        spawnGrain (v, c);
        countdown += (0.9 + 0.2 * v.random.nextDouble()) * c.spawnInterval;
    };

    const auto scanInLoop = [&] (int j)
    {
        base += c.scanStep;
        if (!(base >= regionStart && base < regionEnd))
        {
            c.reloop = reloopValues[(size_t) j];
            base = foldIntoRegion (base, c);
        }
    };

    if (!releasing && envelope >= 1.0f && !scanEnded && params.playbackLoop)
    {
        // The steady state: a held voice at full level (min (1 + step, 1) is 1) scanning a
        // loop, whose scan never ends it; only spawns and the fold remain per sample.
        std::fill (envelopeValues.begin(), envelopeValues.begin() + numSamples, envelope);
        for (int j = 0; j < numSamples;)
        {
            // Up to the next spawn only the scan remains per sample: the countdown runs down
            // by whole samples exactly (c - k is exact while c - k + 1 >= 1), so it is
            // skipped there in one step, and a base position that does not move is left alone.
            const double quiet = countdown > 0.0 ? std::ceil (countdown) - 1.0 : 0.0;
            const int skip = (int) std::min (quiet, (double) (numSamples - j));
            if (skip > 0)
            {
                countdown -= (double) skip;
                const auto inRegion = [&] (double p) { return p >= regionStart && p < regionEnd; };
                double stride = 0.0;
                if (c.scanStep == 0.0 && inRegion (base))
                {
                    base += c.scanStep;
                    j += skip;
                }
                else if (inRegion (base) && cubic::exactStrideSteps (base, c.scanStep, stride) >= skip &&
                         inRegion (base + (double) skip * stride))
                {
                    // The scan stays inside the region: its sums are exactly a stride apart.
                    base += (double) skip * stride;
                    j += skip;
                }
                else
                {
                    for (const int end = j + skip; j < end; ++j)
                        scanInLoop (j);
                }
                continue;
            }

            countdown -= 1.0;
            if (countdown <= 0.0)
                spawnAt (j);
            scanInLoop (j);
            ++j;
        }
    }
    else
    {
        for (int j = 0; j < numSamples; ++j)
        {
            if (releasing)
                envelope = std::max (envelope - c.releaseStep, 0.0f);
            else
                envelope = std::min (envelope + c.attackStep, 1.0f);
            envelopeValues[(size_t) j] = envelope;

            countdown -= 1.0;
            if (countdown <= 0.0 && !releasing && !scanEnded)
                spawnAt (j);

            if (!scanEnded && params.playbackLoop)
            {
                scanInLoop (j);
            }
            else if (!scanEnded)
            {
                base += c.scanStep;
                if (base < regionStart || base >= regionEnd)
                {
                    base = base < regionStart ? regionStart : regionEnd - 1.0;
                    scanEnded = releasing = true;
                }
            }

            if (silentFrom < 0 && releasing && envelope <= 0.0f)
                silentFrom = j;
        }
    }

    v.envelope = envelope;
    v.spawnCountdown = countdown;
    v.basePosition = base;
    v.releasing = releasing;
    v.scanEnded = scanEnded;

    lastGrainActive = std::max (lastGrainActive, advanceGrains (v, grainsDoneTo, numSamples, c));

    // A released voice whose envelope has reached 0 is switched off at the first sample after
    // which none of its grains is active.
    const int offAt = silentFrom >= 0 ? std::max (silentFrom, lastGrainActive + 1) : numSamples;
    const int end = std::min (offAt + 1, numSamples);

    VoiceSums { totalLeft.data(), totalRight.data() }.add (envelopeValues.data(), voiceLeft.data(),
                                                           voiceRight.data(), v.velocity, voiceGain, 0, end);

    if (end > 0)
    {
        const float gain = envelopeValues[(size_t) end - 1] * v.velocity * voiceGain;
        v.lastLeft = gain * voiceLeft[(size_t) end - 1];
        v.lastRight = gain * voiceRight[(size_t) end - 1];
    }

    if (offAt < numSamples)
        v.switchOff();
}

// Invariant: a grain keeps the region it started with, so marker, loop and reloop changes
// reach only grains started afterwards; base positions are folded with the ramped reloop.
void GranularEngine::Impl::render (juce::AudioBuffer<float>& output, const LayerParams& params) noexcept
{
    const auto length = readableLength (sample.get());
    if (sample == nullptr || output.getNumChannels() == 0 || length < 1)
        return;

    const auto bounds = regionBounds (params);
    if (hasLastRegion && bounds.start != lastRegionStart &&
        std::abs ((bounds.end - bounds.start) - (lastRegionEnd - lastRegionStart)) <= 1)
    {
        // The markers were shifted together: held notes travel with the region.
        const auto shift = (double) (bounds.start - lastRegionStart);
        for (auto& v : voices)
            if (v.active)
                v.basePosition += shift;
    }

    lastRegionStart = bounds.start;
    lastRegionEnd = bounds.end;
    hasLastRegion = true;

    if (!reloopPrimed)
    {
        reloopSmoother.setCurrentAndTargetValue (params.reloop);
        reloopPrimed = true;
    }
    else
    {
        reloopSmoother.setTargetValue (params.reloop);
    }

    const int n = output.getNumSamples();
    if (!anyActive())
    {
        reloopSmoother.skip (n);
        playPosition = -1.0f;
        renderStealTailOnly (output);
        return;
    }

    BlockContext context;
    context.bounds = bounds;
    context.params = &params;
    context.sourceRate = sample->sampleRate;
    context.rateRatio = sample->sampleRate / sampleRate;
    context.attackStep = (float) (1.0 / std::max ((double) params.attack * sampleRate, 1.0));
    context.releaseStep = (float) (1.0 / std::max ((double) params.release * sampleRate, 1.0));
    context.spawnInterval = sampleRate / std::max ((double) params.grainDensity, 0.5);
    context.scanStep = (double) params.grainScanRate * context.rateRatio * (params.reverse ? -1.0 : 1.0);
    context.sourceLeft = sample->buffer.getReadPointer (0);
    context.sourceRight = sample->buffer.getNumChannels() > 1 ? sample->buffer.getReadPointer (1) : nullptr;
    context.sourceFrames = (double) sample->buffer.getNumSamples();

    float* outLeft = output.getWritePointer (0);
    float* outRight = output.getNumChannels() > 1 ? output.getWritePointer (1) : nullptr;

    for (int chunkStart = 0; chunkStart < n; chunkStart += chunkSize)
    {
        const int m = std::min (chunkSize, n - chunkStart);

        for (int j = 0; j < m; ++j)
            reloopValues[(size_t) j] = reloopSmoother.getNextValue();

        std::fill (totalLeft.begin(), totalLeft.begin() + m, 0.0f);
        std::fill (totalRight.begin(), totalRight.begin() + m, 0.0f);

        for (auto& v : voices)
            if (v.active)
                renderVoice (v, m, context);

        StealTail { stealTailLeft, stealTailRight, stealTailDecay }.addChunk (
            outLeft, outRight, chunkStart, m, totalLeft.data(), totalRight.data());
    }

    if (std::abs (stealTailLeft) < tailFloor && std::abs (stealTailRight) < tailFloor)
        stealTailLeft = stealTailRight = 0.0f;

    const Voice* newest = nullptr;
    for (const auto& v : voices)
        if (v.active && (newest == nullptr || v.age > newest->age))
            newest = &v;

    if (newest == nullptr || length < 2)
        playPosition = -1.0f;
    else
        playPosition = (float) std::clamp (newest->basePosition / (double) (length - 1), 0.0, 1.0);
}

//==============================================================================
GranularEngine::GranularEngine() : impl (std::make_unique<Impl>()) {}

GranularEngine::~GranularEngine() = default;

void GranularEngine::prepare (double sampleRate, int, int)
{
    impl->sampleRate = usableRate (sampleRate);
    impl->stealTailDecay = (float) std::exp (-1.0 / (std::max (impl->sampleRate, 1.0) * 0.004));
    impl->stealTailLeft = impl->stealTailRight = 0.0f;
    impl->reloopSmoother.reset ((int) std::floor (0.06 * impl->sampleRate));
    impl->reloopSmoother.setCurrentAndTargetValue (0.0f);
#if QUENDRAL_GRAIN_VECTORS
    // The longest grain the size allows, rounding included.
    impl->sharedWindow.values.assign ((size_t) std::ceil (impl->sampleRate * maximumGrainSeconds) + 8, 0.0f);
    impl->sharedWindow.length = impl->sharedWindow.filled = 0;
#endif
    impl->resetVoices();
}

void GranularEngine::reset()
{
    impl->resetVoices();
}

void GranularEngine::setSample (std::shared_ptr<const SampleData> sample) noexcept
{
    impl->sample = std::move (sample);
    impl->resetVoices();
}

void GranularEngine::process (juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi,
                              const LayerParams& params) noexcept
{
    impl->handleMidi (midi, params);
    impl->render (output, params);
}

// Held voices keep their base position; when heard again they spawn at once and fade in with
// the attack. Nothing of the silenced output may linger: no last output, no steal tail.
void GranularEngine::processMidiOnly (const juce::MidiBuffer& midi, const LayerParams& params) noexcept
{
    impl->handleMidi (midi, params);

    for (auto& v : impl->voices)
    {
        if (!v.active)
            continue;

        if (v.releasing)
        {
            v.switchOff();
            continue;
        }

        v.envelope = 0.0f;
        v.spawnCountdown = 0.0;
        v.lastLeft = v.lastRight = 0.0f;
        v.stopGrains();
    }

    impl->stealTailLeft = impl->stealTailRight = 0.0f;
    impl->playPosition = -1.0f;
}

float GranularEngine::getPlayPosition() const noexcept
{
    return impl->playPosition;
}

void GranularEngine::setAvx512Steps (bool enabled) noexcept
{
    impl->avx512Steps = enabled && supportsAvx512Steps;
}

void GranularEngine::seedRandom (juce::int64 seed)
{
    for (size_t i = 0; i < impl->voices.size(); ++i)
        impl->voices[i].random.setSeed (seed + (juce::int64) i);
}
} // namespace Quendral
