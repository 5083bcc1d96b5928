#include "services/UpdateService.h"

namespace QuenUpdate
{
Service::Service (const juce::String&, const juce::String&, const juce::String&) {}
Service::~Service() = default;

juce::String Service::getStatusText() const { return statusText; }
} // namespace QuenUpdate
