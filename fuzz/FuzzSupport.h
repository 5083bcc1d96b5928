#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace quendral::fuzz
{
// Once per fuzzing process, before anything else: a throw-away HOME (content folders and
// settings files land there, never in the machine's own), then the framework with its message
// manager on this thread, which the parsers expect to be the message thread.
void initialise();

// The throw-away home.
juce::File home();

// Replaces the file's bytes with the input and returns it; the file lives in the throw-away home
// unless a folder is given.
juce::File writeInput (const juce::String& name, const uint8_t* data, size_t size,
                       const juce::File& folder = {});

// Runs the messages posted so far, other threads' included, without waiting for more.
void dispatchPendingMessages();

// Ends the run as a crash with the reason, for a broken invariant that no sanitizer would see.
[[noreturn]] void fail (const char* what);
} // namespace quendral::fuzz

#define QUENDRAL_FUZZ_EXPECT(condition)                                                                      \
    do                                                                                                       \
    {                                                                                                        \
        if (!(condition))                                                                                    \
            quendral::fuzz::fail (#condition);                                                               \
    } while (false)
