/*
 * Checks the measuring helpers against signals whose pitch, level, steps and silent stretches are
 * known in advance. The first four tests build buffers in memory, by generator or by editing
 * samples, and compare the measured value with one worked out by hand. The last one writes fixture
 * files to a temporary folder, reads them back through JUCE's own readers and applies the same
 * measures to the decoded audio. The tests share no state, so they can run in any order.
 */
#include "support/AudioMeasure.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace quendral::test;

namespace
{
struct PitchCase
{
    double sampleRate;
    double frequency;
    int numFrames;
};

// Harmonics 2 and 3 louder than the fundamental: a naive peak picker lands an octave up.
juce::AudioBuffer<float> makeHarmonicTone (double sampleRate, double frequency, int numFrames)
{
    // The fundamental has half the amplitude of harmonic 2, so taking 110 Hz for 220 Hz is the
    // error this signal invites. The values add up to 1.13, so samples may pass 1.0, which a float
    // buffer holds without clipping.
    const float amplitudes[] = { 0.2f, 0.4f, 0.3f, 0.1f, 0.08f, 0.05f };
    juce::AudioBuffer<float> audio (1, numFrames);
    for (int i = 0; i < numFrames; ++i)
    {
        double v = 0.0;
        // The trailing h is a phase offset in radians. It keeps the partials from starting
        // together at a zero crossing.
        for (int h = 0; h < 6; ++h)
            v += amplitudes[h] *
                 std::sin (juce::MathConstants<double>::twoPi * frequency * (h + 1) * i / sampleRate + h);
        audio.setSample (0, i, (float) v);
    }
    return audio;
}
} // namespace

TEST (AudioMeasure, FundamentalOfSinesWithinATenthOfAPercent)
{
    // The spread covers few periods and fractional ones. 60 Hz over 9600 frames gives 12 periods.
    // 4186.009 Hz at 44.1 kHz has a period of 10.535 samples, and rounding that to 10 or 11 would
    // give 4410 or 4009 Hz, far outside the tolerance of about 4.2 Hz.
    const PitchCase cases[] = {
        { 44100.0, 27.5, 44100 },   { 44100.0, 440.0, 22050 },  { 48000.0, 261.6256, 24000 },
        { 48000.0, 1000.0, 4800 },  { 96000.0, 3520.0, 48000 }, { 44100.0, 4186.009, 44100 },
        { 22050.0, 98.765, 22050 }, { 48000.0, 60.0, 9600 },
    };

    for (const auto& c : cases)
    {
        const auto sine = makeSine (1, c.numFrames, c.sampleRate, c.frequency);
        const double measured = estimateFundamental (sine, c.sampleRate);
        EXPECT_NEAR (measured, c.frequency, c.frequency * 0.001) << c.frequency << " Hz at " << c.sampleRate;
    }
}

TEST (AudioMeasure, FundamentalIgnoresStrongHarmonicsAndFindsNoneInNoiseOrSilence)
{
    for (const double f : { 110.0, 220.0, 523.25 })
        EXPECT_NEAR (estimateFundamental (makeHarmonicTone (48000.0, f, 24000), 48000.0), f, f * 0.001) << f;

    // Exactly 0.0 is the answer for "no pitch", so these two checks compare for equality and not
    // within a tolerance.
    SignalSpec noise;
    noise.signal = Signal::noise;
    EXPECT_EQ (estimateFundamental (makeSignal (noise), noise.sampleRate), 0.0);

    SignalSpec silence;
    silence.signal = Signal::silence;
    EXPECT_EQ (estimateFundamental (makeSignal (silence), silence.sampleRate), 0.0);

    // A region narrows the measurement to the part that holds the tone.
    juce::AudioBuffer<float> mixed (2, 48000);
    // A new AudioBuffer holds uninitialised memory. Without this the first half would be garbage
    // and not silence.
    mixed.clear();
    const auto tone = makeSine (2, 24000, 48000.0, 330.0);
    for (int ch = 0; ch < 2; ++ch)
        mixed.copyFrom (ch, 24000, tone, ch, 0, 24000);
    EXPECT_NEAR (estimateFundamental (mixed, 48000.0, Region::frames (24000, 24000)), 330.0, 0.33);
}

TEST (AudioMeasure, ClickDetectorFindsADiscontinuityThatASmoothSineLacks)
{
    const double rate = 48000.0, frequency = 440.0;
    const float amplitude = 0.5f;
    auto audio = makeSine (2, 4800, rate, frequency, amplitude);

    // A sine's steepest step is its amplitude times the phase advance per sample.
    const float slope = amplitude * (float) (juce::MathConstants<double>::twoPi * frequency / rate);
    // For 440 Hz at 48 kHz the slope is about 0.0288. The upper limit leaves room for float
    // rounding, and the lower one proves that the detector really finds the steepest step.
    EXPECT_LE (largestJump (audio).size, slope * 1.0001f);
    EXPECT_GT (largestJump (audio).size, slope * 0.99f);

    // Half a cycle skipped on the right channel at frame 1000.
    for (int i = 1000; i < audio.getNumSamples(); ++i)
        audio.setSample (1, i, -audio.getSample (1, i));

    // The jump is reported at the later frame of the pair. It runs from s(999) to -s(1000), so its
    // size differs from twice s(1000) by at most one ordinary step, which is why slope is the
    // tolerance.
    const auto click = largestJump (audio);
    EXPECT_EQ (click.channel, 1);
    EXPECT_EQ (click.frame, 1000);
    EXPECT_NEAR (click.size, 2.0f * std::abs (audio.getSample (0, 1000)), slope);
    EXPECT_LE (largestJump (audio, Region::ofChannel (0)).size, slope * 1.0001f);
    // Starting at 1001 leaves out the step into frame 1000. Frames from there on are all inverted,
    // so the steps between them are as smooth as before.
    EXPECT_LE (largestJump (audio, Region::frames (1001, 2000)).size, slope * 1.0001f);

    // Comparisons with NaN are false, so a plain running maximum could pass over it. Reporting
    // infinity makes any upper limit in a test fail.
    audio.setSample (0, 3000, std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE (std::isinf (largestJump (audio).size));
    EXPECT_EQ (countNonFinite (audio), 1);
    EXPECT_TRUE (std::isinf (peakLevel (audio)));
}

TEST (AudioMeasure, LevelsAndSilence)
{
    // One second holds 1000 whole cycles, so the RMS is the amplitude over the square root of two,
    // with no partial cycle to disturb it.
    auto audio = makeSine (2, 48000, 48000.0, 1000.0, 0.5f);
    EXPECT_NEAR (peakLevel (audio), 0.5f, 1.0e-4f);
    EXPECT_NEAR (rmsLevel (audio), 0.5f / std::sqrt (2.0f), 1.0e-4f);
    EXPECT_NEAR (toDbfs (0.5), -6.0206, 1.0e-3);
    EXPECT_NEAR (fromDbfs (-6.0206), 0.5, 1.0e-4);
    // Zero has no finite logarithm; the helper returns a floor of -200 dB in place of minus
    // infinity.
    EXPECT_EQ (toDbfs (0.0), -200.0);

    audio.clear (0, 1000, 300);
    audio.clear (1, 1100, 500);
    EXPECT_EQ (longestSilentRun (audio), 200); // both channels silent only in 1100 .. 1299
    EXPECT_EQ (longestSilentRun (audio, Region::ofChannel (1)), 500);
    EXPECT_TRUE (isSilent (audio, Region::frames (1100, 200)));
    // One frame earlier, channel 1 still sounds at 1099, and a single sounding channel is enough
    // to make the region not silent.
    EXPECT_FALSE (isSilent (audio, Region::frames (1099, 200)));
    EXPECT_FLOAT_EQ (rmsLevel (audio, Region::frames (1100, 200)), 0.0f);
}

TEST (AudioMeasure, FixtureFilesReadBackAsWrittenAndTruncatedOnesDoNotOpen)
{
    // createTempFile only picks an unused name, so the folder has to be created before files can
    // go into it.
    const auto folder = juce::File::createTempFile ("audio-measure");
    ASSERT_TRUE (folder.createDirectory());

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    struct FileCase
    {
        FileFormat format;
        Signal signal;
        int channels;
        double rate;
        int bits;
    };
    const FileCase cases[] = {
        { FileFormat::wav, Signal::sine, 1, 44100.0, 16 },
        { FileFormat::wav, Signal::noise, 2, 96000.0, 24 },
        { FileFormat::wav, Signal::sine, 2, 48000.0, 32 },
        { FileFormat::aiff, Signal::sine, 2, 48000.0, 24 },
        { FileFormat::aiff, Signal::silence, 1, 22050.0, 8 },
        { FileFormat::flac, Signal::sine, 2, 44100.0, 16 },
        { FileFormat::flac, Signal::sine, 1, 96000.0, 24 },
    };

    int index = 0;
    for (const auto& c : cases)
    {
        FixtureSpec spec;
        spec.format = c.format;
        spec.signal = c.signal;
        spec.numChannels = c.channels;
        spec.sampleRate = c.rate;
        spec.bitDepth = c.bits;
        spec.numFrames = 12000;
        spec.frequency = 500.0;

        // The increment happens here, so the first case writes fixture0 and, further down,
        // broken1. Names stay distinct across cases that share an extension.
        const auto file = folder.getChildFile ("fixture" + juce::String (index++) + fileExtension (c.format));
        ASSERT_TRUE (writeAudioFile (file, spec).wasOk()) << file.getFileName();

        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        ASSERT_NE (reader, nullptr) << file.getFileName();
        EXPECT_EQ ((int) reader->numChannels, c.channels);
        EXPECT_EQ (reader->sampleRate, c.rate);
        EXPECT_EQ ((int) reader->lengthInSamples, spec.numFrames);
        EXPECT_EQ ((int) reader->bitsPerSample, c.bits);

        juce::AudioBuffer<float> decoded (c.channels, spec.numFrames);
        ASSERT_TRUE (reader->read (&decoded, 0, spec.numFrames, 0, true, true));
        if (c.signal == Signal::sine)
            EXPECT_NEAR (estimateFundamental (decoded, c.rate), 500.0, 0.5) << file.getFileName();
        else if (c.signal == Signal::silence)
            EXPECT_TRUE (isSilent (decoded));
        else
            EXPECT_NEAR (peakLevel (decoded), spec.amplitude, 0.01f);

        const auto broken = folder.getChildFile ("broken" + juce::String (index) + fileExtension (c.format));
        ASSERT_TRUE (writeTruncatedAudioFile (broken, spec).wasOk());
        // Twenty bytes cannot hold a complete header in any of the three formats, so a reader has
        // nothing to describe the audio with.
        EXPECT_EQ (broken.getSize(), 20);
        std::unique_ptr<juce::AudioFormatReader> brokenReader (formats.createReaderFor (broken));
        EXPECT_EQ (brokenReader, nullptr) << broken.getFileName();
    }

    // FLAC at 32 bits is refused through the returned result, which the caller has to check.
    FixtureSpec unsupported;
    unsupported.format = FileFormat::flac;
    unsupported.bitDepth = 32;
    EXPECT_TRUE (writeAudioFile (folder.getChildFile ("refused.flac"), unsupported).failed());

    folder.deleteRecursively();
}
