#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace Quendral
{
// File-system helpers of the content code that keep hostile or broken content from hanging the
// program or writing where it should not.

// True for a regular file (after following symbolic links); devices, pipes and folders are not
// content, and reading them could block or never end.
bool isRegularFile (const juce::File& file);

// Whether a stored path is absolute on this platform: a Windows path read on Linux is not, and
// must not be taken relative to the working folder.
bool isAbsolutePathHere (const juce::String& path);

// The path with every symbolic link and ".." resolved, or empty when it does not exist.
juce::String resolvedPath (const juce::File& file);

// Whether the deepest existing part of candidate, with its links resolved, lies in root.
bool staysInside (const juce::File& candidate, const juce::File& root);

// Writes the stream into target only when target does not exist yet, through a temporary
// sibling, so a half-written or replaced file never appears. Fails when the stream holds more
// than maxBytes or, with a known expected length, a different number of bytes.
bool writeNewFile (const juce::File& target, juce::InputStream& source, juce::int64 maxBytes,
                   juce::int64 expectedBytes = -1);

// Visits every regular file below folder whose name matches the wildcard (case ignored), in
// the order the directory walk yields them, until visit returns false. Symbolic links to folders
// are followed unless they lead back into a folder already on the walk or above it.
void forEachFileBelow (const juce::File& folder, bool recursive, const juce::String& wildcard,
                       const std::function<bool (const juce::File&)>& visit);

// Visits every folder below folder (any depth, hidden ones too), each real folder once, parents
// before their children, until visit returns false; links are followed as forEachFileBelow does.
void forEachFolderBelow (const juce::File& folder, const std::function<bool (const juce::File&)>& visit);
} // namespace Quendral
