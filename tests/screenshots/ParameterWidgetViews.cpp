// The widget sheet's parameter widgets: captioned knobs with rings and learn badges, a choice box,
// toggles, and the MOD button with its quick-modulation call-out open.
#include "screenshots/WidgetSheet.h"

#include "editor/ModulationQuickButton.h"
#include "editor/ParameterWidgets.h"
#include "midi/LearnHost.h"
#include "midi/MidiManager.h"
#include "theme/QuenLookAndFeel.h"

namespace quendral::screenshots
{
namespace
{
// Stands for the editor: the learn host of its knobs.
class KnobsWithLearn final : public juce::Component, public QuendralMidi::LearnHost
{
public:
    // Builds the knobs from a table, then puts one of them in the mapped state and another in the
    // learning state. The Context is kept by reference and must outlive this component, whose
    // destructor still uses it.
    explicit KnobsWithLearn (Context& c) : context (c)
    {
        auto& state = context.processor.parameters;
        struct Knob
        {
            const char* id;
            const char* caption;
            float value; // normalised
            int ring;    // -1 none, else the ring's position in percent
        };
        // The last entry names a parameter that does not exist, to show how the widget looks
        // without one.
        for (const auto& k : { Knob { "layer1.filter.cutoff", "CUTOFF", 0.55f, 85 },
                               Knob { "layer1.filter.resonance", "RESO", 0.6f, 20 },
                               Knob { "layer1.grain.size", "GRAIN", 0.35f, -1 },
                               Knob { "layer1.delay.mix", "DELAY MIX", 0.4f, -1 },
                               Knob { "no.such.parameter", "MISSING", 0.0f, -1 } })
        {
            // Null for the missing parameter, whose value is then skipped while its knob is still
            // built. The table's values go in unconverted because they are already normalised.
            if (auto* p = state.getParameter (k.id))
                p->setValueNotifyingHost (k.value);
            auto& knob = *knobs.add (new Quendral::LabeledSlider (state, k.id, k.caption));
            knob.getBinding().refresh();
            if (k.ring >= 0)
            {
                // The ring is driven by properties on the inner slider, set by hand here. The
                // percentage becomes a fraction, so 85 is stored as 0.85; dividing by 100.0
                // instead of 100 avoids an integer result of 0.
                knob.slider.getProperties().set (Quendral::modActiveProperty(), true);
                knob.slider.getProperties().set (Quendral::modValueProperty(), k.ring / 100.0);
            }
            addAndMakeVisible (knob);
        }

        // The grain knob is mapped to CC 74; the delay mix is being learned.
        auto& midi = context.processor.midiManager;
        QuendralMidi::Slot slot;
        slot.controller = 74;
        slot.target = midi.indexOfTarget ("layer1.grain.size");
        midi.writeSlot (0, slot);
        // Learning is left open on purpose, so that the knob is in that state when drawn; the
        // destructor ends it.
        midi.beginLearn ("layer1.delay.mix");
    }

    // The manager belongs to the processor and lives on after this section, so a pending learn
    // must not stay behind in it.
    ~KnobsWithLearn() override { context.processor.midiManager.cancelLearn(); }

    QuendralMidi::Manager& getMidiManager() override { return context.processor.midiManager; }
    // The interface demands this method, but the learning state is set directly in the
    // constructor, so clicks have nothing to do.
    void handleLearnClick (const juce::String&, juce::Component&) override {}

    void resized() override
    {
        auto area = getLocalBounds();
        // Five knobs in 560 pixels get 112 each, or 104 after the side margins. The lower limit of
        // 1 prevents a division by zero if there are no knobs, and any remainder of the division
        // stays empty at the right.
        const int w = area.getWidth() / juce::jmax (1, knobs.size());
        for (auto* knob : knobs)
            knob->setBounds (area.removeFromLeft (w).reduced (4, 0));
    }

private:
    Context& context;
    juce::OwnedArray<Quendral::LabeledSlider> knobs;
};

// Shows choice boxes and toggles bound to real parameters, next to a toggle whose id matches none.
class ChoicesAndToggles final : public juce::Component
{
public:
    explicit ChoicesAndToggles (Context& context)
        : division (context.processor.parameters, "layer1.delay.division", "DELAY DIVISION",
                    { "1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "1/64" }),
          engine (context.processor.parameters, "layer1.engine.mode", "ENGINE",
                  { "Granular", "Spectral", "Transwave" }),
          on (context.processor.parameters, "layer1.filter.enabled", "Filter"),
          off (context.processor.parameters, "layer1.sample.reverse", "Reverse"),
          missing (context.processor.parameters, "no.such.parameter", "Missing")
    {
        // The list's type is spelled out because combos and toggles are different classes and the
        // compiler could not deduce a common one.
        for (auto* c : std::initializer_list<juce::Component*> { &division, &engine, &on, &off, &missing })
            addAndMakeVisible (c);
    }

    void resized() override
    {
        // At 560 x 100 this leaves 552 x 92. The combos take the top 52 and the gap 8, so 32
        // remain for toggles 28 high; a taller top row would need a taller section.
        auto area = getLocalBounds().reduced (4);
        auto combos = area.removeFromTop (52);
        division.setBounds (combos.removeFromLeft (170));
        combos.removeFromLeft (12);
        engine.setBounds (combos.removeFromLeft (150));
        area.removeFromTop (8);
        for (auto* t : { &on, &off, &missing })
            t->setBounds (area.removeFromLeft (100).withHeight (28));
    }

private:
    Quendral::LabeledCombo division, engine;
    Quendral::ParameterToggle on, off, missing;
};

class QuickModulation final : public juce::Component
{
public:
    // The numbers are modulation destinations. The route set up below goes to 13, the one given to
    // lit, and not to 28, so the two buttons show both states side by side.
    explicit QuickModulation (Context& context)
        : lit (context.processor.parameters, 13), dark (context.processor.parameters, 28)
    {
        // A live route to the filter cutoff lights its button.
        auto& state = context.processor.parameters;
        // These are real values, so each is converted to the normalised range before it is set,
        // unlike the knob table's values.
        for (const auto& [id, value] :
             { std::pair { "mod.slot1.enabled", 1.0f }, std::pair { "mod.slot1.source", 2.0f },
               std::pair { "mod.slot1.destination", 13.0f }, std::pair { "mod.slot1.amount", 0.45f } })
            if (auto* p = state.getParameter (id))
                p->setValueNotifyingHost (p->convertTo0to1 (value));
        // Called directly so that the button takes in the new route now instead of at its next
        // timer tick.
        lit.timerCallback();
        addAndMakeVisible (lit);
        addAndMakeVisible (dark);
    }

    void resized() override
    {
        // The call-out centres under the lit button; room for it on both sides within the section.
        lit.setBounds (250, 8, 44, 22);
        dark.setBounds (10, 8, 44, 22);
    }

    // Kept out of the constructor so that the section can call it once the button exists as part
    // of a finished component.
    void open() { lit.showQuickModEditor(); }

private:
    Quendral::ModulationQuickButton lit, dark;
};

// Orders after the look-and-feel's own sections (10..30).
const SheetSectionRegistrar knobSection {
    { "Captioned knobs: rings, CC badge, MIDI? frame, missing parameter",
      40,
      560,
      150,
      [] (Context& c) { return std::make_unique<KnobsWithLearn> (c); },
      {} }
};

const SheetSectionRegistrar choiceSection { { "Choice boxes and toggles",
                                              50,
                                              560,
                                              100,
                                              [] (Context& c)
                                              { return std::make_unique<ChoicesAndToggles> (c); },
                                              {} } };

// The second function may cast without a check because the first one creates exactly this type.
// The buttons end at y = 30, which leaves 270 of the 300 pixels below them for the call-out.
const SheetSectionRegistrar quickModSection {
    { "MOD buttons and the quick-modulation call-out", 60, 560, 300,
      [] (Context& c) { return std::make_unique<QuickModulation> (c); },
      [] (juce::Component& c, Context&) { static_cast<QuickModulation&> (c).open(); } }
};
} // namespace
} // namespace quendral::screenshots
