#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace Quendral
{
// Parses XML from outside (files users share or edit by hand) only after refusing what the
// framework's parser cannot survive: bytes that are not UTF-8 (its file reader then runs past the
// end of its buffer), a processing instruction after the XML declaration (followed by text it
// loops for ever), a document type declaration (entities, external files) and nesting deeper
// than maxDepth (it recurses once per level). UTF-16 with a byte-order mark is converted first.
// Null when the text is refused or is not XML.
std::unique_ptr<juce::XmlElement> parseUntrustedXml (const void* data, size_t numBytes, int maxDepth = 32);

// The same for a file; null when it is missing, unreadable or larger than maxBytes.
std::unique_ptr<juce::XmlElement> parseUntrustedXmlFile (const juce::File& file, juce::int64 maxBytes,
                                                         int maxDepth = 32);

// The check alone, on text already decoded.
bool isSafeXmlText (const juce::String& text, int maxDepth = 32);
} // namespace Quendral
