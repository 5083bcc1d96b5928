#include "engine/OutputLimiter.h"

#include "engine/CubicReadKernels.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define QUENDRAL_LIMITER_VECTORS 1
#else
#define QUENDRAL_LIMITER_VECTORS 0
#endif

namespace Quendral
{
namespace
{
constexpr float gainTolerance = 1.0e-7f;

inline float finiteOrZero (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}

// Target gains are never NaN, so the order in which a minimum is taken cannot show.
float smallestOf (const float* entries, int n) noexcept
{
    float smallest = 1.0f;
    int i = 0;
#if QUENDRAL_LIMITER_VECTORS
    if (n >= 4)
    {
        __m128 m = _mm_loadu_ps (entries);
        for (i = 4; i + 4 <= n; i += 4)
            m = _mm_min_ps (m, _mm_loadu_ps (entries + i));
        m = _mm_min_ps (m, _mm_movehl_ps (m, m));
        m = _mm_min_ss (m, _mm_shuffle_ps (m, m, 1));
        smallest = std::min (smallest, _mm_cvtss_f32 (m));
    }
#endif
    for (; i < n; ++i)
        smallest = std::min (smallest, entries[i]);
    return smallest;
}

// The index of the last entry equal to value, or -1.
int lastIndexOf (const float* entries, int n, float value) noexcept
{
    int end = n;
#if QUENDRAL_LIMITER_VECTORS
    const __m128 wanted = _mm_set1_ps (value);
    for (; end >= 4; end -= 4)
        if (const int mask = _mm_movemask_ps (_mm_cmpeq_ps (_mm_loadu_ps (entries + end - 4), wanted));
            mask != 0)
            return end - 4 + (mask >= 8 ? 3 : mask >= 4 ? 2 : mask >= 2 ? 1 : 0);
#endif
    for (int i = end - 1; i >= 0; --i)
        if (entries[i] == value)
            return i;
    return -1;
}

// out[i] = gains[i] * from[i]; apart so that it vectorises, eight wide where the processor allows.
__attribute__ ((always_inline)) inline void scaleAnyWidth (float* out, const float* gains, const float* from,
                                                           int n) noexcept
{
    for (int i = 0; i < n; ++i)
        out[i] = gains[i] * from[i];
}

void scaleFourWide (float* out, const float* gains, const float* from, int n) noexcept
{
    scaleAnyWidth (out, gains, from, n);
}

#if QUENDRAL_CUBIC_AVX2
__attribute__ ((target ("avx2"))) void scaleEightWide (float* out, const float* gains, const float* from,
                                                       int n) noexcept
{
    scaleAnyWidth (out, gains, from, n);
}

// takeInputs' four-wide step eight at a time, lane for lane the same operations; returns how
// many frames it took.
__attribute__ ((target ("avx2"))) int takeInputsEight (const float* left, const float* right, int n,
                                                       float* inputLeft, float* inputRight,
                                                       float* targetGains) noexcept
{
    const __m256 magnitude = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    const __m256 infinity = _mm256_set1_ps (std::numeric_limits<float>::infinity());
    const __m256 limit = _mm256_set1_ps (OutputLimiter::threshold);
    const __m256 one = _mm256_set1_ps (1.0f);
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m256 rawLeft = _mm256_loadu_ps (left + i);
        const __m256 l =
            _mm256_and_ps (rawLeft, _mm256_cmp_ps (_mm256_and_ps (rawLeft, magnitude), infinity, _CMP_LT_OQ));
        const __m256 rawRight = right != nullptr ? _mm256_loadu_ps (right + i) : l;
        const __m256 r = _mm256_and_ps (
            rawRight, _mm256_cmp_ps (_mm256_and_ps (rawRight, magnitude), infinity, _CMP_LT_OQ));
        const __m256 peak = _mm256_max_ps (_mm256_and_ps (l, magnitude), _mm256_and_ps (r, magnitude));
        const __m256 loud = _mm256_cmp_ps (peak, limit, _CMP_GT_OQ);
        const __m256 below = _mm256_or_ps (_mm256_and_ps (loud, peak), _mm256_andnot_ps (loud, one));
        const __m256 gain =
            _mm256_or_ps (_mm256_and_ps (loud, _mm256_div_ps (limit, below)), _mm256_andnot_ps (loud, one));
        _mm256_storeu_ps (inputLeft + i, l);
        _mm256_storeu_ps (inputRight + i, r);
        _mm256_storeu_ps (targetGains + i, gain);
    }
    return i;
}

// How many whole groups of eight from the start lie at or below the threshold (NaN counts as
// above, as the four-wide test has it).
__attribute__ ((target ("avx2"))) int countBelowThresholdEight (const float* samples, int n) noexcept
{
    const __m256 magnitude = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    const __m256 low = _mm256_set1_ps (OutputLimiter::threshold);
    int i = 0;
    for (; i + 8 <= n; i += 8)
        if (_mm256_movemask_ps (_mm256_cmp_ps (_mm256_and_ps (_mm256_loadu_ps (samples + i), magnitude), low,
                                               _CMP_NLE_UQ)) != 0)
            break;
    return i;
}
#endif

void scale (float* out, const float* gains, const float* from, int n) noexcept
{
#if QUENDRAL_CUBIC_AVX2
    if (cubic::hasAvx2())
    {
        scaleEightWide (out, gains, from, n);
        return;
    }
#endif
    scaleFourWide (out, gains, from, n);
}
} // namespace

void OutputLimiter::prepare (double newSampleRate)
{
    sampleRate = std::max (newSampleRate, 1.0);
    lookahead = std::max (1, (int) std::lround (0.0015 * sampleRate));
    ringLength = lookahead + 1;

    delayLeft.assign ((size_t) ringLength, 0.0f);
    delayRight.assign ((size_t) ringLength, 0.0f);
    gainHistory.assign ((size_t) ringLength, 1.0f);

    releaseCoefficient = (float) std::exp (-1.0 / (0.12 * sampleRate));
    reset();
}

void OutputLimiter::reset() noexcept
{
    std::fill (delayLeft.begin(), delayLeft.end(), 0.0f);
    std::fill (delayRight.begin(), delayRight.end(), 0.0f);
    std::fill (gainHistory.begin(), gainHistory.end(), 1.0f);

    writeIndex = 0;
    windowMinimum = 1.0f;
    windowMinimumAge = ringLength - 1;
    currentGain = 1.0f;
    attackTarget = 1.0f;
    attackCountdown = 0;
    gainReductionDb.store (0.0f, std::memory_order_relaxed);
}

float OutputLimiter::softClip (float x) noexcept
{
    const float a = std::abs (x);
    if (a <= threshold)
        return x;

    const float magnitude = [a]
    {
        if (a >= ceiling)
            return ceiling;

        const float u = (a - threshold) / (ceiling - threshold);
        return threshold + (ceiling - threshold) * (u + u * u - u * u * u);
    }();

    return std::copysign (magnitude, x);
}

// Invariant: windowMinimum is the smallest target gain among the ringLength newest entries
// of the gain history, and windowMinimumAge counts the frames until that entry leaves it.
// Ties keep the newest entry so that the minimum lives as long as possible. Within a chunk
// the history is the chunk's own target gains up to the newest frame, then the ring's older
// entries (the ring takes the chunk's entries once the chunk is done).
void OutputLimiter::rescanWindow (int newest, float& minimum, int& minimumAge) const noexcept
{
    // The window newest first: the chunk's entries up to the newest, then the ring's from the
    // write index back, which may wrap once. Each span's newest entry is its last.
    struct Span
    {
        const float* entries;
        int count;
    };
    const int fromChunk = std::min (newest + 1, ringLength);
    const int fromRing = ringLength - fromChunk;
    const int beforeWrap = std::min (fromRing, writeIndex);
    const Span spans[] = { { targetGains.data() + newest + 1 - fromChunk, fromChunk },
                           { gainHistory.data() + writeIndex - beforeWrap, beforeWrap },
                           { gainHistory.data() + ringLength - (fromRing - beforeWrap),
                             fromRing - beforeWrap } };

    float smallest = 1.0f;
    for (const auto& span : spans)
        smallest = std::min (smallest, smallestOf (span.entries, span.count));

    // No entry below 1: the minimum is 1 and lives the whole window.
    minimum = smallest;
    minimumAge = ringLength - 1;
    if (!(smallest < 1.0f))
        return;

    int back = 0;
    for (const auto& span : spans)
    {
        if (const int last = lastIndexOf (span.entries, span.count, smallest); last >= 0)
        {
            minimumAge = ringLength - 1 - (back + span.count - 1 - last);
            return;
        }
        back += span.count;
    }
}

// An attack ramp started when an entry became the window minimum reaches that gain on the
// frame before the entry leaves the ring; release only ever moves towards the window minimum.
// The state lives in locals here: the gains written out could otherwise alias it.
void OutputLimiter::computeGains (int n) noexcept
{
    float g = currentGain;
    float target = attackTarget;
    int countdown = attackCountdown;
    float minimum = windowMinimum;
    int minimumAge = windowMinimumAge;
    const float release = releaseCoefficient;

    for (int i = 0; i < n; ++i)
    {
        const float newestGain = targetGains[(size_t) i];
        // Without branches: a new minimum is as likely as not on a loud mix.
        const bool newMinimum = newestGain <= minimum;
        minimum = newMinimum ? newestGain : minimum;
        minimumAge = newMinimum ? ringLength - 1 : minimumAge - 1;
        if (minimumAge < 0)
            rescanWindow (i, minimum, minimumAge);

        const float h = minimum;
        if (h < g - gainTolerance)
        {
            if (countdown <= 0 || h < target - gainTolerance)
            {
                int length = lookahead;

                // A deeper peak that arrives while a ramp is still heading for an earlier one must
                // not lift the gain above that earlier target by the time the earlier peak leaves:
                // the new ramp is made steep enough to pass below it.
                if (countdown > 0 && g > target)
                {
                    const double passBelow =
                        (double) countdown * ((double) g - (double) h) / ((double) g - (double) target);
                    length = std::max (1, (int) std::floor (std::min (passBelow, (double) lookahead)));
                }

                countdown = length;
                target = h;
            }
        }
        else if (h > g + gainTolerance)
        {
            countdown = 0;
            target = h;
        }

        // Only a ramp step can leave 0 .. 1: a release step from g towards h, 0 <= g <= h <= 1,
        // lands between them however it rounds (its product never outgrows h - g), so the
        // clamp stays off the release's chain from one frame to the next.
        if (countdown > 0)
        {
            g += (target - g) / (float) countdown;
            --countdown;
            g = std::clamp (g, 0.0f, 1.0f);
        }
        else if (g <= h)
        {
            g = h + (g - h) * release;
        }
        else
        {
            g = h;
        }

        gains[(size_t) i] = g;
    }

    currentGain = g;
    attackTarget = target;
    attackCountdown = countdown;
    windowMinimum = minimum;
    windowMinimumAge = minimumAge;
}

void OutputLimiter::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const int numSamples = buffer.getNumSamples();
    if (buffer.getNumChannels() <= 0 || numSamples <= 0 || gainHistory.empty())
        return;

    // Write pointers drop the buffer's clear flag: the ring still holds audio to let out.
    float* left = buffer.getWritePointer (0);
    float* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr;

    if (isAtRest() && staysBelowThreshold (left, right, numSamples))
        passDelayed (left, right, numSamples);
    else
        limit (left, right, numSamples);

    const float gainDb = 20.0f * std::log10 (std::max (currentGain, 1.0e-9f));
    gainReductionDb.store (std::max (0.0f, -std::max (gainDb, -100.0f)), std::memory_order_relaxed);
}

// Every target gain in the window is 1 (its minimum is), no ramp is under way, and the
// release has come to rest: it reaches 1 itself, or it stops a step below, where the next
// step rounds back onto the same gain. Every sample in the ring entered below the threshold.
bool OutputLimiter::isAtRest() const noexcept
{
    const float g = currentGain;
    return attackCountdown == 0 && windowMinimum == 1.0f && g >= 0.0f && g <= 1.0f &&
           1.0f + (g - 1.0f) * releaseCoefficient == g;
}

// False for a non-finite sample as well.
bool OutputLimiter::staysBelowThreshold (const float* left, const float* right, int numSamples) noexcept
{
    bool below = true;
    for (int i = 0; i < numSamples; ++i)
        below &= std::abs (left[i]) <= threshold;
    if (right != nullptr)
        for (int i = 0; i < numSamples; ++i)
            below &= std::abs (right[i]) <= threshold;
    return below;
}

// At rest and below the threshold, limit() would only delay and scale by the resting gain:
// each new target gain is 1, the gain stays, and the soft clipper passes what it gets.
void OutputLimiter::passDelayed (float* left, float* right, int numSamples) noexcept
{
    const float gain = currentGain;
    gains.fill (gain);

    for (int from = 0; from < numSamples; from += chunkSize)
    {
        const int n = std::min (chunkSize, numSamples - from);
        float* chunkLeft = left + from;
        float* chunkRight = right != nullptr ? right + from : nullptr;
        std::copy_n (chunkLeft, n, inputLeft.data());
        std::copy_n (chunkRight != nullptr ? chunkRight : chunkLeft, n, inputRight.data());
        emitDelayed (chunkLeft, chunkRight, n);
    }

    windowMinimumAge = ringLength - 1;
    if (1.0f > gain + gainTolerance)
        attackTarget = 1.0f;
}

// Invariant: only the gain computer runs sample by sample; the inputs' target gains before it,
// the delay line and the soft clipper after it take whole spans, with the scalar operations.
void OutputLimiter::limit (float* left, float* right, int numSamples) noexcept
{
    for (int from = 0; from < numSamples; from += chunkSize)
    {
        const int n = std::min (chunkSize, numSamples - from);
        float* chunkLeft = left + from;
        float* chunkRight = right != nullptr ? right + from : nullptr;
        takeInputs (chunkLeft, chunkRight, n);
        computeGains (n);
        writeRing (gainHistory.data(), targetGains.data(), n);
        emitDelayed (chunkLeft, chunkRight, n);

        softClipInPlace (chunkLeft, n);
        if (chunkRight != nullptr)
            softClipInPlace (chunkRight, n);
    }
}

// Frame i of a chunk lets out the input of lookahead frames before it, scaled by gains[i]: the
// ring's entries for the first frames, the chunk's own inputs after them. The ring then takes
// the chunk's inputs, and the write index moves on by the chunk.
void OutputLimiter::emitDelayed (float* left, float* right, int n) noexcept
{
    const int fromRing = std::min (n, lookahead);
    const int readIndex = writeIndex + 1 == ringLength ? 0 : writeIndex + 1;
    const int beforeWrap = std::min (fromRing, ringLength - readIndex);

    const auto emit = [&] (float* out, const float* ring, const float* inputs)
    {
        const float* g = gains.data();
        scale (out, g, ring + readIndex, beforeWrap);
        scale (out + beforeWrap, g + beforeWrap, ring, fromRing - beforeWrap);
        if (n > lookahead)
            scale (out + lookahead, g + lookahead, inputs, n - lookahead);
    };

    emit (left, delayLeft.data(), inputLeft.data());
    if (right != nullptr)
        emit (right, delayRight.data(), inputRight.data());

    writeRing (delayLeft.data(), inputLeft.data(), n);
    writeRing (delayRight.data(), inputRight.data(), n);
    writeIndex = (writeIndex + n) % ringLength;
}

// The ring's slots from the write index on take the chunk's entries; only the last ringLength
// of them survive. The write index itself is left for the caller.
void OutputLimiter::writeRing (float* ring, const float* entries, int n) const noexcept
{
    const int skipped = std::max (0, n - ringLength);
    int slot = (writeIndex + skipped) % ringLength;
    for (int i = skipped; i < n;)
    {
        const int run = std::min (n - i, ringLength - slot);
        std::copy_n (entries + i, run, ring + slot);
        i += run;
        slot = 0;
    }
}

// Non-finite inputs count as silence; the target gain brings the louder channel to the
// threshold (threshold / peak above it, 1 below).
void OutputLimiter::takeInputs (const float* left, const float* right, int n) noexcept
{
    int i = 0;
#if QUENDRAL_CUBIC_AVX2
    if (cubic::hasAvx2())
        i = takeInputsEight (left, right, n, inputLeft.data(), inputRight.data(), targetGains.data());
#endif
#if QUENDRAL_LIMITER_VECTORS
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 infinity = _mm_set1_ps (std::numeric_limits<float>::infinity());
    const __m128 limit = _mm_set1_ps (threshold);
    const auto finite = [&] (__m128 x)
    { return _mm_and_ps (x, _mm_cmplt_ps (_mm_and_ps (x, magnitude), infinity)); };

    for (; i + 4 <= n; i += 4)
    {
        const __m128 l = finite (_mm_loadu_ps (left + i));
        const __m128 r = right != nullptr ? finite (_mm_loadu_ps (right + i)) : l;
        const __m128 peak = _mm_max_ps (_mm_and_ps (l, magnitude), _mm_and_ps (r, magnitude));
        const __m128 loud = _mm_cmpgt_ps (peak, limit);
        const __m128 one = _mm_set1_ps (1.0f);
        const __m128 below = _mm_or_ps (_mm_and_ps (loud, peak), _mm_andnot_ps (loud, one));
        const __m128 gain =
            _mm_or_ps (_mm_and_ps (loud, _mm_div_ps (limit, below)), _mm_andnot_ps (loud, one));
        _mm_storeu_ps (inputLeft.data() + i, l);
        _mm_storeu_ps (inputRight.data() + i, r);
        _mm_storeu_ps (targetGains.data() + i, gain);
    }
#endif
    for (; i < n; ++i)
    {
        const float l = finiteOrZero (left[i]);
        const float r = right != nullptr ? finiteOrZero (right[i]) : l;
        const float peak = std::max (std::abs (l), std::abs (r));
        inputLeft[(size_t) i] = l;
        inputRight[(size_t) i] = r;
        targetGains[(size_t) i] = peak > threshold ? threshold / peak : 1.0f;
    }
}

void OutputLimiter::softClipInPlace (float* samples, int n) noexcept
{
#if QUENDRAL_CUBIC_AVX2
    // Eight at a time only to find the stretches that pass unchanged; a group that needs
    // bending is bent by the four-wide code below.
    if (cubic::hasAvx2())
    {
        for (int from = 0; from < n;)
        {
            const int unchanged = countBelowThresholdEight (samples + from, n - from);
            from += unchanged;
            const int bent = std::min (8, n - from);
            softClipFourWide (samples + from, bent);
            from += bent;
        }
        return;
    }
#endif
    softClipFourWide (samples, n);
}

void OutputLimiter::softClipFourWide (float* samples, int n) noexcept
{
    int i = 0;
#if QUENDRAL_LIMITER_VECTORS
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 low = _mm_set1_ps (threshold), high = _mm_set1_ps (ceiling);
    const __m128 span = _mm_set1_ps (ceiling - threshold);
    for (; i + 4 <= n; i += 4)
    {
        const __m128 x = _mm_loadu_ps (samples + i);
        const __m128 a = _mm_and_ps (x, magnitude);
        if (_mm_movemask_ps (_mm_cmpgt_ps (a, low)) == 0)
            continue; // the usual case: all four pass unchanged

        const __m128 u = _mm_div_ps (_mm_sub_ps (a, low), span);
        const __m128 uu = _mm_mul_ps (u, u);
        const __m128 bent =
            _mm_add_ps (low, _mm_mul_ps (span, _mm_sub_ps (_mm_add_ps (u, uu), _mm_mul_ps (uu, u))));
        const __m128 atCeiling = _mm_cmpge_ps (a, high);
        const __m128 shaped = _mm_or_ps (_mm_and_ps (atCeiling, high), _mm_andnot_ps (atCeiling, bent));
        const __m128 withSign = _mm_or_ps (_mm_andnot_ps (magnitude, x), shaped);
        const __m128 pass = _mm_cmple_ps (a, low);
        _mm_storeu_ps (samples + i, _mm_or_ps (_mm_and_ps (pass, x), _mm_andnot_ps (pass, withSign)));
    }
#endif
    for (; i < n; ++i)
        samples[i] = softClip (samples[i]);
}
} // namespace Quendral
