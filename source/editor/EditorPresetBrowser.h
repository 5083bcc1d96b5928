#pragma once

#include "editor/PresetBrowser.h"

#include <juce_gui_basics/juce_gui_basics.h>

class QuendralAudioProcessor;
class QuendralAudioProcessorEditor;

namespace Quendral
{
// The editor window's preset browser: a hidden child over the window's layout area, filled from the
// processor, opened by the header's LOAD and SAVE. Declared after the header buttons; it lives as long
// as the window, and closing the window mid-audition returns to the sound from before it.
class EditorPresetBrowser : private juce::ComponentListener
{
public:
    EditorPresetBrowser (QuendralAudioProcessorEditor& editor, QuendralAudioProcessor& processor);
    ~EditorPresetBrowser() override;

    void openForLoad();
    void openForSave();

    PresetBrowser browser;

private:
    // LOAD and SAVE are plain buttons, which run their click on a right release too; they have no
    // right action, so a click that a right press began is dropped.
    struct RightPressWatch final : juce::MouseListener
    {
        void mouseDown (const juce::MouseEvent& e) override { rightPress = e.mods.isRightButtonDown(); }
        void mouseUp (const juce::MouseEvent&) override { rightPress = false; }
        bool rightPress = false;
    };

    RightPressWatch rightPress;

    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void coverLayoutArea();

    QuendralAudioProcessorEditor& editor;

    JUCE_DECLARE_NON_COPYABLE (EditorPresetBrowser)
};
} // namespace Quendral
