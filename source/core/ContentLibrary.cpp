/*
 * Lays out the content folders under the user's documents, brings older and embedded content into
 * them, and finds the file that a stored reference or a catalogue entry means.
 * ContentLibrary::ensureFolders puts a process-wide guard around folder creation and migration,
 * and installFactoryPresets passes through it before unpacking the archive. Migration and
 * extraction share one sequence: test the target, create its parent, test again, then hand the
 * data to writeNewFile. The lookups try places in a fixed order and return the first file that
 * passes, or the empty file; the only member they read is baseFolder, which the constructor
 * chooses.
 */
#include "core/ContentLibrary.h"

#include "core/ContentFiles.h"
#include "core/EmbeddedResources.h"
#include "core/FactoryImpulseResponses.h"

#include <mutex>

#ifndef QUENDRAL_DEVELOPMENT_IR_FOLDERS
#define QUENDRAL_DEVELOPMENT_IR_FOLDERS ""
#endif

namespace Quendral
{
namespace
{
constexpr const char* factoryArchiveName = "Quendral-Vanta-FactoryPresets.zip";
constexpr const char* migrationMarkerName = ".migrated";
constexpr const char* migrationMarkerText = "Content from earlier Quendral folders was copied here once.\r\n";

// Presets, maps and colour profiles are a few kilobytes; anything this large is not one of them.
constexpr juce::int64 maxMigratedFileBytes = 64 * 1024 * 1024;
// Sixteen entries at the full 4 MiB reach the 64 MiB total. The limit on the count bounds the loop
// for an archive made of very many tiny entries.
constexpr juce::int64 maxArchiveEntryBytes = 4 * 1024 * 1024;
constexpr juce::int64 maxArchiveTotalBytes = 64 * 1024 * 1024;
constexpr int maxArchiveEntries = 4096;

juce::File documentsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
}

// Each name must be a plain relative one, because getChildFile follows an absolute path or ".."
// out of the folder. The callers here pass literals.
juce::File below (juce::File folder, std::initializer_list<const char*> names)
{
    for (const auto* name : names)
        folder = folder.getChildFile (name);
    return folder;
}

// Earlier names of the factory samples, all in "Factory Samples".
constexpr std::pair<const char*, const char*> earlierFactorySampleNames[] = {
    { "EvolvingHarmonicTexture.wav", "Evolving harmonic texture.wav" },
    { "MetallicResonance.wav", "Metallic resonant recording.wav" },
    { "NoisyFieldRecording.wav", "Noisy field recording.wav" },
    { "PercussiveSequence.wav", "Percussive sequence.wav" },
    { "Seamless.wav", "Seamless stereo loop.wav" },
    { "SustainedTonalDronal.wav", "Sustained tonal drone.wav" },
    { "StressTest.wav", "Very long stress-test file.wav" },
    { "VoicesDeLaChoir.wav", "Voice or choir-like material.wav" },
    { "Evolving harmonic texture - Mono.wav", "Evolving harmonic texture.wav" },
    { "Evolving harmonic texture - Stereo.wav", "Evolving harmonic texture.wav" },
    { "Metallic resonant recording - Looped.wav", "Metallic resonant recording.wav" },
    { "Noisy field recording - Not Looped.wav", "Noisy field recording.wav" },
    { "Percussive sequence - 48 KHz & 24bit.wav", "Percussive sequence.wav" },
    { "Seamless stereo loop - Looped.wav", "Seamless stereo loop.wav" },
    { "Sustained tonal drone - 48 kHz.wav", "Sustained tonal drone.wav" },
    { "Very long stress-test file - Looped.wav", "Very long stress-test file.wav" },
    { "Voice or choir-like material - Not Looped.wav", "Voice or choir-like material.wav" },
};

// These are the folder names used below the development folder and the factory roots. Below the
// content root samples are split over "Factory Samples" and "Samples", so resolve picks those
// folders itself.
const char* kindFolderName (AssetReference::Kind kind)
{
    return kind == AssetReference::Kind::impulseResponse ? "Impulse Responses" : "Samples";
}

// The name the later resolution steps look for: the stored file name, or the last piece of a
// stored path when the name is missing, never anything that could climb out of a folder.
juce::String lookupName (const AssetReference& ref)
{
    // The stored path steps in only when fileName itself is empty. A fileName that is present but
    // reduces to nothing gives an empty result, and the steps that search by name are then
    // skipped.
    const auto name = bareFileName (ref.fileName);
    return name.isNotEmpty() || ref.fileName.isNotEmpty() ? name : bareFileName (ref.absolutePath);
}

// An archive entry's path as pieces to descend by, or nothing when it could land elsewhere.
juce::StringArray safeArchivePieces (const juce::String& entryName)
{
    // Backslashes become slashes first, so "..\x" meets the same tests as "../x". A colon in
    // second place marks a drive, as in "C:x".
    const auto path = entryName.replaceCharacter ('\\', '/');
    if (path.isEmpty() || path.startsWithChar ('/') || (path.length() > 1 && path[1] == ':'))
        return {};

    juce::StringArray pieces;
    for (const auto& piece : juce::StringArray::fromTokens (path, "/", {}))
    {
        bool hasControl = false;
        for (auto p = piece.getCharPointer(); !p.isEmpty();)
            hasControl = hasControl || p.getAndAdvance() < 32;

        // One bad piece rejects the whole entry instead of being dropped: "Bank/Pad" gives two
        // pieces, while "a/../b" and "a//b" give none.
        if (piece.isEmpty() || piece == "." || piece == ".." || piece.startsWithChar ('~') || hasControl)
            return {};
        pieces.add (piece);
    }
    return pieces;
}
} // namespace

//==============================================================================
juce::File contentRootFolder()
{
    return below (documentsFolder(), { "Talvenmirrowick Audio", "Quendral" });
}

juce::File factoryPresetFolder()
{
    return below (contentRootFolder(), { "Presets", "Vanta", "Factory" });
}

juce::File packPresetFolder()
{
    return below (contentRootFolder(), { "Presets", "Vanta", "Packs" });
}

juce::File userPresetFolder()
{
    return below (contentRootFolder(), { "Presets", "Vanta", "User" });
}

juce::File impulseResponseFolder()
{
    return contentRootFolder().getChildFile ("Impulse Responses");
}

juce::File factorySampleFolder()
{
    return contentRootFolder().getChildFile ("Factory Samples");
}

juce::File userSampleFolder()
{
    return contentRootFolder().getChildFile ("Samples");
}

juce::File midiMapFolder()
{
    return below (contentRootFolder(), { "MIDI Maps", "Vanta" });
}

juce::File colourPresetFolder()
{
    return below (contentRootFolder(), { "Colour Presets", "Vanta" });
}

juce::File commonApplicationDataFolder()
{
#if JUCE_LINUX || JUCE_BSD
    return juce::File ("/usr/share");
#else
    return juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory);
#endif
}

juce::Array<juce::File> factoryContentRoots()
{
    const auto common = commonApplicationDataFolder();
    // The order is the search order. The third root lies in the user's documents and is the same
    // "Quendral" folder whose "Presets" subfolder ensureContentFolders migrates.
    return { below (common, { "Quendral", "Factory Content" }),
             below (common, { "Quendral Orrin", "Factory Content" }),
             documentsFolder().getChildFile ("Quendral") };
}

juce::File editorSizeFile (const juce::String& productName)
{
    // Only builds the path and creates nothing. The product name forms a folder level of its own,
    // so products with different names keep separate sizes.
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Talvenmirrowick")
        .getChildFile (productName)
        .getChildFile ("editor-size.txt");
}

//==============================================================================
void ensureContentFolders()
{
    // createDirectory also makes missing parents and accepts a folder that already exists, so the
    // list needs no particular order.
    for (const auto& folder :
         { factoryPresetFolder(), packPresetFolder(), userPresetFolder(), impulseResponseFolder(),
           factorySampleFolder(), userSampleFolder(), midiMapFolder(), colourPresetFolder() })
        folder.createDirectory();

    migrateContentFolder (below (documentsFolder(), { "Quendral", "Presets" }), userPresetFolder(),
                          "*.qdpreset", true);
    // Here the source is the parent of the destination, so the walk must not recurse. A recursive
    // one would enter "Vanta" and copy its maps once more into "Vanta/Vanta".
    migrateContentFolder (contentRootFolder().getChildFile ("MIDI Maps"), midiMapFolder(), "*.qdmidimap",
                          false);
    migrateContentFolder (contentRootFolder().getChildFile ("Colours"), colourPresetFolder(), "*.qdcolours",
                          false);
}

void migrateContentFolder (const juce::File& source, const juce::File& destination,
                           const juce::String& pattern, bool recursive)
{
    destination.createDirectory();

    // The marker is tested before the source is looked at. Files added to the source later are
    // therefore not picked up, and a migrated file that the user deleted does not come back.
    const auto marker = destination.getChildFile (migrationMarkerName);
    if (marker.existsAsFile())
        return;

    if (source.isDirectory())
    {
        forEachFileBelow (
            source, recursive, pattern,
            [&] (const juce::File& file)
            {
                // The walk keeps to paths below source, so the relative path never climbs.
                const auto target = childFromRelativePath (destination, file.getRelativePathFrom (source));
                // This first test runs before any folder is made. It resolves the deepest existing
                // ancestor, so a link inside the destination cannot lead createDirectory
                // elsewhere. Returning true moves on to the next file, so one refused file does
                // not end the migration.
                if (target == juce::File() || target == destination || target.exists() ||
                    !staysInside (target.getParentDirectory(), destination))
                    return true;

                // The second test sees the parent folders as they exist now, after their creation.
                if (!target.getParentDirectory().createDirectory() || !staysInside (target, destination))
                    return true;

                // The length taken here must equal the number of bytes copied, so a file that
                // shrinks or grows during the copy leaves no partial result under its name.
                if (juce::FileInputStream in (file); in.openedOk())
                    writeNewFile (target, in, maxMigratedFileBytes, in.getTotalLength());
                return true;
            });
    }

    // Written even when there was nothing to copy, so each migration runs once per destination.
    marker.replaceWithText (migrationMarkerText, false, false, nullptr);
}

int extractArchiveWithoutOverwriting (const void* zipData, size_t zipSize, const juce::File& folder)
{
    if (zipData == nullptr || zipSize == 0 || !folder.isDirectory())
        return 0;

    // The last argument makes the stream read zipData in place, so the caller's memory must stay
    // valid until this function returns.
    juce::MemoryInputStream archiveStream (zipData, zipSize, false);
    juce::ZipFile zip (archiveStream);

    int written = 0;
    juce::int64 totalBytes = 0;

    for (int i = 0; i < juce::jmin (zip.getNumEntries(), maxArchiveEntries); ++i)
    {
        const auto* entry = zip.getEntry (i);
        // Entries that stand for folders are passed over. Folders arise from the paths of the
        // files in them, so an empty folder in the archive is not recreated.
        if (entry == nullptr || entry->isSymbolicLink || entry->filename.endsWithChar ('/') ||
            entry->filename.endsWithChar ('\\'))
            continue;

        const auto pieces = safeArchivePieces (entry->filename);
        // The order of the tests matters: when the sum is formed, the size is known to lie between
        // 0 and 4 MiB, so it cannot overflow. An entry that breaks a limit is skipped alone, and a
        // smaller one after it may still fit.
        if (pieces.isEmpty() || entry->uncompressedSize < 0 ||
            entry->uncompressedSize > maxArchiveEntryBytes ||
            totalBytes + entry->uncompressedSize > maxArchiveTotalBytes)
            continue;

        auto target = folder;
        for (const auto& piece : pieces)
            target = childNamed (target, piece);

        // A preset that already exists is left as it is, even when its content differs from the
        // archive, and does not count as written.
        if (target.exists() || target.isSymbolicLink() || !staysInside (target.getParentDirectory(), folder))
            continue;

        if (!target.getParentDirectory().createDirectory() || !staysInside (target, folder))
            continue;

        // createStreamForEntry hands over ownership, and the stream depends on zip, which outlives
        // it here.
        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (i));
        if (in == nullptr)
            continue;

        // The recorded size bounds the read; a stream that yields more or less is damaged.
        if (writeNewFile (target, *in, entry->uncompressedSize, entry->uncompressedSize))
        {
            // Only files that were really written use up the total; skipped and failed entries
            // cost nothing.
            totalBytes += entry->uncompressedSize;
            ++written;
        }
    }

    return written;
}

void installFactoryPresets()
{
    ContentLibrary::ensureFolders();

    const auto archive = findEmbeddedResource (factoryArchiveName);
    if (!archive.isValid())
        return;

    const auto folder = factoryPresetFolder();
    // Repeated although ensureFolders creates this folder too: after its first run in the process
    // that call does nothing, and the folder may have been removed since. Extraction gives up when
    // it is missing.
    folder.createDirectory();
    extractArchiveWithoutOverwriting (archive.data, (size_t) archive.size, folder);
}

//==============================================================================
ContentLibrary::ContentLibrary() : ContentLibrary (developmentImpulseResponseFolders()) {}

ContentLibrary::ContentLibrary (const juce::StringArray& candidateBaseFolders)
{
    // The order of the candidates decides. When none is an existing absolute folder, baseFolder
    // stays the empty file, its isDirectory is false, and the lookups pass over their development
    // steps.
    for (const auto& candidate : candidateBaseFolders)
    {
        if (!juce::File::isAbsolutePath (candidate))
            continue;

        if (const juce::File folder (candidate); folder.isDirectory())
        {
            baseFolder = folder;
            break;
        }
    }
}

juce::StringArray ContentLibrary::developmentImpulseResponseFolders()
{
    // A list such as "/ir/a; /ir/b ;" gives /ir/a and /ir/b: trimming comes before the removal of
    // empty entries, so a piece of mere spaces disappears as well.
    auto folders = juce::StringArray::fromTokens (QUENDRAL_DEVELOPMENT_IR_FOLDERS, ";", {});
    folders.trim();
    folders.removeEmptyStrings();
    return folders;
}

void ContentLibrary::ensureFolders()
{
    // call_once also makes other threads wait until the first call has finished, so a caller that
    // returns from here finds the set-up done.
    static std::once_flag contentOnce;
    std::call_once (contentOnce, [] { ensureContentFolders(); });
}

//==============================================================================
juce::File ContentLibrary::resolve (const AssetReference& ref) const
{
    // The two checks differ in their last argument. Paths recorded in the reference use the first;
    // matches found by name use the second, because a file of the same name in another place may
    // hold different content.
    const auto existsAndSize = [&ref] (const juce::File& f) { return verifyReferencedFile (f, ref, false); };
    const auto fullCheck = [&ref] (const juce::File& f) { return verifyReferencedFile (f, ref, true); };

    const bool isSample = ref.kind == AssetReference::Kind::sample;
    const auto* kindFolder = kindFolderName (ref.kind);
    const auto root = Quendral::contentRootFolder();
    const auto name = lookupName (ref);

    // Absolute path, then the paths below the content root.
    if (ref.absolutePath.isNotEmpty() && isAbsolutePathHere (ref.absolutePath))
        if (const juce::File f (ref.absolutePath); existsAndSize (f))
            return f;

    // The factory path is tried before the user path, both from the content root.
    for (const auto& relative : { ref.factoryRelativePath, ref.userRelativePath })
        if (relative.isNotEmpty())
            if (const auto f = childFromRelativePath (root, relative); existsAndSize (f))
                return f;

    // A development machine's own folder.
    if (baseFolder.isDirectory())
    {
        if (ref.factoryRelativePath.isNotEmpty())
            if (const auto f = childFromRelativePath (baseFolder, ref.factoryRelativePath); existsAndSize (f))
                return f;

        if (name.isNotEmpty())
        {
            // By name, the development folder may be flat or divided by kind; the flat place is
            // tried first.
            if (const auto f = childNamed (baseFolder, name); fullCheck (f))
                return f;
            if (const auto f = childNamed (baseFolder.getChildFile (kindFolder), name); fullCheck (f))
                return f;
        }
    }

    // The content folders by name.
    if (name.isNotEmpty())
    {
        // For samples a factory file that passes the full check wins over a user file of the same
        // name. Impulse responses have a single folder, so for them the by-name search ends after
        // this one.
        const auto first = isSample ? Quendral::factorySampleFolder() : Quendral::impulseResponseFolder();
        if (const auto f = childNamed (first, name); fullCheck (f))
            return f;

        if (isSample)
            if (const auto f = childNamed (Quendral::userSampleFolder(), name); fullCheck (f))
                return f;
    }

    // Factory samples under their earlier names, then anywhere in "Factory Samples" by content.
    if (isSample && name.isNotEmpty())
    {
        const auto factorySamples = Quendral::factorySampleFolder();

        // An earlier name needs only a regular file under the current name; recorded size and hash
        // are not compared at this step. A reference to "Seamless.wav" thus gives "Seamless stereo
        // loop.wav", in whatever letter case the old name was stored.
        for (const auto& [earlier, current] : earlierFactorySampleNames)
            if (name.equalsIgnoreCase (earlier))
                if (const auto f = factorySamples.getChildFile (current); isRegularFile (f))
                    return f;

        // A renamed file can be recognised only by its content, so without both a recorded size
        // and a hash the scan is left out.
        if (ref.fileSize > 0 && ref.sha256.isNotEmpty())
        {
            juce::File found;
            forEachFileBelow (factorySamples, true, "*",
                              [&] (const juce::File& f)
                              {
                                  // Only files of the recorded size are hashed.
                                  if (f.getSize() == ref.fileSize && fullCheck (f))
                                      found = f;
                                  // Returning false after the first match ends the walk, so no
                                  // further files are hashed.
                                  return found == juce::File();
                              });
            if (found != juce::File())
                return found;
        }
    }

    // Content an installer placed for all users.
    for (const auto& factoryRoot : factoryContentRoots())
    {
        // These roots come last, so a matching copy in the user's own folders takes precedence.
        for (const auto& relative : { ref.factoryRelativePath, ref.userRelativePath })
            if (relative.isNotEmpty())
                if (const auto f = childFromRelativePath (factoryRoot, relative); existsAndSize (f))
                    return f;

        if (name.isNotEmpty())
            if (const auto f = childNamed (factoryRoot.getChildFile (kindFolder), name); fullCheck (f))
                return f;
    }

    return {};
}

// A catalogue entry brings no size or hash to compare, so each step accepts a regular file in the
// expected place. The order is the content root, the development folder, then the factory roots.
juce::File ContentLibrary::resolveCatalogueItem (const juce::String& relativePath,
                                                 const juce::String& fileName,
                                                 AssetReference::Kind kind) const
{
    const auto root = Quendral::contentRootFolder();
    const auto name = bareFileName (fileName);

    if (relativePath.isNotEmpty())
        if (const auto f = childFromRelativePath (root, relativePath); isRegularFile (f))
            return f;

    if (name.isNotEmpty())
    {
        // By name, samples are sought in the factory folder and not in the user's own, where an
        // unrelated recording could carry the same name.
        const auto first = kind == AssetReference::Kind::impulseResponse ? Quendral::impulseResponseFolder()
                                                                         : Quendral::factorySampleFolder();
        if (const auto f = childNamed (first, name); isRegularFile (f))
            return f;
    }

    if (baseFolder.isDirectory())
    {
        if (relativePath.isNotEmpty())
            if (const auto f = childFromRelativePath (baseFolder, relativePath); isRegularFile (f))
                return f;

        if (name.isNotEmpty())
        {
            if (const auto f = childNamed (baseFolder, name); isRegularFile (f))
                return f;
            if (const auto f = childNamed (baseFolder.getChildFile (kindFolderName (kind)), name);
                isRegularFile (f))
                return f;
        }
    }

    // The factory roots are searched by relative path alone; unlike in resolve, there is no
    // attempt by name.
    if (relativePath.isNotEmpty())
        for (const auto& factoryRoot : factoryContentRoots())
            if (const auto f = childFromRelativePath (factoryRoot, relativePath); isRegularFile (f))
                return f;

    return {};
}

AssetReference ContentLibrary::referenceForCatalogueItem (const FactoryImpulseResponse& entry) const
{
    const auto file = resolveCatalogueItem (entry.factoryRelativePath, entry.downloadFileName, entry.kind);

    // The lookup answers with the empty file when nothing was found, and isRegularFile is false
    // for that.
    if (isRegularFile (file))
    {
        auto ref = AssetReference::fromFile (file, entry.kind, entry.id, {});
        // A factory path that fromFile has set is kept; the catalogue's own path only fills a gap.
        if (ref.factoryRelativePath.isEmpty())
            ref.factoryRelativePath = entry.factoryRelativePath;
        return ref;
    }

    // Without a file there is nothing to measure or hash, so only the catalogue's data goes in.
    // The path and the name still give resolve something to search by once the content has been
    // installed.
    AssetReference ref;
    ref.kind = entry.kind;
    ref.contentId = entry.id;
    ref.factoryRelativePath = entry.factoryRelativePath;
    ref.fileName = entry.downloadFileName;
    return ref;
}
} // namespace Quendral
