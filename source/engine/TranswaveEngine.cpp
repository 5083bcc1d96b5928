/*
 * Plays single cycles of the sample as a polyphonic oscillator: a voice reads one cycle per period
 * of its note, and the cycle's place in the marker region sets the timbre. A block's MIDI is
 * applied first, then render works out shared values and each voice's pitch. Step and Linear run
 * voice by voice over chunks, with vector reads where available; Spectral runs sample by sample,
 * as its voices share a budget for building tables. Voices select cycles at note-on and at period
 * ends. A stolen voice's last output joins a shared decaying tail that hides the jump.
 */
#include "engine/TranswaveEngine.h"

#include "core/LayerParams.h"
#include "engine/CubicReadKernels.h"
#include "engine/PlaybackRegion.h"
#include "engine/SampleData.h"
#include "engine/TranswaveTables.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace Quendral
{
namespace
{
// Applied after envelope and velocity. In Step and Linear, two voices at full level therefore add
// up to no more than the source's own peak.
constexpr float voiceGain = 0.5f;

// Below this a decaying steal tail is inaudible; dropping it keeps denormals out.
constexpr float tailFloor = 1.0e-12f;

// Output samples rendered per pass over the voices in Step and Linear; bounds the scratch.
constexpr int chunkSize = 128;

// The order is fixed by params.transwaveMorph, which render clamps to 0 .. 2 and casts to this
// type. selectCycles tests the same number directly and treats 0 and below as step, so renumbering
// must change both.
enum class Morph
{
    step,
    linear,
    spectral
};

// Replaces zero, negative, infinite and NaN rates, so that the increments and decay derived from
// the rate stay finite.
double usableRate (double sampleRate) noexcept
{
    return std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : 44100.0;
}

// Needed ahead of std::clamp, which hands NaN back unchanged because its comparisons are false for
// NaN.
double finiteOr (double x, double fallback) noexcept
{
    return std::isfinite (x) ? x : fallback;
}

// Marker bounds in source frames, kept as doubles because cycle lengths and starts may be
// fractional.
struct Region
{
    double start = 0.0, end = 1.0;
};

Region makeRegion (juce::int64 length, const LayerParams& params) noexcept
{
    // A note can start on a sample this short, and selectCycles still needs a region of positive
    // length. render returns before reading such a sample, so the stand-by region of 0 to 1 is not
    // heard.
    if (length < 2)
        return {};

    const auto bounds = markerBounds (length, params);
    return { (double) bounds.start, (double) bounds.end };
}

float readCyclePair (const float* data, const TranswaveEngine::CyclePair& pair, double t, double seam,
                     juce::int64 last) noexcept
{
    // Reads the selected cycle and moves towards its neighbour by pair.blend: values 0.2 and 0.6
    // with blend 0.25 give 0.3. Without a distinct neighbour the second read is skipped. The
    // vector versions below repeat this arithmetic in the same order, so a change here has to be
    // made there as well.
    float v = TranswaveEngine::readCycleSample (data, pair.start, pair.length, t, seam, last);
    if (pair.hasDistinctNeighbour())
        v += (TranswaveEngine::readCycleSample (data, pair.nextStart, pair.nextLength, t, seam, last) - v) *
             pair.blend;
    return v;
}

#if QUENDRAL_CUBIC_VECTORS
// Where four linearly interpolated reads land, with readCycleSample's clamps: the same for
// every channel, so located once and read from both.
struct FourTaps
{
    // Each lane interpolates from frame at to frame next by fraction. On the last frame next
    // equals at, so the read stays inside the sample.
    alignas (16) int at[4];
    alignas (16) int next[4];
    __m128 fraction;
};

inline void locateFour (__m128d p01, __m128d p23, __m128d lastIndex, __m128i lastFrame,
                        FourTaps& taps) noexcept
{
    // NaN reads the first frame.
    const __m128d zero = _mm_setzero_pd();
    // The mask turns positions at or below zero, and NaN, into 0, and the minimum holds the rest
    // at the last frame. With a last frame of 99, position 42.25 gives frames 42 and 43 with
    // fraction 0.25, while 120 gives 99 twice with fraction 0.
    p01 = _mm_and_pd (_mm_cmpgt_pd (p01, zero), _mm_min_pd (p01, lastIndex));
    p23 = _mm_and_pd (_mm_cmpgt_pd (p23, zero), _mm_min_pd (p23, lastIndex));
    const __m128i i01 = _mm_cvttpd_epi32 (p01), i23 = _mm_cvttpd_epi32 (p23);
    taps.fraction = _mm_movelh_ps (_mm_cvtpd_ps (_mm_sub_pd (p01, _mm_cvtepi32_pd (i01))),
                                   _mm_cvtpd_ps (_mm_sub_pd (p23, _mm_cvtepi32_pd (i23))));
    // The comparison yields -1 in lanes below the last frame, so subtracting it adds 1 there and
    // leaves a lane on the last frame where it is.
    const __m128i at = _mm_unpacklo_epi64 (i01, i23);
    _mm_store_si128 ((__m128i*) taps.at, at);
    _mm_store_si128 ((__m128i*) taps.next, _mm_sub_epi32 (at, _mm_cmplt_epi32 (at, lastFrame)));
}

inline __m128 readFour (const float* data, const FourTaps& taps) noexcept
{
    // _mm_set_ps takes the highest lane first, hence the descending indices. Both channels can be
    // read through the same taps, since taps hold frame numbers and no sample data.
    const __m128 a = _mm_set_ps (data[taps.at[3]], data[taps.at[2]], data[taps.at[1]], data[taps.at[0]]);
    const __m128 b =
        _mm_set_ps (data[taps.next[3]], data[taps.next[2]], data[taps.next[1]], data[taps.next[0]]);
    return _mm_add_ps (a, _mm_mul_ps (_mm_sub_ps (b, a), taps.fraction));
}

// readCycleSample's taps at four phases: the cycle's own and, for phases inside the seam, the
// cycle before it with the seam's shape.
struct CycleTapsFour
{
    // before and shape are filled in only when seamed is true; readCycleFour returns before
    // touching them otherwise.
    FourTaps here, before;
    __m128 inSeam, shape;
    bool seamed = false;
};

inline void locateCycleFour (double start, double length, __m128d t01, __m128d t23, double seam,
                             __m128d lastIndex, __m128i lastFrame, CycleTapsFour& taps) noexcept
{
    const __m128d first = _mm_set1_pd (start), span = _mm_set1_pd (length);
    // Maps phase 0 .. 1 onto the cycle's frames. With start 1000 and length 400, phase 0.875 lands
    // on frame 1350.
    const __m128d p01 = _mm_add_pd (first, _mm_mul_pd (span, t01));
    const __m128d p23 = _mm_add_pd (first, _mm_mul_pd (span, t23));
    locateFour (p01, p23, lastIndex, lastFrame, taps.here);
    taps.seamed = false;

    // The last part of the cycle, seam wide, fades into the frames one cycle earlier. At phase 1
    // the read has moved wholly to the cycle's own start, so the waveform meets itself when the
    // period repeats. With seam 0.25, start 1000 and length 400, phase 0.875 is halfway through
    // the fade and mixes frames 1350 and 950 equally.
    if (seam > 0.0)
    {
        const __m128d seamStart = _mm_set1_pd (1.0 - seam);
        // Each 64-bit comparison result fills two equal 32-bit halves; the shuffle keeps one half
        // per lane, giving four float-sized masks in phase order.
        taps.inSeam = _mm_castsi128_ps (
            _mm_unpacklo_epi64 (_mm_shuffle_epi32 (_mm_castpd_si128 (_mm_cmpgt_pd (t01, seamStart)), 0x08),
                                _mm_shuffle_epi32 (_mm_castpd_si128 (_mm_cmpgt_pd (t23, seamStart)), 0x08)));
        if (_mm_movemask_ps (taps.inSeam) != 0)
        {
            const __m128d seams = _mm_set1_pd (seam), one = _mm_set1_pd (1.0);
            // Progress through the seam, held at 1 because rounding in the division can pass it.
            // Lanes ahead of the seam get negative values here, which do no harm because the
            // inSeam mask discards their blend.
            const __m128d x01 = _mm_div_pd (_mm_sub_pd (t01, seamStart), seams);
            const __m128d x23 = _mm_div_pd (_mm_sub_pd (t23, seamStart), seams);
            const __m128 u =
                _mm_movelh_ps (_mm_cvtpd_ps (_mm_min_pd (x01, one)), _mm_cvtpd_ps (_mm_min_pd (x23, one)));
            // The smoothstep curve u * u * (3 - 2u) has zero slope at both ends, so the fade
            // starts and stops without a corner. A progress of 0.5 gives 0.5, and 0.25 gives
            // 0.15625.
            taps.shape = _mm_mul_ps (_mm_mul_ps (u, u),
                                     _mm_sub_ps (_mm_set1_ps (3.0f), _mm_mul_ps (_mm_set1_ps (2.0f), u)));
            // One cycle length back. For a cycle near the start of the sample this can be
            // negative, and locateFour then holds it at frame 0.
            locateFour (_mm_sub_pd (p01, span), _mm_sub_pd (p23, span), lastIndex, lastFrame, taps.before);
            taps.seamed = true;
        }
    }
}

// readCycleSample at four phases, with its operations in its order in every lane.
inline __m128 readCycleFour (const float* data, const CycleTapsFour& taps) noexcept
{
    const __m128 value = readFour (data, taps.here);
    if (!taps.seamed)
        return value;

    // The blend is computed in four lanes but taken only where inSeam is set. The other lanes keep
    // value bit for bit, as the single-sample read would.
    const __m128 blended =
        _mm_add_ps (value, _mm_mul_ps (_mm_sub_ps (readFour (data, taps.before), value), taps.shape));
    return _mm_or_ps (_mm_and_ps (taps.inSeam, blended), _mm_andnot_ps (taps.inSeam, value));
}

// readCyclePair's taps and reads at four phases.
struct PairTapsFour
{
    // neighbour and blend are set only when blends is true, so a reader has to test blends first.
    CycleTapsFour current, neighbour;
    bool blends = false;
    __m128 blend;
};

inline void locatePairFour (const TranswaveEngine::CyclePair& pair, __m128d t01, __m128d t23, double seam,
                            __m128d lastIndex, __m128i lastFrame, PairTapsFour& taps) noexcept
{
    // Both cycles are located at the same phases, which keeps their waveforms aligned while they
    // are mixed. The neighbour costs a second set of taps, so it is left out when it would add
    // nothing.
    locateCycleFour (pair.start, pair.length, t01, t23, seam, lastIndex, lastFrame, taps.current);
    taps.blends = pair.hasDistinctNeighbour();
    if (taps.blends)
    {
        locateCycleFour (pair.nextStart, pair.nextLength, t01, t23, seam, lastIndex, lastFrame,
                         taps.neighbour);
        taps.blend = _mm_set1_ps (pair.blend);
    }
}

inline __m128 readPairFour (const float* data, const PairTapsFour& taps) noexcept
{
    const __m128 v = readCycleFour (data, taps.current);
    if (!taps.blends)
        return v;
    return _mm_add_ps (v, _mm_mul_ps (_mm_sub_ps (readCycleFour (data, taps.neighbour), v), taps.blend));
}
#endif

// What a voice's groups of samples read from and add into, over one stretch.
struct StretchReads
{
    // fromCycles is what the period started from and toCycles what it moves to; toCycles is read
    // only when glide is set. Both point into the voice, so the voice's pairs must stay unchanged
    // until the stretch ends.
    const TranswaveEngine::CyclePair* fromCycles = nullptr;
    const TranswaveEngine::CyclePair* toCycles = nullptr;
    bool glide = false, releasing = false, reverse = false;
    bool held = false; // envelope at 1 and staying there
    // increment is the share of a period advanced per output sample, and seam the share of a cycle
    // used for the fade at its end.
    double increment = 0.0, seam = 0.0;
    float velocity = 1.0f, attackStep = 1.0f, releaseStep = 1.0f;
    const float* left = nullptr;
    const float* right = nullptr; // nullptr: mono, the left read serves both
    juce::int64 last = 0;
    // Start of the chunk's sums, not of the stretch: writes are offset by StretchState::j.
    float* sumLeft = nullptr;
    float* sumRight = nullptr;
};

// A stretch's running state: where it is, and whether it has ended with a period or the voice.
struct StretchState
{
    // j is the next sample of the chunk to be written and phase belongs to that same sample. phase
    // may stand at 1 or more after a period ends; renderCycleVoice takes the 1 off when it closes
    // the stretch.
    int j = 0;
    float envelope = 0.0f;
    double phase = 0.0;
    bool periodEnds = false, voiceEnds = false;
    float lastLeft = 0.0f, lastRight = 0.0f;

    bool ended() const noexcept { return periodEnds || voiceEnds; }
};

// Envelope and phase through up to `lanes` samples, one at a time, stopping after the sample
// that ends the period or the voice; the lanes after it repeat the last one. Returns the
// samples taken.
inline int stepSerially (const StretchReads& r, StretchState& s, double* phases, float* envelopes,
                         int lanes) noexcept
{
    // The envelope moves before its sample and the phase after it, the same order as in the
    // one-at-a-time loop. From phase 0.5 with increment 0.3, four lanes get 0.5, 0.8, 0.8, 0.8:
    // the step after 0.8 reaches 1.1, so 2 is returned.
    int n = 0;
    while (n < lanes)
    {
        if (r.releasing)
            s.envelope = std::max (s.envelope - r.releaseStep, 0.0f);
        else
            s.envelope = std::min (s.envelope + r.attackStep, 1.0f);
        envelopes[n] = s.envelope;
        phases[n] = s.phase;
        s.phase += r.increment;
        ++n;

        // Both conditions are noted, since one sample can end the period and the release together.
        s.periodEnds = s.phase >= 1.0;
        s.voiceEnds = r.releasing && s.envelope <= 0.0f;
        if (s.ended())
            break;
    }
    for (int k = n; k < lanes; ++k) // read, never heard
    {
        // Relies on lanes being at least 1, so that a sample was taken and n - 1 is a valid index.
        // Repeating a real phase keeps the unused reads within the sample.
        phases[k] = phases[n - 1];
        envelopes[k] = s.envelope;
    }
    return n;
}

// The first n of a group's outputs into the sums, and the last of them kept.
inline void addHeard (const StretchReads& r, StretchState& s, const float* heardLeft, const float* heardRight,
                      int n) noexcept
{
    // Adds just n values, which keeps a short group from writing into samples that belong to the
    // next period or lie past the chunk. n must be at least 1 for the last output to exist.
    for (int k = 0; k < n; ++k)
    {
        r.sumLeft[s.j + k] += heardLeft[k];
        r.sumRight[s.j + k] += heardRight[k];
    }
    s.lastLeft = heardLeft[n - 1];
    s.lastRight = heardRight[n - 1];
}

#if QUENDRAL_CUBIC_VECTORS
// Groups of four while four samples remain; ends early at the stretch's end.
void runFourWide (const StretchReads& r, int numSamples, StretchState& s) noexcept
{
    const __m128d lastIndex = _mm_set1_pd ((double) r.last);
    const __m128i lastFrame = _mm_set1_epi32 ((int) std::min (r.last, (juce::int64) 0x7fffffff));
    const __m128 velocities = _mm_set1_ps (r.velocity), gainScale = _mm_set1_ps (voiceGain);
    // Multiplied as envelope, velocity, voiceGain with an envelope of 1, in the order of the
    // single-sample code, so that the rounding is the same.
    const __m128 heldGain = _mm_mul_ps (_mm_mul_ps (_mm_set1_ps (1.0f), velocities), gainScale);
    const __m128d ones = _mm_set1_pd (1.0);
    const double increment = r.increment;

    while (s.j + 4 <= numSamples && !s.ended())
    {
        __m128d t01, t23;
        __m128 gain = heldGain;
        int n = 4;

        // The increment is positive: no earlier phase reaches 1 if the fourth step's does not.
        const double p1 = s.phase + increment, p2 = p1 + increment, p3 = p2 + increment, p4 = p3 + increment;
        // With a steady envelope and no period end inside the group there is nothing to check per
        // sample. The phases come from repeated addition, not from multiples of the increment,
        // because that rounds exactly as stepSerially does.
        if (r.held && p4 < 1.0)
        {
            t01 = _mm_set_pd (p1, s.phase);
            t23 = _mm_set_pd (p3, p2);
            s.phase = p4;
        }
        else
        {
            alignas (16) double t[4];
            alignas (16) float envelopes[4];
            // Covers groups with a moving envelope or a period end. n may be below 4, and then
            // only the first n lanes count.
            n = stepSerially (r, s, t, envelopes, 4);
            t01 = _mm_load_pd (t);
            t23 = _mm_load_pd (t + 2);
            if (!r.held)
                gain = _mm_mul_ps (_mm_mul_ps (_mm_load_ps (envelopes), velocities), gainScale);
        }

        // The glide's share is the forward phase, so it is taken before the reversal below: a
        // reversed voice still moves from the old selection to the new one as the period proceeds.
        const __m128 glides = _mm_movelh_ps (_mm_cvtpd_ps (t01), _mm_cvtpd_ps (t23));
        if (r.reverse)
        {
            t01 = _mm_sub_pd (ones, t01);
            t23 = _mm_sub_pd (ones, t23);
        }

        // Frames are located once and read for both channels. taps is then reused for the glide's
        // target cycles, so both channels' first reads have to be finished before that.
        PairTapsFour taps;
        locatePairFour (*r.fromCycles, t01, t23, r.seam, lastIndex, lastFrame, taps);
        __m128 left = readPairFour (r.left, taps);
        __m128 right = r.right != nullptr ? readPairFour (r.right, taps) : left;
        if (r.glide)
        {
            locatePairFour (*r.toCycles, t01, t23, r.seam, lastIndex, lastFrame, taps);
            const __m128 left2 = readPairFour (r.left, taps);
            const __m128 right2 = r.right != nullptr ? readPairFour (r.right, taps) : left2;
            // Linear starts a period wholly on the previous selection and nears the new one at its
            // end. The next period starts from that new one, so consecutive periods join without a
            // step.
            left = _mm_add_ps (left, _mm_mul_ps (_mm_sub_ps (left2, left), glides));
            right = _mm_add_ps (right, _mm_mul_ps (_mm_sub_ps (right2, right), glides));
        }

        left = _mm_mul_ps (gain, left);
        right = _mm_mul_ps (gain, right);

        if (n == 4)
        {
            float* sumL = r.sumLeft + s.j;
            float* sumR = r.sumRight + s.j;
            _mm_storeu_ps (sumL, _mm_add_ps (_mm_loadu_ps (sumL), left));
            _mm_storeu_ps (sumR, _mm_add_ps (_mm_loadu_ps (sumR), right));
            // Shuffle 0xff copies the highest lane, the group's latest sample, to where it can be
            // extracted. It becomes the level a steal tail would continue from.
            s.lastLeft = _mm_cvtss_f32 (_mm_shuffle_ps (left, left, 0xff));
            s.lastRight = _mm_cvtss_f32 (_mm_shuffle_ps (right, right, 0xff));
        }
        else
        {
            alignas (16) float heardLeft[4], heardRight[4];
            _mm_store_ps (heardLeft, left);
            _mm_store_ps (heardRight, right);
            addHeard (r, s, heardLeft, heardRight, n);
        }
        // Advances by the samples heard, not by the group size, so the caller can start the next
        // period at exactly the right sample.
        s.j += n;
    }
}
#endif

#if QUENDRAL_CUBIC_AVX2
// The four-wide reads eight at a time, lane for lane the same operations; without FMA.
struct EightTaps
{
    // next is written only when paired is false. Code that reads it without testing paired would
    // see leftover indices.
    alignas (32) int at[8];
    alignas (32) int next[8];
    __m256 fraction;
    bool paired = false; // every next frame follows its frame: read both with one load
};

__attribute__ ((target ("avx2"), always_inline)) inline void
locateEight (__m256d p0, __m256d p1, __m256d lastIndex, __m256i lastFrame, EightTaps& taps) noexcept
{
    // NaN reads the first frame.
    const __m256d zero = _mm256_setzero_pd();
    // The comparison is false for NaN and for positions at or below 0, so the mask leaves 0 in
    // those lanes; the minimum caps the others at the last frame.
    p0 = _mm256_and_pd (_mm256_cmp_pd (p0, zero, _CMP_GT_OQ), _mm256_min_pd (p0, lastIndex));
    p1 = _mm256_and_pd (_mm256_cmp_pd (p1, zero, _CMP_GT_OQ), _mm256_min_pd (p1, lastIndex));
    const __m128i i0 = _mm256_cvttpd_epi32 (p0), i1 = _mm256_cvttpd_epi32 (p1);
    taps.fraction = _mm256_insertf128_ps (
        _mm256_castps128_ps256 (_mm256_cvtpd_ps (_mm256_sub_pd (p0, _mm256_cvtepi32_pd (i0)))),
        _mm256_cvtpd_ps (_mm256_sub_pd (p1, _mm256_cvtepi32_pd (i1))), 1);
    const __m256i at = _mm256_inserti128_si256 (_mm256_castsi128_si256 (i0), i1, 1);
    _mm256_store_si256 ((__m256i*) taps.at, at);
    // Read the indices back from memory: one load each serves both channels, where extracting
    // them from the register costs several instructions and a spill per channel.
    asm("" : "+m"(taps.at));
    // One lane on the last frame is enough to clear paired for the whole group, because a
    // two-float load there would reach past the sample. The usual group, away from the end, skips
    // storing next.
    const __m256i below = _mm256_cmpgt_epi32 (lastFrame, at);
    taps.paired = _mm256_movemask_ps (_mm256_castsi256_ps (below)) == 0xff;
    if (!taps.paired)
        _mm256_store_si256 ((__m256i*) taps.next, _mm256_sub_epi32 (at, below));
}

// Frames k and k + 1 of two lanes: [a0 b0 a1 b1].
__attribute__ ((target ("avx2"), always_inline)) inline __m128 framePairs (const float* data, int first,
                                                                           int second) noexcept
{
    // Loads the frames first, first + 1, second and second + 1. Both indices must lie below the
    // last frame, which paired guarantees.
    return _mm_loadh_pi (_mm_castsi128_ps (_mm_loadl_epi64 ((const __m128i*) (data + first))),
                         (const __m64*) (data + second));
}

// Both channels' reads of eight lanes; a mono source's right is its left.
struct EightFrames
{
    __m256 left, right;
};

__attribute__ ((target ("avx2"), always_inline)) inline __m256 lerpEight (__m256 a, __m256 b,
                                                                          __m256 fraction) noexcept
{
    return _mm256_add_ps (a, _mm256_mul_ps (_mm256_sub_ps (b, a), fraction));
}

// [a0 a1 a2 a3 | a4 a5 a6 a7] and the same of b from the frame pairs of lanes 01, 45, 23, 67.
__attribute__ ((target ("avx2"), always_inline)) inline __m256
lerpPairs (__m128 p01, __m128 p45, __m128 p23, __m128 p67, __m256 fraction) noexcept
{
    // The halves pair lanes 01 with 45 and 23 with 67 because the AVX shuffle works within each
    // 128-bit half. Taking even elements then yields a0 to a7 in order, and odd elements yield b0
    // to b7, with no further permute.
    const __m256 x = _mm256_insertf128_ps (_mm256_castps128_ps256 (p01), p45, 1);
    const __m256 y = _mm256_insertf128_ps (_mm256_castps128_ps256 (p23), p67, 1);
    return lerpEight (_mm256_shuffle_ps (x, y, _MM_SHUFFLE (2, 0, 2, 0)),
                      _mm256_shuffle_ps (x, y, _MM_SHUFFLE (3, 1, 3, 1)), fraction);
}

__attribute__ ((target ("avx2"), always_inline)) inline __m256 readEightApart (const float* data,
                                                                               const EightTaps& taps) noexcept
{
    // The slower route for groups that touch the last frame: each lane looks up its own next
    // index, which may equal at.
    const int* at = taps.at;
    const int* next = taps.next;
    const __m256 a = _mm256_set_ps (data[at[7]], data[at[6]], data[at[5]], data[at[4]], data[at[3]],
                                    data[at[2]], data[at[1]], data[at[0]]);
    const __m256 b = _mm256_set_ps (data[next[7]], data[next[6]], data[next[5]], data[next[4]], data[next[3]],
                                    data[next[2]], data[next[1]], data[next[0]]);
    return lerpEight (a, b, taps.fraction);
}

// Chooses between two-float loads and separate lookups for the whole group. Both routes feed the
// same interpolation, so the choice affects speed and not the result.
__attribute__ ((target ("avx2"), always_inline)) inline EightFrames
readEight (const float* left, const float* right, const EightTaps& taps) noexcept
{
    EightFrames f;
    if (!taps.paired)
    {
        f.left = readEightApart (left, taps);
        f.right = right != nullptr ? readEightApart (right, taps) : f.left;
        return f;
    }

    // Each lane's index serves both channels as soon as it is loaded.
    const int* at = taps.at;
    if (right == nullptr)
    {
        // The lane pairs are passed as 01, 45, 23, 67, the order lerpPairs needs to end up with
        // lanes 0 to 7.
        f.left = lerpPairs (framePairs (left, at[0], at[1]), framePairs (left, at[4], at[5]),
                            framePairs (left, at[2], at[3]), framePairs (left, at[6], at[7]), taps.fraction);
        f.right = f.left;
        return f;
    }

    const int a0 = at[0], a1 = at[1];
    const __m128 l01 = framePairs (left, a0, a1), r01 = framePairs (right, a0, a1);
    const int a4 = at[4], a5 = at[5];
    const __m128 l45 = framePairs (left, a4, a5), r45 = framePairs (right, a4, a5);
    const int a2 = at[2], a3 = at[3];
    const __m128 l23 = framePairs (left, a2, a3), r23 = framePairs (right, a2, a3);
    const int a6 = at[6], a7 = at[7];
    const __m128 l67 = framePairs (left, a6, a7), r67 = framePairs (right, a6, a7);
    f.left = lerpPairs (l01, l45, l23, l67, taps.fraction);
    f.right = lerpPairs (r01, r45, r23, r67, taps.fraction);
    return f;
}

// Four 64-bit masks as four 32-bit ones.
__attribute__ ((target ("avx2"), always_inline)) inline __m128 narrowMask (__m256d m) noexcept
{
    // Both halves of a 64-bit mask are equal, so keeping the even floats loses nothing and leaves
    // one mask per lane.
    return _mm_shuffle_ps (_mm256_castps256_ps128 (_mm256_castpd_ps (m)),
                           _mm256_extractf128_ps (_mm256_castpd_ps (m), 1), _MM_SHUFFLE (2, 0, 2, 0));
}

__attribute__ ((target ("avx2"), always_inline)) inline __m256 narrowMasks (__m256d m0, __m256d m1) noexcept
{
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (narrowMask (m0)), narrowMask (m1), 1);
}

struct CycleTapsEight
{
    // As in the four-wide version, before, inSeam and shape are meaningful only while seamed is
    // true.
    EightTaps here, before;
    __m256 inSeam, shape;
    bool seamed = false;
};

__attribute__ ((target ("avx2"), always_inline)) inline void
locateCycleEight (double start, double length, __m256d t0, __m256d t1, double seam, __m256d lastIndex,
                  __m256i lastFrame, CycleTapsEight& taps) noexcept
{
    const __m256d first = _mm256_set1_pd (start), span = _mm256_set1_pd (length);
    const __m256d p0 = _mm256_add_pd (first, _mm256_mul_pd (span, t0));
    const __m256d p1 = _mm256_add_pd (first, _mm256_mul_pd (span, t1));
    locateEight (p0, p1, lastIndex, lastFrame, taps.here);
    taps.seamed = false;

    if (seam > 0.0)
    {
        // Same seam as in locateCycleFour: phases above 1 - seam fade into the frames one cycle
        // earlier. Most groups lie outside a narrow seam, so the division, the shape and the
        // second set of taps wait until a lane is inside.
        const __m256d seamStart = _mm256_set1_pd (1.0 - seam);
        const __m256d in0 = _mm256_cmp_pd (t0, seamStart, _CMP_GT_OQ),
                      in1 = _mm256_cmp_pd (t1, seamStart, _CMP_GT_OQ);
        if ((_mm256_movemask_pd (in0) | _mm256_movemask_pd (in1)) != 0)
        {
            taps.inSeam = narrowMasks (in0, in1);
            const __m256d seams = _mm256_set1_pd (seam), one = _mm256_set1_pd (1.0);
            const __m256d x0 = _mm256_div_pd (_mm256_sub_pd (t0, seamStart), seams);
            const __m256d x1 = _mm256_div_pd (_mm256_sub_pd (t1, seamStart), seams);
            const __m256 u =
                _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm256_cvtpd_ps (_mm256_min_pd (x0, one))),
                                      _mm256_cvtpd_ps (_mm256_min_pd (x1, one)), 1);
            taps.shape = _mm256_mul_ps (
                _mm256_mul_ps (u, u),
                _mm256_sub_ps (_mm256_set1_ps (3.0f), _mm256_mul_ps (_mm256_set1_ps (2.0f), u)));
            locateEight (_mm256_sub_pd (p0, span), _mm256_sub_pd (p1, span), lastIndex, lastFrame,
                         taps.before);
            taps.seamed = true;
        }
    }
}

__attribute__ ((target ("avx2"), always_inline)) inline __m256 seamBlend (__m256 value, __m256 other,
                                                                          const CycleTapsEight& taps) noexcept
{
    // Lanes outside the seam are selected from value untouched, so whatever shape holds for them
    // has no effect.
    const __m256 blended = _mm256_add_ps (value, _mm256_mul_ps (_mm256_sub_ps (other, value), taps.shape));
    return _mm256_or_ps (_mm256_and_ps (taps.inSeam, blended), _mm256_andnot_ps (taps.inSeam, value));
}

__attribute__ ((target ("avx2"), always_inline)) inline EightFrames
readCycleEight (const float* left, const float* right, const CycleTapsEight& taps) noexcept
{
    EightFrames value = readEight (left, right, taps.here);
    if (!taps.seamed)
        return value;

    // The earlier cycle is read for the whole group even if a single lane is in the seam;
    // seamBlend then picks per lane. For a mono source the right side is copied rather than
    // blended a second time.
    const EightFrames other = readEight (left, right, taps.before);
    value.left = seamBlend (value.left, other.left, taps);
    value.right = right != nullptr ? seamBlend (value.right, other.right, taps) : value.left;
    return value;
}

struct PairTapsEight
{
    // neighbour and blend stay unset while blends is false, and readPairEight returns before using
    // them.
    CycleTapsEight current, neighbour;
    bool blends = false;
    __m256 blend;
};

__attribute__ ((target ("avx2"), always_inline)) inline void
locatePairEight (const TranswaveEngine::CyclePair& pair, __m256d t0, __m256d t1, double seam,
                 __m256d lastIndex, __m256i lastFrame, PairTapsEight& taps) noexcept
{
    // The taps depend on the phases and the pair but on neither channel, so readPairEight can
    // serve left and right from one call.
    locateCycleEight (pair.start, pair.length, t0, t1, seam, lastIndex, lastFrame, taps.current);
    taps.blends = pair.hasDistinctNeighbour();
    if (taps.blends)
    {
        locateCycleEight (pair.nextStart, pair.nextLength, t0, t1, seam, lastIndex, lastFrame,
                          taps.neighbour);
        taps.blend = _mm256_set1_ps (pair.blend);
    }
}

__attribute__ ((target ("avx2"), always_inline)) inline EightFrames
readPairEight (const float* left, const float* right, const PairTapsEight& taps) noexcept
{
    EightFrames v = readCycleEight (left, right, taps.current);
    if (!taps.blends)
        return v;

    // Reads the neighbouring cycle in full, its own seam included, before mixing. Each of the two
    // cycles thus closes on itself, and so does their mix.
    const EightFrames n = readCycleEight (left, right, taps.neighbour);
    v.left = _mm256_add_ps (v.left, _mm256_mul_ps (_mm256_sub_ps (n.left, v.left), taps.blend));
    v.right = right != nullptr
                  ? _mm256_add_ps (v.right, _mm256_mul_ps (_mm256_sub_ps (n.right, v.right), taps.blend))
                  : v.left;
    return v;
}

// Groups of eight to the chunk's end (the last one short) or the stretch's end; for chunks of
// at least eight samples.
__attribute__ ((target ("avx2"))) void runEightWide (const StretchReads& r, int numSamples,
                                                     StretchState& s) noexcept
{
    // Built with AVX2 instructions whatever the build's own target, so it may run only after
    // cubic::hasAvx2() has returned true, as renderCycleVoice checks.
    const __m256d lastIndex = _mm256_set1_pd ((double) r.last);
    const __m256i lastFrame = _mm256_set1_epi32 ((int) std::min (r.last, (juce::int64) 0x7fffffff));
    const __m256 velocities = _mm256_set1_ps (r.velocity), gainScale = _mm256_set1_ps (voiceGain);
    const __m256 heldGain = _mm256_mul_ps (_mm256_mul_ps (_mm256_set1_ps (1.0f), velocities), gainScale);
    const __m256d ones = _mm256_set1_pd (1.0);
    const double increment = r.increment;

    while (s.j < numSamples && !s.ended())
    {
        __m256d t0, t1;
        __m256 gain = heldGain;
        int n = 8;
        // At the chunk's end fewer than eight samples may remain. With j at 125 of 128, lanes is
        // 3: three samples are stepped, the rest repeat the third, and the sums receive three
        // values at most.
        const int lanes = std::min (8, numSamples - s.j);

        // The increment is positive: no earlier phase reaches 1 if the eighth step's does not.
        const double p1 = s.phase + increment, p2 = p1 + increment, p3 = p2 + increment, p4 = p3 + increment;
        const double p5 = p4 + increment, p6 = p5 + increment, p7 = p6 + increment, p8 = p7 + increment;
        // A short group cannot take this path even when held, since advancing the phase by eight
        // steps would run past the chunk.
        if (r.held && p8 < 1.0 && lanes == 8)
        {
            t0 = _mm256_set_pd (p3, p2, p1, s.phase);
            t1 = _mm256_set_pd (p7, p6, p5, p4);
            s.phase = p8;
        }
        else
        {
            alignas (32) double t[8];
            alignas (32) float envelopes[8];
            n = stepSerially (r, s, t, envelopes, lanes);
            // stepSerially fills the arrays only up to lanes, so the remainder is set here before
            // eight values are loaded. n never exceeds lanes, so these copies are not added to the
            // sums.
            for (int k = lanes; k < 8; ++k)
            {
                t[k] = t[lanes - 1];
                envelopes[k] = envelopes[lanes - 1];
            }
            t0 = _mm256_load_pd (t);
            t1 = _mm256_load_pd (t + 4);
            if (!r.held)
                gain = _mm256_mul_ps (_mm256_mul_ps (_mm256_load_ps (envelopes), velocities), gainScale);
        }

        // The glide's share is the phase before any reversal.
        const __m256 glides = r.glide ? _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm256_cvtpd_ps (t0)),
                                                              _mm256_cvtpd_ps (t1), 1)
                                      : _mm256_setzero_ps();
        if (r.reverse)
        {
            t0 = _mm256_sub_pd (ones, t0);
            t1 = _mm256_sub_pd (ones, t1);
        }

        PairTapsEight taps;
        locatePairEight (*r.fromCycles, t0, t1, r.seam, lastIndex, lastFrame, taps);
        const EightFrames read = readPairEight (r.left, r.right, taps);
        __m256 left = read.left, right = read.right;
        if (r.glide)
        {
            locatePairEight (*r.toCycles, t0, t1, r.seam, lastIndex, lastFrame, taps);
            const EightFrames read2 = readPairEight (r.left, r.right, taps);
            const __m256 left2 = read2.left, right2 = read2.right;
            left = _mm256_add_ps (left, _mm256_mul_ps (_mm256_sub_ps (left2, left), glides));
            right = _mm256_add_ps (right, _mm256_mul_ps (_mm256_sub_ps (right2, right), glides));
        }

        left = _mm256_mul_ps (gain, left);
        right = _mm256_mul_ps (gain, right);

        // A full group goes straight into the sums. A shorter one passes through a local array, so
        // that sums beyond sample n stay untouched for the next stretch.
        if (n == 8)
        {
            float* sumL = r.sumLeft + s.j;
            float* sumR = r.sumRight + s.j;
            _mm256_storeu_ps (sumL, _mm256_add_ps (_mm256_loadu_ps (sumL), left));
            _mm256_storeu_ps (sumR, _mm256_add_ps (_mm256_loadu_ps (sumR), right));
            const __m128 highLeft = _mm256_extractf128_ps (left, 1),
                         highRight = _mm256_extractf128_ps (right, 1);
            s.lastLeft = _mm_cvtss_f32 (_mm_shuffle_ps (highLeft, highLeft, 0xff));
            s.lastRight = _mm_cvtss_f32 (_mm_shuffle_ps (highRight, highRight, 0xff));
        }
        else
        {
            alignas (32) float heardLeft[8], heardRight[8];
            _mm256_store_ps (heardLeft, left);
            _mm256_store_ps (heardRight, right);
            addHeard (r, s, heardLeft, heardRight, n);
        }
        s.j += n;
    }
}
#endif
} // namespace

//==============================================================================
TranswaveEngine::CyclePair TranswaveEngine::selectCycles (double regionStart, double regionEnd,
                                                          double& scanOffset,
                                                          const LayerParams& params) noexcept
{
    // A cycle is at least 2 frames and no longer than the region, and count is how many whole
    // cycles fit. A region of 4096 frames with a cycle of 512 gives 8; a remainder shorter than a
    // cycle is not used as a cycle start.
    const double span = regionEnd - regionStart;
    const double cycle = finiteOr ((double) params.transwaveCycle, 512.0);
    const double length = cycle < 2.0 ? 2.0 : std::min (cycle, std::max (span, 2.0));
    const double count = std::max (1.0, std::floor (span / length));

    // scanOffset is a running sum, so one non-finite value would otherwise stay in it for the rest
    // of the note.
    if (!std::isfinite (scanOffset))
        scanOffset = 0.0;

    double pos = 0.0;
    if (count >= 2.0)
    {
        // Position spans the first cycle to the last, and the scan, held in source frames, is
        // added in cycles. With 8 cycles of 512 frames, position 0.5 gives 3.5, and a scan of 1024
        // frames moves it to 5.5. With a single cycle there is nowhere to move, and pos stays 0.
        const double position = std::clamp (finiteOr ((double) params.transwavePosition, 0.0), 0.0, 1.0);
        pos = position * (count - 1.0) + scanOffset / length;

        if (params.playbackLoop)
        {
            // Wraps into 0 .. count, negative values included: with 8 cycles, 8.25 becomes 0.25
            // and -0.5 becomes 7.5. Between 7 and 8 the last cycle blends into the first.
            pos -= std::floor (pos / count) * count;
            if (!(pos < count)) // rounding can land on count itself
                pos = 0.0;
        }
        else
        {
            const double clamped = std::clamp (pos, 0.0, count - 1.0);
            // Takes the overshoot back out of the caller's offset. A scan resting against an end
            // would otherwise keep growing and, after a change of direction, have to unwind before
            // anything moved.
            scanOffset += (clamped - pos) * length;
            pos = clamped;
        }
    }

    const double index = std::clamp (std::floor (pos), 0.0, count - 1.0);
    double next = index + 1.0;
    // After the last cycle comes the first when looping. Otherwise the neighbour is the last cycle
    // itself, so no read goes to a cycle beyond the counted ones.
    if (next >= count)
        next = params.playbackLoop ? 0.0 : index;

    CyclePair pair;
    // For region 0 to 4096, cycle 512 and pos 3.5, the pair starts at frames 1536 and 2048 with
    // blend 0.5.
    pair.start = regionStart + index * length;
    pair.length = length;
    pair.nextStart = regionStart + next * length;
    pair.nextLength = length;
    pair.blend = (float) std::clamp (pos - index, 0.0, 1.0);

    // Step hears whole cycles: pos 3.5 plays cycle 3 alone. Pointing the neighbour at the same
    // start also lets two selections within one cycle compare alike.
    if (params.transwaveMorph <= 0)
    {
        pair.blend = 0.0f;
        pair.nextStart = pair.start;
    }

    return pair;
}

//==============================================================================
namespace
{
template <typename Number> bool sameBits (Number a, Number b) noexcept
{
    // Compares representation, not value: 0 and -0 count as different, while a NaN matches the
    // same NaN. A cached answer is thus reused for exactly the inputs that produced it.
    return std::memcmp (&a, &b, sizeof (Number)) == 0;
}

// selectCycles depends on nothing but these, and a voice that neither scans nor is moved asks
// it the same at every period end: the last answer is kept, exactly as computed.
struct CycleSelection
{
    // scanOffset is the value handed in and part of the key; scanOffsetAfter is what selectCycles
    // left behind. The two differ when the scan was clamped at an end.
    double regionStart = 0.0, regionEnd = 0.0, scanOffset = 0.0, scanOffsetAfter = 0.0;
    float cycle = 0.0f, position = 0.0f;
    int morph = 0;
    bool loop = false, valid = false;
    TranswaveEngine::CyclePair pair;

    TranswaveEngine::CyclePair select (double start, double end, double& scan,
                                       const LayerParams& params) noexcept
    {
        if (valid && sameBits (start, regionStart) && sameBits (end, regionEnd) &&
            sameBits (scan, scanOffset) && sameBits (params.transwaveCycle, cycle) &&
            sameBits (params.transwavePosition, position) && params.transwaveMorph == morph &&
            params.playbackLoop == loop)
        {
            // A hit must repeat the side effect as well as the result, or the clamp on the
            // caller's scan would be lost.
            scan = scanOffsetAfter;
            return pair;
        }

        regionStart = start;
        regionEnd = end;
        // Stored before the call, because selectCycles may change scan through the reference.
        scanOffset = scan;
        cycle = params.transwaveCycle;
        position = params.transwavePosition;
        morph = params.transwaveMorph;
        loop = params.playbackLoop;
        pair = TranswaveEngine::selectCycles (start, end, scan, params);
        scanOffsetAfter = scan;
        valid = true;
        return pair;
    }
};
} // namespace

struct TranswaveEngine::Voice
{
    bool active = false;
    bool releasing = false;
    int note = 60;
    float velocity = 1.0f;
    float envelope = 0.0f;
    float lastLeft = 0.0f, lastRight = 0.0f;
    // phase is the place within the period, 0 up to 1, and increment its step per output sample.
    // render sets increment and harmonics anew for active voices in each block, so tuning changes
    // take effect there.
    double phase = 0.0;
    double increment = 0.0;
    int harmonics = 1;
    double scanOffset = 0.0;
    // toCycles is the newest selection. fromCycles equals it in Step and Spectral; in Linear it
    // holds the one before, from which the period glides.
    CyclePair fromCycles, toCycles;
    // free leaves this cache alone: its key holds all the inputs of the choice, so an old entry
    // cannot give a wrong answer to a new note.
    CycleSelection selection;
    // Taken from noteCounter at note-on, so a larger number means a newer note. It orders first
    // builds and finds the voice whose position is displayed.
    juce::uint64 age = 0;
    TranswaveTables spectral;

    void free() noexcept
    {
        active = releasing = false;
        envelope = 0.0f;
        phase = 0.0;
        scanOffset = 0.0;
        lastLeft = lastRight = 0.0f;
        spectral.clear();
    }
};

struct TranswaveEngine::Impl
{
    std::array<Voice, numVoices> voices;
    std::shared_ptr<const SampleData> sample;
    double sampleRate = 44100.0;
    // Sum of the last outputs of stolen voices, faded by stealTailDecay per sample. Left and right
    // are separate, and several steals can overlap.
    float stealTailLeft = 0.0f, stealTailRight = 0.0f;
    float stealTailDecay = 0.994f;
    juce::uint64 noteCounter = 0;
    float playPosition = -1.0f;
    TranswaveBuildBudget budget;
    juce::uint64 rebuildCounter = 0;
    std::array<const TranswaveTables*, numVoices> allTables {};

    Impl()
    {
        budget.prepare (sampleRate);
        // These pointers refer to the voices inside this object, so an Impl must stay at its
        // address; TranswaveEngine holds it through a unique_ptr.
        for (size_t i = 0; i < voices.size(); ++i)
            allTables[i] = &voices[i].spectral;
    }

    TranswaveTables::Peers peers() const noexcept { return { allTables.data(), (int) allTables.size() }; }

    void resetVoices() noexcept
    {
        for (auto& v : voices)
            v.free();
        playPosition = -1.0f;
    }

    bool anyActive() const noexcept
    {
        return std::any_of (voices.begin(), voices.end(), [] (const Voice& v) { return v.active; });
    }

    void startNote (int note, int velocity, const LayerParams& params) noexcept
    {
        auto& v = voices[(size_t) chooseVoiceForNote (voices)];
        // The chosen voice may still be sounding. Its last output moves to the tail, which starts
        // at that level and fades, while the new note begins from an envelope of zero. Adding
        // rather than assigning keeps an earlier steal's tail going.
        if (v.active)
        {
            stealTailLeft += v.lastLeft;
            stealTailRight += v.lastRight;
        }

        v.lastLeft = v.lastRight = 0.0f;
        v.releasing = false;
        v.envelope = 0.0f;
        v.phase = 0.0;
        v.scanOffset = 0.0;
        v.spectral.clear();
        v.active = true;
        v.note = note;
        v.velocity = (float) velocity / 127.0f;

        // The first selection is made here, with the scan at zero, so the first period has
        // something to read. Equal pairs mean it has nothing to glide from.
        const auto region = makeRegion (readableLength (sample.get()), params);
        v.toCycles = selectCycles (region.start, region.end, v.scanOffset, params);
        v.fromCycles = v.toCycles;
        v.age = ++noteCounter;
    }

    void handleMidi (const juce::MidiBuffer& midi, const LayerParams& params) noexcept
    {
        // Notes without a sample are dropped. No held voice can miss its release here, because
        // setSample frees all voices whenever the sample changes.
        if (sample == nullptr)
            return;

        for (const auto event : midi)
        {
            const auto e = decodeEngineMidi (event);
            switch (e.kind)
            {
                case EngineMidiEvent::Kind::noteOn:
                    startNote (e.note, e.velocity, params);
                    break;

                case EngineMidiEvent::Kind::noteOff:
                    // The same note may sound on more than one voice after repeated strikes, so
                    // each match is released. A release sets the flag and lets the envelope run
                    // down; the voice is freed later by the render pass.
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

    bool runBuilds (const TranswaveSource& source, double seam) noexcept;
    void rebuildAtPeriodEnd (Voice& v, const TranswaveSource& source, double seam, bool immediate) noexcept;
    // What a block's voices share in Step and Linear.
    struct CycleContext
    {
        // Holds for one render call. regionStart, regionEnd and last are in source frames,
        // scanStep in source frames per output sample, and the attack and release steps in
        // envelope level per sample.
        const LayerParams* params = nullptr;
        double regionStart = 0.0, regionEnd = 1.0;
        bool linear = false;
        bool stereo = false;
        float attackStep = 1.0f, releaseStep = 1.0f;
        double seam = 0.0, scanStep = 0.0;
        const float* sourceLeft = nullptr;
        const float* sourceRight = nullptr;
        juce::int64 last = 0;
    };

    // Scratch for one chunk, cleared by render before the voices add to it. A member of fixed
    // size, so rendering needs no allocation.
    std::array<float, chunkSize> sumLeft {}, sumRight {};

    void render (juce::AudioBuffer<float>& output, const LayerParams& params) noexcept;

    void renderCycleVoice (Voice& v, int numSamples, const CycleContext& c) noexcept;
    void renderStealTailOnly (juce::AudioBuffer<float>& output) noexcept;
};

// First builds, oldest voice first: a struck note stays silent, its attack not begun, until
// its own build completes. Then the rebuilds, in the order they were asked for. Both stop
// when the block's credit is spent. Returns whether every voice has its first tables.
bool TranswaveEngine::Impl::runBuilds (const TranswaveSource& source, double seam) noexcept
{
    const auto run = [this, &source] (TranswaveTables& tables, bool first)
    {
        // Credit is checked before each step and spent after it, from the first-build or the
        // rebuild share. A step that returns false ends the loop unpaid.
        while (tables.isBuilding() && (first ? budget.canRunFirstBuild() : budget.canRunRebuild()))
        {
            if (!tables.step (source, peers()))
                break;
            if (first)
                budget.spendFirstBuild();
            else
                budget.spendRebuild();
        }
    };

    for (;;)
    {
        // Searches again after each finished build, since completing one makes the next-oldest
        // voice the candidate. The loop ends because each pass completes a voice or returns.
        Voice* oldest = nullptr;
        for (auto& v : voices)
            if (v.active && !v.spectral.isValid() && (oldest == nullptr || v.age < oldest->age))
                oldest = &v;

        if (oldest == nullptr)
            break;

        oldest->spectral.requestFirstBuild (oldest->toCycles, seam, oldest->harmonics, source.numChannels);
        run (oldest->spectral, true);
        // An unfinished first build ends the call before any rebuild is looked at. The false
        // result also stops render from running rebuilds at period ends in this block.
        if (!oldest->spectral.isValid())
            return false;
    }

    for (;;)
    {
        Voice* next = nullptr;
        for (auto& v : voices)
            if (v.active && v.spectral.isBuilding() &&
                (next == nullptr || v.spectral.getBuildOrder() < next->spectral.getBuildOrder()))
                next = &v;

        if (next == nullptr)
            return true;

        // Works on the lowest build order until it is done. If it is still building afterwards,
        // the credit is gone or a step declined, and returning then keeps the loop from picking
        // the same voice for ever.
        run (next->spectral, false);
        if (next->spectral.isBuilding())
            return true;
    }
}

// A rebuild that the credit covers whole runs here and fades in across the coming period;
// otherwise it runs in later blocks and fades in from the first period end after it is done.
void TranswaveEngine::Impl::rebuildAtPeriodEnd (Voice& v, const TranswaveSource& source, double seam,
                                                bool immediate) noexcept
{
    auto& tables = v.spectral;
    // Comes first, so that the tables have closed the period just played before a new build is
    // judged or a new fade begins.
    tables.finishPeriod();

    // Skips the work when the tables see no need for other cycles or another harmonic count, as
    // with a steady note whose position does not move.
    if (!tables.wantsRebuild (v.toCycles, v.harmonics, source.numChannels))
        return;

    // The counter rises with each request across all voices. runBuilds serves the lowest build
    // order first, so a voice with frequent changes cannot push ahead of earlier requests.
    tables.requestRebuild (v.toCycles, seam, v.harmonics, source.numChannels, ++rebuildCounter);

    // The whole remaining cost must be covered before any of it is spent here. immediate is false
    // while a struck note still waits for its first tables, which leaves the credit to that note.
    if (immediate && budget.canAffordRebuild (tables.remainingCost (peers())))
    {
        while (tables.isBuilding() && tables.step (source, peers()))
            budget.spendRebuild();
        tables.beginCrossfadeIfReady();
    }
}

// A stolen voice can leave a tail behind after every voice has ended; it is played out
// rather than frozen, so that it cannot come back as a step at the next note.
void TranswaveEngine::Impl::renderStealTailOnly (juce::AudioBuffer<float>& output) noexcept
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
            // A mono output receives the sum of both sides, as in the main loop, so the level does
            // not jump when the last voice ends.
            left[j] += stealTailLeft + stealTailRight;
        }

        stealTailLeft *= stealTailDecay;
        stealTailRight *= stealTailDecay;
    }

    // Set to exactly zero, which also lets the test at the top skip later blocks. From a level of
    // 1 and a 4 ms time constant, the floor is reached after about 110 ms.
    if (std::abs (stealTailLeft) < tailFloor && std::abs (stealTailRight) < tailFloor)
        stealTailLeft = stealTailRight = 0.0f;
}

// Invariant: a voice's cycle selection changes only at its period ends (and at note-on), so
// every period is read whole from one selection (Linear: glides from the previous one) and
// ends where the next begins. In Spectral mode a voice plays only once its first table is
// built; a newer table fades in across exactly one period, starting at a period start.
void TranswaveEngine::Impl::render (juce::AudioBuffer<float>& output, const LayerParams& params) noexcept
{
    const auto length = readableLength (sample.get());
    const auto last = length - 1;
    if (sample == nullptr || output.getNumChannels() == 0 || length < 4 || last < 2)
        return;

    const int numSamples = output.getNumSamples();
    // Called before the early return below, so that the budget sees silent blocks as well.
    budget.beginBlock (numSamples);

    if (!anyActive())
    {
        playPosition = -1.0f;
        renderStealTailOnly (output);
        return;
    }

    const auto region = makeRegion (length, params);
    const auto morph = (Morph) std::clamp (params.transwaveMorph, 0, 2);
    // Envelope level gained per sample: 0.01 s at 48000 Hz is 480 samples and a step of 1/480. The
    // lower bound of one sample makes a zero attack reach full level on the first sample. The
    // release step is sized for a fall from 1, so a voice released at half level ends in half the
    // time.
    const auto attackStep = (float) (1.0 / std::max ((double) params.attack * sampleRate, 1.0));
    const auto releaseStep = (float) (1.0 / std::max ((double) params.release * sampleRate, 1.0));
    const double seam = std::clamp (finiteOr ((double) params.transwaveSeam, 0.0), 0.0, 0.5);
    // Converts the scan speed to source frames per output sample. A scan of 1 on a 44100 Hz source
    // in a 48000 Hz output moves 0.91875 frames per sample, which is the source's natural speed.
    const double scanStep = finiteOr ((double) params.transwaveScan, 0.0) *
                            (sample->sampleRate / std::max (sampleRate, 1.0)) * (params.reverse ? -1.0 : 1.0);

    // Two separate reads need two channels in the sample's count, in its buffer and in the output.
    // Otherwise the left read serves both sides, at half the work.
    const bool stereo =
        sample->numChannels >= 2 && sample->buffer.getNumChannels() >= 2 && output.getNumChannels() >= 2;
    const float* sourceLeft = sample->buffer.getReadPointer (0);
    const float* sourceRight = stereo ? sample->buffer.getReadPointer (1) : sourceLeft;

    TranswaveSource source;
    source.channels[0] = sourceLeft;
    source.channels[1] = sourceRight;
    source.numChannels = stereo ? 2 : 1;
    source.last = last;

    const double tune = finiteOr ((double) params.coarseTune + (double) params.fineTune / 100.0, 0.0);
    for (auto& v : voices)
    {
        if (!v.active)
            continue;

        // Equal temperament around note 69 at 440 Hz, with tune in semitones: note 57 gives 220 Hz
        // and, at 44100 Hz, an increment of about 0.00499. The cap of 0.5 keeps a period at two
        // samples or more, so taking 1 off the phase once is enough at a period end.
        const double hz = std::exp2 (((double) (v.note - 69) + tune) / 12.0) * 440.0;
        v.increment = std::clamp (hz / std::max (sampleRate, 1.0), 0.000001, 0.5);
        // Limits partials to 0.45 of the sample rate, below the point where they would fold back.
        // For 220 Hz at 44100 Hz this is 90, the highest partial lying at 19800 Hz, unless
        // maxHarmonics is lower.
        v.harmonics = (int) std::clamp (std::trunc (0.45 / std::max (v.increment, 1.0e-9)), 1.0,
                                        (double) TranswaveTables::maxHarmonics);

        // Leaving Spectral drops the tables, so a return to it starts from a first build with the
        // current selection instead of an old one.
        if (morph == Morph::spectral)
            v.spectral.advance (numSamples);
        else
            v.spectral.invalidate();
    }

    // A voice still waiting for its first tables has the next claim on the credit.
    const bool allBuilt = morph == Morph::spectral && runBuilds (source, seam);

    float* outLeft = output.getWritePointer (0);
    float* outRight = output.getNumChannels() > 1 ? output.getWritePointer (1) : nullptr;

    // Without spectral tables no voice touches another's state or the shared build credit, so
    // the voices run one after another over a chunk, each adding into the chunk's sums in
    // voice order: every sample's sum adds the same terms in the same order.
    const int voiceByVoiceSamples = morph == Morph::spectral ? 0 : numSamples;
    CycleContext c;
    c.params = &params;
    c.regionStart = region.start;
    c.regionEnd = region.end;
    c.linear = morph == Morph::linear;
    c.stereo = stereo;
    c.attackStep = attackStep;
    c.releaseStep = releaseStep;
    c.seam = seam;
    c.scanStep = scanStep;
    c.sourceLeft = sourceLeft;
    c.sourceRight = sourceRight;
    c.last = last;

    for (int chunkStart = 0; chunkStart < voiceByVoiceSamples; chunkStart += chunkSize)
    {
        // The last chunk may be short: 300 samples run as 128, 128 and 44. Just that many sums are
        // cleared and used.
        const int m = std::min (chunkSize, voiceByVoiceSamples - chunkStart);
        std::fill (sumLeft.begin(), sumLeft.begin() + m, 0.0f);
        std::fill (sumRight.begin(), sumRight.begin() + m, 0.0f);

        for (auto& v : voices)
            if (v.active)
                renderCycleVoice (v, m, c);

        StealTail { stealTailLeft, stealTailRight, stealTailDecay }.addChunk (
            outLeft, outRight, chunkStart, m, sumLeft.data(), sumRight.data());
    }

    // Spectral alone runs here, since voiceByVoiceSamples equals numSamples in the other modes.
    // Voices advance together, one sample at a time, so their period ends draw on the shared
    // credit in order of time.
    for (int j = voiceByVoiceSamples; j < numSamples; ++j)
    {
        // These locals hide the members of the same name, which hold the chunk sums of the other
        // modes.
        float sumLeft = 0.0f, sumRight = 0.0f;

        for (auto& v : voices)
        {
            if (!v.active)
                continue;

            // Envelope and phase stand still while the voice waits, so the note keeps its full
            // attack and begins at the start of a period once the tables are ready.
            if (morph == Morph::spectral && !v.spectral.isValid())
            {
                if (v.releasing) // released before it ever sounded
                    v.free();
                continue;
            }

            if (v.releasing)
                v.envelope = std::max (v.envelope - releaseStep, 0.0f);
            else
                v.envelope = std::min (v.envelope + attackStep, 1.0f);

            const double t = params.reverse ? 1.0 - v.phase : v.phase;
            float left, right;

            if (morph == Morph::spectral)
            {
                // t is the reading place and runs backwards in reverse, while v.phase goes along
                // as the forward progress through the period.
                v.spectral.read (t, v.phase, stereo, left, right);
            }
            else
            {
                left = readCyclePair (sourceLeft, v.fromCycles, t, seam, last);
                right = stereo ? readCyclePair (sourceRight, v.fromCycles, t, seam, last) : left;

                if (morph == Morph::linear && v.toCycles != v.fromCycles)
                {
                    const float left2 = readCyclePair (sourceLeft, v.toCycles, t, seam, last);
                    const float right2 =
                        stereo ? readCyclePair (sourceRight, v.toCycles, t, seam, last) : left2;
                    const auto glide = (float) v.phase;
                    left += (left2 - left) * glide;
                    right += (right2 - right) * glide;
                }
            }

            v.phase += v.increment;
            const float gain = v.envelope * v.velocity * voiceGain;
            // Kept after all gains, so that a steal in a later block can continue from precisely
            // what was heard.
            v.lastLeft = gain * left;
            v.lastRight = gain * right;
            v.scanOffset += scanStep;
            sumLeft += v.lastLeft;
            sumRight += v.lastRight;

            if (v.phase >= 1.0)
            {
                // Taking off 1 keeps the overshoot: 0.995 plus 0.01 goes on at 0.005. Setting it
                // to zero would lengthen each period and flatten the pitch.
                v.phase -= 1.0;
                const auto pair = selectCycles (region.start, region.end, v.scanOffset, params);
                v.fromCycles = morph == Morph::linear ? v.toCycles : pair;
                v.toCycles = pair;

                if (morph == Morph::spectral)
                    rebuildAtPeriodEnd (v, source, seam, allBuilt);
            }

            // Tested after the sample has been added and the period closed, since free clears the
            // phase, scan and tables that those steps use.
            if (v.releasing && v.envelope <= 0.0f)
                v.free();
        }

        if (outRight != nullptr)
        {
            outLeft[j] += stealTailLeft + sumLeft;
            outRight[j] += stealTailRight + sumRight;
        }
        else
        {
            outLeft[j] += (stealTailLeft + sumLeft) + (stealTailRight + sumRight);
        }

        stealTailLeft *= stealTailDecay;
        stealTailRight *= stealTailDecay;
    }

    if (std::abs (stealTailLeft) < tailFloor && std::abs (stealTailRight) < tailFloor)
        stealTailLeft = stealTailRight = 0.0f;

    const Voice* newest = nullptr;
    for (const auto& v : voices)
        if (v.active && (newest == nullptr || v.age > newest->age))
            newest = &v;

    if (newest == nullptr)
        playPosition = -1.0f;
    else
        playPosition = (float) std::clamp (
            (newest->toCycles.start + (double) newest->toCycles.blend * newest->toCycles.length) /
                (double) last,
            0.0, 1.0);
}

// One voice of Step or Linear over a chunk, in stretches that end with a period or with the
// release. Eight (or four) samples at a time: their envelope and phases stay serial, as sample
// by sample, then both channels read from taps located once, and the gains apply in the same
// pass. A held voice at full level keeps its envelope at 1, so its steps are skipped, and a
// group that cannot reach the period's end skips the checks. Eight wide, the chunk's last group
// is short; four wide, its last samples run one at a time, as chunks under eight samples do.
// Every value is what the sample-by-sample pass computes.
void TranswaveEngine::Impl::renderCycleVoice (Voice& v, int numSamples, const CycleContext& c) noexcept
{
    const auto& params = *c.params;
    StretchReads r;
    r.releasing = v.releasing;
    r.reverse = params.reverse;
    r.increment = v.increment;
    r.seam = c.seam;
    r.velocity = v.velocity;
    r.attackStep = c.attackStep;
    r.releaseStep = c.releaseStep;
    r.left = c.sourceLeft;
    r.right = c.stereo ? c.sourceRight : nullptr;
    r.last = c.last;
    r.sumLeft = sumLeft.data();
    r.sumRight = sumRight.data();

    // Each pass is one stretch with a fixed cycle selection. After a period end the loop resumes
    // at the next sample with the new one, so a high note may take many passes per chunk.
    for (int from = 0; from < numSamples;)
    {
        StretchState s;
        s.j = from;
        s.envelope = v.envelope;
        s.phase = v.phase;

        r.fromCycles = &v.fromCycles;
        r.toCycles = &v.toCycles;
        // Worked out anew for each stretch, because a period end may have made the two selections
        // equal. Equal ones need a single read.
        r.glide = c.linear && v.toCycles != v.fromCycles;
        // min (1 + step, 1) is 1 for any step that is not negative or NaN.
        r.held = !r.releasing && s.envelope == 1.0f && r.attackStep >= 0.0f;

#if QUENDRAL_CUBIC_AVX2
        // Shorter chunks run one sample at a time, as a block of one sample does.
        if (cubic::hasAvx2() && numSamples >= 8)
            runEightWide (r, numSamples, s);
#endif
#if QUENDRAL_CUBIC_VECTORS
        // Carries on from wherever s.j stands. After the eight-wide pass there is nothing left to
        // do, since that pass stops only at the chunk's end or the stretch's end; the loop below
        // then falls through in the same way.
        runFourWide (r, numSamples, s);
#endif
        for (; s.j < numSamples && !s.ended(); ++s.j)
        {
            if (r.releasing)
                s.envelope = std::max (s.envelope - r.releaseStep, 0.0f);
            else
                s.envelope = std::min (s.envelope + r.attackStep, 1.0f);

            const double t = r.reverse ? 1.0 - s.phase : s.phase;
            const auto glideShare = (float) s.phase;
            s.phase += r.increment;

            float left = readCyclePair (r.left, v.fromCycles, t, r.seam, r.last);
            float right =
                r.right != nullptr ? readCyclePair (r.right, v.fromCycles, t, r.seam, r.last) : left;
            if (r.glide)
            {
                const float left2 = readCyclePair (r.left, v.toCycles, t, r.seam, r.last);
                const float right2 =
                    r.right != nullptr ? readCyclePair (r.right, v.toCycles, t, r.seam, r.last) : left2;
                left += (left2 - left) * glideShare;
                right += (right2 - right) * glideShare;
            }

            // Multiplied in this order in the vector passes too. Regrouping, for example folding
            // voiceGain into the velocity, could change the last bit between them.
            const float gain = s.envelope * r.velocity * voiceGain;
            s.lastLeft = gain * left;
            s.lastRight = gain * right;
            sumLeft[(size_t) s.j] += s.lastLeft;
            sumRight[(size_t) s.j] += s.lastRight;

            s.periodEnds = s.phase >= 1.0;
            s.voiceEnds = r.releasing && s.envelope <= 0.0f;
        }

        // The scan's running sum, one step per sample as before; a zero step changes it at most
        // once (-0 to +0).
        if (c.scanStep != 0.0)
            for (int k = from; k < s.j; ++k)
                v.scanOffset += c.scanStep;
        else
            v.scanOffset += c.scanStep;

        // Copied back before the period and release checks, which work on the voice itself.
        v.lastLeft = s.lastLeft;
        v.lastRight = s.lastRight;
        v.envelope = s.envelope;
        v.phase = s.phase;

        if (s.periodEnds)
        {
            v.phase -= 1.0;
            // The scan has already been moved by this stretch's samples, so the selection follows
            // the position reached at the period's end. It may also pull v.scanOffset back at the
            // region's edge.
            const auto pair = v.selection.select (c.regionStart, c.regionEnd, v.scanOffset, params);
            v.fromCycles = c.linear ? v.toCycles : pair;
            v.toCycles = pair;
        }

        if (s.voiceEnds)
        {
            // free clears the outputs just stored, so a finished voice leaves nothing for a steal
            // tail. The rest of the chunk gets no more from it.
            v.free();
            return;
        }

        from = s.j;
    }
}

//==============================================================================
TranswaveEngine::TranswaveEngine() : impl (std::make_unique<Impl>()) {}

// Defined here because the unique_ptr needs the complete Impl to delete it.
TranswaveEngine::~TranswaveEngine() = default;

void TranswaveEngine::prepare (double sampleRate, int, int)
{
    // The block size and channel count go unused, as the scratch has a fixed size and render takes
    // the rest from the output buffer.
    impl->sampleRate = usableRate (sampleRate);
    // A time constant of 4 ms at any rate: at 48000 Hz that is 192 samples and a factor of about
    // 0.9948 per sample.
    impl->stealTailDecay = (float) std::exp (-1.0 / (std::max (impl->sampleRate, 1.0) * 0.004));
    impl->stealTailLeft = impl->stealTailRight = 0.0f;
    impl->budget.prepare (impl->sampleRate);
    impl->resetVoices();
}

void TranswaveEngine::reset()
{
    impl->resetVoices();
}

void TranswaveEngine::setSample (std::shared_ptr<const SampleData> sample) noexcept
{
    // Voices are freed because their cycle pairs are frame positions in the old sample. The old
    // sample is destroyed within this call if no one else holds it. Nothing here is synchronised,
    // so the call must not overlap with process.
    impl->sample = std::move (sample);
    impl->resetVoices();
}

void TranswaveEngine::process (juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi,
                               const LayerParams& params) noexcept
{
    // All of the block's events are applied before its first sample is rendered, so a note struck
    // in this block already takes part in the whole of it.
    impl->handleMidi (midi, params);
    impl->render (output, params);
}

// Held voices keep their note and scan and fade in with the attack when heard again, from a
// fresh table. Nothing of the silenced output may linger: no last output to feed a steal
// tail, no tail.
void TranswaveEngine::processMidiOnly (const juce::MidiBuffer& midi, const LayerParams& params) noexcept
{
    impl->handleMidi (midi, params);

    for (auto& v : impl->voices)
    {
        if (!v.active)
            continue;

        // The release would pass unheard, so the voice ends at once and does not resume as a
        // half-faded note when the layer sounds again.
        if (v.releasing)
        {
            v.free();
            continue;
        }

        v.envelope = 0.0f;
        v.lastLeft = v.lastRight = 0.0f;
        v.spectral.invalidate();
    }

    impl->stealTailLeft = impl->stealTailRight = 0.0f;
    impl->playPosition = -1.0f;
}

float TranswaveEngine::getPlayPosition() const noexcept
{
    // A fraction of the sample's length from 0 to 1, or -1 when no voice is active, as left by the
    // last render or reset.
    return impl->playPosition;
}
} // namespace Quendral
