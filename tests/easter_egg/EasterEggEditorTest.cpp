// The overlay in the real editor: where it lies, when it keeps quiet, and the header walk its long
// hold starts.
#include "editor/EditorTestSupport.h"
#include "editor/QuendralAudioProcessorEditor.h"

#include "support/GuiTestSupport.h"
#include "theme/ThemeManager.h"

#include <gtest/gtest.h>

using namespace quendral::test;

namespace
{
// headerValues() reads these nine parameters. The gesture total of ten in the last test also rests
// on nine knobs walking, so a change to the set of knobs touches both.
const char* const headerIds[] = { "layer1.pitch.coarse", "layer1.pitch.fine",    "layer1.amp.attack",
                                  "layer1.amp.release",  "layer1.output.gain",   "layer1.output.pan",
                                  "layer1.output.width", "layer1.sample.reloop", "global.outputGain" };

// Open gestures per parameter, and the most ever open on one parameter at once.
struct NestingWatch : juce::AudioProcessorListener
{
    // Keyed by parameter index. The map's [] starts an unseen index at 0, so no parameter needs
    // registering first.
    std::map<int, int> open;
    int deepest = 0, begins = 0, ends = 0;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        ++begins;
        // The increment comes before the comparison so that the new gesture counts itself: a lone
        // begin gives 1, a second begin on the same index before its end gives 2, and deepest
        // keeps that 2 after both have ended.
        deepest = std::max (deepest, ++open[index]);
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        ++ends;
        --open[index];
    }
};

// Drives a real processor and editor on a hand-moved clock. Each test starts with an open, visible
// editor and then calls run() to let time pass. Waiting in real time would not move the clock.
class EasterEggEditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!hasDisplay())
            GTEST_SKIP() << "no display";
        theme = QuenTheme::Manager::getShared();
        // The theme manager is shared beyond this test, so its scaling mode is saved here and put
        // back in TearDown().
        savedMode = theme->settings.scalingMode;
        theme->setScalingMode (1);
        processor.prepareToPlay (44100.0, 512);
        open();
    }

    void TearDown() override
    {
        // The window was built around a reference to the editor, so it has to go first. open()
        // keeps the same order.
        window.reset();
        editor.reset();
        pumpMessages (20);
        // A skip in SetUp() returns before theme is set, yet GoogleTest still runs TearDown(),
        // hence the null test.
        if (theme != nullptr)
            theme->setScalingMode (savedMode);
        processor.releaseResources();
    }

    // Can be called again within a test: it replaces the editor but keeps the processor and the
    // clock reading. Pointers taken from the earlier editor dangle afterwards, which is why egg is
    // fetched anew.
    void open()
    {
        window.reset();
        editor.reset (dynamic_cast<QuendralAudioProcessorEditor*> (processor.createEditor()));
        ASSERT_NE (editor, nullptr);
        editor->clock = [this] { return seconds; };
        window = std::make_unique<ScopedWindow> (*editor, juce::Rectangle<int> (20, 20, 1120, 823));
        pumpMessages (100);
        egg = editor->getEasterEgg();
        ASSERT_NE (egg, nullptr);
    }

    // Both timers, the egg's at 40 Hz and the editor's at 20 Hz, on the test's clock.
    void run (double duration)
    {
        // run (1.0) makes about 40 steps of 0.025 s, ticking the egg on each and the editor on
        // each second one, about 20 times. The count n starts afresh with each call.
        const auto end = seconds + duration;
        int n = 0;
        while (seconds < end)
        {
            seconds += 0.025;
            egg->timerCallback();
            if (++n % 2 == 0)
                editor->timerCallback();
        }
    }

    std::map<juce::String, float> headerValues()
    {
        std::map<juce::String, float> values;
        for (auto* id : headerIds)
            values[id] = parameterValue (processor, id);
        return values;
    }

    std::shared_ptr<QuenTheme::Manager> theme;
    int savedMode = 1;
    double seconds = 200.0;
    QuendralAudioProcessor processor;
    std::unique_ptr<QuendralAudioProcessorEditor> editor;
    std::unique_ptr<ScopedWindow> window;
    // Owned by the editor, and valid until the next open() or TearDown().
    Quendral::EasterEggOverlay* egg = nullptr;
};

TEST_F (EasterEggEditorTest, LiesOverTheWindowJustBehindTheSettingsPanel)
{
    auto& panel = editor->getOverlays()->getSettingsPanel();
    // JUCE places higher child indexes in front, so a difference of exactly one means that no
    // other child lies between the overlay and the panel.
    EXPECT_EQ (editor->getIndexOfChildComponent (egg) + 1, editor->getIndexOfChildComponent (&panel));
    EXPECT_EQ (egg->getBounds(), editor->getLocalBounds());
    // Without a transform and with equal bounds, overlay coordinates are editor coordinates, so
    // threadEnd() can be passed straight to the editor's getComponentAt() below.
    EXPECT_TRUE (egg->getTransform().isIdentity());

    // After a randomise the thread takes its clicks; the knobs and buttons keep theirs.
    processor.mutateAllParameters (1);
    run (1.0);
    const auto end = egg->threadEnd().roundToInt();
    EXPECT_EQ (editor->getComponentAt (end), egg);
    // The button may sit inside a nested component, so its centre is converted to the editor's
    // coordinates before the lookup.
    const auto load =
        editor->getLocalArea (&editor->loadButton, editor->loadButton.getLocalBounds()).getCentre();
    EXPECT_EQ (editor->getComponentAt (load), &editor->loadButton);
}

TEST_F (EasterEggEditorTest, QuietUnderTheSettingsPanelTheManualAndThePresetBrowser)
{
    // The lambdas capture this and look up the editor when called, because each round of the loop
    // replaces it.
    const std::vector<std::pair<const char*, std::function<void()>>> openers {
        { "settings panel", [this] { editor->getOverlays()->showSettings ({}); } },
        // As a build with an embedded viewer shows it; this one hands the manual to the system.
        { "manual", [this] { editor->getOverlays()->getManualViewer().setVisible (true); } },
        { "preset browser", [this] { editor->getProperties().set ("quenOverlayOpen", true); } },
    };
    for (const auto& [name, openIt] : openers)
    {
        SCOPED_TRACE (name);
        // A new editor for each case, so that a panel left open by the previous one cannot be what
        // silences the overlay.
        open();
        processor.mutateAllParameters (0);
        run (1.0);
        // Taken while the thread is at rest and kept, since the last check asks about this same
        // spot once the thread is gone.
        const auto end = egg->threadEnd();
        ASSERT_FALSE (egg->isSuppressed());
        egg->mouseDown (mouseEventAt (*egg, end, leftButton));
        // Longer than the 20 s hold that starts the header walk on an ordinary release.
        run (21.0);
        openIt();
        run (2.0);
        EXPECT_TRUE (egg->isSuppressed());
        EXPECT_FALSE (egg->isThreadHeld());
        EXPECT_FALSE (editor->isHeaderWalkRunning()); // the forced release nudged nothing
        EXPECT_TRUE (egg->threadArea().isEmpty());
        EXPECT_FALSE (egg->hitTest (juce::roundToInt (end.x), juce::roundToInt (end.y)));
    }
}

TEST_F (EasterEggEditorTest, OneUndoTakesBackTheWalkAndKeepsTheRandomise)
{
    processor.mutateAllParameters (1);
    // Undo descriptions identify the top of the history: the randomise first, then the walk above
    // it, then the randomise again after one undo.
    const auto randomise = processor.undoManager.getUndoDescription();
    ASSERT_TRUE (randomise.isNotEmpty());
    run (1.0);
    const auto before = headerValues();

    egg->mouseDown (mouseEventAt (*egg, egg->threadEnd(), leftButton));
    run (20.5);
    egg->mouseUp (mouseEventAt (*egg, egg->threadEnd(), {}));
    // A 20 s hold recoils in 0.35 s and the walk waits for that, so half a second after the
    // release it is under way.
    run (0.5);
    ASSERT_TRUE (editor->isHeaderWalkRunning());
    run (1.5);
    ASSERT_FALSE (editor->isHeaderWalkRunning());
    EXPECT_NE (headerValues(), before);
    EXPECT_EQ (processor.undoManager.getUndoDescription(), "Nudge Header Knobs");

    // A single undo has to restore all nine values, which requires the whole walk to be one undo
    // step.
    ASSERT_TRUE (processor.undo());
    const auto after = headerValues();
    for (auto* id : headerIds)
        EXPECT_FLOAT_EQ (after.at (id), before.at (id)) << id;
    EXPECT_EQ (processor.undoManager.getUndoDescription(), randomise);
}

TEST_F (EasterEggEditorTest, AKnobGrabbedDuringTheWalkLeavesIt)
{
    NestingWatch watch;
    // Added before the walk starts, so that its opening gestures are counted too.
    processor.addListener (&watch);
    editor->startHeaderRandomWalk();
    run (0.2);

    // Knob 2 controls layer1.amp.attack, the parameter read below.
    auto& slider = editor->knobs[2]->slider;
    const auto centre = slider.getLocalBounds().getCentre().toFloat();
    slider.mouseDown (mouseEventOn (slider, centre, leftButton));
    slider.mouseDrag (mouseEventOn (slider, centre - juce::Point<float> (0.0f, 30.0f), leftButton, centre));
    // Read after the drag, so it includes the user's own change. If the walk still wrote to this
    // parameter, the value would differ when the walk ends.
    const auto held = parameterValue (processor, "layer1.amp.attack");
    run (1.5); // the walk finishes around the held knob
    EXPECT_FALSE (editor->isHeaderWalkRunning());
    EXPECT_FLOAT_EQ (parameterValue (processor, "layer1.amp.attack"), held);
    slider.mouseUp (mouseEventOn (slider, centre - juce::Point<float> (0.0f, 30.0f), {}, centre));

    // The walk must close its gesture on the attack before the drag opens another, or the depth
    // there would reach 2.
    EXPECT_EQ (watch.deepest, 1);
    EXPECT_EQ (watch.begins, watch.ends);
    EXPECT_EQ (watch.begins, 10); // nine for the walk, one for the user's drag
    // The watch lives on the stack while the processor outlives the test body, so it must be
    // unregistered before the scope ends.
    processor.removeListener (&watch);
}
} // namespace
