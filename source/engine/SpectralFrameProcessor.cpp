/*
 * Turns a stored sample into stereo hops by windowed spectral resynthesis, with the processor
 * object carrying the read position and overlap sums from one hop to the next. configure must run
 * before renderHop gives sound, and setSample supplies the source. renderHop settles direction,
 * speed and region, fills one windowed frame per channel, passes left then right through
 * processFrame, and adds both into the overlap buffers, from which the oldest quarter becomes the
 * finished hop. Both channels share the magnitude, smear and random-draw buffers, so one frame
 * must be finished before the next begins.
 */
#include "engine/SpectralFrameProcessor.h"

#include "engine/CubicReadKernels.h"
#include "engine/PlaybackRegion.h"
#include "engine/SampleData.h"
#include "engine/SineTable.h"
#include "engine/SpscAudioRing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Quendral
{
namespace
{
constexpr float pi = 3.1415927f;
constexpr float inverseTwoPi = 0.15915494f;
constexpr int maxSmearRadius = 28;

// NaN, infinite, zero and negative rates all become 44100, so the rate quotients in renderHop
// never divide by zero.
double usableRate (double rate) noexcept
{
    return std::isfinite (rate) && rate > 0.0 ? rate : 44100.0;
}

// The integer part of a float, held inside lo .. hi (NaN gives lo).
juce::int64 truncateInto (float value, juce::int64 lo, juce::int64 hi) noexcept
{
    // The comparison is negated because every comparison with NaN is false; written as value < lo,
    // NaN would slip past to the integer conversion.
    if (!(value >= (float) lo))
        return lo;
    // Tested before the cast, since converting a float outside the range of a 64-bit integer is
    // undefined.
    if (value >= (float) hi)
        return hi;
    // Above 2^24 a float cannot hold every integer, so the limits compared above may have been
    // rounded. The clamp applies the exact ones.
    return std::clamp ((juce::int64) value, lo, hi);
}

// Takes radians and converts them to the cycles that readSineTable expects.
float tableSine (float v) noexcept
{
    return readSineTable (v * inverseTwoPi);
}

// The cosine is the sine a quarter cycle ahead: v = 0 gives phase 0.25, table entry 1024, value 1.
float tableCosine (float v) noexcept
{
    return readSineTable (v * inverseTwoPi + 0.25f);
}

// One frame read of both channels: sample i is read at position + i x speed and windowed.
struct FrameRead
{
    const float* left;
    const float* right; // null for a mono sample
    // Held by reference, so a FrameRead must not outlive the region it was built from.
    const PlaybackRegion& region;
    double direction;
    double position, speed;
    const float* window;
    float* outLeft;
    float* outRight;
};

void readWindowed (const FrameRead& f, int from, int to) noexcept
{
    for (int i = from; i < to; ++i)
    {
        // The position is computed from i instead of being accumulated. Rounding errors do not
        // build up, and a run can start at any index, which lets this loop take over wherever the
        // eight-wide read stops.
        const auto s = readRegionFrame (f.left, f.right, f.position + i * f.speed, f.region, f.direction);
        f.outLeft[i] = s.left * f.window[i];
        f.outRight[i] = s.right * f.window[i];
    }
}

// How a frame's phases are drawn towards random ones.
struct PhaseMix
{
    float amount, keep;             // the random phase's share and 1 - amount
    float cosineOffset, sineOffset; // the channel's fixed offsets
};

// Bin k becomes the smeared magnitude along its analysis phase, drawn towards a random phase
// when randomise is set.
inline void shapeBin (float* bin, float magnitude, float smeared, bool randomise, float draw,
                      const PhaseMix& mix) noexcept
{
    // A bin too quiet to divide by its magnitude gets phase 0. It still needs a direction, because
    // smearing can give it energy from its neighbours.
    float x = 1.0f, y = 0.0f;
    if (magnitude > 1.0e-30f)
    {
        x = bin[0] / magnitude;
        y = bin[1] / magnitude;
    }

    if (randomise)
    {
        // Maps a draw of 0 .. 1 to -pi .. pi; 0.25 gives -pi / 2.
        const float t = (2.0f * draw - 1.0f) * pi;
        const float xr = tableCosine (t + mix.cosineOffset);
        const float yr = tableSine (t + mix.sineOffset);
        x = xr * mix.amount + x * mix.keep;
        y = yr * mix.amount + y * mix.keep;

        // Mixing two unit vectors shortens the result, so it is brought back to length 1 and only
        // the phase changes, not the magnitude. Opposite vectors at amount 0.5 cancel to zero,
        // which has no direction; phase 0 is used then.
        const float norm = std::sqrt (x * x + y * y);
        if (norm > 1.0e-12f)
        {
            x /= norm;
            y /= norm;
        }
        else
        {
            x = 1.0f;
            y = 0.0f;
        }
    }

    bin[0] = smeared * x;
    bin[1] = smeared * y;
}

#if QUENDRAL_CUBIC_AVX2
// Eight-wide forms of the frame read and the per-bin loops for processors with AVX2, chosen at
// run time. Each lane performs the scalar code's operations in its order, without FMA, so the
// results are bit-identical; the scalar code serves other processors and the remainders.

// Which kernel a run of positions can take: all plain reads, all seam reads, or a mix.
enum class Reads
{
    plain,
    seam,
    mixed
};

// The ranges include their low end and exclude their high end. A NaN position fails both tests and
// so gives mixed, which leads to the scalar read.
inline Reads classify (const double* positions, int count, const cubic::FastRanges& fast) noexcept
{
    const auto all = [positions, count] (double low, double high)
    {
        for (int k = 0; k < count; ++k)
            if (!(positions[k] >= low && positions[k] < high))
                return false;
        return true;
    };
    return all (fast.low, fast.high) ? Reads::plain
                                     : (all (fast.seamLow, fast.seamHigh) ? Reads::seam : Reads::mixed);
}

// Eight frame samples at a time where all eight are plain reads or all are seam reads, any
// other mix one by one. Returns where it stopped.
__attribute__ ((target ("avx2"))) int readWindowedEight (const FrameRead& f, int count) noexcept
{
    const auto fast = cubic::fastRanges (f.region, f.direction);
    const __m256d origin = _mm256_set1_pd (f.position), step = _mm256_set1_pd (f.speed);
    const __m256d eight = _mm256_set1_pd (8.0);
    __m256d indexLow = _mm256_setr_pd (0.0, 1.0, 2.0, 3.0), indexHigh = _mm256_setr_pd (4.0, 5.0, 6.0, 7.0);

    int i = 0;
    for (; i + 8 <= count;
         i += 8, indexLow = _mm256_add_pd (indexLow, eight), indexHigh = _mm256_add_pd (indexHigh, eight))
    {
        __m256d low = _mm256_add_pd (origin, _mm256_mul_pd (indexLow, step));
        __m256d high = _mm256_add_pd (origin, _mm256_mul_pd (indexHigh, step));

        // Positions move monotonically with i, so the first and the last of eight decide for all.
        const double ends[] = { f.position + i * f.speed, f.position + (i + 7) * f.speed };
        auto reads = classify (ends, 2, fast);
        // Only a looping region is folded. A mixed group of a one-shot read, such as one crossing
        // the region's edge, goes straight to the scalar read.
        if (reads == Reads::mixed && f.region.looping)
        {
            // Past the loop point: fold the eight as the region read does, then try again.
            alignas (32) double folded[8];
            for (int k = 0; k < 8; ++k)
                folded[k] =
                    detail::planRegionRead (f.position + (i + k) * f.speed, f.region, f.direction).first;
            // Folding can put a jump anywhere among the eight, so the end positions no longer
            // decide for the rest and each one is tested.
            reads = classify (folded, 8, fast);
            low = _mm256_load_pd (folded);
            high = _mm256_load_pd (folded + 4);
        }

        __m256 l, r;
        if (reads == Reads::plain)
            cubic::readPlainEight (f.left, f.right, low, high, l, r);
        else if (reads == Reads::seam)
            cubic::readSeamEight (f.region, f.direction, f.left, f.right, low, high, l, r);
        else
        {
            // The continue still runs the loop's increment, which keeps indexLow and indexHigh in
            // step with i.
            readWindowed (f, i, i + 8);
            continue;
        }
        const __m256 w = _mm256_loadu_ps (f.window + i);
        _mm256_storeu_ps (f.outLeft + i, _mm256_mul_ps (l, w));
        _mm256_storeu_ps (f.outRight + i, _mm256_mul_ps (r, w));
    }
    return i;
}

// Splits eight interleaved pairs into their first and second members. Each 128-bit half takes
// two pairs of either register, so the shuffles leave pairs 0 1 4 5 | 2 3 6 7 to be reordered.
__attribute__ ((target ("avx2"), always_inline)) inline void deinterleave (__m256 a, __m256 b, __m256& first,
                                                                           __m256& second) noexcept
{
    // Selector 0x88 takes elements 0 and 2 of each 128-bit half and 0xdd takes 1 and 3. The
    // permutation 0xd8 then swaps the two middle 64-bit elements, which restores the order 0 .. 7.
    first =
        _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (_mm256_shuffle_ps (a, b, 0x88)), 0xd8));
    second =
        _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (_mm256_shuffle_ps (a, b, 0xdd)), 0xd8));
}

// The real and imaginary parts of eight interleaved bins.
__attribute__ ((target ("avx2"), always_inline)) inline void loadBins (const float* bins, __m256& re,
                                                                       __m256& im) noexcept
{
    deinterleave (_mm256_loadu_ps (bins), _mm256_loadu_ps (bins + 8), re, im);
}

// The inverse of loadBins. Unpacking gives bins 0 1 | 4 5 and 2 3 | 6 7; selector 0x20 joins the
// lower halves into bins 0 .. 3 and 0x31 the upper halves into bins 4 .. 7.
__attribute__ ((target ("avx2"), always_inline)) inline void storeBins (float* bins, __m256 re,
                                                                        __m256 im) noexcept
{
    const __m256 low = _mm256_unpacklo_ps (re, im), high = _mm256_unpackhi_ps (re, im);
    _mm256_storeu_ps (bins, _mm256_permute2f128_ps (low, high, 0x20));
    _mm256_storeu_ps (bins + 8, _mm256_permute2f128_ps (low, high, 0x31));
}

// Returns how many bins were done, a multiple of eight. A 4096-point frame has 2049 bins, so 2048
// are done here and the caller's scalar loop computes the last.
__attribute__ ((target ("avx2"))) int magnitudesEight (const float* frame, float* magnitude,
                                                       int bins) noexcept
{
    int k = 0;
    for (; k + 8 <= bins; k += 8)
    {
        __m256 re, im;
        loadBins (frame + 2 * k, re, im);
        _mm256_storeu_ps (magnitude + k,
                          _mm256_sqrt_ps (_mm256_add_ps (_mm256_mul_ps (re, re), _mm256_mul_ps (im, im))));
    }
    return k;
}

// The smear of bins from .. to - 1, whose whole radius lies inside the spectrum, so that every
// mean divides by the same width.
__attribute__ ((target ("avx2"))) int smearInteriorEight (const double* prefixSum, const float* magnitude,
                                                          float* smeared, int radius, float smear, int from,
                                                          int to) noexcept
{
    const __m256d width = _mm256_set1_pd ((double) (2 * radius + 1));
    const __m256 amount = _mm256_set1_ps (smear);
    int k = from;
    for (; k + 8 <= to; k += 8)
    {
        // The sum of bins k - radius .. k + radius is prefixSum[k + radius + 1] - prefixSum[k -
        // radius]. Callers must therefore keep k at least radius and at most the last bin minus
        // radius.
        const double* upper = prefixSum + k + radius + 1;
        const double* lower = prefixSum + k - radius;
        // A register holds four doubles, so the eight means are made in two halves. Subtraction
        // and division stay in double until the final narrowing, as in smearBin.
        const __m128 meanLow = _mm256_cvtpd_ps (
            _mm256_div_pd (_mm256_sub_pd (_mm256_loadu_pd (upper), _mm256_loadu_pd (lower)), width));
        const __m128 meanHigh = _mm256_cvtpd_ps (
            _mm256_div_pd (_mm256_sub_pd (_mm256_loadu_pd (upper + 4), _mm256_loadu_pd (lower + 4)), width));
        const __m256 mean = _mm256_insertf128_ps (_mm256_castps128_ps256 (meanLow), meanHigh, 1);
        const __m256 m = _mm256_loadu_ps (magnitude + k);
        _mm256_storeu_ps (smeared + k, _mm256_add_ps (m, _mm256_mul_ps (_mm256_sub_ps (mean, m), amount)));
    }
    return k;
}

// readSineTable of eight phases.
__attribute__ ((target ("avx2"), always_inline)) inline __m256 tableSineEight (__m256 phase) noexcept
{
    const __m256 f = _mm256_sub_ps (phase, _mm256_floor_ps (phase));
    const __m256 x = _mm256_mul_ps (f, _mm256_set1_ps ((float) sineTableSize));
    // The clamp matters when f rounds up to 1: a phase of -1e-9 gives x = 4096, held at entry 4095
    // with a fraction of 1, which reads the guard point.
    const __m256i i = _mm256_min_epi32 (_mm256_max_epi32 (_mm256_cvttps_epi32 (x), _mm256_setzero_si256()),
                                        _mm256_set1_epi32 (sineTableSize - 1));
    // Each lane fetches its two neighbouring entries in one 64-bit element.
    const auto* entries = (const long long*) sineTable.data();
    const __m256 low = _mm256_castsi256_ps (_mm256_i32gather_epi64 (entries, _mm256_castsi256_si128 (i), 4));
    const __m256 high =
        _mm256_castsi256_ps (_mm256_i32gather_epi64 (entries, _mm256_extracti128_si256 (i, 1), 4));
    __m256 a, b;
    deinterleave (low, high, a, b);
    return _mm256_add_ps (a, _mm256_mul_ps (_mm256_sub_ps (b, a), _mm256_sub_ps (x, _mm256_cvtepi32_ps (i))));
}

// shapeBin of bins from .. to - 1, eight at a time. Returns where it stopped.
template <bool randomise>
__attribute__ ((target ("avx2"))) int shapeBinsEight (float* frame, const float* magnitude,
                                                      const float* smeared, const float* draws, PhaseMix mix,
                                                      int from, int to) noexcept
{
    const __m256 one = _mm256_set1_ps (1.0f), zero = _mm256_setzero_ps();
    int k = from;
    for (; k + 8 <= to; k += 8)
    {
        __m256 re, im;
        loadBins (frame + 2 * k, re, im);
        const __m256 m = _mm256_loadu_ps (magnitude + k);
        // The ordered comparison is false for NaN, like the scalar test. The divisions below run
        // in every lane, and the blend discards the quotients of lanes that fail.
        const __m256 voiced = _mm256_cmp_ps (m, _mm256_set1_ps (1.0e-30f), _CMP_GT_OQ);
        __m256 x = _mm256_blendv_ps (one, _mm256_div_ps (re, m), voiced);
        __m256 y = _mm256_blendv_ps (zero, _mm256_div_ps (im, m), voiced);

        // Resolved at compile time, so the version without randomising does no table lookups and
        // never reads draws.
        if constexpr (randomise)
        {
            const __m256 t = _mm256_mul_ps (
                _mm256_sub_ps (_mm256_mul_ps (_mm256_set1_ps (2.0f), _mm256_loadu_ps (draws + k)), one),
                _mm256_set1_ps (pi));
            const __m256 cycles = _mm256_set1_ps (inverseTwoPi);
            const __m256 xr = tableSineEight (
                _mm256_add_ps (_mm256_mul_ps (_mm256_add_ps (t, _mm256_set1_ps (mix.cosineOffset)), cycles),
                               _mm256_set1_ps (0.25f)));
            const __m256 yr =
                tableSineEight (_mm256_mul_ps (_mm256_add_ps (t, _mm256_set1_ps (mix.sineOffset)), cycles));
            const __m256 amount = _mm256_set1_ps (mix.amount), keep = _mm256_set1_ps (mix.keep);
            x = _mm256_add_ps (_mm256_mul_ps (xr, amount), _mm256_mul_ps (x, keep));
            y = _mm256_add_ps (_mm256_mul_ps (yr, amount), _mm256_mul_ps (y, keep));

            const __m256 norm = _mm256_sqrt_ps (_mm256_add_ps (_mm256_mul_ps (x, x), _mm256_mul_ps (y, y)));
            const __m256 usable = _mm256_cmp_ps (norm, _mm256_set1_ps (1.0e-12f), _CMP_GT_OQ);
            x = _mm256_blendv_ps (one, _mm256_div_ps (x, norm), usable);
            y = _mm256_blendv_ps (zero, _mm256_div_ps (y, norm), usable);
        }

        const __m256 s = _mm256_loadu_ps (smeared + k);
        storeBins (frame + 2 * k, _mm256_mul_ps (s, x), _mm256_mul_ps (s, y));
    }
    return k;
}
#endif
} // namespace

SpectralFrameProcessor::SpectralFrameProcessor() = default;
SpectralFrameProcessor::~SpectralFrameProcessor() = default;

// Any choice other than 0 or 2 falls back to order 12, a 4096-point window.
int SpectralFrameProcessor::fftOrderFor (int windowChoice) noexcept
{
    return windowChoice == 0 ? 11 : (windowChoice == 2 ? 13 : 12);
}

std::uint64_t SpectralFrameProcessor::renderAheadFor (int windowChoice, double rate,
                                                      int maxBlockSize) noexcept
{
    const auto hop = (std::uint64_t) (1 << fftOrderFor (windowChoice)) / 4;
    const auto tenth = (std::uint64_t) std::nearbyint (0.1 * usableRate (rate));
    const auto blocks = 2 * (std::uint64_t) std::max (maxBlockSize, 0);
    // At 48000 Hz, window choice 1 and blocks of 512, the candidates are 4800, 4096 and 1024, so
    // 4800 wins; choice 2 raises four hops to 8192. The cap keeps the target at least one hop
    // below the ring's capacity.
    return std::min (std::max ({ tenth, 4 * hop, blocks }), SpscAudioRing::capacity - hop);
}

// Also zeroes the overlap buffers, so audio in progress is cut. The sample and the read position
// are left as they were.
void SpectralFrameProcessor::configure (int windowChoice, double rate, int maxBlockSize)
{
    outputRate = usableRate (rate);
    fftOrder = fftOrderFor (windowChoice);
    fftSize = 1 << fftOrder;
    hopSize = fftSize / 4;
    fft = std::make_unique<RealFft> (fftOrder);

    const auto n = (size_t) fftSize;
    // A real frame of N samples has N / 2 + 1 distinct bins, counting both 0 and N / 2. The prefix
    // sums need one more entry for the empty sum at the front.
    const auto bins = n / 2 + 1;
    frameLeft.assign (2 * n, 0.0f);
    frameRight.assign (2 * n, 0.0f);
    window.assign (n, 0.0f);
    magnitude.assign (bins, 0.0f);
    smeared.assign (bins, 0.0f);
    draws.assign (bins, 0.0f);
    prefixSum.assign (bins + 1, 0.0);
    overlapLeft.assign (n, 0.0f);
    overlapRight.assign (n, 0.0f);
    hopLeft.assign ((size_t) hopSize, 0.0f);
    hopRight.assign ((size_t) hopSize, 0.0f);

    renderAhead = renderAheadFor (windowChoice, outputRate, maxBlockSize);

    // The square root of a symmetric Hann window serves for analysis and synthesis, so each
    // frame is Hann-weighted in total and four overlapping frames sum to about 2.
    const float twoPi = 6.2831855f;
    for (int i = 0; i < fftSize; ++i)
        window[(size_t) i] =
            std::sqrt (std::max (0.0f, 0.5f - 0.5f * std::cos (twoPi * (float) i / (float) (fftSize - 1))));
}

// Assigning releases this object's hold on the previous sample. The play position is published
// last because it depends on both the new length and the reset read position.
void SpectralFrameProcessor::setSample (std::shared_ptr<const SampleData> newSample) noexcept
{
    sample = std::move (newSample);
    readPosition = 0.0;
    ended = false;
    clearAccumulators();
    updatePlayPosition();
}

// A sample without a readable frame counts as none, so past this check renderHop has a region of
// at least one real frame.
bool SpectralFrameProcessor::hasSample() const noexcept
{
    return readableLength (sample.get()) >= 1;
}

void SpectralFrameProcessor::clearAccumulators() noexcept
{
    std::fill (overlapLeft.begin(), overlapLeft.end(), 0.0f);
    std::fill (overlapRight.begin(), overlapRight.end(), 0.0f);
}

// Without a readable sample this returns the default bounds 0 .. 1, so end is above start in every
// case.
SpectralFrameProcessor::Bounds SpectralFrameProcessor::regionBounds (const Params& params) const noexcept
{
    const auto length = readableLength (sample.get());
    if (length < 1)
        return {};

    if (!params.loop)
        return { 0, length };

    // The start scales by length - 1 and the end by length, so 1.0 means the last frame for one
    // and just past it for the other. With 1000 frames, start 0.5 and end 0.25 give 499 and 250;
    // the end is then raised to 500, leaving one frame.
    const auto start = truncateInto ((float) (length - 1) * params.start, 0, length - 1);
    auto end = truncateInto ((float) length * params.end, 0, length);
    end = std::max (end, start + 1);
    return { start, end };
}

void SpectralFrameProcessor::resetPosition (const Params& params) noexcept
{
    const auto bounds = regionBounds (params);
    readPosition = params.reverse ? (double) (bounds.end - 1) : (double) bounds.start;
    ended = false;
    // Forgets the frozen state, so a marker moved before the reset does not shift the new position
    // on the next frozen hop.
    lastFreeze = false;
    updatePlayPosition();
}

bool SpectralFrameProcessor::useWideKernels() const noexcept
{
#if QUENDRAL_CUBIC_AVX2
    return wideKernels && cubic::hasAvx2();
#else
    return false;
#endif
}

void SpectralFrameProcessor::updatePlayPosition() noexcept
{
    const auto length = readableLength (sample.get());
    // Dividing by length - 1 puts the last frame at exactly 1, and a single frame would divide by
    // zero, hence the minimum of two.
    const float position =
        length >= 2 ? (float) std::clamp (readPosition / (double) (length - 1), 0.0, 1.0) : -1.0f;
    playPosition.store (position, std::memory_order_relaxed);
}

void SpectralFrameProcessor::renderHop (const Params& params) noexcept
{
    // Every early exit still fills the hop and publishes the position, so the caller never reads
    // the previous hop's audio again.
    const auto silenceHop = [this]
    {
        std::fill (hopLeft.begin(), hopLeft.end(), 0.0f);
        std::fill (hopRight.begin(), hopRight.end(), 0.0f);
        updatePlayPosition();
    };

    if (fft == nullptr || !hasSample())
        return silenceHop();

    const auto bounds = regionBounds (params);
    const auto start = (double) bounds.start;
    const auto end = (double) bounds.end;
    // Switching playback looping on revives a one-shot read that had finished.
    if (params.playbackLoop)
        ended = false;

    // Two reversals cancel: a negative scan rate with reverse set reads forwards. A scan rate of 0
    // counts as forwards.
    const double direction = (params.scanRate < 0.0f ? -1.0 : 1.0) * (params.reverse ? -1.0 : 1.0);
    const double ratio = std::pow (2.0, ((double) params.noteOffset + (double) params.pitch) / 12.0);

    // A finished one-shot read stays silent; the overlap tails are dropped with it.
    if (!params.playbackLoop && ended)
        return silenceHop();

    const double sourceRate = usableRate (sample->sampleRate);
    // Source frames per output sample. A 48000 Hz sample at 96000 Hz output, raised 12 semitones,
    // gives 0.5 x 2 = 1.
    const double speed = sourceRate / outputRate * ratio * direction;
    const auto region =
        makePlaybackRegion (bounds.start, bounds.end, params.playbackLoop, sourceRate, params.reloop);

    // A frozen read follows the start marker.
    if (params.freeze && lastFreeze && bounds.start != lastRegionStart)
        readPosition += (double) (bounds.start - lastRegionStart);
    // Stored after the comparison above. As lastFreeze must already be set, the first frozen hop
    // never shifts; later ones follow, so a start moved from 1000 to 1200 moves the read by 200.
    lastRegionStart = bounds.start;
    lastFreeze = params.freeze;

    if (!std::isfinite (readPosition))
        readPosition = start;

    if (params.playbackLoop)
    {
        readPosition = region.wrap (readPosition);
    }
    else
    {
        // Source frames covered by one FFT frame. A one-shot read found outside the region
        // re-enters where it has up to a full frame ahead of it: reading forwards at speed 1 with
        // 4096 points and end 10000, a position of 12000 becomes 9999 - 4096 = 5903.
        const double span = std::abs (speed) * fftSize;
        if (readPosition < start)
            readPosition = direction >= 0.0 ? start : std::min (start + span, end - 1.0);
        else if (readPosition >= end)
            readPosition = direction >= 0.0 ? std::max (end - 1.0 - span, start) : end - 1.0;
    }

    const float* left = sample->buffer.getReadPointer (0);
    const float* right = sample->numChannels >= 2 && sample->buffer.getNumChannels() >= 2
                             ? sample->buffer.getReadPointer (1)
                             : nullptr;

    const FrameRead reads { left,  right,         region,           direction,        readPosition,
                            speed, window.data(), frameLeft.data(), frameRight.data() };
    int from = 0;
#if QUENDRAL_CUBIC_AVX2
    if (useWideKernels())
        from = readWindowedEight (reads, fftSize);
#endif
    readWindowed (reads, from, fftSize);
    // processFrame stores bin N / 2 at indices N and N + 1, above the samples, so the upper half
    // is cleared before each transform.
    std::fill (frameLeft.begin() + fftSize, frameLeft.end(), 0.0f);
    std::fill (frameRight.begin() + fftSize, frameRight.end(), 0.0f);

    // The order matters for repeatable output: both calls draw from the same random generator, so
    // swapping them would change the result for a given seed.
    processFrame (frameLeft.data(), 1, params);
    processFrame (frameRight.data(), 2, params);

    for (int i = 0; i < fftSize; ++i)
    {
        // The window is applied a second time here, and 0.5 offsets the sum of about 2 that four
        // overlapping frames produce.
        overlapLeft[(size_t) i] += window[(size_t) i] * frameLeft[(size_t) i] * 0.5f;
        overlapRight[(size_t) i] += window[(size_t) i] * frameRight[(size_t) i] * 0.5f;
    }

    const auto hop = (size_t) hopSize;
    const auto keep = (size_t) (fftSize - hopSize);
    // Later frames start at least one hop further on, so the first quarter is complete. With 4096
    // points, 1024 samples go out, 3072 move down and the last 1024 are cleared for the next
    // frame.
    std::copy (overlapLeft.begin(), overlapLeft.begin() + (std::ptrdiff_t) hop, hopLeft.begin());
    std::copy (overlapRight.begin(), overlapRight.begin() + (std::ptrdiff_t) hop, hopRight.begin());
    // Source and destination overlap, which memmove permits and memcpy does not.
    std::memmove (overlapLeft.data(), overlapLeft.data() + hop, keep * sizeof (float));
    std::memmove (overlapRight.data(), overlapRight.data() + hop, keep * sizeof (float));
    std::fill (overlapLeft.begin() + (std::ptrdiff_t) keep, overlapLeft.end(), 0.0f);
    std::fill (overlapRight.begin() + (std::ptrdiff_t) keep, overlapRight.end(), 0.0f);

    if (!params.freeze)
    {
        // The scan rate enters by size only, as direction already carries its sign. A hop of 1024
        // at equal rates, stretch 8 and no transposition advances 128 frames; 12 semitones up
        // makes it 256.
        readPosition += std::abs ((double) params.scanRate) * hopSize * (sourceRate / outputRate) * ratio /
                        std::max ((double) params.stretch, 1.0) * direction;

        if (params.playbackLoop)
        {
            readPosition = region.wrap (readPosition);
        }
        else if (readPosition < start || readPosition >= end)
        {
            // The read is parked on the edge it crossed. The hop just rendered is still delivered,
            // and silence begins with the next call.
            readPosition = readPosition < start ? start : end - 1.0;
            ended = true;
        }
    }

    updatePlayPosition();
}

void SpectralFrameProcessor::processFrame (float* frame, int channel, const Params& params) noexcept
{
    // Afterwards bin k lies in the frame as its real part at 2k and its imaginary part at 2k + 1.
    fft->forward (frame);

    const int half = fftSize / 2;
#if QUENDRAL_CUBIC_AVX2
    const bool wide = useWideKernels();
#endif

    int k = 0;
#if QUENDRAL_CUBIC_AVX2
    if (wide)
        k = magnitudesEight (frame, magnitude.data(), half + 1);
#endif
    for (; k <= half; ++k)
    {
        const float re = frame[2 * k], im = frame[2 * k + 1];
        magnitude[(size_t) k] = std::sqrt (re * re + im * im);
    }

    const float smear = params.smear;
    // Smear 0.5 gives 14 bins each side and 1 gives 28; values below about 0.018 round to 0 and
    // skip smearing. The upper limit keeps the integer conversion in range.
    const int radius = smear > 0.0f ? (int) std::nearbyint (std::min (maxSmearRadius * smear, 1.0e6f)) : 0;
    const float* shaped = magnitude.data();
    if (radius > 0)
    {
        prefixSum[0] = 0.0;
        // Entry k holds the sum of the bins below k, so a mean over any width costs one
        // subtraction and one division.
        for (k = 0; k <= half; ++k)
            prefixSum[(size_t) k + 1] = prefixSum[(size_t) k] + (double) magnitude[(size_t) k];

        const auto smearBin = [this, radius, half, smear] (int bin)
        {
            // Near the ends the range is cut short and the divisor shrinks with it: bin 0 with
            // radius 14 averages the 15 bins 0 .. 14.
            const int lo = std::max (0, bin - radius);
            const int hi = std::min (half, bin + radius);
            const auto mean =
                (float) ((prefixSum[(size_t) hi + 1] - prefixSum[(size_t) lo]) / (double) (hi - lo + 1));
            const float m = magnitude[(size_t) bin];
            // Smear sets the blend as well as the radius: at 1 the bin becomes the mean itself.
            smeared[(size_t) bin] = m + (mean - m) * smear;
        };

        k = 0;
#if QUENDRAL_CUBIC_AVX2
        // The limit ensures that bins with a full radius on both sides exist. With half 2048 and
        // radius 28 these are 28 .. 2020, and the scalar code handles both edges.
        if (wide && radius <= half / 2)
        {
            for (; k < radius; ++k)
                smearBin (k);
            k = smearInteriorEight (prefixSum.data(), magnitude.data(), smeared.data(), radius, smear, k,
                                    half - radius + 1);
        }
#endif
        for (; k <= half; ++k)
            smearBin (k);
        shaped = smeared.data();
    }

    // Bins 0 and N/2 keep their phases; every bin between draws one random number, in order.
    const float amount = params.phaseRandomness;
    const bool randomise = amount > 0.0f;
    // Drawing before shaping gives the wide and scalar code the same number for each bin. Without
    // randomising, the generator does not advance.
    if (randomise)
        for (k = 1; k < half; ++k)
            draws[(size_t) k] = random.nextFloat();

    // The channel number scales the offsets, giving 0.013 and 0.017 on the left and 0.026 and
    // 0.034 on the right.
    const PhaseMix mix { amount, 1.0f - amount, 0.013f * (float) channel, 0.017f * (float) channel };
    shapeBin (frame, magnitude[0], shaped[0], false, 0.0f, mix);
    k = 1;
#if QUENDRAL_CUBIC_AVX2
    if (wide)
        k = randomise ? shapeBinsEight<true> (frame, magnitude.data(), shaped, draws.data(), mix, 1, half)
                      : shapeBinsEight<false> (frame, magnitude.data(), shaped, draws.data(), mix, 1, half);
#endif
    for (; k < half; ++k)
        shapeBin (frame + 2 * k, magnitude[(size_t) k], shaped[k], randomise, draws[(size_t) k], mix);
    shapeBin (frame + 2 * half, magnitude[(size_t) half], shaped[half], false, 0.0f, mix);

    // The spectrum of a real signal has no imaginary part in bins 0 and N / 2, so any residue is
    // removed before the inverse.
    frame[1] = 0.0f;
    frame[2 * half + 1] = 0.0f;

    fft->inverse (frame);
}
} // namespace Quendral
