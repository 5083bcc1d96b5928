#pragma once

#include "core/ParameterLayout.h"
#include "editor/LeftClickButton.h"
#include "editor/ModulationDestination.h"
#include "editor/OwnedCallOut.h"
#include "editor/ParameterWidgets.h"
#include "editor/ShowingTicker.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <memory>

namespace Quendral
{
// Which matrix slot the quick-modulation editor edits for a destination: a live route to it, else
// any route to it (kept even when switched off), else a slot that routes nothing (truly empty ones
// first). Routes to other destinations, live or switched off, are never taken; -1 when every slot
// holds one. A new route is claimed only when the user picks a source.
struct QuickModSlotChoice
{
    int slot = -1;
    bool isNewRoute = false;
};

QuickModSlotChoice chooseQuickModSlot (const juce::AudioProcessorValueTreeState& state,
                                       ModulationDestination destination);

// Sets a parameter in its own units through the host-notifying setter as one gesture; ids the
// state does not hold are skipped.
void setParameterValue (juce::AudioProcessorValueTreeState& state, const juce::String& id, float realValue);

// The call-out that edits the one matrix slot serving a destination: on/off, source, the source's
// unipolar flag and the signed depth, or clears the route. Every user action is one undo step
// named "Quick modulation".
class QuickModEditor : public juce::Component
{
public:
    QuickModEditor (juce::AudioProcessorValueTreeState& state, ModulationDestination destination);
    ~QuickModEditor() override;

    int getSlot() const noexcept { return slot; }
    bool isClaimed() const noexcept { return slot >= 0 && !unclaimed; }

    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr const char* undoStepName = "Quick modulation";

    juce::Label title, message, sourceLabel, depthLabel;
    juce::ComboBox sourceBox;
    juce::ToggleButton unipolarToggle;
    juce::Slider depthSlider;
    LeftClickButton<juce::TextButton> clearButton { "CLEAR ROUTE" };
    std::unique_ptr<ParameterToggle> enabledToggle;

private:
    void sourceChosen();
    void unipolarClicked();
    void clearRoute();
    void refreshUnipolar();
    void claimSlot();
    void showClaimed();

    juce::AudioProcessorValueTreeState& state;
    ModulationDestination destination;
    int slot = -1;
    bool unclaimed = false;
    std::unique_ptr<SliderBinding> depthBinding;

    JUCE_DECLARE_NON_COPYABLE (QuickModEditor)
};

// The small "MOD" button beside a destination's knob: lit while a live route reaches the
// destination; a click opens the quick-modulation editor in a call-out. The call-out belongs to the
// button (or to the owner handed to setCallOutOwner, such as the editor), so closing the window
// deletes it before the processor goes.
// Answers the left button only: a right click must not open the call-out.
class ModulationQuickButton : public LeftClickButton<juce::TextButton>
{
public:
    ModulationQuickButton (juce::AudioProcessorValueTreeState& state, ModulationDestination destination);
    ~ModulationQuickButton() override;

    void setDestination (ModulationDestination destination);
    ModulationDestination getDestination() const noexcept { return destination; }

    void showQuickModEditor();

    // Null returns to the button's own call-out. The owner must outlive the button's use of it.
    void setCallOutOwner (OwnedCallOut* owner) noexcept { externalCallOut = owner; }
    OwnedCallOut& getCallOut() noexcept { return externalCallOut != nullptr ? *externalCallOut : ownCallOut; }

    static juce::String tooltipFor (ModulationDestination destination);

    // The 8 Hz lighting tick; public so that tests can drive it.
    void timerCallback();

private:
    juce::AudioProcessorValueTreeState& state;
    ModulationDestination destination;
    OwnedCallOut ownCallOut;
    OwnedCallOut* externalCallOut = nullptr;

    // The matrix slots' values, looked up by name once: the lighting check reads them at 8 Hz on every
    // button of every page.
    struct SlotValues
    {
        const std::atomic<float>* enabled = nullptr;
        const std::atomic<float>* source = nullptr;
        const std::atomic<float>* destination = nullptr;
    };
    std::array<SlotValues, ParameterLayout::numSlots> slotValues;

    ShowingTicker ticker { *this, 8, [this] { timerCallback(); } };

    JUCE_DECLARE_NON_COPYABLE (ModulationQuickButton)
};
} // namespace Quendral
