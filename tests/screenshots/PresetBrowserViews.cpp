// The preset browser over an editor-sized backdrop, in load mode with factory, pack and user rows and in
// save mode, filled from the real processor.
#include "screenshots/ScreenshotViews.h"

#include "core/ContentLibrary.h"
#include "editor/PresetBrowserHost.h"
#include "theme/QuenLookAndFeel.h"
#include "theme/ThemedColours.h"

namespace quendral::screenshots
{
namespace
{
// Stands where the editor would: a dark window with a few plates, so the dimming shows.
class Backdrop final : public juce::Component
{
public:
    explicit Backdrop (QuendralAudioProcessor& processor)
        : browser (Quendral::makePresetBrowserHost (processor))
    {
        setLookAndFeel (&lookAndFeel);
        addChildComponent (browser);
    }

    ~Backdrop() override { setLookAndFeel (nullptr); }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (QuenTheme::remapColour (juce::Colour (0xff050713)));
        auto area = getLocalBounds().reduced (16);
        g.setColour (QuenTheme::remapColour (juce::Colour (0xff16224a)));
        g.fillRoundedRectangle (area.removeFromTop (120).toFloat(), 8.0f);
        area.removeFromTop (12);
        g.setColour (QuenTheme::remapColour (juce::Colour (0xff0d1736)));
        g.fillRoundedRectangle (area.removeFromTop (220).toFloat(), 8.0f);
        area.removeFromTop (12);

        for (int i = 0; i < 9; ++i)
        {
            const auto knob =
                juce::Rectangle<float> (28.0f + (float) i * 118.0f, (float) area.getY() + 8.0f, 72.0f, 72.0f);
            g.setColour (QuenTheme::remapColour (juce::Colour (0xff57d8ff)).withAlpha (0.6f));
            g.drawEllipse (knob, 3.0f);
        }
    }

    void resized() override { browser.setBounds (getLocalBounds()); }

    Quendral::QuenLookAndFeel lookAndFeel;
    Quendral::PresetBrowser browser;
};

void writePreset (QuendralAudioProcessor& processor, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    processor.savePreset (file);
}

// A small library in the screenshot program's own home; the last one saved is the current preset.
void writeLibrary (QuendralAudioProcessor& processor)
{
    const auto factory = Quendral::factoryPresetFolder();
    const auto packs = Quendral::packPresetFolder();
    const auto user = Quendral::userPresetFolder();

    for (const auto* name : { "Factory - Glass Choir", "Factory - Frozen Bells" })
        writePreset (processor,
                     factory.getChildFile ("Pads").getChildFile (juce::String (name) + ".qdpreset"));

    for (const auto* name : { "Factory - Deep Sub", "Factory - Rubber Floor" })
        writePreset (processor,
                     factory.getChildFile ("Bass").getChildFile (juce::String (name) + ".qdpreset"));

    writePreset (processor, factory.getChildFile ("Factory - Tape Keys.qdpreset"));
    writePreset (processor, packs.getChildFile ("Winter Pack/Snow Field.qdpreset"));
    writePreset (processor, user.getChildFile ("Night Walk.qdpreset"));
    writePreset (processor, user.getChildFile ("Sketches/Morning Loop.qdpreset"));
    writePreset (processor, user.getChildFile ("Pads/Dark/Dark Drone.qdpreset"));
}

Backdrop& backdropOf (juce::Component& component)
{
    return dynamic_cast<Backdrop&> (component);
}

const ViewRegistrar browserView { { "preset-browser", 1120, 850,
                                    [] (Context& context) -> std::unique_ptr<juce::Component>
                                    {
                                        writeLibrary (context.processor);
                                        return std::make_unique<Backdrop> (context.processor);
                                    },
                                    [] (juce::Component& component, Context&)
                                    {
                                        auto& browser = backdropOf (component).browser;
                                        browser.openForLoad();

                                        // An audition under way: the mark on the row that sounds.
                                        const auto& shown = browser.getShownEntries();
                                        for (int row = 0; row < (int) shown.size(); ++row)
                                            if (shown[(size_t) row].name == "Night Walk")
                                                browser.presetList.selectRow (row);
                                    } } };

const ViewRegistrar saveView { { "preset-save", 1120, 850,
                                 [] (Context& context) -> std::unique_ptr<juce::Component>
                                 {
                                     writeLibrary (context.processor);
                                     return std::make_unique<Backdrop> (context.processor);
                                 },
                                 [] (juce::Component& component, Context&)
                                 { backdropOf (component).browser.openForSave(); } } };
} // namespace
} // namespace quendral::screenshots
