/*
 * Drives the control pages directly against a real processor, without a running message loop. The
 * usual path is to set a parameter, call the page's timerCallback by hand so that it picks the
 * value up, and then read visibility, bounds, captions or the undo description. User actions go
 * the other way: a mouse event, a list choice or a file drop is delivered to the page, and the
 * processor's parameters, impulse response, status text and undo history are checked. Reverb tests
 * write real audio files to disk first. The panel painting and row layout functions are tested on
 * their own, without a processor.
 */
#include "editor/ControlTabs.h"
#include "editor/EditorTestSupport.h"
#include "editor/QuendralAudioProcessorEditor.h"

#include "core/ContentLibrary.h"
#include "core/ParameterEdits.h"
#include "editor/AudioFileChooser.h"
#include "editor/TabPanel.h"
#include "support/GuiTestSupport.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

using namespace quendral::test;

namespace
{
// A right-button press at the centre of the component, as the component receives it.
juce::MouseEvent rightPress (juce::Component& component)
{
    // The position is relative to the component passed in, which is also the event's origin. Tests
    // pass a knob's slider here and hand the event to the knob itself.
    return quendral::test::mouseEventAt (component, component.getLocalBounds().getCentre().toFloat(),
                                         quendral::test::rightButton);
}
} // namespace

namespace
{
// Writes a short stereo file in the format its extension names and returns the same file. A failed
// write is not reported here; it shows up when the caller tries to load the file.
juce::File writeImpulse (const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    // A JUCE file output stream appends to an existing file, so an old one has to go first or the
    // new audio would land behind it.
    file.deleteFile();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    std::unique_ptr<juce::AudioFormatWriter> writer (
        stream != nullptr && format != nullptr ? format->createWriterFor (stream.get(), 44100.0, 2, 16, {}, 0)
                                               : nullptr);
    if (writer != nullptr)
    {
        // A writer that was created owns the stream and deletes it, so the unique_ptr must let go
        // or it would be deleted twice. If no writer was created, the unique_ptr still frees the
        // stream.
        stream.release();
        // A tenth of a second at 44100 Hz: silence except for a first sample of 0.5 in both
        // channels.
        juce::AudioBuffer<float> audio (2, 4410);
        audio.clear();
        audio.setSample (0, 0, 0.5f);
        audio.setSample (1, 0, 0.5f);
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    // The writer is destroyed on return, which completes the file header and closes the stream
    // before the caller opens the file.
    return file;
}

class ControlTabsTest : public ::testing::Test
{
protected:
    void SetUp() override { processor.prepareToPlay (44100.0, 512); }
    void TearDown() override { processor.releaseResources(); }

    // Takes the parameter's real value, such as 2 for the third engine mode or 2000 for hertz, not
    // the normalised 0 to 1 value.
    void set (const juce::String& id, float realValue) { setParameter (processor, id, realValue); }
    // Also in real units. Switches come back as a float, which is why the tests compare them with
    // 0.5 and not for equality.
    float raw (const juce::String& id) { return processor.parameters.getRawParameterValue (id)->load(); }

    QuendralAudioProcessor processor;
};

//==============================================================================
// A display repainting inside the panel gets the panel's own pixels under it, however small its area.
TEST (TabPanelPaint, APartialRepaintDrawsTheSamePixelsAsAWholeOne)
{
    const juce::Rectangle<int> bounds (0, 0, 600, 300);
    juce::Image whole (juce::Image::ARGB, 600, 300, true);
    {
        // The Graphics sits in its own scope so that drawing is finished before any pixel of the
        // image is read.
        juce::Graphics g (whole);
        Quendral::paintTabPanel (g, bounds);
    }

    // Inside the plain gradient the pixels are exact; where the outline or a corner is in the area,
    // JUCE's clipped anti-aliasing may differ by a level or two.
    struct Case
    {
        juce::Rectangle<int> area;
        int tolerance;
    };
    // One area in the plain gradient, three at the edges of the panel, and the whole panel, which
    // has the same clip as the reference and so must match exactly.
    for (const auto& [area, tolerance] :
         { Case { { 200, 100, 160, 60 }, 0 }, Case { { 16, 40, 30, 30 }, 3 }, Case { { 560, 20, 40, 60 }, 3 },
           Case { { 0, 250, 60, 50 }, 3 }, Case { bounds, 0 } })
    {
        juce::Image part (juce::Image::ARGB, 600, 300, true);
        {
            juce::Graphics g (part);
            // Only the clip shrinks; the function still gets the full panel bounds. A gradient
            // laid out over the small area instead would give different colours here.
            g.reduceClipRegion (area);
            Quendral::paintTabPanel (g, bounds);
        }
        // Mismatches are counted and checked once, so a failing area gives one message and not
        // thousands.
        int differing = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (!coloursClose (part.getPixelAt (x, y), whole.getPixelAt (x, y), tolerance))
                    ++differing;
        EXPECT_EQ (differing, 0) << area.toString();
    }
}

TEST (TabPanelLayout, KnobRowCentresVisibleCellsAndButtonsFollowTheirKnobs)
{
    juce::Component a, b, hidden, c;
    hidden.setVisible (false);
    // A bare juce::Component starts out invisible, and the row would then leave these out as well.
    for (auto* k : { &a, &b, &c })
        k->setVisible (true);
    // Recognisable bounds, so that any change made to the hidden component by the layout shows up.
    hidden.setBounds (1, 2, 3, 4);

    Quendral::layoutKnobRow ({ &a, &hidden, &b, &c }, { 10, 20, 1000, 300 }, 200, 220);
    // Three cells of 200 centred in 1000: from 210; the row 220 high, centred in 300.
    EXPECT_EQ (a.getBounds(), juce::Rectangle<int> (214, 62, 192, 216));
    EXPECT_EQ (b.getBounds(), juce::Rectangle<int> (414, 62, 192, 216));
    EXPECT_EQ (c.getBounds(), juce::Rectangle<int> (614, 62, 192, 216));
    EXPECT_EQ (hidden.getBounds(), juce::Rectangle<int> (1, 2, 3, 4));

    // Narrow: cells shrink to the area, never negative.
    Quendral::layoutKnobRow ({ &a, &b, &c }, { 0, 0, 15, 3 }, 200, 220);
    // Cells are 15 / 3 = 5 wide and 3 high. The insets would leave -3 and -1, so both sizes stop
    // at zero.
    EXPECT_EQ (a.getWidth(), 0);
    EXPECT_EQ (a.getHeight(), 0);

    juce::Component button1, button2, button3;
    Quendral::layoutKnobRow ({ &a, &b }, { 0, 0, 400, 200 }, 200, 220);
    hidden.setBounds (0, 0, 10, 10);
    // Buttons pair with knobs by position, and a null entry means that knob has no button. The 150
    // wide button is centred on x = 100, so it starts at 25. Its top is limited to 176 because the
    // strip ends at 200 and the button is 24 high.
    Quendral::layoutQuickButtons ({ &a, &hidden, &b }, { &button1, &button2, nullptr }, { 0, 172, 400, 28 },
                                  150);
    // Knob a: (4, 2, 192, 196); button 176 wide, capped at 150, kept inside the strip.
    EXPECT_EQ (button1.getBounds(), juce::Rectangle<int> (25, 176, 150, 24));
    EXPECT_TRUE (button2.getBounds().isEmpty());

    juce::Component tiny;
    tiny.setVisible (true);
    tiny.setBounds (100, 10, 20, 20);
    // The knob is 20 wide and centred on x = 110, so a 40 wide button starts at 90. It sits 2
    // below the knob's bottom edge at 30, above the strip: the strip limits how low a button goes,
    // not how high.
    Quendral::layoutQuickButtons ({ &tiny }, { &button3 }, { 0, 100, 400, 28 }, 150);
    EXPECT_EQ (button3.getBounds(), juce::Rectangle<int> (90, 32, 40, 24)); // raised to 40 wide
}

//==============================================================================
TEST_F (ControlTabsTest, EnginePageShowsTheSelectedEnginesControls)
{
    Quendral::EngineTab page (processor.parameters, processor);
    page.setBounds (0, 0, 1300, 320);

    // The three floats are parameter values to set; the flags say which groups of controls must
    // then be visible.
    struct Case
    {
        float mode, bypass, spacing;
        bool granular, reverse, spacingKnob, spectral, transwave, notice;
    };
    // Modes 0, 1 and 2 show the granular, spectral and transwave controls. Spacing matters in mode
    // 0 alone, so other rows set it to 1 and still expect no spacing knob. With bypass on, the
    // notice replaces the engine controls in all three modes.
    const Case cases[] = {
        { 0, 0, 0, true, true, false, false, false, false },
        { 0, 0, 1, true, false, true, false, false, false },
        { 1, 0, 0, false, false, false, true, false, false },
        { 2, 0, 1, false, false, false, false, true, false },
        { 0, 1, 0, false, false, false, false, false, true },
        { 1, 1, 1, false, false, false, false, false, true },
        { 2, 1, 0, false, false, false, false, false, true },
    };

    for (const auto& c : cases)
    {
        set ("layer1.engine.mode", c.mode);
        set ("layer1.sample.bypassEngine", c.bypass);
        set ("layer1.grain.spacingMode", c.spacing);
        // The page rereads the parameters here. Without the call it would still show the previous
        // case.
        page.timerCallback();
        SCOPED_TRACE (juce::String (c.mode) + " bypass " + juce::String (c.bypass) + " spacing " +
                      juce::String (c.spacing));

        for (auto* k : { &page.grainSize, &page.density, &page.grainScan, &page.grainPosition,
                         &page.positionJitter, &page.pitchJitter, &page.stereoSpread })
            EXPECT_EQ (k->isVisible(), c.granular);
        EXPECT_EQ (page.reverseProbability.isVisible(), c.reverse);
        // Entries 6 and 8 of the granular buttons belong to the two knobs that share one place, so
        // each must appear and vanish together with its knob.
        EXPECT_EQ (page.granularButtons[6]->isVisible(), c.reverse);
        EXPECT_EQ (page.grainSpacing.isVisible(), c.spacingKnob);
        EXPECT_EQ (page.granularButtons[8]->isVisible(), c.spacingKnob);
        for (auto* k : std::initializer_list<juce::Component*> {
                 &page.stretch, &page.fftWindow, &page.smear, &page.phaseChaos, &page.spectralScan,
                 &page.freeze, page.spectralButtons[3].get() })
            EXPECT_EQ (k->isVisible(), c.spectral);
        for (auto* k :
             std::initializer_list<juce::Component*> { &page.transwavePosition, &page.cycle, &page.seam,
                                                       &page.morph, page.transwaveButtons[2].get() })
            EXPECT_EQ (k->isVisible(), c.transwave);
        EXPECT_EQ (page.directPlaybackNotice.isVisible(), c.notice);
        // These belong to no single engine and stay visible in all the cases, bypassed or not.
        for (auto* k :
             std::initializer_list<juce::Component*> { &page.engineMode, &page.loopRegion, &page.reverse,
                                                       &page.normalise, &page.playbackLoop, &page.bypass })
            EXPECT_TRUE (k->isVisible());

        // Bypassed, no "MOD" button takes room.
        if (c.notice)
            for (auto& b : page.granularButtons)
                EXPECT_TRUE (b->getBounds().isEmpty());
    }
}

TEST_F (ControlTabsTest, SpacingModeTakesTheSeventhPlaceAndRightClickFlipsIt)
{
    Quendral::EngineTab page (processor.parameters, processor);
    page.setBounds (0, 0, 1300, 320);
    set ("layer1.engine.mode", 0.0f);
    set ("layer1.grain.spacingMode", 0.0f);
    page.timerCallback();
    // Kept from before the flip, so the spacing knob can be compared with the exact place it takes
    // over. The two assertions below confirm that this place lies between pitch jitter and stereo
    // spread.
    const auto seventh = page.reverseProbability.getBounds();
    const auto seventhButton = page.granularButtons[6]->getBounds();
    ASSERT_GT (seventh.getX(), page.pitchJitter.getRight());
    ASSERT_LT (seventh.getRight(), page.stereoSpread.getX());

    // The event starts on the slider but is delivered to the knob around it, so the knob has to
    // accept events that come from its child.
    page.reverseProbability.mouseDown (rightPress (page.reverseProbability.slider));
    EXPECT_GE (raw ("layer1.grain.spacingMode"), 0.5f);
    EXPECT_EQ (processor.undoManager.getUndoDescription(), "Show Grain Spacing");
    // The click changes the parameter at once, but the knobs trade places only when the page
    // refreshes.
    page.timerCallback();
    EXPECT_FALSE (page.reverseProbability.isVisible());
    EXPECT_EQ (page.grainSpacing.getBounds(), seventh);
    EXPECT_EQ (page.granularButtons[8]->getBounds(), seventhButton);
    EXPECT_TRUE (page.granularButtons[6]->getBounds().isEmpty());

    // The knob now showing must flip the mode back, otherwise the user could not return to reverse
    // probability from here.
    page.grainSpacing.mouseDown (rightPress (page.grainSpacing.slider));
    EXPECT_LT (raw ("layer1.grain.spacingMode"), 0.5f);
}

TEST_F (ControlTabsTest, EnginePageCompactAtItsThresholdsAndTheFftCellOnlyForSpectral)
{
    Quendral::EngineTab page (processor.parameters, processor);
    set ("layer1.engine.mode", 0.0f);

    struct Case
    {
        int width, height;
        bool compact;
    };
    // The full layout needs at least 1250 by 260. One pixel less in either direction is enough for
    // the compact one, and larger pages stay full.
    for (const auto& c : { Case { 1250, 260, false }, Case { 1249, 260, true }, Case { 1250, 259, true },
                           Case { 1600, 400, false }, Case { 980, 200, true } })
    {
        page.setBounds (0, 0, c.width, c.height);
        page.timerCallback();
        SCOPED_TRACE (juce::String (c.width) + "x" + juce::String (c.height));
        const int margin = c.compact ? 10 : 14;
        // Full, the cell is 200 x 54 at margin 14, which gives (18, 18, 192, 46) after the inset
        // of 4. Compact, it is 150 x 48 at margin 10, which gives (14, 14, 142, 40).
        EXPECT_EQ (page.engineMode.getBounds(),
                   juce::Rectangle<int> (margin + 4, margin + 4, (c.compact ? 150 : 200) - 8,
                                         (c.compact ? 48 : 54) - 8));
        EXPECT_EQ (page.loopRegion.getX(), margin + (c.compact ? 150 : 200) + 5);
    }

    page.setBounds (0, 0, 1300, 320);
    set ("layer1.engine.mode", 1.0f);
    page.timerCallback();
    // The FFT cell is 150 wide and follows the engine cell: 14 + 200 + 4 = 218, and 150 - 8 = 142
    // wide. It pushes the loop region from x = 219 to 369.
    EXPECT_EQ (page.fftWindow.getBounds(), juce::Rectangle<int> (218, 18, 142, 46));
    EXPECT_EQ (page.loopRegion.getX(), 14 + 200 + 150 + 5);
    set ("layer1.engine.mode", 2.0f);
    page.timerCallback();
    // Outside spectral mode the cell must give its room back, not merely be hidden.
    EXPECT_TRUE (page.fftWindow.getBounds().isEmpty());
}

TEST_F (ControlTabsTest, RightClickOnATabRandomisesItsSectionWithoutChangingTabs)
{
    Quendral::ControlTabs tabs (processor.parameters, processor);
    tabs.setBounds (0, 0, 1120, 360);
    ASSERT_EQ (tabs.getNumTabs(), 5);
    EXPECT_EQ (tabs.getTabbedButtonBar().getTabButton (3)->getButtonText(), "REVERB");
    EXPECT_TRUE (tabs.getTabbedButtonBar().getTabButton (0)->getTooltip().startsWith ("Playback engine."));
    tabs.setCurrentTabIndex (2);
    // The undo name of the first tab depends on the engine, so mode 1 is what makes it say
    // "Spectral".
    set ("layer1.engine.mode", 1.0f);

    struct Case
    {
        int tab;
        const char* undoName;
    };
    // Each case expects a different undo name, so a press that did nothing would leave the
    // previous name and fail. The selected tab 2 is among them and must stay selected as well.
    for (const auto& c : { Case { 0, "Randomise Spectral Engine" }, Case { 1, "Randomise Filter" },
                           Case { 3, "Randomise Reverb" }, Case { 2, "Randomise Delay" },
                           Case { 4, "Randomise Modulation Matrix" } })
    {
        juce::Component& button = *tabs.getTabbedButtonBar().getTabButton (c.tab);
        const auto centre = button.getLocalBounds().getCentre().toFloat();
        // What the window delivers: the press to the button and then to its listeners, then the release.
        button.mouseDown (mouseEventAt (button, centre, rightButton));
        tabs.mouseDown (mouseEventAt (button, centre, rightButton));
        button.mouseUp (mouseEventAt (button, centre, rightButton));
        EXPECT_EQ (processor.undoManager.getUndoDescription(), c.undoName);
        EXPECT_EQ (tabs.getCurrentTabIndex(), 2);
    }

    // A left press is the framework's: it selects, and randomises nothing.
    const int steps = processor.undoManager.getNumActionsInCurrentTransaction();
    auto& filterButton = *tabs.getTabbedButtonBar().getTabButton (1);
    const auto centre = filterButton.getLocalBounds().getCentre().toFloat();
    tabs.mouseDown (mouseEventAt (filterButton, centre, leftButton));
    EXPECT_EQ (processor.undoManager.getNumActionsInCurrentTransaction(), steps);
    EXPECT_EQ (processor.undoManager.getUndoDescription(), "Randomise Modulation Matrix");

    // A press on the page is not a press on a tab.
    tabs.mouseDown (mouseEventAt (tabs.filterTab, { 5.0f, 5.0f }, rightButton));
    EXPECT_EQ (processor.undoManager.getUndoDescription(), "Randomise Modulation Matrix");
}

//==============================================================================
TEST_F (ControlTabsTest, FilterRelabelsPerTypeAndRestoresItsCaptions)
{
    Quendral::FilterTab page (processor.parameters, processor);
    page.setBounds (0, 0, 1100, 300);
    // The page's own wording is recorded before this test selects a type, as the reference for
    // what has to come back later.
    const auto ownTooltip = page.cutoff.slider.getTooltip();
    const auto ownResonanceTooltip = page.resonance.slider.getTooltip();
    const auto ownText = page.cutoff.slider.getTextFromValue (1200.0);
    const auto ownResonanceText = page.resonance.slider.getTextFromValue (2.0);

    // A null cutoffText marks a type that uses the page's own captions, tooltips and value texts.
    struct Case
    {
        float type;
        const char *cutoff, *resonance, *cutoffText;
    };
    // Relabelling types alternate with plain ones (6, 0, 8, 3, 7, 9, 5), so each plain type has to
    // undo the wording of the one before it. For types 8 and 9 the text adds the nearest note:
    // 1200 Hz is about 17 semitones above A4, which is D6.
    for (const auto& c :
         { Case { 6, "Frequency", "Q", "1.20 kHz" }, Case { 0, "Cutoff", "Resonance", nullptr },
           Case { 8, "Tune", "Feedback", "1.20k D6" }, Case { 3, "Cutoff", "Resonance", nullptr },
           Case { 7, "Frequency", "Q", "1.20 kHz" }, Case { 9, "Tune", "Feedback", "1.20k D6" },
           Case { 5, "Cutoff", "Resonance", nullptr } })
    {
        set ("layer1.filter.type", c.type);
        page.timerCallback();
        SCOPED_TRACE (c.type);
        EXPECT_EQ (page.cutoff.label.getText(), c.cutoff);
        EXPECT_EQ (page.resonance.label.getText(), c.resonance);
        if (c.cutoffText == nullptr)
        {
            EXPECT_EQ (page.cutoff.slider.getTooltip(), ownTooltip);
            EXPECT_EQ (page.resonance.slider.getTooltip(), ownResonanceTooltip);
            EXPECT_EQ (page.cutoff.slider.getTextFromValue (1200.0), ownText);
            EXPECT_EQ (page.resonance.slider.getTextFromValue (2.0), ownResonanceText);
        }
        else
        {
            EXPECT_EQ (page.cutoff.slider.getTextFromValue (1200.0), c.cutoffText);
            EXPECT_NE (page.cutoff.slider.getTooltip(), ownTooltip);
        }
    }

    set ("layer1.filter.type", 8.0f);
    page.timerCallback();
    EXPECT_TRUE (page.resonance.slider.getTextFromValue (10.0).endsWith ("%"));
    // The text box shows the value in the comb's words at once.
    const auto shown = page.cutoff.slider.getTextFromValue (page.cutoff.slider.getValue());
    // A text such as "1.20 kHz" contains none of these capitals, so finding one means a note name
    // is shown.
    EXPECT_TRUE (shown.containsAnyOf ("ABCDEFG")) << shown;
}

TEST_F (ControlTabsTest, TypedNoteNamesSetTheCombsTune)
{
    Quendral::FilterTab page (processor.parameters, processor);
    page.setBounds (0, 0, 1100, 300);
    set ("layer1.filter.type", 8.0f);
    page.timerCallback();

    // The slider creates its text box itself and offers no accessor for it, so the test looks for
    // the label among its children.
    juce::Label* textBox = nullptr;
    for (auto* child : page.cutoff.slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            textBox = label;
    ASSERT_NE (textBox, nullptr);

    struct Case
    {
        const char* typed;
        float hertz;
    };
    // Neighbouring notes are about 6 % apart, so the 1 % tolerance accepts the named note and
    // rejects the ones beside it.
    for (const auto& c : { Case { "A4", 440.0f }, Case { "F#3", 185.0f }, Case { "2 kHz", 2000.0f } })
    {
        // The synchronous notification makes the slider handle the text at once, as if the user
        // had finished typing.
        textBox->setText (c.typed, juce::sendNotificationSync);
        Quendral::flushParameterChanges (processor.parameters);
        EXPECT_NEAR (raw ("layer1.filter.cutoff"), c.hertz, c.hertz * 0.01f) << c.typed;
    }
    // The box replaces what was typed with its own wording. 2000 Hz is about 26 semitones above
    // A4, so the nearest note is B6.
    EXPECT_EQ (textBox->getText(), "2.00k B6");

    textBox->setText ("A4", juce::sendNotificationSync);
    EXPECT_EQ (textBox->getText(), "440 Hz A4");
}

//==============================================================================
TEST_F (ControlTabsTest, DelayFreeAndSyncedCells)
{
    Quendral::DelayTab page (processor.parameters, processor);
    page.setBounds (0, 0, 1100, 300);

    set ("layer1.delay.mode", 0.0f);
    page.timerCallback();
    EXPECT_TRUE (page.time.isVisible());
    EXPECT_FALSE (page.division.isVisible());
    EXPECT_FALSE (page.feel.isVisible());
    // One button serves both modes and is pointed at another destination when the mode changes: 32
    // while free, 34 while synced.
    EXPECT_EQ (page.timeButton.getDestination(), 32);
    // The free time cell is the reference for the synced layout, and for the return to free mode
    // at the end.
    const auto timeCell = page.time.getBounds();
    EXPECT_GT (timeCell.getWidth(), 0);
    EXPECT_TRUE (page.division.getBounds().isEmpty());
    EXPECT_TRUE (page.tempoHint.isVisible());

    set ("layer1.delay.mode", 1.0f);
    page.timerCallback();
    EXPECT_FALSE (page.time.isVisible());
    EXPECT_TRUE (page.time.getBounds().isEmpty());
    EXPECT_TRUE (page.division.isVisible());
    EXPECT_TRUE (page.feel.isVisible());
    EXPECT_EQ (page.timeButton.getDestination(), 34);
    EXPECT_TRUE (page.tempoHint.isVisible());

    // Division above feel, both as wide as the first cell and centred in it.
    EXPECT_EQ (page.division.getX(), timeCell.getX());
    EXPECT_EQ (page.division.getWidth(), timeCell.getWidth());
    EXPECT_EQ (page.division.getHeight(), 48);
    EXPECT_EQ (page.feel.getY(), page.division.getBottom() + 8);
    // Equal gaps above division and below feel mean the pair is centred in the cell, whatever the
    // height of feel.
    EXPECT_EQ (page.division.getY() - timeCell.getY(), timeCell.getBottom() - page.feel.getBottom());
    EXPECT_GE (page.timeButton.getY(), page.feel.getBottom() + 4);
    EXPECT_EQ (page.timeButton.getBounds().getCentreX(), timeCell.getCentreX());

    set ("layer1.delay.mode", 0.0f);
    page.timerCallback();
    // Going back must give exactly the first layout, with nothing left over from the synced one.
    EXPECT_EQ (page.time.getBounds(), timeCell);
    EXPECT_EQ (page.timeButton.getDestination(), 32);
}

TEST_F (ControlTabsTest, DelayAndReverbPagesGoCompactBelowTheirHeights)
{
    Quendral::DelayTab delay (processor.parameters, processor);
    Quendral::ReverbTab reverb (processor.parameters, processor);
    set ("layer1.reverb.engine", 0.0f);
    reverb.timerCallback();

    struct Case
    {
        juce::Component& page;
        juce::Component& firstCell;
        int height;
        juce::Rectangle<int> expected;
    };
    // Each page is tried at its lowest full height and one pixel below: 240 and 239 for delay, 270
    // and 269 for reverb. Resizing alone has to choose the layout, as no timerCallback follows.
    for (const auto& c : { Case { delay, delay.enabled, 240, { 18, 18, 160, 58 } },
                           Case { delay, delay.enabled, 239, { 12, 12, 136, 50 } },
                           Case { reverb, reverb.enabled, 270, { 18, 18, 156, 58 } },
                           Case { reverb, reverb.enabled, 269, { 12, 12, 136, 52 } } })
    {
        c.page.setBounds (0, 0, 1100, c.height);
        EXPECT_EQ (c.firstCell.getBounds(), c.expected) << c.height;
    }
}

//==============================================================================
TEST_F (ControlTabsTest, FactoryImpulseResponsePickedSwitchesToConvolutionAndLoads)
{
    Quendral::ReverbTab page (processor.parameters, processor);
    page.setBounds (0, 0, 1100, 300);
    set ("layer1.reverb.engine", 0.0f);
    page.timerCallback();
    EXPECT_FALSE (page.factoryList.isVisible());
    EXPECT_EQ (page.factoryList.getText(), "");

    const auto& catalogue = processor.getFactoryImpulseResponses();
    const auto cave =
        std::find_if (catalogue.begin(), catalogue.end(),
                      [] (const auto& e) { return e.id == "quendral.factory.ir.capricorn_cave"; });
    ASSERT_NE (cave, catalogue.end());
    const int index = (int) std::distance (catalogue.begin(), cave);
    // The file has to be in place before the entry is picked, because the pick loads it straight
    // away.
    const auto installed =
        writeImpulse (Quendral::contentRootFolder().getChildFile (cave->factoryRelativePath));

    // Item ids are the catalogue index plus an offset, since a JUCE combo box reserves id 0 for no
    // selection. The synchronous notification runs the page's handler before the next line.
    page.factoryList.setSelectedId (Quendral::ReverbTab::factoryIdOffset + index, juce::sendNotificationSync);
    EXPECT_GE (raw ("layer1.reverb.engine"), 0.5f);
    EXPECT_EQ (processor.getImpulseResponseContentId(), cave->id);
    EXPECT_EQ (processor.getImpulseResponseFile(), installed);
    // The engine switch and the load carry one undo name, and a single undo below brings the
    // engine back.
    EXPECT_EQ (processor.undoManager.getUndoDescription(), Quendral::ReverbTab::undoStepName);

    page.timerCallback();
    EXPECT_TRUE (page.factoryList.isVisible());
    EXPECT_FALSE (page.size.isVisible());
    EXPECT_EQ (page.factoryList.getSelectedId(), Quendral::ReverbTab::factoryIdOffset + index);

    // Undo brings the algorithmic reverb back.
    processor.undo();
    EXPECT_LT (raw ("layer1.reverb.engine"), 0.5f);
    // The content folder outlives this test, so the file is removed and cannot turn up in another
    // one.
    installed.deleteFile();
}

TEST_F (ControlTabsTest, MissingFactoryImpulseResponseRestoresThePreviousEngineAndResponse)
{
    Quendral::ReverbTab page (processor.parameters, processor);
    page.setBounds (0, 0, 1100, 300);

    const auto user =
        writeImpulse (TempHome::processHome().getChildFile ("irs").getChildFile ("Hall Take.WAV"));
    // A user response is loaded while the algorithmic engine is selected. This is the state that a
    // failed pick has to bring back.
    ASSERT_TRUE (processor.loadImpulseResponseFile (user, {}));
    set ("layer1.reverb.engine", 0.0f);
    Quendral::flushParameterChanges (processor.parameters);
    // The setup is cleared from the history, so canUndo below speaks only for the failed pick.
    processor.undoManager.clearUndoHistory();

    const auto& catalogue = processor.getFactoryImpulseResponses();
    const auto& missing = catalogue.back();
    // The catalogue still lists the entry, but its file is gone, so picking it has to fail at
    // loading.
    Quendral::contentRootFolder().getChildFile (missing.factoryRelativePath).deleteFile();

    page.factoryList.setSelectedId (Quendral::ReverbTab::factoryIdOffset + (int) catalogue.size() - 1,
                                    juce::sendNotificationSync);
    EXPECT_LT (raw ("layer1.reverb.engine"), 0.5f);
    EXPECT_EQ (processor.getImpulseResponseFile(), user);
    EXPECT_TRUE (processor.getStatusText().startsWith ("Factory IR not found: " + missing.name))
        << processor.getStatusText();
    // A pick that changed nothing in the end must not leave an empty undo step behind.
    EXPECT_FALSE (processor.undoManager.canUndo());

    page.timerCallback();
    EXPECT_EQ (page.factoryList.getText(), "USER: Hall Take.WAV");
    EXPECT_TRUE (page.size.isVisible());

    // A file that is gone when dropped: the same way back.
    set ("layer1.reverb.engine", 1.0f);
    page.filesDropped ({ user.getSiblingFile ("gone.wav").getFullPathName() }, 0, 0);
    EXPECT_GE (raw ("layer1.reverb.engine"), 0.5f);
    EXPECT_EQ (processor.getStatusText(), "Impulse response file not found.");
    EXPECT_EQ (processor.getImpulseResponseFile(), user);

    // A file the reverb cannot read: the previous engine and response come back, the reason stays.
    set ("layer1.reverb.engine", 0.0f);
    // The file exists and has an accepted extension, so it gets past the name check and fails only
    // when it is read as audio.
    const auto broken = user.getSiblingFile ("broken.wav");
    broken.replaceWithText ("not audio");
    page.filesDropped ({ broken.getFullPathName() }, 0, 0);
    EXPECT_LT (raw ("layer1.reverb.engine"), 0.5f);
    EXPECT_EQ (processor.getImpulseResponseFile(), user);
    EXPECT_TRUE (processor.getStatusText().startsWith ("Impulse response file could not be read"))
        << processor.getStatusText();
}

TEST_F (ControlTabsTest, ReverbDropsClearAndChooserPatterns)
{
    Quendral::ReverbTab page (processor.parameters, processor);
    page.setBounds (0, 0, 1100, 300);
    set ("layer1.reverb.engine", 1.0f);
    page.timerCallback();

    // These paths do not exist: the answer depends on the names alone. Upper case is accepted, an
    // unsupported extension is not, and neither are two files at once, since the page holds one
    // response.
    EXPECT_TRUE (page.isInterestedInFileDrag ({ "/x/room.wav" }));
    EXPECT_TRUE (page.isInterestedInFileDrag ({ "/x/ROOM.AIFF" }));
    EXPECT_FALSE (page.isInterestedInFileDrag ({ "/x/room.mp3" }));
    EXPECT_FALSE (page.isInterestedInFileDrag ({ "/x/a.wav", "/x/b.wav" }));
    // The upper case pattern matters on file systems that distinguish case, where "*.wav" alone
    // would hide such files.
    EXPECT_TRUE (Quendral::audioFileChooserPatterns().contains ("*.WAV"));
    EXPECT_TRUE (Quendral::audioFileChooserPatterns().contains ("*.flac"));

    const auto user = writeImpulse (TempHome::processHome().getChildFile ("irs").getChildFile ("Plate.wav"));
    // Starting from the algorithmic engine shows that the drop itself switches to convolution.
    set ("layer1.reverb.engine", 0.0f);
    page.filesDropped ({ user.getFullPathName() }, 10, 10);
    EXPECT_GE (raw ("layer1.reverb.engine"), 0.5f);
    EXPECT_EQ (processor.getImpulseResponseFile(), user);

    // A right click on CLEAR IR clears nothing; a left click does.
    const auto centre = page.clearButton.getLocalBounds().getCentre().toFloat();
    clickWith (page.clearButton, rightButton, centre);
    EXPECT_EQ (processor.getImpulseResponseFile(), user);
    clickWith (page.clearButton, leftButton, centre);
    // An empty juce::File stands for no response loaded.
    EXPECT_EQ (processor.getImpulseResponseFile(), juce::File());
    page.timerCallback();
    EXPECT_EQ (page.factoryList.getText(), "");
    EXPECT_EQ (page.factoryList.getTextWhenNothingSelected(), "Select factory IR");
    EXPECT_EQ (page.status.getText(), "Choose a factory IR, load a user IR, or drop one on this tab.");
}
} // namespace

namespace
{
TEST_F (ControlTabsTest, TheEditorShowsTheWorkspaceButtonOnlyWithTheModulationPage)
{
    // createEditor hands over ownership, so the unique_ptr deletes the editor when the test body
    // ends, while the fixture's processor still exists. Another editor type would give null and
    // stop the test at the assertion.
    std::unique_ptr<QuendralAudioProcessorEditor> editor (
        dynamic_cast<QuendralAudioProcessorEditor*> (processor.createEditor()));
    ASSERT_NE (editor, nullptr);
    auto& tabs = editor->controlTabs;
    EXPECT_EQ (tabs.getParentComponent(), editor.get());
    EXPECT_FALSE (tabs.getBounds().isEmpty());
    EXPECT_EQ (tabs.getCurrentTabIndex(), Quendral::ControlTabs::engineIndex);

    tabs.setCurrentTabIndex (Quendral::ControlTabs::modulationIndex);
    // The button's visibility is checked after the editor's own timer tick, so each tab change is
    // followed by one.
    editor->timerCallback();
    EXPECT_TRUE (editor->workspaceButton.isVisible());
    tabs.setCurrentTabIndex (Quendral::ControlTabs::reverbIndex);
    editor->timerCallback();
    EXPECT_FALSE (editor->workspaceButton.isVisible());
}
} // namespace
