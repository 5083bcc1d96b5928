// Benchmarks build real processors, whose members write settings files: keep them in a
// throw-away home, never the machine's own.

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace
{
struct ThrowAwayHome
{
    ThrowAwayHome()
    {
        char pattern[] = "/tmp/quendral-bench-home-XXXXXX";
        if (const char* made = mkdtemp (pattern))
        {
            folder = made;
            setenv ("HOME", made, 1);
            unsetenv ("XDG_CONFIG_HOME");
            unsetenv ("XDG_DOCUMENTS_DIR");
        }
    }

    ~ThrowAwayHome()
    {
        if (folder.isNotEmpty())
            juce::File (folder).deleteRecursively();
    }

    juce::String folder;
};

const ThrowAwayHome home;
} // namespace
