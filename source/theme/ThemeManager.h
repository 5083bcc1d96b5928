#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace QuenTheme
{
// The process-wide colour theme and interface settings. Obtain it only through getShared().
class Manager
{
public:
    Manager();
    ~Manager();

    // One manager per process while any share is held; a fresh one after the last share goes.
    static std::shared_ptr<Manager> getShared();

    std::atomic<int> randomiseAmount { 2 };
    std::atomic<bool> collectSamples { false };

    JUCE_DECLARE_NON_COPYABLE (Manager)
};

// The colour text stored with states and presets while colour recall is on; empty otherwise.
juce::String recallCapture();
void recallApply (const juce::String& colourText);
} // namespace QuenTheme
