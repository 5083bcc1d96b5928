/*
 * Exercises the reverb through real impulse files and checks its output against direct
 * convolution, expected gains and measured decay. A typical test writes a response, requests it,
 * then alternates silent audio blocks with message loop turns until the request settles, and only
 * then renders its signal. That alternation is needed because loading is finished jointly by a
 * loader, the message thread and the processing calls. The algorithmic tests need no file and
 * measure the tail of a noise burst. The last tests check hand-over between threads, heap traffic
 * in the processing calls and the release of old requests.
 */
#include "support/TempHome.h"
#include "engine/ReverbProcessor.h"

#include "support/AllocationCounter.h"
#include "support/AudioMeasure.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

using Quendral::ImpulseEngine;
using Quendral::LayerParams;
using Quendral::ReverbProcessor;
namespace qt = quendral::test;

namespace
{
constexpr double rate = 48000.0;
// Both the block size announced in prepare and the longest slice render passes to process, so the
// two cannot drift apart.
constexpr int blockSize = 256;

// Trimming, normalising and level are neutral here, so at mix 1 the output is the bare convolution
// and can be compared sample by sample. Tests switch on only what they examine.
LayerParams convolutionParams (float mix = 1.0f)
{
    LayerParams params;
    params.reverbEnabled = true;
    params.reverbEngine = 1;
    params.reverbMix = mix;
    params.reverbTrim = false;
    params.reverbNormalise = false;
    params.reverbLevel = 0.0f;
    return params;
}

// Engine 0 is the algorithmic path, engine 1 the convolution. Damping and width are fixed so that
// results differ only by model and size.
LayerParams algorithmicParams (int model, float size, float mix = 1.0f)
{
    LayerParams params;
    params.reverbEnabled = true;
    params.reverbEngine = 0;
    params.reverbModel = model;
    params.reverbSize = size;
    params.reverbDamping = 0.45f;
    params.reverbWidth = 1.0f;
    params.reverbMix = mix;
    return params;
}

// An impulse response of spikes: (position, value) pairs, the same in every channel.
juce::AudioBuffer<float> spikes (int length, std::initializer_list<std::pair<int, float>> at,
                                 int channels = 1)
{
    juce::AudioBuffer<float> ir (channels, length);
    // A new buffer holds indeterminate samples, so it has to be cleared before single spikes are
    // set.
    ir.clear();
    for (const auto& [position, value] : at)
        for (int ch = 0; ch < channels; ++ch)
            ir.setSample (ch, position, value);
    return ir;
}

// The fixed seed gives the same response on every run. The decay is a time constant in samples:
// after that many the envelope is down to 1/e, about 0.37.
juce::AudioBuffer<float> decayingNoise (int channels, int length, double decaySamples, int seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> ir (channels, length);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            ir.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * (float) std::exp (-i / decaySamples));
    return ir;
}

// The reference for the convolution tests: it sums each input sample times each response sample in
// the time domain, with no blocks or transforms that could share an error with the engine.
// Products landing at or beyond the length are dropped.
juce::AudioBuffer<float> directConvolution (const juce::AudioBuffer<float>& input,
                                            const juce::AudioBuffer<float>& ir, int length)
{
    juce::AudioBuffer<float> out (input.getNumChannels(), length);
    out.clear();
    for (int ch = 0; ch < input.getNumChannels(); ++ch)
    {
        // A mono response serves both input channels: for channel 1, jmin (1, 0) selects channel
        // 0.
        const float* h = ir.getReadPointer (juce::jmin (ch, ir.getNumChannels() - 1));
        const float* x = input.getReadPointer (ch);
        float* y = out.getWritePointer (ch);
        for (int i = 0; i < input.getNumSamples(); ++i)
            for (int k = 0; k < ir.getNumSamples() && i + k < length; ++k)
                y[i + k] += x[i] * h[k];
    }
    return out;
}

float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int start,
                     int length)
{
    float worst = 0.0f;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = start; i < start + length; ++i)
            worst = std::max (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return worst;
}

// Runs the message loop for about 10 ms. It must be called on the message thread, and loops that
// count these calls use them as their time limit: 100 turns allow about one second.
void pumpMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

// Gives each test a fresh reverb and its own folder, along with helpers for writing, loading and
// rendering. GoogleTest builds a new fixture for each test, so no response or tail passes from one
// to the next.
class ReverbTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The name is made unique, so a folder left over from an earlier run is not reused.
        folder = quendral::test::TempHome::processHome().getNonexistentChildFile ("quendral-reverb-test", "");
        ASSERT_TRUE (folder.createDirectory().wasOk());

        // The reverb's own rules are checked sample-exactly on the lag-free framework engine;
        // the zita tests below switch to the default engine and allow for its lag.
        reverb.setConvolutionBackend (ImpulseEngine::Backend::framework);
        prepare (rate);
    }

    void TearDown() override { folder.deleteRecursively(); }

    // Tests that need another rate have to come through here: writeIr and renderSilence take their
    // rate from preparedRate and would otherwise disagree with the reverb.
    void prepare (double sampleRate)
    {
        preparedRate = sampleRate;
        reverb.prepare (sampleRate, blockSize, 2);
    }

    // Without a file rate the response is written at the prepared rate, so spike positions in the
    // file equal positions in the output. A different rate makes the loader resample. The write is
    // checked with EXPECT because ASSERT cannot be used in a function that returns a value.
    juce::File writeIr (const juce::String& name, const juce::AudioBuffer<float>& ir, double fileRate = 0.0)
    {
        const auto file = folder.getChildFile (name + ".wav");
        const auto written =
            qt::writeAudioFile (file, ir, fileRate > 0.0 ? fileRate : preparedRate, qt::FileFormat::wav, 32);
        EXPECT_TRUE (written.wasOk()) << written.getErrorMessage();
        return file;
    }

    // In place, block by block, pumping the message loop between blocks when asked to.
    void render (juce::AudioBuffer<float>& signal, int start, int length, const LayerParams& params,
                 bool pump)
    {
        for (int pos = start; pos < start + length; pos += blockSize)
        {
            // The last block may be shorter: 1000 samples are rendered as three blocks of 256 and
            // one of 232.
            const int n = std::min (blockSize, start + length - pos);
            // The view refers to the signal's own memory, so process overwrites the signal
            // directly and nothing is copied back. Callers keep a copy when they need the input
            // afterwards.
            juce::AudioBuffer<float> view (signal.getArrayOfWritePointers(), signal.getNumChannels(), pos, n);
            reverb.process (view, params);
            if (pump)
                pumpMessages();
        }
    }

    void renderSilence (double seconds, const LayerParams& params)
    {
        juce::AudioBuffer<float> silence (2, (int) (seconds * preparedRate));
        silence.clear();
        render (silence, 0, silence.getNumSamples(), params, false);
    }

    // One block shows the reverb the given parameters, and the pump lets the message thread act on
    // what that block asked for.
    void renderSilenceAndPump (const LayerParams& params)
    {
        juce::AudioBuffer<float> block (2, blockSize);
        block.clear();
        reverb.process (block, params);
        pumpMessages();
    }

    // Silent blocks until the latest request has settled (a bounded wait on the loader and the
    // message thread), then long enough for the hold, the fade-in and the mix ramp to end.
    bool settle (const LayerParams& params)
    {
        juce::AudioBuffer<float> block (2, blockSize);
        for (int i = 0; i < 2000; ++i)
        {
            // process works in place, so the previous output would be fed back in as input if the
            // block were not cleared.
            block.clear();
            reverb.process (block, params);
            pumpMessages();
            // Failure ends the wait as well, otherwise a broken file would use up all 2000 rounds.
            // The state is read again after the extra silence, so the return value tells success
            // from failure.
            if (reverb.isImpulseResponseReady() || reverb.hasImpulseResponseFailed())
            {
                renderSilence (0.25, params);
                return reverb.isImpulseResponseReady();
            }
        }
        // Reached only when neither flag was raised within 2000 rounds, about 20 seconds of
        // pumping.
        return false;
    }

    // The length is what the caller claims about the file and may differ from its real duration;
    // the engine tests use this to choose a head size with a short file. A refused request is
    // reported, but the settling still runs.
    bool load (const juce::File& file, const LayerParams& params, double lengthSeconds = 0.5,
               float gain = 1.0f)
    {
        const auto result = reverb.requestImpulse (file, true, lengthSeconds, gain);
        EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
        return settle (params);
    }

    juce::File folder;
    double preparedRate = rate;
    ReverbProcessor reverb;
};

//==============================================================================
// Algorithmic path.

// Seconds from the burst until the 50 ms RMS envelope has fallen 40 dB below its peak.
double decayTime (const juce::AudioBuffer<float>& out, int start, double sampleRate)
{
    // Windows are 50 ms long and do not overlap, 2400 samples at 48 kHz. An incomplete window at
    // the end is ignored.
    const int window = (int) (0.05 * sampleRate);
    double peak = 0.0;
    std::vector<double> envelope;
    for (int pos = start; pos + window <= out.getNumSamples(); pos += window)
    {
        envelope.push_back (qt::rmsLevel (out, qt::Region::frames (pos, window)));
        peak = std::max (peak, envelope.back());
    }
    // A factor of 0.01 in amplitude is 40 dB. The result is the window's index times 0.05 s, so
    // decay times come in steps of 50 ms. Pure silence has a peak of 0, which nothing falls below,
    // and therefore yields infinity as well.
    for (size_t i = 0; i < envelope.size(); ++i)
        if (envelope[i] < peak * 0.01 && i > 0)
            return (double) i * 0.05;
    return std::numeric_limits<double>::infinity();
}

TEST_F (ReverbTest, AlgorithmicModelsDecayInOrderOfTheirRoomSize)
{
    // Room, Plate, Hall, Cavern, Void from the smallest to the largest room at the same settings.
    const int order[] = { 0, 2, 1, 3, 4 };
    double previous = 0.0;

    for (const int model : order)
    {
        // Each model is prepared anew, so that the long tail of one room is not measured as part
        // of the next.
        reverb.prepare (rate, blockSize, 2);
        const auto params = algorithmicParams (model, 0.72f);
        renderSilence (0.1, params); // the 50 ms mix ramp ends before the burst

        auto signal = qt::makeSignal ({ qt::Signal::noise, 2, (int) (6.0 * rate), rate, 0.0, 0.5f, 7 });
        // Only the first 10 ms, 480 samples, stay as the burst. The rest of the six seconds is
        // silence in which the tail can be measured.
        for (int ch = 0; ch < 2; ++ch)
            signal.clear (ch, (int) (0.01 * rate), signal.getNumSamples() - (int) (0.01 * rate));
        render (signal, 0, signal.getNumSamples(), params, false);

        EXPECT_EQ (qt::countNonFinite (signal), 0) << "model " << model;
        const double t = decayTime (signal, 0, rate);
        EXPECT_TRUE (std::isfinite (t)) << "model " << model << " never decays by 40 dB";
        // The comparison is strict and decay times are multiples of 50 ms, so neighbouring models
        // have to differ by at least one whole window.
        EXPECT_GT (t, previous) << "model " << model;

        EXPECT_GT (t, 0.1) << "model " << model << " has no tail";
        previous = t;
    }
}

TEST_F (ReverbTest, VoidFreezesOnlyAboveSizePointNineSeven)
{
    struct Case
    {
        float size;
        bool frozen;
    };

    // The two sizes lie on either side of the threshold, and 0.97 itself must still decay.
    for (const Case c : { Case { 0.98f, true }, Case { 0.97f, false } })
    {
        reverb.prepare (rate, blockSize, 2);
        const auto filling = algorithmicParams (4, 0.5f);
        renderSilence (0.1, filling);

        // A frozen reverb takes no input, so the tail is built before the size moves up.
        auto burst = qt::makeSignal ({ qt::Signal::noise, 2, (int) (0.5 * rate), rate, 0.0, 0.5f, 3 });
        render (burst, 0, burst.getNumSamples(), filling, false);

        juce::AudioBuffer<float> tail (2, (int) (4.0 * rate));
        tail.clear();
        render (tail, 0, tail.getNumSamples(), algorithmicParams (4, c.size), false);

        // Both windows last one second and start two seconds apart. The first second is skipped,
        // so the change from size 0.5 to the tested size is not part of the measurement.
        const double early =
            qt::toDbfs (qt::rmsLevel (tail, qt::Region::frames ((int) (1.0 * rate), (int) rate)));
        const double late =
            qt::toDbfs (qt::rmsLevel (tail, qt::Region::frames ((int) (3.0 * rate), (int) rate)));
        // A frozen tail may drift by 0.5 dB over those two seconds, while a decaying one has to
        // lose more than 3 dB.
        if (c.frozen)
            EXPECT_NEAR (late, early, 0.5) << "size " << c.size;
        else
            EXPECT_LT (late, early - 3.0) << "size " << c.size;
    }
}

TEST_F (ReverbTest, AlgorithmicWidthZeroGivesOneWetSignalInBothChannels)
{
    for (const float width : { 0.0f, 1.0f })
    {
        reverb.prepare (rate, blockSize, 2);
        auto params = algorithmicParams (1, 0.7f);
        params.reverbWidth = width;
        renderSilence (0.1, params);

        auto signal = qt::makeSignal ({ qt::Signal::noise, 2, (int) (1.0 * rate), rate, 0.0, 0.5f, 11 });
        for (int ch = 0; ch < 2; ++ch)
            signal.clear (ch, (int) (0.05 * rate), signal.getNumSamples() - (int) (0.05 * rate));
        render (signal, 0, signal.getNumSamples(), params, false);

        // The burst ends at 50 ms and the measurement starts at 200 ms, so only the reverb's own
        // tail is compared between the channels.
        const int from = (int) (0.2 * rate), count = (int) (0.5 * rate);
        double lr = 0.0, ll = 0.0, rr = 0.0;
        for (int i = from; i < from + count; ++i)
        {
            const double l = signal.getSample (0, i), r = signal.getSample (1, i);
            lr += l * r;
            ll += l * l;
            rr += r * r;
        }
        // Without this check a silent tail would make the correlation zero divided by zero.
        ASSERT_GT (ll, 1.0e-6);
        // Normalised by both energies, the value is 1 when the channels match and near 0 when they
        // are unrelated, whatever the level. Width 0 has to give the former, width 1 clearly less
        // than 0.5.
        const double correlation = lr / std::sqrt (ll * rr);
        if (width == 0.0f)
            EXPECT_NEAR (correlation, 1.0, 1.0e-6);
        else
            EXPECT_LT (correlation, 0.5);
    }
}

//==============================================================================
// Mix law in both paths: dry cos (m pi/2), wet sin (m pi/2) x level.

TEST_F (ReverbTest, MixZeroPassesTheDrySignalUnchangedInBothPaths)
{
    // The spike at 0 and the echo at 1000 would both show up in the output if any wet signal
    // leaked through.
    const auto file = writeIr ("spike", spikes (2000, { { 0, 1.0f }, { 1000, 0.5f } }));
    ASSERT_TRUE (load (file, convolutionParams (0.0f)));

    for (const int engine : { 0, 1 })
    {
        // The convolution response stays loaded while the algorithmic path runs first, so the
        // second round also checks the return to convolution.
        auto params = engine == 1 ? convolutionParams (0.0f) : algorithmicParams (1, 0.7f, 0.0f);
        auto input = qt::makeSignal ({ qt::Signal::noise, 2, (int) (0.5 * rate), rate, 0.0, 0.5f, 5 });
        auto output = input;
        render (output, 0, output.getNumSamples(), params, false);
        EXPECT_LT (maxDifference (output, input, 0, input.getNumSamples()), 1.0e-7f) << "engine " << engine;
    }
}

TEST_F (ReverbTest, ConvolutionMixAndLevelFollowTheEqualPowerLaw)
{
    constexpr int delay = 1000;
    const auto file = writeIr ("delayed-spike", spikes (delay + 10, { { delay, 1.0f } }));

    struct Case
    {
        float mix, levelDb;
    };

    for (const Case c :
         { Case { 0.25f, 0.0f }, Case { 0.5f, 0.0f }, Case { 1.0f, 0.0f }, Case { 0.5f, -6.0f } })
    {
        auto params = convolutionParams (c.mix);
        params.reverbLevel = c.levelDb;
        ASSERT_TRUE (load (file, params));

        // 1024 samples are enough to hold the delayed spike, which arrives at 10 + 1000 = 1010.
        juce::AudioBuffer<float> signal (2, 4 * blockSize);
        signal.clear();
        signal.setSample (0, 10, 1.0f);
        signal.setSample (1, 10, 1.0f);
        render (signal, 0, signal.getNumSamples(), params, false);

        // At mix 0.5 the angle is 45 degrees and both parts are 0.707. At 0.25 the dry part is
        // 0.924 and the wet part 0.383. The level scales the wet part alone: -6 dB turns 0.707
        // into about 0.354.
        const float angle = c.mix * juce::MathConstants<float>::halfPi;
        const float level = juce::Decibels::decibelsToGain (c.levelDb);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_NEAR (signal.getSample (ch, 10), std::cos (angle), 1.0e-4f) << "mix " << c.mix;
            EXPECT_NEAR (signal.getSample (ch, 10 + delay), std::sin (angle) * level, 1.0e-4f)
                << "mix " << c.mix;
        }
    }
}

TEST_F (ReverbTest, MatchingGainIsClampedAndAppliedOnlyWithNormalise)
{
    const auto file = writeIr ("unit", spikes (64, { { 0, 1.0f } }));

    struct Case
    {
        float gain;
        bool normalise;
        float expected;
    };

    // The gain is limited to 0.001..8, so 20 becomes 8 and 0 becomes 0.001 instead of silence. The
    // last row passes 20 again with normalising off, where it must have no effect.
    for (const Case c : { Case { 20.0f, true, 8.0f }, Case { 0.0f, true, 0.001f }, Case { 0.5f, true, 0.5f },
                          Case { 20.0f, false, 1.0f } })
    {
        auto params = convolutionParams (1.0f);
        params.reverbNormalise = c.normalise;
        ASSERT_TRUE (reverb.requestImpulse (file, false, 0.01, c.gain).wasOk());
        ASSERT_TRUE (settle (params));

        // The response is a single unit spike, so the output is the sine times the gain. An
        // amplitude of 0.1 keeps the loudest case at 0.8.
        auto signal = qt::makeSine (2, (int) (0.2 * rate), rate, 480.0, 0.1f);
        // Taken before rendering, which overwrites the signal.
        const float inputPeak = qt::peakLevel (signal);
        render (signal, 0, signal.getNumSamples(), params, false);
        EXPECT_NEAR (qt::peakLevel (signal) / inputPeak, c.expected, c.expected * 0.01f) << "gain " << c.gain;
    }
}

//==============================================================================
// Convolution engines.

struct EngineCase
{
    // The length passed with the request, not the length of the file, which is 3000 samples (62.5
    // ms) in each case.
    double lengthSeconds;
    int headSize;
};

class ReverbEngineTest : public ReverbTest, public ::testing::WithParamInterface<EngineCase>
{
};

// The engine is chosen by the given length (the caller's analysis of the file); both must give
// the direct convolution of the input with the response.
TEST_P (ReverbEngineTest, ConvolutionMatchesDirectConvolution)
{
    const auto ir = decayingNoise (2, 3000, 600.0, 21);
    const auto file = writeIr ("noise", ir);
    const auto params = convolutionParams (1.0f);
    ASSERT_TRUE (load (file, params, GetParam().lengthSeconds));

    EXPECT_EQ (reverb.getConvolutionHeadSize(), GetParam().headSize);
    EXPECT_EQ (reverb.getImpulseResponseLength(), 3000);

    auto input = qt::makeSignal ({ qt::Signal::noise, 2, 2048, rate, 0.0, 0.5f, 9 });
    // Different channel levels reveal a swap or a mix of left and right that equal channels would
    // hide.
    input.applyGain (0, 0, 2048, 0.7f); // unequal channels
    // Input and response together ring for 2048 + 3000 - 1 = 5047 samples, so 6000 hold the whole
    // tail and some silence after it.
    juce::AudioBuffer<float> signal (2, 6000);
    signal.clear();
    for (int ch = 0; ch < 2; ++ch)
        signal.copyFrom (ch, 0, input, ch, 0, 2048);

    render (signal, 0, signal.getNumSamples(), params, false);
    const auto expected = directConvolution (input, ir, 6000);
    EXPECT_LT (maxDifference (signal, expected, 0, 6000), 2.0e-4f);
}

// The switch lies at exactly 15 seconds, which already selects the long head, while 14.99 does
// not. An unknown length given as NaN falls back to the short head.
INSTANTIATE_TEST_SUITE_P (HeadSizes, ReverbEngineTest,
                          ::testing::Values (EngineCase { 0.0625, 256 }, EngineCase { 14.99, 256 },
                                             EngineCase { 15.0, 2048 },
                                             EngineCase { std::numeric_limits<double>::quiet_NaN(), 256 }),
                          [] (const auto& info)
                          {
                              const auto seconds = info.param.lengthSeconds;
                              // Rounding NaN to an integer has no defined result, so that case
                              // gets a word in place of a number. Otherwise the name carries
                              // milliseconds, such as 14990ms_head256.
                              const auto length = std::isfinite (seconds)
                                                      ? std::to_string (std::lround (seconds * 1000.0)) + "ms"
                                                      : std::string ("unknown");
                              return length + "_head" + std::to_string (info.param.headSize);
                          });

//==============================================================================
// The zita-convolver backend: the same convolution, the wet signal one head size late.

struct ZitaCase
{
    // The expected lag as well: the engine reports its head size as the number of samples by which
    // its output is late.
    int headSize;
    int responseChannels;
    int responseLength;      // long enough to reach the library's worker partitions
    std::vector<int> blocks; // the host's sub-block lengths, repeated
};

class ZitaEngineTest : public ReverbTest, public ::testing::WithParamInterface<ZitaCase>
{
};

// Variable sub-blocks are gathered into the engine's quantum, so whatever their lengths the
// output is the direct convolution delayed by exactly getLag() samples, which is the head size.
TEST_P (ZitaEngineTest, MatchesDirectConvolutionAfterItsLag)
{
    const auto& c = GetParam();
    const auto ir = decayingNoise (c.responseChannels, c.responseLength, c.responseLength / 6.0, 4);

    ImpulseEngine::Source source;
    source.file = writeIr ("zita", ir);
    // The engine is not given a head size directly; this flag selects the long or the short one.
    source.longTail = c.headSize == ImpulseEngine::longHeadSize;
    source.trim = false;
    source.backend = ImpulseEngine::Backend::zita;
    source.synchronous = true; // faster than real time, so wait for the workers
    ImpulseEngine engine (source);

    juce::dsp::ConvolutionMessageQueue queue;
    // read has to succeed before launch makes the engine usable. The block length of 512 given
    // here is the upper limit for the sub-blocks fed in below.
    ASSERT_TRUE (engine.read ({ rate, 512, 2 }));
    engine.launch (queue);
    ASSERT_EQ (engine.getState(), ImpulseEngine::State::ready) << engine.getError();
    EXPECT_EQ (engine.getSize(), c.responseLength);
    EXPECT_EQ (engine.getLag(), c.headSize);

    const int lag = engine.getLag();
    auto input = qt::makeSignal ({ qt::Signal::noise, 2, 4096, rate, 0.0, 0.5f, 9 });
    input.applyGain (1, 0, 4096, 0.6f); // unequal channels
    // Room for the input, the full response and the lag, so that the end of the tail is compared
    // too.
    const int total = 4096 + c.responseLength + lag;
    juce::AudioBuffer<float> signal (2, total);
    signal.clear();
    for (int ch = 0; ch < 2; ++ch)
        signal.copyFrom (ch, 0, input, ch, 0, 4096);

    juce::dsp::AudioBlock<float> whole (signal);
    for (int pos = 0, i = 0; pos < total; ++i)
    {
        // The list of block lengths is repeated, and each length is cut to what is left and to the
        // prepared maximum of 512. Lengths such as 1, 37 and 500 do not line up with a head of
        // 256, so the engine has to carry partial blocks across calls.
        const int n = std::min ({ c.blocks[(size_t) i % c.blocks.size()], total - pos, 512 });
        engine.process (whole.getSubBlock ((size_t) pos, (size_t) n));
        pos += n;
    }

    EXPECT_LT (qt::peakLevel (signal, qt::Region::frames (0, lag)), 1.0e-7f) << "nothing before the lag";

    // The reference is shorter by the lag, which keeps i + lag inside the signal in the comparison
    // below.
    const auto expected = directConvolution (input, ir, total - lag);
    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < total - lag; ++i)
            worst = std::max (worst, std::abs (signal.getSample (ch, i + lag) - expected.getSample (ch, i)));
    EXPECT_LT (worst, 2.0e-4f);
    // The pointer is used on the next line, so a missing engine has to end the test here.
    ASSERT_NE (engine.getZitaEngine(), nullptr);
    // In synchronous mode the engine waits for its workers, so no partition may arrive too late
    // even though the test feeds blocks faster than real time.
    EXPECT_EQ (engine.getZitaEngine()->getLateCycles(), 0u);
}

// The second case uses the same response as the first, but with uneven blocks, so a failure there
// alone points at the gathering of sub-blocks.
INSTANTIATE_TEST_SUITE_P (Backend, ZitaEngineTest,
                          ::testing::Values (ZitaCase { 256, 2, 20000, { 256 } },
                                             ZitaCase { 256, 2, 20000, { 1, 37, 500, 128, 7 } },
                                             ZitaCase { 256, 1, 12000, { 32 } },
                                             ZitaCase { 2048, 2, 40000, { 128, 511, 3 } },
                                             ZitaCase { 2048, 1, 30000, { 512 } }),
                          [] (const auto& info)
                          {
                              // Two cases share head size and channel count. The index keeps their
                              // names apart, since test names within a suite must be unique.
                              return "head" + std::to_string (info.param.headSize) + "_" +
                                     (info.param.responseChannels > 1 ? "stereo" : "mono") + "_" +
                                     std::to_string (info.index);
                          });

// Through the reverb: the engine choice by length, the swap and the mix law are those of the
// framework's engine, only the wet signal comes one head size later.
TEST_P (ReverbEngineTest, ZitaBackendMatchesDirectConvolutionAfterItsLag)
{
    // SetUp chose the framework's engine, so the backend has to be changed before the response is
    // requested.
    reverb.setConvolutionBackend (ImpulseEngine::Backend::zita, true);
    const auto ir = decayingNoise (2, 3000, 600.0, 21);
    const auto params = convolutionParams (1.0f);
    ASSERT_TRUE (load (writeIr ("noise", ir), params, GetParam().lengthSeconds));

    const int lag = GetParam().headSize;
    EXPECT_EQ (reverb.getConvolutionHeadSize(), lag);
    EXPECT_EQ (reverb.getImpulseResponseLength(), 3000);

    auto input = qt::makeSignal ({ qt::Signal::noise, 2, 2048, rate, 0.0, 0.5f, 9 });
    input.applyGain (0, 0, 2048, 0.7f);
    // Longer than in the framework test by the lag, so that all 6000 reference samples have a
    // delayed counterpart.
    juce::AudioBuffer<float> signal (2, 6000 + lag);
    signal.clear();
    for (int ch = 0; ch < 2; ++ch)
        signal.copyFrom (ch, 0, input, ch, 0, 2048);

    render (signal, 0, signal.getNumSamples(), params, false);
    const auto expected = directConvolution (input, ir, 6000);
    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 6000; ++i)
            worst = std::max (worst, std::abs (signal.getSample (ch, i + lag) - expected.getSample (ch, i)));
    EXPECT_LT (worst, 2.0e-4f);
    // At mix 1 there is no dry signal, so anything heard before the lag would be wet output
    // arriving early.
    EXPECT_LT (qt::peakLevel (signal, qt::Region::frames (0, lag)), 1.0e-6f);
}

// The dry path is not delayed: at half mix the dry part sits at the input's own position.
TEST_F (ReverbTest, ZitaBackendLeavesTheDryPathUndelayed)
{
    reverb.setConvolutionBackend (ImpulseEngine::Backend::zita, true);
    constexpr int delay = 1000;
    const auto params = convolutionParams (0.5f);
    // The zita engine is built before the request returns: let the reverb see "no trim" first.
    renderSilenceAndPump (params);
    ASSERT_TRUE (load (writeIr ("delayed-spike", spikes (delay + 10, { { delay, 1.0f } })), params));

    juce::AudioBuffer<float> signal (2, 4096);
    signal.clear();
    signal.setSample (0, 10, 1.0f);
    signal.setSample (1, 10, 1.0f);
    render (signal, 0, signal.getNumSamples(), params, false);

    const float angle = 0.5f * juce::MathConstants<float>::halfPi;
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_NEAR (signal.getSample (ch, 10), std::cos (angle), 1.0e-4f);
        // The wet spike arrives at 10 + 1000 + 256 = 1266: input position, response delay and head
        // size added up.
        EXPECT_NEAR (signal.getSample (ch, 10 + delay + ImpulseEngine::shortHeadSize), std::sin (angle),
                     1.0e-4f);
        // Position 1010 is where an engine without lag would place the wet spike. It has to be
        // empty, so the spike is moved and not doubled.
        EXPECT_NEAR (signal.getSample (ch, 10 + delay), 0.0f, 1.0e-6f);
    }
}

// After a pause of the convolution path the engine starts from silence: the old tail is not
// heard when it resumes (the library's partitions are cleared by a restart on the message
// thread), and the engine convolves again afterwards.
TEST_F (ReverbTest, ZitaBackendForgetsTheOldTailAfterAPause)
{
    reverb.setConvolutionBackend (ImpulseEngine::Backend::zita, true);
    constexpr int delay = 3000;
    constexpr int lag = ImpulseEngine::shortHeadSize;
    auto params = convolutionParams (1.0f);
    renderSilenceAndPump (params);
    ASSERT_TRUE (load (writeIr ("late-spike", spikes (delay + 10, { { delay, 1.0f } })), params));

    // Only 1024 samples are rendered, while the spike is due at 3000 + 256 = 3256. It is therefore
    // still waiting inside the engine when the path is paused.
    juce::AudioBuffer<float> signal (2, 4 * blockSize);
    signal.clear();
    signal.setSample (0, 0, 1.0f);
    signal.setSample (1, 0, 1.0f);
    render (signal, 0, signal.getNumSamples(), params, false);

    params.reverbEngine = 0; // one block of the algorithmic path
    renderSilence ((double) blockSize / rate, params);
    params.reverbEngine = 1;

    juce::AudioBuffer<float> after (2, (int) (0.5 * rate));
    after.clear();
    // This render pumps messages because the restart that clears the partitions happens on the
    // message thread. Half a second is 24000 samples, well past the point where the old spike
    // would sound.
    render (after, 0, after.getNumSamples(), params, true);
    EXPECT_LT (qt::peakLevel (after), 1.0e-6f) << "the old tail came back";

    juce::AudioBuffer<float> again (2, delay + lag + 2 * blockSize);
    again.clear();
    again.setSample (0, 0, 1.0f);
    again.setSample (1, 0, 1.0f);
    // A new impulse shows that the engine was restarted and not just muted: the spike has to
    // return at 3256 with its full level.
    render (again, 0, again.getNumSamples(), params, false);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_NEAR (again.getSample (ch, delay + lag), 1.0f, 1.0e-4f);
}

// With the library's worker threads running freely (no waiting), the audio thread's share of
// loads, swaps, reloads and clears still neither allocates nor frees, and stays finite.
TEST_F (ReverbTest, ZitaAudioThreadNeitherAllocatesNorFreesWhileResponsesChange)
{
    reverb.setConvolutionBackend (ImpulseEngine::Backend::zita);
    auto params = convolutionParams (0.5f);
    ASSERT_TRUE (load (writeIr ("start", decayingNoise (2, 48000, 8000.0, 1)), params));

    // The files are written before counting begins. Different lengths and seeds make each request
    // a real change of response.
    std::vector<juce::File> files;
    for (int i = 0; i < 4; ++i)
        files.push_back (
            writeIr ("n" + juce::String (i), decayingNoise (2, 30000 + 1000 * i, 5000.0, 30 + i)));

    const auto signal = qt::makeSignal ({ qt::Signal::noise, 2, blockSize, rate, 0.0, 0.3f, 6 });
    long allocations = 0, frees = 0;
    int nonFinite = 0;

    const auto runBlocks = [&] (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            // Copying the buffer allocates, so it is done outside the counted scope.
            auto block = signal;
            {
                // The counter covers process alone. Checking the samples and pumping messages,
                // where the message thread may allocate freely, stay outside its scope.
                const qt::ScopedAllocationCounter counter;
                reverb.process (block, params);
                allocations += counter.allocations();
                frees += counter.frees();
            }
            nonFinite += qt::countNonFinite (block);
            pumpMessages();
        }
    };

    runBlocks (40);
    for (const auto& file : files)
    {
        reverb.requestImpulse (file, true, 0.7, 1.0f);
        runBlocks (30);
    }
    // Changing the trim setting makes the loaded response reload without a new request, which is a
    // separate hand-over to the audio thread.
    params.reverbTrim = true;
    runBlocks (40);
    // A few blocks on the algorithmic path interrupt the convolution, so the return to it includes
    // the engine's reset.
    params.reverbEngine = 0;
    runBlocks (5);
    params.reverbEngine = 1;
    runBlocks (20);
    // Clearing comes last, because it takes away the response the steps before it rely on.
    reverb.requestClear();
    runBlocks (5);

    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (frees, 0);
    EXPECT_EQ (nonFinite, 0);
}

TEST_F (ReverbTest, FifteenSecondResponseRunsOnTheLongHeadEngineToItsEnd)
{
    constexpr double lowRate = 8000.0;
    // At 8 kHz fifteen seconds are 120000 samples instead of 720000, which keeps the test short
    // while the length in seconds still selects the long head.
    prepare (lowRate);

    const int length = (int) (15.0 * lowRate);
    // Sample 119200, close to the end of the response, so an engine that stops early loses this
    // spike.
    const int lastSpike = length - 800;
    const auto file = writeIr ("long", spikes (length, { { 100, 1.0f }, { lastSpike, 0.5f } }));
    const auto params = convolutionParams (1.0f);
    ASSERT_TRUE (load (file, params, 15.0));

    EXPECT_EQ (reverb.getConvolutionHeadSize(), ImpulseEngine::longHeadSize);
    EXPECT_EQ (reverb.getImpulseResponseLength(), length);

    juce::AudioBuffer<float> signal (1, length + blockSize);
    signal.clear();
    signal.setSample (0, 0, 1.0f);
    juce::AudioBuffer<float> stereo (2, signal.getNumSamples());
    stereo.clear();
    stereo.copyFrom (0, 0, signal, 0, 0, signal.getNumSamples());
    stereo.copyFrom (1, 0, signal, 0, 0, signal.getNumSamples());
    render (stereo, 0, stereo.getNumSamples(), params, false);

    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_NEAR (stereo.getSample (ch, 100), 1.0f, 1.0e-3f);
        EXPECT_NEAR (stereo.getSample (ch, lastSpike), 0.5f, 1.0e-3f);
    }
    // With the two expected spikes removed, the peak of what remains shows whether anything else
    // was added in between.
    stereo.setSample (0, 100, 0.0f);
    stereo.setSample (0, lastSpike, 0.0f);
    EXPECT_LT (qt::peakLevel (stereo, qt::Region::ofChannel (0)), 1.0e-3f);
}

// The cut is 8 s of the file, whatever its rate: a 10 s file at 4 kHz becomes 8 s at 8 kHz.
TEST_F (ReverbTest, CpuSaverCutsLongResponsesToEightSecondsOfTheFile)
{
    prepare (8000.0);
    // The file holds 40000 frames at 4 kHz. Resampled to 8 kHz it is 80000 long, and the cut
    // leaves 64000. A cut counted in frames of the wrong rate would give another length.
    const auto file = writeIr ("ten-seconds", decayingNoise (1, (int) (10.0 * 4000.0), 40000.0, 17), 4000.0);
    auto params = convolutionParams (0.5f);
    ASSERT_TRUE (load (file, params, 10.0));
    EXPECT_EQ (reverb.getImpulseResponseLength(), (int) (10.0 * 8000.0));

    params.reverbCpuSaver = true;
    // The change is noticed through the parameters of a processed block and completed by the
    // message thread, so both have to run until the length changes. The limit of 500 rounds turns
    // a missing reload into a failed check below.
    for (int i = 0; i < 500 && reverb.getImpulseResponseLength() == (int) (10.0 * 8000.0); ++i)
        renderSilenceAndPump (params);
    EXPECT_EQ (reverb.getImpulseResponseLength(), (int) (8.0 * 8000.0));
    EXPECT_TRUE (reverb.isImpulseResponseReady());
}

//==============================================================================
// Swapping responses.

TEST_F (ReverbTest, SwapFadesOutStaysMutedWhileLoadingAndFadesIn)
{
    const auto params = convolutionParams (1.0f);
    // Responses of a single spike at 0 only scale the sine, so the output level tells which one is
    // playing: 0.5 for the first, 0.25 for the second.
    ASSERT_TRUE (load (writeIr ("a", spikes (16, { { 0, 1.0f } })), params));
    const auto b = writeIr ("b", spikes (16, { { 0, 0.5f } }));

    auto signal = qt::makeSine (2, (int) (1.5 * rate), rate, 480.0, 0.5f);
    const int requestAt = (int) (0.2 * rate);
    render (signal, 0, requestAt, params, false);
    ASSERT_TRUE (reverb.requestImpulse (b, false, 0.001, 1.0f).wasOk());
    // The flag drops with the request itself, before any further block is processed.
    EXPECT_FALSE (reverb.isImpulseResponseReady());
    render (signal, requestAt, signal.getNumSamples() - requestAt, params, true);

    EXPECT_TRUE (reverb.isImpulseResponseReady());
    const auto after = qt::Region::frames (requestAt, signal.getNumSamples() - requestAt);

    // Never louder than before, never a jump beyond the sine's own slope.
    EXPECT_LE (qt::peakLevel (signal, after), 0.5f + 1.0e-4f);
    // The steepest step of the sine is 0.5 x 2 pi x 480 / 48000, about 0.031 per sample. A fade
    // adds very little to this, whereas a hard switch would exceed the ten per cent margin.
    const float sineStep = 0.5f * juce::MathConstants<float>::twoPi * 480.0f / (float) rate;
    EXPECT_LT (qt::largestJump (signal).size, sineStep * 1.1f);

    // 30 ms out: half-way down after 15 ms, muted by 31 ms; muted at least the 60 ms hold.
    EXPECT_NEAR (qt::peakLevel (signal, qt::Region::frames (requestAt + (int) (0.014 * rate), 50)), 0.25f,
                 0.03f);
    // The first window spans 50 samples, half a period of the sine, so it contains a crest from
    // which the gain can be read. This one starts one millisecond after the fade has ended.
    EXPECT_TRUE (qt::isSilent (signal, qt::Region::frames (requestAt + (int) (0.031 * rate), 100), 1.0e-6f));
    EXPECT_GE (qt::longestSilentRun (signal, after, 1.0e-6f), (int) (0.06 * rate));

    // Back at the new response's level.
    EXPECT_NEAR (qt::peakLevel (signal, qt::Region::frames (signal.getNumSamples() - 4800, 4800)), 0.25f,
                 1.0e-3f);
}

TEST_F (ReverbTest, TrimChangeReloadsWithoutTheSwapFade)
{
    // One period is 100 samples, so 500 is five of them. With another delay the old and new output
    // could partly cancel during the crossfade and look like a gap.
    constexpr int delay = 500; // whole periods of the 480 Hz sine, so the two responses agree in phase
    auto params = convolutionParams (1.0f);
    params.reverbTrim = true;
    ASSERT_TRUE (load (writeIr ("late", spikes (delay + 1, { { delay, 1.0f } })), params));
    EXPECT_EQ (reverb.getImpulseResponseLength(), 2); // trimmed to the spike, kept two samples long

    auto signal = qt::makeSine (2, (int) (1.0 * rate), rate, 480.0, 0.5f);
    const int switchAt = (int) (0.1 * rate);
    // No pumping is needed here, since nothing changes until the trim setting is switched on the
    // next line.
    render (signal, 0, switchAt, params, false);
    params.reverbTrim = false;
    render (signal, switchAt, signal.getNumSamples() - switchAt, params, true);

    EXPECT_EQ (reverb.getImpulseResponseLength(), delay + 1);
    EXPECT_TRUE (reverb.isImpulseResponseReady());
    const auto after = qt::Region::frames (switchAt, signal.getNumSamples() - switchAt);
    // A swap would mute the wet signal for at least 60 ms. Allowing less than 2 ms, 96 samples,
    // leaves room only for the sine's own zero crossings.
    EXPECT_LT (qt::longestSilentRun (signal, after, 1.0e-3f), (int) (0.002 * rate));
    EXPECT_NEAR (qt::peakLevel (signal, qt::Region::frames (signal.getNumSamples() - 4800, 4800)), 0.5f,
                 1.0e-3f);
}

//==============================================================================
// Ready flag.

TEST_F (ReverbTest, ReadyTurnsFalseOnARequestAndTrueOnceLoaded)
{
    // Ready means that no request is outstanding, so it is true before anything has been loaded.
    // Whether a response is in use is told by the active flag.
    EXPECT_TRUE (reverb.isImpulseResponseReady());
    EXPECT_FALSE (reverb.isImpulseResponseActive());

    const auto file = writeIr ("ir", decayingNoise (2, 4800, 1000.0, 4));
    ASSERT_TRUE (reverb.requestImpulse (file, true, 0.1, 1.0f).wasOk());
    // Neither ready nor failed is the pending state, and settle keeps waiting as long as both are
    // false.
    EXPECT_FALSE (reverb.isImpulseResponseReady());
    EXPECT_FALSE (reverb.hasImpulseResponseFailed());

    ASSERT_TRUE (settle (convolutionParams()));
    EXPECT_TRUE (reverb.isImpulseResponseActive());
    EXPECT_FALSE (reverb.hasImpulseResponseFailed());
    EXPECT_EQ (reverb.getImpulseResponseLength(), 4800);
    EXPECT_TRUE (reverb.getImpulseResponseError().isEmpty());
}

TEST_F (ReverbTest, LoadingWhileTheReverbIsOffBecomesReadyWithoutConvolving)
{
    auto params = convolutionParams();
    // Blocks are still passed to process while the reverb is off. The loaded response has to be
    // taken over there, otherwise the request would stay pending until the reverb is switched on.
    params.reverbEnabled = false;
    ASSERT_TRUE (load (writeIr ("ir", spikes (300, { { 0, 1.0f } })), params));
    EXPECT_TRUE (reverb.isImpulseResponseActive());
    EXPECT_EQ (reverb.getImpulseResponseLength(), 300);
}

struct BrokenCase
{
    // Used both as the key that selects how the file is broken and as the file name.
    const char* name;
    const char* expectedMessage;
};

class ReverbBrokenFileTest : public ReverbTest, public ::testing::WithParamInterface<BrokenCase>
{
protected:
    // Returns the path of a file with the named defect. An unknown name would return a path where
    // nothing was written, so a new case needs a branch here as well.
    juce::File makeBrokenFile (const juce::String& name)
    {
        const auto file = folder.getChildFile (name + ".wav");
        if (name == "missing")
            return file;
        if (name == "truncated")
        {
            EXPECT_TRUE (qt::writeTruncatedAudioFile (file, qt::FixtureSpec {}).wasOk());
        }
        if (name == "text")
        {
            EXPECT_TRUE (file.replaceWithText ("not audio"));
        }
        // Headers that make the framework's reader allocate or read what the file does not hold.
        if (name == "loops-claiming-4GiB" || name == "audio-beyond-the-file" || name == "absurd-rate")
        {
            const int frameRate = name == "absurd-rate" ? 2000000000 : 48000;
            // The body is assembled first because the outer header has to state its size. Integers
            // are written in little-endian order, as the WAV format demands.
            juce::MemoryOutputStream body;
            body.write ("WAVEfmt ", 8);
            body.writeInt (16);
            body.writeShort (1); // PCM
            body.writeShort (1); // mono
            body.writeInt (frameRate);
            // Two bytes a frame at 2000000000 frames a second make 4000000000. That exceeds a
            // signed 32-bit integer, so the product is formed unsigned and its bits are passed on.
            body.writeInt ((int) ((juce::uint32) frameRate * 2u)); // bytes a second, unsigned in the file
            body.writeShort (2);
            body.writeShort (16);
            if (name == "loops-claiming-4GiB")
            {
                body.write ("smpl", 4);
                // The chunk claims almost 4 GiB, but only 60 bytes follow.
                body.writeInt ((int) 0xfffffff0);
                body.writeRepeatedByte (0, 60);
            }
            body.write ("data", 4);
            // At 96000 bytes a second, 2000000 bytes would be about 20.8 seconds. This is below
            // the 30-second limit, so the file has to be rejected for its missing data and not for
            // its length.
            body.writeInt (name == "audio-beyond-the-file" ? 2000000 : 128); // 20 s, in 128 bytes
            body.writeRepeatedByte (1, 128);

            juce::MemoryOutputStream wav;
            wav.write ("RIFF", 4);
            wav.writeInt ((int) body.getDataSize());
            wav << body.getMemoryBlock();
            EXPECT_TRUE (file.replaceWithData (wav.getData(), wav.getDataSize()));
        }
        if (name == "too-long")
        {
            // A rate of 1 kHz keeps 31 seconds down to 31000 samples. The file is sound apart from
            // its length, one second over the limit.
            juce::AudioBuffer<float> quiet (1, (int) (31.0 * 1000.0));
            quiet.clear();
            quiet.setSample (0, 0, 1.0f);
            return writeIr (name, quiet, 1000.0);
        }
        return file;
    }
};

// A request that cannot be loaded stops the response in use, is never reported ready, and says why.
TEST_P (ReverbBrokenFileTest, FailedRequestLeavesNoResponseAndReportsFailure)
{
    const auto params = convolutionParams (0.5f);
    // A working response is loaded first, so the test can show that a failed request takes it out
    // of use.
    ASSERT_TRUE (load (writeIr ("good", spikes (1000, { { 0, 1.0f }, { 500, 0.5f } })), params));
    ASSERT_TRUE (reverb.isImpulseResponseActive());

    const auto file = makeBrokenFile (GetParam().name);
    const auto result = reverb.requestImpulse (file, true, 1.0, 1.0f);
    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().contains (GetParam().expectedMessage)) << result.getErrorMessage();
    EXPECT_FALSE (reverb.isImpulseResponseReady());

    // False here means failed and not timed out, which the failure flag on the next line confirms.
    EXPECT_FALSE (settle (params));
    EXPECT_TRUE (reverb.hasImpulseResponseFailed());
    EXPECT_FALSE (reverb.isImpulseResponseReady());
    EXPECT_FALSE (reverb.isImpulseResponseActive());
    EXPECT_EQ (reverb.getImpulseResponseLength(), 0);
    EXPECT_TRUE (reverb.getImpulseResponseError().contains (GetParam().expectedMessage));

    // Only the dry signal is left: the old response does not play on.
    auto input = qt::makeSignal ({ qt::Signal::noise, 2, 4096, rate, 0.0, 0.5f, 2 });
    auto output = input;
    // The mix is still 0.5, which would scale the dry signal to 0.707 with a response in use.
    // Without one it has to pass at full level.
    render (output, 0, output.getNumSamples(), params, false);
    EXPECT_LT (maxDifference (output, input, 0, output.getNumSamples()), 1.0e-6f);
}

INSTANTIATE_TEST_SUITE_P (Files, ReverbBrokenFileTest,
                          ::testing::Values (BrokenCase { "missing", "not found" },
                                             BrokenCase { "truncated", "could not be read" },
                                             BrokenCase { "text", "could not be read" },
                                             BrokenCase { "loops-claiming-4GiB", "could not be read" },
                                             BrokenCase { "audio-beyond-the-file", "could not be read" },
                                             BrokenCase { "absurd-rate", "could not be read" },
                                             BrokenCase { "too-long", "longer than 30 seconds" }),
                          [] (const auto& info)
                          {
                              auto name = std::string (info.param.name);
                              // Test names may hold only letters, digits and underscores, so the
                              // hyphens of the case names are replaced.
                              std::replace (name.begin(), name.end(), '-', '_');
                              return name;
                          });

TEST_F (ReverbTest, ClearLeavesTheDrySignalAndReportsReady)
{
    const auto params = convolutionParams (0.5f);
    ASSERT_TRUE (load (writeIr ("ir", spikes (100, { { 0, 1.0f } })), params));

    // No settling follows: the comparison starts at the first sample after the request, so the
    // clear has to act on the very next block.
    reverb.requestClear();
    auto input = qt::makeSignal ({ qt::Signal::noise, 2, 2048, rate, 0.0, 0.5f, 8 });
    auto output = input;
    render (output, 0, output.getNumSamples(), params, false);

    EXPECT_TRUE (reverb.isImpulseResponseReady());
    EXPECT_FALSE (reverb.isImpulseResponseActive());
    EXPECT_EQ (reverb.getImpulseResponseLength(), 0);
    EXPECT_LT (maxDifference (output, input, 0, output.getNumSamples()), 1.0e-7f);
}

TEST_F (ReverbTest, LatestOfRapidRequestsWinsAndTheOthersAreReleased)
{
    const auto params = convolutionParams (1.0f);
    // No block is processed between the requests, so they pile up. The lengths run from 100 to
    // 500, which lets the length alone show that the fifth one won.
    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE (
            reverb
                .requestImpulse (writeIr ("ir" + juce::String (i), spikes (100 * i, { { 0, 1.0f } })), false,
                                 0.01, 1.0f)
                .wasOk());

    ASSERT_TRUE (settle (params));
    EXPECT_EQ (reverb.getImpulseResponseLength(), 500);

    // Replaced requests are released on the message thread, hence the pumping. One must remain,
    // the request whose response is in use.
    for (int i = 0; i < 100 && reverb.getNumRetainedRequests() > 1; ++i)
        pumpMessages();
    EXPECT_EQ (reverb.getNumRetainedRequests(), 1u);
}

// The real arrangement: the audio thread runs on its own while the message thread loads,
// reloads and clears.
TEST_F (ReverbTest, RequestsSettleWhileTheAudioThreadRunsOnItsOwn)
{
    std::vector<juce::File> files;
    for (int i = 0; i < 8; ++i)
        files.push_back (writeIr ("t" + juce::String (i), decayingNoise (2, 1200 + 300 * i, 500.0, 50 + i)));

    // The audio thread keeps its own parameters and exchanges just these atomics with the test.
    // Sharing the parameter struct would be a data race.
    std::atomic<bool> stop { false };
    std::atomic<bool> trim { false };
    std::atomic<int> nonFinite { 0 };

    std::thread audio (
        [&]
        {
            const auto input = qt::makeSignal ({ qt::Signal::noise, 2, blockSize, rate, 0.0, 0.3f, 12 });
            juce::AudioBuffer<float> block (2, blockSize);
            auto params = convolutionParams (0.5f);
            for (int i = 0; !stop.load(); ++i)
            {
                params.reverbTrim = trim.load();
                // Two blocks of convolution follow each algorithmic one, so resets keep falling
                // into the middle of loads and swaps.
                params.reverbEngine = i % 3 == 0 ? 0 : 1; // every return resets the engine
                // The block was overwritten by the previous round and is refilled with the same
                // input. The flag keeps the memory already allocated.
                block.makeCopyOf (input, true);
                // Now and then the idle call takes the place of processing, so requests also have
                // to survive being advanced by either of the two.
                if (i % 53 == 0)
                    reverb.processIdle (params);
                else
                    reverb.process (block, params);
                nonFinite += qt::countNonFinite (block);
                std::this_thread::yield();
            }
        });

    // Only pumps messages, because the other thread supplies the processing calls. After 1000
    // turns, about ten seconds, it gives up and the checks that follow fail.
    const auto waitForSettled = [&]
    {
        for (int i = 0; i < 1000 && !reverb.isImpulseResponseReady() && !reverb.hasImpulseResponseFailed();
             ++i)
            pumpMessages();
    };

    for (size_t i = 0; i < files.size(); ++i)
    {
        // EXPECT and not ASSERT: returning early would destroy a thread that has not been joined,
        // which terminates the whole test program.
        EXPECT_TRUE (reverb.requestImpulse (files[i], true, 0.05, 1.0f).wasOk());
        // Trim flips at requests 0, 3 and 6, so a reload can overlap with a load that has only
        // just been requested.
        if (i % 3 == 0)
            trim = !trim.load();
        waitForSettled();
        EXPECT_TRUE (reverb.isImpulseResponseReady()) << "request " << i;
        for (int k = 0; k < 10; ++k)
            pumpMessages(); // room for the reload after a trim change
    }

    reverb.requestClear();
    waitForSettled();
    EXPECT_TRUE (reverb.isImpulseResponseReady());

    stop = true;
    // The thread uses the reverb and local variables by reference, so it has to end before they go
    // away and before the count is read as final.
    audio.join();
    EXPECT_EQ (nonFinite.load(), 0);
}

//==============================================================================
// The audio thread's share of every hand-over: no heap traffic, whatever the message thread does.

TEST_F (ReverbTest, AudioThreadNeitherAllocatesNorFreesWhileResponsesChange)
{
    auto params = convolutionParams (0.5f);
    ASSERT_TRUE (load (writeIr ("start", decayingNoise (2, 9600, 2000.0, 1)), params));

    std::vector<juce::File> files;
    for (int i = 0; i < 16; ++i)
        files.push_back (writeIr ("n" + juce::String (i), decayingNoise (2, 2400 + 100 * i, 800.0, 30 + i)));

    auto signal = qt::makeSignal ({ qt::Signal::noise, 2, blockSize, rate, 0.0, 0.3f, 6 });
    long allocations = 0, frees = 0;

    // The idle flag selects processIdle, which has to meet the same rule, since it also takes part
    // in handing over responses.
    const auto runBlocks = [&] (int count, bool idle = false)
    {
        for (int i = 0; i < count; ++i)
        {
            auto block = signal;
            {
                const qt::ScopedAllocationCounter counter;
                if (idle)
                    reverb.processIdle (params);
                else
                    reverb.process (block, params);
                allocations += counter.allocations();
                frees += counter.frees();
            }
            pumpMessages();
        }
    };

    // A swap while audible, then more requests than the framework's loader queue holds.
    reverb.requestImpulse (files[0], true, 0.1, 1.0f);
    runBlocks (60);
    // Two blocks are too few for a swap to finish, so requests overtake one another and responses
    // are dropped at various stages of loading.
    for (const auto& file : files)
    {
        reverb.requestImpulse (file, true, 0.1, 1.0f);
        runBlocks (2);
    }
    runBlocks (60);

    // A reload with its crossfade, the algorithmic path, the idle path, a failure and a clear.
    params.reverbTrim = true;
    runBlocks (60);
    params.reverbEngine = 0;
    runBlocks (5);
    params.reverbEngine = 1;
    // The request is followed by idle blocks alone, so the hand-over has to proceed without any
    // audio being processed.
    reverb.requestImpulse (files[3], true, 0.1, 1.0f);
    runBlocks (20, true);
    // The missing file takes the failure path, and the valid request after it checks that
    // recovering from a failure also leaves the heap alone.
    reverb.requestImpulse (folder.getChildFile ("missing.wav"), true, 0.1, 1.0f);
    runBlocks (20);
    reverb.requestImpulse (files[4], true, 0.1, 1.0f);
    runBlocks (20);
    reverb.requestClear();
    runBlocks (5);

    // The counts cover the whole sequence, so one allocation in any phase fails the test. To find
    // the phase, compare the totals after each runBlocks call.
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (frees, 0);

    // The message thread frees what the audio thread let go of.
    for (int i = 0; i < 100 && reverb.getNumRetainedRequests() > 1; ++i)
        pumpMessages();
    EXPECT_EQ (reverb.getNumRetainedRequests(), 1u);
}
} // namespace
