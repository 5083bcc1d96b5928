#pragma once

#include "core/ParameterEdits.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Quendral
{
class BindingPoller;

// Widgets bound to one parameter by its id. The parameter is watched from the message thread by
// one shared poll timer, never through a parameter listener: a listener runs on whichever thread
// moves the value, and host automation or a learned controller would then post messages from the
// audio thread. The user's own edits keep begin/end gestures, each in its own undo step (see
// ScopedUndoStep). A binding for an id the state does not hold disables its widget and does
// nothing. Message thread.
class ParameterBinding
{
public:
    ParameterBinding (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId);
    virtual ~ParameterBinding();

    juce::RangedAudioParameter* getParameter() const noexcept { return parameter; }
    bool isBound() const noexcept { return parameter != nullptr; }

    // Each user edit becomes an undo step of this name; empty (the default) gives unnamed steps.
    void setUndoStepName (const juce::String& name) { undoStepName = name; }

    // Shows the parameter's value when it moved since it was last shown; true when it did.
    bool poll();
    // Shows the parameter's value whatever was shown before.
    void refresh();

    // One tick of the shared timer: every live binding polls. Tests call it instead of waiting.
    static void pollAllBindings();

    static constexpr int pollHz = 30;

protected:
    virtual void showValue (float normalisedValue) = 0;

    // A widget without a parameter is drawn disabled; true when the parameter exists.
    bool enableWidget (juce::Component& widget);

    // A user edit in real units: inside an open gesture part of it, else one complete gesture.
    void setFromUser (float realValue);
    void beginUserGesture();
    void endUserGesture();

    juce::AudioProcessorValueTreeState& state;
    juce::RangedAudioParameter* const parameter;

private:
    float shown = -1.0f;
    bool gestureOpen = false;
    juce::String undoStepName;
    std::unique_ptr<ScopedUndoStep> openStep;
    std::shared_ptr<BindingPoller> poller;

    JUCE_DECLARE_NON_COPYABLE (ParameterBinding)
};

// A slider in the parameter's own range, text conversion and default (double-click and Alt-click
// return to it). Owners may replace the text conversions afterwards.
class SliderBinding : public ParameterBinding, private juce::Slider::Listener
{
public:
    SliderBinding (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                   juce::Slider& slider);
    ~SliderBinding() override;

    // The parameter's default in real units, as the slider's range holds it.
    static double defaultValueInRealUnits (const juce::RangedAudioParameter& parameter);

private:
    void showValue (float normalisedValue) override;
    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override;
    void sliderDragEnded (juce::Slider*) override;

    juce::Slider& slider;
    bool updating = false;
};

// A choice box bound by item id: choice k is item id k + 1, wherever and in whatever order the box
// lists it (headings, custom orders and removed items are all fine). A choice the box does not
// list shows nothing selected.
class ComboBinding : public ParameterBinding, private juce::ComboBox::Listener
{
public:
    ComboBinding (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                  juce::ComboBox& box);
    ~ComboBinding() override;

private:
    void showValue (float normalisedValue) override;
    void comboBoxChanged (juce::ComboBox*) override;

    juce::ComboBox& box;
    bool updating = false;
};

// An on/off button: on writes 1, off writes 0; the parameter is on from 0.5.
class ButtonBinding : public ParameterBinding, private juce::Button::Listener
{
public:
    ButtonBinding (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                   juce::Button& button);
    ~ButtonBinding() override;

private:
    void showValue (float normalisedValue) override;
    void buttonClicked (juce::Button*) override;

    juce::Button& button;
};
} // namespace Quendral
