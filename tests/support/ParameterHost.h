/*
 * Gives tests a silent processor whose only working parts are a parameter tree and the undo
 * manager it records to. The processor overrides do nothing or return fixed answers.
 */
#pragma once

#include "core/ParameterLayout.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace quendral::test
{
// The least processor that can own a parameter state: the instrument's layout (or another),
// with an undo manager attached as the instrument's is.
class ParameterHost final : public juce::AudioProcessor
{
public:
    // The layout is taken by value and moved on, since the state takes over the parameters in it.
    explicit ParameterHost (juce::AudioProcessorValueTreeState::ParameterLayout layout =
                                Quendral::ParameterLayout::createLayout())
        : parameters (*this, &undoManager, "QUENDRAL_STATE", std::move (layout))
    {
    }

    const juce::String getName() const override { return "ParameterHost"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    // Declared before the state, which holds its address: members are built in this order and
    // destroyed in reverse, so the undo manager outlives its user. The numbers are the units kept
    // and the minimum transactions kept.
    juce::UndoManager undoManager { 50000, 64 };
    juce::AudioProcessorValueTreeState parameters;
};
} // namespace quendral::test
