// Measures, not asserts: the message thread's CPU time in a real editor window, with the About page
// open while the banner weaves and once it has finished, and with the easter-egg overlay idle, with
// its thread held and with the fullest moth scene (disco, twelve moths). Run them on their own:
//   xvfb-run -a build/tests/quendral_tests --gtest_also_run_disabled_tests \
//       --gtest_filter='AboutPageCost.*:EasterEggCost.*'
#include "easter_egg/WeaverAnimation.h"
#include "editor/QuendralAudioProcessorEditor.h"

#include "core/QuendralAudioProcessor.h"
#include "support/GuiTestSupport.h"
#include "support/MessageThreadCost.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace
{
using quendral::test::measureMessageThreadCost;
using quendral::test::threadCpuSeconds;

// The editor at its standard size in a real window, settled.
class MeasuredEditorWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!quendral::test::hasDisplay())
            GTEST_SKIP() << "no display";
        quendral::test::TempHome::installProcessHome();
        processor = std::make_unique<QuendralAudioProcessor>();
        processor->prepareToPlay (48000.0, 256);
        editor.reset (dynamic_cast<QuendralAudioProcessorEditor*> (processor->createEditor()));
        editor->setSize (1120, 823);
        window = std::make_unique<quendral::test::ScopedWindow> (*editor,
                                                                 juce::Rectangle<int> (20, 20, 1120, 823));
        quendral::test::pumpMessages (500);
    }

    void TearDown() override
    {
        window.reset();
        editor.reset();
        processor.reset();
    }

    std::unique_ptr<QuendralAudioProcessor> processor;
    std::unique_ptr<QuendralAudioProcessorEditor> editor;
    std::unique_ptr<quendral::test::ScopedWindow> window;
};

class AboutPageCost : public MeasuredEditorWindow
{
};

class EasterEggCost : public MeasuredEditorWindow
{
};

TEST_F (AboutPageCost, DISABLED_MessageThreadWhileWeavingAndAfter)
{
    const double idle = measureMessageThreadCost (3000);
    auto* overlays = editor->getOverlays();
    overlays->showSettings ("ABOUT");
    auto* banner = dynamic_cast<Quendral::WeaverAnimation*> (
        overlays->getSettingsPanel().getPageContent ("ABOUT")->findChildWithID ("banner"));
    ASSERT_NE (banner, nullptr);
    // The banner notices it is showing at its next 2 Hz look.
    ASSERT_TRUE (quendral::test::pumpUntil ([banner] { return banner->isRunning(); }, 2000));

    banner->jumpTo (3.0);
    const double warpAndWeft = measureMessageThreadCost (3000);
    banner->jumpTo (25.3);
    const double loosethread = measureMessageThreadCost (3000);
    banner->jumpTo (Quendral::WeaverAnimation::runLength + 0.1);
    quendral::test::pumpMessages (200);
    const double finished = measureMessageThreadCost (3000);

    std::printf ("message thread, %% of one core: editor alone %.1f, About weaving %.1f, loose thread %.1f, "
                 "finished %.1f\n",
                 idle, warpAndWeft, loosethread, finished);
}

TEST_F (EasterEggCost, DISABLED_MessageThreadIdleAndWithTheThreadHeld)
{
    auto& egg = *editor->getEasterEgg();
    const double idle = measureMessageThreadCost (5000);
    const int idlePeriod = egg.getTimerInterval();
    // The overlay's own share: what one of its once-a-second idle ticks costs.
    const double tickStart = threadCpuSeconds();
    for (int i = 0; i < 10000; ++i)
        egg.timerCallback();
    const double idleTickMicroseconds = (threadCpuSeconds() - tickStart) * 100.0;

    ++processor->randomiseCounter;
    quendral::test::pumpMessages (1500);
    egg.mouseDown (quendral::test::mouseEventAt (egg, egg.threadEnd(), quendral::test::leftButton));
    egg.mouseDrag (quendral::test::mouseEventAt (
        egg, egg.threadAnchor() + juce::Point<float> (290.0f, 270.0f), quendral::test::leftButton));
    const double held = measureMessageThreadCost (3000);

    std::printf ("message thread, %% of one core: idle editor with the overlay %.2f (overlay period %d ms, "
                 "%.2f us per idle overlay tick), thread held %.1f\n",
                 idle, idlePeriod, idleTickMicroseconds, held);
    egg.mouseUp (quendral::test::mouseEventAt (egg, egg.threadEnd(), {}));
}

TEST_F (EasterEggCost, DISABLED_MessageThreadWithTwelveDiscoMoths)
{
    auto& egg = *editor->getEasterEgg();
    // The pointer out of the window, so nothing scares them away.
    juce::Desktop::setMousePosition ({ 1900, 1150 });
    processor->discoMode = true;
    quendral::test::pumpMessages (1000);
    const double discoAlone = measureMessageThreadCost (5000);

    // The idle delay passes at once on a clock running far ahead.
    const double ahead = 1.0e6;
    editor->clock = [ahead] { return juce::Time::getMillisecondCounterHiRes() / 1000.0 + ahead; };
    ASSERT_TRUE (quendral::test::pumpUntil ([&egg] { return egg.mothCount() >= 12; }, 60000));
    const double withMoths = measureMessageThreadCost (5000);
    const int period = egg.getTimerInterval();

    // The share of the window a tick repaints: each moth's square where it is and where it was.
    double repainted = 0.0;
    for (const auto& m : egg.getMoths())
    {
        const auto side =
            2.0 * ((m.kind == Quendral::EasterEggOverlay::Moth::disco ? 1.25 : 0.9) * m.size * m.scale + 5.0);
        repainted += 2.0 * side * side;
    }
    const auto share = 100.0 * repainted / (double) (editor->getWidth() * editor->getHeight());

    const double tickStart = threadCpuSeconds();
    for (int i = 0; i < 400; ++i)
        egg.timerCallback();
    const double tickMicroseconds = (threadCpuSeconds() - tickStart) * 1.0e6 / 400.0;
    const auto moths = egg.mothCount();
    processor->discoMode = false;

    std::printf (
        "message thread, %% of one core: disco without moths %.1f, disco with %d moths %.1f (overlay "
        "period %d ms, %.0f us per overlay tick, %.1f%% of the window repainted per tick)\n",
        discoAlone, moths, withMoths, period, tickMicroseconds, share);
}
} // namespace
