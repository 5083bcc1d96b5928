#pragma once

#include <juce_core/juce_core.h>

namespace QuenUpdate
{
// The opt-in update checker each processor owns.
class Service
{
public:
    Service (const juce::String& productKey, const juce::String& stateFileStem, const juce::String& displayName);
    ~Service();

    juce::String getStatusText() const;

private:
    juce::String statusText { "No update check performed." };

    JUCE_DECLARE_NON_COPYABLE (Service)
};
} // namespace QuenUpdate
