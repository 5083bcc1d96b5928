/*
 * Checks a granular synthesis engine by rendering notes over synthetic samples whose content makes
 * each grain measurable: a constant exposes window, gain and timing, a ramp exposes the read
 * position, and sines or noise expose pitch and exactness. A typical test gives the engine a
 * sample, wraps it in a Player, which prepares and seeds it, then queues notes and renders.
 * Parameters and notes take effect with the next render, so the order of these calls is part of
 * each test. Tests that compare two renders rely on the fixed seed giving both the same random
 * grains.
 */
#include "core/LayerParams.h"
#include "engine/GranularEngine.h"
#include "engine/SampleData.h"
#include "support/AllocationCounter.h"
#include "support/AudioMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using Quendral::GranularEngine;
using Quendral::LayerParams;
using Quendral::SampleData;
namespace qt = quendral::test;

namespace
{
// Level of one voice at full velocity. A centred grain at the middle of its window therefore
// reaches 0.32 * 0.7071 = 0.2263 in each channel, the figure behind most expected levels below.
constexpr float voiceGain = 0.32f;
constexpr float centre = 0.70710678f; // pan gain of a centred grain
constexpr double twoPi = 6.283185307179586;

// Takes the audio by value and moves it into the sample, so no frames are copied. The result is
// shared and const, which lets several engines in one test read the same sample.
std::shared_ptr<const SampleData> makeSample (juce::AudioBuffer<float> audio, double sampleRate)
{
    auto sample = std::make_shared<SampleData>();
    sample->buffer = std::move (audio);
    sample->sampleRate = sampleRate;
    // The counts come from the stored buffer, not from the argument, which has been moved from by
    // now.
    sample->lengthInSamples = sample->buffer.getNumSamples();
    sample->numChannels = sample->buffer.getNumChannels();
    sample->bitsPerSample = 32;
    return sample;
}

// With the same value in each source frame, pitch and read position drop out of the output,
// leaving window, envelope, pan and gain.
juce::AudioBuffer<float> constant (int frames, float value)
{
    juce::AudioBuffer<float> audio (1, frames);
    juce::FloatVectorOperations::fill (audio.getWritePointer (0), value, frames);
    return audio;
}

// Sample i holds i / frames, so a grain's output tells where it reads.
juce::AudioBuffer<float> ramp (int frames)
{
    // The steps are exact enough to turn a level back into a frame: with 88200 frames, frame 44100
    // holds 0.5. Frame 0 holds zero, so a grain starting there is nearly silent at first.
    juce::AudioBuffer<float> audio (1, frames);
    for (int i = 0; i < frames; ++i)
        audio.setSample (0, i, (float) i / (float) frames);
    return audio;
}

// Uniform noise in [-1, 1), repeatable from its seed.
std::shared_ptr<const SampleData> noiseSample (int channels, int frames, int seed)
{
    juce::AudioBuffer<float> noise (channels, frames);
    juce::Random random (seed);
    // Channels are filled one after the other from a single generator, so they differ from each
    // other, while channel 0 is the same for mono and stereo samples of one seed and length.
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            noise.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);
    return makeSample (std::move (noise), 48000.0);
}

// The largest difference between two stereo renders of one length.
float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // Walks the length of the first buffer, so the second must be at least as long, and both need
    // two channels.
    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return worst;
}

// Divides by length, not length - 1, so the window is 0 at age 0, 1 at length / 2 and still above
// 0 at the last sample. For 8 samples the last value is about 0.146. Finding where a grain ends by
// looking for a zero depends on this.
double hann (int age, int length)
{
    return 0.5 - 0.5 * std::cos (twoPi * age / length);
}

// One grain at a time unless a test asks for more: density 0.5, no jitter, centred, no scan,
// instant attack, the whole sample looping.
LayerParams sparseParams()
{
    // Density 0.5 means a grain about every two seconds, so a 100 ms grain has long ended before
    // the next. Tests change just the fields they are about.
    LayerParams p;
    p.attack = 0.0f;
    p.release = 0.01f;
    p.loop = true;
    p.sampleStart = 0.0f;
    p.sampleEnd = 1.0f;
    p.playbackLoop = true;
    p.reloop = 0.0f;
    p.grainPosition = 0.0f;
    p.grainSize = 100.0f;
    p.grainDensity = 0.5f;
    p.grainScanRate = 0.0f;
    return p;
}

// Feeds the engine block by block as a host would. It keeps a reference, so the engine must
// outlive it, and its parameters are public so that a test can change them between renders.
class Player
{
public:
    Player (GranularEngine& e, double rate, int block = 512, int channels = 2)
        : engine (e), blockSize (block), numChannels (channels)
    {
        engine.prepare (rate, blockSize, numChannels);
        // The fixed seed makes two engines given the same calls draw the same jitter, which the
        // bit-exact comparisons need.
        engine.seedRandom (1234);
    }

    // Events are stamped at sample 0, so they act at the first sample of the next block, in the
    // order they were sent.
    void send (const juce::MidiMessage& m) { pending.addEvent (m, 0); }
    void noteOn (int note, int velocity = 127)
    {
        send (juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity));
    }
    void noteOff (int note) { send (juce::MidiMessage::noteOff (1, note)); }

    // Renders in blocks of at most blockSize, the last one shorter if needed: 4410 frames in
    // blocks of 512 give eight full blocks and one of 314.
    juce::AudioBuffer<float> render (int frames)
    {
        juce::AudioBuffer<float> out (numChannels, frames);
        // A new AudioBuffer holds undefined values, so it is cleared before the engine sees it.
        out.clear();
        for (int start = 0; start < frames; start += blockSize)
        {
            const int n = std::min (blockSize, frames - start);
            // The view points into out at the block's offset, so the engine works on the result
            // directly and nothing has to be copied back.
            juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), numChannels, start, n);
            engine.process (view, pending, params);
            // Without this, the same notes would be sent again at the start of each following
            // block.
            pending.clear();
        }
        return out;
    }

    // Passes events and parameters on without an audio buffer, so a count of blocks is given, not
    // a length in frames.
    void renderMidiOnly (int blocks)
    {
        for (int i = 0; i < blocks; ++i)
        {
            engine.processMidiOnly (pending, params);
            pending.clear();
        }
    }

    GranularEngine& engine;
    LayerParams params = sparseParams();
    int blockSize;
    int numChannels;
    juce::MidiBuffer pending;
};

// Grains of a sparse render are separated by exact zeros; a grain's first sample (window 0)
// is the zero just before its first non-zero sample.
std::vector<int> grainStarts (const juce::AudioBuffer<float>& out)
{
    // Looks for a zero followed by a non-zero sample in the left channel. Overlapping grains leave
    // no zero between them and would be counted as one, so callers keep the grain size below the
    // spawn interval.
    std::vector<int> starts;
    const float* x = out.getReadPointer (0);
    for (int k = 1; k < out.getNumSamples(); ++k)
        if (x[k - 1] == 0.0f && x[k] != 0.0f)
            starts.push_back (k - 1);
    return starts;
}

// Where a sparse grain over the ramp sample starts reading, from the value at its middle.
double grainReadStart (const juce::AudioBuffer<float>& out, int start, int length, int sampleFrames)
{
    // Measures at the middle, where the window is close to 1 and dividing by it adds little error.
    // It assumes one centred grain at full velocity, reading forwards at one frame per sample. A
    // grain starting at 4410 with length 441 is at frame 4630 at its middle, and 4630 - 220 gives
    // 4410 back.
    const int middle = length / 2;
    const double value = out.getSample (0, start + middle) / (voiceGain * centre * hann (middle, length));
    return value * sampleFrames - middle;
}
} // namespace

//==============================================================================
TEST (GranularEngine, DensitySetsTheSpawnIntervalAndTheFirstGrainStartsAtOnce)
{
    GranularEngine engine;
    engine.setSample (makeSample (constant (480000, 1.0f), 48000.0));
    Player player (engine, 48000.0);
    player.params.grainDensity = 14.0f; // every 3428.6 samples, 0.9 to 1.1 times that
    player.params.grainSize = 8.0f;     // 384 samples, so grains do not overlap
    player.noteOn (60);

    const auto out = player.render (96000);
    const auto starts = grainStarts (out);
    // Even at the longest interval, about 3772 samples, 25 intervals fit into 96000, which makes
    // 26 starts. The check also guards the front() call below.
    ASSERT_GE (starts.size(), 25u);
    EXPECT_EQ (starts.front(), 0);
    // The second sample ties down both gain and window length: hann (1, 384) is about 6.7e-5, so
    // roughly 1.5e-5 is expected.
    EXPECT_NEAR (out.getSample (0, 1), voiceGain * centre * hann (1, 384), 1.0e-6);

    int shortest = 1 << 30, longest = 0;
    for (size_t i = 1; i < starts.size(); ++i)
    {
        shortest = std::min (shortest, starts[i] - starts[i - 1]);
        longest = std::max (longest, starts[i] - starts[i - 1]);
    }

    // 48000 / 14 is 3428.57, and 0.9 and 1.1 times that are 3085.7 and 3771.4. The limits are
    // widened to whole samples because starts fall on whole samples.
    EXPECT_GE (shortest, 3085);
    EXPECT_LE (longest, 3772);
    EXPECT_GT (longest - shortest, 100); // the interval really varies
}

TEST (GranularEngine, GrainSizeSetsTheGrainLength)
{
    // Lengths round to the nearest sample: 12.34 ms at 44.1 kHz is 544.19 and gives 544, while
    // 33.3 ms at 96 kHz is 3196.8 and gives 3197. The 0.1 ms case would be 4.41 samples but is
    // held at a minimum of 8.
    const struct
    {
        double rate;
        float sizeMs;
        int expectedLength;
    } cases[] = {
        { 44100.0, 180.0f, 7938 },   { 48000.0, 8.0f, 384 },   { 44100.0, 0.1f, 8 },
        { 44100.0, 1000.0f, 44100 }, { 44100.0, 12.34f, 544 }, { 96000.0, 33.3f, 3197 },
    };

    for (const auto& c : cases)
    {
        GranularEngine engine;
        // Three seconds of source outlast the 1.5 s render at normal speed, so no grain meets the
        // end of the sample and its length depends on the size setting alone.
        engine.setSample (makeSample (constant ((int) c.rate * 3, 1.0f), c.rate));
        Player player (engine, c.rate);
        player.params.grainSize = c.sizeMs;
        player.noteOn (60);

        // A grain is silent at its first sample (window 0) and sounds for the rest of its length.
        const auto out = player.render ((int) (1.5 * c.rate));
        // Counting starts at 1 to step over the silent first sample. The next grain is at least
        // 1.8 s away, beyond this render, so the first zero found is the end of the first grain.
        int length = 1;
        while (length < out.getNumSamples() && out.getSample (0, length) != 0.0f)
            ++length;
        EXPECT_EQ (length, c.expectedLength) << c.sizeMs << " ms at " << c.rate;
    }
}

TEST (GranularEngine, GrainsAreHannWindowedAndCentred)
{
    // The second velocity shows that level follows velocity linearly: 64 / 127 brings the centred
    // peak from 0.2263 down to about 0.114.
    for (int velocity : { 127, 64 })
    {
        GranularEngine engine;
        engine.setSample (makeSample (constant (88200, 1.0f), 44100.0));
        Player player (engine, 44100.0);
        player.noteOn (60, velocity);

        const auto out = player.render (4410);
        const float gain = voiceGain * (float) velocity / 127.0f * centre;
        for (int k : { 0, 1, 500, 1102, 2205, 3000, 4409 })
        {
            EXPECT_NEAR (out.getSample (0, k), gain * hann (k, 4410), 2.0e-6) << k;
            // Compared exactly, not within a tolerance: a centred grain over a mono sample must
            // give both channels the very same value.
            EXPECT_EQ (out.getSample (0, k), out.getSample (1, k));
        }
    }
}

// Spawns come about 200 times within one grain's length, so the limit is reached after roughly
// 11000 samples and further spawns find no free slot.
TEST (GranularEngine, AVoiceHoldsAtMost24Grains)
{
    GranularEngine engine;
    engine.setSample (makeSample (constant (480000, 1.0f), 48000.0));
    Player player (engine, 48000.0);
    player.params.grainDensity = 100.0f; // a grain every 480 samples
    player.params.grainSize = 2000.0f;   // each lasting 96000
    player.noteOn (60);

    const auto out = player.render (150000);
    const float perGrain = voiceGain * centre;

    // At 1 s the first 24 grains are near their middle; without the limit about 100 would sound.
    EXPECT_LE (out.getSample (0, 48000), 24.0f * perGrain);
    // The 24 grains have ages from about 36000 to 48000 of 96000, where the window lies between
    // roughly 0.86 and 1. Their sum is near 23, so 20 leaves some room without accepting a much
    // lower limit.
    EXPECT_GE (out.getSample (0, 48000), 20.0f * perGrain);

    // Grains are never stolen to make room: none is cut short.
    EXPECT_LT (qt::largestJump (out).size, 0.01f);

    // Slots freed from 2 s on are taken again: the interval kept running while spawns were skipped.
    EXPECT_LE (out.getSample (0, 140000), 24.0f * perGrain);
    // The first 24 grains have ended by about sample 108000, so what sounds here comes from later
    // spawns. Had the voice stopped spawning once full, this would be silence.
    EXPECT_GE (out.getSample (0, 140000), 10.0f * perGrain);
}

TEST (GranularEngine, PitchFollowsNoteTuningAndSampleRate)
{
    // Note 60 plays the sample at its own pitch, and tuning adds to the note: 55 with 30 cents is
    // -5 + 0.3 = -4.7 semitones, about 336 Hz. The last case plays a 48 kHz sample at 44.1 kHz and
    // must keep its 480 Hz.
    const struct
    {
        double sampleRate, outputRate, sineHz;
        int note;
        float coarse, fine;
        double expectedHz;
    } cases[] = {
        { 44100.0, 44100.0, 441.0, 60, 0.0f, 0.0f, 441.0 },
        { 44100.0, 44100.0, 441.0, 72, 0.0f, 0.0f, 882.0 },
        { 44100.0, 44100.0, 441.0, 72, -12.0f, 0.0f, 441.0 },
        { 44100.0, 44100.0, 441.0, 55, 0.0f, 30.0f, 441.0 * std::pow (2.0, -4.7 / 12.0) },
        { 48000.0, 44100.0, 480.0, 60, 0.0f, 0.0f, 480.0 },
    };

    for (const auto& c : cases)
    {
        GranularEngine engine;
        engine.setSample (
            makeSample (qt::makeSine (1, (int) (4 * c.sampleRate), c.sampleRate, c.sineHz), c.sampleRate));
        Player player (engine, c.outputRate);
        // One 200 ms grain spans the whole render, so a single unbroken sine is measured and no
        // second grain adds its own phase.
        player.params.grainSize = 200.0f;
        player.params.coarseTune = c.coarse;
        player.params.fineTune = c.fine;
        player.noteOn (c.note);

        const auto out = player.render ((int) (0.2 * c.outputRate));
        // Measures from 0.05 to 0.15 s, the part of the grain where the window is at least 0.5.
        const auto measured = qt::estimateFundamental (
            out, c.outputRate,
            qt::Region::frames ((int) (0.05 * c.outputRate), (int) (0.1 * c.outputRate), 0));
        // A tolerance of 0.2 percent is about 3.5 cents, well below the 30 cents of fine tuning
        // being tested.
        EXPECT_NEAR (measured, c.expectedHz, c.expectedHz * 0.002)
            << "note " << c.note << " rate " << c.sampleRate;
    }
}

TEST (GranularEngine, ScanMovesTheBasePosition)
{
    // The scan rate counts in the sample's own time: at rate 1 a 48 kHz sample moves 48000 frames
    // in one second of 44.1 kHz output. The reverse switch turns the direction round.
    const struct
    {
        double sampleRate;
        float scanRate;
        bool reverse;
        double expectedMove; // source samples after one second of output at 44.1 kHz
    } cases[] = {
        { 44100.0, 0.0f, false, 0.0 },       { 44100.0, 1.0f, false, 44100.0 },
        { 44100.0, -1.0f, false, -44100.0 }, { 44100.0, 0.5f, true, -22050.0 },
        { 48000.0, 1.0f, false, 48000.0 },   { 44100.0, 1.5f, false, 66150.0 },
    };

    for (const auto& c : cases)
    {
        const int frames = (int) (4 * c.sampleRate);
        GranularEngine engine;
        engine.setSample (makeSample (constant (frames, 1.0f), c.sampleRate));
        Player player (engine, 44100.0);
        // Makes the region the whole sample. Starting in the middle of four seconds leaves two on
        // either side, so the largest move, 1.5 s, never reaches an end.
        player.params.loop = false;
        player.params.grainPosition = 0.5f;
        player.params.grainScanRate = c.scanRate;
        player.params.reverse = c.reverse;
        player.noteOn (60);
        player.render (44100);

        // The play position is a fraction of the last frame's index, hence frames - 1, while the
        // start is half of the full frame count. At rate 1 and 44.1 kHz that is 132300 / 176399.
        const double expected = (0.5 * frames + c.expectedMove) / (frames - 1);
        EXPECT_NEAR (engine.getPlayPosition(), expected, 1.0e-4) << c.scanRate << " at " << c.sampleRate;
    }
}

TEST (GranularEngine, ScanEndsANoteOrWrapsWithTheLoop)
{
    for (bool playbackLoop : { false, true })
    {
        GranularEngine engine;
        engine.setSample (makeSample (constant (44100, 1.0f), 44100.0));
        Player player (engine, 44100.0);
        player.params.grainPosition = 0.5f;
        player.params.grainScanRate = 1.0f;
        // A grain about every 2205 samples with a length of 4410 keeps grains overlapping, so a
        // silent stretch means spawning has stopped.
        player.params.grainDensity = 20.0f;
        player.params.release = 0.05f;
        player.params.playbackLoop = playbackLoop;
        player.noteOn (60);

        const auto out = player.render (88200);
        if (playbackLoop)
        {
            // 22050 + 88200 folded back by two spans of 43879 (the 5 ms seam left out).
            EXPECT_NEAR (engine.getPlayPosition(), (22050.0 + 88200.0 - 2.0 * 43879.0) / 44099.0, 1.0e-4);
            // The scan wraps at about 22050 and again at about 65929 samples of output. Sound from
            // 66150 on shows that spawning goes on after both wraps.
            EXPECT_GT (qt::rmsLevel (out, qt::Region::frames (66150, 22050, 0)), 0.05f);
        }
        else
        {
            // The scan reaches the end after 0.5 s; the last grain and the release end soon after.
            EXPECT_GT (qt::rmsLevel (out, qt::Region::frames (11025, 11025, 0)), 0.05f);
            // Half a second of scan, one grain of 4410, a release of 2205 and 100 samples of
            // slack. From there the output must be exactly zero, not just quiet.
            EXPECT_TRUE (qt::isSilent (out, qt::Region::frames (22050 + 4410 + 2205 + 100, 30000), 0.0f));
            // A position of -1 means that no voice is playing.
            EXPECT_EQ (engine.getPlayPosition(), -1.0f);
        }
    }
}

TEST (GranularEngine, GrainPositionIsAFractionOfTheRegion)
{
    // With loop off, the start and end markers are ignored and 0.5 is the middle of the sample.
    // With loop on, 0.2 * 44099 = 8819.8 is cut to frame 8819 and the middle lies at 17639.5. A
    // position of 1.7 is first limited to 1, the end at 44100, and then folded back by 43879 to
    // 221.
    const struct
    {
        bool loop;
        float start, end, position;
        double expected;
    } cases[] = {
        { false, 0.2f, 0.6f, 0.5f, 22050.0 / 44099.0 },
        { true, 0.2f, 0.6f, 0.5f, (8819.0 + 0.5 * (26460.0 - 8819.0)) / 44099.0 },
        { true, 0.2f, 0.6f, 0.0f, 8819.0 / 44099.0 },
        { false, 0.2f, 0.6f, 1.7f, 221.0 / 44099.0 }, // at the end, which a loop folds back past the seam
    };

    for (const auto& c : cases)
    {
        GranularEngine engine;
        engine.setSample (makeSample (constant (44100, 1.0f), 44100.0));
        Player player (engine, 44100.0);
        player.params.loop = c.loop;
        player.params.sampleStart = c.start;
        player.params.sampleEnd = c.end;
        player.params.grainPosition = c.position;
        player.noteOn (60);
        // The scan rate is 0, so the position read after this block is still the one the note
        // started with.
        player.render (512);
        EXPECT_NEAR (engine.getPlayPosition(), c.expected, 1.0e-5) << c.loop << " " << c.position;
    }
}

// Over the ramp sample a grain's value rises when it reads forwards and falls backwards.
TEST (GranularEngine, ReverseProbabilityAndTheReverseSwitch)
{
    // Probability and switch combine by flipping the direction: with both on, the grain is turned
    // round twice and reads forwards again.
    const struct
    {
        float probability;
        bool reverse, spacingMode, expectForwards;
    } cases[] = {
        { 0.0f, false, false, true }, { 1.0f, false, false, false }, { 1.0f, true, false, true },
        { 0.0f, true, false, false }, { 1.0f, false, true, true }, // spacing mode ignores the probability
    };

    for (const auto& c : cases)
    {
        GranularEngine engine;
        engine.setSample (makeSample (ramp (88200), 44100.0));
        Player player (engine, 44100.0);
        player.params.grainPosition = 0.5f;
        player.params.grainSize = 50.0f; // 2205 samples
        player.params.grainReverseProbability = c.probability;
        player.params.reverse = c.reverse;
        player.params.grainSpacingMode = c.spacingMode;
        player.noteOn (60);

        const auto out = player.render (2205);
        // Dividing by the window leaves gain times ramp value. The two points are 1102 samples
        // apart, so the value changes by 0.2263 * 1102 / 88200, about 0.00283, upwards or
        // downwards with the direction.
        const double early = out.getSample (0, 551) / hann (551, 2205);
        const double late = out.getSample (0, 1653) / hann (1653, 2205);
        const double expectedChange = voiceGain * centre * 1102.0 / 88200.0;
        EXPECT_NEAR (late - early, c.expectForwards ? expectedChange : -expectedChange, 1.0e-5)
            << c.probability << " " << c.reverse << " " << c.spacingMode;
    }
}

TEST (GranularEngine, SpacingModeStartsEachGrainOneSpacingFurther)
{
    constexpr int length = 441; // 10 ms grains

    // 300 ms is 13230 frames. After 39690 the next start would be 52920, which wraps by the full
    // 44100 to 8820; no seam is left out here, unlike the wrap of a scan. With playback looping
    // off, that same step ends the spawning.
    const struct
    {
        int sampleFrames;
        float spacingMs;
        bool playbackLoop;
        std::vector<double> expectedStarts;
    } cases[] = {
        { 176400, 100.0f, true, { 0.0, 4410.0, 8820.0, 13230.0, 17640.0 } },
        { 44100, 300.0f, true, { 0.0, 13230.0, 26460.0, 39690.0, 8820.0, 22050.0 } }, // wraps in the region
        { 44100, 300.0f, false, { 0.0, 13230.0, 26460.0, 39690.0 } },                 // then stops at the end
    };

    for (const auto& c : cases)
    {
        GranularEngine engine;
        engine.setSample (makeSample (ramp (c.sampleFrames), 44100.0));
        Player player (engine, 44100.0);
        player.params.grainSpacingMode = true;
        player.params.grainSpacing = c.spacingMs;
        player.params.grainSize = 10.0f;
        // Spawns come about every 4410 samples against a grain length of 441, so clear gaps of
        // silence separate the grains.
        player.params.grainDensity = 10.0f;
        player.params.playbackLoop = c.playbackLoop;
        player.noteOn (60);

        const auto out = player.render (44100);
        auto starts = grainStarts (out);
        if (starts.size() > 0 && starts.front() != 0)
            starts.insert (starts.begin(), 0);
        // The loop below indexes starts by the expected count, so a shorter list must end the test
        // here.
        ASSERT_GE (starts.size(), c.expectedStarts.size());

        // The first grain reads from the ramp's zero, so it only shows where it starts.
        for (size_t i = 1; i < c.expectedStarts.size(); ++i)
            EXPECT_NEAR (grainReadStart (out, starts[i], length, c.sampleFrames), c.expectedStarts[i], 0.05)
                << c.spacingMs << " ms, grain " << i;

        if (!c.playbackLoop)
        {
            // One grain length after the last expected start, nothing may sound for the rest of
            // the render.
            const int after = starts[c.expectedStarts.size() - 1] + length;
            EXPECT_TRUE (qt::isSilent (out, qt::Region::frames (after, 44100 - after), 0.0f));
        }
    }
}

TEST (GranularEngine, StereoSpreadPansGrains)
{
    for (float spread : { 0.0f, 1.0f })
    {
        GranularEngine engine;
        engine.setSample (makeSample (constant (88200, 1.0f), 44100.0));
        Player player (engine, 44100.0);
        player.params.grainStereoSpread = spread;
        // Grains of 882 samples at intervals of at least 1984 do not overlap, so the peak level
        // below is that of a single grain.
        player.params.grainDensity = 20.0f;
        player.params.grainSize = 20.0f;
        player.noteOn (60);

        const auto out = player.render (44100);
        float worstDifference = 0.0f;
        for (int k = 0; k < out.getNumSamples(); ++k)
            worstDifference =
                std::max (worstDifference, std::abs (out.getSample (0, k) - out.getSample (1, k)));

        if (spread == 0.0f)
        {
            EXPECT_EQ (worstDifference, 0.0f);
            EXPECT_NEAR (qt::peakLevel (out), voiceGain * centre, 1.0e-4f);
        }
        else
        {
            EXPECT_GT (worstDifference, 0.05f);
            // A grain panned fully to one side has a gain of 1 there instead of 0.7071, so
            // voiceGain itself is the ceiling, with a little room for rounding.
            EXPECT_LE (qt::peakLevel (out), voiceGain * 1.0001f);
        }
    }
}

TEST (GranularEngine, ReleasedNotesStopSpawningButLetTheirGrainsFinish)
{
    // A long release: no new grain after the note-off although the envelope is still high.
    {
        GranularEngine engine;
        engine.setSample (makeSample (constant (88200, 1.0f), 44100.0));
        Player player (engine, 44100.0);
        player.params.release = 5.0f;
        player.params.grainSize = 20.0f; // 882 samples
        player.params.grainDensity = 10.0f;
        player.noteOn (60);
        player.render (10000);
        player.noteOff (60);

        // A grain spawned just before the note-off has at most 882 samples left, so silence is
        // demanded from that point on.
        const auto out = player.render (44100);
        EXPECT_TRUE (qt::isSilent (out, qt::Region::frames (882, 44100 - 882), 0.0f));
        EXPECT_GE (engine.getPlayPosition(), 0.0f); // still releasing, though silent
    }

    // A short release under long grains: the voice lives on, silent, until its last grain ends.
    {
        GranularEngine engine;
        engine.setSample (makeSample (constant (88200, 1.0f), 44100.0));
        Player player (engine, 44100.0);
        player.params.release = 0.01f;
        player.params.grainSize = 500.0f; // 22050 samples
        player.params.grainDensity = 0.5f;
        player.noteOn (60);
        // The note-off comes at 1024 and the 441 sample release is over soon after, while the
        // first grain runs to 22050. The next render stops at 11264, between the two.
        player.render (1024);
        player.noteOff (60);

        player.render (10240);
        EXPECT_GE (engine.getPlayPosition(), 0.0f);
        // Brings the total to 22562 samples, one block past the end of the grain, so the voice has
        // had time to stop.
        player.render (22050 - 1024 - 10240 + 512);
        EXPECT_EQ (engine.getPlayPosition(), -1.0f);
    }
}

TEST (GranularEngine, WithoutASampleMidiIsIgnored)
{
    GranularEngine engine;
    Player player (engine, 44100.0);
    // The note is used up by the first render, while there is no sample. Setting one afterwards
    // must not bring the note back.
    player.noteOn (60);
    EXPECT_TRUE (qt::isSilent (player.render (1024), {}, 0.0f));

    engine.setSample (makeSample (constant (44100, 1.0f), 44100.0));
    EXPECT_TRUE (qt::isSilent (player.render (8192), {}, 0.0f));
    EXPECT_EQ (engine.getPlayPosition(), -1.0f);
}

TEST (GranularEngine, ShiftingTheLoopMovesHeldNotesAndResizingDoesNot)
{
    // The region 8819 to 26460 is 17641 frames wide. Moving both markers by 0.1 keeps that width
    // and carries the base from 17639.5 to 22049.5. Moving the end alone changes the width and
    // leaves the base at 17639.5.
    const struct
    {
        float newStart, newEnd;
        double expectedBase;
    } cases[] = {
        { 0.3f, 0.7f, 13229.0 + 0.5 * (17640.0 + 1.0) }, // shifted: held with the region
        { 0.2f, 0.8f, 8819.0 + 0.5 * (17640.0 + 1.0) },  // resized: stays
    };

    for (const auto& c : cases)
    {
        GranularEngine engine;
        engine.setSample (makeSample (constant (44100, 1.0f), 44100.0));
        Player player (engine, 44100.0);
        player.params.sampleStart = 0.2f; // 8819 .. 26460
        player.params.sampleEnd = 0.6f;
        player.params.grainPosition = 0.5f;
        player.noteOn (60);
        // The note has to be sounding in the old region before the markers move; otherwise it
        // would simply start in the new one.
        player.render (1024);

        player.params.sampleStart = c.newStart;
        player.params.sampleEnd = c.newEnd;
        player.render (1024);
        EXPECT_NEAR (engine.getPlayPosition(), c.expectedBase / 44099.0, 1.0e-5)
            << c.newStart << " " << c.newEnd;
    }
}

TEST (GranularEngine, MidiOnlyKeepsHeldNotesAndSpawnsAtOnceWhenHeard)
{
    GranularEngine engine;
    engine.setSample (makeSample (constant (88200, 1.0f), 44100.0));
    Player player (engine, 44100.0);
    player.params.grainScanRate = 1.0f;
    player.params.grainPosition = 0.25f;
    player.params.attack = 0.01f;
    player.noteOn (60);
    player.noteOn (64);
    player.render (2048);
    const auto position = engine.getPlayPosition();

    player.noteOff (64);
    // The note-off for 64 must be obeyed although no audio is made. The scan stands still
    // meanwhile, as the later check allows for just the 4410 frames rendered afterwards.
    player.renderMidiOnly (3);
    // Note 60 is still held here, yet no position is reported while nothing is heard.
    EXPECT_EQ (engine.getPlayPosition(), -1.0f);

    const auto out = player.render (4410);
    EXPECT_NEAR (engine.getPlayPosition(), position + 4410.0 / 88199.0, 1.0e-5);
    // One voice, one new grain from the first sample, fading in with the attack.
    EXPECT_NEAR (out.getSample (0, 1), voiceGain * centre * (2.0f / 441.0f) * hann (1, 4410), 1.0e-7);
    // At the middle of the grain the window is 1 and the 441 sample attack is long over. If note
    // 64 had survived, the level would be about twice as high.
    EXPECT_NEAR (out.getSample (0, 2205), voiceGain * centre, 1.0e-5);
}

TEST (GranularEngine, NinthNoteStealsWithoutAClick)
{
    GranularEngine engine;
    engine.setSample (makeSample (constant (88200, 1.0f), 44100.0));
    Player player (engine, 44100.0);
    // A grain about every 735 samples with a length of 2205 keeps roughly three sounding in each
    // voice, averaging about 0.34 in level. Cutting off a voice at once would therefore be far
    // larger than the 0.02 allowed below.
    player.params.grainDensity = 60.0f;
    player.params.grainSize = 50.0f;
    player.params.attack = 0.01f;
    player.params.release = 2.0f;

    for (int note = 60; note < 68; ++note)
        player.noteOn (note);
    const auto before = player.render (8820);
    player.noteOn (70);
    const auto after = player.render (4410);

    // Compares the samples on either side of the block border, where the steal happens; the next
    // check covers the 10 ms after it.
    EXPECT_LT (std::abs (after.getSample (0, 0) - before.getSample (0, 8819)), 0.02f);
    EXPECT_LT (qt::largestJump (after, qt::Region::frames (0, 441)).size, 0.02f);
    EXPECT_GT (before.getSample (0, 8819), 1.0f); // eight voices really sound
}

TEST (GranularEngine, OutputDoesNotDependOnBlockSize)
{
    const auto sample = makeSample (qt::makeSine (2, 96000, 48000.0, 211.0), 48000.0);

    const auto renderWith = [&] (int blockSize, bool avx512Steps)
    {
        GranularEngine engine;
        engine.setAvx512Steps (avx512Steps);
        engine.setSample (sample);
        Player player (engine, 44100.0, blockSize);
        player.params.grainDensity = 40.0f;
        player.params.grainSize = 60.0f;
        player.params.grainScanRate = 0.7f;
        player.params.grainPositionJitter = 0.5f;
        player.params.grainPitchJitter = 3.0f;
        player.params.grainReverseProbability = 0.5f;
        player.params.grainStereoSpread = 0.8f;
        player.params.attack = 0.02f;
        player.params.release = 0.2f;

        juce::AudioBuffer<float> all (2, 40 * 512);
        // Notes and parameters change at chunk borders only, so they reach the same output sample
        // for each block size. With blocks of 37, a chunk is 13 full blocks and one of 31.
        for (int chunk = 0; chunk < 40; ++chunk)
        {
            if (chunk % 4 == 0)
                player.noteOn (55 + chunk);
            // These fall on chunks 5, 11, 17, 23, 29 and 35. The ones for notes 55, 67 and 79
            // release a held note; those for 61, 73 and 85 name notes that were not started.
            if (chunk % 6 == 5)
                player.noteOff (55 + chunk - 5);
            if (chunk == 10)
                player.params.reloop = 1.0f; // ramps per sample either way
            if (chunk == 16)
                player.params.grainSize = 1500.0f; // long grains take other paths through the window
            if (chunk == 20)
            {
                player.params.sampleStart = 0.3f;
                player.params.sampleEnd = 0.7f;
                player.params.grainSpacingMode = true;
                player.params.grainSpacing = 30.0f;
            }
            const auto out = player.render (512);
            for (int ch = 0; ch < 2; ++ch)
                all.copyFrom (ch, chunk * 512, out, ch, 0, 512);
        }
        return all;
    };

    // The AVX-512 steps, where this processor has them, and the AVX2 steps alike.
    for (const bool avx512Steps : { true, false })
    {
        const auto reference = renderWith (512, avx512Steps);
        // Guards against a comparison of two silent renders, which would pass without testing
        // anything.
        EXPECT_GT (qt::rmsLevel (reference), 0.01f);
        // A size of 1 forces a sample-by-sample pass, 37 is no multiple of eight or sixteen and
        // leaves remainders, and 64 divides evenly.
        for (int blockSize : { 1, 37, 64 })
        {
            // The same arithmetic in the same order.
            EXPECT_EQ (largestDifference (reference, renderWith (blockSize, avx512Steps)), 0.0f)
                << blockSize << (avx512Steps ? ", AVX-512" : "");
        }
    }
}

// Grains slower than about two samples a sample take all the taps of eight or sixteen samples from
// one short run of frames; near either end of the sample that run must neither leave the sample
// nor miss a tap, in either direction, mono or stereo, looping or not.
TEST (GranularEngine, SlowGrainsAtTheSampleEndsReadAsASampleBySamplePass)
{
    for (const int channels : { 1, 2 })
    {
        for (const bool looping : { false, true })
        {
            // A sample of 3000 frames is short enough that, with full position jitter, many grains
            // run close to or into its ends.
            const auto sample = noiseSample (channels, 3000, 5);

            const auto renderWith = [&] (int blockSize)
            {
                GranularEngine engine;
                engine.setSample (sample);
                Player player (engine, 48000.0, blockSize);
                player.params.playbackLoop = looping;
                player.params.grainDensity = 60.0f;
                player.params.grainSize = 30.0f;
                player.params.grainPositionJitter = 1.0f;
                player.params.grainPitchJitter = 6.0f;
                player.params.grainReverseProbability = 0.5f;
                player.params.grainStereoSpread = 1.0f;
                player.params.coarseTune = -12.0f; // notes 36 .. 84: an eighth to twice the speed

                juce::AudioBuffer<float> all (2, 13 * 2048);
                for (int chunk = 0; chunk < 13; ++chunk)
                {
                    player.noteOn (36 + 4 * chunk);
                    const auto out = player.render (2048);
                    for (int ch = 0; ch < 2; ++ch)
                        all.copyFrom (ch, chunk * 2048, out, ch, 0, 2048);
                }
                return all;
            };

            // With blocks of one sample the engine cannot take several samples in one step, so
            // this render serves as the reference for the larger blocks.
            const auto reference = renderWith (1);
            ASSERT_GT (qt::rmsLevel (reference), 0.01f);
            EXPECT_EQ (largestDifference (reference, renderWith (512)), 0.0f)
                << channels << " channels, looping " << looping;
        }
    }
}

// Just under the speeds up to which a step's taps fit the frames its reads load, a falling
// grain's taps reach furthest below its first position: they must still be read.
TEST (GranularEngine, GrainsJustUnderTheWideReadSpeedsReadAsASampleBySamplePass)
{
    const auto sample = noiseSample (2, 20000, 9);

    for (const double speed : { 1.7, 3.8 })
    {
        for (const bool reverse : { false, true })
        {
            const auto renderWith = [&] (int blockSize)
            {
                GranularEngine engine;
                engine.setSample (sample);
                Player player (engine, 48000.0, blockSize);
                // Turns the speed into semitones and takes off a millionth to stay just below it.
                // The whole part goes to coarse tuning and the rest to cents: 1.7 is 9.186
                // semitones, so 9 and about 18.6. Note 60 and equal sample rates add no further
                // transposition.
                const double semitones = 12.0 * std::log2 (speed) - 1.0e-6;
                player.params.coarseTune = (float) std::floor (semitones);
                player.params.fineTune = (float) (100.0 * (semitones - std::floor (semitones)));
                player.params.reverse = reverse;
                player.params.grainDensity = 80.0f;
                player.params.grainSize = 40.0f;
                player.params.grainPositionJitter = 1.0f;
                player.noteOn (60);
                return player.render (24000);
            };

            const auto reference = renderWith (1);
            ASSERT_GT (qt::rmsLevel (reference), 0.01f);
            EXPECT_EQ (largestDifference (reference, renderWith (512)), 0.0f)
                << speed << (reverse ? " reversed" : "");
        }
    }
}

// Held voices whose base position stands still run straight to their next spawn; the spawns
// and the grains must land on the same samples as in a sample-by-sample pass, which a scan
// too slow to move the base position takes.
TEST (GranularEngine, AStillScanSpawnsAsASampleBySamplePass)
{
    const auto sample = makeSample (qt::makeSine (2, 96000, 48000.0, 307.0), 48000.0);

    // At 93 grains a second the interval is about 516 samples, close to a 512 block, so spawns
    // drift across block borders. At 10 a second whole blocks pass without one.
    for (const float density : { 10.0f, 93.0f })
    {
        const auto renderWith = [&] (int blockSize, float scanRate)
        {
            GranularEngine engine;
            engine.setSample (sample);
            Player player (engine, 48000.0, blockSize);
            player.params.grainDensity = density;
            player.params.grainSize = density > 50.0f ? 35.0f : 100.0f;
            player.params.grainPitchJitter = 2.0f;
            player.params.grainPosition = 0.4f;
            player.params.grainScanRate = scanRate;

            juce::AudioBuffer<float> all (2, 24 * 512);
            for (int chunk = 0; chunk < 24; ++chunk)
            {
                if (chunk % 5 == 0)
                    player.noteOn (60 + chunk);
                if (chunk % 7 == 6)
                    player.noteOff (60 + chunk - 6);
                const auto out = player.render (512);
                for (int ch = 0; ch < 2; ++ch)
                    all.copyFrom (ch, chunk * 512, out, ch, 0, 512);
            }
            return all;
        };

        // Adding 1e-30 to a position near frame 38400 changes nothing, so the base stays put
        // although the scan rate is not zero.
        const auto reference = renderWith (512, 1.0e-30f);
        EXPECT_GT (qt::rmsLevel (reference), 0.01f);
        for (const int blockSize : { 1, 37, 128, 512 })
        {
            const auto other = renderWith (blockSize, 0.0f);
            // Counts differing samples, not the size of the difference, so a failure tells whether
            // one sample or the whole render is off.
            int differing = 0;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < reference.getNumSamples(); ++i)
                    differing += reference.getSample (ch, i) != other.getSample (ch, i) ? 1 : 0;
            EXPECT_EQ (differing, 0) << density << " grains a second, blocks of " << blockSize;
        }
    }
}

// Everything at its maximum, with steals, marker moves and a sample swap: finite, bounded,
// and not one allocation or free.
TEST (GranularEngine, FullLoadStaysFiniteAndDoesNotAllocate)
{
    const auto sample =
        makeSample (qt::makeSignal ({ qt::Signal::noise, 2, 96000, 48000.0, 0.0, 1.0f, 3 }), 48000.0);
    // Five mono frames at another sample rate, far shorter than any grain, to replace the stereo
    // sample while notes are sounding.
    const auto other = makeSample (qt::makeSine (1, 5, 22050.0, 1000.0), 22050.0);

    GranularEngine engine;
    // The engine is driven directly here, since Player::render makes a new buffer at each call and
    // that would be counted as an allocation.
    engine.prepare (48000.0, 512, 2);
    engine.setSample (sample);

    LayerParams params = sparseParams();
    params.grainDensity = 100.0f;
    params.grainSize = 2000.0f;
    params.grainPositionJitter = 1.0f;
    params.grainPitchJitter = 24.0f;
    params.grainReverseProbability = 1.0f;
    params.grainStereoSpread = 1.0f;
    params.grainScanRate = 4.0f;
    // Together with note 111 and 24 semitones of jitter this asks for up to 51 + 24 + 36 = 111
    // semitones, more than nine octaves above the sample's pitch.
    params.coarseTune = 36.0f;
    params.reloop = 1.0f;

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer notes, offs, empty;
    // Twelve notes at once are four more than the eight voices, so each batch makes the engine
    // steal.
    for (int note = 100; note < 112; ++note)
        notes.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
    // Controller 123 is MIDI's all notes off. The long system exclusive message beside it is too
    // big for the storage inside a MidiMessage, so making one from it during processing would
    // allocate and be counted.
    offs.addEvent (juce::MidiMessage::controllerEvent (2, 123, 0), 0);
    std::vector<juce::uint8> sysex (300, 0x22);
    offs.addEvent (juce::MidiMessage::createSysExMessage (sysex.data(), (int) sysex.size()), 3);

    int nonFinite = 0;
    float peak = 0.0f;
    {
        // Buffers, events and both samples exist before counting starts. The test also keeps its
        // own pointers to the samples, so swapping them in the engine never drops the last owner
        // and frees the audio.
        qt::ScopedAllocationCounter counter;
        for (int block = 0; block < 300; ++block)
        {
            buffer.clear();
            const auto& midi = block % 100 == 0 ? notes : (block % 100 == 80 ? offs : empty);
            // The region shrinks and moves at block 150, in the middle of the spacing mode stretch
            // from 120 to 179, so both changes meet running voices.
            params.sampleStart = block < 150 ? 0.0f : 0.4f;
            params.sampleEnd = block < 150 ? 1.0f : 0.45f;
            params.playbackLoop = block < 200;
            params.reverse = block >= 250;
            params.grainSpacingMode = block >= 120 && block < 180;
            params.grainSpacing = 500.0f;

            // Blocks 69, 139, 209 and 279 go without audio. The buffer was cleared above, so the
            // checks below read zeros for them.
            if (block % 70 == 69)
                engine.processMidiOnly (midi, params);
            else
                engine.process (buffer, midi, params);

            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < buffer.getNumSamples(); ++k)
                {
                    const float x = buffer.getSample (ch, k);
                    // Counted separately because std::max keeps the old peak when compared with
                    // NaN, so the peak alone would not show one.
                    nonFinite += std::isfinite (x) ? 0 : 1;
                    peak = std::max (peak, std::abs (x));
                }
            // Notes started at block 200 get their offs at block 280, so the sample is swapped
            // under notes that have not been released, with reverse on and playback looping off.
            if (block == 260)
                engine.setSample (other);
        }
        engine.setSample (sample);

        EXPECT_EQ (counter.allocations(), 0);
        EXPECT_EQ (counter.frees(), 0);
    }

    EXPECT_EQ (nonFinite, 0);
    EXPECT_GT (peak, 0.1f);
    // Eight voices of 24 grains at full gain, all in one channel and in phase, add up to 61.4; the
    // factor 1.3 raises the limit to about 80.
    EXPECT_LT (peak, 8.0f * 24.0f * voiceGain * 1.3f);
}
