// The page in a real window: keyboard focus, menus that really open, and the folder opener.
#include "midi/MidiSettingsPageTestSupport.h"

#include "theme/QuenLookAndFeel.h"

namespace
{
using quendral::test::MidiSettingsPageTest;
using quendral::test::pumpMessages;
using quendral::test::pumpUntil;

class MidiSettingsPageWindow : public MidiSettingsPageTest
{
protected:
    // GoogleTest still calls TearDown after a skip here, so the page and the window may be null
    // there.
    void SetUp() override
    {
        if (!quendral::test::hasDisplay())
            GTEST_SKIP() << "no display";
        MidiSettingsPageTest::SetUp();
        makePage();
        window.setLookAndFeel (&lookAndFeel);
        // The window only refers to the page; the fixture keeps ownership, so TearDown has to
        // detach it before it is deleted.
        window.addAndMakeVisible (*page);
        page->setBounds (0, 0, 900, 640);
        shown =
            std::make_unique<quendral::test::ScopedWindow> (window, juce::Rectangle<int> (40, 40, 900, 640));
        ASSERT_TRUE (page->isShowing());
    }

    // Menus are dismissed and pumped first, so their late callbacks run while the page still
    // exists. Then the window leaves the desktop, the page is detached and the look and feel is
    // cleared, before the base fixture deletes the page.
    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        pumpMessages (30);
        shown.reset();
        if (page != nullptr)
            window.removeChildComponent (page.get());
        window.setLookAndFeel (nullptr);
        MidiSettingsPageTest::TearDown();
    }

    // The page's own window is the only other window on the desktop.
    static bool menuIsOpen() { return juce::Desktop::getInstance().getNumComponents() > 1; }

    // Declared before the window so that it outlives the component that points to it.
    Quendral::QuenLookAndFeel lookAndFeel;
    juce::Component window;
    std::unique_ptr<quendral::test::ScopedWindow> shown;
};

TEST_F (MidiSettingsPageWindow, TheMapNameFieldIsNeverOverwrittenWhileItHasFocus)
{
    auto& field = mapNameField();
    midi().setMapName ("Keys");
    // Ticks are called by hand, so the test doesn't depend on when the real timer fires.
    page->timerCallback();
    EXPECT_EQ (field.getText(), "Keys");

    field.grabKeyboardFocus();
    // Focus arrives through the message loop, so the test waits for it; true also accepts focus
    // held by a child of the field.
    ASSERT_TRUE (pumpUntil ([&] { return field.hasKeyboardFocus (true); }, 2000));
    field.setText ("My typing", false);

    midi().setMapName ("Elsewhere");
    for (int tick = 0; tick < 5; ++tick)
        page->timerCallback();
    // An explicit refresh must respect the focus just as the ticks do.
    page->refresh();
    EXPECT_EQ (field.getText(), "My typing");
    EXPECT_EQ (midi().getMapName(), "Elsewhere") << "typing does not rename the map";

    // Return does nothing: only SAVE MAP reads the field.
    field.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (midi().listMaps().isEmpty());

    field.giveAwayKeyboardFocus();
    ASSERT_TRUE (pumpUntil ([&] { return !field.hasKeyboardFocus (true); }, 2000));
    // With the focus gone, the next tick replaces the typed text with the Manager's name.
    page->timerCallback();
    EXPECT_EQ (field.getText(), "Elsewhere");
}

TEST_F (MidiSettingsPageWindow, LoadAndSetDropAnOpenQuestionWithoutRunningIt)
{
    map (0, cutoff, 74);
    typeMapName ("Keys");
    click (pageButton ("SAVE MAP"));
    const auto file = mapFile ("Keys");
    // The saved file holds only the first mapping. The second is added afterwards, so an unwanted
    // overwrite would change the text compared below.
    const auto before = file.loadFileAsString();
    map (1, resonance, 71);

    // The name is already taken by the first save, so this click asks instead of writing.
    click (pageButton ("SAVE MAP"));
    ASSERT_TRUE (page->isConfirmationOpen());
    click (pageButton ("LOAD MAP"));
    EXPECT_FALSE (page->isConfirmationOpen());
    EXPECT_TRUE (pumpUntil (menuIsOpen, 2000)) << "the list of maps opens";
    juce::PopupMenu::dismissAllActiveMenus();
    // Lets the dismissed menu deliver its result before the checks that nothing was loaded or
    // saved.
    pumpMessages (30);
    EXPECT_EQ (file.loadFileAsString(), before);
    EXPECT_EQ (midi().getSlot (1).controller, 71) << "a dismissed list loads nothing";

    click (pageButton ("SAVE MAP"));
    ASSERT_TRUE (page->isConfirmationOpen());
    // Row 2 is used because slots 0 and 1 are mapped; slot 2 must still have no target once the
    // chooser is dismissed.
    click (rowButton (page->getRow (2), "SET"));
    EXPECT_FALSE (page->isConfirmationOpen());
    EXPECT_TRUE (pumpUntil (menuIsOpen, 2000)) << "the parameter chooser opens";
    juce::PopupMenu::dismissAllActiveMenus();
    pumpMessages (30);
    EXPECT_EQ (file.loadFileAsString(), before);
    EXPECT_FALSE (midi().getSlot (2).hasTarget());

    // FOLDER leaves the question open.
    click (pageButton ("SAVE MAP"));
    ASSERT_TRUE (page->isConfirmationOpen());
}

TEST_F (MidiSettingsPageWindow, FolderOpensTheMapsFolderWithoutAShell)
{
    // createTempFile only picks an unused path; the directory is made by the next call.
    const auto bin = juce::File::createTempFile ("-bin");
    ASSERT_TRUE (bin.createDirectory());
    const auto record = bin.getChildFile ("arguments.txt");
    const auto opener = bin.getChildFile ("xdg-open");
    ASSERT_TRUE (opener.replaceWithText (
        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + record.getFullPathName() +
            ".part\"\nmv \"" + record.getFullPathName() + ".part\" \"" + record.getFullPathName() + "\"\n",
        false, false, "\n"));
    ASSERT_TRUE (opener.setExecutePermission (true));
    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    ::setenv ("PATH", (bin.getFullPathName() + ":" + path).toRawUTF8(), 1);

    click (pageButton ("SAVE MAP")); // an open question stays open through FOLDER
    typeMapName ("Keys");
    click (pageButton ("SAVE MAP"));
    click (pageButton ("SAVE MAP"));
    ASSERT_TRUE (page->isConfirmationOpen());

    click (pageButton ("FOLDER"));
    // The result is kept in a variable so that PATH is restored before a failing ASSERT can leave
    // the test.
    const bool opened = pumpUntil ([&] { return record.existsAsFile(); }, 5000);
    ::setenv ("PATH", path.toRawUTF8(), 1);

    ASSERT_TRUE (opened) << page->getStatusText();
    // Exactly one line means the path came as a single argument; one split at a space would give
    // two lines.
    EXPECT_EQ (record.loadFileAsString(), QuendralMidi::mapsFolder().getFullPathName() + "\n");
    EXPECT_TRUE (page->isConfirmationOpen());
    bin.deleteRecursively();
}

//==============================================================================
class LearnFromAKnob : public MidiSettingsPageTest
{
protected:
    // The page under test belongs to the editor here. The fixture's own page stays null, so
    // helpers such as pageButton can't be used.
    void SetUp() override
    {
        if (!quendral::test::hasDisplay())
            GTEST_SKIP() << "no display";
        MidiSettingsPageTest::SetUp();
        editor = std::make_unique<quendral::test::EditorStandIn> (midi(), cutoff);
        editor->setLookAndFeel (&lookAndFeel);
        shown = std::make_unique<quendral::test::ScopedWindow> (*editor,
                                                                juce::Rectangle<int> (40, 40, 1060, 640));
        ASSERT_TRUE (editor->page.isShowing());
    }

    // The window goes first, then the look and feel, then the editor, all before the base fixture
    // takes down the processor whose Manager they use.
    void TearDown() override
    {
        shown.reset();
        if (editor != nullptr)
            editor->setLookAndFeel (nullptr);
        editor.reset();
        MidiSettingsPageTest::TearDown();
    }

    juce::String banner() const { return editor->learn.getBanner().getText(); }

    Quendral::QuenLookAndFeel lookAndFeel;
    std::unique_ptr<quendral::test::EditorStandIn> editor;
    std::unique_ptr<quendral::test::ScopedWindow> shown;
};

// The same right click does three things, depending on state: it starts a learn on an unmapped
// knob, cancels a running one, and removes an existing mapping.
TEST_F (LearnFromAKnob, RightClickLearnsCancelsAndUnlearnsAndThePageFollows)
{
    auto& p = editor->page;
    const auto name = editor->learn.displayNameFor (cutoff);

    editor->rightClickKnob();
    EXPECT_EQ (banner(), "MIDI LEARN: move a controller for " + name);
    EXPECT_EQ (p.getStatusText(), banner());
    // Kept because the later steps follow this one row; -1 means that no learn is running.
    const int slot = midi().learningSlot();
    ASSERT_GE (slot, 0);
    // The status line is set at once by the banner callback, but the row text is checked only
    // after a tick of the page.
    p.timerCallback();
    EXPECT_EQ (p.getRow (slot).getControllerText(), "MOVE A CONTROLLER...");

    editor->rightClickKnob();
    EXPECT_EQ (banner(), "MIDI LEARN CANCELLED");
    EXPECT_EQ (p.getStatusText(), "MIDI LEARN CANCELLED");
    EXPECT_EQ (midi().learningSlot(), -1);
    p.timerCallback();
    EXPECT_FALSE (p.getRow (slot).showsLearning());

    // A controller through the processor's own audio callback completes the learn at the next tick.
    editor->rightClickKnob();
    // The cancelled learn left its slot free, so the second one must take the same slot again.
    ASSERT_EQ (midi().learningSlot(), slot);
    cc (74, 100, 3);
    // The controller's tick comes before the page's: it finishes the learn and sets the banner,
    // and the row is read after the page's own tick.
    editor->learn.timerCallback();
    const auto source = QuendralMidi::describeSource (74, 3);
    EXPECT_EQ (banner(), "MIDI LEARNED: " + name + " = " + source);
    EXPECT_EQ (p.getStatusText(), banner());
    p.timerCallback();
    EXPECT_EQ (p.getRow (slot).getControllerText(), source);
    // Only the end is compared, so the row may show more text before the parameter's name.
    EXPECT_TRUE (p.getRow (slot).getParameterText().endsWith (name));
    EXPECT_FALSE (p.getRow (slot).showsLearning());

    // The knob is mapped now, so this click unlearns it, and the banner still names the source
    // that was removed.
    editor->rightClickKnob();
    EXPECT_EQ (banner(), "MIDI UNLEARNED: " + name + " (was " + source + ") - UNDO AVAILABLE");
    EXPECT_EQ (p.getStatusText(), banner());
    p.timerCallback();
    EXPECT_EQ (p.getRow (slot).getParameterText(), "(empty - click SET)");
    EXPECT_EQ (p.getRow (slot).getControllerText(), "-");
}
} // namespace
