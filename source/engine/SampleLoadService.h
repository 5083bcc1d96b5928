#pragma once

#include "engine/SampleData.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <memory>

namespace Quendral
{
// Decodes source samples on one background thread and hands each finished SampleData back on
// the message thread. A newer request supersedes every older one: results of superseded or
// cancelled requests, or of requests whose service is gone, are never delivered.
class SampleLoadService
{
public:
    // Called on the message thread with the sample, or with null and one of the error texts below.
    using Completion = std::function<void (std::shared_ptr<const SampleData>, juce::String)>;

    // Held strongly by the service and weakly by jobs and posted results, so that a result that
    // outlives the service finds nothing and is dropped.
    struct LifetimeState
    {
        std::atomic<bool> alive { true };
        std::atomic<juce::int64> generation { 0 }; // number of the newest request
    };

    static constexpr const char* missingFileError = "The selected sample file does not exist.";
    static constexpr const char* unsupportedFormatError =
        "Unsupported or unreadable audio format. Try WAV, AIFF or FLAC.";
    static constexpr const char* lengthError =
        "The sample is empty or too long for the v0.1 in-memory loader.";
    static constexpr const char* channelCountError = "Quendral v0.1 supports mono and stereo source files.";
    static constexpr const char* decodeError = "JUCE could not decode the complete audio file.";

    static constexpr int chunkFrames = 524288;
    static constexpr juce::int64 maxFrames = 2147483647;

    SampleLoadService();
    ~SampleLoadService();

    // Message thread. Supersedes any earlier request and queues this one; the outcome arrives
    // only through onComplete, at most once.
    void loadAsync (const juce::File& file, Completion onComplete);

    // Message thread. Makes every request stale; returns true when no job was still running.
    bool cancelAll();

    // True while a load is queued or running (a finished job has already posted its result).
    bool isLoading() const noexcept;

    juce::AudioFormatManager& getFormatManager() noexcept { return formatManager; }

private:
    juce::AudioFormatManager formatManager;
    juce::ThreadPool pool { 1 };
    std::shared_ptr<LifetimeState> lifetime;

    JUCE_DECLARE_NON_COPYABLE (SampleLoadService)
};
} // namespace Quendral
