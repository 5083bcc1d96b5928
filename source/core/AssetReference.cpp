/*
 * Describes a file by paths, size and digest, carries that description through a value tree, and
 * checks a candidate file against it. Recording and checking share one digest routine, so both
 * hash the same way. Stored paths may come from another system or a damaged project, so they are
 * split and rebuilt piece by piece below a given root, and the empty file means that no acceptable
 * path came out. The code keeps no changing state; results depend on the arguments, the disk and
 * the content root.
 */
#include "core/AssetReference.h"

#include "core/ContentFiles.h"
#include "core/ContentLibrary.h"

#include <juce_cryptography/juce_cryptography.h>

namespace Quendral
{
namespace
{
// These names are the stored format, used for both writing and reading. Renaming one makes saved
// references read back with that field empty.
const juce::Identifier kindId ("kind"), contentIdId ("contentId"),
    factoryRelativePathId ("factoryRelativePath"), userRelativePathId ("userRelativePath"),
    absolutePathId ("absolutePath"), fileNameId ("fileName"), sha256Id ("sha256"), fileSizeId ("fileSize");
} // namespace

//==============================================================================
juce::ValueTree AssetReference::toValueTree (const juce::Identifier& type) const
{
    juce::ValueTree tree (type);
    // The kind is stored as a word, so saved data does not depend on the enum's numbers.
    tree.setProperty (kindId, kind == Kind::impulseResponse ? "impulseResponse" : "sample", nullptr);
    tree.setProperty (contentIdId, contentId, nullptr);
    tree.setProperty (factoryRelativePathId, factoryRelativePath, nullptr);
    tree.setProperty (userRelativePathId, userRelativePath, nullptr);
    tree.setProperty (absolutePathId, absolutePath, nullptr);
    tree.setProperty (fileNameId, fileName, nullptr);
    tree.setProperty (sha256Id, sha256, nullptr);
    tree.setProperty (fileSizeId, fileSize, nullptr);
    return tree;
}

// Never fails: an invalid tree gives a default reference, a missing property an empty field, and
// any kind other than "impulseResponse", in either case, becomes a sample.
AssetReference AssetReference::fromValueTree (const juce::ValueTree& tree)
{
    AssetReference ref;
    if (!tree.isValid())
        return ref;

    ref.kind = tree.getProperty (kindId).toString().equalsIgnoreCase ("impulseResponse")
                   ? Kind::impulseResponse
                   : Kind::sample;
    ref.contentId = tree.getProperty (contentIdId).toString();
    ref.factoryRelativePath = tree.getProperty (factoryRelativePathId).toString();
    ref.userRelativePath = tree.getProperty (userRelativePathId).toString();
    ref.absolutePath = tree.getProperty (absolutePathId).toString();
    ref.fileName = tree.getProperty (fileNameId).toString();
    ref.sha256 = tree.getProperty (sha256Id).toString();

    // From XML the size arrives as text; a value that is not a plain integer is not a size.
    const auto& size = tree.getProperty (fileSizeId);
    // " 1024 " gives 1024, while "12kB" or "1e6" gives 0, which later counts as no recorded size.
    // A missing property matches neither branch and also leaves 0.
    if (size.isString())
        ref.fileSize =
            size.toString().trim().containsOnly ("+-0123456789") ? size.toString().getLargeIntValue() : 0;
    else if (size.isInt() || size.isInt64() || size.isDouble() || size.isBool())
        ref.fileSize = (juce::int64) size;

    return ref;
}

AssetReference AssetReference::fromFile (const juce::File& file, Kind kind, const juce::String& contentId,
                                         const juce::String& digestHint)
{
    AssetReference ref;
    ref.kind = kind;
    ref.contentId = contentId;

    if (!isRegularFile (file))
        return ref;

    ref.absolutePath = file.getFullPathName();
    ref.fileName = file.getFileName();
    ref.fileSize = file.getSize();
    // Empty for a file outside the content root, which then leaves the absolute path and the name
    // to find it by.
    ref.factoryRelativePath = relativePathInContentRoot (file);
    ref.userRelativePath = ref.factoryRelativePath;
    // Hashing reads the whole file, so a caller that already knows the digest can pass it in. The
    // hint is stored as given, without comparing it to the file.
    ref.sha256 = digestHint.isNotEmpty() ? digestHint : sha256OfFile (file);
    return ref;
}

// Strict comparison of the recorded text: digests that differ only in case are unequal here,
// although verifyReferencedFile accepts either.
bool AssetReference::operator== (const AssetReference& other) const noexcept
{
    return kind == other.kind && contentId == other.contentId &&
           factoryRelativePath == other.factoryRelativePath && userRelativePath == other.userRelativePath &&
           absolutePath == other.absolutePath && fileName == other.fileName && sha256 == other.sha256 &&
           fileSize == other.fileSize;
}

//==============================================================================
juce::String relativePathInContentRoot (const juce::File& file)
{
    // File::isAChildOf follows the platform: names differ by case on Linux, so a folder spelt
    // "documents" is not the content root even if "Documents" is.
    const auto root = contentRootFolder();
    if (!file.isAChildOf (root))
        return {};

    // JUCE returns the platform's own separators, so a path recorded on Windows is turned to '/'
    // before it is stored.
    return normaliseRelativePath (file.getRelativePathFrom (root));
}

juce::String normaliseRelativePath (const juce::String& path)
{
    // "\Kits\kick.wav" becomes "Kits/kick.wav". Pieces such as ".." stay in; childFromRelativePath
    // deals with them.
    auto result = path.replaceCharacter ('\\', '/');
    while (result.startsWithChar ('/'))
        result = result.substring (1);
    return result;
}

juce::File childNamed (const juce::File& root, const juce::String& name)
{
    // The trailing separator is trimmed below so that a root of "/" gives "/name" and not
    // "//name".
    if (root == juce::File() || name.isEmpty())
        return root;

    // Built without parsing, so a '~' or ".." in the name stays a plain name.
    return juce::File::createFileWithoutCheckingPath (root.getFullPathName().trimCharactersAtEnd ("/") + "/" +
                                                      name);
}

// "../Kits//./kick.wav" gives root/Kits/kick.wav: ".." is skipped, not followed upwards. A path
// with no usable piece gives the root itself, so callers that need a file must check for one.
juce::File childFromRelativePath (const juce::File& root, const juce::String& relativePath)
{
    auto result = root;

    for (const auto& piece : juce::StringArray::fromTokens (normaliseRelativePath (relativePath), "/", {}))
    {
        if (piece.isEmpty() || piece == "." || piece == "..")
            continue;

        // JUCE would read a leading '~' as a home folder: such a path is refused outright.
        if (piece.startsWithChar ('~'))
            return {};

        result = childNamed (result, piece);
    }

    // The text alone cannot climb out by now, but a link on disk can, hence a check on the
    // finished path. The root itself is exempt.
    if (result != root && !staysInside (result, root))
        return {};

    return result;
}

juce::String bareFileName (const juce::String& nameOrPath)
{
    // "C:\Kits\snare.wav" gives "snare.wav", a name without separators is kept whole, and "Kits/"
    // gives an empty string.
    const auto name = nameOrPath.replaceCharacter ('\\', '/').fromLastOccurrenceOf ("/", false, false);
    return name == "." || name == ".." ? juce::String() : name;
}

juce::String sha256OfFile (const juce::File& file)
{
    if (!isRegularFile (file))
        return {};

    juce::FileInputStream input (file);
    if (input.failedToOpen())
        return {};

    // Reads only the bytes the file says it has, so a file that never ends cannot stall; JUCE
    // hashes an unreadable stream to all zeros, so only a digest of every byte read counts.
    const auto expected = input.getTotalLength();
    juce::SHA256 digest (input, expected);
    if (input.getPosition() != expected)
        return {};

    // An empty file still has a digest, so an empty result always means that the file could not be
    // hashed.
    return digest.toHexString();
}

bool verifyReferencedFile (const juce::File& file, const AssetReference& reference, bool checkDigest)
{
    if (!isRegularFile (file))
        return false;

    // The size is compared first because it costs far less than hashing, and a mismatch already
    // settles the answer.
    if (reference.fileSize >= 1 && reference.fileSize != file.getSize())
        return false;

    if (checkDigest && reference.sha256.isNotEmpty())
    {
        const auto actual = sha256OfFile (file);
        // A file that cannot be hashed counts as a mismatch. The recorded digest is trimmed
        // because it may carry stray spaces from stored text.
        return actual.isNotEmpty() && actual.equalsIgnoreCase (reference.sha256.trim());
    }

    // Reached without a digest comparison, so with no recorded size either, any regular file
    // passes.
    return true;
}
} // namespace Quendral
