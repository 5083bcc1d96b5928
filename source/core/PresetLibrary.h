#pragma once

#include "core/ContentLibrary.h"
#include "core/PresetFile.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace Quendral
{
// One row of the preset list.
struct PresetEntry
{
    juce::String name; // file name without extension; factory rows lose one "Factory - " prefix
    juce::File file;
    bool isFactory = false;
    bool isInit = false; // the browser's own "Init" row; never set by the library
    juce::String folder; // subfolder below the scanned folder, '/'-separated; empty directly in it
    bool isPack = false;
};

// Factory rows, then pack rows, then user rows; within a group the rows directly in the folder,
// then each subfolder, in natural order ignoring case; within a folder the names likewise.
// Folders that differ only in letter case are told apart exactly, so that this is a strict
// weak ordering.
bool comparePresetEntries (const PresetEntry& a, const PresetEntry& b);

// Lists, reads and writes the preset files of the content folders. Keeps nothing between calls.
class PresetLibrary
{
public:
    explicit PresetLibrary (ContentLibrary& library) : contentLibrary (library) {}

    // The rows of the factory, packs and user preset folders, stably sorted.
    std::vector<PresetEntry> listPresets() const;

    // Appends the rows of every "*.qdpreset" below folder (any depth, any letter case).
    static void scanFolder (const juce::File& folder, bool isFactory, bool isPack,
                            std::vector<PresetEntry>& list);

    // Captures the parameter state and writes the preset with writePresetFile.
    juce::Result save (const juce::File& file, const juce::String& name,
                       juce::AudioProcessorValueTreeState& parameters, const AssetReference& sample,
                       const AssetReference& impulseResponse, const juce::ValueTree& midiMappings = {},
                       const juce::String& colourText = {}) const;

    // readPresetFile; out is filled only on success.
    juce::Result load (const juce::File& file, PresetData& out) const;

    static juce::File withPresetExtension (const juce::File& file)
    {
        return Quendral::withPresetExtension (file);
    }

private:
    ContentLibrary& contentLibrary;

    JUCE_DECLARE_NON_COPYABLE (PresetLibrary)
};
} // namespace Quendral
