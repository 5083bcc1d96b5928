#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace Quendral::Manual
{
// The manual compiled into the program.
struct Source
{
    juce::String fileName;
    const void* data = nullptr; // null when absent
    size_t size = 0;            // 0 when absent
};

// User application data / "Talvenmirrowick Audio" / "Quendral".
juce::File productDataFolder();

// An installed copy beside the program: <exe folder>/../Resources, <exe>/Contents/Resources,
// <exe folder>/Resources, then <exe folder>; none when none exists.
juce::File findInstalledManual (const juce::String& fileName, const juce::File& executable);
juce::File findInstalledManual (const juce::String& fileName);

// The installed copy, or the embedded one extracted into extractFolder. An extracted copy is reused
// only when its bytes match (SHA-256); otherwise it is replaced atomically, so a reader never sees a
// half-written manual. None when neither can be had.
juce::File resolveManualFile (const Source& source, const juce::File& executable,
                              const juce::File& extractFolder);
juce::File resolveManualFile (const Source& source);

// "file:///" and the path with every piece percent-escaped except letters, digits and , $ _ - . * ! ' ( ).
juce::String toFileUrl (const juce::File& file);
} // namespace Quendral::Manual
