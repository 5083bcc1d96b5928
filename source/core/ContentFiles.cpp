/*
 * Walks folder trees and creates new files, judging paths by their resolved form. Both public
 * visitors enter through walkFrom, which checks the start folder and sets up the state that walk
 * shares across its recursion: the real folders already seen, the chain of folders now open, and
 * the flag raised when a visitor returns false. The writer fills a temporary sibling first and
 * gives it the final name only once the byte counts agree.
 */
#include "core/ContentFiles.h"

#include <algorithm>
#include <set>
#include <vector>

#if !JUCE_WINDOWS
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Quendral
{
namespace
{
bool isSameOrBelow (const juce::String& path, const juce::String& root)
{
    // The added slash keeps siblings with a common prefix apart: /a/bc starts with /a/b but does
    // not lie below it.
    return path == root || path.startsWith (root.endsWithChar ('/') ? root : root + "/");
}

// Deeper than any content tree a person builds; a walk this deep is a loop the link test missed.
constexpr int maxWalkDepth = 48;

// Visits the regular files that match the wildcard, or with foldersOnly the folders it walks into.
void walk (const juce::File& folder, const juce::String& realFolder, int depth, bool recursive,
           bool foldersOnly, const juce::String& wildcard, std::set<juce::String>& visited,
           std::vector<juce::String>& onWalk, const std::function<bool (const juce::File&)>& visit,
           bool& stopped)
{
    // The chain runs from the start folder down to this one. The loop leaves with break, not
    // return, so that the matching pop_back runs on the early ways out too.
    onWalk.push_back (realFolder);

    for (const auto& entry :
         juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        // When a nested call raises the flag, each outer level sees it here at its next entry and
        // unwinds.
        if (stopped)
            break;

        const auto file = entry.getFile();

        if (entry.isDirectory())
        {
            // The start folder has depth 0, so the deepest folder entered has depth 47.
            if (!recursive || depth + 1 >= maxWalkDepth)
                continue;

            // An empty result means the entry cannot be resolved, such as a dangling link. A
            // folder reached earlier by another path is skipped, so two links to it yield its
            // files once.
            const auto real = resolvedPath (file);
            if (real.isEmpty() || visited.count (real) > 0)
                continue;

            // A link to a folder on the walk, or to one above it, would walk the same files again.
            const bool leadsBack = std::any_of (onWalk.begin(), onWalk.end(),
                                                [&real] (const auto& p) { return isSameOrBelow (p, real); });
            if (leadsBack)
                continue;

            visited.insert (real);

            if (foldersOnly && !visit (file))
            {
                stopped = true;
                break;
            }

            walk (file, real, depth + 1, recursive, foldersOnly, wildcard, visited, onWalk, visit, stopped);
            continue;
        }

        // The cheap name test comes first, so only matching names cost a file system query.
        if (!foldersOnly && file.getFileName().matchesWildcard (wildcard, true) && isRegularFile (file) &&
            !visit (file))
            stopped = true;
    }

    onWalk.pop_back();
}
} // namespace

bool isRegularFile (const juce::File& file)
{
    if (file == juce::File())
        return false;

#if JUCE_WINDOWS
    return file.existsAsFile();
#else
    struct stat info
    {
    };
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
#endif
}

bool isAbsolutePathHere (const juce::String& path)
{
#if JUCE_WINDOWS
    return juce::File::isAbsolutePath (path);
#else
    return path.startsWithChar ('/');
#endif
}

juce::String resolvedPath (const juce::File& file)
{
    if (file == juce::File())
        return {};

#if JUCE_WINDOWS
    return file.exists() ? file.getFullPathName() : juce::String();
#else
    char resolved[PATH_MAX];
    if (::realpath (file.getFullPathName().toRawUTF8(), resolved) == nullptr)
        return {};
    return juce::String::fromUTF8 (resolved);
#endif
}

bool staysInside (const juce::File& candidate, const juce::File& root)
{
    const auto realRoot = resolvedPath (root);
    if (realRoot.isEmpty())
        return true; // nothing exists below a missing root, so nothing can lead out of it

    // Climbs until something exists: with root /r and candidate /r/x/y/f.wav, where only /r/x is
    // present, /r/x is resolved and compared. The length test ends the climb above the root.
    for (auto f = candidate; f.getFullPathName().length() >= root.getFullPathName().length();
         f = f.getParentDirectory())
    {
        if (const auto real = resolvedPath (f); real.isNotEmpty())
            return isSameOrBelow (real, realRoot);

        if (f == f.getParentDirectory())
            break;
    }
    return true;
}

bool writeNewFile (const juce::File& target, juce::InputStream& source, juce::int64 maxBytes,
                   juce::int64 expectedBytes)
{
    const auto parent = target.getParentDirectory();
    // The link test is separate because exists follows links and reports a dangling one as absent.
    if (target.exists() || target.isSymbolicLink() || !parent.isDirectory())
        return false;

    // The temporary lies in the target's own folder, so linking or moving it stays within one file
    // system.
    const auto temp =
        parent.getChildFile ("." + target.getFileName() + ".part").getNonexistentSibling (false);

    // The inner block closes the stream before the file is deleted, linked or moved.
    bool written = false;
    {
        juce::FileOutputStream out (temp);
        if (out.failedToOpen())
            return false;

        juce::HeapBlock<char> buffer (65536);
        juce::int64 total = 0;
        bool tooLarge = false;

        for (;;)
        {
            const int n = source.read (buffer, 65536);
            if (n <= 0)
                break;

            // The sum is tested before the write, so at most maxBytes reach the disk.
            total += n;
            if (total > maxBytes)
            {
                tooLarge = true;
                break;
            }
            if (!out.write (buffer, (size_t) n))
                break;
        }

        out.flush();
        // A failed write leaves the loop with total already advanced, so the position no longer
        // matches it. A negative expectedBytes switches the length comparison off.
        written = !tooLarge && out.getStatus().wasOk() && out.getPosition() == total &&
                  (expectedBytes < 0 || total == expectedBytes);
    }

    if (!written)
    {
        temp.deleteFile();
        return false;
    }

#if !JUCE_WINDOWS
    // link() refuses an existing name, so a file that appeared meanwhile is never replaced.
    if (::link (temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
    {
        // Both names refer to the same data now, so removing the temporary leaves target intact.
        temp.deleteFile();
        return true;
    }

    if (errno == EEXIST)
    {
        temp.deleteFile();
        return false;
    }
#endif

    // File systems without hard links.
    if (target.exists() || !temp.moveFileTo (target))
    {
        temp.deleteFile();
        return false;
    }
    return true;
}

namespace
{
void walkFrom (const juce::File& folder, bool recursive, bool foldersOnly, const juce::String& wildcard,
               const std::function<bool (const juce::File&)>& visit)
{
    const auto real = resolvedPath (folder);
    if (real.isEmpty() || !folder.isDirectory() || visit == nullptr)
        return;

    std::set<juce::String> visited { real };
    std::vector<juce::String> onWalk;
    bool stopped = false;
    walk (folder, real, 0, recursive, foldersOnly, wildcard, visited, onWalk, visit, stopped);
}
} // namespace

void forEachFileBelow (const juce::File& folder, bool recursive, const juce::String& wildcard,
                       const std::function<bool (const juce::File&)>& visit)
{
    walkFrom (folder, recursive, false, wildcard, visit);
}

void forEachFolderBelow (const juce::File& folder, const std::function<bool (const juce::File&)>& visit)
{
    // The folder passed in is not itself visited, only those found below it.
    walkFrom (folder, true, true, "*", visit);
}
} // namespace Quendral
