/*
 * Plays one shared sample polyphonically, turning MIDI notes into voices that read it at a
 * pitch-dependent rate and adding the result to the output buffer. A block first applies its MIDI
 * to the voices, then renders them chunk by chunk into shared scratch sums, together with a
 * decaying tail left by stolen voices. Steady looping voices take a vectorised path, while
 * everything else goes through a sample-by-sample path that also handles region changes and edges.
 * Both paths leave a voice's envelope, position and last output in the same form, so a voice can
 * move between them at any sample. The sample rate must be prepared before rendering, since
 * envelope and fade lengths derive from it.
 */
#include "engine/DirectSampleEngine.h"

#include "core/LayerParams.h"
#include "engine/CubicReadKernels.h"
#include "engine/PlaybackRegion.h"
#include "engine/SampleData.h"
#include "engine/VoiceSums.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Quendral
{
namespace
{
constexpr float voiceGain = 0.72f;

// Below this a decaying steal tail is inaudible; dropping it keeps denormals out.
constexpr float tailFloor = 1.0e-12f;

// Output samples rendered per pass over the voices; bounds the scratch arrays.
constexpr int chunkSize = 128;

// The finiteness test is needed besides the sign test: infinity would pass as greater than 0 and
// spoil every length derived from the rate.
double usableRate (double sampleRate) noexcept
{
    return std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : 44100.0;
}

// What the reads of one looping stretch need.
struct FrameReads
{
    const float* left;
    const float* right; // null for a mono sample
    const PlaybackRegion* region;
    double increment;
    // Derived from the region and the increment's direction, so it has to be built again when
    // either changes.
    cubic::FastRanges fast;
};

// An empty range such as the default seam range 0 to 0 accepts no position, and a NaN position
// fails both comparisons, so such reads fall through to the checked scalar read.
inline bool allWithin (const double* p, int count, double low, double high) noexcept
{
    bool within = true;
    for (int k = 0; k < count; ++k)
        within = within && p[k] >= low && p[k] < high;
    return within;
}

#if QUENDRAL_CUBIC_VECTORS
// Four reads: plain or seam reads in one go, any other mix one by one.
inline void readFour (const FrameReads& f, const double* p, float* left, float* right) noexcept
{
    const __m128d p01 = _mm_loadu_pd (p), p23 = _mm_loadu_pd (p + 2);
    __m128 l, r;
    // Example: region 0 to 1000 with a crossfade of 100, read forwards, has plain reads in [1,
    // 900) and seam reads in [901, 998). Positions 899, 900, 901, 902 fit neither range as a group
    // and are read singly.
    if (allWithin (p, 4, f.fast.low, f.fast.high))
        cubic::readPlainFour (f.left, f.right, p01, p23, l, r);
    else if (allWithin (p, 4, f.fast.seamLow, f.fast.seamHigh))
        cubic::readSeamFour (*f.region, f.increment, f.left, f.right, p01, p23, l, r);
    else
    {
        for (int k = 0; k < 4; ++k)
        {
            const auto value = readRegionFrame (f.left, f.right, p[k], *f.region, f.increment);
            left[k] = value.left;
            right[k] = value.right;
        }
        // The scalar loop has already written both outputs; l and r are unset on this branch and
        // must not reach the stores below.
        return;
    }
    _mm_storeu_ps (left, l);
    _mm_storeu_ps (right, r);
}
#endif

#if QUENDRAL_CUBIC_AVX2
// Whether every position of eight lies inside [from, below), compared four at a time.
__attribute__ ((target ("avx2"), always_inline)) inline bool
allEightWithin (__m256d low, __m256d high, double from, double below) noexcept
{
    const __m256d first = _mm256_set1_pd (from), last = _mm256_set1_pd (below);
    const __m256d within = _mm256_and_pd (
        _mm256_and_pd (_mm256_cmp_pd (low, first, _CMP_GE_OQ), _mm256_cmp_pd (low, last, _CMP_LT_OQ)),
        _mm256_and_pd (_mm256_cmp_pd (high, first, _CMP_GE_OQ), _mm256_cmp_pd (high, last, _CMP_LT_OQ)));
    // Both halves are merged lane by lane before the mask is taken, so four set bits stand for all
    // eight positions. The ordered comparisons are false for NaN, as in the scalar test.
    return _mm256_movemask_pd (within) == 0xf;
}

// Eight reads at a time over [from, end); returns where it stopped.
__attribute__ ((target ("avx2"))) int readEightWide (const FrameReads& f, const double* positions, int from,
                                                     int end, float* left, float* right) noexcept
{
    // Stops with fewer than eight samples left, which the caller finishes with the narrower reads.
    // Call it only when cubic::hasAvx2() is true, because it is compiled for that instruction set
    // whatever the processor.
    int j = from;
    for (; j + 8 <= end; j += 8)
    {
        const double* p = positions + j;
        const __m256d low = _mm256_loadu_pd (p), high = _mm256_loadu_pd (p + 4);
        __m256 l, r;
        if (allEightWithin (low, high, f.fast.low, f.fast.high))
            cubic::readPlainEight (f.left, f.right, low, high, l, r);
        else if (allEightWithin (low, high, f.fast.seamLow, f.fast.seamHigh))
            cubic::readSeamEight (*f.region, f.increment, f.left, f.right, low, high, l, r);
        else
        {
            // One position outside the range, for example where a loop wraps inside the group,
            // sends all eight here; each half can still qualify for a four-wide read by itself.
            readFour (f, p, left + j, right + j);
            readFour (f, p + 4, left + j + 4, right + j + 4);
            continue;
        }
        _mm256_storeu_ps (left + j, l);
        _mm256_storeu_ps (right + j, r);
    }
    return j;
}
#endif

// Decides whether a voice needs a region crossfade. equalPowerMix is not compared, so a change in
// that alone starts none.
bool sameShape (const PlaybackRegion& a, const PlaybackRegion& b) noexcept
{
    return a.start == b.start && a.end == b.end && a.crossfadeLength == b.crossfadeLength &&
           a.looping == b.looping;
}
} // namespace

struct DirectSampleEngine::Voice
{
    // Both flags matter: a released voice stays active until its envelope reaches 0 or it runs out
    // of region.
    bool active = false;
    bool releasing = false;
    int note = 60;
    float velocity = 1.0f;
    float envelope = 0.0f;
    // The voice's latest contribution with envelope, velocity and voiceGain already applied. When
    // the voice is stolen this is the level the steal tail has to continue from.
    float lastLeft = 0.0f, lastRight = 0.0f;
    // Source frames per output sample, negative when playing in reverse; render sets it anew each
    // block before the voice is read.
    double increment = 1.0;
    double position = 0.0;
    PlaybackRegion region;
    // The old region's own read position, meaningful only while fadeRemaining is above 0.
    double fadePosition = 0.0;
    PlaybackRegion fadeRegion;
    int fadeRemaining = 0;
    int fadeLength = 0;
    // Taken from noteCounter at note start, so a larger value means a later note; render uses it
    // to find the newest voice.
    juce::uint64 age = 0;

    // Region, note and age keep their old values; startNote overwrites them before the voice
    // sounds again.
    void switchOff() noexcept
    {
        active = releasing = false;
        envelope = 0.0f;
        position = 0.0;
        fadeRemaining = 0;
        lastLeft = lastRight = 0.0f;
    }
};

struct DirectSampleEngine::Impl
{
    std::array<Voice, numVoices> voices;
    std::shared_ptr<const SampleData> sample;
    double sampleRate = 44100.0;
    float stealTailLeft = 0.0f, stealTailRight = 0.0f;
    // Factor applied to the tail per output sample; prepare replaces this initial value with one
    // for the actual rate.
    float stealTailDecay = 0.994f;
    juce::uint64 noteCounter = 0;
    float playPosition = -1.0f;

    // Leaves the steal tail alone; prepare clears that separately.
    void switchAllOff() noexcept
    {
        for (auto& v : voices)
            v.switchOff();
        playPosition = -1.0f;
    }

    bool anyActive() const noexcept
    {
        return std::any_of (voices.begin(), voices.end(), [] (const Voice& v) { return v.active; });
    }

    // A sample of fewer than two frames yields a default region. Both callers make sure a sample
    // is set before coming here, as its rate is read below.
    PlaybackRegion makeRegion (const LayerParams& params) const noexcept
    {
        const auto length = readableLength (sample.get());
        if (length < 2)
            return {};

        const auto bounds = markerBounds (length, params);
        return makePlaybackRegion (bounds.start, bounds.end, params.playbackLoop, sample->sampleRate,
                                   params.reloop);
    }

    void startNote (int note, int velocity, const LayerParams& params) noexcept
    {
        auto& v = voices[(size_t) chooseVoiceForNote (voices)];
        if (v.active)
        {
            // Added to, not assigned, so that several steals in quick succession all keep their
            // remainders. The new note starts from envelope 0 and the old one's last level decays
            // in the tail, which avoids a step in the output.
            stealTailLeft += v.lastLeft;
            stealTailRight += v.lastRight;
        }

        v.lastLeft = v.lastRight = 0.0f;
        v.note = note;
        v.velocity = (float) velocity / 127.0f;
        v.active = true;
        v.releasing = false;
        v.envelope = 0.0f;
        v.fadeRemaining = 0;
        v.region = makeRegion (params);
        // The end marker is exclusive, so a reversed note starts on the last frame: a region of
        // 100 to 500 starts at 499 in reverse and at 100 forwards.
        v.position = params.reverse ? (double) (v.region.end - 1) : (double) v.region.start;
        v.age = ++noteCounter;
    }

    // The whole buffer is applied before any audio is rendered, so events take effect at the start
    // of the block, in buffer order, whatever their sample offsets.
    void handleMidi (const juce::MidiBuffer& midi, const LayerParams& params) noexcept
    {
        for (const auto event : midi)
        {
            const auto e = decodeEngineMidi (event);
            switch (e.kind)
            {
                case EngineMidiEvent::Kind::noteOn:
                    // Without a sample there is no region to start in, so the note is dropped and
                    // does not sound if a sample arrives later.
                    if (sample != nullptr)
                        startNote (e.note, e.velocity, params);
                    break;

                case EngineMidiEvent::Kind::noteOff:
                    // Releases every voice holding this note, since repeated note-ons can have
                    // started several.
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

    // What a block's voices share.
    struct BlockContext
    {
        PlaybackRegion region;
        // Envelope change per output sample, for a linear ramp.
        float attackStep = 1.0f, releaseStep = 1.0f;
        double edgeFadeSamples = 1.0;
        int regionFadeLength = 16;
        const float* sourceLeft = nullptr;
        const float* sourceRight = nullptr; // null for a mono sample
    };

    // Scratch for one chunk: the voices' sums and one voice's passes, reused by each in turn.
    std::array<double, chunkSize> positions {};
    std::array<float, chunkSize> envelopes {}, readLeft {}, readRight {}, sumLeft {}, sumRight {};

    void render (juce::AudioBuffer<float>& output, const LayerParams& params) noexcept;
    void renderVoiceSample (Voice& v, int j, const BlockContext& c) noexcept;
    int renderLoopingStretch (Voice& v, int from, int to, const BlockContext& c) noexcept;
    void renderStealTailOnly (juce::AudioBuffer<float>& output) noexcept;
};

// A stolen voice can leave a tail behind after every voice has ended; it is played out
// rather than frozen, so that it cannot come back as a step at the next note.
void DirectSampleEngine::Impl::renderStealTailOnly (juce::AudioBuffer<float>& output) noexcept
{
    if (stealTailLeft == 0.0f && stealTailRight == 0.0f)
        return;

    float* left = output.getWritePointer (0);
    float* right = output.getNumChannels() > 1 ? output.getWritePointer (1) : nullptr;

    for (int j = 0, n = output.getNumSamples(); j < n; ++j)
    {
        // A mono output gets the sum of both tail channels.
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

    // Setting the tail to exactly 0 is what lets the early return above skip later silent blocks.
    if (std::abs (stealTailLeft) < tailFloor && std::abs (stealTailRight) < tailFloor)
        stealTailLeft = stealTailRight = 0.0f;
}

// Invariant: every active voice reads through its own region; a voice whose region differs
// from the block's current one takes the new region at once and, for the region-change
// crossfade, keeps reading the old one alongside at the position it would have reached. The
// voices run one after another over a chunk, each adding into the chunk's sums in voice order,
// so every sample's sum adds the same terms in the same order as a sample-by-sample pass.
void DirectSampleEngine::Impl::render (juce::AudioBuffer<float>& output, const LayerParams& params) noexcept
{
    const auto length = readableLength (sample.get());
    if (sample == nullptr || output.getNumChannels() == 0 || length < 1)
        return;

    if (!anyActive())
    {
        playPosition = -1.0f;
        renderStealTailOnly (output);
        return;
    }

    BlockContext c;
    c.region = makeRegion (params);
    const double rateRatio = sample->sampleRate / std::max (sampleRate, 1.0);
    const double tune = (double) params.coarseTune + (double) params.fineTune / 100.0;

    for (auto& v : voices)
    {
        if (!v.active)
            continue;

        // Recomputed each block, so tuning and direction changes reach held notes. Example: a
        // 44100 Hz sample at an output rate of 48000 gives a ratio of 0.91875; note 72, an octave
        // above the root 60, doubles it to 1.8375. Fine tune counts in hundredths of a semitone.
        v.increment = rateRatio * std::exp2 (((double) (v.note - 60) + tune) / 12.0);
        if (params.reverse)
            v.increment = -v.increment;
    }

    // The lower bound of one sample turns a zero attack into a step of 1, which is full level on
    // the first sample. At 48000 Hz an attack of 0.01 s gives 480 steps of 1/480.
    c.attackStep = (float) (1.0 / std::max ((double) params.attack * sampleRate, 1.0));
    c.releaseStep = (float) (1.0 / std::max ((double) params.release * sampleRate, 1.0));
    c.edgeFadeSamples = 0.005 * sampleRate;
    // At 48000 Hz this is 288 samples; the minimum of 16 keeps a real crossfade at very low rates.
    c.regionFadeLength = std::max ((int) std::nearbyint (0.006 * sampleRate), 16);

    c.sourceLeft = sample->buffer.getReadPointer (0);
    c.sourceRight = sample->buffer.getNumChannels() > 1 ? sample->buffer.getReadPointer (1) : nullptr;

    float* outLeft = output.getWritePointer (0);
    float* outRight = output.getNumChannels() > 1 ? output.getWritePointer (1) : nullptr;

    for (int chunkStart = 0, n = output.getNumSamples(); chunkStart < n; chunkStart += chunkSize)
    {
        // The last chunk may be short: 300 samples are rendered as 128, 128 and 44.
        const int m = std::min (chunkSize, n - chunkStart);
        std::fill (sumLeft.begin(), sumLeft.begin() + m, 0.0f);
        std::fill (sumRight.begin(), sumRight.begin() + m, 0.0f);

        for (auto& v : voices)
        {
            // A stretch that ends a released voice returns before m with the voice inactive, so
            // the activity test has to be repeated on each pass.
            for (int j = 0; j < m && v.active;)
            {
                // A changed region fails the shape test, so renderVoiceSample adopts it and runs
                // the crossfade; the fast path resumes once fadeRemaining is back to 0.
                if (v.fadeRemaining <= 0 && v.region.looping && sameShape (c.region, v.region))
                    j = renderLoopingStretch (v, j, m, c);
                else
                    renderVoiceSample (v, j++, c);
            }
        }

        StealTail { stealTailLeft, stealTailRight, stealTailDecay }.addChunk (
            outLeft, outRight, chunkStart, m, sumLeft.data(), sumRight.data());
    }

    if (std::abs (stealTailLeft) < tailFloor && std::abs (stealTailRight) < tailFloor)
        stealTailLeft = stealTailRight = 0.0f;

    const Voice* newest = nullptr;
    for (const auto& v : voices)
        if (v.active && (newest == nullptr || v.age > newest->age))
            newest = &v;

    // The position is relative to the whole sample and not to the region: frame 250 of 1001 frames
    // reads 0.25. The value -1 means nothing is playing.
    if (newest == nullptr || length < 2)
        playPosition = -1.0f;
    else
        playPosition = (float) std::clamp (newest->position / (double) (length - 1), 0.0, 1.0);
}

// Any voice at any sample: edges, region changes and their crossfades.
void DirectSampleEngine::Impl::renderVoiceSample (Voice& v, int j, const BlockContext& c) noexcept
{
    const auto& region = c.region;
    // The envelope moves before it is used, so the first sample of a note already has one attack
    // step of level.
    if (v.releasing)
        v.envelope = std::max (v.envelope - c.releaseStep, 0.0f);
    else
        v.envelope = std::min (v.envelope + c.attackStep, 1.0f);

    // A further region change during a crossfade waits until that crossfade has finished, because
    // there is room for only one old region.
    if (v.fadeRemaining <= 0 && !sameShape (region, v.region))
    {
        v.fadeLength = v.fadeRemaining = c.regionFadeLength;
        v.fadePosition = v.position;
        v.fadeRegion = v.region;

        // Markers shifted together: the voice travels with the region.
        const auto oldLength = v.region.end - v.region.start;
        const auto newLength = region.end - region.start;
        // The tolerance of one frame absorbs rounding of the two markers. Moving a region from
        // 1000 to 1200 with its length kept takes a voice at 1500 to 1700, the same place within
        // the region.
        if (region.start != v.region.start && std::abs (newLength - oldLength) <= 1)
            v.position += (double) (region.start - v.region.start);

        v.region = region;
        if (region.looping)
            v.position = region.wrap (v.position);
        else
            v.position = std::clamp (v.position, (double) region.start, (double) (region.end - 1));
    }

    auto value = readRegionFrame (c.sourceLeft, c.sourceRight, v.position, v.region, v.increment);

    if (!v.region.looping)
    {
        // Frames left in the direction of travel. Dividing by the increment turns them into output
        // samples, so the fade lasts equally long at any pitch: 240 frames left at increment 2 are
        // 120 samples, which is half level at 48000 Hz. Past the end the clamp gives silence.
        const double ahead = v.increment >= 0.0 ? (double) (v.region.end - 1) - v.position
                                                : v.position - (double) v.region.start;
        const auto edge = (float) std::clamp (
            ahead / std::max (std::abs (v.increment), 1.0e-9) / c.edgeFadeSamples, 0.0, 1.0);
        value.left *= edge;
        value.right *= edge;
    }

    if (v.fadeRemaining >= 1)
    {
        const auto old =
            readRegionFrame (c.sourceLeft, c.sourceRight, v.fadePosition, v.fadeRegion, v.increment);
        // u starts at exactly 1, so the first sample is entirely the old region and joins the
        // previous output without a step. The cubic then falls through 0.5 at the midpoint towards
        // 0, flat at both ends.
        const float u = (float) v.fadeRemaining / (float) v.fadeLength;
        const float k = (3.0f - 2.0f * u) * u * u;
        value.left += (old.left - value.left) * k;
        value.right += (old.right - value.right) * k;

        v.fadePosition += v.increment;
        if (v.fadeRegion.looping)
            v.fadePosition = v.fadeRegion.wrap (v.fadePosition);
        --v.fadeRemaining;
    }

    v.position += v.increment;

    const float gain = v.envelope * v.velocity * voiceGain;
    v.lastLeft = gain * value.left;
    v.lastRight = gain * value.right;
    sumLeft[(size_t) j] += v.lastLeft;
    sumRight[(size_t) j] += v.lastRight;

    // A one-shot voice past its end is kept while a crossfade runs: the new region is already
    // silent there, but the old one still has to fade out.
    if (v.region.looping)
        v.position = v.region.wrap (v.position);
    else if (v.fadeRemaining <= 0 &&
             (v.position < (double) v.region.start || v.position > (double) (v.region.end - 1)))
        v.switchOff();

    if (v.active && v.releasing && v.envelope <= 0.0f)
        v.switchOff();
}

// A looping voice with no region crossfade over samples [from, to) of the chunk, in three
// passes: envelope and positions, the reads (four at a time where they are interior or seam
// reads), and the gains. Returns the sample after the last one rendered.
int DirectSampleEngine::Impl::renderLoopingStretch (Voice& v, int from, int to,
                                                    const BlockContext& c) noexcept
{
    const auto& r = v.region;
    const double increment = v.increment;
    // Fixed for the whole stretch, because MIDI is handled before rendering and cannot change the
    // releasing flag here.
    const float step = v.releasing ? c.releaseStep : c.attackStep;

    int end = to;
    bool ends = false;
    float envelope = v.envelope;
    double position = v.position;
    if (!v.releasing && envelope >= 1.0f)
    {
        // A held voice at full level stays there: min (1 + step, 1) is 1.
        std::fill (envelopes.begin() + from, envelopes.begin() + to, envelope);
        for (int j = from; j < to;)
        {
            // Steps that cannot leave the region need no wrap: it would leave them as they are.
            const auto inside = cubic::stepsWithin (position, increment, (double) r.start, (double) r.end);
            // At least one sample is kept back for the wrapped step below, so the loop advances
            // even when no quiet step can be promised. The cap at chunkSize comes before the cast
            // because the promised count can exceed the range of int.
            const int quiet = std::min (to - 1, j + (int) std::min (inside, (double) chunkSize));
#if QUENDRAL_CUBIC_AVX2
            double stride = 0.0;
            // Short runs use the plain additions. The stride is the increment as rounded at this
            // position's magnitude, and the shortcut is taken only if it holds for the entire run.
            if (quiet - j >= 32 && cubic::hasAvx2() &&
                cubic::exactStrideSteps (position, increment, stride) >= quiet - j)
            {
                // The running sum is exactly a stride a step here: no chain of additions.
                cubic::fillStridedPositions (positions.data() + j, quiet - j, position, stride);
                // Must equal what the additions would have produced, as the next position and the
                // following chunk continue from it.
                position += (double) (quiet - j) * stride;
                j = quiet;
            }
#endif
            for (; j < quiet; ++j)
            {
                positions[(size_t) j] = position;
                position += increment;
            }
            positions[(size_t) j] = position;
            // The step that might cross the loop point; the position recorded just before it is
            // still inside the region.
            position = r.wrap (position + increment);
            ++j;
        }
    }
    else
    {
        // While the envelope moves, each sample is stepped and wrapped singly. An attack reaching
        // full level midway stays in this loop to the end of the stretch and takes the faster
        // branch on the next one.
        for (int j = from; j < to; ++j)
        {
            envelope = v.releasing ? std::max (envelope - step, 0.0f) : std::min (envelope + step, 1.0f);
            envelopes[(size_t) j] = envelope;
            positions[(size_t) j] = position;
            position = r.wrap (position + increment);

            if (v.releasing && envelope <= 0.0f)
            {
                // The sample that reaches 0 still counts as rendered, at zero gain; later samples
                // of the chunk get nothing from this voice.
                end = j + 1;
                ends = true;
                break;
            }
        }
    }
    v.envelope = envelope;
    v.position = position;

    const FrameReads reads { c.sourceLeft, c.sourceRight, &r, increment, cubic::fastRanges (r, increment) };
    int j = from;
#if QUENDRAL_CUBIC_AVX2
    // Widths are used in descending order: 103 samples are 96 read by eights, 4 as a group of four
    // and 3 singly. The vector reads match the scalar ones bit for bit, so where the split falls
    // does not alter the sound.
    if (cubic::hasAvx2())
        j = readEightWide (reads, positions.data(), j, end, readLeft.data(), readRight.data());
#endif
#if QUENDRAL_CUBIC_VECTORS
    for (; j + 4 <= end; j += 4)
        readFour (reads, positions.data() + j, readLeft.data() + j, readRight.data() + j);
#endif
    for (; j < end; ++j)
    {
        const auto value = readRegionFrame (c.sourceLeft, c.sourceRight, positions[(size_t) j], r, increment);
        readLeft[(size_t) j] = value.left;
        readRight[(size_t) j] = value.right;
    }

    VoiceSums { sumLeft.data(), sumRight.data() }.add (envelopes.data(), readLeft.data(), readRight.data(),
                                                       v.velocity, voiceGain, from, end);

    // The local envelope equals the last stored one, so this reproduces the final sample's
    // contribution. At least one sample has been rendered, which keeps end - 1 a valid index.
    const float lastGain = envelope * v.velocity * voiceGain;
    v.lastLeft = lastGain * readLeft[(size_t) end - 1];
    v.lastRight = lastGain * readRight[(size_t) end - 1];

    // Comes last because switching off clears the envelope, position and last output written
    // above.
    if (ends)
        v.switchOff();
    return end;
}

//==============================================================================
DirectSampleEngine::DirectSampleEngine() : impl (std::make_unique<Impl>()) {}

// Defaulted here, where Impl is a complete type, as unique_ptr needs that to delete it.
DirectSampleEngine::~DirectSampleEngine() = default;

void DirectSampleEngine::prepare (double sampleRate, int, int)
{
    impl->sampleRate = usableRate (sampleRate);
    // The tail falls to 1/e in 4 ms: at 48000 Hz that is 192 samples, a factor of about 0.9948 per
    // sample.
    impl->stealTailDecay = (float) std::exp (-1.0 / (std::max (impl->sampleRate, 1.0) * 0.004));
    impl->stealTailLeft = impl->stealTailRight = 0.0f;
    impl->switchAllOff();
}

void DirectSampleEngine::reset()
{
    impl->switchAllOff();
}

void DirectSampleEngine::setSample (std::shared_ptr<const SampleData> sample) noexcept
{
    // If this engine held the last reference, the previous sample is freed inside this call.
    // Voices are switched off because their regions and positions belong to the old sample. A null
    // sample is accepted and leaves the engine without notes to start.
    impl->sample = std::move (sample);
    impl->switchAllOff();
}

void DirectSampleEngine::process (juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi,
                                  const LayerParams& params) noexcept
{
    impl->handleMidi (midi, params);
    impl->render (output, params);
}

// Held voices keep their place and region and fade in with the attack when heard again.
// Nothing of the silenced output may linger: no last output to feed a steal tail, no tail.
void DirectSampleEngine::processMidiOnly (const juce::MidiBuffer& midi, const LayerParams& params) noexcept
{
    // Runs before the clearing below, since a note-on may steal a voice and add to the tail.
    impl->handleMidi (midi, params);

    for (auto& v : impl->voices)
    {
        if (!v.active)
            continue;

        if (v.releasing)
        {
            // A release would be inaudible here and its envelope is not advanced, so the voice
            // ends at once instead of waiting to be heard again.
            v.switchOff();
            continue;
        }

        v.envelope = 0.0f;
        // Drops the old region's part of a crossfade; if the markers have moved by the next
        // audible block, a new crossfade starts then.
        v.fadeRemaining = 0;
        v.lastLeft = v.lastRight = 0.0f;
    }

    impl->stealTailLeft = impl->stealTailRight = 0.0f;
    impl->playPosition = -1.0f;
}

// A fraction from 0 to 1 of the sample's length as of the last rendered block, or -1 when no voice
// plays.
float DirectSampleEngine::getPlayPosition() const noexcept
{
    return impl->playPosition;
}
} // namespace Quendral
