#include "editor/EditorTestSupport.h"
#include "editor/QuendralAudioProcessorEditor.h"

#include "core/ContentLibrary.h"
#include "core/EditorSizeFile.h"
#include "support/GuiTestSupport.h"
#include "support/SampleFixtures.h"
#include "theme/ThemeManager.h"
#include "theme/ThemedColours.h"

#include <gtest/gtest.h>

using namespace quendral::test;

namespace
{
class EditorWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        theme = QuenTheme::Manager::getShared();
        savedMode = theme->settings.scalingMode;
        savedSmallLogo = theme->settings.smallLogo;
        Quendral::editorSizeFile ("Quendral").deleteFile();
        processor.prepareToPlay (44100.0, 512);
    }

    void TearDown() override
    {
        editor.reset();
        pumpMessages (20);
        theme->setScalingMode (savedMode);
        theme->setSmallLogo (savedSmallLogo);
        processor.releaseResources();
        Quendral::editorSizeFile ("Quendral").deleteFile();
    }

    void open (int scalingMode)
    {
        theme->setScalingMode (scalingMode);
        editor.reset (dynamic_cast<QuendralAudioProcessorEditor*> (processor.createEditor()));
        ASSERT_NE (editor, nullptr);
        editor->clock = [this] { return seconds; };
    }

    void tick (int n = 1)
    {
        for (int i = 0; i < n; ++i)
        {
            seconds += 0.05;
            editor->timerCallback();
        }
    }

    std::shared_ptr<QuenTheme::Manager> theme;
    int savedMode = 1;
    bool savedSmallLogo = false;
    double seconds = 100.0;
    QuendralAudioProcessor processor;
    std::unique_ptr<QuendralAudioProcessorEditor> editor;
};

} // namespace

TEST_F (EditorWindowTest, AppliesTheLayoutInEveryMode)
{
    struct Case
    {
        int mode, width, height;
    };
    for (const auto& c :
         { Case { Quendral::compactScaling, 1470, 1125 }, Case { Quendral::relaxedScaling, 1960, 1439 },
           Case { Quendral::classicScaling, 1500, 1000 } })
    {
        open (c.mode);
        editor->setSize (c.width, c.height);
        const auto ui = Quendral::computeUiScale (c.mode, c.width, c.height);
        const auto expected = Quendral::computeEditorLayout (c.mode, c.width, c.height, 0.0f, false, 0.0f);

        EXPECT_FLOAT_EQ (editor->getUiScale().scale, ui.scale) << c.mode;
        EXPECT_EQ (editor->waveformPanel.getBounds(), expected.waveform) << c.mode;
        EXPECT_EQ (editor->helpButton->getBounds(), expected.help) << c.mode;
        EXPECT_EQ (editor->statusLabel.getBounds(), expected.status) << c.mode;
        EXPECT_EQ (editor->knobs[8]->getBounds(), expected.knobs[8]) << c.mode;
        EXPECT_EQ (editor->controlTabs.getBounds(), expected.tabs) << c.mode;
        // On screen each child lands where the scaled layout puts it.
        EXPECT_EQ (editor->limitLabel.getBounds(), expected.limit) << c.mode;
        EXPECT_TRUE (editor->limitLabel.getTransform() == juce::AffineTransform::scale (ui.scale)) << c.mode;
        EXPECT_TRUE (editor->resizableCorner == nullptr ||
                     editor->resizableCorner->getTransform().isIdentity());
    }
}

TEST_F (EditorWindowTest, ScalingModeSwitchResizesTheWindow)
{
    open (Quendral::classicScaling);
    editor->setSize (1500, 1000);
    theme->setScalingMode (Quendral::compactScaling);
    editor->uiSettingsChanged (false);
    EXPECT_EQ (editor->getWidth(), 1500);
    EXPECT_EQ (editor->getHeight(), (int) std::lround (1500 * 750.0 / 980.0));
}

TEST_F (EditorWindowTest, TooltipWindowIsNeverScaled)
{
    open (Quendral::relaxedScaling);
    editor->setSize (1960, 1439);
    EXPECT_EQ (editor->getTooltipWindow(), nullptr); // made on first need only
    editor->helpButton->onClick();
    auto* tips = editor->getTooltipWindow();
    ASSERT_NE (tips, nullptr);
    EXPECT_EQ (tips->getParentComponent(), editor.get());
    EXPECT_TRUE (tips->getTransform().isIdentity());
    EXPECT_FALSE (editor->waveformPanel.getTransform().isIdentity());

    editor->setSize (1400, 1028);
    editor->uiSettingsChanged (true);
    EXPECT_EQ (editor->getTooltipWindow(), tips);
    EXPECT_TRUE (tips->getTransform().isIdentity());
}

TEST_F (EditorWindowTest, HelpTooltipTextWithNoFocusedWindow)
{
    open (Quendral::relaxedScaling);
    editor->helpButton->onClick(); // Help on: full tooltips
    auto* tips = editor->getTooltipWindow();
    ASSERT_NE (tips, nullptr);
    ASSERT_FALSE (juce::Process::isForegroundProcess() && editor->hasKeyboardFocus (true));

    auto& knob = editor->knobs[0]->slider;
    EXPECT_EQ (tips->getTipFor (knob), knob.getTooltip());
    EXPECT_TRUE (knob.getTooltip().isNotEmpty());

    editor->helpButton->onClick(); // Help off: only the Help button's own tip
    EXPECT_EQ (tips->getTipFor (knob), "");
    EXPECT_EQ (tips->getTipFor (*editor->helpButton), editor->helpButton->getTooltip());
}

TEST_F (EditorWindowTest, StatusLineFromTheTimer)
{
    open (Quendral::relaxedScaling);
    processor.setStatusText ("Ready");
    processor.sampleLoading = true;
    tick();
    EXPECT_EQ (editor->statusLabel.getText(), "Ready   |   Spectral buffer 100%   |   loading");
    processor.sampleLoading = false;
    tick();
    EXPECT_EQ (editor->statusLabel.getText(), "Ready   |   Spectral buffer 100%");
    EXPECT_EQ (editor->limitLabel.getText(), "");

    editor->clearButton.onRightClick(); // disco on
    tick();
    EXPECT_TRUE (editor->statusLabel.getText().startsWith ("VEZAR OZIRAR IS IN THE HOUSE"));
    EXPECT_TRUE (processor.discoMode.load());
    editor->clearButton.onRightClick();
    tick (50);
    EXPECT_EQ (editor->statusLabel.getText(), "Vezar Ozirar has gone home.");
    tick();
    EXPECT_EQ (editor->statusLabel.getText(), "Ready   |   Spectral buffer 100%");
}

TEST_F (EditorWindowTest, NamesAndDrawsTheLoadedSampleAfterItsFileIsGone)
{
    ASSERT_TRUE (loadFixtureSample (processor, "vanishing.wav"));
    processor.getSampleFile().deleteFile();
    open (Quendral::relaxedScaling);
    EXPECT_EQ (editor->sampleNameLabel.getText(), "vanishing");
    ASSERT_NE (editor->waveformPanel.getSample(), nullptr);
    EXPECT_EQ (editor->waveformPanel.getSample(), processor.sampleSlot.getPublishedSample().get());

    const auto* drawn = editor->waveformPanel.getSample();
    processor.setStatusText ("Something else"); // a change message that is not a new sample
    editor->changeListenerCallback (&processor);
    EXPECT_EQ (editor->waveformPanel.getSample(), drawn);
}

TEST_F (EditorWindowTest, UndoAfterClearSampleAndADragMovesOnlyTheMarker)
{
    ASSERT_TRUE (loadFixtureSample (processor));
    open (Quendral::relaxedScaling);
    editor->setSize (1280, 940);

    editor->clearButton.onClick();
    ASSERT_EQ (processor.getSampleFile(), juce::File());
    editor->changeListenerCallback (&processor);
    EXPECT_EQ (editor->sampleNameLabel.getText(), "No sample loaded");

    auto& panel = editor->waveformPanel;
    const auto area = panel.waveformArea();
    const auto y = area.getCentreY();
    leftDrag (panel, { panel.xForPosition (0.0f), y }, { panel.xForPosition (0.3f), y });
    ASSERT_NEAR (parameterValue (processor, "layer1.sample.start"), 0.3f, 2.0e-3f);

    EXPECT_TRUE (processor.undo());
    EXPECT_FLOAT_EQ (parameterValue (processor, "layer1.sample.start"), 0.0f);
    EXPECT_EQ (processor.getSampleFile(), juce::File()); // the clear stays
    EXPECT_EQ (processor.undoManager.getUndoDescription(), "Clear sample");
}

TEST_F (EditorWindowTest, StoredSizeIsReadFirstAndClosingWritesTheSizeFile)
{
    Quendral::writeEditorSizeFile ("Quendral", { 1500, 1000 });
    open (Quendral::classicScaling);
    EXPECT_EQ (editor->getWidth(), 1500);
    EXPECT_EQ (editor->getHeight(), 1000);
    EXPECT_EQ (processor.editorWidth, 1500);
    EXPECT_EQ (processor.editorHeight, 1000);
    pumpMessages (20); // the deferred size message
    EXPECT_EQ (editor->getWidth(), 1500);

    editor->setSize (1700, 1100);
    editor.reset();
    EXPECT_EQ (Quendral::readEditorSizeFile ("Quendral", {}), (Quendral::EditorSize { 1700, 1100 }));

    open (Quendral::relaxedScaling); // a fixed aspect takes the stored width
    EXPECT_EQ (editor->getWidth(), 1700);
    EXPECT_EQ (editor->getHeight(), (int) std::lround (1700 * 940.0 / 1280.0));
}

TEST_F (EditorWindowTest, HeaderWalkIsOneNamedStepWithBalancedGestures)
{
    open (Quendral::relaxedScaling);
    GestureCounter gestures;
    processor.addListener (&gestures);
    setParameter (processor, "layer1.output.pan", 0.25f);
    const auto pan = parameterValue (processor, "layer1.output.pan");
    gestures = {};

    editor->startHeaderRandomWalk();
    EXPECT_EQ (gestures.begins, 9);
    tick (5);
    EXPECT_TRUE (editor->isHeaderWalkRunning());
    EXPECT_EQ (gestures.ends, 0);
    tick (15);
    EXPECT_FALSE (editor->isHeaderWalkRunning());
    EXPECT_EQ (gestures.ends, 9);
    EXPECT_EQ (processor.undoManager.getUndoDescription(), "Nudge Header Knobs");

    EXPECT_TRUE (processor.undo());
    EXPECT_FLOAT_EQ (parameterValue (processor, "layer1.output.pan"), pan); // the user's own edit stays
    processor.removeListener (&gestures);
}

TEST_F (EditorWindowTest, DestroyedMidAnimationLeavesNothingBehind)
{
    const auto themeListeners = theme->listeners.size();
    open (Quendral::relaxedScaling);
    GestureCounter gestures;
    processor.addListener (&gestures);

    editor->startHeaderRandomWalk();
    editor->shakeLogo();
    editor->bannerButton.onClick();
    editor->clearButton.onRightClick();
    auto& panel = editor->waveformPanel;
    panel.mouseDown (mouseEventOn (panel, { panel.xForPosition (0.0f), panel.waveformArea().getCentreY() },
                                   juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)));
    tick (3);
    ASSERT_TRUE (editor->isDiscoColoursActive());
    ASSERT_TRUE (QuenTheme::isColourAnimationActive());
    ASSERT_GT (editor->getBannerAmount(), 0.0f);

    editor.reset();
    pumpMessages (30); // the deferred size message finds no editor
    EXPECT_EQ (gestures.begins, gestures.ends);
    EXPECT_EQ (gestures.begins, 10) << gestures.ends;
    EXPECT_FALSE (QuenTheme::isColourAnimationActive());
    processor.discoMode = false;
    processor.removeListener (&gestures);
    EXPECT_EQ (theme->listeners.size(), themeListeners);
}

TEST_F (EditorWindowTest, DiscoSendsColourChangesOnlyWhileSomethingChanges)
{
    struct Counter : QuenTheme::Manager::Listener
    {
        int colours = 0;
        void uiSettingsChanged (bool coloursChanged) override { colours += coloursChanged ? 1 : 0; }
    } counter;

    open (Quendral::relaxedScaling);
    theme->listeners.add (&counter);
    for (int i = 0; i < 20; ++i)
    {
        tick();
        pumpMessages (1);
    }
    pumpMessages (60);
    EXPECT_EQ (counter.colours, 0);

    processor.discoMode = true;
    for (int i = 0; i < 4; ++i)
    {
        tick();
        pumpMessages (30);
    }
    EXPECT_GT (counter.colours, 0);

    processor.discoMode = false;
    tick();
    pumpMessages (60);
    EXPECT_FALSE (QuenTheme::isColourAnimationActive());
    counter.colours = 0;
    for (int i = 0; i < 20; ++i)
        tick();
    pumpMessages (60);
    EXPECT_EQ (counter.colours, 0);
    theme->listeners.remove (&counter);
}

TEST_F (EditorWindowTest, LimitIndicatorShowsTheLimitersReduction)
{
    processor.sampleSlot.setSample (makeSineSample (220.0, 44100.0, 3.0, 2, 0.99f));
    setParameter (processor, "layer1.output.gain", 12.0f);
    setParameter (processor, "global.outputGain", 6.0f);
    juce::AudioBuffer<float> buffer (2, 512);
    for (int block = 0; block < 40; ++block)
    {
        juce::MidiBuffer midi;
        if (block == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
        buffer.clear();
        processor.processBlock (buffer, midi);
    }
    const auto reduction = processor.getLimiterGainReductionDb();
    ASSERT_GE (reduction, 0.1f);

    open (Quendral::relaxedScaling);
    tick();
    EXPECT_EQ (editor->limitLabel.getText(), Quendral::limitIndicatorFor (reduction).text);
    EXPECT_TRUE (editor->limitLabel.getText().startsWith ("LIMIT "));
}

TEST_F (EditorWindowTest, BannerCollapsesInNineTicksAndTheSmallLogoJumps)
{
    open (Quendral::compactScaling);
    editor->setSize (980, 750);
    EXPECT_EQ (editor->headerHeight(), 132);

    editor->bannerButton.onClick();
    EXPECT_EQ (editor->bannerButton.getButtonText(), "v");
    EXPECT_EQ (editor->bannerButton.getName(), "Expand the Quendral banner");
    tick (8);
    EXPECT_LT (editor->getBannerAmount(), 1.0f);
    tick();
    EXPECT_FLOAT_EQ (editor->getBannerAmount(), 1.0f);
    EXPECT_EQ (editor->headerHeight(), 69);
    EXPECT_EQ (editor->waveformPanel.getY(), 69 + 42);

    editor->bannerButton.onClick();
    tick (9);
    theme->setSmallLogo (true);
    editor->uiSettingsChanged (false);
    EXPECT_FALSE (editor->bannerButton.isVisible());
    EXPECT_FLOAT_EQ (editor->getBannerAmount(), 1.0f); // at once, no animation
    const auto expected =
        Quendral::computeEditorLayout (Quendral::compactScaling, 980, 750, 1.0f, true, 0.0f);
    EXPECT_EQ (editor->helpButton->getBounds(), expected.help);
    EXPECT_EQ (editor->sampleNameLabel.getBounds(), expected.sampleName);
}

TEST_F (EditorWindowTest, RealWindowShowsTheHoverHintAndKeepsItsOnlyRenderer)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no X display";
    open (Quendral::relaxedScaling);
    processor.setStatusText ("Ready");
    ScopedWindow window (*editor, { 20, 20, 1120, 823 });

    auto& knob = editor->knobs[5]->slider;
    juce::Desktop::setMousePosition (knob.getScreenBounds().getCentre());
    const auto hint = Quendral::statusHintText (knob.getTooltip());
    ASSERT_TRUE (hint.isNotEmpty());
    EXPECT_TRUE (pumpUntil (
        [&]
        {
            editor->timerCallback();
            return editor->statusLabel.getText() == hint;
        },
        3000));
    EXPECT_TRUE (coloursClose (editor->statusLabel.findColour (juce::Label::textColourId),
                               QuenTheme::remapColour (juce::Colour (Quendral::StatusLine::hintColour))));

    // While the preset browser covers the window, the status stays.
    Quendral::setOverlayOpen (*editor, true);
    editor->timerCallback();
    EXPECT_TRUE (editor->statusLabel.getText().startsWith ("Ready"));
    Quendral::setOverlayOpen (*editor, false);
    editor->timerCallback();
    EXPECT_EQ (editor->statusLabel.getText(), hint);

    juce::Desktop::setMousePosition (editor->getScreenBounds().getTopLeft() + juce::Point<int> (5, 5));
    EXPECT_TRUE (pumpUntil (
        [&]
        {
            editor->timerCallback();
            return editor->statusLabel.getText().startsWith ("Ready");
        },
        3000));

    // Linux offers the software renderer only; disco mode asks for no other.
    auto* peer = editor->getPeer();
    ASSERT_NE (peer, nullptr);
    processor.discoMode = true;
    tick (2);
    EXPECT_EQ (peer->getCurrentRenderingEngine(), 0);
    processor.discoMode = false;
    tick();
}
