/*
 * Builds and runs the reverb page, which shows one of two control sets depending on the engine
 * parameter: algorithmic knobs, or impulse response (IR) loading and level. The processor holds
 * the loaded IR, and the page reads its state back instead of keeping a copy. Factory picks, the
 * file chooser and drops all pass through loadIntoConvolution, which switches engine and loads as
 * one undo step and puts things back on failure. Each timerCallback re-reads engine, selection and
 * status, so changes made elsewhere show up too. Visibility has to be set before layout, because
 * resized picks its arrangement from it.
 */
#include "editor/ReverbTab.h"

#include "core/ParameterEdits.h"
#include "core/QuendralAudioProcessor.h"
#include "core/Randomiser.h"
#include "editor/AudioFileChooser.h"
#include "editor/TabPanel.h"
#include "theme/ThemedColours.h"

namespace Quendral
{
namespace
{
constexpr const char* engineId = "layer1.reverb.engine";
// Index of "Convolution" in the engine's choice list, where "Algorithmic" is 0. Reordering that
// list would break this value and the 0.5 threshold in updateEngineVisibility.
constexpr float convolutionEngine = 1.0f;

// Looks at the name only, ignoring case, so "Hall.WAV" passes; whether the file can be decoded
// shows up when it is loaded.
bool isImpulseResponseFileName (const juce::File& file)
{
    return file.hasFileExtension ("wav;wave;aif;aiff;flac");
}

// Moved right and down by (left, top), narrower and lower by (shrinkX, shrinkY); never negative.
juce::Rectangle<int> inset (juce::Rectangle<int> r, int left, int top, int shrinkX, int shrinkY)
{
    // A shrink of twice the offset gives equal margins on both sides: a 100 x 58 cell at (10, 0)
    // with 2, 8, 4, 16 becomes 96 x 42 at (12, 8).
    return { r.getX() + left, r.getY() + top, juce::jmax (0, r.getWidth() - shrinkX),
             juce::jmax (0, r.getHeight() - shrinkY) };
}
} // namespace

ReverbTab::ReverbTab (juce::AudioProcessorValueTreeState& s, QuendralAudioProcessor& p)
    : state (s), processor (p), enabled (s, "layer1.reverb.enabled", "Reverb enabled"),
      engine (s, engineId, "Engine", { "Algorithmic", "Convolution" }),
      algorithm (s, "layer1.reverb.model", "Algorithm", { "Room", "Hall", "Plate", "Cavern", "Void" }),
      size (s, "layer1.reverb.size", "Size"), damping (s, "layer1.reverb.damping", "Damping"),
      width (s, "layer1.reverb.width", "Width"), mix (s, "layer1.reverb.mix", "Wet / dry"),
      trim (s, "layer1.reverb.trim", "Trim silence"),
      matchLevel (s, "layer1.reverb.normalise", "Match IR level"),
      cpuSaver (s, "layer1.reverb.cpuSaver", "IR CPU saver"), level (s, "layer1.reverb.level", "IR level"),
      sizeButton (s, 18), dampingButton (s, 19), widthButton (s, 20), mixButton (s, 21), levelButton (s, 22)
{
    // Everything becomes visible here, including controls of the engine not in use;
    // updateEngineVisibility below hides those.
    for (auto* c : std::initializer_list<juce::Component*> {
             &enabled,   &engine,      &algorithm, &size,        &damping,    &width,         &mix,
             &trim,      &matchLevel,  &cpuSaver,  &level,       &sizeButton, &dampingButton, &widthButton,
             &mixButton, &levelButton, &irTitle,   &factoryList, &loadButton, &clearButton,   &status })
        addAndMakeVisible (c);

    cpuSaver.setTooltip (
        "Reduces convolution load for very long IR files by capping the processed tail to eight "
        "seconds while preserving the IR sample rate and pitch. Disable for the full original IR "
        "tail.");

    // Each number must equal the one given to the matching quick button in the initialiser list,
    // as with 18 for size and sizeButton, or knob and button would refer to different
    // destinations.
    size.setModulationDestination (&processor, 18);
    damping.setModulationDestination (&processor, 19);
    width.setModulationDestination (&processor, 20);
    mix.setModulationDestination (&processor, 21);
    level.setModulationDestination (&processor, 22);

    irTitle.setText ("Impulse response", juce::dontSendNotification);
    irTitle.setJustificationType (juce::Justification::centredLeft);
    QuenTheme::setThemedColour (irTitle, juce::Label::textColourId, juce::Colour (0xffd7eaff));

    status.setJustificationType (juce::Justification::centredLeft);
    status.setFont (juce::Font (13.0f));
    QuenTheme::setThemedColour (status, juce::Label::textColourId, juce::Colour (0xff91a9c9));

    fillFactoryList();
    factoryList.onChange = [this] { factoryEntryPicked(); };
    loadButton.onClick = [this] { openImpulseResponseChooser(); };
    clearButton.onClick = [this] { clearPressed(); };

    // Brings the page in line with the processor before the first timerCallback. This also runs
    // resized while the page may still have no size, which the layout tolerates by clamping to
    // zero.
    updateEngineVisibility();
    syncFactorySelection();
    updateStatusText();
}

ReverbTab::~ReverbTab()
{
    // Drops a chooser that may still be open while the rest of the page exists.
    chooser.reset();
}

// Item ids carry the catalogue index plus factoryIdOffset, and factoryEntryPicked and
// syncFactorySelection rely on that same mapping. The offset keeps ids off 0, which a ComboBox
// reserves for "nothing selected".
void ReverbTab::fillFactoryList()
{
    factoryList.clear (juce::dontSendNotification);
    factoryList.setTextWhenNothingSelected ("Select factory IR");

    juce::String lastCategory;
    const auto& catalogue = processor.getFactoryImpulseResponses();
    for (size_t i = 0; i < catalogue.size(); ++i)
    {
        const auto& entry = catalogue[i];
        // Headings depend on entries of one category being adjacent. Categories A, A, B give
        // heading A, two items, a separator, heading B and one item; a later A would get a second
        // heading.
        if (entry.category != lastCategory)
        {
            if (lastCategory.isNotEmpty())
                factoryList.addSeparator();
            factoryList.addSectionHeading (entry.category);
            lastCategory = entry.category;
        }
        factoryList.addItem (entry.name, factoryIdOffset + (int) i);
    }
}

void ReverbTab::factoryEntryPicked()
{
    const int index = factoryList.getSelectedId() - factoryIdOffset;
    const auto& catalogue = processor.getFactoryImpulseResponses();
    // With nothing selected the id is 0, so the index is negative and nothing loads.
    if (index < 0 || index >= (int) catalogue.size())
        return;

    const auto id = catalogue[(size_t) index].id;
    // The box already shows the new pick, so after a failed load it is set back to the IR the
    // processor still reports.
    if (!loadIntoConvolution ([this, id] { return processor.loadFactoryImpulseResponse (id); }))
        syncFactorySelection();
}

// Leaves the engine choice alone, so the page stays on the convolution controls. The box is reset
// without a notification, which would otherwise run factoryEntryPicked.
void ReverbTab::clearPressed()
{
    processor.clearImpulseResponse();
    factoryList.setSelectedId (0, juce::dontSendNotification);
}

// Returns whether the load succeeded. The load callback runs inside the undo step, and its result
// is needed before this method returns, so it must finish its work synchronously.
bool ReverbTab::loadIntoConvolution (const std::function<bool()>& load)
{
    // Engine, reference and file are captured before anything changes, since a failed load may
    // already have replaced them.
    const float previousEngine = Randomiser::readRawParameter (state, engineId);
    const auto previousReference = processor.getImpulseResponseReference();
    const auto previousFile = processor.getImpulseResponseFile();

    bool loaded = false;
    performUndoStep (state, undoStepName,
                     [&]
                     {
                         // The engine changes before the load, so the convolution is the one loaded.
                         setParameterAsGesture (state, engineId, convolutionEngine);
                         loaded = load();
                         if (!loaded)
                             setParameterAsGesture (state, engineId, previousEngine);
                     });
    // Makes the engine selector show the parameter's final value at once, whether it was switched
    // or put back.
    engine.getBinding().refresh();

    if (!loaded)
    {
        // The failure message is read before the restore and written again after it, so that a
        // status set by restoring cannot hide why the load failed. The restore is skipped when the
        // failed load left both reference and file untouched.
        const auto reason = processor.getStatusText();
        if (processor.getImpulseResponseReference() != previousReference ||
            processor.getImpulseResponseFile() != previousFile)
            processor.restoreImpulseResponseReference (previousReference);
        processor.setStatusText (reason);
    }
    return loaded;
}

void ReverbTab::openImpulseResponseChooser()
{
    const auto current = processor.getImpulseResponseFile();
    // Opens beside the current user IR if that file still exists, otherwise in the library's IR
    // folder.
    const auto start = current.existsAsFile() ? current.getParentDirectory()
                                              : processor.contentLibrary.getImpulseResponseFolder();
    const bool standalone = processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;

    // The chooser answers later, when the page may be gone; the safe pointer then yields null and
    // the choice is ignored.
    juce::Component::SafePointer<ReverbTab> safeThis (this);
    launchAudioFileChooser (chooser, "Load a convolution impulse response", start, standalone,
                            [safeThis] (const juce::File& file)
                            {
                                if (auto* page = safeThis.getComponent())
                                    page->loadIntoConvolution (
                                        [page, file]
                                        { return page->processor.loadImpulseResponseFile (file, {}); });
                            });
}

bool ReverbTab::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Exactly one file is accepted, because there is one IR to replace; two valid files dropped
    // together are refused.
    return files.size() == 1 && isImpulseResponseFileName (juce::File (files[0]));
}

void ReverbTab::filesDropped (const juce::StringArray& files, int, int)
{
    if (!isInterestedInFileDrag (files))
        return;

    const juce::File file (files[0]);
    loadIntoConvolution ([this, file] { return processor.loadImpulseResponseFile (file, {}); });
}

void ReverbTab::timerCallback()
{
    updateEngineVisibility();
    syncFactorySelection();
    updateStatusText();
}

// Reads the parameter rather than the selector, so automation or undo also switches the page. The
// wet/dry mix and its button are in neither list because both engines show them.
void ReverbTab::updateEngineVisibility()
{
    const bool convolution = Randomiser::readRawParameter (state, engineId) >= 0.5f;
    showComponents ({ &algorithm, &size, &damping, &width, &sizeButton, &dampingButton, &widthButton },
                    !convolution);
    showComponents ({ &irTitle, &factoryList, &loadButton, &clearButton, &trim, &matchLevel, &cpuSaver,
                      &level, &levelButton, &status },
                    convolution);
    // Changing visibility does not trigger a layout by itself, and the two engines place their
    // controls differently.
    resized();
}

// A content id found in the catalogue wins; otherwise an existing user file is named, and failing
// both the box shows no selection. No branch sends a notification, as that would start a load from
// a mere refresh.
void ReverbTab::syncFactorySelection()
{
    const auto contentId = processor.getImpulseResponseContentId();
    if (contentId.isNotEmpty())
    {
        const auto& catalogue = processor.getFactoryImpulseResponses();
        for (size_t i = 0; i < catalogue.size(); ++i)
            if (catalogue[i].id == contentId)
            {
                factoryList.setSelectedId (factoryIdOffset + (int) i, juce::dontSendNotification);
                return;
            }
    }

    if (const auto file = processor.getImpulseResponseFile(); file.existsAsFile())
    {
        // Setting a text repaints the box even when it is unchanged.
        const auto text = "USER: " + file.getFileName();
        // Text matching no list item leaves the selected id at 0, so id and text together tell
        // whether the box already shows this file.
        if (factoryList.getSelectedId() != 0 || factoryList.getText() != text)
            factoryList.setText (text, juce::dontSendNotification);
    }
    else
        factoryList.setSelectedId (0, juce::dontSendNotification);
}

void ReverbTab::updateStatusText()
{
    const int length = processor.sampleSlot.getImpulseResponseLength();
    const auto name = processor.getImpulseResponseDisplayName();

    juce::String text;
    // An active IR whose length is still 0 is reported as preparing; the sample count appears once
    // the length is positive.
    if (processor.sampleSlot.isImpulseResponseActive() && length > 0)
    {
        text = name + "  |  active IR " + juce::String (length) + " samples";
        if (Randomiser::readRawParameter (state, "layer1.reverb.cpuSaver") >= 0.5f)
            text += "  |  CPU saver: 8 s tail cap";
    }
    else if (processor.sampleSlot.isImpulseResponseActive())
    {
        text = name + "  |  preparing";
    }
    else
    {
        text = "Choose a factory IR, load a user IR, or drop one on this tab.";
    }
    status.setText (text, juce::dontSendNotification);
}

void ReverbTab::paint (juce::Graphics& g)
{
    paintTabPanel (g, getLocalBounds());
}

// Rows come off the top and the button strip off the bottom, and the knobs get what remains. With
// compact sizes, a height of 200 leaves 176 inside the margins, 124 below the first row and 96 for
// the algorithmic knobs; the second convolution row would cut that to 44.
void ReverbTab::resized()
{
    const bool compact = getHeight() < compactHeight;
    auto area = getLocalBounds().reduced (compact ? 12 : 18);
    area.setSize (juce::jmax (0, area.getWidth()), juce::jmax (0, area.getHeight()));
    const int rowHeight = compact ? 52 : 58;

    auto row = area.removeFromTop (juce::jmin (area.getHeight(), rowHeight));
    enabled.setBounds (takeRowCell (row, compact ? 136 : 156));
    engine.setBounds (takeRowCell (row, compact ? 190 : 210).reduced (4));

    // The level knob's visibility stands for the engine here. Controls of the other engine get
    // empty bounds, so none keeps a stale position from the previous layout.
    if (!level.isVisible())
    {
        algorithm.setBounds (takeRowCell (row, compact ? 190 : 210).reduced (4));
        for (auto* c : std::initializer_list<juce::Component*> { &irTitle, &factoryList, &loadButton,
                                                                 &clearButton, &trim, &matchLevel, &cpuSaver,
                                                                 &level, &status, &levelButton })
            c->setBounds ({});

        const auto strip = area.removeFromBottom (juce::jmin (area.getHeight(), 28));
        layoutKnobRow ({ &size, &damping, &width, &mix }, area, 230, 230);
        layoutQuickButtons ({ &size, &damping, &width, &mix },
                            { &sizeButton, &dampingButton, &widthButton, &mixButton }, strip, 214);
        return;
    }

    for (auto* c : std::initializer_list<juce::Component*> { &algorithm, &size, &damping, &width, &sizeButton,
                                                             &dampingButton, &widthButton })
        c->setBounds ({});

    trim.setBounds (inset (takeRowCell (row, compact ? 108 : 122), 2, 2, 4, 4));
    matchLevel.setBounds (inset (takeRowCell (row, compact ? 130 : 148), 2, 2, 4, 4));
    cpuSaver.setBounds (inset (takeRowCell (row, compact ? 116 : 134), 2, 2, 4, 4));
    // Takes whatever width the row has left, so it must come after the fixed cells.
    status.setBounds (row.reduced (6, 0));

    auto row2 = area.removeFromTop (juce::jmin (area.getHeight(), rowHeight));
    irTitle.setBounds (inset (takeRowCell (row2, compact ? 112 : 132), 2, 2, 4, 4));
    // Half the remaining width, up to 370, keeps room for the two buttons: 668 left gives a cell
    // of 334, while 768 gives 370.
    factoryList.setBounds (inset (takeRowCell (row2, juce::jmin (row2.getWidth() / 2, 370)), 2, 8, 4, 16));
    loadButton.setBounds (inset (takeRowCell (row2, compact ? 116 : 138), 2, 6, 4, 12));
    clearButton.setBounds (inset (takeRowCell (row2, compact ? 82 : 96), 2, 6, 4, 12));

    const auto strip = area.removeFromBottom (juce::jmin (area.getHeight(), 28));
    layoutKnobRow ({ &level, &mix }, area, 250, 244);
    layoutQuickButtons ({ &level, &mix }, { &levelButton, &mixButton }, strip, 230);
}
} // namespace Quendral
