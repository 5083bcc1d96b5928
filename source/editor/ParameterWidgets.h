#pragma once

#include "editor/ModulationDestination.h"
#include "editor/LeftClickButton.h"
#include "editor/ParameterBindings.h"
#include "editor/ShowingTicker.h"
#include "midi/LearnSlider.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

class QuendralAudioProcessor;

namespace Quendral
{
// The captioned widgets that bind one parameter each by its id (see ParameterBinding: polled
// from the message thread, gestures and undo steps for the user's edits). Each carries the
// parameter's help tooltip. A widget built for an id the state does not hold draws disabled and
// does nothing. Message thread.

// A rotary knob with a caption above, MIDI learn on right-click and, once given a destination,
// a live modulation ring (the knob's "quenModActive" / "quenModValue" properties, drawn by the
// look-and-feel).
class LabeledSlider : public juce::Component
{
public:
    LabeledSlider (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                   const juce::String& caption);
    ~LabeledSlider() override;

    // An action for a right-press on the knob or its caption; while set, right-click learns nothing.
    std::function<void()> onRightClick;

    QuendralMidi::LearnSlider slider;
    juce::Label label;

    // Starts the 30 Hz ring tick for the destination's live modulation (it runs while the knob shows).
    void setModulationDestination (QuendralAudioProcessor* processor, ModulationDestination destination);

    const juce::String& getParameterId() const noexcept { return parameterId; }
    SliderBinding& getBinding() noexcept { return binding; }

    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;

    // One ring tick; public so that tests can drive it.
    void timerCallback();

private:
    juce::String parameterId;
    SliderBinding binding;
    QuendralAudioProcessor* processor = nullptr;
    ModulationDestination destination = 0;
    std::unique_ptr<ShowingTicker> ringTicker;

    JUCE_DECLARE_NON_COPYABLE (LabeledSlider)
};

// A captioned choice box. The display order lists choice indices in the order shown (empty: the
// division order when the items are all divisions, else the parameter's order); choice k is
// always item id k + 1, so a pick writes the chosen choice however the box is ordered.
class LabeledCombo : public juce::Component
{
public:
    LabeledCombo (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                  const juce::String& caption, const juce::StringArray& items,
                  std::vector<int> displayOrder = {});

    juce::ComboBox box;
    juce::Label label;

    ComboBinding& getBinding() noexcept { return *binding; }

    void resized() override;

private:
    std::unique_ptr<ComboBinding> binding;

    JUCE_DECLARE_NON_COPYABLE (LabeledCombo)
};

// An on/off button whose text is the caption.
// Answers the left button only: JUCE's toggles flip on a right click too.
class ParameterToggle : public LeftClickButton<juce::ToggleButton>
{
public:
    ParameterToggle (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                     const juce::String& caption);

    ButtonBinding& getBinding() noexcept { return binding; }

private:
    ButtonBinding binding;

    JUCE_DECLARE_NON_COPYABLE (ParameterToggle)
};

std::unique_ptr<ParameterToggle> makeParameterToggle (juce::AudioProcessorValueTreeState& state,
                                                      const juce::String& parameterId, const char* caption);

// Whether the nearest ancestor carrying "quenOverlayOpen" (the component itself excluded) has it
// true; false without one. Polling timers skip their work while it answers true.
bool isOverlayOpen (const juce::Component& component);

// The caption colour of every widget.
inline constexpr juce::uint32 captionColour = 0xffd7eaff;
} // namespace Quendral
