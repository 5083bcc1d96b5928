// The settings overlay over a stand-in editor: the Updates page after a check, the About page with
// its banner fully woven, and the panel after HELP handed the manual to the browser.
#include "screenshots/ScreenshotViews.h"

#include "easter_egg/WeaverAnimation.h"
#include "services/AboutText.h"
#include "services/SettingsPanel.h"
#include "theme/QuenLookAndFeel.h"
#include "theme/ThemedColours.h"

namespace quendral::screenshots
{
namespace
{
class SettingsBackdrop final : public juce::Component
{
public:
    explicit SettingsBackdrop (QuendralAudioProcessor& processor)
    {
        setLookAndFeel (&lookAndFeel);
        Quendral::SettingsPanel::Context context;
        context.productName = "Quendral";
        context.aboutText = Quendral::aboutStoryText();
        context.midiManager = &processor.midiManager;
        context.updateService = &processor.updateService;
        context.onHelp = [this] { panel->setHelpStatus ("opened in your web browser"); };
        panel = std::make_unique<Quendral::SettingsPanel> (context);
        addChildComponent (*panel);
    }

    ~SettingsBackdrop() override
    {
        panel.reset();
        setLookAndFeel (nullptr);
    }

    void resized() override { panel->setBounds (getLocalBounds()); }

    // Something of an editor behind the dimmed backdrop.
    void paint (juce::Graphics& g) override
    {
        g.fillAll (QuenTheme::remapColour (juce::Colour (0xff0b1020)));
        g.setColour (QuenTheme::remapColour (juce::Colour (0xff57d8ff)).withAlpha (0.5f));

        for (int i = 0; i < 9; ++i)
            g.drawEllipse ((float) (40 + i * 100), 560.0f, 56.0f, 56.0f, 3.0f);
    }

    Quendral::QuenLookAndFeel lookAndFeel;
    std::unique_ptr<Quendral::SettingsPanel> panel;
};

Quendral::SettingsPanel& panelOf (juce::Component& c)
{
    return *static_cast<SettingsBackdrop&> (c).panel;
}

auto create = [] (Context& context) { return std::make_unique<SettingsBackdrop> (context.processor); };

const ViewRegistrar updates { { "settings-updates", 980, 640, create,
                                [] (juce::Component& c, Context&) { panelOf (c).showPage ("UPDATES"); } } };

const ViewRegistrar about { { "settings-about", 980, 640, create,
                              [] (juce::Component& c, Context&)
                              {
                                  auto& panel = panelOf (c);
                                  panel.showPage ("ABOUT");
                                  auto* banner = dynamic_cast<Quendral::WeaverAnimation*> (
                                      panel.getPageContent ("ABOUT")->findChildWithID ("banner"));
                                  banner->startRun();
                                  banner->jumpTo (Quendral::WeaverAnimation::runLength + 0.1);
                              } } };

const ViewRegistrar help { { "settings-help", 980, 640, create,
                             [] (juce::Component& c, Context&)
                             {
                                 auto& panel = panelOf (c);
                                 panel.showPage ("UI");
                                 panel.getHelpButton().triggerClick();
                             } } };
} // namespace
} // namespace quendral::screenshots
