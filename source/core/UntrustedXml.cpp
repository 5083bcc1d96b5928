#include "core/UntrustedXml.h"

namespace Quendral
{
namespace
{
bool startsWith (juce::CharPointer_UTF8 p, const char* ascii) noexcept
{
    return juce::CharacterFunctions::compareUpTo (p, juce::CharPointer_ASCII (ascii),
                                                  (int) std::strlen (ascii)) == 0;
}

// Moves p past the next occurrence of the terminator; false when there is none.
bool skipPast (juce::CharPointer_UTF8& p, const char* terminator) noexcept
{
    const int index = p.indexOf (juce::CharPointer_ASCII (terminator));
    if (index < 0)
        return false;
    p += index + (int) std::strlen (terminator);
    return true;
}

// After an '&': one of the five named references or a character number, closed by ';'. The
// framework reads any other '&' up to the next ';' wherever that is, across quotes and tags.
bool isPlainReference (juce::CharPointer_UTF8 p) noexcept
{
    for (const auto* name : { "amp;", "lt;", "gt;", "quot;", "apos;" })
        if (startsWith (p, name))
            return true;

    if (*p != '#')
        return false;
    ++p;

    const bool hex = *p == 'x' || *p == 'X';
    if (hex)
        ++p;

    int digits = 0;
    for (; digits < 8; ++digits, ++p)
        if (!(hex ? juce::CharacterFunctions::getHexDigitValue (*p) >= 0
                  : juce::CharacterFunctions::isDigit (*p)))
            break;

    return digits > 0 && *p == ';';
}

juce::String decode (const void* data, size_t numBytes)
{
    const auto* bytes = static_cast<const juce::uint8*> (data);

    if (numBytes >= 2 && ((bytes[0] == 0xff && bytes[1] == 0xfe) || (bytes[0] == 0xfe && bytes[1] == 0xff)))
        return juce::String::createStringFromData (data, (int) numBytes);

    auto* text = static_cast<const char*> (data);
    if (numBytes >= 3 && juce::CharPointer_UTF8::isByteOrderMark (text))
    {
        text += 3;
        numBytes -= 3;
    }

    // A NUL ends the text for the framework; what follows it is never parsed.
    if (const auto* nul = static_cast<const char*> (std::memchr (text, 0, numBytes)))
        numBytes = (size_t) (nul - text);

    if (!juce::CharPointer_UTF8::isValidString (text, (int) numBytes))
        return {};

    return juce::String::fromUTF8 (text, (int) numBytes);
}
} // namespace

// The scan follows the framework parser's own view of the text closely enough to bound its
// recursion: it counts an element as open from its '<' until its "/>" or its closing tag, never
// less. Where the two views could part it refuses: a '<' inside a tag or an attribute value, and
// anywhere an '&' that does not start a plain reference.
bool isSafeXmlText (const juce::String& text, int maxDepth)
{
    enum class State
    {
        content,
        tag,
        quoted
    };

    auto p = text.getCharPointer();
    p.incrementToEndOfWhitespace();
    if (startsWith (p, "<?xml") && !skipPast (p, "?>"))
        return false;

    State state = State::content;
    juce::juce_wchar quote = 0;
    int depth = 0;

    for (;;)
    {
        const auto c = p.getAndAdvance();
        if (c == 0)
            return true;
        if (c == '&' && !isPlainReference (p))
            return false;

        switch (state)
        {
            case State::content:
                if (c != '<')
                    break;
                // Like the parser, look for the end only after the whole opener: "<!-->" opens a
                // comment, it does not close one.
                if (startsWith (p, "!--"))
                {
                    p += 3;
                    if (!skipPast (p, "-->"))
                        return false;
                }
                else if (startsWith (p, "![CDATA["))
                {
                    p += 8;
                    if (!skipPast (p, "]]>"))
                        return false;
                }
                else if (*p == '!' || *p == '?')
                {
                    return false;
                }
                else if (*p == '/')
                {
                    // The parser never climbs above the document element.
                    depth = juce::jmax (0, depth - 1);
                    if (!skipPast (p, ">"))
                        return true; // unterminated: the parser stops here
                }
                else
                {
                    if (++depth > maxDepth)
                        return false;
                    state = State::tag;
                }
                break;

            case State::tag:
                if (c == '<')
                    return false;
                if (c == '"' || c == '\'')
                {
                    quote = c;
                    state = State::quoted;
                }
                else if (c == '/' && *p == '>')
                {
                    ++p;
                    depth = juce::jmax (0, depth - 1);
                    state = State::content;
                }
                else if (c == '>')
                {
                    state = State::content;
                }
                break;

            case State::quoted:
                if (c == '<')
                    return false;
                if (c == quote)
                    state = State::tag;
                break;
        }
    }
}

std::unique_ptr<juce::XmlElement> parseUntrustedXml (const void* data, size_t numBytes, int maxDepth)
{
    if (data == nullptr || numBytes == 0 || numBytes > (size_t) std::numeric_limits<int>::max())
        return {};

    const auto text = decode (data, numBytes);
    if (text.isEmpty() || !isSafeXmlText (text, maxDepth))
        return {};

    juce::XmlDocument document (text);
    return document.getDocumentElement();
}

std::unique_ptr<juce::XmlElement> parseUntrustedXmlFile (const juce::File& file, juce::int64 maxBytes,
                                                         int maxDepth)
{
    if (!file.existsAsFile() || file.getSize() > maxBytes)
        return {};

    juce::FileInputStream in (file);
    if (!in.openedOk())
        return {};

    // Bounded again while reading, in case the file grew after its size was taken.
    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock (bytes, (ssize_t) maxBytes + 1);
    if ((juce::int64) bytes.getSize() > maxBytes)
        return {};

    return parseUntrustedXml (bytes.getData(), bytes.getSize(), maxDepth);
}
} // namespace Quendral
