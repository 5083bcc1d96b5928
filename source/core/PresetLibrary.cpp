/*
 * Gathers the preset files of three content folders into one sorted list and links the live
 * parameters to the preset file functions. Each folder is scanned in turn, its files become rows
 * tagged with their group, and a stable sort orders the whole. Saving captures the parameters and
 * hands them on for writing; loading only fills the caller's data, and applying it is left to the
 * caller.
 */
#include "core/PresetLibrary.h"

#include "core/ContentFiles.h"
#include "core/StateTree.h"

#include <algorithm>

namespace Quendral
{
namespace
{
constexpr auto factoryPrefix = "Factory - ";

int groupRank (const PresetEntry& entry)
{
    // The factory flag wins if both flags are set.
    return entry.isFactory ? 0 : (entry.isPack ? 1 : 2);
}

PresetEntry makeEntry (const juce::File& folder, const juce::File& file, bool isFactory, bool isPack)
{
    PresetEntry entry;
    entry.file = file;
    entry.isFactory = isFactory;
    entry.isPack = isPack;
    entry.name = file.getFileNameWithoutExtension();

    // "Factory - Warm Pad" is listed as "Warm Pad". Pack and user files keep such a prefix.
    if (isFactory && entry.name.startsWithIgnoreCase (factoryPrefix))
        entry.name = entry.name.substring ((int) std::strlen (factoryPrefix)).trim();

    const auto parent = file.getParentDirectory();
    // A file directly in the folder keeps the empty string. Otherwise separators become '/', so
    // the same subfolder reads alike on every platform.
    if (!parent.getFullPathName().equalsIgnoreCase (folder.getFullPathName()))
        entry.folder = parent.getRelativePathFrom (folder).replaceCharacter ('\\', '/');

    return entry;
}
} // namespace

bool comparePresetEntries (const PresetEntry& a, const PresetEntry& b)
{
    if (const auto rankA = groupRank (a), rankB = groupRank (b); rankA != rankB)
        return rankA < rankB;

    if (a.folder != b.folder)
    {
        if (const auto order = a.folder.compareNatural (b.folder, false); order != 0)
            return order < 0;

        // "Bass" and "bass" tie above. Calling them equal here would leave their rows mixed, so
        // exact comparison decides.
        return a.folder.compare (b.folder) < 0;
    }

    // Natural order puts "Pad 2" before "Pad 10". Names that differ only in case tie.
    return a.name.compareNatural (b.name, false) < 0;
}

//==============================================================================
std::vector<PresetEntry> PresetLibrary::listPresets() const
{
    std::vector<PresetEntry> list;
    scanFolder (contentLibrary.getFactoryPresetFolder(), true, false, list);
    // The content library has no member for the packs folder; the free function is the same path.
    scanFolder (packPresetFolder(), false, true, list);
    scanFolder (contentLibrary.getUserPresetFolder(), false, false, list);

    // Stability keeps tied rows in the order they were scanned.
    std::stable_sort (list.begin(), list.end(), comparePresetEntries);
    return list;
}

void PresetLibrary::scanFolder (const juce::File& folder, bool isFactory, bool isPack,
                                std::vector<PresetEntry>& list)
{
    // A folder that does not exist simply adds no rows.
    if (!folder.isDirectory())
        return;

    forEachFileBelow (folder, true, "*.qdpreset",
                      [&] (const juce::File& file)
                      {
                          list.push_back (makeEntry (folder, file, isFactory, isPack));
                          return true;
                      });
}

juce::Result PresetLibrary::save (const juce::File& file, const juce::String& name,
                                  juce::AudioProcessorValueTreeState& parameters,
                                  const AssetReference& sample, const AssetReference& impulseResponse,
                                  const juce::ValueTree& midiMappings, const juce::String& colourText) const
{
    return writePresetFile (file, name, captureParameterState (parameters),
                            makeAssetsTree (sample, impulseResponse), midiMappings, colourText);
}

juce::Result PresetLibrary::load (const juce::File& file, PresetData& out) const
{
    return readPresetFile (file, out);
}
} // namespace Quendral
