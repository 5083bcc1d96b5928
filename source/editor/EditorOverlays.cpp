/*
 * Builds the settings panel, the manual viewer and the MIDI learn controller, joins them through
 * callbacks and stacks them over the owner component. Construction only creates and wires them;
 * attach() puts them into the component tree. Before that, setting bounds or showing an overlay
 * changes state without laying anything out. Afterwards each of those calls ends in layout(), the
 * one place where bounds and stacking order are decided.
 */
#include "editor/EditorOverlays.h"

#include "core/EmbeddedResources.h"

namespace Quendral
{
EditorOverlays::EditorOverlays (juce::Component& ownerToCover, Setup setup) : owner (ownerToCover)
{
    jassert (setup.midiManager != nullptr);

    manualViewer =
        std::make_unique<ManualViewer> (setup.productName, findManualSource (setup.manualFileName));
    // The manual covers the whole window at its own scale.
    manualViewer->getProperties().set ("quenUnscaled", true);
    manualViewer->setTransform ({});

    learnController = std::make_unique<QuendralMidi::LearnController> (*setup.midiManager);

    SettingsPanel::Context context;
    context.productName = setup.productName;
    context.aboutText = setup.aboutText;
    context.midiManager = setup.midiManager;
    context.updateService = setup.updateService;
    // The lambda holds its own copy of the callback, so it does not depend on setup outliving the
    // constructor. Without a callback the list is empty.
    context.autoAssignments = [ids = setup.autoCcIds]
    { return ids != nullptr ? makeAutoAssignments (ids()) : std::vector<QuendralMidi::AutoAssignment>(); };
    context.autoCcDescription = setup.autoCcDescription;
    context.onHelp = [this] { showManual(); };
    settingsPanel = std::make_unique<SettingsPanel> (context);

    learnController->onBannerText = [this] (const juce::String& text)
    { settingsPanel->showMidiLearnMessage (text); };

    // The viewer is hidden while the system shows the manual: its outcome goes to the panel and
    // to the editor's status line.
    manualViewer->onStatus = [this, report = setup.onManualStatus] (const juce::String& status)
    {
        // An empty status still reaches the panel, but it is not reported to the status line.
        settingsPanel->setHelpStatus (status);

        if (report != nullptr && status.isNotEmpty())
            report ("Manual: " + status);
    };

    if (setup.updateService != nullptr)
        setup.updateService->checkIfDue();
}

EditorOverlays::~EditorOverlays()
{
    // The learn controller and the viewer hold callbacks that write to settingsPanel, so the panel
    // goes last.
    learnController.reset();
    manualViewer.reset();
    settingsPanel.reset();
}

Manual::Source EditorOverlays::findManualSource (const juce::String& fileName)
{
    const auto resource = findEmbeddedResource (fileName.toRawUTF8());

    if (!resource.isValid())
        return { fileName, nullptr, 0 };

    return { fileName, resource.data, (size_t) resource.size };
}

void EditorOverlays::attach()
{
    if (attached)
        return;

    attached = true;
    owner.addChildComponent (*settingsPanel);
    owner.addChildComponent (*manualViewer);
    // Above everything, the preset browser (itself kept above the window's other children) included.
    learnController->setAlwaysOnTop (true);
    owner.addAndMakeVisible (*learnController);

    // Bounds set before attaching are kept; only an empty rectangle falls back to the whole owner.
    if (overlayBounds.getWidth() <= 0 || overlayBounds.getHeight() <= 0)
        overlayBounds = owner.getLocalBounds();

    layout();
}

void EditorOverlays::setOverlayBounds (juce::Rectangle<int> bounds)
{
    overlayBounds = bounds;

    if (attached)
        layout();
}

void EditorOverlays::showSettings (const juce::String& pageName)
{
    settingsPanel->showPage (pageName);

    if (attached)
        layout();
}

void EditorOverlays::showManual()
{
    manualViewer->open();

    if (attached)
        layout();
}

bool EditorOverlays::isOpen() const
{
    return settingsPanel->isVisible() || manualViewer->isVisible();
}

void EditorOverlays::layout()
{
    settingsPanel->setBounds (overlayBounds);
    manualViewer->setBounds (owner.getLocalBounds());
    learnController->setBounds (overlayBounds);

    // Each call lifts its component over the ones before, so the order of these calls is the
    // stacking order. The false leaves the keyboard focus where it is.
    if (settingsPanel->isVisible())
        settingsPanel->toFront (false);

    if (manualViewer->isVisible())
        manualViewer->toFront (false);

    learnController->toFront (false);
}
} // namespace Quendral
