// Measures, not asserts: the message thread's CPU time with the About page open in a real editor
// window, while the banner weaves and once it has finished. Run it on its own:
//   xvfb-run -a build/tests/quendral_tests --gtest_also_run_disabled_tests \
//       --gtest_filter='AboutPageCost.*'
#include "easter_egg/WeaverAnimation.h"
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

TEST (AboutPageCost, DISABLED_MessageThreadWhileWeavingAndAfter)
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

    const double idle = measure (3000);
    auto* overlays = editor->getOverlays();
    overlays->showSettings ("ABOUT");
    auto* banner = dynamic_cast<Quendral::WeaverAnimation*> (
        overlays->getSettingsPanel().getPageContent ("ABOUT")->findChildWithID ("banner"));
    ASSERT_NE (banner, nullptr);
    // The banner notices it is showing at its next 2 Hz look.
    ASSERT_TRUE (quendral::test::pumpUntil ([banner] { return banner->isRunning(); }, 2000));

    banner->jumpTo (3.0);
    const double warpAndWeft = measure (3000);
    banner->jumpTo (25.3);
    const double loosethread = measure (3000);
    banner->jumpTo (Quendral::WeaverAnimation::runLength + 0.1);
    quendral::test::pumpMessages (200);
    const double finished = measure (3000);

    std::printf ("message thread, %% of one core: editor alone %.1f, About weaving %.1f, loose thread %.1f, "
                 "finished %.1f\n",
                 idle, warpAndWeft, loosethread, finished);
    editor.reset();
}
} // namespace
