#include "engine/ImpulseEngine.h"

#include "engine/SampleHeaderCheck.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace Quendral
{
namespace
{
std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file)
{
    juce::AudioFormatManager manager;
    manager.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader> (manager.createReaderFor (file));
}

// The framework resamples the response to the engine's rate and computes its length this way;
// knowing the length in advance is how a finished load is told apart from the unit impulse
// that a fresh engine holds.
int resampledLength (int frames, double fileRate, double engineRate)
{
    if (fileRate == engineRate)
        return frames;

    const double factorReading = fileRate / engineRate;
    return juce::roundToInt (juce::jmax (1.0, frames / factorReading));
}

// The same -80 dB trim as the framework's, done here so that the loaded length is known.
juce::AudioBuffer<float> trimmed (const juce::AudioBuffer<float>& buffer)
{
    const float threshold = juce::Decibels::decibelsToGain (-80.0f);
    const int numSamples = buffer.getNumSamples();
    int begin = numSamples, end = numSamples;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const float* data = buffer.getReadPointer (ch);
        int first = 0;
        while (first < numSamples && std::abs (data[first]) < threshold)
            ++first;
        int last = 0;
        while (last < numSamples && std::abs (data[numSamples - 1 - last]) < threshold)
            ++last;
        begin = juce::jmin (begin, first);
        end = juce::jmin (end, last);
    }

    // A response without any sample above the threshold becomes one silent sample.
    if (begin == numSamples)
    {
        juce::AudioBuffer<float> silent (buffer.getNumChannels(), 1);
        silent.clear();
        return silent;
    }

    const int length = juce::jmax (1, numSamples - (begin + end));
    juce::AudioBuffer<float> result (buffer.getNumChannels(), length);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        result.copyFrom (ch, 0, buffer, ch, begin, length);
    return result;
}

// The framework's engine resamples a response itself; for zita it is done here, to the same
// length the framework would give.
juce::AudioBuffer<float> resampled (const juce::AudioBuffer<float>& source, double fileRate,
                                    double engineRate, int length)
{
    if (fileRate == engineRate && length == source.getNumSamples())
        return source;

    constexpr int padding = 16;
    juce::AudioBuffer<float> padded (source.getNumChannels(), source.getNumSamples() + padding);
    padded.clear();
    juce::AudioBuffer<float> result (source.getNumChannels(), length);
    for (int ch = 0; ch < source.getNumChannels(); ++ch)
    {
        padded.copyFrom (ch, 0, source, ch, 0, source.getNumSamples());
        juce::LagrangeInterpolator interpolator;
        interpolator.process (fileRate / engineRate, padded.getReadPointer (ch), result.getWritePointer (ch),
                              length, padded.getNumSamples(), 0);
    }
    return result;
}

juce::dsp::ProcessSpec engineSpec (const juce::dsp::ProcessSpec& spec)
{
    return { spec.sampleRate, juce::jmax (1u, spec.maximumBlockSize),
             juce::jlimit (1u, 2u, spec.numChannels) };
}
} // namespace

ImpulseEngine::ImpulseEngine (const Source& s) : source (s) {}

ImpulseEngine::~ImpulseEngine() = default;

juce::Result ImpulseEngine::checkFile (const juce::File& file)
{
    const auto name = file.getFileName();

    if (!file.existsAsFile())
        return juce::Result::fail ("Impulse response file not found: " + name);

    // The readers allocate and loop on what a header claims; a response file is as hostile as a
    // sample file.
    const auto unreadable = juce::Result::fail ("Impulse response file could not be read: " + name);
    if (auto header = file.createInputStream())
    {
        juce::BufferedInputStream buffered (*header, 4096);
        if (!headerChunksFitTheFile (buffered))
            return unreadable;
    }

    const auto reader = openReader (file);
    if (reader == nullptr || !isPlausibleSampleRate (reader->sampleRate) ||
        !hasDecodableSampleWidth (*reader) || !fileCanHoldClaimedFrames (*reader, file.getSize()))
        return unreadable;

    if (!(reader->sampleRate > 0.0) || reader->lengthInSamples <= 0 || reader->numChannels == 0)
        return juce::Result::fail ("Impulse response file holds no audio: " + name);

    if ((double) reader->lengthInSamples / reader->sampleRate > maxFileSeconds)
        return juce::Result::fail ("Impulse response is longer than " + juce::String ((int) maxFileSeconds) +
                                   " seconds: " + name);

    return juce::Result::ok();
}

bool ImpulseEngine::read (const juce::dsp::ProcessSpec& processSpec)
{
    jassert (getState() == State::waiting);

    if (const auto check = checkFile (source.file); check.failed())
    {
        fail (check.getErrorMessage());
        return false;
    }

    const auto reader = openReader (source.file);
    if (reader == nullptr)
    {
        fail ("Impulse response file could not be read: " + source.file.getFileName());
        return false;
    }

    fileSampleRate = reader->sampleRate;
    auto frames = (juce::int64) reader->lengthInSamples;
    if (source.cpuSaverCut)
        frames = juce::jmin (frames, (juce::int64) std::llround (cpuSaverSeconds * fileSampleRate));

    const int numChannels = juce::jmin ((int) reader->numChannels, source.stereo ? 2 : 1);
    audio.setSize (numChannels, (int) frames);
    if (!reader->read (audio.getArrayOfWritePointers(), numChannels, 0, (int) frames))
    {
        audio.setSize (0, 0);
        fail ("Impulse response file could not be read: " + source.file.getFileName());
        return false;
    }

    if (source.trim)
        audio = trimmed (audio);

    // Trailing zeros leave the convolution unchanged and keep the loaded length above the one
    // sample of a fresh engine, so even a one-sample response is seen arriving.
    spec = engineSpec (processSpec);
    int length = audio.getNumSamples();
    while (resampledLength (length, fileSampleRate, spec.sampleRate) < 2)
        ++length;
    if (length != audio.getNumSamples())
        audio.setSize (numChannels, length, true, true);

    loadedFrames = length;
    expectedSize = resampledLength (length, fileSampleRate, spec.sampleRate);
    return true;
}

void ImpulseEngine::launch (juce::dsp::ConvolutionMessageQueue& queue)
{
    jassert (getState() == State::waiting && audio.getNumSamples() > 0);

    if (source.backend == Backend::zita)
    {
        if (buildZita())
            state.store (State::ready, std::memory_order_release);
        return;
    }

    const bool stereo = audio.getNumChannels() > 1;
    probe.setSize ((int) spec.numChannels, 1);
    convolution = std::make_unique<juce::dsp::Convolution> (
        juce::dsp::Convolution::NonUniform { getHeadSize() }, queue);
    convolution->prepare (spec);
    convolution->loadImpulseResponse (
        std::move (audio), fileSampleRate,
        stereo ? juce::dsp::Convolution::Stereo::yes : juce::dsp::Convolution::Stereo::no,
        juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
    audio = {};

    loadStartMs = juce::Time::getMillisecondCounterHiRes();
    state.store (State::loading, std::memory_order_release);
}

void ImpulseEngine::poll()
{
    if (getState() != State::loading)
        return;

    // A one-sample block lets the engine take the loader's result (and post a load that found
    // the queue full); the reset then drops the fresh engine's unit impulse here, not later on
    // the audio thread.
    probe.clear();
    juce::dsp::AudioBlock<float> block (probe);
    convolution->process (juce::dsp::ProcessContextReplacing<float> (block));

    if (convolution->getCurrentIRSize() == expectedSize)
    {
        finish();
        return;
    }

    if (juce::Time::getMillisecondCounterHiRes() - loadStartMs > loadTimeoutSeconds * 1000.0)
        fail ("Loading the impulse response timed out: " + source.file.getFileName());
}

void ImpulseEngine::finish()
{
    convolution->reset();
    irSize = convolution->getCurrentIRSize();
    state.store (State::ready, std::memory_order_release);
}

// Built whole here, so the engine is ready (or failed) when launch returns; the file's audio
// stays for a later prepare at another rate.
bool ImpulseEngine::buildZita()
{
    if (zita == nullptr)
        zita = std::make_unique<ZitaConvolutionEngine>();

    const auto response = resampled (audio, fileSampleRate, spec.sampleRate, expectedSize);
    const auto built = zita->build (response, (int) spec.numChannels, getHeadSize(), source.synchronous);
    if (built.failed())
    {
        zita.reset();
        fail (built.getErrorMessage() + " " + source.file.getFileName());
        return false;
    }

    irSize = response.getNumSamples();
    return true;
}

void ImpulseEngine::service()
{
    if (zita != nullptr && getState() == State::ready)
        zita->restartIfWanted();
}

void ImpulseEngine::fail (const juce::String& reason)
{
    error = reason;
    state.store (State::failed, std::memory_order_release);
}

void ImpulseEngine::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    const auto current = getState();

    if (zita != nullptr)
    {
        if (current != State::ready)
            return;
        spec = engineSpec (processSpec);
        expectedSize = resampledLength (loadedFrames, fileSampleRate, spec.sampleRate);
        buildZita();
        return;
    }

    if (convolution == nullptr || (current != State::loading && current != State::ready))
        return;

    spec = engineSpec (processSpec);
    probe.setSize ((int) spec.numChannels, 1);
    expectedSize = resampledLength (loadedFrames, fileSampleRate, spec.sampleRate);

    // The framework's prepare runs any load still queued and builds the engine in place.
    convolution->prepare (spec);
    convolution->reset();

    if (current == State::ready)
        irSize = convolution->getCurrentIRSize();
}

void ImpulseEngine::process (juce::dsp::AudioBlock<float> block) noexcept
{
    if (zita != nullptr)
        zita->process (block);
    else if (convolution != nullptr)
        convolution->process (juce::dsp::ProcessContextReplacing<float> (block));
    else
        block.clear(); // a zita engine whose rebuild failed
}

void ImpulseEngine::setNonRealtime (bool isNonRealtime) noexcept
{
    if (zita != nullptr)
        zita->setNonRealtime (isNonRealtime);
}

void ImpulseEngine::reset() noexcept
{
    if (zita != nullptr)
        zita->clear();
    else if (convolution != nullptr)
        convolution->reset();
}
} // namespace Quendral
