#include "midi/MidiManager.h"

namespace QuendralMidi
{
Manager::Manager (juce::AudioProcessor& p, juce::UndoManager& um, const juce::String& product,
                  const juce::String& display)
    : processor (p), undoManager (um), productName (product), displayName (display)
{
}

Manager::~Manager() = default;

void Manager::processMidi (const juce::MidiBuffer&) noexcept {}
} // namespace QuendralMidi
