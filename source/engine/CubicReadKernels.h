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
