/*
 * Ties one parameter id to a JUCE knob, choice box or button through a binding object and gives
 * each control a caption. The constructors ask the binding whether it found the parameter: if so
 * the help tooltip is set, if not the knob or box disables its caption. The knob also has a
 * polling path: setModulationDestination starts a ticker, a tick reads the processor's sampleSlot,
 * and the result reaches the drawing code through two slider properties. Ticks do nothing while an
 * ancestor reports an open overlay.
 */
#include "editor/ParameterWidgets.h"

#include "core/QuendralAudioProcessor.h"
#include "editor/ComboItems.h"
#include "editor/ParameterHelpText.h"
#include "theme/QuenLookAndFeel.h"
#include "theme/QuenMenuLookAndFeel.h"
#include "theme/ThemedColours.h"

namespace Quendral
{
namespace
{
// An empty order counts as identity, so the combo then falls back to the plain item order; { 0, 2,
// 1 } fails at position 1.
bool isIdentity (const std::vector<int>& order)
{
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i] != (int) i)
            return false;
    return true;
}
} // namespace

bool isOverlayOpen (const juce::Component& component)
{
    // The first ancestor that has the property ends the walk, so a nearer false hides a true
    // further out.
    for (auto* c = component.getParentComponent(); c != nullptr; c = c->getParentComponent())
        if (const auto* value = c->getProperties().getVarPointer (overlayOpenProperty()))
            return (bool) *value;
    return false;
}

//==============================================================================
LabeledSlider::LabeledSlider (juce::AudioProcessorValueTreeState& state, const juce::String& id,
                              const juce::String& caption)
    : parameterId (id), binding (state, id, slider)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 72, 20);
    // Both properties start with the idle values, so a tick that finds no modulation sees no
    // change and does not repaint.
    slider.getProperties().set (modActiveProperty(), false);
    slider.getProperties().set (modValueProperty(), 0.0);
    addAndMakeVisible (slider);

    label.setText (caption, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.setFont (juce::Font (13.0f));
    QuenTheme::setThemedColour (label, juce::Label::textColourId, juce::Colour (captionColour));
    addAndMakeVisible (label);

    if (binding.isBound())
    {
        slider.setTooltip (parameterHelpText (id, caption) + knobHelpSuffix);
        slider.learnParameterId = id;
        // Evaluated on request, because the owner can set onRightClick only after this constructor
        // has run.
        slider.hasOwnRightClick = [this] { return onRightClick != nullptr; };
    }
    else
    {
        // No value to show: a dash rather than the bare slider's default range.
        slider.textFromValueFunction = [] (double) { return juce::String ("-"); };
        // Setting the function does not refresh the text box by itself; without this call it would
        // keep the default number.
        slider.updateText();
        label.setEnabled (false);
    }

    // The true includes nested children, so a right-press on the knob's text box also arrives in
    // mouseDown.
    slider.addMouseListener (this, true);
    label.addMouseListener (this, true);
}

LabeledSlider::~LabeledSlider()
{
    // The ticker goes first because its callback captures this and touches the slider.
    ringTicker.reset();
    slider.removeMouseListener (this);
    label.removeMouseListener (this);
}

void LabeledSlider::setModulationDestination (QuendralAudioProcessor* p, ModulationDestination d)
{
    processor = p;
    destination = d;
    // The ticker is made once; a later call only swaps the processor and destination, which the
    // next tick reads.
    if (ringTicker == nullptr)
        ringTicker = std::make_unique<ShowingTicker> (*this, 30, [this] { timerCallback(); });
}

void LabeledSlider::resized()
{
    auto area = getLocalBounds();
    label.setBounds (area.removeFromTop (juce::jmin (20, area.getHeight())));
    slider.setBounds (area);
}

void LabeledSlider::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown() && onRightClick)
        onRightClick();
}

// Touches the knob only when the ring's state or position moved, so idle knobs cost no painting.
void LabeledSlider::timerCallback()
{
    // The stored properties stay as they were while an overlay is open, so the first tick
    // afterwards compares with the last drawn state and catches up.
    if (processor == nullptr || isOverlayOpen (*this))
        return;

    const bool active = processor->sampleSlot.isModulationActive (destination);
    const double value = (double) processor->sampleSlot.getModulationAmount (destination);

    auto& properties = slider.getProperties();
    // The comparison is with the last stored value, not the last tick, so slow drift still shows:
    // at 0.0004 per tick the third tick reaches 0.0012, passes the 0.001 limit and repaints.
    const bool storedActive = (bool) properties[modActiveProperty()];
    const double storedValue = (double) properties[modValueProperty()];
    if (active == storedActive && std::abs (value - storedValue) <= 0.001)
        return;

    properties.set (modActiveProperty(), active);
    properties.set (modValueProperty(), value);
    slider.repaint();
}

//==============================================================================
LabeledCombo::LabeledCombo (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                            const juce::String& caption, const juce::StringArray& items,
                            std::vector<int> order)
{
    addAndMakeVisible (box);
    label.setText (caption, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centredLeft);
    QuenTheme::setThemedColour (label, juce::Label::textColourId, juce::Colour (captionColour));
    addAndMakeVisible (label);

    if (order.empty())
        order = divisionDisplayOrder (items);

    // Ids start at 1 because a JUCE combo box keeps 0 for "nothing selected". An order of { 2, 0,
    // 1 } adds ids 3, 1, 2; an index outside the items is skipped.
    if (isIdentity (order) || state.getParameter (parameterId) == nullptr)
        for (int k = 0; k < items.size(); ++k)
            box.addItem (items[k], k + 1);
    else
        for (const int k : order)
            if (k >= 0 && k < items.size())
                box.addItem (items[k], k + 1);

    // Created after the box has its items, so the binding starts on a filled list. It is declared
    // after the box and is therefore destroyed before it.
    binding = std::make_unique<ComboBinding> (state, parameterId, box);
    if (binding->isBound())
        box.setTooltip (parameterHelpText (parameterId, caption) + comboHelpSuffix);
    else
        label.setEnabled (false);
}

void LabeledCombo::resized()
{
    auto area = getLocalBounds();
    label.setBounds (area.removeFromTop (juce::jmin (20, area.getHeight())));
    box.setBounds (area.removeFromTop (juce::jmin (28, area.getHeight())));
}

//==============================================================================
ParameterToggle::ParameterToggle (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                                  const juce::String& caption)
    : LeftClickButton<juce::ToggleButton> (caption), binding (state, parameterId, *this)
{
    setColour (juce::ToggleButton::textColourId, juce::Colours::white);
    // The button base is complete before the binding member is initialised, which is why the
    // binding can take *this.
    if (binding.isBound())
        setTooltip (parameterHelpText (parameterId, caption) + toggleHelpSuffix);
}

std::unique_ptr<ParameterToggle> makeParameterToggle (juce::AudioProcessorValueTreeState& state,
                                                      const juce::String& parameterId, const char* caption)
{
    return std::make_unique<ParameterToggle> (state, parameterId, juce::String (caption));
}
} // namespace Quendral
