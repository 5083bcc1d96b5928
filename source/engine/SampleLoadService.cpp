#include "engine/SampleLoadService.h"

#include "engine/SampleHeaderCheck.h"

#include <juce_cryptography/juce_cryptography.h>
#include <juce_events/juce_events.h>

#include <cmath>

namespace Quendral
{
namespace
{
using LifetimeState = SampleLoadService::LifetimeState;

// Passes the file through to a reader and notes when the reader wants bytes the file does not
// have. JUCE's readers pad such a gap with silence and still report success, so this is the only
// sign of a truncated file. Short reads count only once the header is read (startWatching), as
// header parsers may read past the end on purpose; a query past the end counts since the last
// rewind, which the FLAC reader makes after measuring a stream of unknown length.
class WatchedFileStream final : public juce::InputStream
{
public:
    explicit WatchedFileStream (std::unique_ptr<juce::FileInputStream> fileStream)
        : source (std::move (fileStream))
    {
    }

    void startWatching() noexcept { watching = true; }
    bool hadShortRead() const noexcept { return shortRead; }
    bool wasAskedPastEnd() const noexcept { return askedPastEnd; }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }

    bool isExhausted() override
    {
        const bool exhausted = source->isExhausted();
        askedPastEnd = askedPastEnd || exhausted;
        return exhausted;
    }

    int read (void* destBuffer, int maxBytesToRead) override
    {
        const int bytesRead = source->read (destBuffer, maxBytesToRead);
        if (watching && bytesRead < maxBytesToRead)
            shortRead = true;
        return bytesRead;
    }

    juce::int64 getPosition() override { return source->getPosition(); }

    bool setPosition (juce::int64 newPosition) override
    {
        askedPastEnd = false;
        return source->setPosition (newPosition);
    }

private:
    std::unique_ptr<juce::FileInputStream> source;
    bool watching = false, shortRead = false, askedPastEnd = false;
};

// How a reader's data sits in the file, which decides how a truncation shows.
enum class DataLayout
{
    pcm,  // WAV and AIFF: fixed bytes per frame, every read is exact
    flac, // libFLAC asks for more input only when a frame is missing
    other
};

DataLayout layoutOf (const juce::AudioFormatReader& reader)
{
    const auto& name = reader.getFormatName();
    if (name == "WAV file" || name == "AIFF file")
        return DataLayout::pcm;
    if (name == "FLAC file")
        return DataLayout::flac;
    return DataLayout::other;
}

bool readerRanOutOfData (DataLayout layout, const WatchedFileStream& stream)
{
    switch (layout)
    {
        case DataLayout::pcm:
            return stream.hadShortRead();
        case DataLayout::flac:
            return stream.wasAskedPastEnd();
        case DataLayout::other:
            break;
    }
    return false;
}

// A decoded buffer may take at most half of the machine's memory.
bool fitsInMemory (juce::int64 frames, int numChannels)
{
    const auto megabytes = (juce::int64) juce::SystemStats::getMemorySizeInMegabytes();
    if (megabytes <= 0)
        return true;
    const auto bytes = frames * (juce::int64) numChannels * (juce::int64) sizeof (float);
    return bytes <= megabytes * 1024 * 1024 / 2;
}

// A NaN or infinity in a float file would poison every filter and reverb it reaches.
void zeroNonFiniteSamples (float* const* channels, int numChannels, int numSamples) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            if (!std::isfinite (channels[ch][i]))
                channels[ch][i] = 0.0f;
}

struct OpenedReader
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    WatchedFileStream* stream = nullptr; // owned by reader
};

// Same order and acceptance as AudioFormatManager::createReaderFor, with the watched stream.
OpenedReader openReader (juce::AudioFormatManager& formats, const juce::File& file)
{
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);
        if (!format->canHandleFile (file))
            continue;

        auto fileStream = file.createInputStream();
        if (fileStream == nullptr)
            continue;

        auto watched = std::make_unique<WatchedFileStream> (std::move (fileStream));
        auto* stream = watched.get();
        if (auto* reader = format->createReaderFor (watched.release(), true))
            return { std::unique_ptr<juce::AudioFormatReader> (reader), stream };
    }
    return {};
}

class SampleLoadJob final : public juce::ThreadPoolJob
{
public:
    SampleLoadJob (const juce::File& fileToLoad, SampleLoadService& owner,
                   SampleLoadService::Completion callback, std::weak_ptr<LifetimeState> lifetimeState,
                   juce::int64 requestGeneration)
        : juce::ThreadPoolJob ("Quendral sample loader"), file (fileToLoad), service (&owner),
          onComplete (std::move (callback)), lifetime (std::move (lifetimeState)),
          generation (requestGeneration)
    {
    }

    JobStatus runJob() override
    {
        auto outcome = decode();

        if (outcome.dropped || isStale())
            return jobHasFinished;

        juce::MessageManager::callAsync (
            [weakLifetime = lifetime, requestGeneration = generation, callback = std::move (onComplete),
             result = std::shared_ptr<const SampleData> (std::move (outcome.data)), error = outcome.error]
            {
                const auto state = weakLifetime.lock();
                if (state != nullptr && state->alive.load() &&
                    state->generation.load() == requestGeneration && callback != nullptr)
                    callback (result, error);
            });
        return jobHasFinished;
    }

private:
    struct Outcome
    {
        std::shared_ptr<SampleData> data;
        juce::String error;
        bool dropped = false;
    };

    static Outcome failure (const char* text) { return { nullptr, text, false }; }
    static Outcome droppedOutcome() { return { nullptr, {}, true }; }

    bool isStale() const
    {
        if (shouldExit())
            return true;
        const auto state = lifetime.lock();
        return state == nullptr || !state->alive.load() || state->generation.load() != generation;
    }

    // The reader lives only inside this call, so it is closed before anything is posted.
    Outcome decode()
    {
        if (!file.existsAsFile())
            return failure (SampleLoadService::missingFileError);

        if (auto header = file.createInputStream())
        {
            juce::BufferedInputStream buffered (*header, 4096);
            if (!headerChunksFitTheFile (buffered))
                return failure (SampleLoadService::decodeError);
        }

        auto opened = openReader (service->getFormatManager(), file);
        if (opened.reader == nullptr)
            return failure (SampleLoadService::unsupportedFormatError);

        auto& reader = *opened.reader;
        const auto length = reader.lengthInSamples;
        const int numChannels = (int) reader.numChannels;
        const double sampleRate = reader.sampleRate;
        const auto bitsPerSample = reader.bitsPerSample;

        if (length < 1 || length > SampleLoadService::maxFrames)
            return failure (SampleLoadService::lengthError);

        if (numChannels != 1 && numChannels != 2)
            return failure (SampleLoadService::channelCountError);

        const auto layout = layoutOf (reader);

        if (!isPlausibleSampleRate (sampleRate))
            return failure (SampleLoadService::unsupportedFormatError);

        if (!hasDecodableSampleWidth (reader))
            return failure (SampleLoadService::unsupportedFormatError);

        // Before the buffer is allocated, so a tiny file claiming hours of audio costs nothing.
        if (!fileCanHoldClaimedFrames (reader, file.getSize()))
            return failure (SampleLoadService::decodeError);

        if (!fitsInMemory (length, numChannels))
            return failure (SampleLoadService::lengthError);

        auto data = std::make_shared<SampleData>();
        data->buffer.setSize (numChannels, (int) length, false, true, false);
        opened.stream->startWatching();

        for (juce::int64 offset = 0; offset < length; offset += SampleLoadService::chunkFrames)
        {
            if (isStale())
                return droppedOutcome();

            const int count = (int) std::min<juce::int64> (SampleLoadService::chunkFrames, length - offset);
            float* destination[2] = { data->buffer.getWritePointer (0, (int) offset),
                                      numChannels > 1 ? data->buffer.getWritePointer (1, (int) offset)
                                                      : nullptr };

            if (!reader.read (destination, numChannels, offset, count) ||
                readerRanOutOfData (layout, *opened.stream))
                return failure (SampleLoadService::decodeError);

            // The FLAC reader takes a stream-info block met part-way through as the new description
            // of the stream; a file that changes its rate, width or layout mid-way is damaged.
            if (reader.sampleRate != sampleRate || reader.bitsPerSample != bitsPerSample ||
                (int) reader.numChannels != numChannels || reader.lengthInSamples != length)
                return failure (SampleLoadService::decodeError);

            if (reader.usesFloatingPointData)
                zeroNonFiniteSamples (destination, numChannels, count);
        }

        if (isStale())
            return droppedOutcome();

        data->sampleRate = sampleRate;
        data->lengthInSamples = length;
        data->numChannels = numChannels;
        data->bitsPerSample = (int) bitsPerSample;
        data->normaliseGain = computeNormaliseGain (data->buffer);
        data->fileName = file.getFileName();
        data->file = file;

        if (isStale())
            return droppedOutcome();

        juce::FileInputStream hashInput (file);
        if (hashInput.failedToOpen())
            return failure (SampleLoadService::missingFileError);
        data->sha256 = juce::SHA256 (hashInput).toHexString();

        return { std::move (data), {}, false };
    }

    const juce::File file;
    SampleLoadService* const service; // only for its format manager; it waits for this job to end
    SampleLoadService::Completion onComplete;
    const std::weak_ptr<LifetimeState> lifetime;
    const juce::int64 generation;
};
} // namespace

SampleLoadService::SampleLoadService() : lifetime (std::make_shared<LifetimeState>())
{
    formatManager.registerBasicFormats();
}

SampleLoadService::~SampleLoadService()
{
    lifetime->alive.exchange (false);
    lifetime->generation.fetch_add (1);
    pool.removeAllJobs (true, 10000);
    lifetime.reset();
}

void SampleLoadService::loadAsync (const juce::File& file, Completion onComplete)
{
    const auto generation = lifetime->generation.fetch_add (1) + 1;
    pool.removeAllJobs (true, 0);
    pool.addJob (new SampleLoadJob (file, *this, std::move (onComplete), lifetime, generation), true);
}

bool SampleLoadService::cancelAll()
{
    lifetime->generation.fetch_add (1);
    return pool.removeAllJobs (true, 0);
}

bool SampleLoadService::isLoading() const noexcept
{
    return pool.getNumJobs() > 0;
}
} // namespace Quendral
