#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <memory>

// Files of the MIDI mapping: named map files and the global map in the MIDI Maps folder, and
// the settings file that remembers the last scope. Message thread only.
namespace QuendralMidi
{
extern const char* const mapFileExtension; // ".qdmidimap"
extern const char* const globalMapPrefix;  // "Global-"
// What loadMap reports when the map was applied in GLOBAL scope but the global map file was not
// written: the load itself succeeded.
extern const char* const loadedButGlobalNotWritten;

namespace Ids
{
extern const juce::Identifier mappings, slot, map;
extern const juce::Identifier mapName, scopeAtSave, formatVersion, slotCapacity;
extern const juce::Identifier index, cc, channel, invert, pickup, enabled, targetId;
} // namespace Ids

// Letters, digits, space and "-_()." survive; at most 80 characters, trimmed.
juce::String sanitiseMapName (const juce::String& name);
bool isGlobalMapName (const juce::String& name);

// The content folder "MIDI Maps" / "Vanta", created when missing.
juce::File mapsFolder();
juce::File globalMapFile (const juce::String& productName);
// The scope settings file; its folder is created when missing.
juce::File settingsFile (const juce::String& productName);

// Replaces the file's content with the tree as XML text, CR LF line ends and no byte-order mark.
bool writeTreeAsXml (const juce::ValueTree& tree, const juce::File& file);

// Reads an XML file that should be small and flat. An oversized file, a document type
// declaration (entities could expand without bound) or nesting deeper than any map needs is
// refused before the parser sees it, so a hostile file cannot exhaust memory or the stack.
constexpr juce::int64 maxMapFileBytes = 256 * 1024;
constexpr int maxMapXmlDepth = 8;
juce::Result readXmlFile (const juce::File& file, std::unique_ptr<juce::XmlElement>& result);

// A mapping tree fit to be stored: at most 32 "MIDI_SLOT" children, each with a known target
// not already taken, every field present, typed and in range. A slot with a malformed field is
// dropped whole. With renumber the kept slots are numbered from 0 in source order and the name
// is dropped; otherwise each keeps its index, which must be 0 to 31 and not yet used.
juce::ValueTree cleanMappings (const juce::ValueTree& source,
                               const std::function<bool (const juce::String&)>& isKnownTarget, bool renumber);
} // namespace QuendralMidi
