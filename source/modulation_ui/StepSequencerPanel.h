#pragma once

#include "editor/ParameterBindings.h"
#include "editor/ShowingTicker.h"
#include "editor/SvgIconButton.h"
#include "midi/LearnSlider.h"
#include "modulation_ui/ModulationContext.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Quendral::ModUi
{
// A 16-step by 8-level pattern that the user paints by dragging; the vertical position chooses the
// level. One press-drag-release is one undo step. While AUTO is on it shows the pattern being
// played and cannot be painted. Follows the playing step at 20 Hz, repainting only on a change.
// Message thread.
class StepGrid : public juce::Component, public juce::SettableTooltipClient
{
public:
    StepGrid (ContextPtr context, int sequencer);
    ~StepGrid() override;

    int stepLevel (int step) const;
    int loopLength() const;
    void paintStepAt (juce::Point<int> position);

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    // The 20 Hz tick; tests call it directly.
    void timerCallback();

private:
    ParameterId id (int field) const { return context->sequencerIds[(size_t) sequencer][(size_t) field]; }
    bool autoOn() const;
    juce::String patternSignature() const;
    int currentPlayingStep() const;

    ContextPtr context;
    int sequencer = 0;
    int playingStep = -1, lastPaintedStep = -1;
    juce::String signature;
    std::unique_ptr<ScopedUndoStep> stroke;

    ShowingTicker ticker { *this, 20, [this] { timerCallback(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StepGrid)
};

// The page of one step sequencer: rate, feel and length, slew, BIPOLAR, SYNC PLAY, AUTO, a dice
// that randomises the pattern, and the grid. Message thread.
class StepSequencerPanel : public juce::Component
{
public:
    StepSequencerPanel (ContextPtr context, int sequencer);
    ~StepSequencerPanel() override;

    // All 16 steps at random, as one undo step (also the SEQ tab's right click).
    void randomisePattern();

    void paint (juce::Graphics&) override;
    void resized() override;

    StepGrid& getGrid() noexcept { return grid; }
    juce::TextButton& getAutoButton() noexcept { return autoButton; }
    SvgIconButton& getDiceButton() noexcept { return *diceButton; }

private:
    struct ChoiceField
    {
        juce::Label caption;
        juce::ComboBox box;
        std::unique_ptr<ComboBinding> binding;
    };

    ParameterId id (int field) const { return context->sequencerIds[(size_t) sequencer][(size_t) field]; }
    void setUpField (ChoiceField&, const char* caption, int field);
    juce::Colour sequencerColour() const;

    ContextPtr context;
    int sequencer = 0;
    ChoiceField rateField, feelField, lengthField;
    juce::Label smoothLabel;
    QuendralMidi::LearnSlider smoothSlider;
    juce::ToggleButton bipolarToggle { "BIPOLAR" }, syncToggle { "SYNC PLAY" };
    juce::TextButton autoButton { "AUTO" };
    std::unique_ptr<SliderBinding> smoothBinding;
    std::unique_ptr<ButtonBinding> bipolarBinding, syncBinding, autoBinding;
    std::unique_ptr<SvgIconButton> diceButton;
    StepGrid grid;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StepSequencerPanel)
};
} // namespace Quendral::ModUi
