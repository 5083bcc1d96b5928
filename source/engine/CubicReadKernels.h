#pragma once

#include "engine/PlaybackRegion.h"

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#include <xmmintrin.h>
#define QUENDRAL_CUBIC_VECTORS 1
#else
#define QUENDRAL_CUBIC_VECTORS 0
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace Quendral::cubic
{
// The positions between which a region read is a plain cubic read with all four taps inside the
// region (low <= p < high), and those whose seam read has both of its taps inside (seamLow <= p
// < seamHigh), for reads heading the way of increment.
struct FastRanges
{
    double low = 0.0, high = 0.0, seamLow = 0.0, seamHigh = 0.0;
};

inline FastRanges fastRanges (const PlaybackRegion& r, double increment) noexcept
{
    FastRanges f { (double) r.start + 1.0, (double) r.end - 2.0, 0.0, 0.0 };
    if (r.looping && r.crossfadeLength > 0 && r.crossfadeLength < r.end - r.start)
    {
        const auto fade = (double) r.crossfadeLength;
        if (increment >= 0.0)
        {
            f.high = std::min (f.high, (double) r.end - fade);
            f.seamLow = (double) r.end - fade + 1.0;
            f.seamHigh = (double) r.end - 2.0;
        }
        else
        {
            f.low = std::max (f.low, (double) r.start + fade);
            f.seamLow = (double) r.start + 1.0;
            f.seamHigh = (double) r.start + fade - 2.0;
        }
    }
    return f;
}

// How many more increments a read starting at position certainly stays inside [from, below), so
// that its range checks can be skipped: the running sum of the increments strays from
// position + n * increment by at most n half ulps, far less than the margin of two increments
// kept while positions stay below 2^32. 0 where that cannot be promised.
inline double stepsWithin (double position, double increment, double from, double below) noexcept
{
    const double step = std::abs (increment);
    if (!(step > 1.0e-3) || !(position >= from && position < below) || !(position < 4294967296.0))
        return 0.0;

    return std::max (0.0, std::floor ((increment >= 0.0 ? below - position : position - from) / step) - 2.0);
}

// A position advanced by repeated additions of one increment, p += increment, stays exactly
// position + k * stride while every sum stays in the binade [2^(e-1), 2^e) of position: there
// every double is a multiple of one spacing u, so each sum rounds only the increment, to the
// same multiple of u, the stride. An increment halfway between two multiples would round by
// the parity of p instead, and is refused. Returns how many additions from position keep to
// that, 0 where none can be promised, and sets stride.
inline int exactStrideSteps (double position, double increment, double& stride) noexcept
{
    if (!(position >= 1.0 && position < 4294967296.0) || !std::isfinite (increment))
        return 0;

    // position is normal and at least 1: its exponent field is its binade, read without libm.
    std::uint64_t bits = 0;
    std::memcpy (&bits, &position, sizeof bits);
    const auto powerOfTwo = [] (std::uint64_t field)
    {
        double x = 0.0;
        const std::uint64_t b = field << 52;
        std::memcpy (&x, &b, sizeof x);
        return x;
    };
    const std::uint64_t field = (bits >> 52) & 0x7ff;
    const double bottom = powerOfTwo (field), top = 2.0 * bottom, spacing = powerOfTwo (field - 52);
    const double first = position + increment;
    if (!(first >= bottom && first < top))
        return 0;

    stride = first - position; // exact: both lie within a factor of two
    if (stride == 0.0 || std::abs (increment - stride) == 0.5 * spacing)
        return 0;

    const double room = stride > 0.0 ? (top - position) / stride : (position - bottom) / -stride;
    return room >= 3.0 ? (int) std::min (std::floor (room) - 2.0, 1.0e9) : 0;
}

#if QUENDRAL_CUBIC_VECTORS
// Four reads at a time with exactly the operations of readRegionFrame and its helpers, in the
// same order, so that the vector result is bit-identical to the scalar one.

// The cubic taps of four positions: the indices and the four Catmull-Rom weights.
struct FourTaps
{
    alignas (16) int at[4];
    __m128 wBefore, wAt, wAfter, wAfterNext;
};

inline void locateFour (__m128d p01, __m128d p23, FourTaps& taps) noexcept
{
    const __m128i i01 = _mm_cvttpd_epi32 (p01), i23 = _mm_cvttpd_epi32 (p23);
    const __m128 t = _mm_movelh_ps (_mm_cvtpd_ps (_mm_sub_pd (p01, _mm_cvtepi32_pd (i01))),
                                    _mm_cvtpd_ps (_mm_sub_pd (p23, _mm_cvtepi32_pd (i23))));
    _mm_store_si128 ((__m128i*) taps.at, _mm_unpacklo_epi64 (i01, i23));

    const __m128 tt = _mm_mul_ps (t, t);
    const __m128 half = _mm_set1_ps (0.5f);
    const __m128 one = _mm_set1_ps (1.0f);
    taps.wBefore = _mm_mul_ps (
        t, _mm_sub_ps (_mm_mul_ps (t, _mm_add_ps (_mm_mul_ps (_mm_set1_ps (-0.5f), t), one)), half));
    taps.wAt = _mm_add_ps (
        _mm_mul_ps (tt, _mm_sub_ps (_mm_mul_ps (_mm_set1_ps (1.5f), t), _mm_set1_ps (2.5f))), one);
    taps.wAfter = _mm_mul_ps (
        t, _mm_add_ps (_mm_mul_ps (t, _mm_add_ps (_mm_mul_ps (_mm_set1_ps (-1.5f), t), _mm_set1_ps (2.0f))),
                       half));
    taps.wAfterNext = _mm_mul_ps (tt, _mm_sub_ps (_mm_mul_ps (half, t), half));
}

inline __m128 readFour (const float* data, const FourTaps& taps) noexcept
{
    __m128 r0 = _mm_loadu_ps (data + taps.at[0] - 1);
    __m128 r1 = _mm_loadu_ps (data + taps.at[1] - 1);
    __m128 r2 = _mm_loadu_ps (data + taps.at[2] - 1);
    __m128 r3 = _mm_loadu_ps (data + taps.at[3] - 1);
    _MM_TRANSPOSE4_PS (r0, r1, r2, r3); // r0: the taps before, r1: at, r2: after, r3: after next
    return _mm_add_ps (_mm_add_ps (_mm_add_ps (_mm_mul_ps (taps.wBefore, r0), _mm_mul_ps (taps.wAt, r1)),
                                   _mm_mul_ps (taps.wAfter, r2)),
                       _mm_mul_ps (taps.wAfterNext, r3));
}

// Plain reads of both channels; a null right channel repeats the left.
inline void readPlainFour (const float* left, const float* right, __m128d p01, __m128d p23, __m128& outLeft,
                           __m128& outRight) noexcept
{
    FourTaps taps;
    locateFour (p01, p23, taps);
    outLeft = readFour (left, taps);
    outRight = right != nullptr ? readFour (right, taps) : outLeft;
}

// Seam reads: the read at p crossfades with its partner across the loop point, as
// detail::planRegionRead and readRegionFrame do it.
inline void readSeamFour (const PlaybackRegion& r, double increment, const float* left, const float* right,
                          __m128d p01, __m128d p23, __m128& outLeft, __m128& outRight) noexcept
{
    const __m128d first = _mm_set1_pd ((double) r.start);
    const __m128d last = _mm_set1_pd ((double) r.end);
    const __m128d fade = _mm_set1_pd ((double) r.crossfadeLength);

    __m128d q01, q23, x01, x23;
    if (increment >= 0.0)
    {
        const __m128d tailStart = _mm_sub_pd (last, fade);
        const __m128d into01 = _mm_sub_pd (p01, tailStart), into23 = _mm_sub_pd (p23, tailStart);
        q01 = _mm_add_pd (first, into01);
        q23 = _mm_add_pd (first, into23);
        x01 = _mm_div_pd (into01, fade);
        x23 = _mm_div_pd (into23, fade);
    }
    else
    {
        const __m128d headEnd = _mm_add_pd (first, fade);
        const __m128d tailStart = _mm_sub_pd (last, fade);
        q01 = _mm_add_pd (_mm_sub_pd (p01, first), tailStart);
        q23 = _mm_add_pd (_mm_sub_pd (p23, first), tailStart);
        x01 = _mm_div_pd (_mm_sub_pd (headEnd, p01), fade);
        x23 = _mm_div_pd (_mm_sub_pd (headEnd, p23), fade);
    }

    const __m128d zero = _mm_setzero_pd(), unit = _mm_set1_pd (1.0);
    const __m128 f = _mm_movelh_ps (_mm_cvtpd_ps (_mm_min_pd (_mm_max_pd (x01, zero), unit)),
                                    _mm_cvtpd_ps (_mm_min_pd (_mm_max_pd (x23, zero), unit)));
    const __m128 x =
        _mm_mul_ps (_mm_mul_ps (_mm_sub_ps (_mm_set1_ps (3.0f), _mm_mul_ps (_mm_set1_ps (2.0f), f)), f), f);

    const __m128 shape = _mm_set1_ps (r.equalPowerMix);
    const __m128 rest = _mm_sub_ps (_mm_set1_ps (1.0f), x);
    const __m128 gainA = _mm_add_ps (rest, _mm_mul_ps (shape, _mm_sub_ps (_mm_sqrt_ps (rest), rest)));
    const __m128 gainB = _mm_add_ps (x, _mm_mul_ps (shape, _mm_sub_ps (_mm_sqrt_ps (x), x)));

    FourTaps a, b;
    locateFour (p01, p23, a);
    locateFour (q01, q23, b);
    const __m128 aLeft = readFour (left, a), bLeft = readFour (left, b);
    const __m128 aRight = right != nullptr ? readFour (right, a) : aLeft;
    const __m128 bRight = right != nullptr ? readFour (right, b) : bLeft;
    outLeft = _mm_add_ps (_mm_mul_ps (aLeft, gainA), _mm_mul_ps (bLeft, gainB));
    outRight = _mm_add_ps (_mm_mul_ps (aRight, gainA), _mm_mul_ps (bRight, gainB));
}
#endif
} // namespace Quendral::cubic

#if QUENDRAL_CUBIC_VECTORS && (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#include <immintrin.h>
#define QUENDRAL_CUBIC_AVX2 1
#else
#define QUENDRAL_CUBIC_AVX2 0
#endif

#if QUENDRAL_CUBIC_AVX2
// Eight-wide forms of the plain and seam reads for processors with AVX2, chosen at run time;
// compiled without FMA so that every rounding matches the scalar path.
namespace Quendral::cubic
{
inline bool cpuSupportsAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}

// Settled during static initialisation, so the audio thread never meets a guarded first use.
inline const bool supportsAvx2 = cpuSupportsAvx2();

inline bool hasAvx2() noexcept
{
    return supportsAvx2;
}

// positions[k] = first + k * stride for k < count, four at a time: the caller promises (see
// exactStrideSteps) that these are exact, so they equal the running sum.
__attribute__ ((target ("avx2"))) inline void fillStridedPositions (double* positions, int count,
                                                                    double first, double stride) noexcept
{
    const __m256d lanes = _mm256_set_pd (3.0 * stride, 2.0 * stride, stride, 0.0);
    const double fourStrides = 4.0 * stride;
    int k = 0;
    double base = first;
    for (; k + 4 <= count; k += 4, base += fourStrides)
        _mm256_storeu_pd (positions + k, _mm256_add_pd (_mm256_set1_pd (base), lanes));
    for (; k < count; ++k)
        positions[k] = first + (double) k * stride;
}

__attribute__ ((target ("avx2"))) inline __m256 tapsOfTwo (const float* data, int first, int second) noexcept
{
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (data + first - 1)),
                                 _mm_loadu_ps (data + second - 1), 1);
}

struct EightTaps
{
    alignas (32) int at[8];
    __m256 wBefore, wAt, wAfter, wAfterNext;
};

// Returns the indices that it also stores in taps.at.
__attribute__ ((target ("avx2"))) inline __m256i locateEight (__m256d low, __m256d high,
                                                              EightTaps& taps) noexcept
{
    const __m128i iLow = _mm256_cvttpd_epi32 (low), iHigh = _mm256_cvttpd_epi32 (high);
    const __m256 t = _mm256_insertf128_ps (
        _mm256_castps128_ps256 (_mm256_cvtpd_ps (_mm256_sub_pd (low, _mm256_cvtepi32_pd (iLow)))),
        _mm256_cvtpd_ps (_mm256_sub_pd (high, _mm256_cvtepi32_pd (iHigh))), 1);
    _mm_store_si128 ((__m128i*) taps.at, iLow);
    _mm_store_si128 ((__m128i*) (taps.at + 4), iHigh);

    const __m256 tt = _mm256_mul_ps (t, t);
    const __m256 half = _mm256_set1_ps (0.5f);
    const __m256 one = _mm256_set1_ps (1.0f);
    taps.wBefore = _mm256_mul_ps (
        t, _mm256_sub_ps (_mm256_mul_ps (t, _mm256_add_ps (_mm256_mul_ps (_mm256_set1_ps (-0.5f), t), one)),
                          half));
    taps.wAt = _mm256_add_ps (
        _mm256_mul_ps (tt, _mm256_sub_ps (_mm256_mul_ps (_mm256_set1_ps (1.5f), t), _mm256_set1_ps (2.5f))),
        one);
    taps.wAfter = _mm256_mul_ps (
        t, _mm256_add_ps (_mm256_mul_ps (t, _mm256_add_ps (_mm256_mul_ps (_mm256_set1_ps (-1.5f), t),
                                                           _mm256_set1_ps (2.0f))),
                          half));
    taps.wAfterNext = _mm256_mul_ps (tt, _mm256_sub_ps (_mm256_mul_ps (half, t), half));
    return _mm256_inserti128_si256 (_mm256_castsi128_si256 (iLow), iHigh, 1);
}

__attribute__ ((target ("avx2"))) inline __m256 readEight (const float* data, const EightTaps& taps) noexcept
{
    // Lane k of the low half holds sample k, of the high half sample k + 4; the in-lane
    // transpose then leaves one tap per register.
    const int* at = taps.at;
    const __m256 r0 = tapsOfTwo (data, at[0], at[4]), r1 = tapsOfTwo (data, at[1], at[5]);
    const __m256 r2 = tapsOfTwo (data, at[2], at[6]), r3 = tapsOfTwo (data, at[3], at[7]);
    const __m256 t0 = _mm256_unpacklo_ps (r0, r1), t1 = _mm256_unpackhi_ps (r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps (r2, r3), t3 = _mm256_unpackhi_ps (r2, r3);
    const __m256 before = _mm256_shuffle_ps (t0, t2, 0x44), on = _mm256_shuffle_ps (t0, t2, 0xee);
    const __m256 after = _mm256_shuffle_ps (t1, t3, 0x44), afterNext = _mm256_shuffle_ps (t1, t3, 0xee);
    return _mm256_add_ps (
        _mm256_add_ps (_mm256_add_ps (_mm256_mul_ps (taps.wBefore, before), _mm256_mul_ps (taps.wAt, on)),
                       _mm256_mul_ps (taps.wAfter, after)),
        _mm256_mul_ps (taps.wAfterNext, afterNext));
}

// Plain reads of both channels at the positions low (samples 0 .. 3) and high (4 .. 7).
__attribute__ ((target ("avx2"))) inline void readPlainEight (const float* left, const float* right,
                                                              __m256d low, __m256d high, __m256& outLeft,
                                                              __m256& outRight) noexcept
{
    EightTaps taps;
    locateEight (low, high, taps);
    outLeft = readEight (left, taps);
    outRight = right != nullptr ? readEight (right, taps) : outLeft;
}

// Seam reads eight at a time, with readSeamFour's operations.
__attribute__ ((target ("avx2"))) inline void readSeamEight (const PlaybackRegion& r, double increment,
                                                             const float* left, const float* right,
                                                             __m256d low, __m256d high, __m256& outLeft,
                                                             __m256& outRight) noexcept
{
    const __m256d first = _mm256_set1_pd ((double) r.start);
    const __m256d last = _mm256_set1_pd ((double) r.end);
    const __m256d fade = _mm256_set1_pd ((double) r.crossfadeLength);

    __m256d qLow, qHigh, xLow, xHigh;
    if (increment >= 0.0)
    {
        const __m256d tailStart = _mm256_sub_pd (last, fade);
        const __m256d intoLow = _mm256_sub_pd (low, tailStart), intoHigh = _mm256_sub_pd (high, tailStart);
        qLow = _mm256_add_pd (first, intoLow);
        qHigh = _mm256_add_pd (first, intoHigh);
        xLow = _mm256_div_pd (intoLow, fade);
        xHigh = _mm256_div_pd (intoHigh, fade);
    }
    else
    {
        const __m256d headEnd = _mm256_add_pd (first, fade);
        const __m256d tailStart = _mm256_sub_pd (last, fade);
        qLow = _mm256_add_pd (_mm256_sub_pd (low, first), tailStart);
        qHigh = _mm256_add_pd (_mm256_sub_pd (high, first), tailStart);
        xLow = _mm256_div_pd (_mm256_sub_pd (headEnd, low), fade);
        xHigh = _mm256_div_pd (_mm256_sub_pd (headEnd, high), fade);
    }

    const __m256d zero = _mm256_setzero_pd(), unit = _mm256_set1_pd (1.0);
    const __m256 f = _mm256_insertf128_ps (
        _mm256_castps128_ps256 (_mm256_cvtpd_ps (_mm256_min_pd (_mm256_max_pd (xLow, zero), unit))),
        _mm256_cvtpd_ps (_mm256_min_pd (_mm256_max_pd (xHigh, zero), unit)), 1);
    const __m256 x = _mm256_mul_ps (
        _mm256_mul_ps (_mm256_sub_ps (_mm256_set1_ps (3.0f), _mm256_mul_ps (_mm256_set1_ps (2.0f), f)), f),
        f);

    const __m256 shape = _mm256_set1_ps (r.equalPowerMix);
    const __m256 rest = _mm256_sub_ps (_mm256_set1_ps (1.0f), x);
    const __m256 gainA =
        _mm256_add_ps (rest, _mm256_mul_ps (shape, _mm256_sub_ps (_mm256_sqrt_ps (rest), rest)));
    const __m256 gainB = _mm256_add_ps (x, _mm256_mul_ps (shape, _mm256_sub_ps (_mm256_sqrt_ps (x), x)));

    EightTaps a, b;
    locateEight (low, high, a);
    locateEight (qLow, qHigh, b);
    const __m256 aLeft = readEight (left, a), bLeft = readEight (left, b);
    const __m256 aRight = right != nullptr ? readEight (right, a) : aLeft;
    const __m256 bRight = right != nullptr ? readEight (right, b) : bLeft;
    outLeft = _mm256_add_ps (_mm256_mul_ps (aLeft, gainA), _mm256_mul_ps (bLeft, gainB));
    outRight = _mm256_add_ps (_mm256_mul_ps (aRight, gainA), _mm256_mul_ps (bRight, gainB));
}
} // namespace Quendral::cubic
#endif
