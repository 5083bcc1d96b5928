// The preset browser over the editor window, in load mode with factory, pack and user rows and in save
// mode, filled from the real processor.
#include "screenshots/ScreenshotViews.h"

#include "core/ContentLibrary.h"
#include "editor/EditorPresetBrowser.h"
#include "editor/QuendralAudioProcessorEditor.h"
#include "theme/ThemeManager.h"

namespace quendral::screenshots
{
namespace
{
// The real editor window with its preset browser attached, as the header's LOAD and SAVE open it.
class EditorWithBrowser final : public juce::Component
{
public:
    // Scaling and size are stored before createEditor, so the editor is built with them already in
    // place.
    explicit EditorWithBrowser (QuendralAudioProcessor& processor)
    {
        QuenTheme::Manager::getShared()->setScalingMode (1);
        processor.setEditorSize (1120, 850);
        processor.saveEditorSize();
        // The editor comes back as a raw pointer that this object now owns. The next line
        // dereferences the result, so the processor must return this editor type.
        editor.reset (dynamic_cast<QuendralAudioProcessorEditor*> (processor.createEditor()));
        browser = &editor->presetBrowser;
        addAndMakeVisible (*editor);
    }

    ~EditorWithBrowser() override
    {
        // The browser is a member of the editor, so the pointer to it is dropped before the editor
        // is destroyed.
        browser = nullptr;
        editor.reset();
    }

    void resized() override { editor->setBounds (getLocalBounds()); }

    std::unique_ptr<QuendralAudioProcessorEditor> editor;
    // Points into the editor and owns nothing; it is valid only while editor is set.
    Quendral::EditorPresetBrowser* browser = nullptr;
};

// Saves the processor's present state under the given name, so the library's presets differ in
// name and folder, not in settings made here. Missing parent folders are created first, which lets
// callers pass nested paths.
void writePreset (QuendralAudioProcessor& processor, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    processor.savePreset (file);
}

// A small library in the screenshot program's own home; the last one saved is the current preset.
void writeLibrary (QuendralAudioProcessor& processor)
{
    const auto factory = Quendral::factoryPresetFolder();
    const auto packs = Quendral::packPresetFolder();
    const auto user = Quendral::userPresetFolder();

    // The name is wrapped in a String because two plain character pointers cannot be joined with
    // +.
    for (const auto* name : { "Factory - Glass Choir", "Factory - Frozen Bells" })
        writePreset (processor,
                     factory.getChildFile ("Pads").getChildFile (juce::String (name) + ".qdpreset"));

    for (const auto* name : { "Factory - Deep Sub", "Factory - Rubber Floor" })
        writePreset (processor,
                     factory.getChildFile ("Bass").getChildFile (juce::String (name) + ".qdpreset"));

    // Lies directly in the factory folder, giving a preset without a subfolder beside those in
    // Pads and Bass.
    writePreset (processor, factory.getChildFile ("Factory - Tape Keys.qdpreset"));
    writePreset (processor, packs.getChildFile ("Winter Pack/Snow Field.qdpreset"));
    // The user presets sit at three depths: in the folder itself, one level down and two levels
    // down. Dark Drone has to stay last if it is to remain the current preset.
    writePreset (processor, user.getChildFile ("Night Walk.qdpreset"));
    writePreset (processor, user.getChildFile ("Sketches/Morning Loop.qdpreset"));
    writePreset (processor, user.getChildFile ("Pads/Dark/Dark Drone.qdpreset"));
}

// Goes from the view through the editor's wrapper to the browser inside it. Casting a reference
// throws std::bad_cast on a wrong component instead of giving null.
Quendral::PresetBrowser& browserOf (juce::Component& component)
{
    return dynamic_cast<EditorWithBrowser&> (component).browser->browser;
}

const ViewRegistrar browserView { { "preset-browser", 1120, 823,
                                    [] (Context& context) -> std::unique_ptr<juce::Component>
                                    {
                                        // The files are written before the editor is created, so
                                        // they are on disk by the time the browser is opened.
                                        writeLibrary (context.processor);
                                        return std::make_unique<EditorWithBrowser> (context.processor);
                                    },
                                    [] (juce::Component& component, Context&)
                                    {
                                        auto& browser = browserOf (component);
                                        // Opening comes first: the entries read below are those
                                        // the browser shows in load mode.
                                        browser.openForLoad();
                                        browser.presetList.deselectAllRows();

                                        // An audition under way: the mark on the row that sounds.
                                        const auto& shown = browser.getShownEntries();
                                        // An entry's index is used as its row number, so the two
                                        // must keep the same order. If no entry has the name, no
                                        // row is selected.
                                        for (int row = 0; row < (int) shown.size(); ++row)
                                            if (shown[(size_t) row].name == "Night Walk")
                                                browser.presetList.selectRow (row);
                                    } } };

// Writes the library itself instead of relying on the load view, so either view can be rendered
// alone; a second run saves to the same paths.
const ViewRegistrar saveView { { "preset-save", 1120, 823,
                                 [] (Context& context) -> std::unique_ptr<juce::Component>
                                 {
                                     writeLibrary (context.processor);
                                     return std::make_unique<EditorWithBrowser> (context.processor);
                                 },
                                 [] (juce::Component& component, Context&)
                                 { browserOf (component).openForSave(); } } };
} // namespace
} // namespace quendral::screenshots
