/*
 * Keeps an editor's width and height as short text, such as "1200,800", in a file chosen by
 * product name. Reading and writing both get their path from editorSizeFile and both clamp, so an
 * out-of-range size is corrected in either direction. A failed read is not reported: the caller
 * gets the clamped fallback instead.
 */
#include "core/EditorSizeFile.h"

#include "core/ContentLibrary.h"

namespace Quendral
{
namespace
{
// An optional sign and the leading digits; anything else reads as 0.
int leadingInteger (const juce::String& token)
{
    auto p = token.getCharPointer();
    bool negative = false;

    if (*p == '+' || *p == '-')
        negative = (p.getAndAdvance() == '-');

    juce::int64 value = 0;
    // Stopping once the value passes the int maximum keeps a long run of digits from overflowing
    // the 64-bit total.
    while (p.isDigit() && value <= std::numeric_limits<int>::max())
        value = value * 10 + (p.getAndAdvance() - '0');

    value = juce::jmin (value, (juce::int64) std::numeric_limits<int>::max());
    return (int) (negative ? -value : value);
}

// The file holds a handful of characters; anything much larger is not ours.
constexpr juce::int64 maxEditorSizeFileBytes = 4096;
} // namespace

EditorSize parseEditorSizeText (const juce::String& text, EditorSize fallback)
{
    const auto clampedFallback = fallback.clamped();

    juce::StringArray tokens;
    // The line ending counts as a separator too, so "1200x800\r\n" gives just "1200" and "800".
    // Tokens after the second are ignored.
    tokens.addTokens (text, ",xX \t\r\n", {});
    tokens.removeEmptyStrings (false);

    if (tokens.size() < 2)
        return clampedFallback;

    const EditorSize read { leadingInteger (tokens[0]), leadingInteger (tokens[1]) };
    // Zero and negative sizes select the fallback, while a small positive size is kept and
    // clamped: "10,10" becomes 980 by 750.
    if (read.width <= 0 || read.height <= 0)
        return clampedFallback;

    return read.clamped();
}

EditorSize readEditorSizeFile (const juce::String& productName, EditorSize fallback)
{
    const auto file = editorSizeFile (productName);

    if (!file.existsAsFile() || file.getSize() > maxEditorSizeFileBytes)
        return fallback.clamped();

    return parseEditorSizeText (file.loadFileAsString(), fallback);
}

void writeEditorSizeFile (const juce::String& productName, EditorSize size)
{
    const auto file = editorSizeFile (productName);
    const auto clamped = size.clamped();

    if (!file.getParentDirectory().createDirectory())
        return;

    const juce::String text = juce::String (clamped.width) + "," + juce::String (clamped.height) + "\r\n";
    file.replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8());
}
} // namespace Quendral
