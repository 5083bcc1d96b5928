#pragma once

#include "services/SystemLauncher.h"
#include "theme/MothDelayButton.h"
#include "theme/QuenMenuLookAndFeel.h"
#include "theme/ThemeManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace Quendral
{
class SvgIconButton;

// The interface page of the settings overlay. Every control writes through the shared theme manager
// and the page keeps no copy of a setting: it re-reads all of them on each notification, so two open
// pages (in two editors) always agree. Message thread only.
class UiSettingsPage : public juce::Component, public QuenTheme::Manager::Listener
{
public:
    class HueSlider;
    class PaletteButton;

    UiSettingsPage();
    ~UiSettingsPage() override;

    void uiSettingsChanged (bool coloursChanged) override;

    // Brings every text, toggle, slider mode and slider value in line with the settings.
    void refreshTexts();

    // The colour-profile menu of the LOAD button; only a status when there are no profiles.
    void showLoadMenu();

    // The LOAD menu's item ids: profiles 1..n in list order, the folder item after the last of them.
    static juce::PopupMenu buildLoadMenu (const juce::StringArray& profileNames);
    static int openFolderItemId (const juce::StringArray& profileNames) noexcept;
    void handleLoadMenuResult (int result, const juce::StringArray& profileNames);

    // SAVE: an existing profile is replaced only after a second SAVE of the same name.
    void saveProfile();

    void resized() override;
    void paint (juce::Graphics&) override;

    static constexpr int numSchemeButtons = QuenTheme::numPaletteSlots;
    static constexpr juce::uint32 designedAccent = 0xff65eaff;

    // Reached by tests and the settings panel; the page owns them all.
    juce::Label& getStatusLabel() noexcept { return statusLabel; }
    juce::TextEditor& getProfileNameEditor() noexcept { return profileNameEditor; }
    juce::TextButton& getOptionButton (int index) noexcept;
    juce::TextButton& getPresetRecallButton() noexcept { return presetRecallButton; }
    juce::TextButton& getSaveButton() noexcept { return saveButton; }
    juce::TextButton& getLoadButton() noexcept { return loadButton; }
    SvgIconButton& getRandomiseButton() noexcept { return *randomiseButton; }
    HueSlider& getHueSlider (int group) noexcept { return *hueSliders[(size_t) group]; }
    juce::Label& getSliderCaption (int group) noexcept { return sliderCaptions[(size_t) group]; }
    PaletteButton& getPaletteButton (int scheme) noexcept { return *paletteButtons[(size_t) scheme]; }
    juce::Rectangle<int> getColourPanel() const noexcept { return colourPanel; }

    // The option buttons in layout order: row 1 then row 2.
    enum OptionButton
    {
        liveOutputOption,
        staticLfoOption,
        layoutOption,
        scalingOption,
        mothDelayOption,
        smallLogoOption,
        randomiseAmountOption,
        collectSamplesOption,
        numOptionButtons
    };

    static const char* const statusNameMissing;
    static const char* const statusSaveFailed;
    static const char* const statusNoProfiles;

private:
    std::shared_ptr<QuenTheme::Manager> manager;
    // Every popup of the page draws with it, the name field's edit menu included.
    std::shared_ptr<QuenMenuLookAndFeel> menuLookAndFeel;
    std::array<bool, QuenTheme::numGroups> brightnessMode {};

    juce::Label titleLabel, introLabel, coloursTitle, coloursHint, schemesLabel, statusLabel;
    juce::TextButton liveOutputButton, layoutButton, staticLfoButton, scalingButton, presetRecallButton,
        saveButton, loadButton;
    MothDelayButton mothDelayButton;
    juce::TextButton smallLogoButton, randomiseAmountButton, collectSamplesButton;
    juce::TextEditor profileNameEditor;
    std::unique_ptr<SvgIconButton> randomiseButton;
    std::array<std::unique_ptr<HueSlider>, QuenTheme::numGroups> hueSliders;
    std::array<juce::Label, QuenTheme::numGroups> sliderCaptions;
    std::array<std::unique_ptr<PaletteButton>, numSchemeButtons> paletteButtons;
    juce::Rectangle<int> colourPanel;
    bool updating = false;

    // The cleaned name a SAVE found already taken; the next SAVE of it replaces the file.
    juce::String nameAwaitingReplace;
    SystemLauncher launcher;

    void buildControls();
    void setStatus (const juce::String& text);
    void randomise (bool keepBackground);
    void openProfilesFolder();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UiSettingsPage)
};
} // namespace Quendral
