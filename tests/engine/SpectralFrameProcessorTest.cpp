#include "engine/SampleData.h"
#include "engine/SpectralFrameProcessor.h"
#include "support/AudioMeasure.h"
#include "support/SampleFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

using Quendral::SpectralFrameProcessor;
namespace qt = quendral::test;

namespace
{
constexpr double rate = 44100.0;
constexpr double twoPi = 6.283185307179586;

// Plain resynthesis: normal pace, no smear, the analysis phases kept.
SpectralFrameProcessor::Params transparent()
{
    SpectralFrameProcessor::Params p;
    p.stretch = 1.0f;
    p.smear = 0.0f;
    p.phaseRandomness = 0.0f;
    p.scanRate = 1.0f;
    p.loop = false;
    p.playbackLoop = true;
    return p;
}

std::shared_ptr<const Quendral::SampleData> noiseSample (int channels, int frames, std::int64_t seed = 3,
                                                         double sampleRate = rate)
{
    qt::SignalSpec spec;
    spec.signal = qt::Signal::noise;
    spec.numChannels = channels;
    spec.numFrames = frames;
    spec.amplitude = 0.5f;
    spec.seed = seed;
    return qt::makeSampleData (qt::makeSignal (spec), sampleRate);
}

struct Rendered
{
    std::vector<float> left, right;
};

Rendered renderHops (SpectralFrameProcessor& fp, const SpectralFrameProcessor::Params& p, int hops)
{
    Rendered out;
    for (int h = 0; h < hops; ++h)
    {
        fp.renderHop (p);
        out.left.insert (out.left.end(), fp.getHopLeft(), fp.getHopLeft() + fp.getHopSize());
        out.right.insert (out.right.end(), fp.getHopRight(), fp.getHopRight() + fp.getHopSize());
    }
    return out;
}

// Magnitudes of a real signal of N samples at bins 0 .. N/2, by a plain DFT of the bins asked for.
double binMagnitude (const std::vector<float>& x, int bin)
{
    std::complex<double> sum;
    const auto n = (double) x.size();
    for (size_t i = 0; i < x.size(); ++i)
        sum += (double) x[i] * std::polar (1.0, -twoPi * bin * (double) i / n);
    return std::abs (sum);
}
} // namespace

TEST (SpectralFrameProcessor, WindowChoicesSetSizesAndRenderAhead)
{
    struct Case
    {
        int choice;
        double outputRate;
        int block;
        int fftSize, hop;
        std::uint64_t renderAhead;
    };

    const Case cases[] = {
        { 0, 44100.0, 512, 2048, 512, 4410 },
        { 1, 44100.0, 512, 4096, 1024, 4410 },
        { 2, 44100.0, 512, 8192, 2048, 8192 },
        { 0, 96000.0, 512, 2048, 512, 9600 },
        { 1, 96000.0, 512, 4096, 1024, 9600 },
        { 2, 96000.0, 512, 8192, 2048, 9600 },
        { 7, 44100.0, 512, 4096, 1024, 4410 }, // an unknown choice plays the 4096-point window
        // Large blocks: the renderer keeps two blocks ready, so none drains it.
        { 1, 48000.0, 8192, 4096, 1024, 16384 },
        { 2, 44100.0, 4096, 8192, 2048, 8192 },
        { 1, 44100.0, 60000, 4096, 1024, 65536 - 1024 },
    };

    for (const auto& c : cases)
    {
        SpectralFrameProcessor fp;
        fp.configure (c.choice, c.outputRate, c.block);
        SCOPED_TRACE (testing::Message()
                      << "choice " << c.choice << " at " << c.outputRate << ", block " << c.block);
        EXPECT_EQ (fp.getFftSize(), c.fftSize);
        EXPECT_EQ (fp.getHopSize(), c.hop);
        EXPECT_EQ (fp.getRenderAhead(), c.renderAhead);
    }
}

TEST (SpectralFrameProcessor, PlainResynthesisReconstructsTheInputAtUnityGain)
{
    const auto sample = noiseSample (2, 60000);
    for (int choice : { 0, 1, 2 })
    {
        SpectralFrameProcessor fp;
        fp.configure (choice, rate, 512);
        fp.setSample (sample);
        const auto p = transparent();
        fp.resetPosition (p);

        const int n = fp.getFftSize();
        const auto out = renderHops (fp, p, 40000 / fp.getHopSize());

        // Once four frames overlap, each output sample is the input sample under a Hann sum of
        // 1 within 0.06 %.
        float worst = 0.0f;
        for (size_t i = (size_t) n; i < out.left.size(); ++i)
        {
            worst = std::max (worst, std::abs (out.left[i] - sample->buffer.getSample (0, (int) i)));
            worst = std::max (worst, std::abs (out.right[i] - sample->buffer.getSample (1, (int) i)));
        }
        EXPECT_LT (worst, 4.0e-4f) << "window " << n;
    }
}

TEST (SpectralFrameProcessor, SmearRadiusFollowsTheRoundedAmount)
{
    // One pure bin in, and the output spectrum shows how far the smear spread it.
    struct Case
    {
        float smear;
        int radius;
    };
    const Case cases[] = { { 0.0f, 0 }, { 0.0178f, 0 }, { 0.018f, 1 }, { 0.5f, 14 }, { 1.0f, 28 } };

    constexpr int n = 2048, bin = 200;
    for (const auto& c : cases)
    {
        SpectralFrameProcessor fp;
        fp.configure (0, rate, 512);
        auto p = transparent();
        p.smear = c.smear;

        std::vector<float> frame (2 * n, 0.0f);
        for (int i = 0; i < n; ++i)
            frame[(size_t) i] = (float) std::cos (twoPi * bin * i / n);
        fp.processFrame (frame.data(), 1, p);
        frame.resize (n);

        SCOPED_TRACE (testing::Message() << "smear " << c.smear);
        // Every bin moves towards the mean of the bins within the radius by the smear amount.
        const double peak = n / 2.0;
        const double mean = peak / (2 * c.radius + 1);
        const double centre = c.radius > 0 ? peak + (mean - peak) * c.smear : peak;
        EXPECT_NEAR (binMagnitude (frame, bin), centre, centre * 0.01);
        if (c.radius > 0)
        {
            EXPECT_NEAR (binMagnitude (frame, bin + c.radius), mean * c.smear, mean * c.smear * 0.01);
            EXPECT_NEAR (binMagnitude (frame, bin - c.radius), mean * c.smear, mean * c.smear * 0.01);
        }
        EXPECT_LT (binMagnitude (frame, bin + c.radius + 1), 1.0e-2);
        EXPECT_LT (binMagnitude (frame, bin - c.radius - 1), 1.0e-2);
    }
}

TEST (SpectralFrameProcessor, MonoSampleGivesIdenticalChannelsUnlessPhasesAreRandom)
{
    const auto sample = noiseSample (1, 44100);
    for (float randomness : { 0.0f, 1.0f })
    {
        SpectralFrameProcessor fp;
        fp.configure (1, rate, 512);
        fp.seedRandom (5);
        fp.setSample (sample);
        auto p = transparent();
        p.phaseRandomness = randomness;
        p.stretch = 4.0f;
        fp.resetPosition (p);
        const auto out = renderHops (fp, p, 20);

        double difference = 0.0, energy = 0.0;
        for (size_t i = 4096; i < out.left.size(); ++i)
        {
            difference += std::abs (out.left[i] - out.right[i]);
            energy += std::abs (out.left[i]);
        }

        if (randomness == 0.0f)
            EXPECT_EQ (difference, 0.0);
        else
            EXPECT_GT (difference, 0.5 * energy); // the channels decorrelate
    }
}

TEST (SpectralFrameProcessor, ReadPositionPacing)
{
    // The position after a number of hops: hop x rate ratio x pitch x |scan| / stretch, folded
    // into the region while looping.
    struct Case
    {
        float stretch, scan, pitch;
        bool reverse, playbackLoop;
        double expectedAfter10Hops; // in source samples, region = whole 100000-sample sample
        bool ended;
    };

    // A looping read jumps by the region less its 221-sample (5 ms) seam crossfade.
    constexpr double loopSpan = 100000.0 - 221.0;
    const Case cases[] = {
        { 1.0f, 1.0f, 0.0f, false, true, 10240.0, false },
        { 0.5f, 1.0f, 0.0f, false, true, 10240.0, false }, // below 1 counts as 1
        { 8.0f, 1.0f, 0.0f, false, true, 1280.0, false },
        { 200.0f, 1.0f, 0.0f, false, true, 51.2, false },
        { 4.0f, 2.0f, 0.0f, false, true, 5120.0, false },
        { 4.0f, 1.0f, 12.0f, false, true, 5120.0, false },            // an octave up reads twice as fast
        { 4.0f, 0.0f, 0.0f, false, true, 0.0, false },                // scan 0 holds the position
        { 4.0f, -1.0f, 0.0f, false, true, loopSpan - 2560.0, false }, // wraps towards the end, goes on
        { 4.0f, -1.0f, 0.0f, false, false, 0.0, true },               // one-shot: the first hop ends the read
        { 4.0f, -1.0f, 0.0f, true, true, 99999.0 + 2560.0 - loopSpan, false }, // reverse twice: forwards
        { 4.0f, 1.0f, 0.0f, true, false, 99999.0 - 2560.0, false },
    };

    const auto sample = qt::makeSampleData (qt::makeSine (1, 100000, rate, 440.0), rate);
    for (const auto& c : cases)
    {
        SpectralFrameProcessor fp;
        fp.configure (1, rate, 512);
        fp.setSample (sample);
        auto p = transparent();
        p.stretch = c.stretch;
        p.scanRate = c.scan;
        p.pitch = c.pitch;
        p.reverse = c.reverse;
        p.playbackLoop = c.playbackLoop;
        fp.resetPosition (p);
        renderHops (fp, p, 10);

        SCOPED_TRACE (testing::Message()
                      << "stretch " << c.stretch << " scan " << c.scan << " pitch " << c.pitch << " reverse "
                      << c.reverse << " loop " << c.playbackLoop);
        EXPECT_NEAR (fp.getReadPosition(), c.expectedAfter10Hops, 1.0e-6 * 100000.0);
        EXPECT_EQ (fp.hasEnded(), c.ended);
        EXPECT_NEAR (fp.getPlayPosition(), c.expectedAfter10Hops / 99999.0, 1.0e-5);
    }
}

TEST (SpectralFrameProcessor, EndedOneShotReadStaysSilent)
{
    const auto sample = qt::makeSampleData (qt::makeSine (1, 8000, rate, 440.0), rate);
    SpectralFrameProcessor fp;
    fp.configure (1, rate, 512);
    fp.setSample (sample);
    auto p = transparent();
    p.playbackLoop = false;
    fp.resetPosition (p);

    const auto out = renderHops (fp, p, 12);
    EXPECT_TRUE (fp.hasEnded());
    EXPECT_GT (*std::max_element (out.left.begin(), out.left.begin() + 4096), 0.1f);

    // The read ran out within eight hops; every later hop is silence, tails dropped.
    const auto tail = renderHops (fp, p, 4);
    for (float v : tail.left)
        ASSERT_EQ (v, 0.0f);

    // A restart plays again.
    fp.resetPosition (p);
    EXPECT_FALSE (fp.hasEnded());
    const auto again = renderHops (fp, p, 4);
    EXPECT_GT (*std::max_element (again.left.begin(), again.left.end()), 0.1f);
}

TEST (SpectralFrameProcessor, FrozenPositionFollowsTheStartMarkerOnly)
{
    const auto sample = qt::makeSampleData (qt::makeSine (1, 100001, rate, 440.0), rate);
    SpectralFrameProcessor fp;
    fp.configure (1, rate, 512);
    fp.setSample (sample);
    auto p = transparent();
    p.loop = true;
    p.start = 0.2f;
    p.end = 0.9f;
    p.freeze = true;
    fp.resetPosition (p);
    renderHops (fp, p, 5);
    EXPECT_DOUBLE_EQ (fp.getReadPosition(), 20000.0);

    p.start = 0.3f; // moves the frozen read by the same number of samples
    renderHops (fp, p, 2);
    EXPECT_DOUBLE_EQ (fp.getReadPosition(), 30000.0);

    p.end = 0.5f; // the end marker does not
    renderHops (fp, p, 2);
    EXPECT_DOUBLE_EQ (fp.getReadPosition(), 30000.0);

    p.freeze = false;
    renderHops (fp, p, 1);
    EXPECT_DOUBLE_EQ (fp.getReadPosition(), 30000.0 + 1024.0);
}

TEST (SpectralFrameProcessor, ExtremeSettingsStayFinite)
{
    const auto sample = noiseSample (2, 30000);
    SpectralFrameProcessor fp;
    fp.configure (2, rate, 512);
    fp.setSample (sample);
    auto p = transparent();
    p.stretch = 200.0f;
    p.scanRate = -4.0f;
    p.smear = 1.0f;
    p.phaseRandomness = 1.0f;
    p.pitch = 48.0f;
    p.noteOffset = 67.0f;
    p.loop = true;
    p.start = 0.999f;
    p.end = 0.0f;
    p.reloop = 1.0f;
    fp.resetPosition (p);
    const auto out = renderHops (fp, p, 20);

    for (size_t i = 0; i < out.left.size(); ++i)
        ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i])) << i;
}

TEST (SpectralFrameProcessor, WideKernelsRenderTheScalarBits)
{
    // Reads between samples that cross loop seams and region edges both ways, with smear and
    // random phases at work: the eight-wide kernels must give exactly the scalar path's output.
    struct Case
    {
        int channels, choice;
        double sourceRate;
        float pitch, scan, reloop, smear, randomness, start, end;
        bool loop, playbackLoop, reverse;
    };
    const Case cases[] = {
        { 2, 0, 48000.0, -6.8f, 4.0f, 0.5f, 1.0f, 1.0f, 0.1f, 0.3f, true, true, false },   // forward seam
        { 2, 0, 44100.0, 7.3f, -2.5f, 1.0f, 0.37f, 0.5f, 0.2f, 0.35f, true, true, false }, // backward seam
        { 1, 1, 22050.0, 0.0f, 1.0f, 0.13f, 0.0f, 0.0f, 0.5f, 0.7f, true, true, true },    // mono, reversed
        { 2, 2, 96000.0, 24.0f, 4.0f, 0.0f, 0.018f, 0.01f, 0.0f, 1.0f, false, false, false }, // one-shot end
        { 2, 1, 44100.0, -30.5f, -4.0f, 0.0f, 0.9f, 1.0f, 0.0f, 1.0f, false, true, true }, // wraps backwards
        { 1, 2, 48000.0, 36.0f, 2.0f, 0.0f, 0.5f, 0.5f, 0.9f, 0.95f, true, false,
          false }, // region under a frame
    };

    for (const auto& c : cases)
    {
        const auto sample = noiseSample (c.channels, 30000, 9, c.sourceRate);
        auto p = transparent();
        p.windowSize = c.choice;
        p.stretch = 1.3f;
        p.pitch = c.pitch;
        p.scanRate = c.scan;
        p.reloop = c.reloop;
        p.smear = c.smear;
        p.phaseRandomness = c.randomness;
        p.start = c.start;
        p.end = c.end;
        p.loop = c.loop;
        p.playbackLoop = c.playbackLoop;
        p.reverse = c.reverse;

        SpectralFrameProcessor wide, scalar;
        scalar.setWideKernels (false);
        for (auto* fp : { &wide, &scalar })
        {
            fp->configure (c.choice, 48000.0, 512);
            fp->seedRandom (11);
            fp->setSample (sample);
            fp->resetPosition (p);
        }

        const auto a = renderHops (wide, p, 12);
        const auto b = renderHops (scalar, p, 12);
        SCOPED_TRACE (testing::Message()
                      << "window " << c.choice << " pitch " << c.pitch << " scan " << c.scan);
        ASSERT_EQ (a.left.size(), b.left.size());
        EXPECT_EQ (std::memcmp (a.left.data(), b.left.data(), a.left.size() * sizeof (float)), 0);
        EXPECT_EQ (std::memcmp (a.right.data(), b.right.data(), a.right.size() * sizeof (float)), 0);
        EXPECT_EQ (wide.getReadPosition(), scalar.getReadPosition());
    }
}
