// The easter egg over the editor: the thread after a randomise, pulled far enough that the long
// caption is typing itself out.
#include "screenshots/ScreenshotViews.h"

#include "editor/QuendralAudioProcessorEditor.h"
#include "support/GuiTestSupport.h"
#include "theme/ThemeManager.h"

namespace quendral::screenshots
{
namespace
{
std::unique_ptr<juce::Component> editorFor (Context& context)
{
    QuenTheme::Manager::getShared()->setScalingMode (1);
    context.processor.setEditorSize (1120, 823);
    context.processor.saveEditorSize();
    return std::unique_ptr<juce::Component> (context.processor.createEditor());
}

const ViewRegistrar thread { { "egg-thread", 1120, 823, editorFor,
                               [] (juce::Component& c, Context& context)
                               {
                                   auto& egg = *static_cast<QuendralAudioProcessorEditor&> (c).getEasterEgg();
                                   ++context.processor.randomiseCounter;
                                   egg.timerCallback();
                                   test::pumpMessages (800); // fades in
                                   const auto end = egg.threadEnd();
                                   egg.mouseDown (test::mouseEventAt (egg, end, test::leftButton));
                                   egg.mouseDrag (test::mouseEventAt (
                                       egg, egg.threadAnchor() + juce::Point<float> (290.0f, 270.0f),
                                       test::leftButton));
                               },
                               400 } };
} // namespace
} // namespace quendral::screenshots
