/*
 * Exercises the content folders on real files: where they lie, how older content is copied into
 * them, how an archive is unpacked, and what the first processor of a process installs. The file
 * tests start from freshFolder, act through the library call, then compare texts or the sorted
 * listing from namesBelow. Archives are assembled in memory by buildZip, so an entry can
 * contradict its own header. The last two tests are a pair: the second runs this same program as a
 * child with only the first selected, and passes the home folder in an environment variable.
 */
#include "core/ContentFiles.h"
#include "core/ContentLibrary.h"
#include "core/EmbeddedResources.h"
#include "core/QuendralAudioProcessor.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/stat.h>

namespace
{
using quendral::test::TempHome;

// Compared with the whole marker file, so the CR LF at the end counts as well.
const char* const markerText = "Content from earlier Quendral folders was copied here once.\r\n";

// Creates the missing parent folders first, so a test can name a nested path such as
// Bass/B.qdpreset in one call. Returns the file that was written.
juce::File write (const juce::File& file, const juce::String& content)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText (content);
    return file;
}

// Empties the folder before handing it out, so a listing of its contents shows only what the
// current test put there.
juce::File freshFolder (const juce::String& name)
{
    auto folder = TempHome::processHome().getChildFile (name);
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}

//==============================================================================
// A zip written byte by byte, so that entries can say what a hostile archive says.
struct RawZipEntry
{
    juce::String name;
    juce::MemoryBlock data; // as stored
    // Only selects the method number in the headers. buildZip writes data as it stands, so a
    // deflated entry must arrive already compressed.
    bool deflated = false;
    juce::int64 claimedSize = -1; // uncompressed size in the headers; -1: the real one
    // Marks the entry as a link in its Unix mode; the bytes in data are then the link's target
    // path.
    bool symbolicLink = false;
};

// The length is taken in UTF-8 bytes without a terminating zero, so the entry holds exactly the
// text. The remaining fields keep their defaults: not compressed, true size, ordinary file.
RawZipEntry stored (const juce::String& name, const juce::String& text)
{
    return { name, juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()) };
}

RawZipEntry deflatedZeros (const juce::String& name, size_t realSize, juce::int64 claimedSize)
{
    // The inner block ends the compressor's life before the bytes are collected. Its destructor
    // flushes the last of the stream, and without that the entry would be cut short.
    juce::MemoryOutputStream compressed;
    {
        // Raw window bits leave out the zlib header and checksum, because a zip entry holds a bare
        // deflate stream.
        juce::GZIPCompressorOutputStream zip (compressed, 9, juce::GZIPCompressorOutputStream::windowBitsRaw);
        juce::HeapBlock<char> zeros (realSize, true);
        zip.write (zeros, realSize);
    }
    return { name, compressed.getMemoryBlock(), true, claimedSize };
}

// Builds the archive in one pass with two streams. Each entry's local header and data go to out
// while its central header goes to directory, which is appended at the end and followed by the
// closing record.
juce::MemoryBlock buildZip (const std::vector<RawZipEntry>& entries)
{
    juce::MemoryOutputStream out, directory;

    for (const auto& e : entries)
    {
        // Taken before the local header is written, because the central header has to point at the
        // start of that header and not at the data.
        const auto offset = (juce::uint32) out.getPosition();
        const auto size = (juce::uint32) e.data.getSize();
        // A negative claim puts the stored byte count into both size fields. A claim of 1000 puts
        // 1000 into the uncompressed size and leaves the compressed size true, so the data can
        // still be located.
        const auto claimed = (juce::uint32) (e.claimedSize >= 0 ? e.claimedSize : (juce::int64) size);
        const auto nameBytes = e.name.getNumBytesAsUTF8();

        // Both header kinds share the run of fields from the needed version to the extra-field
        // length. The central one adds its maker in front, and the comment length, disk,
        // attributes and offset behind, so the order of these writes is the file format itself.
        const auto header = [&] (juce::MemoryOutputStream& s, bool central)
        {
            s.writeInt (central ? 0x02014b50 : 0x04034b50);
            if (central)
                s.writeShort ((short) 0x0314); // made on Unix
            s.writeShort (20);
            s.writeShort (0);
            // Method 8 is deflate and 0 is stored, as the zip format defines them.
            s.writeShort (e.deflated ? 8 : 0);
            s.writeShort (0);
            s.writeShort (0x5a21);
            s.writeInt (0); // CRC, which the reader does not check
            s.writeInt ((int) size);
            s.writeInt ((int) claimed);
            s.writeShort ((short) nameBytes);
            s.writeShort (0);
            if (central)
            {
                s.writeShort (0);
                s.writeShort (0);
                s.writeShort (0);
                // The upper 16 bits of the external attributes carry the Unix mode: 0xA1FF is
                // octal 120777, a symbolic link, and 0x81A4 is octal 100644, an ordinary file.
                s.writeInt ((int) ((e.symbolicLink ? 0xA1FFu : 0x81A4u) << 16));
                s.writeInt ((int) offset);
            }
            s.write (e.name.toRawUTF8(), nameBytes);
        };

        header (out, false);
        out.write (e.data.getData(), e.data.getSize());
        header (directory, true);
    }

    // Read after the last entry's data and before the directory is appended, so it is exactly
    // where the directory starts.
    const auto directoryOffset = (int) out.getPosition();
    out.write (directory.getData(), directory.getDataSize());
    // The end record takes 22 bytes. The entry count appears twice, for this disk and for the
    // whole archive, and the final zero says that no archive comment follows.
    out.writeInt (0x06054b50);
    out.writeShort (0);
    out.writeShort (0);
    out.writeShort ((short) entries.size());
    out.writeShort ((short) entries.size());
    out.writeInt ((int) directory.getDataSize());
    out.writeInt (directoryOffset);
    out.writeShort (0);
    return out.getMemoryBlock();
}

// Returns the number of files newly written. Entries that are refused or already present are not
// counted, which is what the tests rely on.
int extract (const juce::MemoryBlock& zip, const juce::File& folder)
{
    return Quendral::extractArchiveWithoutOverwriting (zip.getData(), zip.getSize(), folder);
}

// Lists files and folders at every depth by relative path. A link appears under its own name but
// is not entered, so a link to a parent folder cannot make the walk endless. The sort makes the
// result independent of directory order, and case counts in it.
juce::StringArray namesBelow (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (
             folder, true, "*", juce::File::findFilesAndDirectories, juce::File::FollowSymlinks::no))
        names.add (entry.getFile().getRelativePathFrom (folder));
    names.sort (false);
    return names;
}

//==============================================================================
TEST (ContentFolders, LieUnderTheDocumentsFolder)
{
    const auto docs = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    const auto root = docs.getChildFile ("Talvenmirrowick Audio/Quendral");
    // Checked before the folders are compared: the documents folder must lie in the temporary
    // home, or the tests would be working on the real one.
    ASSERT_TRUE (docs.isAChildOf (TempHome::processHome()));

    const std::pair<juce::File, const char*> folders[] = {
        { Quendral::contentRootFolder(), "" },
        { Quendral::factoryPresetFolder(), "Presets/Vanta/Factory" },
        { Quendral::packPresetFolder(), "Presets/Vanta/Packs" },
        { Quendral::userPresetFolder(), "Presets/Vanta/User" },
        { Quendral::impulseResponseFolder(), "Impulse Responses" },
        { Quendral::factorySampleFolder(), "Factory Samples" },
        { Quendral::userSampleFolder(), "Samples" },
        { Quendral::midiMapFolder(), "MIDI Maps/Vanta" },
        { Quendral::colourPresetFolder(), "Colour Presets/Vanta" },
    };
    // An empty relative path in the table stands for the content root itself.
    for (const auto& [folder, relative] : folders)
        EXPECT_EQ (folder, juce::String (relative).isEmpty() ? root : root.getChildFile (relative))
            << relative;

    // The order is part of the check. The two shared system folders come first, and the Quendral
    // folder directly under Documents comes last; that one is not the content root tested above.
    const auto roots = Quendral::factoryContentRoots();
    ASSERT_EQ (roots.size(), 3);
    EXPECT_EQ (roots[0], juce::File ("/usr/share/Quendral/Factory Content"));
    EXPECT_EQ (roots[1], juce::File ("/usr/share/Quendral Orrin/Factory Content"));
    EXPECT_EQ (roots[2], docs.getChildFile ("Quendral"));

    EXPECT_EQ (Quendral::editorSizeFile ("Quendral"),
               TempHome::appData().getChildFile ("Talvenmirrowick/Quendral/editor-size.txt"));

    // The library's own getters must agree with the free functions, so code using either one
    // reaches the same folders.
    Quendral::ContentLibrary library (juce::StringArray {});
    EXPECT_EQ (library.getContentRoot(), root);
    EXPECT_EQ (library.getUserPresetFolder(), Quendral::userPresetFolder());
    EXPECT_EQ (library.getImpulseResponseFolder(), Quendral::impulseResponseFolder());
}

TEST (ContentFolders, SetUpCreatesTheFoldersAndMarkers)
{
    Quendral::ensureContentFolders();

    for (const auto& folder :
         { Quendral::factoryPresetFolder(), Quendral::packPresetFolder(), Quendral::userPresetFolder(),
           Quendral::impulseResponseFolder(), Quendral::factorySampleFolder(), Quendral::userSampleFolder(),
           Quendral::midiMapFolder(), Quendral::colourPresetFolder() })
        EXPECT_TRUE (folder.isDirectory()) << folder.getFullPathName();

    // The marker is checked in three of the eight folders, those for the user's presets, the MIDI
    // maps and the colour presets.
    for (const auto& folder :
         { Quendral::userPresetFolder(), Quendral::midiMapFolder(), Quendral::colourPresetFolder() })
        EXPECT_EQ (folder.getChildFile (".migrated").loadFileAsString(), markerText)
            << folder.getFullPathName();
}

//==============================================================================
TEST (ContentMigration, CopiesOnceWithoutOverwriting)
{
    const auto base = freshFolder ("migration");
    const auto source = base.getChildFile ("old");
    const auto destination = base.getChildFile ("new");

    // The files cover separate rules: A exists on both sides, B sits in a subfolder, notes.txt
    // does not match the pattern, and Shouting has its extension in capitals.
    write (source.getChildFile ("A.qdpreset"), "a from old");
    write (source.getChildFile ("Bass/B.qdpreset"), "b from old");
    write (source.getChildFile ("Bass/notes.txt"), "not a preset");
    write (source.getChildFile ("Shouting.QDPRESET"), "case");
    write (destination.getChildFile ("A.qdpreset"), "a edited by the user");

    Quendral::migrateContentFolder (source, destination, "*.qdpreset", true);

    EXPECT_EQ (destination.getChildFile ("A.qdpreset").loadFileAsString(), "a edited by the user");
    EXPECT_EQ (destination.getChildFile ("Bass/B.qdpreset").loadFileAsString(), "b from old");
    EXPECT_EQ (destination.getChildFile ("Shouting.QDPRESET").loadFileAsString(), "case");
    EXPECT_FALSE (destination.getChildFile ("Bass/notes.txt").exists());
    EXPECT_EQ (destination.getChildFile (".migrated").loadFileAsString(), markerText);
    EXPECT_TRUE (source.getChildFile ("A.qdpreset").existsAsFile()); // copied, never moved

    // Marked: a second run copies nothing new.
    write (source.getChildFile ("C.qdpreset"), "later");
    Quendral::migrateContentFolder (source, destination, "*.qdpreset", true);
    EXPECT_FALSE (destination.getChildFile ("C.qdpreset").exists());

    // Without the marker it runs again, filling in only what is missing.
    destination.getChildFile ("Bass/B.qdpreset").deleteFile();
    // With B and the marker both gone, the next run has to restore B and bring C along, while the
    // edited A still keeps its text.
    destination.getChildFile (".migrated").deleteFile();
    Quendral::migrateContentFolder (source, destination, "*.qdpreset", true);
    EXPECT_EQ (destination.getChildFile ("C.qdpreset").loadFileAsString(), "later");
    EXPECT_EQ (destination.getChildFile ("Bass/B.qdpreset").loadFileAsString(), "b from old");
    EXPECT_EQ (destination.getChildFile ("A.qdpreset").loadFileAsString(), "a edited by the user");
}

TEST (ContentMigration, TopLevelOnlyAndMissingSources)
{
    const auto base = freshFolder ("migration-flat");
    write (base.getChildFile ("old/Map.qdmidimap"), "map");
    write (base.getChildFile ("old/Vanta/Deep.qdmidimap"), "deep");

    // The last argument switches off the descent into subfolders. Map.qdmidimap is copied,
    // Deep.qdmidimap is not, and not even an empty Vanta folder may appear.
    Quendral::migrateContentFolder (base.getChildFile ("old"), base.getChildFile ("new"), "*.qdmidimap",
                                    false);
    EXPECT_TRUE (base.getChildFile ("new/Map.qdmidimap").existsAsFile());
    EXPECT_FALSE (base.getChildFile ("new/Vanta").exists());

    // A missing source still marks the destination.
    Quendral::migrateContentFolder (base.getChildFile ("absent"), base.getChildFile ("other"), "*.qdcolours",
                                    false);
    EXPECT_EQ (base.getChildFile ("other/.migrated").loadFileAsString(), markerText);
}

// The source holds one ordinary preset among things that could hang or trap a copy. A reader that
// opens the named pipe waits for a writer that never comes, so the pipe matches the pattern on
// purpose.
TEST (ContentMigration, PipesAndLinkCyclesDoNotStopIt)
{
    const auto base = freshFolder ("migration-hostile");
    const auto source = base.getChildFile ("old");
    write (source.getChildFile ("Real.qdpreset"), "real");
    ::mkfifo (source.getChildFile ("Pipe.qdpreset").getFullPathName().toRawUTF8(), 0600);
    // Loop leads back to the source itself and Up to its parent, which contains the source again.
    // A walk that followed either link would meet the same files without end.
    juce::File::createSymbolicLink (source.getChildFile ("Loop"), source.getFullPathName(), true);
    juce::File::createSymbolicLink (source.getChildFile ("Up"), base.getFullPathName(), true);

    Quendral::migrateContentFolder (source, base.getChildFile ("new"), "*.qdpreset", true);

    EXPECT_EQ (namesBelow (base.getChildFile ("new")), juce::StringArray ({ ".migrated", "Real.qdpreset" }));
}

// Both subfolders of the source already exist in the destination as links to a folder elsewhere.
// Copying by path alone would put the presets there, so the test expects those files to be
// skipped.
TEST (ContentMigration, ALinkInTheDestinationLeadsNowhereOutside)
{
    const auto base = freshFolder ("migration-link");
    write (base.getChildFile ("old/Bass/B.qdpreset"), "b");
    // B lies directly below its link, but K lies one folder deeper, where only an ancestor of the
    // missing Deep folder is a link. Looking at the direct parent alone would not notice the
    // second case.
    write (base.getChildFile ("old/Keys/Deep/K.qdpreset"), "k");
    base.getChildFile ("new").createDirectory();
    base.getChildFile ("elsewhere").createDirectory();
    juce::File::createSymbolicLink (base.getChildFile ("new/Bass"),
                                    base.getChildFile ("elsewhere").getFullPathName(), true);
    juce::File::createSymbolicLink (base.getChildFile ("new/Keys"),
                                    base.getChildFile ("elsewhere").getFullPathName(), true);

    Quendral::migrateContentFolder (base.getChildFile ("old"), base.getChildFile ("new"), "*.qdpreset", true);

    // An empty listing rules out the copied presets and also a Deep folder created on the way to
    // K.
    EXPECT_EQ (namesBelow (base.getChildFile ("elsewhere")), juce::StringArray());
    // Skipped files do not hold back the marker, so this migration counts as done.
    EXPECT_TRUE (base.getChildFile ("new/.migrated").existsAsFile());
}

//==============================================================================
TEST (FactoryArchive, HostileEntriesNeverLeaveTheFolderOrOverwrite)
{
    const auto base = freshFolder ("archive");
    const auto folder = base.getChildFile ("Factory");
    folder.createDirectory();
    write (folder.getChildFile ("Kept.qdpreset"), "the user's edit");
    // The link points to the parent folder, so anything written through it would leave the target
    // folder yet still show up in the listing of base.
    const auto outsideLink = folder.getChildFile ("Linked");
    juce::File::createSymbolicLink (outsideLink, base.getFullPathName(), true);

    // Only One, Sub/Two and Three should be written. The others climb out with "..", name absolute
    // or home paths, pass through the link, are a folder or a link, replace a present file, or
    // disagree with their stated size; short.qdpreset holds 3 bytes but claims 10. Three comes
    // last to show that a refused entry does not end the run.
    const auto zip = buildZip ({
        stored ("Factory - One.qdpreset", "one"),
        stored ("Sub/Two.qdpreset", "two"),
        stored ("Kept.qdpreset", "factory original"),
        stored ("../escape.qdpreset", "escape"),
        stored ("Sub/../../escape2.qdpreset", "escape"),
        stored ("..\\escape3.qdpreset", "escape"),
        stored (base.getChildFile ("absolute.qdpreset").getFullPathName(), "absolute"),
        stored ("~/home.qdpreset", "home"),
        stored ("C:\\drive.qdpreset", "drive"),
        stored ("Linked/through-link.qdpreset", "link"),
        stored ("Folder/", ""),
        { "link.qdpreset", juce::MemoryBlock ("/etc/passwd", 11), false, -1, true },
        deflatedZeros ("bomb.qdpreset", 8 * 1024 * 1024, 1000),
        deflatedZeros ("huge.qdpreset", 8 * 1024 * 1024, -1),
        { "short.qdpreset", juce::MemoryBlock ("abc", 3), false, 10, false },
        stored ("Factory - Three.qdpreset", "three"),
    });

    EXPECT_EQ (extract (zip, folder), 3);

    EXPECT_EQ (folder.getChildFile ("Factory - One.qdpreset").loadFileAsString(), "one");
    EXPECT_EQ (folder.getChildFile ("Sub/Two.qdpreset").loadFileAsString(), "two");
    EXPECT_EQ (folder.getChildFile ("Factory - Three.qdpreset").loadFileAsString(), "three");
    EXPECT_EQ (folder.getChildFile ("Kept.qdpreset").loadFileAsString(), "the user's edit");

    // Lists the parent of the target folder, so a file that climbed one level up is caught too.
    // The list also shows that no entry left an empty folder or a partly written file behind.
    EXPECT_EQ (namesBelow (base),
               juce::StringArray ({ "Factory", "Factory/Factory - One.qdpreset",
                                    "Factory/Factory - Three.qdpreset", "Factory/Kept.qdpreset",
                                    "Factory/Linked", "Factory/Sub", "Factory/Sub/Two.qdpreset" }));
    // Looked up separately, because the tilde stands for the home folder, which the listing of
    // base does not cover.
    EXPECT_FALSE (juce::File ("~/home.qdpreset").exists());

    // A second run writes nothing; a deleted file comes back.
    EXPECT_EQ (extract (zip, folder), 0);
    folder.getChildFile ("Factory - One.qdpreset").deleteFile();
    EXPECT_EQ (extract (zip, folder), 1);
    outsideLink.deleteFile();
}

TEST (FactoryArchive, GarbageInstallsNothing)
{
    const auto folder = freshFolder ("archive-garbage");
    // Starts with the four bytes that open a zip end record, so a search for that signature
    // succeeds and the fields behind it are plain text. The reader has to cope with the nonsense
    // counts and offsets that result.
    const char garbage[] = "PK\x05\x06 this is not an archive at all";
    EXPECT_EQ (Quendral::extractArchiveWithoutOverwriting (garbage, sizeof (garbage), folder), 0);
    // A null pointer with a non-zero size and a valid pointer with size zero both have to give 0
    // without reading anything.
    EXPECT_EQ (Quendral::extractArchiveWithoutOverwriting (nullptr, 100, folder), 0);
    EXPECT_EQ (Quendral::extractArchiveWithoutOverwriting (garbage, 0, folder), 0);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST (EmbeddedResources, FoundBySourceFileNameOnly)
{
    const auto archive = Quendral::findEmbeddedResource ("Quendral-Vanta-FactoryPresets.zip");
    ASSERT_TRUE (archive.isValid());

    // The false keeps the stream from copying the data, so the zip is read straight from the
    // embedded bytes.
    juce::MemoryInputStream in (archive.data, (size_t) archive.size, false);
    juce::ZipFile zip (in);
    ASSERT_GT (zip.getNumEntries(), 0);
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto name = zip.getEntry (i)->filename;
        // Entries lie flat in the archive and carry the factory prefix, so unpacking them creates
        // no subfolders.
        EXPECT_TRUE (name.startsWith ("Factory - ") && name.endsWith (".qdpreset")) << name;
        EXPECT_FALSE (name.containsChar ('/')) << name;

        // createStreamForEntry hands over ownership of the stream, so the pointer frees it on each
        // pass.
        std::unique_ptr<juce::InputStream> entry (zip.createStreamForEntry (i));
        const auto xml = juce::parseXML (entry->readEntireStreamAsString());
        ASSERT_NE (xml, nullptr) << name;
        EXPECT_TRUE (xml->hasTagName ("QUENDRAL_PRESET")) << name;
        EXPECT_EQ (xml->getIntAttribute ("presetVersion"), 1) << name;
        EXPECT_NE (xml->getChildByName ("QUENDRAL_STATE"), nullptr) << name;
    }

    // The lookup takes the exact file name: neither other capitals nor an identifier-style
    // spelling of the same name finds the archive.
    for (const auto* name :
         { "quendral-vanta-factorypresets.zip", "QuendralVantaFactoryPresets_zip", "", "nope.png" })
        EXPECT_FALSE (Quendral::findEmbeddedResource (name).isValid()) << name;
    EXPECT_FALSE (Quendral::findEmbeddedResource (nullptr).isValid());
}

//==============================================================================
// A new process is the only way to see the once-per-process install: this test runs in a child
// process that the next test starts, with its home folder passed in.
TEST (ContentInstallChild, DISABLED_ConstructTwice)
{
    const char* home = std::getenv ("QUENDRAL_TEST_SHARED_HOME");
    ASSERT_NE (home, nullptr);
    // HOME is replaced before the first folder function is called in this test, so the paths below
    // lie in the home that the parent test chose.
    setenv ("HOME", home, 1);

    // Present after the first construction of every process, even when an earlier one deleted it.
    const auto preset = Quendral::factoryPresetFolder().getChildFile ("Factory - Glass Drift.qdpreset");
    const auto marker = Quendral::userPresetFolder().getChildFile (".migrated");
    {
        // The block destroys the first processor before the files are deleted, so the second one
        // is constructed with no other alive. What keeps it from installing again must therefore
        // belong to the process and not to an object.
        QuendralAudioProcessor first;
        ASSERT_TRUE (preset.existsAsFile());
        ASSERT_EQ (marker.loadFileAsString(), markerText);
    }

    // Within the process neither the install nor the folder set-up runs again.
    preset.deleteFile();
    marker.deleteFile();
    QuendralAudioProcessor second;
    EXPECT_FALSE (preset.exists());
    EXPECT_FALSE (marker.exists());
    EXPECT_TRUE (second.getUserPresetFolder().isDirectory());
    // Asked a second time because the line above has used the folder getter, which must not bring
    // the marker back either.
    EXPECT_FALSE (marker.exists());
}

TEST (ContentInstall, FirstProcessorOfEachProcessInstalls)
{
    const auto home = freshFolder ("install-home");
    const auto docs = home.getChildFile ("Documents");
    docs.createDirectory();
    const auto root = docs.getChildFile ("Talvenmirrowick Audio/Quendral");
    const auto factory = root.getChildFile ("Presets/Vanta/Factory");

    // Starts this same executable through env, which sets the shared home for the child alone. The
    // filter picks the one disabled test, and the flag before it lets that test run at all.
    const auto runChild = [&]
    {
        juce::ChildProcess child;
        const juce::StringArray command {
            "/usr/bin/env", "QUENDRAL_TEST_SHARED_HOME=" + home.getFullPathName(),
            juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
            "--gtest_also_run_disabled_tests", "--gtest_filter=ContentInstallChild.DISABLED_ConstructTwice"
        };
        EXPECT_TRUE (child.start (command));
        // Reading to the end comes before the exit code is asked for. The child's text is kept so
        // that a failure inside it can be seen in this test's message.
        const auto output = child.readAllProcessOutput();
        EXPECT_EQ (child.getExitCode(), 0u) << output;
    };

    runChild();

    for (const auto* folder :
         { "Presets/Vanta/Factory", "Presets/Vanta/Packs", "Presets/Vanta/User", "Impulse Responses",
           "Factory Samples", "Samples", "MIDI Maps/Vanta", "Colour Presets/Vanta" })
        EXPECT_TRUE (root.getChildFile (folder).isDirectory()) << folder;
    for (const auto* folder : { "MIDI Maps/Vanta", "Colour Presets/Vanta" })
        EXPECT_EQ (root.getChildFile (folder).getChildFile (".migrated").loadFileAsString(), markerText)
            << folder;

    // The expected list is derived from the embedded archive, so a preset added there needs no
    // change here. Glass Drift is left out because the child deletes it after its first processor
    // has installed it.
    juce::StringArray expected;
    {
        const auto archive = Quendral::findEmbeddedResource ("Quendral-Vanta-FactoryPresets.zip");
        juce::MemoryInputStream in (archive.data, (size_t) archive.size, false);
        juce::ZipFile zip (in);
        for (int i = 0; i < zip.getNumEntries(); ++i)
            if (zip.getEntry (i)->filename != "Factory - Glass Drift.qdpreset")
                expected.add (zip.getEntry (i)->filename);
    }
    expected.sort (false);
    EXPECT_EQ (namesBelow (factory), expected); // the child deleted one after the install

    // An edit made between the two processes: the second install finds a file of that name and has
    // to leave its contents as they are.
    const auto edited = factory.getChildFile ("Factory - Quiet Hall.qdpreset");
    edited.replaceWithText ("edited by the user");

    // The second process finds the deleted preset written again (the child's first check) and
    // leaves the edited one alone.
    runChild();
    EXPECT_EQ (edited.loadFileAsString(), "edited by the user");
}
} // namespace
