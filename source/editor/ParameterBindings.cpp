/*
 * Keeps sliders, combo boxes and buttons in step with plug-in parameters in both directions. On
 * the way in, a shared tick has BindingPoller call poll on each live binding, which hands a moved
 * value to the widget through showValue. On the way out, a widget's listener callback calls
 * setFromUser, which writes the normalised value inside a host gesture and an undo step. Both
 * paths record the value last shown, so a user's edit does not return as a change on the next
 * poll.
 */
#include "editor/ParameterBindings.h"

#include "editor/ShowingTicker.h"

#include <algorithm>
#include <vector>

namespace Quendral
{
//==============================================================================
// The one poll behind every binding of the process, on the shared tick of its rate. It reads each
// parameter's value (an atomic load) and touches a widget only when the value moved, so idle
// bindings cost no painting.
class BindingPoller : private SharedTick::Client
{
public:
    // The process-wide instance, made anew after the last binding goes.
    static std::shared_ptr<BindingPoller> getShared()
    {
        // The lock spans both the check and the creation, so two callers cannot each make an
        // instance.
        const juce::SpinLock::ScopedLockType hold (lock());
        auto shared = instance().lock();
        if (shared == nullptr)
        {
            shared = std::make_shared<BindingPoller>();
            instance() = shared;
        }
        return shared;
    }

    // Null while no binding lives.
    static std::shared_ptr<BindingPoller> getExisting()
    {
        const juce::SpinLock::ScopedLockType hold (lock());
        return instance().lock();
    }

    ~BindingPoller() override { tick->remove (*this); }

    void add (ParameterBinding* binding)
    {
        bindings.push_back (binding);
        tick->add (*this);
    }

    // During a pass the slot is only nulled, because erasing would shift the later entries under
    // the running index. With bindings A, B and C, if polling A destroys B, C keeps index 2 and is
    // still polled, and the list shrinks to two afterwards.
    void remove (ParameterBinding* binding)
    {
        const auto found = std::find (bindings.begin(), bindings.end(), binding);
        if (found == bindings.end())
            return;
        if (iterating)
            *found = nullptr; // compacted after the tick
        else
            bindings.erase (found);
    }

    void pollAll()
    {
        iterating = true;
        // By index: a widget shown here may create bindings, which appends to the list.
        for (size_t i = 0; i < bindings.size(); ++i)
            if (auto* binding = bindings[i])
                binding->poll();
        iterating = false;
        bindings.erase (std::remove (bindings.begin(), bindings.end(), nullptr), bindings.end());
    }

private:
    void sharedTick() override { pollAll(); }

    static juce::SpinLock& lock()
    {
        static juce::SpinLock spin;
        return spin;
    }

    // Weak, so the bindings alone keep the poller alive; a strong pointer here would hold it until
    // the process exits.
    static std::weak_ptr<BindingPoller>& instance()
    {
        static std::weak_ptr<BindingPoller> weak;
        return weak;
    }

    std::shared_ptr<SharedTick> tick = SharedTick::forRate (ParameterBinding::pollHz);
    std::vector<ParameterBinding*> bindings;
    bool iterating = false;
};

//==============================================================================
ParameterBinding::ParameterBinding (juce::AudioProcessorValueTreeState& s, const juce::String& parameterId)
    : state (s), parameter (s.getParameter (parameterId))
{
    if (parameter == nullptr)
        return;
    // This only registers the binding. showValue is still pure virtual at this point, so the
    // derived constructor calls refresh once its widget is ready.
    poller = BindingPoller::getShared();
    poller->add (this);
}

// A widget can go in mid-drag; closing the gesture here gives the host the end that matches its
// begin.
ParameterBinding::~ParameterBinding()
{
    if (gestureOpen)
        endUserGesture();
    if (poller != nullptr)
        poller->remove (this);
}

void ParameterBinding::pollAllBindings()
{
    if (auto poller = BindingPoller::getExisting())
        poller->pollAll();
}

bool ParameterBinding::poll()
{
    if (parameter == nullptr)
        return false;
    const float value = parameter->getValue();
    if (value == shown)
        return false;
    shown = value;
    showValue (value);
    return true;
}

// Normalised values lie in 0 to 1, so -1 equals none of them and the poll has to show the value.
void ParameterBinding::refresh()
{
    shown = -1.0f;
    poll();
}

bool ParameterBinding::enableWidget (juce::Component& widget)
{
    if (parameter == nullptr)
        widget.setEnabled (false);
    return parameter != nullptr;
}

// The undo step opens before the host gesture and closes after it, so the whole gesture lies
// inside one step. A second begin is ignored while one is open.
void ParameterBinding::beginUserGesture()
{
    if (parameter == nullptr || gestureOpen)
        return;
    gestureOpen = true;
    openStep = std::make_unique<ScopedUndoStep> (state, undoStepName);
    parameter->beginChangeGesture();
}

void ParameterBinding::endUserGesture()
{
    if (parameter == nullptr || !gestureOpen)
        return;
    gestureOpen = false;
    parameter->endChangeGesture();
    openStep.reset();
}

// Converts to the normalised scale first: 50 in a linear 0 to 200 range becomes 0.25. An unchanged
// value returns before a gesture begins, so it opens no undo step.
void ParameterBinding::setFromUser (float realValue)
{
    if (parameter == nullptr)
        return;
    const float normalised = juce::jlimit (0.0f, 1.0f, parameter->convertTo0to1 (realValue));
    if (parameter->getValue() == normalised)
        return;

    // A drag already has its gesture open and groups its many changes in it; a combo choice or
    // button click gets one of its own.
    const bool completeGesture = !gestureOpen;
    if (completeGesture)
        beginUserGesture();
    parameter->setValueNotifyingHost (normalised);
    shown = parameter->getValue();
    if (completeGesture)
        endUserGesture();
}

//==============================================================================
SliderBinding::SliderBinding (juce::AudioProcessorValueTreeState& s, const juce::String& parameterId,
                              juce::Slider& sliderToBind)
    : ParameterBinding (s, parameterId), slider (sliderToBind)
{
    if (!enableWidget (slider))
        return;

    auto* p = parameter;
    // These functions capture the parameter and not the binding, since the slider keeps them after
    // the binding has gone.
    slider.valueFromTextFunction = [p] (const juce::String& text)
    { return (double) p->convertFrom0to1 (p->getValueForText (text)); };
    slider.textFromValueFunction = [p] (double value)
    { return p->getText (p->convertTo0to1 ((float) value), 0); };

    // The slider converts through the parameter's own range, so a skewed or custom range and its
    // snapping are the same on both sides.
    const auto& range = p->getNormalisableRange();
    juce::NormalisableRange<double> sliderRange (
        (double) range.start, (double) range.end,
        [p] (double, double, double normalised)
        { return (double) p->getNormalisableRange().convertFrom0to1 ((float) normalised); },
        [p] (double, double, double value)
        { return (double) p->getNormalisableRange().convertTo0to1 ((float) value); },
        [p] (double, double, double value)
        { return (double) p->getNormalisableRange().snapToLegalValue ((float) value); });
    // Building the range from functions leaves interval and skew at their defaults, so they are
    // copied across; the slider takes its decimal places from the interval.
    sliderRange.interval = range.interval;
    sliderRange.skew = range.skew;
    sliderRange.symmetricSkew = range.symmetricSkew;
    slider.setNormalisableRange (sliderRange);

    slider.setDoubleClickReturnValue (true, defaultValueInRealUnits (*p), juce::ModifierKeys::altModifier);

    // The range has to be in place before refresh, because setValue clamps to the range the slider
    // holds at that moment.
    slider.addListener (this);
    refresh();
}

SliderBinding::~SliderBinding()
{
    slider.removeListener (this);
}

double SliderBinding::defaultValueInRealUnits (const juce::RangedAudioParameter& p)
{
    return (double) p.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, p.getDefaultValue()));
}

// The notification lets the slider's other listeners follow the new value, while the guard stops
// sliderValueChanged from writing it back as a user edit.
void SliderBinding::showValue (float normalisedValue)
{
    const juce::ScopedValueSetter<bool> guard (updating, true);
    slider.setValue ((double) parameter->convertFrom0to1 (normalisedValue), juce::sendNotificationSync);
}

void SliderBinding::sliderValueChanged (juce::Slider*)
{
    if (!updating)
        setFromUser ((float) slider.getValue());
}

void SliderBinding::sliderDragStarted (juce::Slider*)
{
    beginUserGesture();
}

void SliderBinding::sliderDragEnded (juce::Slider*)
{
    endUserGesture();
}

//==============================================================================
ComboBinding::ComboBinding (juce::AudioProcessorValueTreeState& s, const juce::String& parameterId,
                            juce::ComboBox& boxToBind)
    : ParameterBinding (s, parameterId), box (boxToBind)
{
    if (!enableWidget (box))
        return;
    box.addListener (this);
    refresh();
}

ComboBinding::~ComboBinding()
{
    box.removeListener (this);
}

// A five-choice parameter at 0.5 converts to choice 2, which is item id 3. Id 0 clears the
// selection when the box lacks that item.
void ComboBinding::showValue (float normalisedValue)
{
    const juce::ScopedValueSetter<bool> guard (updating, true);
    const int id = juce::roundToInt (parameter->convertFrom0to1 (normalisedValue)) + 1;
    box.setSelectedId (box.indexOfItemId (id) >= 0 ? id : 0, juce::dontSendNotification);
}

void ComboBinding::comboBoxChanged (juce::ComboBox*)
{
    if (updating)
        return;
    const int id = box.getSelectedId();
    if (id > 0)
        setFromUser ((float) (id - 1));
}

//==============================================================================
ButtonBinding::ButtonBinding (juce::AudioProcessorValueTreeState& s, const juce::String& parameterId,
                              juce::Button& buttonToBind)
    : ParameterBinding (s, parameterId), button (buttonToBind)
{
    if (!enableWidget (button))
        return;
    button.addListener (this);
    refresh();
}

ButtonBinding::~ButtonBinding()
{
    button.removeListener (this);
}

void ButtonBinding::showValue (float normalisedValue)
{
    button.setToggleState (parameter->convertFrom0to1 (normalisedValue) >= 0.5f, juce::dontSendNotification);
}

// Relies on the button having already flipped its toggle state when the click arrives.
void ButtonBinding::buttonClicked (juce::Button*)
{
    setFromUser (button.getToggleState() ? 1.0f : 0.0f);
}
} // namespace Quendral
