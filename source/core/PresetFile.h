#pragma once

#include "core/AssetReference.h"

#include <juce_data_structures/juce_data_structures.h>

// The ".qdpreset" file: one XML document holding the parameter state, optionally the MIDI
// mappings and colours, and the asset references. Message thread; no locks.
namespace Quendral
{
// A preset as read from its file.
struct PresetData
{
    juce::String name;
    juce::ValueTree state; // "QUENDRAL_STATE", session properties removed
    AssetReference sample, impulseResponse;
};

namespace PresetFile
{
// A preset holds a few hundred short elements; anything near these limits is not one.
constexpr juce::int64 maxFileBytes = 1024 * 1024;
constexpr int maxDepth = 32;
constexpr int maxAttributesPerElement = 64;
} // namespace PresetFile

// The file to write for a chosen file: the empty file for an empty one, the file itself when it
// ends in ".qdpreset" in any letter case, otherwise the file with its extension replaced.
juce::File withPresetExtension (const juce::File& file);

// Writes the whole preset in one go: a temporary sibling is written and flushed, then renamed
// over the target, so a failure at any step leaves an existing file as it was. The state tree
// is copied; midiMappings (when valid) replaces any child of its type as the state's last child,
// and colourText (when not empty) is stored as the state's "uiColours". An empty name stands
// for the target's file name.
juce::Result writePresetFile (const juce::File& file, const juce::String& name, const juce::ValueTree& state,
                              const juce::ValueTree& assets, const juce::ValueTree& midiMappings = {},
                              const juce::String& colourText = {});

// Reads and checks a preset; out is changed only on success.
juce::Result readPresetFile (const juce::File& file, PresetData& out);

//==============================================================================
// Exposed for tests.

// ISO 8601 with milliseconds and the UTC offset as "+hh:mm", or "Z" for a zero offset.
juce::String formatSavedTime (juce::Time localTime);
juce::String formatSavedTime (int year, int month, int day, int hours, int minutes, int seconds,
                              int milliseconds, int utcOffsetSeconds);

// Checks UTF-8 markup before the framework's parser sees it. That parser expands entities from a
// document type declaration, reads external files it names, and recurses once per nesting
// level, so only plain well-formed markup within the limits above passes. Returns an empty
// string when the text may be parsed, otherwise the reason in a few words.
juce::String checkPresetMarkup (const char* text, size_t numBytes);

// The element as a value tree with every attribute copied as text. Unlike the framework's
// conversion it gives "base64:" attribute names no meaning: those decode into blocks of any
// size the file claims.
juce::ValueTree valueTreeFromXml (const juce::XmlElement& element);
} // namespace Quendral
