// The settings overlay over the editor: the Updates page, the About page with its banner fully
// woven, and the panel as HELP leaves it once the manual went to the browser.
#include "screenshots/ScreenshotViews.h"

#include "easter_egg/WeaverAnimation.h"
#include "editor/QuendralAudioProcessorEditor.h"

namespace quendral::screenshots
{
namespace
{
Quendral::EditorOverlays& overlaysOf (juce::Component& c)
{
    return *static_cast<QuendralAudioProcessorEditor&> (c).getOverlays();
}

const ViewRegistrar updates {
    { "settings-updates", 1120, 823, createStandardEditor,
      [] (juce::Component& c, Context&) { overlaysOf (c).showSettings ("UPDATES"); }, 500 }
};

const ViewRegistrar about { { "settings-about", 1120, 823, createStandardEditor,
                              [] (juce::Component& c, Context&)
                              {
                                  auto& panel = overlaysOf (c).getSettingsPanel();
                                  overlaysOf (c).showSettings ("ABOUT");
                                  auto* banner = dynamic_cast<Quendral::WeaverAnimation*> (
                                      panel.getPageContent ("ABOUT")->findChildWithID ("banner"));
                                  banner->startRun();
                                  banner->jumpTo (Quendral::WeaverAnimation::runLength + 0.1);
                              },
                              500 } };

// The outcome HELP reports; pressing it here would start the machine's own browser.
const ViewRegistrar help { { "settings-help", 1120, 823, createStandardEditor,
                             [] (juce::Component& c, Context&)
                             {
                                 overlaysOf (c).showSettings ("UI");
                                 overlaysOf (c).getSettingsPanel().setHelpStatus (
                                     "opened in your web browser");
                             },
                             500 } };
} // namespace
} // namespace quendral::screenshots
