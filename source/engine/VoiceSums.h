#pragma once

#include "engine/CubicReadKernels.h"

namespace Quendral
{
// Adds one voice's reads into a chunk's sums over [from, to):
// sum[k] += ((envelope[k] * velocity) * voiceGain) * read[k], both channels. Eight at a time
// where AVX2 runs, with the scalar operations in their order and no FMA, so every path gives
// the same sums.
struct VoiceSums
{
    float* sumLeft;
    float* sumRight;

    void add (const float* envelopes, const float* readLeft, const float* readRight, float velocity,
              float voiceGain, int from, int to) const noexcept
    {
        int k = from;
#if QUENDRAL_CUBIC_AVX2
        if (cubic::hasAvx2())
            k = addEight (envelopes, readLeft, readRight, velocity, voiceGain, from, to);
#endif
        for (; k < to; ++k)
        {
            const float gain = envelopes[k] * velocity * voiceGain;
            sumLeft[k] += gain * readLeft[k];
            sumRight[k] += gain * readRight[k];
        }
    }

private:
#if QUENDRAL_CUBIC_AVX2
    __attribute__ ((target ("avx2"))) int addEight (const float* envelopes, const float* readLeft,
                                                    const float* readRight, float velocity, float voiceGain,
                                                    int from, int to) const noexcept
    {
        const __m256 v = _mm256_set1_ps (velocity), g = _mm256_set1_ps (voiceGain);
        int k = from;
        for (; k + 8 <= to; k += 8)
        {
            const __m256 gain = _mm256_mul_ps (_mm256_mul_ps (_mm256_loadu_ps (envelopes + k), v), g);
            _mm256_storeu_ps (sumLeft + k,
                              _mm256_add_ps (_mm256_loadu_ps (sumLeft + k),
                                             _mm256_mul_ps (gain, _mm256_loadu_ps (readLeft + k))));
            _mm256_storeu_ps (sumRight + k,
                              _mm256_add_ps (_mm256_loadu_ps (sumRight + k),
                                             _mm256_mul_ps (gain, _mm256_loadu_ps (readRight + k))));
        }
        return k;
    }
#endif
};
} // namespace Quendral
