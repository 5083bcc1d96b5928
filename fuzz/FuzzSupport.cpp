#include "FuzzSupport.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>

namespace juce
{
// The platform queue's own non-blocking dispatch; the public loop sleeps a millisecond whenever
// the queue is empty, which would cap a fuzzer at a thousand inputs a second.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace quendral::fuzz
{
namespace
{
juce::File& homeFolder()
{
    static juce::File folder;
    return folder;
}

// Never destroyed: libFuzzer ends the process with exit(), and the framework's shutdown at that
// point would race its own threads for no benefit. Held here so the leak check sees it in use.
juce::ScopedJuceInitialiser_GUI* framework = nullptr;
} // namespace

void initialise()
{
    static bool done = false;
    if (done)
        return;
    done = true;

    char pattern[] = "/tmp/quendral-fuzz-home-XXXXXX";
    if (const char* made = mkdtemp (pattern))
    {
        setenv ("HOME", made, 1);
        unsetenv ("XDG_CONFIG_HOME");
        unsetenv ("XDG_DATA_HOME");
        unsetenv ("XDG_DOCUMENTS_DIR");
        homeFolder() = juce::File (made);
    }
    else
    {
        fail ("no temporary home");
    }

    framework = new juce::ScopedJuceInitialiser_GUI();
}

juce::File home()
{
    return homeFolder();
}

juce::File writeInput (const juce::String& name, const uint8_t* data, size_t size, const juce::File& folder)
{
    const auto file = (folder == juce::File() ? homeFolder() : folder).getChildFile (name);
    if (!file.replaceWithData (data, size))
        fail ("could not write the input file");
    return file;
}

void dispatchPendingMessages()
{
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

void fail (const char* what)
{
    std::fprintf (stderr, "\n==quendral-fuzz== invariant broken: %s\n", what);
    std::fflush (stderr);
    std::abort();
}
} // namespace quendral::fuzz
