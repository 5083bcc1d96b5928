/*
 * Exercises asset references from storage to lookup: the tree and XML forms, recording from a
 * file, the relative-path helpers, the size and digest check, and finally resolving to a file on
 * disk. The earlier tests build their own references and files. The resolution tests share a
 * fixture that writes same-named files with different contents into several folders, so the path
 * that comes back shows which step won. Content root and test home are shared by the whole
 * process, so the fixture has to remove what it wrote or a leftover could win a later lookup.
 * Named pipes stand among the files because opening one to read blocks until a writer appears.
 */
#include "core/AssetReference.h"
#include "core/ContentFiles.h"
#include "core/ContentLibrary.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <sys/stat.h>

using Quendral::AssetReference;
using Kind = Quendral::AssetReference::Kind;

namespace
{
// Creates missing parent folders first and overwrites an existing file. The text is plain ASCII
// without line breaks, so its length is the file size: "twelve bytes" gives 12.
juce::File write (const juce::File& file, const juce::String& content)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText (content);
    return file;
}

juce::File makeFifo (const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    // mkfifo fails when the path already exists, so a pipe left by an earlier run has to go first.
    file.deleteFile();
    ::mkfifo (file.getFullPathName().toRawUTF8(), 0600);
    return file;
}

// A reference with no field at its default and no two fields alike, so a field that is dropped or
// swapped on the way through a tree breaks the equality check. The two relative paths differ in
// their file names for the same reason.
AssetReference fullReference()
{
    AssetReference ref;
    ref.kind = Kind::impulseResponse;
    ref.contentId = "quendral.factory.ir.st_cave";
    ref.factoryRelativePath = "Impulse Responses/QD_IR_STCave.flac";
    ref.userRelativePath = "Impulse Responses/other.flac";
    ref.absolutePath = "/somewhere/QD_IR_STCave.flac";
    ref.fileName = "QD_IR_STCave.flac";
    ref.sha256 = juce::String::repeatedString ("ab", 32);
    ref.fileSize = 5000000000LL; // beyond 32 bits
    return ref;
}

//==============================================================================
TEST (AssetReference, ValueTreeAndXmlFormsKeepEveryField)
{
    const auto ref = fullReference();
    const auto tree = ref.toValueTree ("IMPULSE_RESPONSE");

    EXPECT_EQ (tree.getType().toString(), "IMPULSE_RESPONSE");
    // The property order is part of the expected form, not just the names: the loop below compares
    // by index.
    const char* order[] = {
        "kind",   "contentId", "factoryRelativePath", "userRelativePath", "absolutePath", "fileName",
        "sha256", "fileSize"
    };
    // Stops the test on a wrong count, because the loop reads exactly eight names by index.
    ASSERT_EQ (tree.getNumProperties(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (tree.getPropertyName (i).toString(), order[i]);
    EXPECT_EQ (tree["kind"].toString(), "impulseResponse");

    // Round trip in memory, before text is involved; the XML trip below repeats it with every
    // value turned into a string.
    EXPECT_EQ (AssetReference::fromValueTree (tree), ref);

    // Written as XML the size becomes text and must come back as the same number.
    const auto xml = tree.createXml();
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("fileSize"), "5000000000");
    const auto parsed = juce::parseXML (xml->toString());
    ASSERT_NE (parsed, nullptr);
    EXPECT_EQ (AssetReference::fromValueTree (juce::ValueTree::fromXml (*parsed)), ref);

    // Empty strings are written too.
    const auto empty = AssetReference().toValueTree ("SAMPLE");
    EXPECT_EQ (empty.getNumProperties(), 8);
    EXPECT_EQ (empty["kind"].toString(), "sample");
}

TEST (AssetReference, MalformedTreesGiveSafeValues)
{
    // An invalid tree has no properties at all and reads as a default reference.
    EXPECT_TRUE (AssetReference::fromValueTree ({}).isEmpty());
    EXPECT_EQ (AssetReference::fromValueTree ({}), AssetReference());

    juce::ValueTree tree ("SAMPLE");
    // The stored spelling is "impulseResponse", so this passes only when the kind is matched
    // without regard to case.
    tree.setProperty ("kind", "IMPULSERESPONSE", nullptr);
    // A size must be a number as a whole: "12 monkeys" gives 0, the value for no recorded size,
    // and not the leading 12.
    tree.setProperty ("fileSize", "12 monkeys", nullptr);
    const auto ref = AssetReference::fromValueTree (tree);
    EXPECT_EQ (ref.kind, Kind::impulseResponse);
    EXPECT_EQ (ref.fileSize, 0);
    // The kind was read as impulse response, yet the reference still counts as empty: a kind names
    // no file.
    EXPECT_TRUE (ref.isEmpty());

    // An unknown kind falls back to sample, while the size text beside it is still read normally;
    // one bad property does not spoil the others.
    tree.setProperty ("kind", "banana", nullptr);
    tree.setProperty ("fileSize", "4096", nullptr);
    EXPECT_EQ (AssetReference::fromValueTree (tree).kind, Kind::sample);
    EXPECT_EQ (AssetReference::fromValueTree (tree).fileSize, 4096);
}

// Digest and size describe contents but give no id, name or path to start from, so they do not
// make a reference non-empty. Each of the five text fields does so alone.
TEST (AssetReference, EmptinessIgnoresDigestAndSize)
{
    AssetReference ref;
    ref.sha256 = "00";
    ref.fileSize = 10;
    EXPECT_TRUE (ref.isEmpty());

    for (auto field :
         { &AssetReference::contentId, &AssetReference::factoryRelativePath,
           &AssetReference::userRelativePath, &AssetReference::absolutePath, &AssetReference::fileName })
    {
        // A fresh reference for each pass, so that a field set earlier cannot hide one that
        // isEmpty() overlooks.
        AssetReference one;
        one.*field = "x";
        EXPECT_FALSE (one.isEmpty());
    }
}

//==============================================================================
TEST (AssetReference, FromFileRecordsARegularFileOnly)
{
    const auto root = Quendral::contentRootFolder();
    const auto inside =
        write (root.getChildFile ("Samples").getChildFile ("ar-from-file.wav"), "twelve bytes");

    const auto ref = AssetReference::fromFile (inside, Kind::sample, "id", {});
    EXPECT_EQ (ref.kind, Kind::sample);
    EXPECT_EQ (ref.contentId, "id");
    EXPECT_EQ (ref.absolutePath, inside.getFullPathName());
    EXPECT_EQ (ref.fileName, "ar-from-file.wav");
    EXPECT_EQ (ref.fileSize, 12);
    // A file below the content root gets the same relative path in both fields, with forward
    // slashes and without the root's own name.
    EXPECT_EQ (ref.factoryRelativePath, "Samples/ar-from-file.wav");
    EXPECT_EQ (ref.userRelativePath, "Samples/ar-from-file.wav");
    EXPECT_EQ (ref.sha256, Quendral::sha256OfFile (inside));
    EXPECT_EQ (ref.sha256.length(), 64);
    EXPECT_EQ (ref.sha256, ref.sha256.toLowerCase());

    // A digest passed in is stored as given and not computed or checked: "hint" is plainly no
    // digest of this file. A caller that passes one answers for its being right.
    EXPECT_EQ (AssetReference::fromFile (inside, Kind::sample, {}, "hint").sha256, "hint");

    const auto outside = write (quendral::test::TempHome::processHome().getChildFile ("ar-out.wav"), "x");
    EXPECT_EQ (AssetReference::fromFile (outside, Kind::sample, {}, {}).factoryRelativePath, "");

    // A missing file, a folder and a pipe record nothing but kind and id (a pipe must not be hashed).
    for (const auto& notAFile :
         { root.getChildFile ("ar-missing.wav"), root,
           makeFifo (quendral::test::TempHome::processHome().getChildFile ("ar-fifo.wav")) })
    {
        const auto r = AssetReference::fromFile (notAFile, Kind::impulseResponse, "id", {});
        EXPECT_EQ (r.kind, Kind::impulseResponse);
        EXPECT_EQ (r.contentId, "id");
        EXPECT_TRUE (r.absolutePath.isEmpty() && r.fileName.isEmpty() && r.sha256.isEmpty())
            << notAFile.getFullPathName();
        EXPECT_EQ (r.fileSize, 0);
    }
}

TEST (AssetReference, RelativePathInContentRootIsCaseSensitiveOnLinux)
{
    const auto root = Quendral::contentRootFolder();
    // Neither the folder nor the file is created here; the relative path comes from the names
    // alone.
    EXPECT_EQ (Quendral::relativePathInContentRoot (root.getChildFile ("A").getChildFile ("b.wav")),
               "A/b.wav");
    // The root itself gives the same empty result as a file outside it, so a caller cannot tell
    // the two apart by this value.
    EXPECT_EQ (Quendral::relativePathInContentRoot (root), "");
    EXPECT_EQ (Quendral::relativePathInContentRoot (root.getSiblingFile ("Other").getChildFile ("b.wav")),
               "");

    // Another spelling of the folder is another folder here.
    const auto otherCase = root.getParentDirectory().getChildFile ("QUENDRAL").getChildFile ("b.wav");
    EXPECT_EQ (Quendral::relativePathInContentRoot (otherCase), "");
}

TEST (AssetReference, RelativePathsNeverLeaveTheirRoot)
{
    const auto base = quendral::test::TempHome::processHome().getChildFile ("ar-child");
    const auto root = base.getChildFile ("root");
    root.createDirectory();
    write (base.getChildFile ("secret.txt"), "secret");
    // "out" leads to the parent of the root and "in" to a folder within it, so links are judged by
    // where they end and not refused as such. The last argument replaces a link that is already
    // there.
    juce::File::createSymbolicLink (root.getChildFile ("out"), base.getFullPathName(), true);
    root.getChildFile ("real").createDirectory();
    juce::File::createSymbolicLink (root.getChildFile ("in"), root.getChildFile ("real").getFullPathName(),
                                    true);

    struct Case
    {
        const char* path;
        // A default File, whose full path is empty, stands for a refused path.
        juce::File expected;
    };
    // A ".." piece is dropped and does not cancel the piece before it: "a/../../../b.wav" keeps
    // "a" and becomes "a/b.wav". Empty and "." pieces vanish too, which turns "/etc/passwd" into
    // "etc/passwd" below the root. A piece that starts with "~" refuses the whole path, and so
    // does a link that leads out of the root, even when the link is the last piece.
    const Case cases[] = {
        { "a/b.wav", root.getChildFile ("a/b.wav") },
        { "\\a\\b.wav", root.getChildFile ("a/b.wav") },
        { "//a//./b.wav", root.getChildFile ("a/b.wav") },
        { "../../b.wav", root.getChildFile ("b.wav") },
        { "a/../../../b.wav", root.getChildFile ("a/b.wav") },
        { "", root },
        { "../..", root },
        { "~/b.wav", {} },
        { "a/~root/b.wav", {} },
        { "out/secret.txt", {} },
        { "out", {} },
        { "in/b.wav", root.getChildFile ("in/b.wav") },
        { "/etc/passwd", root.getChildFile ("etc/passwd") },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Quendral::childFromRelativePath (root, c.path).getFullPathName(),
                   c.expected.getFullPathName())
            << c.path;

    EXPECT_EQ (Quendral::normaliseRelativePath ("\\\\a\\b/c"), "a/b/c");
    // Backslashes count as separators on this platform too, since a reference may hold a path
    // written on Windows.
    EXPECT_EQ (Quendral::bareFileName ("C:\\Users\\me\\kick.wav"), "kick.wav");
    EXPECT_EQ (Quendral::bareFileName ("/x/y/../.."), "");
    // JUCE takes a leading "~" for a home folder when it is given to getChildFile, so a file
    // really named "~x" needs this helper to stay below the root.
    EXPECT_EQ (Quendral::childNamed (root, "~x").getFullPathName(), root.getFullPathName() + "/~x");
}

TEST (AssetReference, VerifyChecksSizeThenDigest)
{
    const auto file =
        write (quendral::test::TempHome::processHome().getChildFile ("ar-verify.bin"), "0123456789");
    const auto digest = Quendral::sha256OfFile (file);

    AssetReference ref;
    // With neither size nor digest recorded there is nothing to contradict, so an existing regular
    // file is accepted.
    EXPECT_TRUE (Quendral::verifyReferencedFile (file, ref, true));

    ref.fileSize = 10;
    // The digest is compared without regard to case; sha256OfFile itself returns lower case.
    ref.sha256 = digest.toUpperCase();
    EXPECT_TRUE (Quendral::verifyReferencedFile (file, ref, true));

    // The file has 10 bytes, so 11 fails even with the digest check switched off.
    ref.fileSize = 11;
    EXPECT_FALSE (Quendral::verifyReferencedFile (file, ref, false));

    // Size 0 means not recorded and is skipped. The same wrong digest then passes with false as
    // the last argument and fails with true, which shows that the flag governs the digest alone.
    ref.fileSize = 0;
    ref.sha256 = juce::String::repeatedString ("0", 64);
    EXPECT_TRUE (Quendral::verifyReferencedFile (file, ref, false));
    EXPECT_FALSE (Quendral::verifyReferencedFile (file, ref, true));

    // What cannot be read has no digest, so an all-zero one never matches it.
    EXPECT_EQ (Quendral::sha256OfFile (file.getSiblingFile ("ar-none.bin")), "");
    // A folder fails although the reference demands nothing: being a regular file is a condition
    // of its own.
    EXPECT_FALSE (Quendral::verifyReferencedFile (file.getParentDirectory(), {}, false));
    EXPECT_FALSE (
        Quendral::verifyReferencedFile (makeFifo (file.getSiblingFile ("ar-verify.fifo")), ref, true));
    // A device that never reaches its end; hashing it would not return.
    EXPECT_FALSE (Quendral::verifyReferencedFile (juce::File ("/dev/zero"), {}, true));
}

//==============================================================================
// Resolution: one set of candidate files, and for each case the step that must win.
class AssetResolution : public ::testing::Test
{
public:
    // Six of the files are called rt-x.wav and differ in content and length, so a size or digest
    // can single one out: 13 bytes for "absolute", 21 for "relative", 20 for "factory", 24 for
    // "user".
    void SetUp() override
    {
        const auto root = Quendral::contentRootFolder();
        const auto docs = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
        outside = quendral::test::TempHome::processHome().getChildFile ("ar-outside");

        files = {
            { "absolute", write (outside.getChildFile ("rt-x.wav"), "absolute copy") },
            { "relative", write (root.getChildFile ("RtRel/rt-x.wav"), "relative copy, longer") },
            { "top", write (root.getChildFile ("rt-x.wav"), "top of the root") },
            { "factory", write (root.getChildFile ("Factory Samples/rt-x.wav"), "factory samples copy") },
            { "user", write (root.getChildFile ("Samples/rt-x.wav"), "user samples copy, other") },
            { "seamless", write (root.getChildFile ("Factory Samples/Seamless stereo loop.wav"), "loop") },
            { "deep",
              write (root.getChildFile ("Factory Samples/rt-deep/rt-renamed.wav"), "searched content") },
            { "ir", write (root.getChildFile ("Impulse Responses/rt-x.wav"), "impulse copy") },
            { "legacy", write (docs.getChildFile ("Quendral/Samples/rt-legacy.wav"), "legacy root") },
            { "base", write (outside.getChildFile ("base/rt-base.wav"), "base folder") },
            { "fifo", makeFifo (outside.getChildFile ("rt-fifo.wav")) },
        };
    }

    void TearDown() override
    {
        // Deleted one by one because Samples, Factory Samples and Impulse Responses are shared
        // with other tests. Only the folders that belong to this fixture are removed whole.
        for (const auto& [key, file] : files)
            file.deleteFile();
        Quendral::contentRootFolder().getChildFile ("RtRel").deleteRecursively();
        Quendral::contentRootFolder().getChildFile ("Factory Samples/rt-deep").deleteRecursively();
        outside.deleteRecursively();
    }

    // Size and digest of one candidate without a name or path. On its own such a reference counts
    // as empty, so the cases add a file name to it.
    AssetReference byContent (const char* key, Kind kind = Kind::sample) const
    {
        AssetReference ref;
        ref.kind = kind;
        ref.fileSize = files.at (key).getSize();
        ref.sha256 = Quendral::sha256OfFile (files.at (key));
        return ref;
    }

    juce::File outside;
    // The keys double as the expected results of the cases, so renaming one means changing the
    // cases that use it.
    std::map<juce::String, juce::File> files;
};

TEST_F (AssetResolution, TriesEachWayInOrder)
{
    struct Case
    {
        const char* what;
        // Gets the fixture as const, so the cases look files up with at(); a mistyped key throws
        // instead of adding an empty entry.
        std::function<AssetReference (const AssetResolution&)> make;
        const char* expected; // key of files, or nullptr for no file
    };

    const Case cases[] = {
        { "absolute path, size not recorded",
          [] (auto& t)
          {
              AssetReference r;
              // The relative path names an existing file as well, so this also shows that the
              // absolute path is tried first.
              r.absolutePath = t.files.at ("absolute").getFullPathName();
              r.factoryRelativePath = "RtRel/rt-x.wav";
              return r;
          },
          "absolute" },
        { "absolute path of the wrong size falls through to the relative path",
          [] (auto& t)
          {
              AssetReference r;
              r.absolutePath = t.files.at ("absolute").getFullPathName();
              // The file at the absolute path has 13 bytes and the recorded size is 21, so it is
              // rejected; the one in RtRel has 21 and is taken.
              r.fileSize = t.files.at ("relative").getSize();
              r.factoryRelativePath = "RtRel/rt-x.wav";
              return r;
          },
          "relative" },
        { "user relative path when the factory one is missing",
          [] (auto&)
          {
              AssetReference r;
              r.factoryRelativePath = "Gone/rt-x.wav";
              r.userRelativePath = "RtRel/rt-x.wav";
              return r;
          },
          "relative" },
        { "backslashes and a leading separator",
          [] (auto&)
          {
              AssetReference r;
              r.factoryRelativePath = "\\RtRel\\rt-x.wav";
              return r;
          },
          "relative" },
        { "two .. pieces are dropped",
          [] (auto&)
          {
              AssetReference r;
              r.userRelativePath = "../../rt-x.wav";
              return r;
          },
          "top" },
        { "a file name looks in Factory Samples first",
          [] (auto&)
          {
              AssetReference r;
              r.fileName = "rt-x.wav";
              return r;
          },
          "factory" },
        { "a digest that only the user copy matches",
          [] (auto& t)
          {
              // The copy in Factory Samples is met first, but its 20 bytes do not fit the recorded
              // 24, so the lookup goes on to Samples.
              auto r = t.byContent ("user");
              r.fileName = "rt-x.wav";
              return r;
          },
          "user" },
        { "an earlier factory name in any case, whatever its size and digest",
          [] (auto& t)
          {
              // Size and digest belong to a 13-byte file, while the sample found under its present
              // name has 4 bytes. It is accepted all the same, so an earlier name is not held to
              // the recorded contents.
              auto r = t.byContent ("absolute");
              r.fileName = "SEAMLESS.wav";
              return r;
          },
          "seamless" },
        { "a renamed factory sample is found by size and digest",
          [] (auto& t)
          {
              // No file has this name, which leaves the contents to go by. The match lies in a
              // subfolder, so the search has to descend below Factory Samples.
              auto r = t.byContent ("deep");
              r.fileName = "renamed-by-user.wav";
              return r;
          },
          "deep" },
        { "no search without a digest",
          [] (auto& t)
          {
              auto r = t.byContent ("deep");
              r.fileName = "renamed-by-user.wav";
              // The size still fits the 16-byte file, but a size alone could match an unrelated
              // sample.
              r.sha256 = {};
              return r;
          },
          nullptr },
        { "no search without a size",
          [] (auto& t)
          {
              auto r = t.byContent ("deep");
              r.fileName = "renamed-by-user.wav";
              r.fileSize = 0;
              return r;
          },
          nullptr },
        { "an impulse response looks in Impulse Responses",
          [] (auto&)
          {
              AssetReference r;
              r.kind = Kind::impulseResponse;
              r.fileName = "rt-x.wav";
              return r;
          },
          "ir" },
        { "an impulse response never uses the earlier names or the search",
          [] (auto& t)
          {
              // Both ways would succeed for a sample: the size and digest fit a file below Factory
              // Samples, and the name is close to the earlier one used above. The kind alone rules
              // them out.
              auto r = t.byContent ("deep", Kind::impulseResponse);
              r.fileName = "Seamless.wav";
              return r;
          },
          nullptr },
        { "the earlier content root without the maker's folder",
          [] (auto&)
          {
              AssetReference r;
              r.fileName = "rt-legacy.wav";
              return r;
          },
          "legacy" },
        { "a Windows path is read for its file name",
          [] (auto&)
          {
              AssetReference r;
              // No such path exists here, so its last piece, rt-x.wav, is looked up like a
              // recorded file name.
              r.absolutePath = "C:\\Users\\me\\Music\\rt-x.wav";
              return r;
          },
          "factory" },
        { "a file name with path pieces counts only by its last piece",
          [] (auto&)
          {
              AssetReference r;
              // A file of that name does exist in ar-outside, but the folders in front are
              // discarded and the usual order leads to Factory Samples.
              r.fileName = "../../../ar-outside/rt-x.wav";
              return r;
          },
          "factory" },
        { "a file name of .. is no name",
          [] (auto&)
          {
              AssetReference r;
              r.fileName = "..";
              return r;
          },
          nullptr },
        { "a pipe at the absolute path is passed over",
          [] (auto& t)
          {
              AssetReference r;
              // No size or digest is recorded, so the pipe can be rejected only for not being a
              // regular file.
              r.absolutePath = t.files.at ("fifo").getFullPathName();
              r.fileName = "rt-x.wav";
              return r;
          },
          "factory" },
        { "nothing matches",
          [] (auto&)
          {
              AssetReference r;
              r.absolutePath = "/nowhere/rt-none.wav";
              r.factoryRelativePath = "None/rt-none.wav";
              r.fileName = "rt-none.wav";
              r.contentId = "quendral.nothing";
              return r;
          },
          nullptr },
    };

    const Quendral::ContentLibrary library (juce::StringArray {});
    // A base folder would add one more place to look and could change which step wins, so the
    // cases do not run with one.
    ASSERT_EQ (library.getBaseFolder(), juce::File());

    for (const auto& c : cases)
    {
        const auto ref = c.make (*this);
        // Kept to show that resolving leaves the reference as it was, with no path or digest
        // filled in from the file it found.
        const auto copy = ref;
        const auto resolved = library.resolve (ref);
        const auto expected = c.expected != nullptr ? files.at (c.expected) : juce::File();
        EXPECT_EQ (resolved.getFullPathName(), expected.getFullPathName()) << c.what;
        EXPECT_EQ (ref, copy) << c.what;
    }
}

TEST_F (AssetResolution, BaseFolderIsUsedOnlyWhenItExists)
{
    const auto baseDir = files.at ("base").getParentDirectory();
    AssetReference ref;
    ref.fileName = "rt-base.wav";

    // Folders that do not exist are skipped, so the second entry becomes the base folder.
    const Quendral::ContentLibrary withBase (
        juce::StringArray { "/nowhere/at/all", baseDir.getFullPathName() });
    EXPECT_EQ (withBase.getBaseFolder(), baseDir);
    EXPECT_EQ (withBase.resolve (ref), files.at ("base"));

    // A digest that differs rejects the base-folder candidate.
    ref.sha256 = Quendral::sha256OfFile (files.at ("top"));
    EXPECT_EQ (withBase.resolve (ref), juce::File());

    const Quendral::ContentLibrary withoutBase (juce::StringArray { "/nowhere/at/all" });
    // Cleared so that the miss can come only from the absent base folder and not from the digest
    // set above.
    ref.sha256 = {};
    EXPECT_EQ (withoutBase.resolve (ref), juce::File());
}

// The links lead back to their own folder, to the folder above and to the root of the file system.
// A search that followed them would go round in circles or walk the whole disk.
TEST_F (AssetResolution, SearchSurvivesLinkCycles)
{
    const auto deep = files.at ("deep").getParentDirectory();
    juce::File::createSymbolicLink (deep.getChildFile ("loop"), deep.getFullPathName(), true);
    juce::File::createSymbolicLink (deep.getChildFile ("up"), deep.getParentDirectory().getFullPathName(),
                                    true);
    juce::File::createSymbolicLink (deep.getChildFile ("slash"), "/", true);

    auto ref = byContent ("deep");
    ref.fileName = "renamed-again.wav";
    EXPECT_EQ (Quendral::ContentLibrary (juce::StringArray {}).resolve (ref), files.at ("deep"));

    // The size still fits but the digest matches no candidate, so the search cannot stop at a
    // first hit and has to cover the whole tree, links included, before it gives up.
    ref.sha256 = juce::String::repeatedString ("0", 64);
    EXPECT_EQ (Quendral::ContentLibrary (juce::StringArray {}).resolve (ref), juce::File());

    // Deleting a link leaves its target alone. They go before TearDown removes the folder
    // recursively.
    for (const auto* link : { "loop", "up", "slash" })
        deep.getChildFile (link).deleteFile();
}
} // namespace
