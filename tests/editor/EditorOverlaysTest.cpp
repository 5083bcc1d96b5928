#include "editor/EditorOverlays.h"
#include "editor/QuendralAudioProcessorEditor.h"

#include "core/EditorSizeFile.h"
#include "core/QuendralAudioProcessor.h"
#include "midi/MidiManager.h"
#include "midi/MidiSettingsPage.h"
#include "services/AboutText.h"
#include "support/GuiTestSupport.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace
{
using quendral::test::pumpMessages;

int indexIn (juce::Component& owner, juce::Component& child)
{
    return owner.getIndexOfChildComponent (&child);
}

class EditorOverlaysTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        quendral::test::TempHome::installProcessHome();
        processor.prepareToPlay (48000.0, 256);
        owner.setSize (1000, 760);
        owner.addAndMakeVisible (knob);
    }

    void TearDown() override
    {
        overlays.reset();
        processor.releaseResources();
    }

    void make (std::function<Quendral::AutoCcIds()> ids = {})
    {
        Quendral::EditorOverlays::Setup setup;
        setup.productName = "Quendral";
        setup.manualFileName = "Quendral-Vanta-User-Manual.html";
        setup.aboutText = Quendral::aboutStoryText();
        setup.midiManager = &processor.midiManager;
        setup.autoCcIds = std::move (ids);
        overlays = std::make_unique<Quendral::EditorOverlays> (owner, setup);
    }

    QuendralAudioProcessor processor;
    juce::Component owner, knob;
    std::unique_ptr<Quendral::EditorOverlays> overlays;
};

TEST_F (EditorOverlaysTest, AttachUsesTheStoredBoundsOnceAndFindsTheManual)
{
    make();
    overlays->setOverlayBounds ({ 0, 0, 800, 600 });
    EXPECT_EQ (owner.getNumChildComponents(), 1); // nothing is on screen before attach

    overlays->attach();
    overlays->attach();
    EXPECT_EQ (owner.getNumChildComponents(), 4);
    EXPECT_EQ (overlays->getSettingsPanel().getBounds(), juce::Rectangle<int> (0, 0, 800, 600));
    EXPECT_EQ (overlays->getLearnController().getBounds(), juce::Rectangle<int> (0, 0, 800, 600));
    EXPECT_EQ (overlays->getManualViewer().getBounds(), owner.getLocalBounds());
    EXPECT_TRUE ((bool) overlays->getManualViewer().getProperties()["quenUnscaled"]);
    EXPECT_FALSE (overlays->isOpen());

    const auto source = Quendral::EditorOverlays::findManualSource ("Quendral-Vanta-User-Manual.html");
    EXPECT_NE (source.data, nullptr);
    EXPECT_GT (source.size, 1000u);
    EXPECT_EQ (Quendral::EditorOverlays::findManualSource ("Missing.html").data, nullptr);

    Quendral::EditorOverlays second (
        owner, { "Quendral", "x.html", {}, &processor.midiManager, nullptr, {}, {}, {} });
    second.attach();
    EXPECT_EQ (second.getSettingsPanel().getBounds(), owner.getLocalBounds());
}

TEST_F (EditorOverlaysTest, LearnBannerOnTopAndTheManualAboveTheSettings)
{
    make();
    overlays->attach();
    auto& panel = overlays->getSettingsPanel();
    auto& viewer = overlays->getManualViewer();
    auto& learn = overlays->getLearnController();

    overlays->showSettings ("UI");
    EXPECT_TRUE (overlays->isOpen());
    EXPECT_EQ (indexIn (owner, learn), owner.getNumChildComponents() - 1);
    EXPECT_GT (indexIn (owner, panel), indexIn (owner, knob));

    // The manual as a build with an embedded viewer would show it, over the open panel.
    viewer.setVisible (true);
    overlays->showSettings ({});
    EXPECT_EQ (indexIn (owner, learn), owner.getNumChildComponents() - 1);
    EXPECT_GT (indexIn (owner, viewer), indexIn (owner, panel));

    // Closing the manual leaves the panel on its page.
    viewer.close();
    EXPECT_TRUE (panel.isVisible());
    EXPECT_EQ (panel.getSelectedPageName(), "UI");

    panel.setVisible (false);
    EXPECT_FALSE (overlays->isOpen()); // the learn banner alone does not count
}

TEST_F (EditorOverlaysTest, AutoCcListComesFromTheSuppliedIds)
{
    make();
    auto* midiPage = overlays->getSettingsPanel().getMidiPage();
    ASSERT_NE (midiPage, nullptr);

    make ([] { return Quendral::AutoCcIds {}; });
    EXPECT_TRUE (Quendral::makeAutoAssignments (Quendral::AutoCcIds {}).empty());
}

class EditorWiringTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        quendral::test::TempHome::installProcessHome();
        Quendral::editorSizeFile ("Quendral").deleteFile();
        processor.prepareToPlay (48000.0, 256);
        processor.midiManager.clearAll();
        editor.reset (dynamic_cast<QuendralAudioProcessorEditor*> (processor.createEditor()));
        ASSERT_NE (editor, nullptr);
        editor->setSize (1000, 760);
    }

    void TearDown() override
    {
        editor.reset();
        pumpMessages (20);
        processor.midiManager.clearAll();
        processor.releaseResources();
        Quendral::editorSizeFile ("Quendral").deleteFile();
    }

    void rightClick (Quendral::LabeledSlider& knob)
    {
        const auto e = quendral::test::mouseEventAt (
            knob.slider, knob.slider.getLocalBounds().getCentre().toFloat(), quendral::test::rightButton);
        knob.slider.mouseDown (e);
        knob.slider.mouseUp (e);
    }

    QuendralAudioProcessor processor;
    std::unique_ptr<QuendralAudioProcessorEditor> editor;
};

TEST_F (EditorWiringTest, RightClickOnAHeaderKnobLearnsAndASecondOneCancels)
{
    auto* overlays = editor->getOverlays();
    ASSERT_NE (overlays, nullptr);
    auto& manager = processor.midiManager;
    auto& knob = *editor->knobs[0]; // COARSE

    rightClick (knob);
    ASSERT_GE (manager.learningSlot(), 0);
    EXPECT_TRUE (overlays->getLearnController().getBanner().isVisible());
    EXPECT_EQ (overlays->getSettingsPanel().getMidiPage()->getStatusText(),
               overlays->getLearnController().getBanner().getText());

    rightClick (knob);
    EXPECT_LT (manager.learningSlot(), 0);
    EXPECT_EQ (manager.countMappedSlots(), 0);
}

TEST_F (EditorWiringTest, SettingsButtonOpensThePanelAndAutoCcAssignsTheStandardControllers)
{
    auto* overlays = editor->getOverlays();
    editor->settingsButton.triggerClick();
    pumpMessages (20);
    auto& panel = overlays->getSettingsPanel();
    ASSERT_TRUE (panel.isVisible());
    EXPECT_EQ (panel.getSelectedPageName(), "MIDI");
    const int learnIndex = editor->getIndexOfChildComponent (&overlays->getLearnController());
    EXPECT_GT (learnIndex, editor->getIndexOfChildComponent (&panel));

    // Only the window's resize corner stays above it.
    for (int i = learnIndex + 1; i < editor->getNumChildComponents(); ++i)
        if (dynamic_cast<juce::ResizableCornerComponent*> (editor->getChildComponent (i)) == nullptr)
            ADD_FAILURE() << "above the learn banner: " << typeid (*editor->getChildComponent (i)).name();

    auto& page = *panel.getMidiPage();
    auto findButton = [&page] (const juce::String& text) -> juce::Button*
    {
        for (auto* child : page.getChildren())
            if (auto* b = dynamic_cast<juce::Button*> (child);
                b != nullptr && b->isVisible() && b->getButtonText() == text)
                return b;
        return nullptr;
    };

    ASSERT_NE (findButton ("AUTO CC"), nullptr);
    findButton ("AUTO CC")->triggerClick();
    pumpMessages (20);
    ASSERT_NE (findButton ("ASSIGN"), nullptr);
    findButton ("ASSIGN")->triggerClick();
    pumpMessages (20);

    auto& manager = processor.midiManager;
    EXPECT_EQ (manager.countMappedSlots(), 15);

    const std::pair<const char*, int> expected[] = {
        { "layer1.filter.cutoff", 20 },  { "layer1.filter.resonance", 21 },  { "layer1.delay.mix", 22 },
        { "layer1.delay.time", 23 },     { "layer1.delay.division", 23 },    { "layer1.reverb.mix", 24 },
        { "layer1.reverb.size", 25 },    { "layer1.pitch.coarse", 26 },      { "layer1.output.pan", 27 },
        { "layer1.grain.scanRate", 28 }, { "layer1.spectral.scanRate", 28 }, { "layer1.grain.size", 29 },
        { "layer1.grain.density", 30 },  { "layer1.spectral.stretch", 31 },  { "layer1.spectral.smear", 102 },
    };

    for (const auto& [id, controller] : expected)
    {
        const int slot = manager.slotForTarget (id);
        ASSERT_GE (slot, 0) << id;
        EXPECT_EQ (manager.getSlot (slot).controller, controller) << id;
    }

    // Closing the panel with CLOSE hides it; the editor's window is no longer covered.
    panel.getCloseButton().triggerClick();
    pumpMessages (20);
    EXPECT_FALSE (overlays->isOpen());
}
} // namespace
