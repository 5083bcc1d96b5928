#pragma once

#include <juce_core/juce_core.h>

namespace Quendral
{
// A portable reference to a sample or impulse-response file, found again on another machine
// by content folder, earlier names, size and digest.
struct AssetReference
{
    enum class Kind
    {
        sample,
        impulseResponse
    };

    Kind kind = Kind::sample;
    juce::String contentId;
    juce::String factoryRelativePath;
    juce::String userRelativePath;
    juce::String absolutePath;
    juce::String fileName;
    juce::String sha256;
    juce::int64 fileSize = 0;

    bool isEmpty() const noexcept
    {
        return contentId.isEmpty() && factoryRelativePath.isEmpty() && userRelativePath.isEmpty() &&
               absolutePath.isEmpty() && fileName.isEmpty();
    }
};
} // namespace Quendral
