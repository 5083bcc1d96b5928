// The MIDI page with a few mappings and one slot waiting for a controller, and a knob being learned
// with its banner.
#include "screenshots/ScreenshotViews.h"

#include "editor/ParameterWidgets.h"
#include "midi/LearnController.h"
#include "midi/MidiSettingsPage.h"
#include "theme/QuenLookAndFeel.h"
#include "theme/ThemedColours.h"

namespace quendral::screenshots
{
namespace
{
// The view's own look of the editor behind it; it leaves the shared processor's map as it found it.
class MidiBackdrop : public juce::Component, public QuendralMidi::LearnHost
{
public:
    // The manager belongs to the processor and is held by reference, so the processor must outlive
    // the view. Derived constructors may call map at once, since this base is complete before
    // their members are built.
    explicit MidiBackdrop (QuendralAudioProcessor& p) : processor (p), manager (p.midiManager)
    {
        setLookAndFeel (&lookAndFeel);
    }

    ~MidiBackdrop() override
    {
        // A derived view's own members are already gone when this runs, so no page or knob sees
        // the map being emptied. Learning ends first, then the slots and the name go, and the undo
        // history is cleared last so that it keeps nothing the earlier steps may have recorded.
        manager.cancelLearn();
        manager.clearAll();
        manager.setMapName ({});
        processor.undoManager.clearUndoHistory();
        // Detached here because lookAndFeel is a member and dies right after this body; JUCE
        // requires that no component still uses it then.
        setLookAndFeel (nullptr);
    }

    QuendralMidi::Manager& getMidiManager() override { return manager; }
    void handleLearnClick (const juce::String& id, juce::Component& control) override
    {
        // Null in MidiPageView, which never creates a learn controller, so clicks there do
        // nothing. LearnBannerView sets it.
        if (learn != nullptr)
            learn->handleRightClick (id, &control);
    }

    void paint (juce::Graphics& g) override
    {
        g.setGradientFill (juce::ColourGradient (QuenTheme::remapColour (juce::Colour (0xff10172a)), 0.0f,
                                                 0.0f, QuenTheme::remapColour (juce::Colour (0xff080b16)),
                                                 0.0f, (float) getHeight(), false));
        g.fillAll();
    }

    // Fills one zero-based slot. The parameter id is turned into the manager's target index,
    // because a slot stores the index and not the text.
    void map (int slot, const char* id, int controller, int channel = 0, bool invert = false)
    {
        QuendralMidi::Slot s;
        s.controller = controller;
        s.channel = channel;
        s.invert = invert;
        s.target = manager.indexOfTarget (id);
        manager.writeSlot (slot, s);
    }

    QuendralAudioProcessor& processor;
    QuendralMidi::Manager& manager;
    Quendral::QuenLookAndFeel lookAndFeel;
    // Declared after lookAndFeel and so destroyed before it.
    std::unique_ptr<QuendralMidi::LearnController> learn;
};

class MidiPageView final : public MidiBackdrop
{
public:
    // options is static, so it can be called here in the initialiser list while the object is
    // still being built.
    explicit MidiPageView (QuendralAudioProcessor& p) : MidiBackdrop (p), page (p.midiManager, options())
    {
        map (0, "layer1.filter.cutoff", 20);
        map (1, "layer1.filter.resonance", 21);
        map (2, "layer1.delay.mix", 22, 2, true);
        // The pitch-bend constant takes the place of a controller number in the same field.
        map (3, "layer1.pitch.coarse", QuendralMidi::pitchBendController);
        manager.setMapName ("Studio Keys");
        // Slot 4, the first one left free above, gets a target through the page's own handler but
        // no controller. Choices are numbered one above the target indices, so target 5 would be
        // choice 6.
        page.handleSetChoice (4, manager.indexOfTarget ("layer1.reverb.mix") + 1);
        addAndMakeVisible (page);
    }

    void resized() override { page.setBounds (getLocalBounds()); }

private:
    static Quendral::MidiSettingsPage::Options options()
    {
        Quendral::MidiSettingsPage::Options o;
        o.autoAssignments = [] { return Quendral::makeAutoAssignments (Quendral::AutoCcIds::standard()); };
        o.autoCcDescription = Quendral::autoCcDescription;
        return o;
    }

    Quendral::MidiSettingsPage page;
};

class LearnBannerView final : public MidiBackdrop
{
public:
    explicit LearnBannerView (QuendralAudioProcessor& p) : MidiBackdrop (p)
    {
        // The array owns the knobs; adding them as children only makes them visible and passes no
        // ownership.
        for (const auto& [id, caption] :
             { std::pair { "layer1.filter.cutoff", "CUTOFF" },
               std::pair { "layer1.filter.resonance", "RESO" }, std::pair { "layer1.delay.mix", "DELAY" },
               std::pair { "layer1.reverb.mix", "REVERB" } })
            addAndMakeVisible (knobs.add (new Quendral::LabeledSlider (p.parameters, id, caption)));
        // The second and fourth knobs are mapped, which leaves the first, CUTOFF, free to be
        // learned.
        map (0, "layer1.filter.resonance", 74, 3);
        map (1, "layer1.reverb.mix", QuendralMidi::pitchBendController);

        learn = std::make_unique<QuendralMidi::LearnController> (manager);
        // Added after the knobs, so it lies in front of them.
        addAndMakeVisible (*learn);
    }

    void resized() override
    {
        // At 500 x 260 the reduced area is 440 x 180, and the row takes its top 130. Four knobs at
        // 110 each use the 440 exactly, and the inner margin leaves each one 98 wide. A fifth knob
        // would get no width.
        auto row = getLocalBounds().reduced (30, 40).removeFromTop (130);
        for (auto* knob : knobs)
            knob->setBounds (row.removeFromLeft (110).reduced (6, 0));
        learn->setBounds (getLocalBounds());
    }

    // Takes the same route as a click reported to the learn host, passing the inner slider as the
    // control to be learned.
    void learnFirstKnob() { handleLearnClick (knobs[0]->getParameterId(), knobs[0]->slider); }

private:
    juce::OwnedArray<Quendral::LabeledSlider> knobs;
};

const ViewRegistrar midiPage { { "settings-midi",
                                 900,
                                 620,
                                 [] (Context& c) -> std::unique_ptr<juce::Component>
                                 { return std::make_unique<MidiPageView> (c.processor); },
                                 {} } };

// Learning starts in the second function, which receives the finished view, and not in the
// constructor, where the knobs have no bounds yet.
const ViewRegistrar learnBanner { { "learn-banner", 500, 260,
                                    [] (Context& c) -> std::unique_ptr<juce::Component>
                                    { return std::make_unique<LearnBannerView> (c.processor); },
                                    [] (juce::Component& view, Context&)
                                    {
                                        if (auto* v = dynamic_cast<LearnBannerView*> (&view))
                                            v->learnFirstKnob();
                                    } } };
} // namespace
} // namespace quendral::screenshots
