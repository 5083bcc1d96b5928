// The header's actions on the real processor, pressed with the left and with the right button.

#include "editor/EditorPresetBrowser.h"
#include "editor/EditorTestSupport.h"
#include "editor/QuendralAudioProcessorEditor.h"

#include "core/EditorSizeFile.h"
#include "support/AudioMeasure.h"
#include "support/GuiTestSupport.h"
#include "support/TempHome.h"
#include "theme/QuenMenuLookAndFeel.h"

#include <gtest/gtest.h>

using namespace quendral::test;

namespace
{
constexpr auto cutoff = "layer1.filter.cutoff";

enum class Press
{
    left,
    right
};

// The assertion returns from this helper alone, so the calling test carries on after a failure.
// The button needs a native window behind it, which the fixture's ScopedWindow provides.
void click (juce::Component& button, Press press)
{
    ASSERT_NE (button.getPeer(), nullptr);
    clickThroughWindow (button, press == Press::left ? leftButton : rightButton);
}

class HeaderActions : public testing::Test
{
protected:
    void SetUp() override
    {
        // The size file is deleted before and after each test so that a size stored by one editor
        // does not reach the next.
        Quendral::editorSizeFile ("Quendral").deleteFile();
        processor.prepareToPlay (44100.0, 512);
        ASSERT_TRUE (loadFixtureSample (processor, "header.wav"));
        sample = processor.getSampleFile();

        response = TempHome::processHome().getChildFile ("header-room.wav");
        FixtureSpec spec;
        spec.numFrames = 2205;
        ASSERT_TRUE (writeAudioFile (response, spec).wasOk());
        ASSERT_TRUE (processor.loadImpulseResponseFile (response, {}));

        setParameter (processor, cutoff, 1234.0f);
        // Closes the set-up edits into their own transaction. Without it, a test's first undo
        // could also take back the 1234 Hz cutoff that the tests expect to return to.
        processor.undoManager.beginNewTransaction();

        editor.reset (dynamic_cast<QuendralAudioProcessorEditor*> (processor.createEditor()));
        ASSERT_NE (editor, nullptr);
        browser = &editor->presetBrowser;
        window = std::make_unique<ScopedWindow> (*editor, juce::Rectangle<int> (40, 40, 1120, 850));
    }

    // Goes from the outside in: the window refers to the editor, and browser points into it. The
    // processor is released once the editor is gone and pending messages have run.
    void TearDown() override
    {
        window.reset();
        browser = nullptr;
        editor.reset();
        pumpMessages (20);
        processor.releaseResources();
        response.deleteFile();
        Quendral::editorSizeFile ("Quendral").deleteFile();
    }

    // Loading may still be under way when the file name already matches, so both conditions must
    // hold together. It gives up after 30000 ms and returns the failure to the caller.
    bool sampleIs (const juce::File& file)
    {
        return pumpUntil (
            [&] { return processor.getSampleFile() == file && !processor.sampleLoading.load(); }, 30000);
    }

    // Declared first and so destroyed last, which keeps it alive for the editor even if a test
    // ends early.
    QuendralAudioProcessor processor;
    juce::File sample, response;
    std::unique_ptr<QuendralAudioProcessorEditor> editor;
    // Not owned: it points at a member of the editor and must be cleared before the editor is
    // reset.
    Quendral::EditorPresetBrowser* browser = nullptr;
    std::unique_ptr<ScopedWindow> window;
};

TEST_F (HeaderActions, InitLeftClearsEverythingAndOneUndoBringsItBack)
{
    click (editor->initButton, Press::left);
    EXPECT_EQ (processor.getSampleFile(), juce::File());
    EXPECT_EQ (processor.getImpulseResponseFile(), juce::File());
    EXPECT_NE (parameterValue (processor, cutoff), 1234.0f);
    EXPECT_EQ (processor.getStatusText(), "Loaded Init preset.");

    click (*editor->undoRedoButton, Press::left);
    EXPECT_NEAR (parameterValue (processor, cutoff), 1234.0f, 1.0f);
    EXPECT_EQ (processor.getImpulseResponseFile(), response);
    // The sample is awaited because it is reloaded in the background, unlike the cutoff and
    // impulse response, which are checked straight after the click.
    EXPECT_TRUE (sampleIs (sample));
}

TEST_F (HeaderActions, InitRightKeepsTheSample)
{
    click (editor->initButton, Press::right);
    EXPECT_EQ (processor.getSampleFile(), sample);
    // Keeping the sample does not extend to the impulse response, which Init still removes.
    EXPECT_EQ (processor.getImpulseResponseFile(), juce::File());
    EXPECT_EQ (processor.undoManager.getUndoDescription(), "Init - keep sample");
    EXPECT_EQ (processor.getStatusText(), "Loaded Init preset; sample retained.");
}

TEST_F (HeaderActions, ClearLeftClearsAsAnUndoStepRightOnlyFlipsDisco)
{
    click (editor->clearButton, Press::right);
    EXPECT_EQ (processor.getSampleFile(), sample);
    EXPECT_TRUE (processor.discoMode.load());
    // The second right click shows that disco mode is a toggle, and the sample must survive both.
    click (editor->clearButton, Press::right);
    EXPECT_FALSE (processor.discoMode.load());
    EXPECT_EQ (processor.getSampleFile(), sample);

    click (editor->clearButton, Press::left);
    EXPECT_EQ (processor.getSampleFile(), juce::File());
    EXPECT_EQ (processor.undoManager.getUndoDescription(), "Clear sample");
}

TEST_F (HeaderActions, UndoLeftUndoesRightRedoes)
{
    // Puts 3000 Hz in a transaction of its own on top of the fixture's 1234 Hz, so one undo has a
    // known value to land on.
    setParameter (processor, cutoff, 3000.0f);
    processor.undoManager.beginNewTransaction();

    // A right click with nothing to redo changes nothing, and never undoes.
    click (*editor->undoRedoButton, Press::right);
    EXPECT_NEAR (parameterValue (processor, cutoff), 3000.0f, 1.0f);
    EXPECT_TRUE (editor->undoRedoButton->getToggleState());

    click (*editor->undoRedoButton, Press::left);
    EXPECT_NEAR (parameterValue (processor, cutoff), 1234.0f, 1.0f);
    EXPECT_FALSE (editor->undoRedoButton->getToggleState());

    click (*editor->undoRedoButton, Press::right);
    EXPECT_NEAR (parameterValue (processor, cutoff), 3000.0f, 1.0f);
}

TEST_F (HeaderActions, LoadAndSaveOpenTheBrowserOnlyOnALeftClick)
{
    auto& b = browser->browser;
    EXPECT_FALSE (b.isVisible());
    // The browser already covers the layout area while hidden, so opening it needs no layout
    // first.
    EXPECT_EQ (b.getBounds(), editor->getUiScale().layoutArea);

    click (editor->loadButton, Press::right);
    EXPECT_EQ (b.getMode(), Quendral::PresetBrowser::Mode::closed);
    click (editor->saveButton, Press::right);
    EXPECT_EQ (b.getMode(), Quendral::PresetBrowser::Mode::closed);

    click (editor->loadButton, Press::left);
    EXPECT_EQ (b.getMode(), Quendral::PresetBrowser::Mode::load);
    EXPECT_TRUE (b.isVisible());
    EXPECT_TRUE ((bool) editor->getProperties()[Quendral::overlayOpenProperty()]);
    // The handler is called directly, so the overlay property can be checked on the next line
    // without pumping messages.
    b.cancelButton.onClick();
    EXPECT_FALSE ((bool) editor->getProperties()[Quendral::overlayOpenProperty()]);

    click (editor->saveButton, Press::left);
    EXPECT_EQ (b.getMode(), Quendral::PresetBrowser::Mode::save);
    b.cancelButton.onClick();

    // The browser follows the window's size.
    editor->setSize (1400, 1000);
    pumpMessages (20);
    EXPECT_EQ (b.getBounds(), editor->getUiScale().layoutArea);
}

TEST_F (HeaderActions, ClosingTheWindowMidAuditionRestoresTheSound)
{
    // The preset holds 700 Hz while the live sound goes back to 1234 Hz. The two values tell an
    // audition apart from the restored sound.
    const auto preset = processor.getUserPresetFolder().getChildFile ("Header Test.qdpreset");
    setParameter (processor, cutoff, 700.0f);
    ASSERT_TRUE (processor.savePreset (preset));
    setParameter (processor, cutoff, 1234.0f);

    click (editor->loadButton, Press::left);
    auto& b = browser->browser;
    b.presetList.deselectAllRows(); // the saved preset is the current one, selected at opening
    const auto& shown = b.getShownEntries();
    for (int row = 0; row < (int) shown.size(); ++row)
        if (shown[(size_t) row].file == preset)
            b.presetList.selectRow (row);
    // Proves that the audition really began. Without this the final check would pass on a cutoff
    // that had never moved.
    ASSERT_NEAR (parameterValue (processor, cutoff), 700.0f, 1.0f);

    // Same order as TearDown, which runs afterwards and finds only empty pointers to reset.
    window.reset();
    browser = nullptr;
    editor.reset();
    EXPECT_NEAR (parameterValue (processor, cutoff), 1234.0f, 1.0f);
    EXPECT_FALSE (processor.isAuditioning());
    preset.deleteFile();
}

TEST_F (HeaderActions, ADroppedFileLoads)
{
    // The upper-case extension checks that a file is accepted whatever the case of its suffix.
    const auto dropped = TempHome::processHome().getChildFile ("DROPPED.WAV");
    FixtureSpec spec;
    spec.numFrames = 4410;
    ASSERT_TRUE (writeAudioFile (dropped, spec).wasOk());

    // The callback is invoked directly in place of a system drag, and calling an empty
    // std::function would throw.
    ASSERT_TRUE (editor->waveformPanel.onFileDropped != nullptr);
    editor->waveformPanel.onFileDropped (dropped);
    EXPECT_TRUE (sampleIs (dropped));
    dropped.deleteFile();
}
} // namespace
