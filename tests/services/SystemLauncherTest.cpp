/*
 * Checks that the launcher hands folders, files and links to xdg-open as one plain argument each
 * and turns down targets of the wrong kind. PATH points at a fresh bin folder, so a test decides
 * what the launcher finds by what it puts there. The recording script logs its arguments from a
 * child process, so a test has to wait for that child before it reads the log.
 */
#include "services/SystemLauncher.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// PATH points at a folder of our own for the test; the machine's is restored after.
class SystemLauncherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Copied at once, because the pointer from getenv may no longer hold after the setenv
        // below.
        if (const auto* path = std::getenv ("PATH"))
            savedPath = path;

        folder = juce::File::createTempFile ("launcher");
        ASSERT_TRUE (folder.createDirectory().wasOk());
        bin = folder.getChildFile ("bin");
        ASSERT_TRUE (bin.createDirectory().wasOk());
        setenv ("PATH", bin.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        setenv ("PATH", savedPath.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    // An xdg-open that writes each argument it gets on a line of its own.
    juce::File installRecordingOpener()
    {
        const auto log = folder.getChildFile ("arguments.txt");
        const auto script = bin.getChildFile ("xdg-open");
        // Appending lets several launches share one log, and the quoted "$@" keeps an argument
        // with spaces whole. The two false flags write plain bytes with no byte-order mark, which
        // would stop the first line from being recognised.
        script.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                                    log.getFullPathName() + "'; done\n",
                                false, false, "\n");
        script.setExecutePermission (true);
        return log;
    }

    // Polls up to 500 times at 10 ms, about five seconds, then asks once more so that a child
    // ending in the last pause still counts.
    static bool waitForChildren (Quendral::SystemLauncher& launcher)
    {
        for (int i = 0; i < 500 && launcher.hasRunningChildren(); ++i)
            juce::Thread::sleep (10);

        return !launcher.hasRunningChildren();
    }

    juce::String savedPath;
    juce::File folder, bin;
};

TEST_F (SystemLauncherTest, RefusesWhenXdgOpenIsMissing)
{
    Quendral::SystemLauncher launcher;
    EXPECT_FALSE (launcher.openFolder (folder));
    EXPECT_FALSE (launcher.openFile (folder.getChildFile ("missing.txt")));
    EXPECT_FALSE (launcher.openLink ("https://example.com/"));
}

TEST_F (SystemLauncherTest, HandsTheTargetOverAsOneArgumentWithoutAShell)
{
    const auto log = installRecordingOpener();

    // Through a shell each of these would create "pwned"; here it is just an odd folder name.
    const auto hostile = folder.getChildFile ("a b\"; touch pwned; \"$(touch pwned)`touch pwned`'c");
    ASSERT_TRUE (hostile.createDirectory().wasOk());
    const auto file = hostile.getChildFile ("notes.txt");
    ASSERT_TRUE (file.replaceWithText ("x"));

    Quendral::SystemLauncher launcher;
    ASSERT_TRUE (launcher.openFolder (hostile));
    // Waiting after each launch fixes the order of the lines in the log.
    ASSERT_TRUE (waitForChildren (launcher));
    ASSERT_TRUE (launcher.openFile (file));
    ASSERT_TRUE (waitForChildren (launcher));
    ASSERT_TRUE (launcher.openLink ("https://example.com/manual"));
    ASSERT_TRUE (waitForChildren (launcher));

    juce::StringArray lines;
    lines.addLines (log.loadFileAsString().trimEnd());
    const juce::StringArray expected { hostile.getFullPathName(), file.getFullPathName(),
                                       "https://example.com/manual" };
    // A target split at its spaces would give more than three lines.
    EXPECT_EQ (lines, expected);
    EXPECT_FALSE (folder.getChildFile ("pwned").exists());
    // A bare "touch pwned" writes to the working folder, so that is searched as well.
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("pwned").exists());
}

TEST_F (SystemLauncherTest, RefusesTargetsThatAreNotWhatTheCallExpects)
{
    // With a working opener in place, the refusals below cannot be put down to a missing xdg-open.
    installRecordingOpener();
    Quendral::SystemLauncher launcher;
    const auto file = folder.getChildFile ("file.txt");
    ASSERT_TRUE (file.replaceWithText ("x"));

    EXPECT_FALSE (launcher.openFolder (file));
    EXPECT_FALSE (launcher.openFolder (folder.getChildFile ("missing")));
    EXPECT_FALSE (launcher.openFile (folder));
    EXPECT_FALSE (launcher.openFile (folder.getChildFile ("missing.txt")));

    for (const auto* url :
         { "http://example.com/", "--help", "file:///etc/passwd", "https://e.example/$(id)", "" })
        EXPECT_FALSE (launcher.openLink (url)) << url;
}

TEST_F (SystemLauncherTest, AnOpenerThatCannotBeRunIsAFailure)
{
    const auto notExecutable = bin.getChildFile ("xdg-open");
    // Unlike the missing opener above, this one is found but cannot be executed. The launcher has
    // to report that and keep no child.
    ASSERT_TRUE (notExecutable.replaceWithText ("#!/bin/sh\n", false, false, "\n"));
    notExecutable.setExecutePermission (false);

    Quendral::SystemLauncher launcher;
    EXPECT_FALSE (launcher.openFolder (folder));
    EXPECT_FALSE (launcher.hasRunningChildren());
}
} // namespace
