#pragma once

#include "core/AssetReference.h"

#include <juce_core/juce_core.h>

namespace Quendral
{
struct FactoryImpulseResponse;

//==============================================================================
// The content folders under the user's documents folder. Every path is recomputed from the
// current user folders on each call; nothing here creates anything.
juce::File contentRootFolder();
juce::File factoryPresetFolder();
juce::File packPresetFolder();
juce::File userPresetFolder();
juce::File impulseResponseFolder();
juce::File factorySampleFolder();
juce::File userSampleFolder();
juce::File midiMapFolder();
juce::File colourPresetFolder();

// Where an installer may place shared factory content, in search order.
juce::Array<juce::File> factoryContentRoots();

// The folder shared by all users for installed content. JUCE answers /opt on Linux, which is for
// whole add-on packages; installed data belongs under /usr/share.
juce::File commonApplicationDataFolder();

// The last editor size, kept in the maker's folder without "Audio".
juce::File editorSizeFile (const juce::String& productName);

//==============================================================================
// Creates the eight content folders and runs the one-time migrations. Other code goes through
// ContentLibrary::ensureFolders, which does this once per process.
void ensureContentFolders();

// Copies the files matching pattern from source into destination once per destination, marked
// by a ".migrated" file there. Never moves, deletes or overwrites anything.
void migrateContentFolder (const juce::File& source, const juce::File& destination,
                           const juce::String& pattern, bool recursive);

// Writes every file of the embedded factory archive that is missing from the factory preset
// folder. The processor calls this once per process.
void installFactoryPresets();

// Extracts the zip in memory into folder without overwriting; entries that would land outside
// the folder, links, folders and oversized or damaged entries are skipped. Returns the number
// of files written.
int extractArchiveWithoutOverwriting (const void* zipData, size_t zipSize, const juce::File& folder);

//==============================================================================
// The processor's view of the content: folders, reference resolution and the factory catalogue.
class ContentLibrary
{
public:
    // Picks the base folder from developmentImpulseResponseFolders().
    ContentLibrary();

    // Picks the first of the candidates that is an existing folder.
    explicit ContentLibrary (const juce::StringArray& candidateBaseFolders);

    // Development machines may keep test impulse responses and samples outside the content
    // folders; a build lists them, separated by ';', in QUENDRAL_DEVELOPMENT_IR_FOLDERS.
    static juce::StringArray developmentImpulseResponseFolders();

    // Runs the folder set-up and migrations once per process.
    static void ensureFolders();

    juce::File getBaseFolder() const { return baseFolder; }
    juce::File getContentRoot() const { return Quendral::contentRootFolder(); }
    juce::File getFactorySampleFolder() const { return Quendral::factorySampleFolder(); }
    juce::File getImpulseResponseFolder() const { return Quendral::impulseResponseFolder(); }
    juce::File getFactoryPresetFolder() const { return Quendral::factoryPresetFolder(); }
    juce::File getUserSampleFolder() const { return Quendral::userSampleFolder(); }
    juce::File getUserPresetFolder() const { return Quendral::userPresetFolder(); }

    // The file the reference points to, or the empty file. Reads and hashes candidates on the
    // calling thread; never changes the reference or any file.
    juce::File resolve (const AssetReference& reference) const;

    juce::File resolveCatalogueItem (const juce::String& relativePath, const juce::String& fileName,
                                     AssetReference::Kind kind) const;
    AssetReference referenceForCatalogueItem (const FactoryImpulseResponse& entry) const;

    // Kept for code written against the static forms.
    static juce::File contentRootFolder() { return Quendral::contentRootFolder(); }
    static juce::File userPresetFolder() { return Quendral::userPresetFolder(); }
    static juce::File userSampleFolder() { return Quendral::userSampleFolder(); }
    static juce::File editorSizeFile (const juce::String& productName)
    {
        return Quendral::editorSizeFile (productName);
    }

private:
    juce::File baseFolder;

    JUCE_DECLARE_NON_COPYABLE (ContentLibrary)
};
} // namespace Quendral
