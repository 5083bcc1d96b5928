/*
 * Finds a manual on disk and forms file addresses. A copy installed near the executable wins;
 * otherwise the data held in Source is written to a folder and reused on later calls while the
 * contents still match. The overloads with fewer arguments fill in the running executable and a
 * per-user folder. An empty File means that no manual could be provided.
 */
#include "services/ManualFile.h"

#include <juce_cryptography/juce_cryptography.h>

namespace Quendral::Manual
{
juce::File productDataFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Talvenmirrowick Audio")
        .getChildFile ("Quendral");
}

juce::File findInstalledManual (const juce::String& fileName, const juce::File& executable)
{
    if (fileName.isEmpty() || executable == juce::File())
        return {};

    const auto folder = executable.getParentDirectory();
    // For /opt/q/bin/app the folders tried are /opt/q/Resources,
    // /opt/q/bin/app/Contents/Resources, /opt/q/bin/Resources and /opt/q/bin, in that order. The
    // second can only match when the executable path is itself a folder.
    const juce::File candidates[] = {
        folder.getSiblingFile ("Resources").getChildFile (fileName),
        executable.getChildFile ("Contents").getChildFile ("Resources").getChildFile (fileName),
        folder.getChildFile ("Resources").getChildFile (fileName), folder.getChildFile (fileName)
    };

    for (const auto& candidate : candidates)
        if (candidate.existsAsFile())
            return candidate;

    return {};
}

juce::File findInstalledManual (const juce::String& fileName)
{
    return findInstalledManual (fileName, juce::File::getSpecialLocation (juce::File::currentExecutableFile));
}

juce::File resolveManualFile (const Source& source, const juce::File& executable,
                              const juce::File& extractFolder)
{
    if (auto installed = findInstalledManual (source.fileName, executable); installed != juce::File())
        return installed;

    // A default File has an empty path, which is not absolute, so it is refused here before
    // anything is written.
    if (source.data == nullptr || source.size == 0 || source.fileName.isEmpty() ||
        !juce::File::isAbsolutePath (extractFolder.getFullPathName()))
        return {};

    const auto target = extractFolder.getChildFile (source.fileName);

    // Equal size is not enough: a new version's manual may have the old one's length.
    if (target.existsAsFile() && (size_t) target.getSize() == source.size)
    {
        // Hashing is reached only when the sizes agree. The stream closes at the end of this
        // block, before the file may be replaced.
        juce::FileInputStream stream (target);

        if (stream.openedOk() && juce::SHA256 (stream) == juce::SHA256 (source.data, source.size))
            return target;
    }

    if (!extractFolder.createDirectory())
        return {};

    // The data goes to a hidden file beside the target and then takes its place, so a failed write
    // leaves an earlier copy as it was.
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

    if (!temporary.getFile().replaceWithData (source.data, source.size) ||
        !temporary.overwriteTargetFileWithTemporary())
        return {};

    return target;
}

juce::File resolveManualFile (const Source& source)
{
    return resolveManualFile (source, juce::File::getSpecialLocation (juce::File::currentExecutableFile),
                              productDataFolder().getChildFile ("Manual"));
}

juce::String toFileUrl (const juce::File& file)
{
    const auto pieces =
        juce::StringArray::fromTokens (file.getFullPathName().replaceCharacter ('\\', '/'), "/", {});
    juce::StringArray escaped;

    for (int i = 0; i < pieces.size(); ++i)
    {
        const auto& piece = pieces[i];

        // A drive such as "C:" keeps its colon; in later pieces a colon becomes %3A.
        if (i == 0 && piece.containsChar (':'))
        {
            escaped.add (piece);
            continue;
        }

        juce::String out;

        // Works on UTF-8 bytes, so one accented letter can give two escapes: é becomes %C3%A9.
        for (const char* p = piece.toRawUTF8(); *p != 0; ++p)
        {
            const auto byte = (unsigned char) *p;

            if (byte < 0x80 && juce::CharacterFunctions::isLetterOrDigit ((char) byte))
                out << (char) byte;
            else if (juce::String (",$_-.*!'()").containsChar ((juce::juce_wchar) byte))
                out << (char) byte;
            else
                out << "%" << juce::String::toHexString ((int) byte).paddedLeft ('0', 2).toUpperCase();
        }

        escaped.add (out);
    }

    auto joined = escaped.joinIntoString ("/");

    // "/home/a b" splits into an empty piece, "home" and "a b", and joins as "/home/a%20b"; the
    // leading slash goes because the prefix below already ends in one.
    while (joined.startsWithChar ('/'))
        joined = joined.substring (1);

    return "file:///" + joined;
}
} // namespace Quendral::Manual
