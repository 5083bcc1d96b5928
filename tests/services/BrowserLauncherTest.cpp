/*
 * Checks that a started program receives its arguments without a shell interpreting them, and that
 * the launcher refuses a range of addresses that are not plain https.
 */
#include "services/BrowserLauncher.h"

#include <gtest/gtest.h>

namespace
{
using namespace QuenUpdate;

TEST (BrowserLauncherTest, ArgumentsReachTheProgramLiterally)
{
    // createTempFile only picks an unused name; the next line makes a folder of it.
    const auto folder = juce::File::createTempFile ("launcher");
    ASSERT_TRUE (folder.createDirectory().wasOk());

    // Through a shell each of these would create "pwned"; without one they are a single file name.
    const juce::String hostile ("a\"; touch pwned; \"$(touch pwned)`touch pwned`'b");
    auto process = startWithoutShell ({"touch", folder.getChildFile (hostile).getFullPathName()});
    ASSERT_NE (process, nullptr);
    ASSERT_TRUE (process->waitForProcessToFinish (10000));

    EXPECT_TRUE (folder.getChildFile (hostile).existsAsFile());
    EXPECT_FALSE (folder.getChildFile ("pwned").exists());
    // Exactly one entry shows that the argument was neither split into several names nor run as a
    // command.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    folder.deleteRecursively();
}

TEST (BrowserLauncherTest, RefusesAddressesThatAreNotPlainHttps)
{
    BrowserLauncher launcher;

    // Two entries are https but hold shell characters; the others have another scheme, look like
    // an option or are empty.
    for (const auto* url : {"http://example.com/", "https://example.com/$(touch x)", "https://e.example/a;b",
                            "", "--help", "file:///etc/passwd"})
        EXPECT_FALSE (launcher.open (url)) << url;
}
} // namespace
