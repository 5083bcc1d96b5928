#pragma once

#include <juce_core/juce_core.h>

namespace Quendral
{
// Opens folders in the file manager, files with their associated program and https addresses in the
// browser, through "xdg-open" with an argument list and no shell in between: JUCE's own launchers hand
// the path to /bin/sh, where a quote in a folder name becomes a command. Message thread only.
class SystemLauncher
{
public:
    SystemLauncher() = default;
    ~SystemLauncher();

    // Each is false when the target is not what the call expects (no such folder or file, an address
    // that isValidHttpsUrl refuses), when xdg-open is not on the PATH, or when it could not be started.
    bool openFolder (const juce::File& folder);
    bool openFile (const juce::File& file);
    bool openLink (const juce::String& url);

    // True while an opener started here still runs.
    bool hasRunningChildren();

private:
    bool launch (const juce::String& target);
    // Finished openers are waited for, so none lingers as a zombie.
    void reapFinished();

    juce::OwnedArray<juce::ChildProcess> launched;

    JUCE_DECLARE_NON_COPYABLE (SystemLauncher)
};
} // namespace Quendral
