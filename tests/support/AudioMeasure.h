#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>

namespace quendral::test
{
// Selects part of a buffer: one channel or all of them, and a run of sample frames.
// Out-of-range starts and lengths are clipped to the buffer.
struct Region
{
    int channel = -1; // -1: every channel
    int start = 0;
    int length = -1; // -1: to the end

    static Region all() { return {}; }
    static Region ofChannel (int ch) { return { ch, 0, -1 }; }
    static Region frames (int first, int count, int ch = -1) { return { ch, first, count }; }
};

//==============================================================================
// Levels.
float peakLevel (const juce::AudioBuffer<float>& buffer, Region region = {});
float rmsLevel (const juce::AudioBuffer<float>& buffer, Region region = {}); // over every selected sample
double toDbfs (double linear);                                               // floored at -200 dB
double fromDbfs (double dB);

//==============================================================================
// Faults.
struct Jump
{
    float size = 0.0f; // largest absolute difference between neighbouring samples
    int channel = -1;
    int frame = -1; // the later of the two samples
};

// Clicks show up as a jump far above what the signal's own slope allows.
Jump largestJump (const juce::AudioBuffer<float>& buffer, Region region = {});
int countNonFinite (const juce::AudioBuffer<float>& buffer, Region region = {});

// A frame is silent when every selected channel stays within +-threshold.
bool isSilent (const juce::AudioBuffer<float>& buffer, Region region = {}, float threshold = 1.0e-4f);
int longestSilentRun (const juce::AudioBuffer<float>& buffer, Region region = {}, float threshold = 1.0e-4f);

//==============================================================================
// Fundamental frequency in Hz of the selected channels (mixed), or 0 when the signal has
// no clear period between minHz and maxHz (silence, noise, too short).
double estimateFundamental (const juce::AudioBuffer<float>& buffer, double sampleRate, Region region = {},
                            double minHz = 20.0, double maxHz = 5000.0);

//==============================================================================
// Signals and fixture files.
enum class Signal
{
    sine,
    noise,
    silence
};

enum class FileFormat
{
    wav,
    aiff,
    flac
};

struct SignalSpec
{
    Signal signal = Signal::sine;
    int numChannels = 1;
    int numFrames = 44100;
    double sampleRate = 44100.0;
    double frequency = 440.0;
    float amplitude = 0.5f;
    std::int64_t seed = 1; // noise only
};

juce::AudioBuffer<float> makeSignal (const SignalSpec& spec);
juce::AudioBuffer<float> makeSine (int numChannels, int numFrames, double sampleRate, double frequency,
                                   float amplitude = 0.5f);

struct FixtureSpec : SignalSpec
{
    FileFormat format = FileFormat::wav;
    int bitDepth = 16;
};

const char* fileExtension (FileFormat format); // with the dot

// Writes through the framework's format writers; the result says why a write failed.
juce::Result writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate,
                             FileFormat format, int bitDepth);
juce::Result writeAudioFile (const juce::File& file, const FixtureSpec& spec);

// A valid file of the given kind cut off after keepBytes, inside its header by default.
juce::Result writeTruncatedAudioFile (const juce::File& file, const FixtureSpec& spec, int keepBytes = 20);
} // namespace quendral::test
