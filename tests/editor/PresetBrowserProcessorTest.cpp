// The preset browser over the real processor through the editor's host record, and INIT as the header
// calls it: what the musician hears after each step, and what Undo brings back.

#include "core/QuendralAudioProcessor.h"
#include "editor/EditorTestSupport.h"
#include "editor/PresetBrowserHost.h"
#include "support/AudioMeasure.h"
#include "support/GuiTestSupport.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace
{
using namespace quendral::test;

// One parameter stands in for the whole sound: 500 marks Low, 5000 marks High and 1234 marks the
// state before the browser opened, so a single reading tells which of them the processor holds.
constexpr auto cutoff = "layer1.filter.cutoff";

// An entry in the undo history from before the browser opened.
struct EarlierEdit final : juce::UndoableAction
{
    // UndoManager keeps an action only when perform() returns true, so with false here canUndo()
    // would fail the check at the end of SetUp.
    bool perform() override { return true; }
    bool undo() override { return true; }
};

// Each test starts with the browser already open for loading over a live processor, with Low, High
// and Broken in the user folder, the cutoff at 1234 and one older undo entry. Tests act through
// row clicks and the buttons' onClick, then read the processor.
class BrowserOverProcessor : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = TempHome::processHome().getChildFile ("browser-processor");
        folder.deleteRecursively();
        // The folder belongs to the processor rather than to the test, so it is emptied first.
        // Leftover presets would upset the count of three.
        user = processor.getUserPresetFolder();
        user.deleteRecursively();
        user.createDirectory();

        // Two presets that differ in their cutoff, and one file that is no preset.
        setParameter (processor, cutoff, 500.0f);
        // savePreset stores the live parameters, so each value has to be set before its file is
        // written.
        ASSERT_TRUE (processor.savePreset (user.getChildFile ("Low.qdpreset")));
        setParameter (processor, cutoff, 5000.0f);
        ASSERT_TRUE (processor.savePreset (user.getChildFile ("High.qdpreset")));
        ASSERT_TRUE (user.getChildFile ("Broken.qdpreset").replaceWithText ("<not a preset"));

        // INIT comes after the two saves because the Cancel test expects to return to a state with
        // no current preset file.
        processor.loadInitPreset (false, false);
        setParameter (processor, cutoff, 1234.0f);
        // copyState() flushes pending parameter values into the state tree. Done before the
        // history is cleared, so the 1234 edit cannot turn up later as an undo entry of its own.
        processor.parameters.copyState();
        processor.undoManager.clearUndoHistory();
        processor.undoManager.beginNewTransaction ("Before");
        processor.undoManager.perform (new EarlierEdit());
        ASSERT_TRUE (processor.undoManager.canUndo());

        browser = std::make_unique<Quendral::PresetBrowser> (Quendral::makePresetBrowserHost (processor));
        browser->setBounds (0, 0, 980, 750);
        browser->openForLoad();
    }

    void TearDown() override
    {
        // The browser goes before the folders it lists. A test that has already reset it is fine,
        // since resetting an empty pointer does nothing.
        browser.reset();
        user.deleteRecursively();
        folder.deleteRecursively();
    }

    // The position in getShownEntries() is also the list row, so selecting that row acts as a
    // click. The first match wins, and an unknown name fails the test instead of passing quietly.
    void click (const juce::String& name)
    {
        const auto& shown = browser->getShownEntries();
        for (int i = 0; i < (int) shown.size(); ++i)
            if (shown[(size_t) i].name == name)
                return browser->presetList.selectRow (i);
        FAIL() << "no row " << name;
    }

    QuendralAudioProcessor processor;
    juce::File folder, user;
    // Declared after the processor, so it is destroyed first; its host record calls into the
    // processor.
    std::unique_ptr<Quendral::PresetBrowser> browser;
};

TEST_F (BrowserOverProcessor, ListsTheUserFolderAndAuditionsOnClick)
{
    int users = 0;
    for (const auto& e : browser->getShownEntries())
        users += (!e.isFactory && !e.isPack) ? 1 : 0;
    // Broken counts too, because listing does not depend on a file being loadable. The Init row
    // must be flagged factory or pack, or the count would be 4.
    EXPECT_EQ (users, 3);

    click ("Low");
    EXPECT_NEAR (parameterValue (processor, cutoff), 500.0f, 1.0f);
    EXPECT_TRUE (processor.isAuditioning());
    click ("High");
    EXPECT_NEAR (parameterValue (processor, cutoff), 5000.0f, 1.0f);
}

TEST_F (BrowserOverProcessor, CancelReturnsToTheSoundBefore)
{
    click ("Low");
    // A second audition must not move the point of return: Cancel has to give 1234, not the 500 of
    // Low.
    click ("High");
    browser->cancelButton.onClick();

    EXPECT_NEAR (parameterValue (processor, cutoff), 1234.0f, 1.0f);
    EXPECT_EQ (processor.getCurrentPresetFile(), juce::File());
    EXPECT_FALSE (processor.isAuditioning());
}

TEST_F (BrowserOverProcessor, LoadKeepsTheAuditionAndClearsUndo)
{
    click ("High");
    browser->actionButton.onClick();

    EXPECT_NEAR (parameterValue (processor, cutoff), 5000.0f, 1.0f);
    EXPECT_EQ (processor.getCurrentPresetFile(), user.getChildFile ("High.qdpreset"));
    // SetUp left EarlierEdit in the history, so this fails unless loading really clears it.
    EXPECT_FALSE (processor.undoManager.canUndo());
    EXPECT_EQ (browser->getMode(), Quendral::PresetBrowser::Mode::closed);
}

TEST_F (BrowserOverProcessor, ClosingTheWindowMidAuditionRestoresTheSoundBefore)
{
    click ("High");
    EXPECT_NEAR (parameterValue (processor, cutoff), 5000.0f, 1.0f);
    // Destroying the browser stands for closing the window; its destructor has to cancel the
    // audition and stop the preview note.
    browser.reset();

    EXPECT_NEAR (parameterValue (processor, cutoff), 1234.0f, 1.0f);
    EXPECT_FALSE (processor.isAuditioning());
    EXPECT_FALSE (processor.previewNoteRequested.load());
}

TEST_F (BrowserOverProcessor, LoadOnABrokenFileSaysWhyAndKeepsNothing)
{
    click ("Low");
    click ("Broken");
    browser->actionButton.onClick();

    EXPECT_EQ (browser->getMode(), Quendral::PresetBrowser::Mode::load);
    EXPECT_TRUE (
        browser->statusLabel.getText().startsWith ("Could not load \"Broken\". Preset load failed: "))
        << browser->statusLabel.getText();
    // The failed load neither commits nor ends the audition begun by Low, so Cancel can still go
    // back to 1234.
    EXPECT_TRUE (processor.isAuditioning());

    browser->cancelButton.onClick();
    EXPECT_NEAR (parameterValue (processor, cutoff), 1234.0f, 1.0f);
}

TEST_F (BrowserOverProcessor, InitRowGivesDefaultsAndPreviewNoteFollowsTheToggle)
{
    click ("Init");
    EXPECT_NE (parameterValue (processor, cutoff), 1234.0f);
    EXPECT_EQ (processor.getCurrentPresetName(), "Init");

    // The state is set silently and onClick called by hand, so the handler runs once, before the
    // next line.
    browser->previewToggle.setToggleState (true, juce::dontSendNotification);
    browser->previewToggle.onClick();
    EXPECT_TRUE (processor.previewNoteRequested.load());
    EXPECT_TRUE (processor.previewNoteEnabled.load());

    browser->cancelButton.onClick();
    // Two separate flags: the request ends with the browser, while the enabled setting outlives
    // it.
    EXPECT_FALSE (processor.previewNoteRequested.load());
    EXPECT_TRUE (processor.previewNoteEnabled.load());

    // Left on, it sounds again at the next opening.
    browser->openForLoad();
    EXPECT_TRUE (processor.previewNoteRequested.load());
}

TEST_F (BrowserOverProcessor, SaveWritesIntoTheUserFolderAndBecomesCurrent)
{
    browser->cancelButton.onClick();
    browser->openForSave();
    // The leading tilde becomes an underscore, so the name lands in "_/Pads" under the user folder
    // and not in the home folder.
    browser->nameEditor.setText ("~/Pads/Mine", false);
    browser->actionButton.onClick();

    const auto saved = user.getChildFile ("_/Pads/Mine.qdpreset");
    EXPECT_TRUE (saved.existsAsFile());
    EXPECT_EQ (processor.getCurrentPresetFile(), saved);
    EXPECT_EQ (browser->getMode(), Quendral::PresetBrowser::Mode::closed);
}

//==============================================================================
// INIT from the header: one Undo brings the parameters, the sample and the impulse response back.
class InitFromTheHeader : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = TempHome::processHome().getChildFile ("init-undo");
        folder.deleteRecursively();
        folder.createDirectory();

        FixtureSpec spec;
        spec.numFrames = 4410;
        sample = folder.getChildFile ("tone.wav");
        response = folder.getChildFile ("room.wav");
        ASSERT_TRUE (writeAudioFile (sample, spec).wasOk());
        ASSERT_TRUE (writeAudioFile (response, spec).wasOk());

        processor.loadSampleAsync (sample);
        // The sample loads in the background, so messages are pumped until the file is set and the
        // loading flag has dropped, for 30 seconds at most.
        ASSERT_TRUE (pumpUntil (
            [&] { return processor.getSampleFile() == sample && !processor.sampleLoading.load(); }, 30000));
        ASSERT_TRUE (processor.loadImpulseResponseFile (response, {}));
        setParameter (processor, cutoff, 1234.0f);
        // Flushes the 1234 into the tree before the new transaction starts; otherwise it could
        // join the INIT step and be undone with it.
        processor.parameters.copyState();
        processor.undoManager.beginNewTransaction();
    }

    void TearDown() override { folder.deleteRecursively(); }

    QuendralAudioProcessor processor;
    juce::File folder, sample, response;
};

TEST_F (InitFromTheHeader, OneUndoBringsTheWholeSoundBack)
{
    // The first argument keeps the sample, the second makes INIT an undoable step. The browser
    // fixture passes false for the second.
    processor.loadInitPreset (false, true);
    EXPECT_EQ (processor.getSampleFile(), juce::File());
    EXPECT_EQ (processor.getImpulseResponseFile(), juce::File());
    EXPECT_NE (parameterValue (processor, cutoff), 1234.0f);
    EXPECT_EQ (processor.undoManager.getUndoDescription(), "Init");

    ASSERT_TRUE (processor.undo());
    EXPECT_NEAR (parameterValue (processor, cutoff), 1234.0f, 1.0f);
    EXPECT_EQ (processor.getImpulseResponseFile(), response);
    // The response is back as soon as undo() returns, but the sample is loaded again in the
    // background and has to be waited for.
    EXPECT_TRUE (pumpUntil (
        [&] { return processor.getSampleFile() == sample && !processor.sampleLoading.load(); }, 30000));

    // Redo is INIT again.
    ASSERT_TRUE (processor.redo());
    EXPECT_EQ (processor.getSampleFile(), juce::File());
    EXPECT_EQ (processor.getImpulseResponseFile(), juce::File());
    EXPECT_NE (parameterValue (processor, cutoff), 1234.0f);
}

TEST_F (InitFromTheHeader, KeepingTheSampleUndoesTheResponseAndParameters)
{
    processor.loadInitPreset (true, true);
    EXPECT_EQ (processor.getSampleFile(), sample);
    EXPECT_EQ (processor.getImpulseResponseFile(), juce::File());
    EXPECT_EQ (processor.undoManager.getUndoDescription(), "Init - keep sample");

    ASSERT_TRUE (processor.undo());
    EXPECT_NEAR (parameterValue (processor, cutoff), 1234.0f, 1.0f);
    EXPECT_EQ (processor.getImpulseResponseFile(), response);
    // No waiting is needed here: INIT left the sample in place, so undo has nothing to reload.
    EXPECT_EQ (processor.getSampleFile(), sample);
}
} // namespace
