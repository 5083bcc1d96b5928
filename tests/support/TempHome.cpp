/*
 * Moves HOME to a fresh folder under /tmp and keeps its path in one function-local static, which
 * the later removal and lookup read.
 */
#include "support/TempHome.h"

#include <cstdlib>

namespace quendral::test
{
namespace
{
juce::File& homeFolder()
{
    static juce::File folder;
    return folder;
}
} // namespace

void TempHome::installProcessHome()
{
    char pattern[] = "/tmp/quendral-test-home-XXXXXX";
    if (const char* made = mkdtemp (pattern))
    {
        homeFolder() = juce::File (made);
        setenv ("HOME", made, 1);
        // Cleared so that XDG lookups fall back to locations under the new HOME instead of the
        // folders the environment named.
        unsetenv ("XDG_CONFIG_HOME");
        unsetenv ("XDG_DATA_HOME");
        unsetenv ("XDG_DOCUMENTS_DIR");
    }
}

void TempHome::removeProcessHome()
{
    if (homeFolder().isDirectory())
        homeFolder().deleteRecursively();
}

juce::File TempHome::processHome()
{
    return homeFolder();
}

juce::File TempHome::appData()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}
} // namespace quendral::test
