/*
 * Connects the preset browser to the editor's LOAD and SAVE buttons and keeps it fitted to the
 * layout area. The area is applied at construction, before each opening and whenever the editor is
 * resized.
 */
#include "editor/EditorPresetBrowser.h"

#include "editor/PresetBrowserHost.h"
#include "editor/QuendralAudioProcessorEditor.h"

namespace Quendral
{
EditorPresetBrowser::EditorPresetBrowser (QuendralAudioProcessorEditor& e, QuendralAudioProcessor& processor)
    : browser (makePresetBrowserHost (processor)), editor (e)
{
    editor.addChildComponent (browser);
    editor.addComponentListener (this);
    editor.loadButton.onClick = [this] { openForLoad(); };
    editor.saveButton.onClick = [this] { openForSave(); };
    coverLayoutArea();
}

EditorPresetBrowser::~EditorPresetBrowser()
{
    // These callbacks capture this while the buttons belong to the editor, so they must not
    // outlast this object.
    editor.loadButton.onClick = nullptr;
    editor.saveButton.onClick = nullptr;
    editor.removeComponentListener (this);
}

void EditorPresetBrowser::openForLoad()
{
    coverLayoutArea();
    browser.openForLoad();
}

void EditorPresetBrowser::openForSave()
{
    coverLayoutArea();
    browser.openForSave();
}

void EditorPresetBrowser::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    if (wasResized)
        coverLayoutArea();
}

// The editor scales its children from layout coordinates, so the layout area is the whole window.
void EditorPresetBrowser::coverLayoutArea()
{
    const auto& scale = editor.getUiScale();

    // With no layout area computed yet, the browser keeps its present transform and bounds.
    if (scale.layoutArea.isEmpty())
        return;

    browser.setTransform (juce::AffineTransform::scale (scale.scale));

    if (browser.getBounds() != scale.layoutArea)
        browser.setBounds (scale.layoutArea);
}
} // namespace Quendral
