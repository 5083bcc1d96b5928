/*
 * Tests how the manual file is found or extracted, which targets may be handed to the system's
 * opener, and how the viewer falls back from the file to its address and then to the maker's site.
 * The chain and viewer tests use a RecordingSystem with scripted exits and a clock set by hand, so
 * no browser starts and no real time passes. They start or open, then move the clock and poll to
 * let the chain advance. The last test checks the embedded manual itself.
 */
#include "core/EmbeddedResources.h"
#include "services/HandOff.h"
#include "services/ManualFile.h"
#include "services/ManualViewer.h"

#include "services/HandOffTestSupport.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
using namespace Quendral;
using Outcome = HandOff::Chain::Outcome;

// Builds a small folder tree with a program file in bin and an extraction folder under data that
// does not exist yet. The source points into the embedded block, so that block must stay alive and
// unchanged while the source is in use.
struct ManualFolders : ::testing::Test
{
    juce::TemporaryFile root { juce::String(), juce::TemporaryFile::useHiddenFile };
    juce::File program, extract;
    juce::MemoryBlock embedded;
    Manual::Source source;

    void SetUp() override
    {
        ASSERT_TRUE (root.getFile().createDirectory());
        program = root.getFile().getChildFile ("bin").getChildFile ("Quendral");
        ASSERT_TRUE (program.create());
        extract = root.getFile().getChildFile ("data").getChildFile ("Manual");
        const juce::String html ("<!doctype html><title>Manual</title><p>version two</p>");
        // The byte count leaves out the terminating zero, so the extracted file can match the
        // embedded bytes exactly.
        embedded.append (html.toRawUTF8(), html.getNumBytesAsUTF8());
        source = { juce::String::fromUTF8 ("Quendral Manual \xc3\xa9.html"), embedded.getData(),
                   embedded.getSize() };
    }

    // Makes the tree writable again, even when a test stopped before restoring the permissions it
    // had changed.
    void TearDown() override { root.getFile().setReadOnly (false, true); }

    juce::File resolve() { return Manual::resolveManualFile (source, program, extract); }
    juce::File extracted() const { return extract.getChildFile (source.fileName); }
};

// The steps build on each other: each one starts from the file the step before left behind.
TEST_F (ManualFolders, ResolveTable)
{
    // Nothing there yet: the embedded copy is extracted.
    ASSERT_EQ (resolve(), extracted());
    EXPECT_TRUE (extracted().loadFileAsString().contains ("version two"));

    // Identical bytes are left untouched.
    const auto stamp = juce::Time (2001, 1, 1, 0, 0);
    // A rewrite would set the time to now, so finding the 2001 stamp afterwards proves the file
    // was not written.
    ASSERT_TRUE (extracted().setLastModificationTime (stamp));
    EXPECT_EQ (resolve(), extracted());
    EXPECT_EQ (extracted().getLastModificationTime(), stamp);

    // Same size, different bytes (an older version): rewritten.
    ASSERT_TRUE (extracted().replaceWithText ("<!doctype html><title>Manual</title><p>version one</p>"));
    // "one" and "two" have the same length, so the sizes are equal and only a comparison of the
    // bytes can notice the old version. This line makes sure the case really tests that.
    ASSERT_EQ ((size_t) extracted().getSize(), embedded.getSize());
    EXPECT_EQ (resolve(), extracted());
    EXPECT_TRUE (extracted().loadFileAsString().contains ("version two"));

    // An installed copy beside the program wins over everything.
    const auto installed =
        program.getParentDirectory().getChildFile ("Resources").getChildFile (source.fileName);
    // The installed file is empty and still wins, which shows that its content is not compared
    // with the embedded copy.
    ASSERT_TRUE (installed.create());
    EXPECT_EQ (resolve(), installed);
}

TEST_F (ManualFolders, UnwritableFolderOrNoDataGivesNone)
{
    auto parent = extract.getParentDirectory();
    ASSERT_TRUE (parent.createDirectory());
    // Mode 0500 allows the folder to be read and entered but nothing to be created in it. Root
    // ignores these bits, so the expectation is skipped for that user.
    ASSERT_EQ (::chmod (parent.getFullPathName().toRawUTF8(), 0500), 0);

    if (::geteuid() != 0)
        EXPECT_EQ (resolve(), juce::File());

    ::chmod (parent.getFullPathName().toRawUTF8(), 0700);

    // A folder where extraction writes, made read-only after a stale copy was left there.
    ASSERT_TRUE (extract.createDirectory());
    // A copy that differs from the embedded bytes and cannot be replaced must give no file, rather
    // than the outdated one.
    ASSERT_TRUE (extracted().replaceWithText ("stale"));
    ASSERT_EQ (::chmod (extract.getFullPathName().toRawUTF8(), 0500), 0);

    if (::geteuid() != 0)
        EXPECT_EQ (resolve(), juce::File());

    ::chmod (extract.getFullPathName().toRawUTF8(), 0700);

    // The folder is writable again here, so the missing data alone is the reason for the empty
    // result, although a stale copy still lies there.
    EXPECT_EQ (Manual::resolveManualFile ({ source.fileName, nullptr, 0 }, program, extract), juce::File());
}

TEST (ManualFileUrl, EscapesEveryPieceButKeepsTheSafeCharacters)
{
    // The accented letter is escaped as its two UTF-8 bytes, %C3%A9, while slashes, brackets, the
    // comma and $!*' stay as they are.
    EXPECT_EQ (
        Manual::toFileUrl (juce::File (juce::String::fromUTF8 ("/home/a b/Quendral \xc3\xa9 (1),$!*'.html"))),
        "file:///home/a%20b/Quendral%20%C3%A9%20(1),$!*'.html");
    EXPECT_EQ (Manual::toFileUrl (juce::File ("/tmp/x;rm -rf ~&.html")),
               "file:///tmp/x%3Brm%20-rf%20%7E%26.html");
}

TEST (HandOffPolicy, OpensOnlyWhatTheAllowListNames)
{
    // A real file on disk, as the manual is accepted both by its path and by its file address.
    juce::TemporaryFile manual (".html");
    ASSERT_TRUE (manual.getFile().replaceWithText ("<p>manual</p>"));
    const auto file = manual.getFile();

    struct Case
    {
        juce::String target;
        bool opens;
    };

    // The refused web and mail entries include plain http, shell characters, a space, a user name
    // before the host, an added subject, a second recipient, a host without a dot and a leading
    // hyphen. Local files other than the manual are refused too.
    const Case cases[] = {
        { "https://www.talvenmirrowick.invalid/", true },
        { "https://example.com/download?v=0.2.0#top", true },
        { "mailto:support@talvenmirrowick.invalid", true },
        { file.getFullPathName(), true },
        { Manual::toFileUrl (file), true },
        { "http://example.com/", false },
        { "https://example.com/$(reboot)", false },
        { "https://example.com/a b", false },
        { "https://user@example.com/", false },
        { "mailto:a@b.com?subject=x", false },
        { "mailto:a@b.com,c@d.com", false },
        { "mailto:`id`@example.com", false },
        { "mailto:someone@localhost", false },
        { "mailto:-x@example.com", false },
        { "file:///etc/passwd", false },
        { "/etc/passwd", false },
        { "/bin/sh", false },
        { "--help", false },
        { "javascript:alert(1)", false },
        { "", false },
    };

    // allowedTarget returns an empty string for a refusal. The target is printed on failure to
    // show which row is wrong.
    for (const auto& c : cases)
        EXPECT_EQ (HandOff::allowedTarget (c.target, file).isNotEmpty(), c.opens) << c.target;

    // Without a manual file, no file passes.
    EXPECT_TRUE (HandOff::allowedTarget (file.getFullPathName(), {}).isEmpty());
}

TEST (HandOffChain, NeverGivesARefusedAddressToTheSystem)
{
    quendral::test::RecordingSystem system;
    HandOff::Chain chain (system);
    std::optional<HandOff::Chain::Result> result;

    // With no manual file given, the first three targets are refused and passed over, so the
    // opener is started just once, for the fourth.
    chain.start (
        { "https://a.example/$(id)", "mailto:x@y.example?cc=z", "/etc/passwd", "https://b.example/ok" }, {},
        [&] (auto r) { result = r; });
    // No exit is scripted, so the opener keeps running; at 2.5 seconds the grace period is over
    // and the poll counts it as opened.
    system.now = 2.5;
    chain.poll();

    EXPECT_EQ (system.received, juce::StringArray { "https://b.example/ok" });
    ASSERT_TRUE (result.has_value());
    EXPECT_EQ (result->outcome, Outcome::opened);
    // The index refers to the list as it was passed in, refused entries included.
    EXPECT_EQ (result->index, 3);

    result.reset();
    system.received.clear();
    // When nothing is allowed, the callback runs within start itself, without a poll.
    chain.start ({ "https://a.example/`id`" }, {}, [&] (auto r) { result = r; });
    EXPECT_TRUE (system.received.isEmpty());
    ASSERT_TRUE (result.has_value());
    EXPECT_EQ (result->outcome, Outcome::refused);
}

struct ManualFallback : ManualFolders
{
    quendral::test::RecordingSystem system;
    std::unique_ptr<ManualViewer> viewer;
    juce::StringArray statuses;

    void SetUp() override
    {
        ManualFolders::SetUp();
        // Done before the viewer exists, because the viewer extracts into the product data folder
        // and not into the fixture's own extract folder.
        quendral::test::TempHome::installProcessHome();
        viewer = std::make_unique<ManualViewer> ("Quendral", source, system);
        viewer->onStatus = [this] (const juce::String& s) { statuses.add (s); };
    }

    void TearDown() override
    {
        // The viewer goes first, since its callback writes to this fixture and it was built on the
        // fixture's system and source.
        viewer.reset();
        ManualFolders::TearDown();
    }

    // Advances the clock and polls once. The seconds add up over calls, so 1.0 followed by 1.1
    // reaches 2.1.
    void pollAfter (double seconds)
    {
        system.now += seconds;
        viewer->pollHandOff();
    }
};

TEST_F (ManualFallback, StatusTextsOfEachOutcome)
{
    // The fields are the outcome, the index of the target that worked and the exit code. Index 0
    // is the manual file and index 2 the maker's site, which has a text of its own.
    const HandOff::Chain::Result opened { Outcome::opened, 0, 0 }, site { Outcome::opened, 2, 0 };
    EXPECT_EQ (ManualViewer::statusFor (opened, true), "opened in your web browser");
    EXPECT_EQ (ManualViewer::statusFor (site, true),
               "the manual file is unavailable; opened the maker's web site");
    EXPECT_EQ (ManualViewer::statusFor ({ Outcome::noOpener, -1, 0 }, true),
               "could not open it: xdg-open is not installed (install xdg-utils)");
    EXPECT_EQ (ManualViewer::statusFor ({ Outcome::failed, -1, 3 }, true),
               "could not open it: xdg-open failed with exit code 3 (is a web browser installed?)");
    // An exit code of -1 means that no process was started, so the text names no code.
    EXPECT_EQ (ManualViewer::statusFor ({ Outcome::failed, -1, -1 }, true),
               "could not open it: xdg-open could not be started");
}

TEST_F (ManualFallback, OpeningHandsTheExtractedFileToTheSystem)
{
    EXPECT_FALSE (ManualViewer::isEmbeddedViewerSupported());
    viewer->open();

    EXPECT_FALSE (viewer->isVisible());
    const auto file = Manual::productDataFolder().getChildFile ("Manual").getChildFile (source.fileName);
    ASSERT_TRUE (file.existsAsFile());
    // The path is handed over during open itself. As nothing has polled yet, the status still says
    // that it is opening.
    EXPECT_EQ (system.received, juce::StringArray { file.getFullPathName() });
    EXPECT_EQ (viewer->getStatus(), "opening in your web browser...");
    EXPECT_TRUE (viewer->getTitleText().endsWith ("  -  opening in your web browser..."));
}

TEST_F (ManualFallback, MissingOpenerFailsAtOnce)
{
    system.opener = false;
    viewer->open();

    // The opener's absence is noticed before any target is tried, so nothing is recorded and no
    // poll is needed.
    EXPECT_TRUE (system.received.isEmpty());
    EXPECT_EQ (viewer->getStatus(), "could not open it: xdg-open is not installed (install xdg-utils)");
}
TEST_F (ManualFallback, FallsBackFromFileToAddressToSiteOnFailedExits)
{
    // The file exits with 1, its address with 4 and the site with 0. Each poll sees one exit: the
    // first two start the next target while the status stays the same, and the third reports
    // success.
    system.exits = { 1, 4, 0 };
    viewer->open();
    const auto file = Manual::productDataFolder().getChildFile ("Manual").getChildFile (source.fileName);

    pollAfter (0.1);
    pollAfter (0.1);
    EXPECT_EQ (viewer->getStatus(), "opening in your web browser...");
    pollAfter (0.1);

    EXPECT_EQ (system.received, (juce::StringArray { file.getFullPathName(), Manual::toFileUrl (file),
                                                     HandOff::makerSiteUrl() }));
    EXPECT_EQ (viewer->getStatus(), "the manual file is unavailable; opened the maker's web site");
}

TEST_F (ManualFallback, OpenerStillRunningAfterTheGraceCountsAsOpened)
{
    // No exit is scripted, so the opener keeps running. At 1.0 second the chain is still waiting;
    // at 2.1 the grace is over, and no second target has been tried.
    viewer->open();
    pollAfter (1.0);
    EXPECT_EQ (viewer->getStatus(), "opening in your web browser...");
    pollAfter (1.1);
    EXPECT_EQ (viewer->getStatus(), "opened in your web browser");
    EXPECT_EQ (system.received.size(), 1);
    EXPECT_EQ (statuses,
               (juce::StringArray { "opening in your web browser...", "opened in your web browser" }));
}

TEST_F (ManualFallback, EveryStepFailingSaysSo)
{
    // All three targets fail, and the code reported is that of the last one, 2.
    system.exits = { 1, 1, 2 };
    viewer->open();

    for (int i = 0; i < 3; ++i)
        pollAfter (0.1);

    EXPECT_EQ (system.received.size(), 3);
    EXPECT_EQ (viewer->getStatus(),
               "could not open it: xdg-open failed with exit code 2 (is a web browser installed?)");

    // When no process can be started there is no exit to wait for, so all three targets are tried
    // within open. RecordingSystem notes a target before it fails, hence the count of 3.
    system.startFails = true;
    system.received.clear();
    viewer->open();
    EXPECT_EQ (system.received.size(), 3);
    EXPECT_EQ (viewer->getStatus(), "could not open it: xdg-open could not be started");
}

TEST_F (ManualFallback, WithoutAManualFileOnlyTheSiteIsTried)
{
    // Without data there is no file to extract, so the path and its address drop out and only the
    // site remains.
    ManualViewer empty ("Quendral", { "Missing.html", nullptr, 0 }, system);
    empty.open();
    EXPECT_EQ (system.received, juce::StringArray { HandOff::makerSiteUrl() });
}
TEST (EmbeddedManual, IsOneSmallSelfContainedPageWithWorkingAnchors)
{
    const auto resource = findEmbeddedResource ("Quendral-Vanta-User-Manual.html");
    ASSERT_TRUE (resource.isValid());
    EXPECT_LT (resource.size, 64 * 1024);

    // Checked before the conversion, which expects valid UTF-8.
    ASSERT_TRUE (juce::CharPointer_UTF8::isValidString (resource.data, resource.size));
    const auto html = juce::String::fromUTF8 (resource.data, resource.size);
    // The page must work offline and on its own: no scripts, no linked style sheets, and no images
    // or fonts fetched from the web.
    EXPECT_FALSE (html.containsIgnoreCase ("<script"));
    EXPECT_FALSE (html.containsIgnoreCase ("src=\"http"));
    EXPECT_FALSE (html.containsIgnoreCase ("url(http"));
    EXPECT_FALSE (html.containsIgnoreCase ("<link"));

    int anchors = 0;

    for (int at = html.indexOf ("href=\"#"); at >= 0; at = html.indexOf (at + 1, "href=\"#"))
    {
        // The text searched for is 7 characters long, so at + 7 is where the name starts:
        // href="#filters" gives filters. Each name must also occur as an id in the page.
        const auto name = html.substring (at + 7).upToFirstOccurrenceOf ("\"", false, false);
        EXPECT_TRUE (html.contains ("id=\"" + name + "\"")) << name;
        ++anchors;
    }

    // Without a minimum count, a page with no anchor links at all would pass the loop.
    EXPECT_GE (anchors, 18);

    // The comparison is case-sensitive, so the topics must appear in the manual exactly as written
    // here.
    for (const auto* topic : { "make run", "make test", "AUTO CC", "LIMIT", "INIT", "impulse response",
                               "Pickup", "Invert", "xdg-open" })
        EXPECT_TRUE (html.contains (topic)) << topic;
}
} // namespace
