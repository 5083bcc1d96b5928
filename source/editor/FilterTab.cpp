/*
 * Shows the filter controls of layer 1 and lets the same two knobs change their meaning with the
 * filter type. Each poll reads the type and passes it to showMode(), which sorts it into a class
 * and swaps captions, tooltips and text conversion when that class changes. The parameters behind
 * the knobs stay the same; only their presentation differs. The constructor saves the original
 * texts and functions first, since showMode() needs them to return to the normal class.
 */
#include "editor/FilterTab.h"

#include "core/QuendralAudioProcessor.h"
#include "editor/TabPanel.h"
#include "editor/ValueFormatters.h"

namespace Quendral
{
namespace
{
enum FilterClass
{
    normalClass = 0,
    notchClass = 1,
    combClass = 2
};

// Types 6 and 7 are the two notches and 8 and 9 the two combs in the mode list. All other values,
// including ones out of range, count as normal.
int filterClassOf (int filterType) noexcept
{
    if (filterType == 6 || filterType == 7)
        return notchClass;
    if (filterType == 8 || filterType == 9)
        return combClass;
    return normalClass;
}
} // namespace

FilterTab::FilterTab (juce::AudioProcessorValueTreeState& state, QuendralAudioProcessor& processor)
    : enabled (state, "layer1.filter.enabled", "Filter enabled"),
      mode (state, "layer1.filter.type", "Mode",
            { "LP 12", "LP 24", "BP 12", "HP 12", "HP 24", "BP 24", "Notch 12", "Notch 24", "Comb +",
              "Comb -" },
            { 0, 1, 2, 5, 3, 4, 6, 7, 8, 9 }),
      cutoff (state, "layer1.filter.cutoff", "Cutoff"),
      resonance (state, "layer1.filter.resonance", "Resonance"),
      drive (state, "layer1.filter.drive", "Drive"), cutoffButton (state, 13), resonanceButton (state, 14),
      driveButton (state, 15), typeValue (state.getRawParameterValue ("layer1.filter.type"))
{
    for (auto* c : std::initializer_list<juce::Component*> { &enabled, &mode, &cutoff, &resonance, &drive,
                                                             &cutoffButton, &resonanceButton, &driveButton })
        addAndMakeVisible (c);

    cutoff.setModulationDestination (&processor, 13);
    resonance.setModulationDestination (&processor, 14);
    drive.setModulationDestination (&processor, 15);

    // These copies must be taken before the first showMode() call, which may already replace the
    // originals when a saved state starts with a notch or comb.
    savedCutoffText = cutoff.slider.textFromValueFunction;
    savedResonanceText = resonance.slider.textFromValueFunction;
    savedCutoffValue = cutoff.slider.valueFromTextFunction;
    savedCutoffTooltip = cutoff.slider.getTooltip();
    savedResonanceTooltip = resonance.slider.getTooltip();

    // Without the parameter the tab shows type 0, a normal filter.
    showMode (typeValue != nullptr ? juce::roundToInt (typeValue->load()) : 0);
}

FilterTab::~FilterTab() = default;

void FilterTab::timerCallback()
{
    if (typeValue != nullptr)
        showMode (juce::roundToInt (typeValue->load()));
}

void FilterTab::showMode (int filterType)
{
    const int filterClass = filterClassOf (filterType);
    // Polls mostly find the same class and stop here, which leaves the sliders' text alone. Going
    // from type 0 to 1 changes nothing, while going from 1 to 6 relabels the knobs.
    if (filterClass == shownClass)
        return;
    shownClass = filterClass;

    struct Texts
    {
        const char *cutoffCaption, *resonanceCaption, *cutoffTooltip, *resonanceTooltip;
    };
    static constexpr Texts notchTexts {
        "Frequency", "Q",
        "Notch frequency: the band the notch removes. Drag to adjust; double-click returns to default.",
        "Notch Q: higher values make the notch narrower. Drag to adjust; double-click returns to default."
    };
    static constexpr Texts combTexts { "Tune", "Feedback",
                                       "Comb tune: the comb's pitch (its lowest resonant peak), shown with "
                                       "the nearest note. Drag to adjust; "
                                       "double-click returns to default.",
                                       "Comb feedback: low values colour the sound, high values ring like a "
                                       "string. Drag to adjust; double-click "
                                       "returns to default." };

    if (filterClass == normalClass)
    {
        cutoff.label.setText ("Cutoff", juce::dontSendNotification);
        resonance.label.setText ("Resonance", juce::dontSendNotification);
        cutoff.slider.setTooltip (savedCutoffTooltip);
        resonance.slider.setTooltip (savedResonanceTooltip);
    }
    else
    {
        const auto& texts = filterClass == notchClass ? notchTexts : combTexts;
        cutoff.label.setText (texts.cutoffCaption, juce::dontSendNotification);
        resonance.label.setText (texts.resonanceCaption, juce::dontSendNotification);
        cutoff.slider.setTooltip (texts.cutoffTooltip);
        resonance.slider.setTooltip (texts.resonanceTooltip);
    }

    // Every case sets the same three functions, because the class shown before may have replaced
    // any of them. The resonance parser is never replaced, so typed resonance values are read
    // alike in all classes.
    switch (filterClass)
    {
        case notchClass:
            cutoff.slider.textFromValueFunction = [] (double v) { return formatHertz (v); };
            cutoff.slider.valueFromTextFunction = savedCutoffValue;
            resonance.slider.textFromValueFunction = savedResonanceText;
            break;
        case combClass:
            cutoff.slider.textFromValueFunction = [] (double v) { return formatHertzWithNote (v); };
            // The lambda carries a copy of the saved parser, which parseFrequencyText() receives
            // along with the typed text.
            cutoff.slider.valueFromTextFunction = [fallback = savedCutoffValue] (const juce::String& text)
            { return parseFrequencyText (text, fallback); };
            resonance.slider.textFromValueFunction = [] (double v) { return formatCombFeedbackPercent (v); };
            break;
        default:
            cutoff.slider.textFromValueFunction = savedCutoffText;
            cutoff.slider.valueFromTextFunction = savedCutoffValue;
            resonance.slider.textFromValueFunction = savedResonanceText;
            break;
    }

    // The values have not changed, so the text boxes would keep the old format until the next
    // movement without this.
    cutoff.slider.updateText();
    resonance.slider.updateText();
}

void FilterTab::paint (juce::Graphics& g)
{
    paintTabPanel (g, getLocalBounds());
}

void FilterTab::resized()
{
    auto area = getLocalBounds().reduced (18);
    area.setSize (juce::jmax (0, area.getWidth()), juce::jmax (0, area.getHeight()));

    // A page 200 px high has 164 px between its margins: 58 go to this row, 28 to the button strip
    // and 78 to the knobs. The jmin() limits let a smaller page run out of space without negative
    // sizes.
    auto row = area.removeFromTop (juce::jmin (area.getHeight(), 58));
    enabled.setBounds (row.removeFromLeft (juce::jmin (row.getWidth(), 160)));
    mode.setBounds (row.removeFromLeft (juce::jmin (row.getWidth(), 210)).reduced (4));

    const auto strip = area.removeFromBottom (juce::jmin (area.getHeight(), 28));
    layoutKnobRow ({ &cutoff, &resonance, &drive }, area, 210, 220);
    layoutQuickButtons ({ &cutoff, &resonance, &drive }, { &cutoffButton, &resonanceButton, &driveButton },
                        strip, 194);
}
} // namespace Quendral
