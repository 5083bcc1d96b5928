// Sample files: the bytes of a file the user loads or drops, decoded by the background loader
// exactly as the editor asks for it, result delivered on the message thread.
#include "FuzzSupport.h"

#include "engine/SampleLoadService.h"

#include <cmath>
#include <cstdio>
#include <thread>

namespace
{
Quendral::SampleLoadService* service = nullptr;

// The readers are chosen by file extension; real files get theirs from the magic bytes, anything
// else goes to each reader in turn so that every one sees garbage too.
const char* extensionFor (const uint8_t* data, size_t size)
{
    static const char* const extensions[] = { ".wav", ".aiff", ".flac", ".ogg" };
    if (size >= 4)
    {
        const juce::String magic ((const char*) data, 4);
        if (magic == "RIFF" || magic == "RF64" || magic == "BW64")
            return ".wav";
        if (magic == "FORM")
            return ".aiff";
        if (magic == "fLaC" || magic.startsWith ("ID3"))
            return ".flac";
        if (magic == "OggS")
            return ".ogg";
    }
    return extensions[(size > 0 ? data[size - 1] : 0) % 4];
}

void checkDecoded (const Quendral::SampleData& sample)
{
    const bool described =
        (sample.numChannels == 1 || sample.numChannels == 2) && sample.lengthInSamples >= 1 &&
        sample.buffer.getNumChannels() == sample.numChannels &&
        sample.buffer.getNumSamples() == sample.lengthInSamples && std::isfinite (sample.sampleRate) &&
        sample.sampleRate >= 1000.0 && sample.sampleRate <= 768000.0 &&
        std::isfinite (sample.normaliseGain) && sample.normaliseGain > 0.0f && sample.sha256.length() == 64;
    if (!described)
    {
        std::fprintf (stderr,
                      "decoded: %d channels, %lld frames (buffer %d x %d), %g Hz, gain %g, sha256 '%s'\n",
                      sample.numChannels, (long long) sample.lengthInSamples, sample.buffer.getNumChannels(),
                      sample.buffer.getNumSamples(), sample.sampleRate, (double) sample.normaliseGain,
                      sample.sha256.toRawUTF8());
        quendral::fuzz::fail ("the decoded sample does not describe itself consistently");
    }

    for (int ch = 0; ch < sample.numChannels; ++ch)
    {
        const float* samples = sample.buffer.getReadPointer (ch);
        for (int i = 0; i < sample.buffer.getNumSamples(); ++i)
            QUENDRAL_FUZZ_EXPECT (std::isfinite (samples[i]));
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    quendral::fuzz::initialise();
    service = new Quendral::SampleLoadService();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto file =
        quendral::fuzz::writeInput (juce::String ("input") + extensionFor (data, size), data, size);

    bool delivered = false;
    service->loadAsync (file,
                        [&delivered] (std::shared_ptr<const Quendral::SampleData> sample, juce::String error)
                        {
                            QUENDRAL_FUZZ_EXPECT (!delivered);
                            delivered = true;
                            QUENDRAL_FUZZ_EXPECT ((sample == nullptr) != error.isEmpty());
                            if (sample != nullptr)
                                checkDecoded (*sample);
                        });

    // The job posts its result before it leaves the pool.
    while (service->isLoading())
        std::this_thread::yield();

    for (int i = 0; i < 10000 && !delivered; ++i)
        quendral::fuzz::dispatchPendingMessages();

    QUENDRAL_FUZZ_EXPECT (delivered);
    return 0;
}
