/*
 * Checks how a right click on a knob leads to MIDI learn, and what the knob and a banner show for
 * it. The first fixture puts the slider two levels below a recording host, so the lookup up the
 * parents is exercised, and counts painted accent pixels to detect the frame and badge. The second
 * lays a real LearnController over that host and calls it directly, because the recording host
 * forwards nothing. Learn and mapping state lives in the processor's MIDI manager, which the
 * components refer to, so they are torn down before the processor's own teardown.
 */
#include "core/ParameterEdits.h"
#include "midi/LearnController.h"
#include "midi/LearnSlider.h"
#include "support/GuiTestSupport.h"
#include "MidiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
juce::MouseEvent rightPress (juce::Component& c)
{
    return quendral::test::mouseEventAt (c, c.getLocalBounds().getCentre().toFloat(),
                                         quendral::test::rightButton);
}

// Clearly the learn accent: its hue, saturated and lit (faint blends count, greys and the knob's
// own cyan and purple do not).
int accentPixels (const juce::Image& image, juce::Rectangle<int> area)
{
    const float hue = QuendralMidi::learnAccentColour().getHue();
    return quendral::test::countPixels (image, area,
                                        [hue] (juce::Colour c)
                                        {
                                            // Hue is a circle from 0 to 1, so the shorter way
                                            // round counts: 0.99 and 0.01 give d = 0.98, but 1 -
                                            // 0.98 = 0.02 passes the 0.04 limit. Without the wrap,
                                            // matches across the seam at red would be lost.
                                            const float d = std::abs (c.getHue() - hue);
                                            return juce::jmin (d, 1.0f - d) <= 0.04f &&
                                                   c.getSaturation() > 0.45f && c.getBrightness() > 0.3f &&
                                                   c.getAlpha() > 0;
                                        });
}

// Stands for the editor: the host the sliders find up their parents.
struct Host : juce::Component, QuendralMidi::LearnHost
{
    explicit Host (QuendralMidi::Manager& m) : manager (m) {}
    QuendralMidi::Manager& getMidiManager() override { return manager; }
    void handleLearnClick (const juce::String& id, juce::Component& control) override
    {
        clicks.push_back ({ id, &control });
    }

    QuendralMidi::Manager& manager;
    std::vector<std::pair<juce::String, juce::Component*>> clicks;
};

// The chain of parents is slider, middle, host. The one in between is a plain component and no
// LearnHost, so a lookup that stopped at the direct parent would fail here.
class LearnSliderTest : public quendral::test::MidiProcessorTest
{
protected:
    void SetUp() override
    {
        MidiProcessorTest::SetUp();
        host = std::make_unique<Host> (processor->midiManager);
        host->setBounds (0, 0, 400, 300);
        host->addAndMakeVisible (middle);
        middle.setBounds (10, 10, 200, 200);
        middle.addAndMakeVisible (slider);
        slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        // The text box takes its share of the 90 x 110 bounds, so the pixel helpers below ask the
        // look and feel for the knob's rectangle instead of using the whole slider.
        slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 72, 20);
        slider.setBounds (0, 0, 90, 110);
        slider.learnParameterId = "layer1.filter.cutoff";
    }

    void TearDown() override
    {
        // The slider is cut off first, then the host goes, and the base teardown comes last
        // because the host holds a reference to the processor's manager.
        middle.removeAllChildren();
        host.reset();
        MidiProcessorTest::TearDown();
    }

    // Overwrites slot 0 and leaves channel and switches at the defaults of Slot. A failed ASSERT
    // returns from this helper but not from the calling test, which then runs on without the
    // mapping.
    void map (const char* id, int controller)
    {
        QuendralMidi::Slot slot;
        slot.controller = controller;
        slot.target = processor->midiManager.indexOfTarget (id);
        ASSERT_GE (slot.target, 0) << id;
        processor->midiManager.writeSlot (0, slot);
    }

    // Accent pixels in the slider's knob area, away from the badge in its top-right corner.
    int framePixels()
    {
        const auto image = quendral::test::paintComponent (slider);
        const auto knob = slider.getLookAndFeel().getSliderLayout (slider).sliderBounds;
        // The badge strip is 15 pixels high, so dropping the top 20 rows keeps it out of the count
        // with five rows to spare.
        return accentPixels (image, knob.withTrimmedTop (20));
    }

    int badgePixels()
    {
        const auto image = quendral::test::paintComponent (slider);
        const auto knob = slider.getLookAndFeel().getSliderLayout (slider).sliderBounds;
        return accentPixels (image, { knob.getRight() - 30, knob.getY(), 30, 15 });
    }

    std::unique_ptr<Host> host;
    juce::Component middle;
    QuendralMidi::LearnSlider slider;
};

TEST_F (LearnSliderTest, RightClickAsksTheHostUpTheParentsAndSwallowsThePress)
{
    const double before = slider.getValue();
    slider.mouseDown (rightPress (slider));
    // The whole gesture is played, since the drag and release after a taken press must leave the
    // value alone too. Three events may add one click, not three.
    slider.mouseDrag (rightPress (slider));
    slider.mouseUp (rightPress (slider));

    ASSERT_EQ (host->clicks.size(), 1u);
    EXPECT_EQ (host->clicks[0].first, "layer1.filter.cutoff");
    EXPECT_EQ (host->clicks[0].second, &slider);
    EXPECT_EQ (slider.getValue(), before);
}

TEST_F (LearnSliderTest, NoLearnWithoutIdOrWhenTheOwnerTakesTheRightClick)
{
    // Each half blocks for one reason: first the id is set but the owner claims the click, then
    // the owner declines but the id is empty.
    slider.hasOwnRightClick = [] { return true; };
    slider.mouseDown (rightPress (slider));
    slider.hasOwnRightClick = [] { return false; };
    slider.learnParameterId.clear();
    slider.mouseDown (rightPress (slider));
    EXPECT_TRUE (host->clicks.empty());
}

TEST_F (LearnSliderTest, AMovedSliderFindsItsNewHost)
{
    // Looking the host up before the move means that an answer remembered from here would show as
    // a stale one afterwards.
    ASSERT_EQ (slider.findLearnHost(), host.get());
    Host other (processor->midiManager);
    other.addAndMakeVisible (slider);
    slider.mouseDown (rightPress (slider));
    EXPECT_TRUE (host->clicks.empty());
    EXPECT_EQ (other.clicks.size(), 1u);
    // The slider leaves the local host before that is destroyed. With no parents left the lookup
    // ends in null, which the next press has to cope with.
    other.removeChildComponent (&slider);
    EXPECT_EQ (slider.findLearnHost(), nullptr);
    slider.mouseDown (rightPress (slider)); // no host: nothing happens
}

TEST_F (LearnSliderTest, TooltipCarriesTheLearnHintOnlyForLearnableSliders)
{
    slider.setTooltip ("Cutoff.");
    EXPECT_EQ (slider.getTooltip(), juce::String ("Cutoff.") + QuendralMidi::LearnSlider::learnHint);
    slider.hasOwnRightClick = [] { return true; };
    EXPECT_EQ (slider.getTooltip(), "Cutoff.");
    slider.hasOwnRightClick = nullptr;
    slider.learnParameterId.clear();
    EXPECT_EQ (slider.getTooltip(), "Cutoff.");
}

TEST_F (LearnSliderTest, FrameAndBadgeFollowTheManagersState)
{
    // Neither learned nor mapped: nothing of the accent.
    EXPECT_EQ (framePixels(), 0);
    EXPECT_EQ (badgePixels(), 0);

    // Learning: the dashed frame around the knob and the "MIDI?" badge.
    ASSERT_GE (processor->midiManager.beginLearn ("layer1.filter.cutoff"), 0);
    EXPECT_GT (framePixels(), 40);
    EXPECT_GT (badgePixels(), 10);

    // Learning another parameter: nothing here.
    ASSERT_GE (processor->midiManager.beginLearn ("layer1.reverb.mix"), 0);
    EXPECT_EQ (framePixels(), 0);
    EXPECT_EQ (badgePixels(), 0);
    // Ends the learn, so that the badge below can come from the mapping alone.
    processor->midiManager.cancelLearn();

    // Mapped: the badge alone.
    map ("layer1.filter.cutoff", 74);
    EXPECT_EQ (framePixels(), 0);
    EXPECT_GT (badgePixels(), 10);

    // A slider without a host draws nothing extra.
    middle.removeChildComponent (&slider);
    // The mapping still stands in the manager, but without parents the slider finds no host to
    // reach it through.
    EXPECT_EQ (badgePixels(), 0);
}

TEST (LearnBadgeText, NamesTheController)
{
    EXPECT_EQ (QuendralMidi::learnBadgeText (74), "CC74");
    EXPECT_EQ (QuendralMidi::learnBadgeText (0), "CC0");
    EXPECT_EQ (QuendralMidi::learnBadgeText (QuendralMidi::pitchBendController), "PB");
}

//==============================================================================
class LearnControllerTest : public LearnSliderTest
{
protected:
    void SetUp() override
    {
        LearnSliderTest::SetUp();
        controller = std::make_unique<QuendralMidi::LearnController> (processor->midiManager);
        host->addAndMakeVisible (*controller);
        controller->setBounds (host->getLocalBounds());
        controller->onBannerText = [this] (const juce::String& text) { banners.add (text); };
    }

    void TearDown() override
    {
        // Destroying the controller cancels a learn in progress, which needs a living manager, so
        // it goes before the host and the processor.
        controller.reset();
        LearnSliderTest::TearDown();
    }

    std::unique_ptr<QuendralMidi::LearnController> controller;
    juce::StringArray banners;
};

TEST_F (LearnControllerTest, RightClicksLearnCancelAndUnlearnWithTheirBanners)
{
    const auto name = controller->displayNameFor ("layer1.filter.cutoff");
    // The same call acts by state: an unmapped parameter starts a learn, one being learned is
    // cancelled, and one with a controller is unlearned. The three clicks of this test walk
    // through these in turn.
    controller->handleRightClick ("layer1.filter.cutoff", &slider);
    EXPECT_EQ (banners[0], "MIDI LEARN: move a controller for " + name);
    EXPECT_TRUE (controller->getBanner().isVisible());
    // In the controller's coordinates the slider spans y = 10 to 120 (offset 10, height 110), so
    // the banner's top is expected at 122.
    EXPECT_EQ (controller->getBanner().getY(),
               controller->getLocalArea (&slider, slider.getLocalBounds()).getBottom() + 2);

    controller->handleRightClick ("layer1.filter.cutoff", &slider);
    EXPECT_EQ (banners[1], "MIDI LEARN CANCELLED");

    map ("layer1.filter.cutoff", 74);
    controller->handleRightClick ("layer1.filter.cutoff", &slider);
    EXPECT_TRUE (banners[2].startsWith ("MIDI UNLEARNED: " + name + " (was "));
    EXPECT_TRUE (banners[2].endsWith (") - UNDO AVAILABLE"));
    EXPECT_LT (processor->midiManager.findController ("layer1.filter.cutoff"), 0);
    EXPECT_EQ (controller->displayNameFor ("no.such.id"), "no.such.id");
}

TEST_F (LearnControllerTest, ALearnCompletedOnTheAudioThreadIsAnnouncedAndTheBannerHidesLater)
{
    controller->handleRightClick ("layer1.filter.cutoff", &slider);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (3, 74, 90), 0);
    // The pass captures the message without writing a slot. The timer tick below collects it,
    // which creates the mapping and raises the second banner.
    processor->midiManager.processMidi (midi);

    controller->timerCallback();
    ASSERT_EQ (banners.size(), 2);
    EXPECT_TRUE (banners[1].startsWith (
        "MIDI LEARNED: " + controller->displayNameFor ("layer1.filter.cutoff") + " = "));
    EXPECT_EQ (banners[1].fromFirstOccurrenceOf (" = ", false, false), QuendralMidi::describeSource (74, 3));
    EXPECT_GT (badgePixels(), 10);

    // The tick that announced it is the first of its 45.
    for (int tick = 0; tick < QuendralMidi::LearnController::bannerTicks - 2; ++tick)
        controller->timerCallback();
    // One announcing tick and 43 from the loop make 44, so the banner still shows; the next tick
    // is the 45th and hides it.
    EXPECT_TRUE (controller->getBanner().isVisible());
    controller->timerCallback();
    EXPECT_FALSE (controller->getBanner().isVisible());
}

TEST_F (LearnControllerTest, AFullMapIsReportedAndAnUnlearnIsOneUndoStep)
{
    auto& manager = processor->midiManager;
    const auto& targets = manager.getTargets();
    int slot = 0;
    // Fills the slots with controllers 0 to 31 and passes over the cutoff. Were it mapped, the
    // click below would unlearn it instead of asking for a free slot.
    for (int t = 0; t < (int) targets.size() && slot < QuendralMidi::slotCapacity; ++t)
        if (targets[(size_t) t].id != "layer1.filter.cutoff")
        {
            QuendralMidi::Slot s;
            s.controller = slot;
            s.target = t;
            manager.writeSlot (slot++, s);
        }
    ASSERT_EQ (manager.countMappedSlots(), QuendralMidi::slotCapacity);

    controller->handleRightClick ("layer1.filter.cutoff", &slider);
    EXPECT_EQ (banners[0], "MIDI MAP FULL (32 ASSIGNMENTS) - clear one in Settings > MIDI");

    const auto mappedId = targets[0].id;
    // Closes the transaction that holds the fill, so the undo below is judged on the unlearn
    // alone.
    processor->undoManager.beginNewTransaction();
    controller->handleRightClick (mappedId, &slider);
    EXPECT_EQ (manager.countMappedSlots(), QuendralMidi::slotCapacity - 1);
    processor->undoManager.undo();
    EXPECT_EQ (manager.countMappedSlots(), QuendralMidi::slotCapacity);
}

// A host change still waiting in the parameter state must not land in the unlearn's step.
TEST_F (LearnControllerTest, AnUnlearnStaysItsOwnUndoStepAfterAPendingEdit)
{
    controller->setParameterState (&processor->parameters);
    map ("layer1.filter.cutoff", 74);
    auto* resonance = processor->parameters.getParameter ("layer1.filter.resonance");
    // Pushes leftovers of the setup into the state before the history is cleared; otherwise they
    // could arrive later and count as an extra step.
    Quendral::flushParameterChanges (processor->parameters);
    processor->undoManager.clearUndoHistory();

    resonance->setValueNotifyingHost (0.9f);
    // The 0.9 set above has reached the parameter but not yet the state tree. The controller has
    // to flush it into a step of its own before unlearning, which makes two steps: the edit, then
    // the deletion. Undoing the newer one brings back CC 74 and leaves the resonance at 0.9.
    controller->handleRightClick ("layer1.filter.cutoff", &slider);
    Quendral::flushParameterChanges (processor->parameters); // the state's own timer, later

    ASSERT_EQ (processor->undoManager.getUndoDescriptions().size(), 2);
    EXPECT_EQ (processor->undoManager.getUndoDescription(), "Delete MIDI assignment");
    processor->undoManager.undo();
    EXPECT_EQ (processor->midiManager.findController ("layer1.filter.cutoff"), 74);
    EXPECT_FLOAT_EQ (resonance->getValue(), 0.9f);
}

TEST_F (LearnControllerTest, ClosingWhileLearningDisarms)
{
    controller->handleRightClick ("layer1.filter.cutoff", &slider);
    ASSERT_GE (processor->midiManager.learningSlot(), 0);
    // The reset in TearDown then meets a null pointer, which is harmless.
    controller.reset();
    EXPECT_LT (processor->midiManager.learningSlot(), 0);
}
} // namespace
