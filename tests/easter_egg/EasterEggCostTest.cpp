// Measures, not asserts: the message thread's CPU time of a real editor window with the easter-egg
// overlay idle, and with the thread held. Run it on its own:
//   xvfb-run -a build/tests/quendral_tests --gtest_also_run_disabled_tests \
//       --gtest_filter='EasterEggCost.*'
#include "editor/QuendralAudioProcessorEditor.h"

#include "core/QuendralAudioProcessor.h"
#include "support/GuiTestSupport.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <ctime>

namespace
{
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

// Percent of one core the message thread used over the given wall time.
double measure (int milliseconds)
{
    const double before = threadCpuSeconds();
    quendral::test::pumpMessages (milliseconds);
    return (threadCpuSeconds() - before) * 100000.0 / milliseconds;
}

TEST (EasterEggCost, DISABLED_MessageThreadIdleAndWithTheThreadHeld)
{
    if (!quendral::test::hasDisplay())
        GTEST_SKIP() << "no display";

    quendral::test::TempHome::installProcessHome();
    QuendralAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    std::unique_ptr<QuendralAudioProcessorEditor> editor (
        dynamic_cast<QuendralAudioProcessorEditor*> (processor.createEditor()));
    editor->setSize (1120, 823);
    quendral::test::ScopedWindow window (*editor, { 20, 20, 1120, 823 });
    quendral::test::pumpMessages (500);

    auto& egg = *editor->getEasterEgg();
    const double idle = measure (5000);
    const int idlePeriod = egg.getTimerInterval();
    // The overlay's own share: what one of its once-a-second idle ticks costs.
    const double tickStart = threadCpuSeconds();
    for (int i = 0; i < 10000; ++i)
        egg.timerCallback();
    const double idleTickMicroseconds = (threadCpuSeconds() - tickStart) * 100.0;

    ++processor.randomiseCounter;
    quendral::test::pumpMessages (1500);
    egg.mouseDown (quendral::test::mouseEventAt (egg, egg.threadEnd(), quendral::test::leftButton));
    egg.mouseDrag (quendral::test::mouseEventAt (
        egg, egg.threadAnchor() + juce::Point<float> (290.0f, 270.0f), quendral::test::leftButton));
    const double held = measure (3000);

    std::printf ("message thread, %% of one core: idle editor with the overlay %.2f (overlay period %d ms, "
                 "%.2f us per idle overlay tick), thread held %.1f\n",
                 idle, idlePeriod, idleTickMicroseconds, held);
    egg.mouseUp (quendral::test::mouseEventAt (egg, egg.threadEnd(), {}));
    editor.reset();
}
} // namespace
