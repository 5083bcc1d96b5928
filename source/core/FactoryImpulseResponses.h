#pragma once

#include "core/AssetReference.h"

#include <vector>

namespace Quendral
{
// One factory impulse response. The files are installed beside the program, not embedded;
// the catalogue knows them by a stable id.
struct FactoryImpulseResponse
{
    juce::String id;
    juce::String name;
    juce::String category;
    juce::String factoryRelativePath; // below the content root or a factory content root
    juce::String downloadFileName;    // the name its source publishes it under
    juce::String licence;
    AssetReference::Kind kind = AssetReference::Kind::impulseResponse;
};

// The eleven entries, grouped by category, built once and never changed.
const std::vector<FactoryImpulseResponse>& factoryImpulseResponses();

// The entry with exactly this id (case-sensitive), or null.
const FactoryImpulseResponse* findFactoryImpulseResponse (const juce::String& id);
} // namespace Quendral
