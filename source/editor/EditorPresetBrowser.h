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
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void coverLayoutArea();

    QuendralAudioProcessorEditor& editor;

    JUCE_DECLARE_NON_COPYABLE (EditorPresetBrowser)
};
} // namespace Quendral
