#include "engine/LayerDelay.h"

#include "engine/CubicReadKernels.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include <emmintrin.h>

namespace Quendral
{
namespace
{
float finiteOr (float value, float fallback) noexcept
{
    return std::isfinite (value) ? value : fallback;
}

// The feedback saturation: tanh of four values within 3 ulp of the library's, through
// tanh |x| = -expm1 (-2 |x|) / (expm1 (-2 |x|) + 2), with expm1 after a reduction by ln 2 as a
// Taylor series to r^8 (|r| <= ln 2 / 2); |x| past 9 is 1 in single precision. Every lane runs
// the same operations, so one value alone gives what it gives among four. NaN stays NaN.
// Its constants, shared by the four- and eight-wide forms so that both keep the same bits.
namespace tanhTerms
{
constexpr float largest = 9.0f; // |x| past it is 1
constexpr float log2e = 1.44269504f, ln2High = 0.693145752f, ln2Low = 1.42860677e-6f;
constexpr float lastTaylor = 1.0f / 40320.0f; // 1 / 8!
constexpr float taylor[] { 1.0f / 5040.0f, 1.0f / 720.0f, 1.0f / 120.0f, 1.0f / 24.0f, 1.0f / 6.0f, 0.5f };
} // namespace tanhTerms

inline __m128 saturateFour (__m128 x) noexcept
{
    const __m128 signBit = _mm_set1_ps (-0.0f);
    const __m128 a = _mm_min_ps (_mm_andnot_ps (signBit, x), _mm_set1_ps (tanhTerms::largest));
    const __m128 y = _mm_mul_ps (_mm_set1_ps (-2.0f), a);
    const __m128i k =
        _mm_cvttps_epi32 (_mm_sub_ps (_mm_mul_ps (y, _mm_set1_ps (tanhTerms::log2e)), _mm_set1_ps (0.5f)));
    const __m128 kf = _mm_cvtepi32_ps (k);
    const __m128 r = _mm_sub_ps (_mm_sub_ps (y, _mm_mul_ps (kf, _mm_set1_ps (tanhTerms::ln2High))),
                                 _mm_mul_ps (kf, _mm_set1_ps (tanhTerms::ln2Low)));

    __m128 q = _mm_set1_ps (tanhTerms::lastTaylor);
    for (const float c : tanhTerms::taylor)
        q = _mm_add_ps (_mm_set1_ps (c), _mm_mul_ps (r, q));
    const __m128 expm1r = _mm_add_ps (r, _mm_mul_ps (_mm_mul_ps (r, r), q));

    const __m128 scale = _mm_castsi128_ps (_mm_slli_epi32 (_mm_add_epi32 (k, _mm_set1_epi32 (127)), 23));
    const __m128 t = _mm_add_ps (_mm_mul_ps (scale, expm1r), _mm_sub_ps (scale, _mm_set1_ps (1.0f)));
    const __m128 z = _mm_div_ps (_mm_sub_ps (_mm_setzero_ps(), t), _mm_add_ps (t, _mm_set1_ps (2.0f)));
    const __m128 signed_ = _mm_or_ps (_mm_andnot_ps (signBit, z), _mm_and_ps (signBit, x));

    const __m128 isNaN = _mm_cmpunord_ps (x, x);
    return _mm_or_ps (_mm_and_ps (isNaN, x), _mm_andnot_ps (isNaN, signed_));
}

float saturate (float x) noexcept
{
    return _mm_cvtss_f32 (saturateFour (_mm_set_ss (x)));
}

// saturate, then a non-finite result becomes 0, four at a time.
inline __m128 saturateFourFinite (__m128 x) noexcept
{
    const __m128 s = saturateFour (x);
    return _mm_and_ps (s, _mm_cmpeq_ps (_mm_sub_ps (s, s), _mm_setzero_ps()));
}

void saturateFiniteFourWide (const float* from, float* to, int n) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps (to + i, saturateFourFinite (_mm_loadu_ps (from + i)));
    for (; i < n; ++i)
        to[i] = finiteOr (saturate (from[i]), 0.0f);
}

#if QUENDRAL_CUBIC_AVX2
// saturateFourFinite eight at a time: the same operations lane by lane, so the same bits.
__attribute__ ((target ("avx2"))) inline __m256 saturateEightFinite (__m256 x) noexcept
{
    const __m256 signBit = _mm256_set1_ps (-0.0f);
    const __m256 a = _mm256_min_ps (_mm256_andnot_ps (signBit, x), _mm256_set1_ps (tanhTerms::largest));
    const __m256 y = _mm256_mul_ps (_mm256_set1_ps (-2.0f), a);
    const __m256i k = _mm256_cvttps_epi32 (
        _mm256_sub_ps (_mm256_mul_ps (y, _mm256_set1_ps (tanhTerms::log2e)), _mm256_set1_ps (0.5f)));
    const __m256 kf = _mm256_cvtepi32_ps (k);
    const __m256 r =
        _mm256_sub_ps (_mm256_sub_ps (y, _mm256_mul_ps (kf, _mm256_set1_ps (tanhTerms::ln2High))),
                       _mm256_mul_ps (kf, _mm256_set1_ps (tanhTerms::ln2Low)));

    __m256 q = _mm256_set1_ps (tanhTerms::lastTaylor);
    for (const float c : tanhTerms::taylor)
        q = _mm256_add_ps (_mm256_set1_ps (c), _mm256_mul_ps (r, q));
    const __m256 expm1r = _mm256_add_ps (r, _mm256_mul_ps (_mm256_mul_ps (r, r), q));

    const __m256 scale =
        _mm256_castsi256_ps (_mm256_slli_epi32 (_mm256_add_epi32 (k, _mm256_set1_epi32 (127)), 23));
    const __m256 t =
        _mm256_add_ps (_mm256_mul_ps (scale, expm1r), _mm256_sub_ps (scale, _mm256_set1_ps (1.0f)));
    const __m256 z =
        _mm256_div_ps (_mm256_sub_ps (_mm256_setzero_ps(), t), _mm256_add_ps (t, _mm256_set1_ps (2.0f)));
    const __m256 signed_ = _mm256_or_ps (_mm256_andnot_ps (signBit, z), _mm256_and_ps (signBit, x));

    const __m256 isNaN = _mm256_cmp_ps (x, x, _CMP_UNORD_Q);
    const __m256 s = _mm256_or_ps (_mm256_and_ps (isNaN, x), _mm256_andnot_ps (isNaN, signed_));
    return _mm256_and_ps (s, _mm256_cmp_ps (_mm256_sub_ps (s, s), _mm256_setzero_ps(), _CMP_EQ_OQ));
}

__attribute__ ((target ("avx2"))) void saturateFiniteEightWide (const float* from, float* to, int n) noexcept
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps (to + i, saturateEightFinite (_mm256_loadu_ps (from + i)));
    saturateFiniteFourWide (from + i, to + i, n - i);
}
#endif

// What the lines take in: saturated, and a non-finite value (which would otherwise circulate
// for good) as 0. Every lane runs the same operations, so the width never shows.
void saturateFinite (const float* from, float* to, int n) noexcept
{
#if QUENDRAL_CUBIC_AVX2
    if (cubic::hasAvx2())
    {
        saturateFiniteEightWide (from, to, n);
        return;
    }
#endif
    saturateFiniteFourWide (from, to, n);
}

// A stretch of frames with held settings between the ends of the line: the delayed reads are
// plain arrays at one fraction.
struct HeldRun
{
    const float *fromLeft, *fromRight, *crossLeft, *crossRight;
    float *outLeft, *outRight, *takeLeft, *takeRight;
    int run;
    float fraction, feedback, mix;
};

// The fields are taken into locals first: a store through one of the run's pointers could
// otherwise be the run itself, and no loop would vectorise.
template <bool stereo> __attribute__ ((always_inline)) inline void readAndMix (const HeldRun& r) noexcept
{
    const float* fromLeft = r.fromLeft;
    const float* fromRight = r.fromRight;
    const float* crossLeft = r.crossLeft;
    const float* crossRight = r.crossRight;
    float* outLeft = r.outLeft;
    float* outRight = r.outRight;
    float* takeLeft = r.takeLeft;
    float* takeRight = r.takeRight;
    const int run = r.run;
    const float fraction = r.fraction, feedback = r.feedback, mix = r.mix;

    for (int k = 0; k < run; ++k)
    {
        const float delayedLeft = fromLeft[k] + (fromLeft[k + 1] - fromLeft[k]) * fraction;
        const float crossedLeft = crossLeft[k] + (crossLeft[k + 1] - crossLeft[k]) * fraction;
        const float crossedRight = crossRight[k] + (crossRight[k + 1] - crossRight[k]) * fraction;
        const float inLeft = outLeft[k];
        const float inRight = stereo ? outRight[k] : inLeft;
        takeLeft[k] = feedback * crossedLeft + inLeft;
        takeRight[k] = feedback * crossedRight + inRight;
        outLeft[k] = mix * delayedLeft + (1.0f - mix) * inLeft;
        if constexpr (stereo)
        {
            const float delayedRight = fromRight[k] + (fromRight[k + 1] - fromRight[k]) * fraction;
            outRight[k] = mix * delayedRight + (1.0f - mix) * inRight;
        }
    }
}

// At mix 0 the output is the input: only what the lines take in is read.
template <bool stereo> __attribute__ ((always_inline)) inline void readFeedOnly (const HeldRun& r) noexcept
{
    const float* crossLeft = r.crossLeft;
    const float* crossRight = r.crossRight;
    const float* inputLeft = r.outLeft;
    const float* inputRight = stereo ? r.outRight : r.outLeft;
    float* takeLeft = r.takeLeft;
    float* takeRight = r.takeRight;
    const int run = r.run;
    const float fraction = r.fraction, feedback = r.feedback;

    for (int k = 0; k < run; ++k)
    {
        const float crossedLeft = crossLeft[k] + (crossLeft[k + 1] - crossLeft[k]) * fraction;
        const float crossedRight = crossRight[k] + (crossRight[k + 1] - crossRight[k]) * fraction;
        takeLeft[k] = feedback * crossedLeft + inputLeft[k];
        takeRight[k] = feedback * crossedRight + inputRight[k];
    }
}

// Apart, so that each form vectorises.
__attribute__ ((always_inline)) inline void readHeldRunAnyWidth (const HeldRun& r) noexcept
{
    if (r.mix == 0.0f)
    {
        if (r.outRight != nullptr)
            readFeedOnly<true> (r);
        else
            readFeedOnly<false> (r);
    }
    else if (r.outRight != nullptr)
    {
        readAndMix<true> (r);
    }
    else
    {
        readAndMix<false> (r);
    }
}

void readHeldRunFourWide (const HeldRun& r) noexcept
{
    readHeldRunAnyWidth (r);
}

#if QUENDRAL_CUBIC_AVX2
// The same loops, vectorised eight wide; without FMA every lane rounds as before.
__attribute__ ((target ("avx2"))) void readHeldRunEightWide (const HeldRun& r) noexcept
{
    readHeldRunAnyWidth (r);
}
#endif

void readHeldRun (const HeldRun& r) noexcept
{
#if QUENDRAL_CUBIC_AVX2
    if (cubic::hasAvx2())
    {
        readHeldRunEightWide (r);
        return;
    }
#endif
    readHeldRunFourWide (r);
}
} // namespace

void LayerDelay::prepare (double newSampleRate)
{
    sampleRate = std::isfinite (newSampleRate) && newSampleRate > 0.0 ? newSampleRate : 44100.0;

    const auto length = (size_t) std::round (maxDelaySeconds * sampleRate) + 4;
    bufferLeft.assign (length, 0.0f);
    bufferRight.assign (length, 0.0f);
    writePosition = 0;

    timeSmoother.reset ((int) std::floor (0.06 * sampleRate));
    timeSmoother.setCurrentAndTargetValue ((float) (0.4 * sampleRate));

    const int ramp = (int) std::floor (0.025 * sampleRate);
    feedbackSmoother.reset (ramp);
    feedbackSmoother.setCurrentAndTargetValue (0.3f);
    mixSmoother.reset (ramp);
    mixSmoother.setCurrentAndTargetValue (0.0f);
}

void LayerDelay::reset() noexcept
{
    std::fill (bufferLeft.begin(), bufferLeft.end(), 0.0f);
    std::fill (bufferRight.begin(), bufferRight.end(), 0.0f);
    writePosition = 0;
}

double LayerDelay::divisionBeats (int division) noexcept
{
    static constexpr double beats[] = { 4.0, 2.0, 1.0, 0.5, 0.25, 0.125, 0.0625 };
    return beats[juce::jlimit (0, 6, division)];
}

double LayerDelay::feelFactor (int modifier) noexcept
{
    switch (modifier)
    {
        case 1:
            return 1.5; // "Dotted"
        case 2:
            return 0.6666667; // "Triplet"
        default:
            return 1.0;
    }
}

float LayerDelay::delayTimeSamples (const LayerParams& params, double bpm) const noexcept
{
    double time = 0.0;

    if (params.delayTempoSync)
    {
        const double tempo = std::isfinite (bpm) ? juce::jlimit (20.0, 400.0, bpm) : 120.0;
        time = 60.0 / tempo * divisionBeats (params.delayDivision) * feelFactor (params.delayModifier) *
               sampleRate;
    }
    else
    {
        time = (double) params.delayTime * 0.001 * sampleRate;
    }

    // Written so that a non-finite time lands on 1 sample as well.
    if (!(time >= 1.0))
        return 1.0f;

    const int length = getLineLength();
    return (float) (length > 2 ? std::min (time, (double) (length - 2)) : time);
}

void LayerDelay::process (juce::AudioBuffer<float>& buffer, const LayerParams& params, double bpm) noexcept
{
    const int length = getLineLength();
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    if (length == 0 || numChannels <= 0 || numSamples <= 0)
        return;

    const bool enabled = params.delayEnabled;
    timeSmoother.setTargetValue (delayTimeSamples (params, bpm));
    feedbackSmoother.setTargetValue (enabled ? finiteOr (params.delayFeedback, 0.0f) : 0.0f);
    mixSmoother.setTargetValue (enabled ? finiteOr (params.delayMix, 0.0f) : 0.0f);

    if (!enabled && mixSmoother.getCurrentValue() <= 0.0f && !mixSmoother.isSmoothing())
    {
        if (!cleared)
        {
            std::fill (bufferLeft.begin(), bufferLeft.end(), 0.0f);
            std::fill (bufferRight.begin(), bufferRight.end(), 0.0f);
            cleared = true;
        }

        timeSmoother.skip (numSamples);
        feedbackSmoother.skip (numSamples);
        return;
    }

    cleared = false;

    const bool pingPong = params.delayPingPong;
    auto* left = buffer.getWritePointer (0);
    auto* right = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;

    for (int from = 0; from < numSamples; from += chunkSize)
    {
        const int n = std::min (chunkSize, numSamples - from);
        float* chunkLeft = left + from;
        float* chunkRight = right != nullptr ? right + from : nullptr;

        // A delay longer than the chunk reads only what earlier chunks wrote, so the chunk's
        // writes can wait and saturate four at a time.
        const float shortest = std::min (timeSmoother.getCurrentValue(), timeSmoother.getTargetValue());
        if (shortest >= (float) (n + 1))
            processDeferredWrites (chunkLeft, chunkRight, n, pingPong);
        else
            processSampleBySample (chunkLeft, chunkRight, n, pingPong);
    }
}

// One frame: the delayed reads, what the lines take in (before saturation) and the output.
// time >= 1, so both neighbours were written in earlier frames.
void LayerDelay::processFrame (float* left, float* right, int i, int at, float time, float feedback,
                               float mix, bool pingPong) noexcept
{
    const int length = getLineLength();
    const auto* lineLeft = bufferLeft.data();
    const auto* lineRight = bufferRight.data();

    const float inLeft = left[i];
    const float inRight = right != nullptr ? right[i] : inLeft;

    double position = at - (double) time;
    if (position < 0.0)
        position += length;

    const int index = std::min ((int) position, length - 1);
    const int next = index + 1 < length ? index + 1 : 0;
    const auto fraction = (float) (position - index);
    const float delayedLeft = lineLeft[index] + (lineLeft[next] - lineLeft[index]) * fraction;
    const float delayedRight = lineRight[index] + (lineRight[next] - lineRight[index]) * fraction;

    // Ping-pong crosses only the feedback; each input still enters its own line.
    feedInLeft[(size_t) i] = feedback * (pingPong ? delayedRight : delayedLeft) + inLeft;
    feedInRight[(size_t) i] = feedback * (pingPong ? delayedLeft : delayedRight) + inRight;

    left[i] = mix * delayedLeft + (1.0f - mix) * inLeft;
    if (right != nullptr)
        right[i] = mix * delayedRight + (1.0f - mix) * inRight;
}

void LayerDelay::processSampleBySample (float* left, float* right, int numSamples, bool pingPong) noexcept
{
    const int length = getLineLength();

    for (int i = 0; i < numSamples; ++i)
    {
        const float time = timeSmoother.getNextValue();
        const float feedback = feedbackSmoother.getNextValue();
        const float mix = mixSmoother.getNextValue();
        processFrame (left, right, i, writePosition, time, feedback, mix, pingPong);

        // A non-finite input would otherwise circulate for good.
        bufferLeft[(size_t) writePosition] = finiteOr (saturate (feedInLeft[(size_t) i]), 0.0f);
        bufferRight[(size_t) writePosition] = finiteOr (saturate (feedInRight[(size_t) i]), 0.0f);

        if (++writePosition >= length)
            writePosition = 0;
    }
}

void LayerDelay::processDeferredWrites (float* left, float* right, int numSamples, bool pingPong) noexcept
{
    const int length = getLineLength();
    auto* lineLeft = bufferLeft.data();
    auto* lineRight = bufferRight.data();
    const auto frame = [&] (int i, int at, float time, float feedback, float mix)
    { processFrame (left, right, i, at, time, feedback, mix, pingPong); };

    const bool steady =
        !timeSmoother.isSmoothing() && !feedbackSmoother.isSmoothing() && !mixSmoother.isSmoothing();
    if (!steady)
    {
        for (int i = 0, at = writePosition; i < numSamples; ++i)
        {
            const float time = timeSmoother.getNextValue();
            const float feedback = feedbackSmoother.getNextValue();
            const float mix = mixSmoother.getNextValue();
            frame (i, at, time, feedback, mix);
            if (++at >= length)
                at = 0;
        }
    }
    else
    {
        // Held settings: an integer write position less a fixed time has the same fraction on
        // every frame, so runs between the ends of the line read as plain arrays.
        const float time = timeSmoother.getTargetValue();
        const float feedback = feedbackSmoother.getTargetValue();
        const float mix = mixSmoother.getTargetValue();
        for (int i = 0, at = writePosition; i < numSamples;)
        {
            double position = at - (double) time;
            if (position < 0.0)
                position += length;
            const int index = std::min ((int) position, length - 1);
            const auto fraction = (float) (position - index);
            const int run = std::min ({ numSamples - i, length - at, length - 1 - index });

            if (run <= 0)
            {
                frame (i, at, time, feedback, mix);
                ++i;
                if (++at >= length)
                    at = 0;
                continue;
            }

            HeldRun r;
            r.fromLeft = lineLeft + index;
            r.fromRight = lineRight + index;
            r.crossLeft = pingPong ? r.fromRight : r.fromLeft;
            r.crossRight = pingPong ? r.fromLeft : r.fromRight;
            r.outLeft = left + i;
            r.outRight = right != nullptr ? right + i : nullptr;
            r.takeLeft = feedInLeft.data() + i;
            r.takeRight = feedInRight.data() + i;
            r.run = run;
            r.fraction = fraction;
            r.feedback = feedback;
            r.mix = mix;
            readHeldRun (r);

            i += run;
            at += run;
            if (at >= length)
                at = 0;
        }
    }

    for (int i = 0; i < numSamples;)
    {
        const int run = std::min (numSamples - i, length - writePosition);
        saturateFinite (feedInLeft.data() + i, lineLeft + writePosition, run);
        saturateFinite (feedInRight.data() + i, lineRight + writePosition, run);
        i += run;
        writePosition += run;
        if (writePosition >= length)
            writePosition = 0;
    }
}
} // namespace Quendral
