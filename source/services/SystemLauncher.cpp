#include "services/SystemLauncher.h"

#include "services/BrowserLauncher.h"
#include "services/HttpsUrl.h"

namespace Quendral
{
SystemLauncher::~SystemLauncher()
{
    reapFinished();
}

bool SystemLauncher::openFolder (const juce::File& folder)
{
    return folder.isDirectory() && launch (folder.getFullPathName());
}

bool SystemLauncher::openFile (const juce::File& file)
{
    return file.existsAsFile() && launch (file.getFullPathName());
}

bool SystemLauncher::openLink (const juce::String& url)
{
    return QuenUpdate::isValidHttpsUrl (url) && launch (url);
}

bool SystemLauncher::hasRunningChildren()
{
    reapFinished();
    return !launched.isEmpty();
}

bool SystemLauncher::launch (const juce::String& target)
{
    reapFinished();

    // Paths are absolute and addresses start with "https:", so no target can read as an option.
    if (!QuenUpdate::isProgramOnPath ("xdg-open"))
        return false;

    auto process = QuenUpdate::startWithoutShell ({ "xdg-open", target });

    if (process == nullptr)
        return false;

    launched.add (process.release());
    return true;
}

void SystemLauncher::reapFinished()
{
    // isRunning() waits for a child that has ended.
    for (int i = launched.size(); --i >= 0;)
        if (!launched.getUnchecked (i)->isRunning())
            launched.remove (i);
}
} // namespace Quendral
