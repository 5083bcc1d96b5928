#pragma once

#include "easter_egg/EasterEggOverlay.h"
#include "editor/CogButton.h"
#include "editor/ControlTabs.h"
#include "editor/DualClickTextButton.h"
#include "editor/EditorLayout.h"
#include "editor/EditorOverlays.h"
#include "editor/EditorPresetBrowser.h"
#include "editor/HelpTooltipWindow.h"
#include "editor/LeftClickButton.h"
#include "editor/ParameterWidgets.h"
#include "editor/SampleWaveformPanel.h"
#include "editor/ShowingTicker.h"
#include "editor/StatusLine.h"
#include "editor/SvgIconButton.h"
#include "midi/LearnHost.h"
#include "theme/QuenLookAndFeel.h"
#include "theme/QuenMenuLookAndFeel.h"
#include "theme/ThemeManager.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class QuendralAudioProcessor;

namespace Quendral
{
class ScopedUndoStep;
}

// The plug-in's window: logo banner, header row, waveform, the nine header knobs, a place for the
// control pages, and the status line with the LIMIT indicator. The processor outlives it. Everything
// here runs on the message thread; live values are polled by the 20 Hz timer.
class QuendralAudioProcessorEditor : public juce::AudioProcessorEditor,
                                     public QuendralMidi::LearnHost,
                                     public QuenTheme::Manager::Listener,
                                     public juce::ChangeListener,
                                     private juce::Slider::Listener
{
public:
    explicit QuendralAudioProcessorEditor (QuendralAudioProcessor&);
    ~QuendralAudioProcessorEditor() override;

    //==============================================================================
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    QuendralMidi::Manager& getMidiManager() override;
    void handleLearnClick (const juce::String& parameterId, juce::Component& control) override;

    void uiSettingsChanged (bool coloursChanged) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    // One 20 Hz tick; tests call it directly.
    void timerCallback();

    //==============================================================================
    int headerHeight() const noexcept;
    juce::Rectangle<int> logoBounds() const noexcept;
    void applyScalingMode();
    void applyUiScale();
    void setBannerCollapsed (bool collapsed);
    void applySmallLogoSetting();
    void refreshSample();
    void updateDiscoColours();
    void updateTooltipWindow();

    // Moves the nine header parameters a little, over 0.9 s, as one named undo step.
    void startHeaderRandomWalk();
    bool isHeaderWalkRunning() const noexcept { return !headerWalk.empty(); }
    void shakeLogo();

    // Seconds; the high-resolution clock unless a test sets its own.
    std::function<double()> clock;

    const Quendral::UiScale& getUiScale() const noexcept { return uiScale; }
    float getBannerAmount() const noexcept { return bannerAmount; }
    bool isDiscoColoursActive() const noexcept { return discoColoursActive; }

    static constexpr int timerHz = 20;

private:
    struct HeaderWalkEntry
    {
        juce::RangedAudioParameter* parameter = nullptr;
        float start = 0.0f, target = 0.0f;
    };

    // First, so it goes last: it stops watching the window before the window goes.
    std::unique_ptr<Quendral::EasterEggOverlay> easterEgg;
    // Every display's tick rides on the window's frames while it is on screen.
    Quendral::FrameClockSource frameClock { *this };
    // The 20 Hz tick, from the end of construction until destruction begins.
    std::unique_ptr<Quendral::SharedTicker> ticker;
    bool smallLogoApplied = false;
    QuendralAudioProcessor& processor;
    std::shared_ptr<QuenTheme::Manager> theme;
    Quendral::UiScale uiScale;
    int lookAndFeelRefreshTicks = 0;
    bool discoColoursActive = false;
    float discoPhase = 0.0f, discoLow = 0.0f, discoHigh = 0.0f;
    double logoShakeStart = -10.0;
    std::vector<HeaderWalkEntry> headerWalk;
    std::unique_ptr<Quendral::ScopedUndoStep> headerWalkUndoStep;
    double headerWalkStart = -10.0;
    int appliedScalingMode = -1;
    Quendral::QuenLookAndFeel lookAndFeel;
    juce::Image bannerImage;

public:
    Quendral::LeftClickButton<juce::TextButton> loadButton { "LOAD" }, saveButton { "SAVE" };
    Quendral::DualClickTextButton initButton { "INIT" };
    std::unique_ptr<Quendral::SvgIconButton> undoRedoButton;
    Quendral::CogButton settingsButton { "Settings" };
    std::unique_ptr<Quendral::SvgIconButton> helpButton;
    juce::TextButton bannerButton { "^" }, workspaceButton { "^" };

private:
    std::shared_ptr<Quendral::QuenMenuLookAndFeel> menuLookAndFeel;

public:
    Quendral::LeftClickButton<juce::TextButton> loadSampleButton { "LOAD SAMPLE" };
    Quendral::DualClickTextButton clearButton { "CLEAR" };
    juce::Label sampleNameLabel;
    Quendral::SampleWaveformPanel waveformPanel;
    std::array<std::unique_ptr<Quendral::LabeledSlider>, Quendral::EditorLayout::numKnobs> knobs;
    Quendral::ControlTabs controlTabs { processor.parameters, processor };
    juce::Label statusLabel, limitLabel;
    // Over the window's layout area; opened by LOAD and SAVE.
    Quendral::EditorPresetBrowser presetBrowser { *this, processor };

private:
    std::unique_ptr<juce::FileChooser> sampleChooser;
    std::unique_ptr<Quendral::HelpTooltipWindow> tooltipWindow;

public:
    // The tooltip window, once the Help button or a settings change has asked for it.
    Quendral::HelpTooltipWindow* getTooltipWindow() const noexcept { return tooltipWindow.get(); }
    // The settings panel, the manual and the learn banner over the window.
    Quendral::EditorOverlays* getOverlays() const noexcept { return overlays.get(); }
    Quendral::EasterEggOverlay* getEasterEgg() const noexcept { return easterEgg.get(); }

private:
    int redoIconTicks = 0;
    bool bannerCollapsed = false;
    float bannerAmount = 0.0f;
    bool workspaceExpanded = false;
    float workspaceAmount = 0.0f;
    Quendral::StatusLine statusLine;
    std::unique_ptr<Quendral::EditorOverlays> overlays;
    bool constructed = false;

    double now() const;
    void relayout();
    void installActions();
    void createOverlays();
    void createEasterEgg();
    void sliderValueChanged (juce::Slider*) override {}
    void sliderDragStarted (juce::Slider*) override;
    void openSampleChooser();
    void showLogoMenu (juce::Point<int> screenPosition);
    void endHeaderWalk();
    void tickHeaderWalk (double t);

    JUCE_DECLARE_WEAK_REFERENCEABLE (QuendralAudioProcessorEditor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuendralAudioProcessorEditor)
};
