#include "editor/ShowingTicker.h"

#include "editor/ControlTabs.h"
#include "editor/EditorTestSupport.h"
#include "editor/ParameterWidgets.h"
#include "editor/QuendralAudioProcessorEditor.h"
#include "support/GuiTestSupport.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

using namespace quendral::test;

namespace
{
// Frames of a lent clock at the given rate for one second from a start time; the ticks counted.
struct Paced
{
    int frameHz, tickHz;
};

TEST (SharedTick, FramesTickEachRateAtItsOwnPace)
{
    // A real display's 60 Hz, Xvfb's 100 Hz fallback, a fast monitor's 144 Hz.
    for (const auto frameHz : { 60, 100, 144 })
        for (const auto tickHz : { 8, 20, 30, 60 })
        {
            int ticks = 0;
            const Quendral::SharedTicker ticker (tickHz, [&ticks] { ++ticks; });
            const double start = 1.0e7 + 1000.0 * tickHz;
            for (int f = 0; f < frameHz; ++f)
                Quendral::SharedTick::frame (start + 1000.0 * f / frameHz);
            EXPECT_NEAR (ticks, tickHz, 1) << frameHz << " Hz frames, " << tickHz << " Hz ticks";
        }
}

TEST (SharedTick, ARateThatFellBehindTicksOnceAndRestartsFromNow)
{
    int ticks = 0;
    const Quendral::SharedTicker ticker (30, [&ticks] { ++ticks; });
    Quendral::SharedTick::frame (2.0e7);
    Quendral::SharedTick::frame (2.0e7 + 5000.0); // a window frozen for five seconds
    EXPECT_EQ (ticks, 2);
    Quendral::SharedTick::frame (2.0e7 + 5010.0);
    EXPECT_EQ (ticks, 2);
    Quendral::SharedTick::frame (2.0e7 + 5034.0);
    EXPECT_EQ (ticks, 3);
}

TEST (SharedTick, ClientsLeavingOrJoiningInsideATickAreSafe)
{
    int first = 0, second = 0, late = 0;
    std::unique_ptr<Quendral::SharedTicker> other, joined;
    const Quendral::SharedTicker ticker (30,
                                         [&]
                                         {
                                             ++first;
                                             other.reset();
                                             if (joined == nullptr)
                                                 joined = std::make_unique<Quendral::SharedTicker> (
                                                     30, [&late] { ++late; });
                                         });
    other = std::make_unique<Quendral::SharedTicker> (30, [&second] { ++second; });
    Quendral::SharedTick::frame (3.0e7);
    EXPECT_EQ (first, 1);
    EXPECT_EQ (second, 0); // left before its turn
    EXPECT_EQ (late, 0);   // joined during the tick: from the next one
    Quendral::SharedTick::frame (3.0e7 + 40.0);
    EXPECT_EQ (late, 1);
}

TEST (ShowingTicker, TicksOnlyWhileVisibleInAWindowAndAtOnceWhenShownAgain)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no display";
    juce::Component window, page, display;
    page.addAndMakeVisible (display);
    window.addAndMakeVisible (page);
    int ticks = 0;
    const Quendral::ShowingTicker ticker (display, 30, [&ticks] { ++ticks; });
    EXPECT_FALSE (ticker.isTicking());
    EXPECT_EQ (ticks, 0);

    {
        const ScopedWindow shown (window, { 50, 50, 200, 100 });
        EXPECT_TRUE (ticker.isTicking());
        EXPECT_GE (ticks, 1); // the first tick came with the window

        page.setVisible (false); // another page in front
        EXPECT_FALSE (ticker.isTicking());
        const int whileHidden = ticks;
        Quendral::SharedTick::frame (4.0e7);
        Quendral::SharedTick::frame (4.0e7 + 100.0);
        EXPECT_EQ (ticks, whileHidden);

        page.setVisible (true);
        EXPECT_TRUE (ticker.isTicking());
        EXPECT_EQ (ticks, whileHidden + 1); // at once, not a tick later

        window.removeChildComponent (&page);
        EXPECT_FALSE (ticker.isTicking());
        window.addAndMakeVisible (page);
        EXPECT_TRUE (ticker.isTicking());
    }
    // The window left the desktop: the next tick stops without calling back.
    const int afterWindow = ticks;
    Quendral::SharedTick::frame (4.1e7);
    EXPECT_FALSE (ticker.isTicking());
    EXPECT_EQ (ticks, afterWindow);
}

TEST (FrameClockSource, LendsItsFramesOnlyWhileItsWindowIsOnTheDesktop)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no display";
    juce::Component window;
    const Quendral::FrameClockSource clock (window);
    EXPECT_FALSE (Quendral::SharedTick::hasFrameClock());
    {
        const ScopedWindow shown (window, { 50, 50, 200, 100 });
        EXPECT_TRUE (Quendral::SharedTick::hasFrameClock());
    }
    // JUCE tells nobody that the window left the desktop; the source's check finds out.
    EXPECT_TRUE (pumpUntil ([] { return !Quendral::SharedTick::hasFrameClock(); }, 2000));
}

//==============================================================================
Quendral::LabeledSlider* findKnob (juce::Component& root, const juce::String& parameterId)
{
    if (auto* knob = dynamic_cast<Quendral::LabeledSlider*> (&root); knob != nullptr)
        if (knob->getParameterId() == parameterId)
            return knob;
    for (auto* child : root.getChildren())
        if (auto* found = findKnob (*child, parameterId))
            return found;
    return nullptr;
}

// The FILTER page's cutoff knob, routed from LFO 1, while the ENGINE page is in front of it.
TEST (ShowingTicker, AHiddenPagesRingStopsAndShowsTheLiveValueWhenItsPageReturns)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no display";
    TempHome::installProcessHome();
    QuendralAudioProcessor processor;
    processor.prepareToPlay (44100.0, 256);
    setParameter (processor, "mod.slot1.enabled", 1.0f);
    setParameter (processor, "mod.slot1.source", 1.0f);
    setParameter (processor, "mod.slot1.destination", 13.0f);
    setParameter (processor, "mod.slot1.amount", 0.8f);

    std::unique_ptr<QuendralAudioProcessorEditor> editor (
        dynamic_cast<QuendralAudioProcessorEditor*> (processor.createEditor()));
    ASSERT_NE (editor, nullptr);
    auto& tabs = editor->controlTabs;
    tabs.setCurrentTabIndex (Quendral::ControlTabs::filterIndex);
    auto* knob = findKnob (tabs, "layer1.filter.cutoff");
    ASSERT_NE (knob, nullptr);
    tabs.setCurrentTabIndex (Quendral::ControlTabs::engineIndex);
    const auto active = [knob] { return (bool) knob->slider.getProperties()[Quendral::modActiveProperty()]; };
    const auto ring = [knob] { return (double) knob->slider.getProperties()[Quendral::modValueProperty()]; };

    const ScopedWindow window (*editor, { 40, 40, 1120, 850 });
    juce::AudioBuffer<float> audio (2, 256);
    juce::MidiBuffer midi;
    const auto render = [&]
    {
        for (int b = 0; b < 4; ++b)
            processor.processBlock (audio, midi);
    };

    render();
    setParameter (processor, "layer1.filter.cutoff", 2000.0f);
    for (int f = 0; f < 10; ++f)
        Quendral::SharedTick::frame (5.0e7 + 40.0 * f);
    EXPECT_FALSE (active()); // hidden: no ring ticks

    tabs.setCurrentTabIndex (Quendral::ControlTabs::filterIndex);
    EXPECT_TRUE (active()); // the first frame after showing holds the live ring
    EXPECT_NEAR (ring(), processor.sampleSlot.getModulationAmount (13), 1.0e-6);
    // The binding polled while hidden: the knob shows the value the host set.
    EXPECT_NEAR (knob->slider.getValue(), 2000.0, 1.0);

    tabs.setCurrentTabIndex (Quendral::ControlTabs::engineIndex);
    setParameter (processor, "mod.slot1.enabled", 0.0f);
    render();
    for (int f = 0; f < 10; ++f)
        Quendral::SharedTick::frame (5.1e7 + 40.0 * f);
    EXPECT_TRUE (active());
    tabs.setCurrentTabIndex (Quendral::ControlTabs::filterIndex);
    EXPECT_FALSE (active());
    processor.releaseResources();
}
} // namespace
