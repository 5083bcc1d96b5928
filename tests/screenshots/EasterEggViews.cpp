// The easter egg over the editor: the thread after a randomise, pulled far enough that the long
// caption is typing itself out; and moths after the window was left alone.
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

// The DELAY page left alone: one moth eats a caption, one sits on the logo. Then disco mode on for a
// few seconds fills the window with dancers, and off again sends them flying out. The clock is the
// view's own and the overlay is ticked directly, so the same seed draws the same picture.
void prepareMoths (juce::Component& c, Context& context)
{
    using Moth = Quendral::EasterEggOverlay::Moth;
    auto& editor = static_cast<QuendralAudioProcessorEditor&> (c);
    auto& egg = *editor.getEasterEgg();
    // The pointer rests outside the window: nothing scares them.
    juce::Desktop::setMousePosition ({ 1910, 1190 });
    editor.controlTabs.setCurrentTabIndex (2);
    test::pumpMessages (100);

    // Far beyond the editor's construction on any clock: the idle delay has long passed.
    static double seconds = 0.0;
    seconds = 1.0e6;
    editor.clock = [] { return seconds; };
    egg.setRandomSeed (24);
    const auto tickFor = [&] (double duration, const std::function<bool()>& done)
    {
        for (const auto end = seconds + duration; seconds < end && !done();)
        {
            seconds += 0.025;
            egg.timerCallback();
        }
    };
    const auto never = [] { return false; };
    // A moth sitting on the logo, and an eater at work on a letter that stays a while.
    const auto settled = [&]
    {
        bool onLogo = false, eating = false;
        for (const auto& m : egg.getMoths())
        {
            onLogo = onLogo || (!m.flying && m.perchKind == Moth::logoInk);
            eating = eating || (!m.flying && !m.crawling && m.perchKind == Moth::caption && m.glyph >= 0 &&
                                m.perchUntil > seconds + 20.0);
        }
        return onLogo && eating;
    };
    for (int attempt = 0; attempt < 40; ++attempt)
    {
        tickFor (1800.0, settled);
        tickFor (2.0, never); // a bite's worth
        if (settled())
            break;
    }
    context.processor.discoMode = true;
    tickFor (10.0, never);
    context.processor.discoMode = false;
    tickFor (0.25, never);
    // Frozen as it is: the view's clock no longer moves.
    egg.stopTimer();
}

const ViewRegistrar moths { { "egg-moths", 1120, 823, createStandardEditor, prepareMoths, 400 } };
} // namespace
} // namespace quendral::screenshots
