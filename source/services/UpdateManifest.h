#pragma once

#include <juce_core/juce_core.h>

namespace QuenUpdate
{
// JUCE's JSON parser recurses once per nesting level, so deeper input is refused before parsing.
inline constexpr int maxJsonNesting = 16;

// Parses UTF-8 JSON (an object or array) from outside: invalid UTF-8, nesting deeper than
// maxJsonNesting or text that is not JSON give false and leave `result` void.
bool parseUntrustedJson (const void* data, size_t numBytes, juce::var& result);

// What a manifest offers this build.
struct ManifestVerdict
{
    enum class Kind
    {
        usable,            // read; `version` and `url` are empty when nothing newer qualified
        unsupportedFormat, // not JSON, or "schemaVersion" is not 1
        notListed          // no release array for the product
    };

    Kind kind = Kind::unsupportedFormat;
    juce::String version, url;
};

// The newest stable release of `productKey` newer than `runningVersion` (same major) with a valid
// https address; among equal versions the first in the array.
ManifestVerdict readManifest (const juce::MemoryBlock& body, const juce::String& productKey,
                              const juce::String& runningVersion);
} // namespace QuenUpdate
