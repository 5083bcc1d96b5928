#pragma once

#include "services/SystemLauncher.h"

#include <juce_core/juce_core.h>

namespace QuenUpdate
{
// Starts a program with the given argument list and no shell in between, so no argument is ever
// interpreted as shell syntax. Null when the program could not be started.
std::unique_ptr<juce::ChildProcess> startWithoutShell (const juce::StringArray& arguments);

// True when an executable of that name lies in a folder of the PATH.
bool isProgramOnPath (const juce::String& program);

// Opens https addresses in the system browser through "xdg-open <url>". JUCE's own URL launcher hands
// the address to /bin/sh unescaped, so it is never used for addresses that came from outside.
// Message thread only.
class BrowserLauncher
{
public:
    BrowserLauncher() = default;

    // False for an address that isValidHttpsUrl refuses, when xdg-open is not on the PATH, or when it
    // could not be started.
    bool open (const juce::String& url);

private:
    Quendral::SystemLauncher launcher;

    JUCE_DECLARE_NON_COPYABLE (BrowserLauncher)
};
} // namespace QuenUpdate
