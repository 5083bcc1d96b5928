#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace QuendralMidi
{
class Manager;

// The learn overlay over the editor: decides learn, unlearn or cancel on a right-click, completes
// the learns the audio thread captured, shows a short banner near the control, and repaints the
// editor while the learn state or the mappings change. Transparent to the mouse. Message thread.
class LearnController : public juce::Component, private juce::Timer
{
public:
    explicit LearnController (Manager& manager);
    ~LearnController() override; // cancels an armed learn

    // Called with every banner text (the MIDI page copies it into its status line).
    std::function<void (const juce::String&)> onBannerText;

    // The processor's parameter state: its pending changes are recorded before and after each
    // learn and unlearn, so those stay undo steps of their own (see ScopedUndoStep). May be null.
    void setParameterState (juce::AudioProcessorValueTreeState* state) noexcept { parameterState = state; }

    void handleRightClick (const juce::String& parameterId, juce::Component* source);
    void showBanner (const juce::String& text, juce::Component* anchor);
    juce::String displayNameFor (const juce::String& parameterId) const;

    const juce::Label& getBanner() const noexcept { return banner; }

    // The 15 Hz tick; public so that tests can drive it.
    void timerCallback() override;

    static constexpr int timerHz = 15;
    static constexpr int bannerTicks = 45;

private:
    void flushParameterState();

    Manager& manager;
    juce::AudioProcessorValueTreeState* parameterState = nullptr;
    juce::Label banner;
    juce::WeakReference<juce::Component> anchor;
    int lastGeneration = 0;
    int lastLearningSlot = -1;
    int ticksLeft = 0;

    JUCE_DECLARE_NON_COPYABLE (LearnController)
};
} // namespace QuendralMidi
