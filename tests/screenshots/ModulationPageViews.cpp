// The modulation workspace's step sequencer and matrix pages on the editor's background.
#include "screenshots/ScreenshotViews.h"

#include "core/ParameterEdits.h"
#include "editor/ModulationContextBuilder.h"
#include "modulation_ui/MatrixPage.h"
#include "modulation_ui/StepSequencerPanel.h"
#include "theme/QuenLookAndFeel.h"
#include "theme/ThemedColours.h"

namespace quendral::screenshots
{
namespace
{
using Settings = std::vector<std::pair<juce::String, float>>;

// Values are real ones, not normalised, and are applied in list order as separate gestures.
void applySettings (QuendralAudioProcessor& processor, const Settings& settings)
{
    for (const auto& [id, value] : settings)
        Quendral::setParameterAsGesture (processor.parameters, id, value);
}

// Plays one note that starts in the first block and is never released, so it is still held when
// the page is built. A fresh MIDI buffer per block keeps the note-on from being sent again.
void render (QuendralAudioProcessor& processor, int blocks)
{
    juce::AudioBuffer<float> buffer (2, 512);
    for (int block = 0; block < blocks; ++block)
    {
        juce::MidiBuffer midi;
        if (block == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0);
        buffer.clear();
        processor.processBlock (buffer, midi);
    }
}

// A page in an editor-styled frame that is also the drag container its drops come from.
class PageFrame final : public juce::Component, public juce::DragAndDropContainer
{
public:
    // Takes ownership of the page, which must not be null because it is dereferenced at once.
    explicit PageFrame (std::unique_ptr<juce::Component> pageToShow) : page (std::move (pageToShow))
    {
        setLookAndFeel (&lookAndFeel);
        addAndMakeVisible (*page);
    }
    // Detaches the look before the members go. The page is declared after lookAndFeel, so it is
    // destroyed first and never outlives the look it inherits from this frame.
    ~PageFrame() override { setLookAndFeel (nullptr); }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (QuenTheme::remapColour (juce::Colour (0xff050713)));
    }
    // Leaves an 8 pixel border of background, so a 900 x 330 frame gives its page 884 x 314.
    void resized() override { page->setBounds (getLocalBounds().reduced (8)); }

    // The cast is unchecked: the caller must name the very type it passed to the constructor.
    template <typename PageType> PageType& get() { return static_cast<PageType&> (*page); }

private:
    Quendral::QuenLookAndFeel lookAndFeel;
    std::unique_ptr<juce::Component> page;
};

View stepSequencerView()
{
    auto create = [] (Context& c) -> std::unique_ptr<juce::Component>
    {
        Settings settings { { "mod.seq1.length", 10.0f },
                            { "mod.seq1.division", 2.0f },
                            { "mod.seq1.smooth", 0.3f },
                            { "mod.seq1.bipolar", 1.0f },
                            { "mod.seq1.auto", 0.0f } };
        // Sixteen values although the length above is 10, so the steps beyond the length hold a
        // pattern too.
        const int pattern[16] { 7, 2, 5, 0, 6, 6, 3, 1, 7, 4, 2, 5, 3, 7, 1, 6 };
        // Ids count from 1 with two digits: i = 0 gives "mod.seq1.step01" and i = 15 gives
        // "mod.seq1.step16".
        for (int i = 0; i < 16; ++i)
            settings.push_back (
                { "mod.seq1.step" + juce::String (i + 1).paddedLeft ('0', 2), (float) pattern[i] });
        settings.emplace_back ("mod.slot1.source", 12.0f);
        settings.emplace_back ("mod.slot1.destination", 13.0f);
        settings.emplace_back ("mod.slot1.enabled", 1.0f);
        applySettings (c.processor, settings);
        // Rendering comes after the settings, so the sequencer has run with them for 60 blocks,
        // 30720 samples, before the panel is built.
        render (c.processor, 60);

        auto context = Quendral::makeModulationContext (c.processor.parameters, c.processor);
        return std::make_unique<PageFrame> (
            std::make_unique<Quendral::ModUi::StepSequencerPanel> (context, 0));
    };
    return { "mod-stepseq", 900, 330, create, {}, 400 };
}

View matrixView()
{
    auto create = [] (Context& c) -> std::unique_ptr<juce::Component>
    {
        // Slots 1 to 3 are enabled, while slot 4 has a route but no enabled entry. Slot 5 gets
        // only a destination and an amount here, since its source arrives by the drop below.
        applySettings (c.processor, { { "mod.slot1.source", 1.0f },
                                      { "mod.slot1.destination", 13.0f },
                                      { "mod.slot1.amount", 0.6f },
                                      { "mod.slot1.enabled", 1.0f },
                                      { "mod.slot2.source", 5.0f },
                                      { "mod.slot2.destination", 3.0f },
                                      { "mod.slot2.amount", -0.35f },
                                      { "mod.slot2.enabled", 1.0f },
                                      { "mod.slot3.source", 12.0f },
                                      { "mod.slot3.destination", 22.0f },
                                      { "mod.slot3.amount", 0.8f },
                                      { "mod.slot3.enabled", 1.0f },
                                      { "mod.slot4.source", 2.0f },
                                      { "mod.slot4.destination", 29.0f },
                                      { "mod.slot4.amount", 0.25f },
                                      { "mod.slot5.destination", 32.0f },
                                      { "layer1.delay.mode", 1.0f },
                                      { "mod.slot5.amount", 0.4f } });
        render (c.processor, 20);

        auto context = Quendral::makeModulationContext (c.processor.parameters, c.processor);
        auto frame = std::make_unique<PageFrame> (std::make_unique<Quendral::ModUi::MatrixPage> (context));
        // The page has moved into the frame, so it is reached through get with the same type that
        // was just constructed.
        auto& page = frame->get<Quendral::ModUi::MatrixPage>();

        // Slot 5 gets Ramble by a drop; Step Seq 2 hovers over slot 6.
        using namespace Quendral::ModUi;
        // Rows and source numbers count from zero: row 4 is slot 5, and sequencer 1 is Step Seq 2.
        // The drag details carry a null source component and no position, so the rows have just
        // the description to work from.
        page.getRow (4).itemDropped ({ makeDragDescription ({ SourceKind::wander, 1 }, false), nullptr, {} });
        // An enter with no exit or drop after it, so the row stays in its hover state for the
        // picture.
        page.getRow (5).itemDragEnter (
            { makeDragDescription ({ SourceKind::sequencer, 1 }, false), nullptr, {} });
        return frame;
    };
    return { "mod-matrix", 1100, 460, create, {}, 400 };
}

// Built during static initialisation; the two functions merely pack a View, and their create
// lambdas run later with a Context.
const ViewRegistrar stepSequencer { stepSequencerView() };
const ViewRegistrar matrix { matrixView() };
} // namespace
} // namespace quendral::screenshots
