/*
 * Looks programs up on the PATH and starts them directly from an argument list; opening an address
 * is passed on to the launcher member, whose answer is returned unchanged.
 */
#include "services/BrowserLauncher.h"

#include <unistd.h>

namespace QuenUpdate
{
bool isProgramOnPath (const juce::String& program)
{
    const auto* path = std::getenv ("PATH");

    if (path == nullptr)
        return false;

    for (const auto& folder : juce::StringArray::fromTokens (path, ":", {}))
    {
        // An empty entry, as in "/bin::/usr/bin", is skipped.
        if (folder.isEmpty())
            continue;

        const auto candidate = juce::File (folder).getChildFile (program);

        // A match without execute permission does not end the search; a later folder may still
        // hold a usable one.
        if (candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return true;
    }

    return false;
}

std::unique_ptr<juce::ChildProcess> startWithoutShell (const juce::StringArray& arguments)
{
    if (arguments.isEmpty() || arguments[0].isEmpty())
        return nullptr;

    auto process = std::make_unique<juce::ChildProcess>();

    // The child's output goes to /dev/null; nothing reads it.
    if (!process->start (arguments, 0))
        return nullptr;

    return process;
}

bool BrowserLauncher::open (const juce::String& url)
{
    return launcher.openLink (url);
}
} // namespace QuenUpdate
