#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

namespace Quendral
{
// A portable reference to a sample or impulse-response file, found again on another machine
// by content folder, earlier names, size and digest. Stored in the state block as a value tree
// and in presets as the same tree written as XML attributes.
struct AssetReference
{
    enum class Kind : juce::int32
    {
        sample = 0,
        impulseResponse = 1
    };

    Kind kind = Kind::sample;
    juce::String contentId;
    juce::String factoryRelativePath;
    juce::String userRelativePath;
    juce::String absolutePath;
    juce::String fileName;
    juce::String sha256;
    juce::int64 fileSize = 0; // 0 or less: not recorded, never compared

    // The digest and size alone do not make a reference.
    bool isEmpty() const noexcept
    {
        return contentId.isEmpty() && factoryRelativePath.isEmpty() && userRelativePath.isEmpty() &&
               absolutePath.isEmpty() && fileName.isEmpty();
    }

    juce::ValueTree toValueTree (const juce::Identifier& type) const;
    static AssetReference fromValueTree (const juce::ValueTree& tree);

    // Records everything known about an existing regular file; for anything else only the kind
    // and content id are set. An empty digest hint means the digest is computed now.
    static AssetReference fromFile (const juce::File& file, Kind kind, const juce::String& contentId,
                                    const juce::String& digestHint);

    bool operator== (const AssetReference& other) const noexcept;
    bool operator!= (const AssetReference& other) const noexcept { return !operator== (other); }
};

// The file's path below the content root, or empty when it lies elsewhere.
juce::String relativePathInContentRoot (const juce::File& file);

// Backslashes become '/', leading separators go.
juce::String normaliseRelativePath (const juce::String& path);

// Descends from root one piece at a time, dropping empty, "." and ".." pieces. A path that would
// still leave the root (a piece starting with '~', or a symbolic link leading out) gives the
// empty file.
juce::File childFromRelativePath (const juce::File& root, const juce::String& relativePath);

// root / name, with the name taken literally: never re-read as a path.
juce::File childNamed (const juce::File& root, const juce::String& name);

// The last piece of a stored name or path, split at both separators; empty for "." and "..".
juce::String bareFileName (const juce::String& nameOrPath);

// Lower-case hex SHA-256 of the whole file, or empty when it is not a readable regular file.
juce::String sha256OfFile (const juce::File& file);

// Exists as a regular file, its size matches a recorded size, and with checkDigest a recorded
// digest matches (ignoring case).
bool verifyReferencedFile (const juce::File& file, const AssetReference& reference, bool checkDigest);
} // namespace Quendral
