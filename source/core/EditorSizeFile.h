#pragma once

#include <juce_core/juce_core.h>

namespace Quendral
{
struct EditorSize
{
    int width = 0;
    int height = 0;

    static constexpr int minWidth = 980, minHeight = 750, maxWidth = 3200, maxHeight = 2160;

    EditorSize clamped() const noexcept
    {
        return { juce::jlimit (minWidth, maxWidth, width), juce::jlimit (minHeight, maxHeight, height) };
    }

    bool operator== (const EditorSize& other) const noexcept
    {
        return width == other.width && height == other.height;
    }
};

// Parses the text of an editor-size file; the fallback (clamped) is the result for anything
// that does not hold two positive sizes.
EditorSize parseEditorSizeText (const juce::String& text, EditorSize fallback);

// The size in the product's editor-size file, or the fallback (clamped) when it is missing or unusable.
EditorSize readEditorSizeFile (const juce::String& productName, EditorSize fallback);

// Replaces the file with the clamped size; failure to write is silent.
void writeEditorSizeFile (const juce::String& productName, EditorSize size);
} // namespace Quendral
