#pragma once

#include <juce_core/juce_core.h>

namespace Quendral
{
// The content folders under the user's documents folder and the files kept beside them.
// Every path is recomputed from the current user folders on each call.
class ContentLibrary
{
public:
    ContentLibrary() = default;

    static juce::File contentRootFolder();
    static juce::File userPresetFolder();
    static juce::File userSampleFolder();

    // The last editor size, kept in the maker's folder without "Audio".
    static juce::File editorSizeFile (const juce::String& productName);

    JUCE_DECLARE_NON_COPYABLE (ContentLibrary)
};
} // namespace Quendral
