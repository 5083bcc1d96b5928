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
    double spanLow, spanHigh; // plain steps from positions within read from sixteen frames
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
// What the eight-wide loop keeps of a stretch, as locals: the sums' stores could alias them.
struct EightWideGrain
{
    const float* left;
    const float* right;
    float* sumLeft;
    float* sumRight;
    __m256 phaseStep, gainLeft, gainRight;
    double increment;
    double fetchFirst, fetchLast;
    bool rising;
    float* windowValues; // the shared window when it is this grain's length, else null
    int* windowFilled;
    bool fast; // more than two samples a step
};

// How far ahead of its reads, in steps of the grain, a grain asks for its source: by the time
// the reads get there the lines have arrived, and the hardware cannot follow this many streams.
constexpr double prefetchSteps = 24.0;

// The window at ages age .. age + 7, with the operations of grainWindow.
__attribute__ ((target ("avx2"), always_inline)) inline __m256 computeWindowOfEight (__m256 phaseStep,
                                                                                     int age) noexcept
{
    const __m256 half = _mm256_set1_ps (0.5f);
    const __m256 ages = _mm256_cvtepi32_ps (
        _mm256_add_epi32 (_mm256_set1_epi32 (age), _mm256_set_epi32 (7, 6, 5, 4, 3, 2, 1, 0)));
    const __m256 phase = _mm256_add_ps (_mm256_mul_ps (ages, phaseStep), _mm256_set1_ps (0.25f));
    const __m256 x = _mm256_mul_ps (_mm256_sub_ps (phase, _mm256_cvtepi32_ps (_mm256_cvttps_epi32 (phase))),
                                    _mm256_set1_ps ((float) sineTableSize));
    const __m256i index = _mm256_cvttps_epi32 (x);
    // Within eight samples the index rises by at most one table cycle less a step, so equal
    // ends mean equal lanes: long grains then need no gather. A wrap makes the last index
    // the smaller.
    const int firstIndex = _mm256_extract_epi32 (index, 0);
    const int lastIndex = _mm256_extract_epi32 (index, 7);
    __m256 a, b;
    if (firstIndex == lastIndex)
    {
        a = _mm256_set1_ps (sineTable[(size_t) firstIndex]);
        b = _mm256_set1_ps (sineTable[(size_t) firstIndex + 1]);
    }
    else if (lastIndex > firstIndex && lastIndex - firstIndex <= 7 && firstIndex + 9 <= sineTableSize + 1)
    {
        // The lanes' indices rise within eight entries: two loads and two permutes pick the
        // same entries a gather would.
        const __m256i offsets = _mm256_sub_epi32 (index, _mm256_set1_epi32 (firstIndex));
        a = _mm256_permutevar8x32_ps (_mm256_loadu_ps (sineTable.data() + firstIndex), offsets);
        b = _mm256_permutevar8x32_ps (_mm256_loadu_ps (sineTable.data() + firstIndex + 1), offsets);
    }
    else
    {
        a = _mm256_i32gather_ps (sineTable.data(), index, 4);
        b = _mm256_i32gather_ps (sineTable.data() + 1, index, 4);
    }
    const __m256 sine = _mm256_add_ps (
        a, _mm256_mul_ps (_mm256_sub_ps (b, a), _mm256_sub_ps (x, _mm256_cvtepi32_ps (index))));
    return _mm256_sub_ps (half, _mm256_mul_ps (half, sine));
}

// The window from the shared values where they are filled; a grain at their frontier fills them.
__attribute__ ((target ("avx2"), always_inline)) inline __m256 windowOfEight (const EightWideGrain& g,
                                                                              int age) noexcept
{
    if (g.windowValues != nullptr && age + 8 <= *g.windowFilled)
        return _mm256_loadu_ps (g.windowValues + age);

    const __m256 window = computeWindowOfEight (g.phaseStep, age);
    if (g.windowValues != nullptr && age <= *g.windowFilled)
    {
        _mm256_storeu_ps (g.windowValues + age, window);
        *g.windowFilled = age + 8;
    }
    return window;
}

// Adds the grain's next eight samples, read at positions up to last, with the same window and
// gain operations as the four-wide path. No FMA: every rounding must match the scalar path.
// windowIsFilled: the shared window is known to hold these ages; slow: the grain is known to be
// slower than two samples a step.
template <bool windowIsFilled = false, bool slow = false>
__attribute__ ((target ("avx2"), always_inline)) inline void
addEightSamples (const EightWideGrain& g, __m256 readLeft, __m256 readRight, double last, int age,
                 int next) noexcept
{
    const auto ahead =
        (juce::int64) std::clamp (last + prefetchSteps * g.increment, g.fetchFirst, g.fetchLast);
    _mm_prefetch ((const char*) (g.left + ahead), _MM_HINT_T0);
    if (g.right != nullptr)
        _mm_prefetch ((const char*) (g.right + ahead), _MM_HINT_T0);
    if (!slow && g.fast)
    {
        // Faster than two samples a step, a step reads more than a line.
        const auto further =
            (juce::int64) std::clamp (last + (prefetchSteps + 4.0) * g.increment, g.fetchFirst, g.fetchLast);
        _mm_prefetch ((const char*) (g.left + further), _MM_HINT_T0);
        if (g.right != nullptr)
            _mm_prefetch ((const char*) (g.right + further), _MM_HINT_T0);
    }

    const __m256 window = windowIsFilled ? _mm256_loadu_ps (g.windowValues + age) : windowOfEight (g, age);

    _mm256_storeu_ps (g.sumLeft + next,
                      _mm256_add_ps (_mm256_loadu_ps (g.sumLeft + next),
                                     _mm256_mul_ps (_mm256_mul_ps (window, readLeft), g.gainLeft)));
    _mm256_storeu_ps (g.sumRight + next,
                      _mm256_add_ps (_mm256_loadu_ps (g.sumRight + next),
                                     _mm256_mul_ps (_mm256_mul_ps (window, readRight), g.gainRight)));
}

// Adds the first lanes of eight samples read at ages age .. age + 7, as addEightSamples would add
// them one by one; the sums past them are not touched.
__attribute__ ((target ("avx2"), always_inline)) inline void addFirstSamples (const EightWideGrain& g,
                                                                              __m256 readLeft,
                                                                              __m256 readRight, int age,
                                                                              int next, int lanes) noexcept
{
    const __m256i mask =
        _mm256_cmpgt_epi32 (_mm256_set1_epi32 (lanes), _mm256_set_epi32 (7, 6, 5, 4, 3, 2, 1, 0));
    const __m256 window = windowOfEight (g, age);
    _mm256_maskstore_ps (g.sumLeft + next, mask,
                         _mm256_add_ps (_mm256_maskload_ps (g.sumLeft + next, mask),
                                        _mm256_mul_ps (_mm256_mul_ps (window, readLeft), g.gainLeft)));
    _mm256_maskstore_ps (g.sumRight + next, mask,
                         _mm256_add_ps (_mm256_maskload_ps (g.sumRight + next, mask),
                                        _mm256_mul_ps (_mm256_mul_ps (window, readRight), g.gainRight)));
}

// The eight-sample steps from here whose reads, and the position after them, all stay inside
// [low, high): there a looping grain's wrap leaves the position as it is and a grain that does
// not loop stays inside its region, so those steps need no checks.
// limit: the steps left in the stretch and the grain.
inline int uncheckedSteps (const PlainStretch& s, double low, double high, int limit) noexcept
{
    const double room = cubic::stepsWithin (s.position, s.increment, low, high);
    if (!(room >= 8.0))
        return 0;

    return std::min ((int) std::min (room / 8.0, 1.0e6), limit);
}

// n plain eight-sample steps that need no range checks; ofSixteen: their taps lie within sixteen
// frames that all exist.
template <bool windowIsFilled, bool ofSixteen>
__attribute__ ((target ("avx2"))) inline void runPlainSteps (const EightWideGrain& g, int n, double& position,
                                                             int& age, int& next) noexcept
{
    const double increment = g.increment;
    for (; n > 0; --n)
    {
        const double p0 = position, p1 = p0 + increment, p2 = p1 + increment, p3 = p2 + increment;
        const double p4 = p3 + increment, p5 = p4 + increment, p6 = p5 + increment, p7 = p6 + increment;
        __m256 readLeft, readRight;
        if constexpr (ofSixteen)
        {
            // From the first position alone, so that the loads need not wait for the others: a
            // falling step's taps reach at most twelve frames below its first.
            const int first = (int) p0 - (g.rising ? 1 : 13);
            cubic::readPlainEightOfSixteen (g.left, g.right, _mm256_set_pd (p3, p2, p1, p0),
                                            _mm256_set_pd (p7, p6, p5, p4), first, readLeft, readRight);
        }
        else
            cubic::readPlainEight (g.left, g.right, _mm256_set_pd (p3, p2, p1, p0),
                                   _mm256_set_pd (p7, p6, p5, p4), readLeft, readRight);
        addEightSamples<windowIsFilled, (ofSixteen)> (g, readLeft, readRight, p7, age, next);
        age += 8;
        next += 8;
        position = p7 + increment;
    }
}

// Eight samples at a time: first the plain steps that need no checks, then step by step while
// the reads stay plain or seam reads; false when the grain ended.
__attribute__ ((target ("avx2"))) bool runEightWide (PlainStretch& s) noexcept
{
    const double increment = s.increment;
    const int length = s.length, to = s.to;
    const PlaybackRegion& region = *s.region;
    const bool looping = region.looping;
    const auto regionStart = (double) region.start, lastStart = (double) (region.end - 1);
    // A grain just begun takes the shared window over for its length.
    SharedWindow& shared = *s.window;
    if (shared.length != length && s.age < 8 && length <= (int) shared.values.size())
    {
        shared.length = length;
        shared.filled = 0;
    }
    const bool sharesWindow = shared.length == length;

    const EightWideGrain grain { s.left,
                                 s.right,
                                 s.sumLeft,
                                 s.sumRight,
                                 _mm256_set1_ps (s.phaseStep),
                                 _mm256_set1_ps (s.gainLeft),
                                 _mm256_set1_ps (s.gainRight),
                                 increment,
                                 regionStart,
                                 lastStart,
                                 increment >= 0.0,
                                 sharesWindow ? shared.values.data() : nullptr,
                                 &shared.filled,
                                 std::abs (increment) > 2.0 };

    double position = s.position;
    int age = s.age, next = s.next;

    // Slow grains read the taps of a step from sixteen frames; those steps are unchecked ones,
    // so the full count is needed only where they end first.
    const int limit = std::min ((to - next) / 8, (length - age) / 8);
    const int ofSixteen = s.spanLow < s.spanHigh ? uncheckedSteps (s, s.spanLow, s.spanHigh, limit) : 0;
    const int unchecked = ofSixteen == limit ? limit : uncheckedSteps (s, s.low, s.high, limit);
    // The steps whose window the shared values already hold read them without asking each time.
    const int filled = sharesWindow ? std::clamp ((shared.filled - age) / 8, 0, unchecked) : 0;
    const auto run = [&] (int from, int to, auto filledWindow, auto sixteen)
    {
        if (to > from)
            runPlainSteps<decltype (filledWindow)::value, decltype (sixteen)::value> (grain, to - from,
                                                                                      position, age, next);
    };
    using yes = std::true_type;
    using no = std::false_type;
    const int both = std::min (filled, ofSixteen);
    run (0, both, yes {}, yes {});
    if (filled > ofSixteen)
        run (both, filled, yes {}, no {});
    else
        run (both, ofSixteen, no {}, yes {});
    run (std::max (filled, ofSixteen), unchecked, no {}, no {});

    bool alive = true;
    while (to - next >= 8 && age + 7 < length)
    {
        const double p0 = position, p1 = p0 + increment, p2 = p1 + increment, p3 = p2 + increment;
        const double p4 = p3 + increment, p5 = p4 + increment, p6 = p5 + increment, p7 = p6 + increment;
        const __m256d lowHalf = _mm256_set_pd (p3, p2, p1, p0), highHalf = _mm256_set_pd (p7, p6, p5, p4);
        __m256 readLeft, readRight;
        if (s.isPlain (p0, p7))
            cubic::readPlainEight (s.left, s.right, lowHalf, highHalf, readLeft, readRight);
        else if (s.isSeam (p0, p7))
            cubic::readSeamEight (region, increment, s.left, s.right, lowHalf, highHalf, readLeft, readRight);
        else
            break;

        addEightSamples (grain, readLeft, readRight, p7, age, next);
        age += 8;
        next += 8;
        // After a block: a looping grain wraps, one leaving a region that does not loop ends.
        const double following = p7 + increment;
        position = looping ? region.wrap (following) : following;
        if (!looping && !(position >= regionStart && position < lastStart))
        {
            alive = false;
            break;
        }
    }

    // A stretch's last samples, fewer than eight, as one step whose further lanes are read
    // (inside the same ranges) but neither added nor counted: a spawn within a block leaves such
    // an end on every grain of its voice.
    const int rest = to - next;
    if (alive && rest > 0 && rest < 8 && age + 7 < length)
    {
        double p[8] { position };
        for (int k = 1; k < 8; ++k)
            p[k] = p[k - 1] + increment;
        const __m256d lowHalf = _mm256_loadu_pd (p), highHalf = _mm256_loadu_pd (p + 4);
        __m256 readLeft, readRight;
        bool read = true;
        if (s.isPlain (p[0], p[7]))
            cubic::readPlainEight (s.left, s.right, lowHalf, highHalf, readLeft, readRight);
        else if (s.isSeam (p[0], p[7]))
            cubic::readSeamEight (region, increment, s.left, s.right, lowHalf, highHalf, readLeft, readRight);
        else
            read = false;

        if (read)
        {
            addFirstSamples (grain, readLeft, readRight, age, next, rest);
            age += rest;
            next += rest;
            position = looping ? region.wrap (p[rest]) : p[rest];
            alive = looping || (position >= regionStart && position < lastStart);
        }
    }

    s.position = position;
    s.age = age;
    s.next = next;
    return alive;
}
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
    // A step slower than 1.7 samples a sample spans at most 7 * 1.7 + 4 frames: the sixteen
    // from its first position's frame, less one rising and less thirteen falling, hold its taps.
    g.spanLow = g.spanHigh = 0.0;
    if (cubic::supportsSixteenWayPicks && std::abs (g.increment) <= 1.7)
    {
        g.spanLow = std::max (g.fast.low, 16.0);
        g.spanHigh = std::min (g.fast.high, c.sourceFrames - 16.0);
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
            if (cubic::hasAvx2())
                alive = runEightWide (stretch);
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

void GranularEngine::seedRandom (juce::int64 seed)
{
    for (size_t i = 0; i < impl->voices.size(); ++i)
        impl->voices[i].random.setSeed (seed + (juce::int64) i);
}
} // namespace Quendral
