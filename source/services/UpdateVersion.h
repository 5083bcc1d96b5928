#pragma once

#include <juce_core/juce_core.h>

namespace QuenUpdate
{
// The running build's identity, fixed at build time.
inline constexpr const char* productVersion = "0.1.0";
inline constexpr int buildRevision = 96;

// "v0.1.0 rev96": the tag users see on the About and Updates pages.
juce::String versionTag();

struct Version
{
    int major = 0, minor = 0, patch = 0;
    bool valid = false;
};

// Exactly three dot-separated runs of decimal digits, white space allowed only around the whole.
Version parseVersion (const juce::String& text);

// Newer within the same major line only: a build is never offered a release of another major.
bool isNewerVersion (const juce::String& candidate, const juce::String& reference);
} // namespace QuenUpdate
