#pragma once

#include "editor/DualClickTextButton.h"
#include "editor/ModulationQuickButton.h"
#include "editor/ParameterWidgets.h"
#include "editor/ShowingTicker.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class QuendralAudioProcessor;

namespace Quendral
{
// The REVERB page: the algorithmic reverb's controls, or the convolution's with its impulse response
// (picked from the factory list, chosen in a dialog, dropped on the page, or cleared). The engine,
// the list's selection and the status are polled at 10 Hz. Message thread.
class ReverbTab : public juce::Component, public juce::FileDragAndDropTarget
{
public:
    ReverbTab (juce::AudioProcessorValueTreeState& state, QuendralAudioProcessor& processor);
    ~ReverbTab() override;

    // Shows the selected engine's controls, then the layout.
    void updateEngineVisibility();
    // The factory list shows the loaded factory response, the user file, or nothing.
    void syncFactorySelection();
    void updateStatusText();

    void openImpulseResponseChooser();

    // Switches the engine to convolution and runs the load; when it fails the previous engine and
    // response come back and the status keeps the reason. One undo step for the engine switch.
    bool loadIntoConvolution (const std::function<bool()>& load);

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // One poll; public so that tests can drive it.
    void timerCallback();

    static constexpr int timerHz = 10;
    static constexpr int compactHeight = 270;
    static constexpr int factoryIdOffset = 1000;
    static constexpr const char* undoStepName = "Convolution reverb";

private:
    juce::AudioProcessorValueTreeState& state;
    QuendralAudioProcessor& processor;

public:
    ParameterToggle enabled;
    LabeledCombo engine, algorithm;
    LabeledSlider size, damping, width, mix;
    ParameterToggle trim, matchLevel, cpuSaver;
    LabeledSlider level;
    ModulationQuickButton sizeButton, dampingButton, widthButton, mixButton, levelButton;
    juce::Label irTitle;
    juce::ComboBox factoryList;
    // Right presses do nothing on these: JUCE's buttons would run the left action on their release.
    DualClickTextButton loadButton { "LOAD USER IR" }, clearButton { "CLEAR IR" };
    juce::Label status;

private:
    std::unique_ptr<juce::FileChooser> chooser;

    void fillFactoryList();
    void factoryEntryPicked();
    void clearPressed();

    ShowingTicker ticker { *this, timerHz, [this] { timerCallback(); } };

    JUCE_DECLARE_NON_COPYABLE (ReverbTab)
};
} // namespace Quendral
