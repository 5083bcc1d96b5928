/*
 * Measures audio buffers and produces test signals and audio files. Each measurement first turns
 * its Region into a clamped Span through resolve, then loops over the channels and frames of that
 * span, so out-of-range regions shrink or become empty instead of reading outside the buffer. The
 * pitch estimate also mixes the span down to one signal. On the producing side, makeSignal fills a
 * buffer from a spec and encode writes it through a JUCE format writer, either to a file or to
 * memory when the result is to be cut short.
 */
#include "support/AudioMeasure.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace quendral::test
{
namespace
{
struct Span
{
    // Both ranges are half-open, and the zero defaults describe an empty span.
    int firstChannel = 0, endChannel = 0, start = 0, end = 0;

    bool isEmpty() const { return firstChannel >= endChannel || start >= end; }
    int numFrames() const { return std::max (0, end - start); }
};

// A negative channel selects all channels, and a channel past the last leaves the span without
// any. A negative length runs to the end of the buffer.
Span resolve (const juce::AudioBuffer<float>& buffer, Region region)
{
    Span s;
    const int channels = buffer.getNumChannels();
    if (region.channel < 0)
    {
        s.endChannel = channels;
    }
    else if (region.channel < channels)
    {
        s.firstChannel = region.channel;
        s.endChannel = region.channel + 1;
    }

    const int frames = buffer.getNumSamples();
    s.start = juce::jlimit (0, frames, region.start);
    // The sum is made in 64 bits so that a huge length cannot overflow. With 100 frames, start 90
    // and length 20 give min(100, 110), so the span ends at 100.
    s.end = region.length < 0 ? frames
                              : (int) std::min<juce::int64> (frames, (juce::int64) s.start + region.length);
    return s;
}

// The selected channels averaged into one signal.
std::vector<double> mixDown (const juce::AudioBuffer<float>& buffer, const Span& s)
{
    std::vector<double> mono ((size_t) s.numFrames(), 0.0);
    if (s.isEmpty())
        return mono;

    // The empty check above keeps this from dividing by zero channels.
    const double scale = 1.0 / (s.endChannel - s.firstChannel);
    for (int ch = s.firstChannel; ch < s.endChannel; ++ch)
    {
        const float* data = buffer.getReadPointer (ch);
        // Non-finite samples count as zero, since a single NaN would otherwise spread through the
        // sums built on this signal.
        for (int i = s.start; i < s.end; ++i)
            mono[(size_t) (i - s.start)] += scale * (std::isfinite (data[i]) ? data[i] : 0.0f);
    }

    return mono;
}

// Offset of a parabola's vertex through three equally spaced points, -1 .. 1.
double parabolicOffset (double before, double at, double after)
{
    const double curvature = before - 2.0 * at + after;
    // Without upward curvature there is no minimum to locate, so the middle point stands. For 4,
    // 1, 2 the curvature is 4 and the offset is 0.5 * (4 - 2) / 4 = 0.25, towards the lower
    // neighbour.
    if (curvature <= 0.0)
        return 0.0;

    return juce::jlimit (-1.0, 1.0, 0.5 * (before - after) / curvature);
}

// Sums the squared differences between the signal and itself shifted by lag; the sum nears zero
// when lag is a whole number of periods. The caller must keep window + lag within x.size(), as
// nothing is checked here.
double differenceAt (const std::vector<double>& x, int lag, int window)
{
    double sum = 0.0;
    for (int i = 0; i < window; ++i)
    {
        const double d = x[(size_t) i] - x[(size_t) (i + lag)];
        sum += d * d;
    }
    return sum;
}

std::unique_ptr<juce::AudioFormat> makeFormat (FileFormat format)
{
    switch (format)
    {
        case FileFormat::wav:
            return std::make_unique<juce::WavAudioFormat>();
        case FileFormat::aiff:
            return std::make_unique<juce::AiffAudioFormat>();
        case FileFormat::flac:
            return std::make_unique<juce::FlacAudioFormat>();
    }
    return {};
}

// Takes ownership of the stream, whatever the outcome. The writer is destroyed on return, so the
// encoded output is finished only once this function has returned.
juce::Result encode (juce::OutputStream* stream, const juce::AudioBuffer<float>& audio, double sampleRate,
                     FileFormat format, int bitDepth)
{
    std::unique_ptr<juce::OutputStream> owned (stream);
    if (owned == nullptr)
        return juce::Result::fail ("Could not open the output stream");

    auto audioFormat = makeFormat (format);
    // The writer gets a plain pointer while owned still holds the stream. If no writer is created,
    // owned deletes the stream on the early return.
    std::unique_ptr<juce::AudioFormatWriter> writer (audioFormat->createWriterFor (
        owned.get(), sampleRate, (unsigned int) audio.getNumChannels(), bitDepth, {}, 0));

    if (writer == nullptr)
        return juce::Result::fail ("The " + audioFormat->getFormatName() + " writer refused " +
                                   juce::String (audio.getNumChannels()) + " channels at " +
                                   juce::String (sampleRate) + " Hz and " + juce::String (bitDepth) +
                                   " bits");

    owned.release(); // the writer owns the stream now
    if (!writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
        return juce::Result::fail ("Writing the samples failed");

    return juce::Result::ok();
}

// Writes the whole file into memory so that callers can keep any prefix of it.
juce::Result encodeToMemory (juce::MemoryBlock& block, const FixtureSpec& spec)
{
    // encode takes over this stream. Passing false makes it replace the block's contents rather
    // than append to them.
    auto* stream = new juce::MemoryOutputStream (block, false);
    auto result = encode (stream, makeSignal (spec), spec.sampleRate, spec.format, spec.bitDepth);
    return result; // the writer flushed and closed the stream when it was destroyed
}
} // namespace

//==============================================================================
float peakLevel (const juce::AudioBuffer<float>& buffer, Region region)
{
    const auto s = resolve (buffer, region);
    float peak = 0.0f;
    for (int ch = s.firstChannel; ch < s.endChannel; ++ch)
    {
        const float* data = buffer.getReadPointer (ch);
        // A non-finite sample makes the peak infinite, and it stays so because max never lowers
        // it. An empty region gives 0.
        for (int i = s.start; i < s.end; ++i)
            peak = std::isfinite (data[i]) ? std::max (peak, std::abs (data[i]))
                                           : std::numeric_limits<float>::infinity();
    }
    return peak;
}

float rmsLevel (const juce::AudioBuffer<float>& buffer, Region region)
{
    const auto s = resolve (buffer, region);
    if (s.isEmpty())
        return 0.0f;

    double sum = 0.0;
    for (int ch = s.firstChannel; ch < s.endChannel; ++ch)
    {
        const float* data = buffer.getReadPointer (ch);
        for (int i = s.start; i < s.end; ++i)
            sum += (double) data[i] * (double) data[i];
    }
    // Divides by frames times channels, so this is one level over all selected samples, not a mean
    // of per-channel levels.
    return (float) std::sqrt (sum / ((double) s.numFrames() * (s.endChannel - s.firstChannel)));
}

double toDbfs (double linear)
{
    // The floor keeps log10 away from zero, so digital silence reads as -200 dB. The sign is
    // ignored: -0.1 and 0.1 both give -20 dB.
    return 20.0 * std::log10 (std::max (std::abs (linear), 1.0e-10));
}

double fromDbfs (double dB)
{
    return std::pow (10.0, dB / 20.0);
}

//==============================================================================
Jump largestJump (const juce::AudioBuffer<float>& buffer, Region region)
{
    const auto s = resolve (buffer, region);
    Jump jump;
    for (int ch = s.firstChannel; ch < s.endChannel; ++ch)
    {
        const float* data = buffer.getReadPointer (ch);
        // Starts one frame in because each step compares a sample with its predecessor, so the
        // step into the region from the frame before it is not measured. The reported frame is the
        // later of the pair.
        for (int i = s.start + 1; i < s.end; ++i)
        {
            const float size = std::abs (data[i] - data[i - 1]);
            // A NaN size would fail every comparison, so it is tested for explicitly. It is
            // reported as infinity and ends the search, as nothing larger can follow.
            if (!std::isfinite (size) || size > jump.size)
            {
                jump = { std::isfinite (size) ? size : std::numeric_limits<float>::infinity(), ch, i };
                if (!std::isfinite (size))
                    return jump;
            }
        }
    }
    return jump;
}

int countNonFinite (const juce::AudioBuffer<float>& buffer, Region region)
{
    const auto s = resolve (buffer, region);
    int count = 0;
    for (int ch = s.firstChannel; ch < s.endChannel; ++ch)
    {
        const float* data = buffer.getReadPointer (ch);
        // Counts samples, not frames: a NaN in both channels of one frame adds 2.
        for (int i = s.start; i < s.end; ++i)
            count += std::isfinite (data[i]) ? 0 : 1;
    }
    return count;
}

namespace
{
// A frame is silent only if every selected channel is within the threshold, which is inclusive.
bool frameIsSilent (const juce::AudioBuffer<float>& buffer, const Span& s, int frame, float threshold)
{
    for (int ch = s.firstChannel; ch < s.endChannel; ++ch)
    {
        const float v = buffer.getSample (ch, frame);
        if (!(std::abs (v) <= threshold)) // NaN is never silent
            return false;
    }
    return true;
}
} // namespace

bool isSilent (const juce::AudioBuffer<float>& buffer, Region region, float threshold)
{
    const auto s = resolve (buffer, region);
    // An empty region has no frame to fail the test and therefore counts as silent.
    for (int i = s.start; i < s.end; ++i)
        if (!frameIsSilent (buffer, s, i, threshold))
            return false;
    return true;
}

int longestSilentRun (const juce::AudioBuffer<float>& buffer, Region region, float threshold)
{
    const auto s = resolve (buffer, region);
    // Needed when the region has frames but no channel: frameIsSilent would then be true for each
    // frame and the whole length would be returned.
    if (s.isEmpty())
        return 0;

    int longest = 0, run = 0;
    for (int i = s.start; i < s.end; ++i)
    {
        run = frameIsSilent (buffer, s, i, threshold) ? run + 1 : 0;
        longest = std::max (longest, run);
    }
    return longest;
}

//==============================================================================
// A coarse period comes from the cumulative mean normalised difference function over a
// short window, which does not mistake strong harmonics for the fundamental. It is then
// refined on lags of growing multiples of the period across the whole signal, so that the
// sub-sample error of the parabolic fit is divided by the number of periods spanned.
double estimateFundamental (const juce::AudioBuffer<float>& buffer, double sampleRate, Region region,
                            double minHz, double maxHz)
{
    // Zero is the answer for "no pitch found", here and at the later checks.
    const auto s = resolve (buffer, region);
    if (s.isEmpty() || sampleRate <= 0.0 || minHz <= 0.0 || maxHz <= minHz)
        return 0.0;

    auto x = mixDown (buffer, s);
    const int n = (int) x.size();

    double mean = 0.0, energy = 0.0;
    for (double v : x)
        mean += v;
    mean /= n;
    for (double& v : x)
    {
        v -= mean;
        energy += v * v;
    }
    // With the mean removed, a constant offset has no energy left and is rejected like silence.
    // The limit corresponds to an RMS of 1e-6.
    if (energy <= 1.0e-12 * n)
        return 0.0;

    // Lags are periods in samples, so the highest frequency sets the shortest lag: at 48000 Hz,
    // 100 to 1000 Hz gives lags 48 to 480. Capping at n / 2 - 2 leaves at least half the signal to
    // compare. The minimum of 2 keeps a valid left neighbour for the parabola.
    const int minLag = std::max (2, (int) std::floor (sampleRate / maxHz));
    const int maxLag = std::min ((int) std::ceil (sampleRate / minHz), n / 2 - 2);
    if (maxLag <= minLag + 1)
        return 0.0;

    // The first term keeps the largest index, window - 1 + maxLag + 1, inside x.
    const int window = std::min (n - maxLag - 2, std::max (4096, 2 * maxLag));
    std::vector<double> cmnd ((size_t) maxLag + 2, 1.0);
    double runningSum = 0.0;
    // Starts at 1 rather than minLag because each value is divided by the mean difference over all
    // lags so far. It runs one past maxLag so that a dip at maxLag still has a right neighbour.
    for (int lag = 1; lag <= maxLag + 1; ++lag)
    {
        const double d = differenceAt (x, lag, window);
        runningSum += d;
        cmnd[(size_t) lag] = runningSum > 0.0 ? d * lag / runningSum : 1.0;
    }

    constexpr double dipThreshold = 0.15, aperiodic = 0.4;
    int best = -1;
    // Takes the first dip below the threshold, not the deepest, because multiples of the period
    // dip as well and would give a pitch an octave or more too low. The inner loop then walks down
    // to the bottom of that dip.
    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        if (cmnd[(size_t) lag] < dipThreshold)
        {
            while (lag + 1 <= maxLag && cmnd[(size_t) lag + 1] < cmnd[(size_t) lag])
                ++lag;
            best = lag;
            break;
        }
    }

    // No clear dip: settle for the lowest value in range, unless even that is too high to suggest
    // a repeating signal.
    if (best < 0)
    {
        best = minLag;
        for (int lag = minLag; lag <= maxLag; ++lag)
            if (cmnd[(size_t) lag] < cmnd[(size_t) best])
                best = lag;

        if (cmnd[(size_t) best] > aperiodic)
            return 0.0;
    }

    double period =
        best + parabolicOffset (cmnd[(size_t) best - 1], cmnd[(size_t) best], cmnd[(size_t) best + 1]);

    constexpr int search = 4;
    // The multiples run 4, 16, 64 and so on. An error of 0.1 samples in one fitted lag becomes
    // about 0.4 at the next, well inside the search of 4 lags to either side.
    for (int multiple = 4;; multiple *= 4)
    {
        const int centre = (int) std::lround (multiple * period);
        // Stops before fewer than half the samples would be left to compare.
        if (centre + search + 1 > n / 2)
            break;

        const int longWindow = n - (centre + search + 1);
        std::vector<double> d (2 * search + 1);
        for (int k = 0; k < (int) d.size(); ++k)
            d[(size_t) k] = differenceAt (x, centre - search + k, longWindow);

        const auto minimum = (int) (std::min_element (d.begin(), d.end()) - d.begin());
        if (minimum == 0 || minimum == (int) d.size() - 1)
            break; // lost the dip: keep the last good estimate

        const double lag =
            centre - search + minimum +
            parabolicOffset (d[(size_t) minimum - 1], d[(size_t) minimum], d[(size_t) minimum + 1]);
        // For a period of 100.2 and multiple 4, the centre is 401. A minimum there with an offset
        // of -0.1 gives lag 400.9 and a new period of 100.225.
        period = lag / multiple;
    }

    return sampleRate / period;
}

//==============================================================================
juce::AudioBuffer<float> makeSignal (const SignalSpec& spec)
{
    // Negative sizes are raised to one channel and zero frames. The buffer is cleared because
    // signals other than sine and noise are left as silence.
    juce::AudioBuffer<float> audio (std::max (1, spec.numChannels), std::max (0, spec.numFrames));
    audio.clear();

    if (spec.signal == Signal::sine)
    {
        const double step = juce::MathConstants<double>::twoPi * spec.frequency / spec.sampleRate;
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            // The phase is computed from the frame index rather than accumulated, so rounding
            // errors do not build up over long signals.
            const auto v = (float) (spec.amplitude * std::sin (step * i));
            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                audio.setSample (ch, i, v);
        }
    }
    else if (spec.signal == Signal::noise)
    {
        // One generator fills the channels in turn, so they differ from each other, while the same
        // seed and size repeat the same buffer. The scaling maps 0 .. 1 to -1 .. 1 before the
        // amplitude is applied.
        juce::Random random (spec.seed);
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample (ch, i, spec.amplitude * (2.0f * random.nextFloat() - 1.0f));
    }

    return audio;
}

juce::AudioBuffer<float> makeSine (int numChannels, int numFrames, double sampleRate, double frequency,
                                   float amplitude)
{
    // The remaining fields, including the kind of signal, keep SignalSpec's defaults.
    SignalSpec spec;
    spec.numChannels = numChannels;
    spec.numFrames = numFrames;
    spec.sampleRate = sampleRate;
    spec.frequency = frequency;
    spec.amplitude = amplitude;
    return makeSignal (spec);
}

const char* fileExtension (FileFormat format)
{
    switch (format)
    {
        case FileFormat::wav:
            return ".wav";
        case FileFormat::aiff:
            return ".aiff";
        case FileFormat::flac:
            return ".flac";
    }
    return "";
}

juce::Result writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate,
                             FileFormat format, int bitDepth)
{
    if (!file.getParentDirectory().createDirectory())
        return juce::Result::fail ("Could not create " + file.getParentDirectory().getFullPathName());

    // A FileOutputStream on an existing file starts at its end, so an old file has to go first.
    if (file.exists() && !file.deleteFile())
        return juce::Result::fail ("Could not replace " + file.getFullPathName());

    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (stream->failedToOpen())
        return juce::Result::fail ("Could not open " + file.getFullPathName());

    return encode (stream.release(), audio, sampleRate, format, bitDepth);
}

juce::Result writeAudioFile (const juce::File& file, const FixtureSpec& spec)
{
    return writeAudioFile (file, makeSignal (spec), spec.sampleRate, spec.format, spec.bitDepth);
}

juce::Result writeTruncatedAudioFile (const juce::File& file, const FixtureSpec& spec, int keepBytes)
{
    juce::MemoryBlock whole;
    // Encoding comes before the target is touched, so a failure here leaves an existing file in
    // place.
    if (auto result = encodeToMemory (whole, spec); result.failed())
        return result;

    // A negative keepBytes keeps nothing, and one beyond the encoded size keeps the whole file.
    const auto kept = (size_t) juce::jlimit (0, (int) whole.getSize(), keepBytes);
    if (!file.getParentDirectory().createDirectory() || (file.exists() && !file.deleteFile()))
        return juce::Result::fail ("Could not replace " + file.getFullPathName());

    // An empty file is a broken file too; the framework would delete it rather than write none.
    const bool written = kept == 0 ? file.create().wasOk() : file.replaceWithData (whole.getData(), kept);
    if (!written)
        return juce::Result::fail ("Could not write " + file.getFullPathName());

    return juce::Result::ok();
}
} // namespace quendral::test
