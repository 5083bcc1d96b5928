// The easter egg over the editor: the thread after a randomise, pulled far enough that the long
// caption is typing itself out.
#include "screenshots/ScreenshotViews.h"

#include "editor/QuendralAudioProcessorEditor.h"
#include "support/GuiTestSupport.h"

namespace quendral::screenshots
{
namespace
{
const ViewRegistrar thread { { "egg-thread", 1120, 823, createStandardEditor,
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
