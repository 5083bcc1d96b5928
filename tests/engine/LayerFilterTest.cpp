/*
 * Judges LayerFilter by its output: steady gain, bounds under loud input, clamped settings, drive,
 * bypass and recovery from bad samples. measureGainDb and renderNoise each build a fresh filter,
 * prepare it, settle its ramps on silence and then render a repeatable signal in place, so two
 * results differ just by the settings and rate passed in. The clamping tests build on this by
 * demanding equal samples from a setting beyond a limit and from the limit itself. Tests of stored
 * state, bad samples and allocation call process directly to control each block.
 */
#include "engine/LayerFilter.h"

#include "support/AllocationCounter.h"
#include "support/AudioMeasure.h"

#include <gtest/gtest.h>

#include <cmath>

using Quendral::LayerFilter;
using Quendral::LayerParams;
namespace qt = quendral::test;

namespace
{
constexpr int blockSize = 512;

// The defaults make a stage Butterworth (Q 0.7071, -3.01 dB at the cutoff) and keep the drive at
// gain 1, which adds no saturation, so the filter can be measured as a linear one.
LayerParams filterParams (int type, float cutoff, float resonance = 0.7071f, float driveDb = 0.0f)
{
    LayerParams params;
    params.filterEnabled = true;
    params.filterType = type;
    params.filterCutoff = cutoff;
    params.filterResonance = resonance;
    params.filterDrive = driveDb;
    return params;
}

// Runs the buffer through the filter in sub-blocks, as the sound layer does.
void render (LayerFilter& filter, juce::AudioBuffer<float>& buffer, const LayerParams& params,
             int block = blockSize)
{
    for (int start = 0; start < buffer.getNumSamples(); start += block)
    {
        const int length = std::min (block, buffer.getNumSamples() - start);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
                                       length);
        filter.process (view, params);
    }
}

// Lets the 25 ms setting ramps and the 30 ms comb ramp settle on silence, which leaves every
// state at rest.
void settle (LayerFilter& filter, const LayerParams& params, double sampleRate, int numChannels = 2)
{
    // 50 ms outlasts both ramps. The extra frame makes up for the truncation where the product is
    // not whole: at 22050 Hz, 1102.5 becomes 1103.
    juce::AudioBuffer<float> silence (numChannels, (int) (0.05 * sampleRate) + 1);
    silence.clear();
    render (filter, silence, params);
}

juce::AudioBuffer<float> noise (int numChannels, int numFrames, double sampleRate, float amplitude,
                                int seed = 7)
{
    // The same arguments, seed included, have to give the same samples; comparisons between two
    // separate renders rely on it.
    return qt::makeSignal ({ qt::Signal::noise, numChannels, numFrames, sampleRate, 0.0, amplitude, seed });
}

// Steady-state gain of a sine through the filter, over a window of whole cycles at the end.
double measureGainDb (const LayerParams& params, double sampleRate, double frequency)
{
    LayerFilter filter;
    filter.prepare (sampleRate, blockSize, 2);
    settle (filter, params, sampleRate);

    constexpr float amplitude = 0.1f;
    auto buffer = qt::makeSine (2, (int) sampleRate, sampleRate, frequency, amplitude);
    render (filter, buffer, params);

    // 0.2 s holds whole cycles for any multiple of 5 Hz, such as 100 cycles at 500 Hz, so no cut
    // cycle disturbs the RMS. The 0.8 s before it give the filter time to reach its steady state.
    const int window = (int) (0.2 * sampleRate);
    const auto out = qt::rmsLevel (buffer, qt::Region::frames (buffer.getNumSamples() - window, window, 0));
    return qt::toDbfs (out / (amplitude / std::sqrt (2.0)));
}

bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // Sizes are taken from a, so b must be at least as large. A NaN in either buffer makes the
    // result false, since it does not equal itself.
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (ch, i) != b.getSample (ch, i))
                return false;
    return true;
}

juce::AudioBuffer<float> renderNoise (const LayerParams& params, double sampleRate, int numFrames = 8192)
{
    LayerFilter filter;
    filter.prepare (sampleRate, blockSize, 2);
    settle (filter, params, sampleRate);
    auto buffer = noise (2, numFrames, sampleRate, 0.5f);
    render (filter, buffer, params);
    return buffer;
}

// A marker rather than a level: an ideal notch has no finite gain in dB at its centre, so the
// response test swaps its tolerance for a bound when it meets this exact value.
constexpr double deepNotch = -1000.0; // expected: at least 40 dB down
} // namespace

// Expected figures are the analog prototypes (bilinear, prewarped at the cutoff) at 48 kHz.
TEST (LayerFilterResponse, MatchesEachTypesMagnitudeResponse)
{
    const struct
    {
        const char* name;
        int type;
        float cutoff;
        float resonance;
        double frequency;
        // The 24 dB types run two stages, which doubles the 12 dB figures: -3.01 becomes -6.02. A
        // band-pass peaks at Q, thus 20 dB for Q 10. The analog low-pass gives -10 log10 (17) =
        // -12.30 dB an octave up, and the warping of the bilinear transform makes it -12.37. For
        // the combs, 18.17 dB corresponds to |m| = 0.97, as sqrt (1.97 / 0.03) = 8.1.
        double expectedDb;
    } cases[] = {
        { "LP 12 octave below", LayerFilter::lowPass12, 1000, 0.7071f, 500, -0.26 },
        { "LP 12 at cutoff", LayerFilter::lowPass12, 1000, 0.7071f, 1000, -3.01 },
        { "LP 12 octave above", LayerFilter::lowPass12, 1000, 0.7071f, 2000, -12.37 },
        { "LP 24 octave below", LayerFilter::lowPass24, 1000, 0.7071f, 500, -0.52 },
        { "LP 24 at cutoff", LayerFilter::lowPass24, 1000, 0.7071f, 1000, -6.02 },
        { "LP 24 octave above", LayerFilter::lowPass24, 1000, 0.7071f, 2000, -24.75 },
        { "BP 12 octave below", LayerFilter::bandPass12, 1000, 0.7071f, 500, -6.29 },
        { "BP 12 at cutoff", LayerFilter::bandPass12, 1000, 0.7071f, 1000, -3.01 },
        { "BP 12 octave above", LayerFilter::bandPass12, 1000, 0.7071f, 2000, -6.32 },
        { "HP 12 octave below", LayerFilter::highPass12, 1000, 0.7071f, 500, -12.32 },
        { "HP 12 at cutoff", LayerFilter::highPass12, 1000, 0.7071f, 1000, -3.01 },
        { "HP 12 octave above", LayerFilter::highPass12, 1000, 0.7071f, 2000, -0.26 },
        { "HP 24 octave below", LayerFilter::highPass24, 1000, 0.7071f, 500, -24.64 },
        { "HP 24 at cutoff", LayerFilter::highPass24, 1000, 0.7071f, 1000, -6.02 },
        { "HP 24 octave above", LayerFilter::highPass24, 1000, 0.7071f, 2000, -0.52 },
        { "BP 24 octave below", LayerFilter::bandPass24, 1000, 0.7071f, 500, -12.58 },
        { "BP 24 at cutoff", LayerFilter::bandPass24, 1000, 0.7071f, 1000, -6.02 },
        { "BP 24 octave above", LayerFilter::bandPass24, 1000, 0.7071f, 2000, -12.63 },
        { "Notch 12 octave below", LayerFilter::notch12, 1000, 0.7071f, 500, -2.75 },
        { "Notch 12 at cutoff", LayerFilter::notch12, 1000, 0.7071f, 1000, deepNotch },
        { "Notch 12 octave above", LayerFilter::notch12, 1000, 0.7071f, 2000, -2.73 },
        { "Notch 12 narrow", LayerFilter::notch12, 1000, 4.0f, 500, -0.12 },
        { "Notch 24 octave below", LayerFilter::notch24, 1000, 0.7071f, 500, -5.51 },
        { "Notch 24 at cutoff", LayerFilter::notch24, 1000, 0.7071f, 1000, deepNotch },
        { "Notch 24 octave above", LayerFilter::notch24, 1000, 0.7071f, 2000, -5.47 },
        { "LP 12 resonant peak", LayerFilter::lowPass12, 1000, 4.0f, 1000, 12.04 },
        { "LP 12 resonant octave above", LayerFilter::lowPass12, 1000, 4.0f, 2000, -9.76 },
        { "BP 12 full resonance", LayerFilter::bandPass12, 1000, 10.0f, 1000, 20.0 },
        { "below the list is LP 12", -1, 1000, 0.7071f, 2000, -12.37 },
        { "above the list is HP 12", 10, 1000, 0.7071f, 500, -12.32 },
        // Comb peaks t / (1 - |m|) and troughs t / (1 + |m|), t = sqrt (1 - m^2).
        { "Comb + first resonance", LayerFilter::combPlus, 500, 10.0f, 500, 18.17 },
        { "Comb + between resonances", LayerFilter::combPlus, 500, 10.0f, 750, -18.17 },
        { "Comb + second resonance", LayerFilter::combPlus, 500, 10.0f, 1000, 18.17 },
        { "Comb + gentle peak", LayerFilter::combPlus, 500, 0.2f, 500, 2.22 },
        { "Comb + gentle trough", LayerFilter::combPlus, 500, 0.2f, 750, -2.22 },
        { "Comb - first resonance", LayerFilter::combMinus, 500, 10.0f, 500, 18.17 },
        { "Comb - even multiple is a trough", LayerFilter::combMinus, 500, 10.0f, 1000, -18.17 },
        { "Comb - third harmonic", LayerFilter::combMinus, 500, 10.0f, 1500, 18.17 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto gain = measureGainDb (filterParams (c.type, c.cutoff, c.resonance), 48000.0, c.frequency);

        if (c.expectedDb == deepNotch)
            EXPECT_LT (gain, -40.0);
        else
            EXPECT_NEAR (gain, c.expectedDb, 0.25);
    }
}

TEST (LayerFilterStability, StaysFiniteAndBoundedAtFullResonanceAndDrive)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (int type = 0; type <= LayerFilter::combMinus; ++type)
        {
            // Fixed cutoffs across the range, then a sweep that moves every block.
            for (const float cutoff : { 20.0f, 1000.0f, 20000.0f, -1.0f })
            {
                SCOPED_TRACE (juce::String (rate) + " Hz, type " + juce::String (type) + ", cutoff " +
                              juce::String (cutoff));
                LayerFilter filter;
                filter.prepare (rate, blockSize, 2);

                auto buffer = noise (2, (int) (0.25 * rate), rate, 1.0f);
                auto params = filterParams (type, cutoff, 10.0f, 24.0f);
                for (int start = 0, block = 0; start < buffer.getNumSamples(); start += blockSize, ++block)
                {
                    // A cutoff of -1 marks the sweep and is replaced before the first block is
                    // processed. Block 0 gives 20 Hz and block 63 gives 20 kHz, then it starts
                    // again at 20 Hz; 192 kHz has 94 blocks and so includes that jump.
                    if (cutoff < 0.0f)
                        params.filterCutoff = 20.0f * std::pow (1000.0f, (float) (block % 64) / 63.0f);

                    const int length = std::min (blockSize, buffer.getNumSamples() - start);
                    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, start, length);
                    filter.process (view, params);
                }

                // The drive holds the input within +-1 and two stages at Q 10 lift their peak by
                // 40 dB; an unstable filter runs far past that.
                EXPECT_EQ (qt::countNonFinite (buffer), 0);
                EXPECT_LT (qt::peakLevel (buffer), 200.0f);
            }
        }
    }
}

// Where 20 kHz lies above 0.49 of the rate, the stages run at 0.49 of the rate instead.
TEST (LayerFilterCutoffLimit, StopsBelowNyquistAtLowSampleRates)
{
    for (const double rate : { 8000.0, 16000.0, 22050.0, 32000.0, 44100.0 })
    {
        for (int type = 0; type <= LayerFilter::notch24; ++type)
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, type " + juce::String (type));
            const auto top = renderNoise (filterParams (type, 20000.0f, 10.0f), rate);
            const auto limit = renderNoise (filterParams (type, (float) (0.49 * rate), 10.0f), rate);

            EXPECT_EQ (qt::countNonFinite (top), 0);
            EXPECT_LT (qt::peakLevel (top), 100.0f);
            // At 32 kHz the limit is 15680 Hz, so both settings must give the same samples. At
            // 44.1 kHz it is 21609 Hz, above 20 kHz, and the outputs have to differ: a limit that
            // cut in too early would fail here.
            EXPECT_EQ (identical (top, limit), 0.49 * rate < 20000.0);
        }
    }

    // The top of the range leaves a low-pass open rather than turning it into something else.
    EXPECT_NEAR (measureGainDb (filterParams (LayerFilter::lowPass24, 20000.0f), 22050.0, 1000.0), 0.0, 0.05);
    // At 22050 Hz both filters run at 10804.5 Hz. 1 kHz lies far below that, so the low-pass lets
    // it through unchanged while this high-pass suppresses it.
    EXPECT_LT (measureGainDb (filterParams (LayerFilter::highPass12, 20000.0f), 22050.0, 1000.0), -35.0);
}

TEST (LayerFilterLimits, ClampsNotchAndCombSettings)
{
    const struct
    {
        const char* name;
        // Each pair has to render the same samples. 23520 Hz is 0.49 * 48000. The negative comb
        // peaks at odd multiples of its cutoff, so its delay is half a period: 12000 Hz needs
        // 48000 / 24000 = 2 samples, while 20000 Hz would need 1.2.
        LayerParams clamped, limit;
    } cases[] = {
        { "notch below 10 Hz", filterParams (LayerFilter::notch12, 2.0f),
          filterParams (LayerFilter::notch12, 10.0f) },
        { "notch above 0.49 of the rate", filterParams (LayerFilter::notch24, 30000.0f),
          filterParams (LayerFilter::notch24, 23520.0f) },
        { "notch resonance below 0.05", filterParams (LayerFilter::notch12, 1000.0f, 0.01f),
          filterParams (LayerFilter::notch12, 1000.0f, 0.05f) },
        { "comb below 20 Hz", filterParams (LayerFilter::combPlus, 5.0f, 5.0f),
          filterParams (LayerFilter::combPlus, 20.0f, 5.0f) },
        { "comb delay stops at 2 samples", filterParams (LayerFilter::combMinus, 20000.0f, 5.0f),
          filterParams (LayerFilter::combMinus, 12000.0f, 5.0f) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_TRUE (identical (renderNoise (c.clamped, 48000.0), renderNoise (c.limit, 48000.0)));
    }
}

TEST (LayerFilterDrive, SaturatesWithTheDriveGain)
{
    // A 100 Hz sine through a wide-open, critically damped low-pass: the peak shows the drive.
    const struct
    {
        float driveDb;
        float amplitude;
        // 6 dB is a gain of 10^(6 / 20) = 1.995, which turns 0.1 into tanh (0.1995) = 0.197. The 0
        // dB row expects 0.9 and not tanh (0.9) = 0.716, so the saturation must be left out at
        // gain 1.
        float expectedPeak;
    } cases[] = {
        { 0.0f, 0.9f, 0.9f }, // gain 1 adds no saturation
        { 6.0f, 0.1f, std::tanh (1.9952623f * 0.1f) },
        { 24.0f, 0.1f, std::tanh (15.848932f * 0.1f) }, // 24 dB is a gain of 15.85
        { 24.0f, 0.5f, std::tanh (15.848932f * 0.5f) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.driveDb);
        const auto params = filterParams (LayerFilter::lowPass12, 20000.0f, 0.5f, c.driveDb);
        LayerFilter filter;
        filter.prepare (48000.0, blockSize, 2);
        settle (filter, params, 48000.0);

        auto buffer = qt::makeSine (2, 9600, 48000.0, 100.0, c.amplitude);
        render (filter, buffer, params);
        EXPECT_NEAR (qt::peakLevel (buffer, qt::Region::frames (4800, 4800)), c.expectedPeak,
                     0.01f * c.expectedPeak);
    }
}

TEST (LayerFilterEnable, DisabledLeavesBufferAndStatesAlone)
{
    auto on = filterParams (LayerFilter::lowPass24, 800.0f, 3.0f, 6.0f);
    auto off = on;
    off.filterEnabled = false;
    off.filterCutoff = 5000.0f; // a disabled filter must not pick this up either

    const auto input = noise (2, 3 * blockSize, 48000.0, 0.5f);
    // Copies one block out of the shared noise, so each filter can overwrite its own copy and the
    // input stays available for the bypass comparison.
    auto part = [&input] (int index)
    {
        juce::AudioBuffer<float> block (2, blockSize);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, input, ch, index * blockSize, blockSize);
        return block;
    };

    // With a bypassed block in between...
    LayerFilter interrupted;
    interrupted.prepare (48000.0, blockSize, 2);
    auto first = part (0);
    interrupted.process (first, on);
    auto bypassed = part (1);
    interrupted.process (bypassed, off);
    auto resumed = part (2);
    interrupted.process (resumed, on);

    // ...and without it.
    LayerFilter continuous;
    continuous.prepare (48000.0, blockSize, 2);
    auto reference = part (0);
    continuous.process (reference, on);
    auto next = part (2);
    continuous.process (next, on);

    EXPECT_TRUE (identical (bypassed, part (1)));
    // One block is 10.7 ms, shorter than the 25 ms ramps, so a ramp under way has to stand still
    // during the bypass just like the filter states. Exact equality catches either of them moving
    // on.
    EXPECT_TRUE (identical (resumed, next));
}

TEST (LayerFilterFaults, RecoversFromANonFiniteSample)
{
    for (int type = 0; type <= LayerFilter::combMinus; ++type)
    {
        SCOPED_TRACE (type);
        const auto params = filterParams (type, 1000.0f, 2.0f);
        LayerFilter filter;
        filter.prepare (48000.0, blockSize, 2);

        auto poisoned = noise (2, blockSize, 48000.0, 0.5f);
        // The channels get different kinds of bad value so that both are covered. In a recursive
        // filter either one would stay in the state for good unless it is dealt with.
        poisoned.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
        poisoned.setSample (1, 100, std::numeric_limits<float>::infinity());
        filter.process (poisoned, params);

        auto after = noise (2, 4 * blockSize, 48000.0, 0.5f, 3);
        render (filter, after, params);
        // The first 512 frames are left out, so the filter may take one block to recover.
        EXPECT_EQ (qt::countNonFinite (after, qt::Region::frames (blockSize, 3 * blockSize)), 0);
        // A filter that had gone silent would also be finite, hence the lower bound.
        EXPECT_GT (qt::peakLevel (after, qt::Region::frames (blockSize, 3 * blockSize)), 0.01f);
    }
}

TEST (LayerFilterFaults, UnpreparedCombPassesThrough)
{
    LayerFilter filter;
    const auto input = noise (2, blockSize, 44100.0, 0.5f);
    auto buffer = input;
    // Resonance 8 at 300 Hz would colour the noise strongly, so equal samples mean that the comb
    // did not run at all.
    filter.process (buffer, filterParams (LayerFilter::combPlus, 300.0f, 8.0f));
    EXPECT_TRUE (identical (buffer, input));
}

TEST (LayerFilterRealTime, ProcessAllocatesNothing)
{
    LayerFilter filter;
    filter.prepare (48000.0, blockSize, 2);
    auto buffer = noise (2, blockSize, 48000.0, 0.5f);

    // The settings are built inside the counted span, so LayerParams has to do without heap memory
    // here as well.
    const qt::ScopedAllocationCounter counter;
    // The range takes in a type below the list and one above it. The type changes between calls
    // without a new prepare, so a switch must get by with the memory the filter already has.
    for (int type = -1; type <= 10; ++type)
        for (const float cutoff : { 100.0f, 5000.0f })
            filter.process (buffer, filterParams (type, cutoff, 4.0f, 12.0f));

    EXPECT_EQ (counter.allocations(), 0);
    EXPECT_EQ (counter.frees(), 0);
}
