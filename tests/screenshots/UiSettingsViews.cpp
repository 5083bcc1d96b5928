// The interface settings page as the settings overlay shows it, standing on its own.
#include "screenshots/ScreenshotViews.h"

#include "theme/HueSlider.h"
#include "theme/QuenLookAndFeel.h"
#include "theme/ThemedColours.h"
#include "theme/UiSettingsPage.h"

namespace quendral::screenshots
{
namespace
{
// Supplies what the page would otherwise get from its surroundings: the look-and-feel, which child
// components inherit, and a themed background.
class InterfacePageFrame final : public juce::Component
{
public:
    InterfacePageFrame()
    {
        setLookAndFeel (&lookAndFeel);
        addAndMakeVisible (page);
    }

    // Detaches the look-and-feel before the member it points to is destroyed.
    ~InterfacePageFrame() override { setLookAndFeel (nullptr); }

    void resized() override { page.setBounds (getLocalBounds()); }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (QuenTheme::remapColour (juce::Colour (0xff050713)));
    }

    // The background slider in its brightness mode beside three hue sliders, a name typed, a scheme stored.
    void prepare()
    {
        auto& slider = page.getHueSlider (QuenTheme::background);
        const auto now = juce::Time::getCurrentTime();
        // A made-up single right click at (4, 4), passed straight to the slider's handler, so the
        // real mouse need not move.
        slider.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 4.0f, 4.0f },
                                            juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier),
                                            1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &slider, &slider, now,
                                            { 4.0f, 4.0f }, now, 1, false));
        page.getProfileNameEditor().setText ("Night Shift");
        page.getStatusLabel().setText ("CURRENT COLOURS STORED ON COLOUR SCHEME 5",
                                       juce::dontSendNotification);
    }

private:
    // Declared before page, so it is destroyed after the page that draws with it.
    Quendral::QuenLookAndFeel lookAndFeel;
    Quendral::UiSettingsPage page;
};

// The cast in the prepare function holds because the factory beside it builds an
// InterfacePageFrame. The settle time stays at the default 300 ms.
const ViewRegistrar settingsInterface {
    { "settings-interface", 900, 620, [] (Context&) { return std::make_unique<InterfacePageFrame>(); },
      [] (juce::Component& c, Context&) { static_cast<InterfacePageFrame&> (c).prepare(); } }
};
} // namespace
} // namespace quendral::screenshots
