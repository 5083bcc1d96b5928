#pragma once

#include <juce_core/juce_core.h>

namespace quendral::test
{
// Points HOME (and the XDG folders derived from it) at a fresh temporary folder.
class TempHome
{
public:
    static void installProcessHome();
    static void removeProcessHome();
    static juce::File processHome();

    // The user application-data folder as JUCE resolves it under the temporary home.
    static juce::File appData();
};
} // namespace quendral::test
