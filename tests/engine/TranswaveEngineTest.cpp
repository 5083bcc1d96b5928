#include "core/LayerParams.h"
#include "engine/SampleData.h"
#include "engine/TranswaveEngine.h"
#include "support/AllocationCounter.h"
#include "support/AudioMeasure.h"
#include "support/RealtimeGuard.h"
#include "support/SampleFixtures.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

using Quendral::LayerParams;
using Quendral::SampleData;
using Quendral::TranswaveEngine;
namespace qt = quendral::test;

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;
constexpr float voiceGain = 0.5f;

enum Morph
{
    step = 0,
    linear = 1,
    spectral = 2
};

const char* morphName (int morph)
{
    return morph == step ? "Step" : (morph == linear ? "Linear" : "Spectral");
}

double noteHz (double note)
{
    return 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
}

// `cycles` cycles of `length` frames; cycle k holds fill (k, phase 0 .. 1) on every channel,
// the right channel (when there is one) through rightFill.
using Fill = std::function<double (int, double)>;

std::shared_ptr<const SampleData> cycleSample (int cycles, int length, double rate, const Fill& fill,
                                               const Fill& rightFill = {})
{
    juce::AudioBuffer<float> audio (rightFill ? 2 : 1, cycles * length);
    for (int k = 0; k < cycles; ++k)
        for (int j = 0; j < length; ++j)
        {
            const double p = (double) j / length;
            audio.setSample (0, k * length + j, (float) fill (k, p));
            if (rightFill)
                audio.setSample (1, k * length + j, (float) rightFill (k, p));
        }
    return qt::makeSampleData (audio, rate);
}

double sine (int, double p)
{
    return 0.5 * std::sin (2.0 * pi * p);
}

// A sawtooth of amplitude 0.5: every harmonic, 1 / k strong.
double saw (int, double p)
{
    return 0.5 * (2.0 * p - 1.0);
}

// A looping whole-sample region, instant attack, short release, no seam.
LayerParams plainParams (int morph)
{
    LayerParams p;
    p.attack = 0.0f;
    p.release = 0.005f;
    p.loop = true;
    p.sampleStart = 0.0f;
    p.sampleEnd = 1.0f;
    p.playbackLoop = true;
    p.transwaveMorph = morph;
    p.transwaveCycle = 512.0f;
    p.transwavePosition = 0.0f;
    p.transwaveScan = 0.0f;
    p.transwaveSeam = 0.0f;
    return p;
}

// Drives the engine block by block; queued MIDI reaches the first block of the next render.
class Player
{
public:
    explicit Player (double rate, int block = 512, int channels = 2)
        : sampleRate (rate), blockSize (block), numChannels (channels)
    {
        engine.prepare (rate, blockSize, numChannels);
    }

    void noteOn (int note, int velocity = 127)
    {
        pending.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity), 0);
    }
    void noteOff (int note) { pending.addEvent (juce::MidiMessage::noteOff (1, note), 0); }
    void allNotesOff() { pending.addEvent (juce::MidiMessage::allNotesOff (1), 0); }

    juce::AudioBuffer<float> render (int frames)
    {
        juce::AudioBuffer<float> out (numChannels, frames);
        out.clear();
        for (int start = 0; start < frames; start += blockSize)
        {
            const int n = std::min (blockSize, frames - start);
            juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), numChannels, start, n);
            engine.process (view, pending, params);
            pending.clear();
        }
        return out;
    }

    void renderMidiOnly (int blocks)
    {
        for (int i = 0; i < blocks; ++i)
        {
            engine.processMidiOnly (pending, params);
            pending.clear();
        }
    }

    int seconds (double s) const { return (int) std::lround (s * sampleRate); }

    TranswaveEngine engine;
    LayerParams params = plainParams (linear);
    double sampleRate;
    int blockSize;
    int numChannels;
    juce::MidiBuffer pending;
};

//==============================================================================
// Spectrum of one channel over 2^order frames from `start`, Blackman-Harris windowed and
// scaled so that a sine of amplitude a shows a at its peak bin.
struct Spectrum
{
    std::vector<double> amplitude;
    double binHz = 0.0;

    double peakNear (double hz, int bins = 3) const
    {
        const int centre = (int) std::lround (hz / binHz);
        double peak = 0.0;
        for (int i = std::max (centre - bins, 0); i <= std::min (centre + bins, (int) amplitude.size() - 1);
             ++i)
            peak = std::max (peak, amplitude[(size_t) i]);
        return peak;
    }

    // Share of the energy at or above hz, in dB.
    double energyAboveDb (double hz) const
    {
        double above = 0.0, total = 0.0;
        for (size_t i = 1; i < amplitude.size(); ++i)
        {
            const double e = amplitude[i] * amplitude[i];
            total += e;
            if ((double) i * binHz >= hz)
                above += e;
        }
        return 10.0 * std::log10 (std::max (above, 1.0e-30) / std::max (total, 1.0e-30));
    }
};

Spectrum spectrumOf (const juce::AudioBuffer<float>& buffer, double rate, int start, int order = 15)
{
    const int n = 1 << order;
    std::vector<float> data ((size_t) (2 * n), 0.0f);
    double windowSum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double x = 2.0 * pi * i / n;
        const double w =
            0.35875 - 0.48829 * std::cos (x) + 0.14128 * std::cos (2 * x) - 0.01168 * std::cos (3 * x);
        windowSum += w;
        data[(size_t) i] = (float) (w * buffer.getSample (0, start + i));
    }

    juce::dsp::FFT fft (order);
    fft.performFrequencyOnlyForwardTransform (data.data(), true);

    Spectrum s;
    s.binHz = rate / n;
    s.amplitude.resize ((size_t) (n / 2 + 1));
    for (int i = 0; i <= n / 2; ++i)
        s.amplitude[(size_t) i] = 2.0 * data[(size_t) i] / windowSum;
    return s;
}

// Amplitude of the component at exactly hz, from a Blackman-Harris windowed transform over
// `length` frames of channel 0: free of the grid error of reading bins.
double toneAmplitude (const juce::AudioBuffer<float>& buffer, double rate, int start, int length, double hz)
{
    double re = 0.0, im = 0.0, windowSum = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double x = 2.0 * pi * i / length;
        const double w =
            0.35875 - 0.48829 * std::cos (x) + 0.14128 * std::cos (2 * x) - 0.01168 * std::cos (3 * x);
        const double v = w * buffer.getSample (0, start + i);
        const double a = 2.0 * pi * hz * i / rate;
        re += v * std::cos (a);
        im -= v * std::sin (a);
        windowSum += w;
    }
    return 2.0 * std::sqrt (re * re + im * im) / windowSum;
}

double meanOf (const juce::AudioBuffer<float>& b, int start, int length)
{
    double sum = 0.0;
    for (int i = start; i < start + length; ++i)
        sum += b.getSample (0, i);
    return sum / length;
}

// Play position of the voices' pair, in source frames.
double playedFrame (const TranswaveEngine& engine, const SampleData& sample)
{
    return (double) engine.getPlayPosition() * (double) (sample.lengthInSamples - 1);
}
} // namespace

//==============================================================================
TEST (TranswaveEngine, NotePlaysItsPitchWhateverTheCycleLength)
{
    const struct
    {
        int morph;
        int cycle;
        int note;
        double outputRate, sampleRate;
        float coarse = 0.0f, fine = 0.0f;
    } cases[] = {
        { step, 512, 69, 44100.0, 44100.0 },
        { linear, 16, 69, 44100.0, 44100.0 },
        { spectral, 2048, 69, 44100.0, 44100.0 },
        { spectral, 16, 57, 48000.0, 44100.0 },
        { linear, 2048, 45, 96000.0, 48000.0 },
        { spectral, 300, 81, 96000.0, 96000.0 },
        { step, 100, 93, 48000.0, 22050.0 },
        { spectral, 512, 33, 44100.0, 44100.0 },
        { linear, 700, 69, 44100.0, 44100.0, 12.0f, -50.0f },
    };

    for (const auto& c : cases)
    {
        // Every cycle is one period of a wave with a second harmonic, so that the measured
        // fundamental is the note's, not one of the wave's partials.
        const auto sample = cycleSample (
            16, c.cycle, c.sampleRate,
            [] (int, double p) { return 0.4 * std::sin (2 * pi * p) + 0.2 * std::sin (4 * pi * p); });
        Player player (c.outputRate);
        player.params = plainParams (c.morph);
        player.params.transwaveCycle = (float) c.cycle;
        player.params.coarseTune = c.coarse;
        player.params.fineTune = c.fine;
        player.engine.setSample (sample);
        player.noteOn (c.note);

        const auto out = player.render (player.seconds (0.6));
        const double expected = noteHz (c.note + c.coarse + c.fine / 100.0);
        const auto steady = qt::Region::frames (player.seconds (0.1), player.seconds (0.5), 0);
        EXPECT_NEAR (qt::estimateFundamental (out, c.outputRate, steady), expected, expected * 0.003)
            << morphName (c.morph) << " cycle " << c.cycle << " note " << c.note << " at " << c.outputRate;
        EXPECT_EQ (qt::countNonFinite (out), 0);
    }
}

TEST (TranswaveEngine, SelectsCyclesAtTheWorkedPositions)
{
    const struct
    {
        const char* what;
        double regionStart, regionEnd;
        float cycle, position;
        int morph;
        bool playbackLoop;
        double scanOffset;
        double start, nextStart, length;
        float blend;
    } cases[] = {
        { "86 cycles, middle, Linear", 0, 44100, 512, 0.5f, linear, true, 0, 42 * 512, 43 * 512, 512, 0.5f },
        { "86 cycles, middle, Step", 0, 44100, 512, 0.5f, step, true, 0, 42 * 512, 42 * 512, 512, 0.0f },
        { "cycle longer than the region", 1000, 1300, 512, 0.7f, spectral, true, 0, 1000, 1000, 300, 0.0f },
        { "cycle below 2", 0, 100, 1, 1.0f, linear, false, 0, 98, 98, 2, 0.0f },
        { "last cycle, no loop", 0, 44100, 512, 1.0f, linear, false, 0, 85 * 512, 85 * 512, 512, 0.0f },
        { "last cycle blends to the first", 0, 44100, 512, 1.0f, linear, true, 256, 85 * 512, 0, 512, 0.5f },
        { "scan wraps past the end", 0, 44100, 512, 0.0f, linear, true, 87 * 512, 1 * 512, 2 * 512, 512,
          0.0f },
        { "scan wraps below the start", 0, 44100, 512, 0.0f, linear, true, -256, 85 * 512, 0, 512, 0.5f },
        { "region offset", 2000, 12240, 1024, 0.5f, linear, true, 0, 2000 + 4 * 1024, 2000 + 5 * 1024, 1024,
          0.5f },
    };

    for (const auto& c : cases)
    {
        LayerParams p = plainParams (c.morph);
        p.transwaveCycle = c.cycle;
        p.transwavePosition = c.position;
        p.playbackLoop = c.playbackLoop;
        double scan = c.scanOffset;
        const auto pair = TranswaveEngine::selectCycles (c.regionStart, c.regionEnd, scan, p);
        EXPECT_DOUBLE_EQ (pair.start, c.start) << c.what;
        EXPECT_DOUBLE_EQ (pair.nextStart, c.nextStart) << c.what;
        EXPECT_DOUBLE_EQ (pair.length, c.length) << c.what;
        EXPECT_DOUBLE_EQ (pair.nextLength, c.length) << c.what;
        EXPECT_FLOAT_EQ (pair.blend, c.blend) << c.what;
    }
}

TEST (TranswaveEngine, ScanningStopsAtTheEndsWithoutThePlaybackLoop)
{
    LayerParams p = plainParams (linear);
    p.playbackLoop = false;
    p.transwavePosition = 1.0f;

    // Scanned 10 cycles beyond the last one: the pair stays on the last cycle and the voice
    // keeps only the distance that leads there.
    double scan = 10.0 * 512.0;
    auto pair = TranswaveEngine::selectCycles (0, 44100, scan, p);
    EXPECT_DOUBLE_EQ (pair.start, 85 * 512.0);
    EXPECT_DOUBLE_EQ (scan, 0.0);

    // Turning back acts at once.
    scan -= 100.0;
    pair = TranswaveEngine::selectCycles (0, 44100, scan, p);
    EXPECT_DOUBLE_EQ (pair.start, 84 * 512.0);
    EXPECT_NEAR (pair.blend, 1.0f - 100.0f / 512.0f, 1e-6f);

    p.transwavePosition = 0.0f;
    scan = -3000.0;
    pair = TranswaveEngine::selectCycles (0, 44100, scan, p);
    EXPECT_DOUBLE_EQ (pair.start, 0.0);
    EXPECT_DOUBLE_EQ (scan, 0.0);
}

TEST (TranswaveEngine, PlayPositionShowsTheCycleAndBlend)
{
    const auto sample = qt::makeSineSample (100.0, 44100.0, 1.0); // 44100 frames, 86 cycles of 512
    for (const int morph : { step, linear })
    {
        Player player (44100.0);
        player.params = plainParams (morph);
        player.params.transwavePosition = 0.5f;
        player.engine.setSample (sample);
        EXPECT_EQ (player.engine.getPlayPosition(), -1.0f);

        player.noteOn (69);
        player.render (1024);
        EXPECT_NEAR (playedFrame (player.engine, *sample), morph == step ? 21504.0 : 21760.0, 0.01)
            << morphName (morph);

        player.noteOff (69);
        player.render (2048);
        EXPECT_EQ (player.engine.getPlayPosition(), -1.0f);
    }
}

// A held voice that does not scan picks its cycles afresh at every period end, so a moved
// position, cycle length or region reaches it there, and moving back returns it to where it was.
TEST (TranswaveEngine, AHeldVoiceFollowsMovedCyclesAtItsNextPeriodEnd)
{
    const auto sample = qt::makeSineSample (100.0, 44100.0, 1.0); // 86 cycles of 512
    for (const int morph : { step, linear })
    {
        Player player (44100.0, 256);
        player.params = plainParams (morph);
        player.engine.setSample (sample);
        player.noteOn (69); // a period of about 100 samples

        struct Move
        {
            float position, cycle, start, end;
            double frame;
        };
        const Move moves[] = { { 0.0f, 512.0f, 0.0f, 1.0f, 0.0 },
                               { 1.0f, 512.0f, 0.0f, 1.0f, 85.0 * 512.0 },
                               { 0.0f, 512.0f, 0.0f, 1.0f, 0.0 },
                               { 0.5f, 512.0f, 0.0f, 1.0f, morph == step ? 21504.0 : 21760.0 },
                               { 0.5f, 2048.0f, 0.0f, 1.0f, 10.0 * 2048.0 }, // 21 cycles
                               { 1.0f, 512.0f, 0.0f, 1.0f, 85.0 * 512.0 },
                               { 1.0f, 512.0f, 0.0f, 0.25f, 20.0 * 512.0 },             // to frame 11025
                               { 1.0f, 512.0f, 0.125f, 0.25f, 5512.0 + 9.0 * 512.0 } }; // from 5512
        for (const auto& move : moves)
        {
            player.params.transwavePosition = move.position;
            player.params.transwaveCycle = move.cycle;
            player.params.sampleStart = move.start;
            player.params.sampleEnd = move.end;
            player.render (1024);
            EXPECT_NEAR (playedFrame (player.engine, *sample), move.frame, 0.01)
                << morphName (morph) << " at " << move.position << ", cycles of " << move.cycle;
        }
    }
}

TEST (TranswaveEngine, ScanTravelsAtTheSamplesOwnPace)
{
    const struct
    {
        const char* what;
        float scan;
        double sampleRate;
        float position;
        bool reverse;
        double framesPerOutputSample;
    } cases[] = {
        { "scan 1", 1.0f, 44100.0, 0.0f, false, 1.0 },
        { "scan 2 of a half-rate sample", 2.0f, 22050.0, 0.0f, false, 1.0 },
        { "scan -2 from the end", -2.0f, 44100.0, 1.0f, false, -2.0 },
        { "scan 1 reversed", 1.0f, 44100.0, 1.0f, true, -1.0 },
        { "scan 4", 4.0f, 44100.0, 0.0f, false, 4.0 },
    };

    for (const auto& c : cases)
    {
        // 88200 frames: 172 cycles of 512.
        const auto sample = qt::makeSineSample (100.0, c.sampleRate, 88200.0 / c.sampleRate);
        Player player (44100.0);
        player.params = plainParams (linear);
        player.params.transwaveScan = c.scan;
        player.params.transwavePosition = c.position;
        player.params.reverse = c.reverse;
        player.engine.setSample (sample);
        player.noteOn (105); // a period of 12.5 samples: the selection follows closely

        const int frames = 10000;
        player.render (frames);
        const double origin = c.position * 171.0 * 512.0;
        EXPECT_NEAR (playedFrame (player.engine, *sample), origin + frames * c.framesPerOutputSample,
                     std::abs (c.framesPerOutputSample) * 13.0 + 0.5)
            << c.what;
    }
}

TEST (TranswaveEngine, ScanWrapsWithThePlaybackLoopAndHoldsWithout)
{
    const auto sample = qt::makeSineSample (100.0, 44100.0, 1.0);
    const double lastCycle = 85.0 * 512.0;

    for (const bool loop : { false, true })
    {
        Player player (44100.0, 256);
        player.params = plainParams (linear);
        player.params.playbackLoop = loop;
        player.params.transwaveScan = 4.0f;
        player.engine.setSample (sample);
        player.noteOn (105);

        double highest = 0.0;
        int wraps = 0;
        double previous = 0.0;
        for (int block = 0; block < 1200; ++block) // 7 s: a scan 4 crosses the sample 28 times
        {
            player.render (256);
            const double at = playedFrame (player.engine, *sample);
            if (at < previous - 1000.0)
                ++wraps;
            previous = at;
            highest = std::max (highest, at);
            ASSERT_LE (at, 44099.0);
        }

        if (loop)
        {
            EXPECT_GE (wraps, 25);
        }
        else
        {
            EXPECT_EQ (wraps, 0);
            EXPECT_NEAR (previous, lastCycle, 0.01);

            // Turning the scan round moves back within one period, not after the overshoot.
            player.params.transwaveScan = -4.0f;
            player.render (64);
            EXPECT_LT (playedFrame (player.engine, *sample), lastCycle - 100.0);
        }
    }
}

//==============================================================================
TEST (TranswaveEngine, SeamClosesThePeriodWithoutAJump)
{
    // A sine whose period (700 frames) does not fit the cycle (512): read as it stands, every
    // period ends with a jump back to the cycle's start.
    const auto sample = qt::makeSineSample (44100.0 / 700.0, 44100.0, 1.0, 1, 1.0f);
    const struct
    {
        float seam;
        float largestJumpAbove, largestJumpBelow;
    } cases[] = { { 0.0f, 0.3f, 1.0f }, { 0.25f, 0.0f, 0.08f }, { 0.5f, 0.0f, 0.05f } };

    for (const auto& c : cases)
    {
        Player player (44100.0);
        player.params = plainParams (step);
        player.params.transwavePosition = 0.3f;
        player.params.transwaveSeam = c.seam;
        player.engine.setSample (sample);
        player.noteOn (57);
        const auto out = player.render (8192);
        const auto jump = qt::largestJump (out, qt::Region::frames (100, 8000, 0)).size;
        EXPECT_GT (jump, c.largestJumpAbove) << "seam " << c.seam;
        EXPECT_LT (jump, c.largestJumpBelow) << "seam " << c.seam;
    }
}

TEST (TranswaveEngine, CycleReadLandsOnTheCycleStartAtTheSeamsEnd)
{
    std::vector<float> data (64);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (float) i;

    // Plain reads interpolate inside the cycle; the seam fades towards one cycle earlier.
    EXPECT_FLOAT_EQ (TranswaveEngine::readCycleSample (data.data(), 16, 16, 0.5, 0.0, 63), 24.0f);
    EXPECT_FLOAT_EQ (TranswaveEngine::readCycleSample (data.data(), 16, 16, 0.53125, 0.0, 63), 24.5f);
    EXPECT_FLOAT_EQ (TranswaveEngine::readCycleSample (data.data(), 16, 16, 1.0, 0.0, 63), 32.0f);
    EXPECT_FLOAT_EQ (TranswaveEngine::readCycleSample (data.data(), 16, 16, 1.0, 0.25, 63), 16.0f);
    EXPECT_FLOAT_EQ (TranswaveEngine::readCycleSample (data.data(), 16, 16, 0.875, 0.25, 63), 22.0f);

    // Reads stay within the frames: before the first one, and past the last.
    EXPECT_FLOAT_EQ (TranswaveEngine::readCycleSample (data.data(), 0, 16, 1.0, 0.5, 63), 0.0f);
    EXPECT_FLOAT_EQ (TranswaveEngine::readCycleSample (data.data(), 56, 16, 0.75, 0.0, 63), 63.0f);
}

TEST (TranswaveEngine, MorphsBlendNeighbouringCycles)
{
    // Cycle 0 is a sine at the fundamental, cycle 1 at the third harmonic; the region is these
    // two cycles, so the position is the blend.
    const auto sample =
        cycleSample (2, 512, 44100.0,
                     [] (int k, double p) { return 0.5 * std::sin (2.0 * pi * p * (k == 0 ? 1.0 : 3.0)); });
    const struct
    {
        int morph;
        float position;
        double first, third; // their amplitudes in the output
    } cases[] = {
        { step, 0.5f, 0.25, 0.0 },           { step, 0.75f, 0.25, 0.0 },
        { step, 1.0f, 0.0, 0.25 },           { linear, 0.5f, 0.125, 0.125 },
        { linear, 0.25f, 0.1875, 0.0625 },   { spectral, 0.5f, 0.125, 0.125 },
        { spectral, 0.25f, 0.1875, 0.0625 }, { spectral, 1.0f, 0.0, 0.25 },
    };

    for (const auto& c : cases)
    {
        Player player (44100.0);
        player.params = plainParams (c.morph);
        player.params.transwavePosition = c.position;
        player.engine.setSample (sample);
        player.noteOn (57);
        const auto out = player.render (44100);
        EXPECT_NEAR (toneAmplitude (out, 44100.0, 8192, 32768, noteHz (57)), c.first, 0.003)
            << morphName (c.morph) << " at " << c.position;
        EXPECT_NEAR (toneAmplitude (out, 44100.0, 8192, 32768, 3 * noteHz (57)), c.third, 0.003)
            << morphName (c.morph) << " at " << c.position;
    }
}

//==============================================================================
TEST (TranswaveEngine, SpectralModeKeepsEveryPartialBelowTheHarmonicLimit)
{
    // A sawtooth cycle of 2048 frames holds 1024 harmonics, the brightest cycle there is. The
    // tables keep trunc (0.45 / increment) of them, so no partial lies above 0.45 x rate. What
    // energy remains there is the aliasing floor of the linear read between table points: the
    // images of the harmonics near the table's own limit of 1024, so it is highest for deep
    // notes, which keep the most harmonics (measured: -63 dB at note 21 and 44.1 kHz, -55 dB
    // at note 21 and 96 kHz, -84 dB at note 45, below -90 dB from note 69 up). Each case
    // allows 5 dB more. The direct reads of Linear mode alias far above that.
    const auto sample = cycleSample (4, 2048, 44100.0, saw);
    const struct
    {
        double rate;
        int note;
        int morph;
        int limit;      // the highest harmonic kept, 0: not checked
        double floorDb; // the energy above 0.45 x rate is below this
    } cases[] = {
        { 44100.0, 21, spectral, 0, -58.0 },   { 44100.0, 45, spectral, 0, -79.0 },
        { 44100.0, 69, spectral, 45, -97.0 },  { 44100.0, 93, spectral, 11, -108.0 },
        { 44100.0, 108, spectral, 4, -125.0 }, { 96000.0, 21, spectral, 0, -50.0 },
        { 96000.0, 69, spectral, 98, -86.0 },  { 48000.0, 100, spectral, 8, -120.0 },
    };

    for (const auto& c : cases)
    {
        Player player (c.rate);
        player.params = plainParams (c.morph);
        player.params.transwaveCycle = 2048.0f;
        player.engine.setSample (sample);
        player.noteOn (c.note);
        const auto out = player.render (player.seconds (0.2) + (1 << 15));
        const auto spectrum = spectrumOf (out, c.rate, player.seconds (0.2));

        const double edge = 0.45 * c.rate + 8.0 * spectrum.binHz; // past the window's main lobe
        EXPECT_LT (spectrum.energyAboveDb (edge), c.floorDb) << c.rate << " note " << c.note;

        if (c.limit > 0)
        {
            const double f0 = noteHz (c.note);
            const double kept = 0.25 * (2.0 / pi) / c.limit;
            const int from = player.seconds (0.2);
            EXPECT_GT (toneAmplitude (out, c.rate, from, 1 << 15, c.limit * f0), 0.5 * kept)
                << c.rate << " note " << c.note;
            if ((c.limit + 1) * f0 < 0.5 * c.rate)
            {
                EXPECT_LT (toneAmplitude (out, c.rate, from, 1 << 15, (c.limit + 1) * f0), 1.0e-3 * kept)
                    << c.rate << " note " << c.note;
            }
        }
        EXPECT_EQ (qt::countNonFinite (out), 0);
    }

    Player direct (44100.0);
    direct.params = plainParams (linear);
    direct.params.transwaveCycle = 2048.0f;
    direct.engine.setSample (sample);
    direct.noteOn (69);
    const auto aliased = direct.render (direct.seconds (0.2) + (1 << 15));
    EXPECT_GT (spectrumOf (aliased, 44100.0, direct.seconds (0.2)).energyAboveDb (0.45 * 44100.0 + 11.0),
               -40.0);
}

TEST (TranswaveEngine, SpectralTablesDropTheDcOfTheCycle)
{
    const auto sample =
        cycleSample (8, 512, 44100.0, [] (int, double p) { return 0.5 * std::sin (2 * pi * p) + 0.3; });

    for (const int morph : { spectral, linear })
    {
        Player player (44100.0);
        player.params = plainParams (morph);
        player.engine.setSample (sample);
        player.noteOn (69);
        const auto out = player.render (50000);
        const double mean = meanOf (out, 4000, 44100);
        if (morph == spectral)
            EXPECT_NEAR (mean, 0.0, 1.0e-3);
        else
            EXPECT_NEAR (mean, 0.3 * voiceGain, 1.0e-3);
    }
}

TEST (TranswaveEngine, NewTablesFadeInWithoutClicks)
{
    // A sine of one cycle's period whose phase wanders by up to half a radian from cycle to
    // cycle, so that a switch from one cycle's table to another's without a fade jumps; the
    // seam closes each period. Scanning fast rebuilds all the time.
    const auto sample =
        cycleSample (86, 512, 44100.0,
                     [] (int k, double p)
                     {
                         const double n = (k + p) * 512.0;
                         return 0.5 * std::sin (2.0 * pi * (k + p) + 3.0 * std::sin (2.0 * pi * n / 20000.0));
                     });

    // A sine of amplitude 0.25 at 130.8 Hz moves by at most 0.0047 per sample; the seam and
    // a fade across one period add up to 0.006 to that.
    for (const int morph : { spectral, linear, step })
    {
        Player player (44100.0, 128);
        player.params = plainParams (morph);
        player.params.transwaveScan = 3.7f;
        player.params.transwaveSeam = 0.5f;
        player.engine.setSample (sample);
        player.noteOn (48);
        const auto out = player.render (88200);

        const auto jump = qt::largestJump (out, qt::Region::frames (64, 88000, 0)).size;
        if (morph == step)
            EXPECT_GT (jump, 0.1f) << "the control: Step switches cycles at once";
        else
            EXPECT_LT (jump, 0.011f) << morphName (morph);
        EXPECT_GT (qt::rmsLevel (out, qt::Region::frames (4000, 80000, 0)), 0.1f);
        EXPECT_EQ (qt::countNonFinite (out), 0);
    }
}

//==============================================================================
TEST (TranswaveEngine, EightNotesStruckInOneShortBlockAllSoundWithinAFewMilliseconds)
{
    // Stereo, between two cycles: the first voice's build needs every transform. The builds
    // are spread over several 64-sample blocks at 96 kHz, oldest note first. Pure sines, so
    // that no note's partial sits on another's fundamental.
    const auto sample =
        cycleSample (8, 1024, 96000.0, sine, [] (int, double p) { return 0.3 * std::cos (2 * pi * p); });
    Player player (96000.0, 64);
    player.params = plainParams (spectral);
    player.params.transwaveCycle = 1024.0f;
    player.params.transwavePosition = 0.5f;
    player.engine.setSample (sample);

    const int notes[] = { 45, 48, 51, 54, 57, 60, 63, 66 };
    for (const int note : notes)
        player.noteOn (note);

    const auto out = player.render (player.seconds (0.8));

    // The first 64 samples cannot hold all eight, but 5 ms do.
    EXPECT_LT (qt::peakLevel (out, qt::Region::frames (0, 64)), 0.25f);
    for (const int note : notes)
        EXPECT_NEAR (toneAmplitude (out, 96000.0, player.seconds (0.005), 1 << 16, noteHz (note)), 0.25, 0.01)
            << "note " << note;
    EXPECT_EQ (qt::countNonFinite (out), 0);
}

TEST (TranswaveEngine, RenderingNeitherAllocatesNorLocks)
{
    const auto sample = cycleSample (64, 1024, 48000.0, saw, sine);
    Player player (96000.0, 64);
    player.params = plainParams (spectral);
    player.engine.setSample (sample);

    long allocations = 0;
    long violations = 0;
    std::string firstViolation;
    for (int block = 0; block < 3000; ++block)
    {
        auto& p = player.params;
        p.transwaveMorph = (block / 500) % 3 == 2 ? linear : spectral;
        p.transwavePosition = (float) (block % 300) / 300.0f;
        p.transwaveScan = block % 200 < 100 ? 4.0f : -4.0f;
        p.transwaveCycle = block < 1500 ? 16.0f : 2048.0f;
        p.coarseTune = (float) (block % 24) - 12.0f;
        p.transwaveSeam = block % 50 == 0 ? 0.3f : 0.1f;

        if (block % 400 == 0)
            for (int note = 21; note <= 108; note += 11) // eight notes in one block
                player.noteOn (note);
        if (block % 400 == 300)
            player.allNotesOff();

        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        {
            const qt::ScopedRealtimeGuard guard;
            {
                const qt::ScopedAllocationCounter counter;
                if (block % 700 == 650)
                    player.engine.processMidiOnly (player.pending, p);
                else
                    player.engine.process (buffer, player.pending, p);
                allocations += counter.allocations() + counter.frees();
            }
            violations += guard.violations().total();
            if (firstViolation.empty())
                firstViolation = guard.describeFirstViolation();
        }
        player.pending.clear();
        ASSERT_EQ (qt::countNonFinite (buffer), 0) << "block " << block;
    }

    EXPECT_EQ (allocations, 0);
    if (qt::ScopedRealtimeGuard::isAvailable())
    {
        EXPECT_EQ (violations, 0) << firstViolation;
    }
}

//==============================================================================
TEST (TranswaveEngine, StolenVoiceDecaysInsteadOfStopping)
{
    const auto sample = cycleSample (8, 512, 44100.0, sine);
    Player player (44100.0, 64);
    player.params = plainParams (linear);
    player.params.attack = 0.01f;
    player.engine.setSample (sample);

    for (int note = 60; note < 68; ++note)
        player.noteOn (note);
    const auto held = player.render (4410);
    const float steadyJump = qt::largestJump (held, qt::Region::frames (1000, 3000, 0)).size;

    player.noteOn (72); // steals the oldest voice
    const auto stolen = player.render (441);
    EXPECT_LT (qt::largestJump (stolen, qt::Region::frames (0, 64, 0)).size, 1.5f * steadyJump);

    // Once every voice has ended, the remainder of the tail plays out instead of waiting to
    // come back at the next note.
    player.params.release = 0.0f;
    player.allNotesOff();
    player.render (4410);
    player.noteOn (60);
    const auto next = player.render (64);
    EXPECT_LT (std::abs (next.getSample (0, 0)), 1.0e-3f);
}

// A single output channel carries both sides, steal tails included: exactly the sum of the two
// channels a stereo output gets from the same mono sample.
TEST (TranswaveEngine, AMonoOutputCarriesBothSidesAndTheTails)
{
    const auto sample = cycleSample (8, 512, 44100.0, saw);
    const auto render = [&] (int channels)
    {
        Player player (44100.0, 128, channels);
        player.params = plainParams (linear);
        player.params.transwaveSeam = 0.15f;
        player.engine.setSample (sample);
        for (int note = 60; note < 68; ++note)
            player.noteOn (note, 50 + note);
        auto out = player.render (2000);
        player.noteOn (72); // steals: a tail on both sides
        out.setSize (channels, 4000, true);
        const auto stolen = player.render (2000);
        for (int ch = 0; ch < channels; ++ch)
            out.copyFrom (ch, 2000, stolen, ch, 0, 2000);
        return out;
    };

    const auto stereo = render (2);
    const auto mono = render (1);
    int differing = 0;
    for (int i = 0; i < mono.getNumSamples(); ++i)
        differing += mono.getSample (0, i) != stereo.getSample (0, i) + stereo.getSample (1, i) ? 1 : 0;
    EXPECT_EQ (differing, 0);
    EXPECT_GT (qt::peakLevel (mono, {}), 0.1f);
}

TEST (TranswaveEngine, AnEngineNotHeardKeepsItsHeldNotesAndFadesBackIn)
{
    const auto sample = cycleSample (8, 512, 44100.0, sine);
    for (const int morph : { linear, spectral })
    {
        Player player (44100.0, 256);
        player.params = plainParams (morph);
        player.params.attack = 0.005f;
        player.engine.setSample (sample);
        player.noteOn (69);
        player.noteOn (72);
        player.render (4096);

        player.noteOff (72); // released while not heard: gone
        player.renderMidiOnly (20);
        EXPECT_EQ (player.engine.getPlayPosition(), -1.0f);

        const auto back = player.render (4096);
        EXPECT_LT (qt::peakLevel (back, qt::Region::frames (0, 16)), 0.02f) << morphName (morph);
        EXPECT_NEAR (qt::peakLevel (back, qt::Region::frames (1024, 2048, 0)), 0.25f, 0.01f)
            << morphName (morph);
        EXPECT_NEAR (qt::estimateFundamental (back, 44100.0, qt::Region::frames (1024, 2048, 0)), 440.0, 2.0);
        EXPECT_GE (player.engine.getPlayPosition(), 0.0f);
    }
}

TEST (TranswaveEngine, SilentWithoutAUsableSampleAndSafeWithWildParameters)
{
    {
        Player player (44100.0);
        player.noteOn (60); // no sample: ignored
        player.render (1024);
        player.engine.setSample (cycleSample (8, 512, 44100.0, sine));
        const auto out = player.render (2048);
        EXPECT_TRUE (qt::isSilent (out, {}, 0.0f));
        EXPECT_EQ (player.engine.getPlayPosition(), -1.0f);
    }
    {
        juce::AudioBuffer<float> tiny (1, 3);
        tiny.clear();
        Player player (44100.0);
        player.engine.setSample (qt::makeSampleData (tiny, 44100.0));
        player.noteOn (60);
        const auto out = player.render (2048);
        EXPECT_TRUE (qt::isSilent (out, {}, 0.0f));
        EXPECT_EQ (player.engine.getPlayPosition(), -1.0f);
    }

    const float wild[] = { std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           -1.0e9f,
                           1.0e9f,
                           0.0f };
    for (const int morph : { step, linear, spectral })
        for (const float value : wild)
        {
            Player player (44100.0, 128);
            player.params = plainParams (morph);
            player.params.transwavePosition = value;
            player.params.transwaveCycle = value;
            player.params.transwaveScan = value;
            player.params.transwaveSeam = value;
            player.params.fineTune = value;
            player.engine.setSample (cycleSample (8, 512, 44100.0, saw));
            player.noteOn (60);
            const auto out = player.render (4096);
            EXPECT_EQ (qt::countNonFinite (out), 0) << morphName (morph) << " " << value;
            const float at = player.engine.getPlayPosition();
            EXPECT_TRUE (at >= 0.0f && at <= 1.0f) << morphName (morph) << " " << value;
        }
}

// Four samples at a time share their taps between the channels and skip a held voice's envelope
// steps; blocks of one sample take the sample-by-sample path. Both must give the same bits for
// every way a voice reads: seams at the sample's edges, blends, glides, reversed and scanning
// reads, period ends inside a group, attacks, releases and steals.
TEST (TranswaveEngine, OutputDoesNotDependOnBlockSize)
{
    struct Case
    {
        const char* name;
        int morph;
        bool stereo;
        float cycle, seam, scan, position;
        bool reverse, playbackLoop;
        float attack;
    };
    const Case cases[] = {
        { "held linear, seam at the first cycle", linear, true, 512.0f, 0.15f, 0.0f, 0.0f, false, true,
          0.01f },
        { "mono step, no seam, last cycle", step, false, 512.0f, 0.0f, 0.0f, 1.0f, false, true, 0.0f },
        { "scanning with blends and glides", linear, true, 512.0f, 0.15f, 3.0f, 0.3f, false, true, 0.002f },
        { "reversed, scanning back, widest seam", linear, true, 300.0f, 0.5f, -2.0f, 0.7f, true, true, 0.0f },
        { "step reversed, scan held at the end", step, true, 16.0f, 0.05f, 1.5f, 0.9f, true, false, 0.0f },
        { "short cycles, mono, scanning", linear, false, 16.0f, 0.3f, -4.0f, 0.5f, false, false, 0.001f },
    };

    constexpr int frames = 16 * 512;
    juce::AudioBuffer<float> noise (2, frames);
    juce::Random random (27);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            noise.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);
    juce::AudioBuffer<float> mono (1, frames);
    mono.copyFrom (0, 0, noise, 0, 0, frames);

    const int notes[] = { 30, 45, 57, 64, 71, 83, 96, 110 };
    for (const auto& c : cases)
    {
        const auto render = [&] (int block)
        {
            Player player (48000.0, block);
            player.params = plainParams (c.morph);
            player.params.transwaveCycle = c.cycle;
            player.params.transwaveSeam = c.seam;
            player.params.transwaveScan = c.scan;
            player.params.transwavePosition = c.position;
            player.params.reverse = c.reverse;
            player.params.playbackLoop = c.playbackLoop;
            player.params.attack = c.attack;
            player.params.release = 0.02f;
            player.engine.setSample (qt::makeSampleData (c.stereo ? noise : mono, 48000.0));

            for (size_t k = 0; k < std::size (notes); ++k)
                player.noteOn (notes[k], 40 + 11 * (int) k);
            const auto out = player.render (3001);
            for (size_t k = 0; k < std::size (notes); k += 2)
                player.noteOff (notes[k]);
            // Steals at many offsets: the taken voices' last outputs become tails.
            std::vector<juce::AudioBuffer<float>> parts;
            for (int k = 0; k < 12; ++k)
            {
                player.noteOn (40 + 5 * k, 60 + 5 * k);
                parts.push_back (player.render (203 + 8 * k));
            }
            const auto released = player.render (1500);
            player.allNotesOff();
            const auto ended = player.render (1500);

            std::vector<float> all;
            parts.insert (parts.begin(), out);
            parts.push_back (released);
            parts.push_back (ended);
            for (const auto& part : parts)
                for (int ch = 0; ch < part.getNumChannels(); ++ch)
                    all.insert (all.end(), part.getReadPointer (ch),
                                part.getReadPointer (ch) + part.getNumSamples());
            return all;
        };

        const auto reference = render (1);
        ASSERT_GT (*std::max_element (reference.begin(), reference.end()), 0.01f) << c.name;
        for (const int block : { 512, 37 })
        {
            const auto out = render (block);
            ASSERT_EQ (out.size(), reference.size());
            EXPECT_EQ (std::memcmp (out.data(), reference.data(), out.size() * sizeof (float)), 0)
                << c.name << ", blocks of " << block;
        }
    }
}
