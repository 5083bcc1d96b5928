#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace Quendral
{
// One-click variation of the sound: section randomisers, the matrix randomiser, the three
// mutations and the grain-spacing switch. Message thread only. Every write goes through
// setParameterBlended (a host gesture), and every action is its own undo transaction.
class Randomiser
{
public:
    Randomiser (juce::AudioProcessorValueTreeState& state, juce::UndoManager& undoManager,
                juce::Random& random, std::atomic<int>& randomiseCounter);

    // blendSetting is the user's randomise setting: 0 mild, 1 medium, 2 wild.
    void randomiseLfo (int index, int blendSetting);
    void randomiseWanderSource (int index, int blendSetting);
    void randomiseFilter (int blendSetting);
    void randomiseDelay (int blendSetting);
    void randomiseReverb (int blendSetting);
    void randomiseEngine (int blendSetting);
    void randomiseModulationMatrix();
    void mutateAllParameters (int strength);
    void toggleGrainSpacingMode();
    bool isGrainSpacingMode() const;

private:
    juce::AudioProcessorValueTreeState& state;
    juce::UndoManager& undoManager;
    juce::Random& random;
    std::atomic<int>& counter;

    void beginTransaction (const juce::String& name);
    void finishTransaction();
    void randomiseModulationSlots (bool withTransaction);
    void setToDraw (const char* id) { setParameterBlended (state, id, random.nextFloat()); }

public:
    //==============================================================================
    // The supporting operations, shared with Init.
    static float blendAmountForSetting (int setting) noexcept;
    static void setParameterBlended (juce::AudioProcessorValueTreeState&, const juce::String& id,
                                     float target);
    static void setParameterRealValue (juce::AudioProcessorValueTreeState&, const juce::String& id,
                                       float value);
    static float readRawParameter (const juce::AudioProcessorValueTreeState&, const juce::String& id);
    static int engineSectionOfParameterId (const juce::String& id);
    static int engineModeForParameterId (const juce::AudioProcessorValueTreeState&, const juce::String& id);
    static bool isModSlotParameterId (const juce::String& id);
    static float mutateValue (const juce::RangedAudioParameter&, int strength, float amount, juce::Random&);

    // Holds the process-wide blend amount for the life of one section randomiser.
    class ScopedRandomiseAmount
    {
    public:
        explicit ScopedRandomiseAmount (float amount);
        ~ScopedRandomiseAmount();

    private:
        float kept;
        JUCE_DECLARE_NON_COPYABLE (ScopedRandomiseAmount)
    };

    static float getRandomiseBlendAmount() noexcept;
};
} // namespace Quendral
