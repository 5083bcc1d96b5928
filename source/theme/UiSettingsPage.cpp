/*
 * Shows the shared interface settings and lets the user change them, save and load colour
 * profiles, and pick colour schemes. Control handlers do not update the page themselves: they call
 * a setter on the manager, which notifies its listeners, and uiSettingsChanged then refreshes the
 * controls from the manager's settings. That way each open page shows the same state. The page
 * itself keeps only view state, such as which sliders are in brightness mode and which profile
 * name awaits a second SAVE.
 */
#include "theme/UiSettingsPage.h"

#include "theme/ColourProfiles.h"
#include "theme/HueSlider.h"
#include "theme/PaletteButton.h"
#include "theme/ThemedColours.h"
#include "theme/UiSettingsLayout.h"

#include "core/EmbeddedResources.h"
#include "editor/SvgIconButton.h"

namespace Quendral
{
const char* const UiSettingsPage::statusNameMissing = "ENTER A COLOUR PROFILE NAME BEFORE SAVING";
const char* const UiSettingsPage::statusSaveFailed = "THE COLOUR PROFILE COULD NOT BE SAVED";
const char* const UiSettingsPage::statusNoProfiles = "NO SAVED COLOUR PROFILES";

namespace
{
const juce::Colour dimWhite = juce::Colours::white.withAlpha (0.8f);

// Accent labels are registered with the theme and follow later changes; the others get a fixed
// colour that the theme leaves alone.
void setUpLabel (juce::Label& label, const juce::String& text, juce::Font font, bool accent)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (font);

    if (accent)
        QuenTheme::setThemedColour (label, juce::Label::textColourId,
                                    juce::Colour (UiSettingsPage::designedAccent));
    else
        label.setColour (juce::Label::textColourId, dimWhite);
}

} // namespace

UiSettingsPage::UiSettingsPage()
    : manager (QuenTheme::Manager::getShared()), menuLookAndFeel (QuenMenuLookAndFeel::getShared())
{
    // The controls must exist before the page becomes a listener, because a notification runs
    // refreshTexts, which dereferences every slider and palette button.
    buildControls();
    manager->listeners.add (this);
    refreshTexts();
}

UiSettingsPage::~UiSettingsPage()
{
    // The manager is shared and may outlive this page, so it must not be left holding a pointer to
    // it.
    manager->listeners.remove (this);
    // The editor lets go of the look-and-feel before the page gives up its share of it.
    profileNameEditor.setLookAndFeel (nullptr);
}

void UiSettingsPage::buildControls()
{
    setUpLabel (titleLabel, "USER INTERFACE", juce::Font (17.0f, juce::Font::bold), true);
    setUpLabel (introLabel,
                "These settings are shared by every Quendral and Quendral Orrin instance and are remembered "
                "between sessions.",
                juce::Font (12.5f), false);
    // Long text may be squeezed to three quarters of its width before it is cut short.
    introLabel.setMinimumHorizontalScale (0.75f);
    setUpLabel (coloursTitle, "COLOURS", juce::Font (15.0f, juce::Font::bold), true);
    setUpLabel (coloursHint,
                "Drag a slider to move a colour family through the spectrum. Right-click a slider for its "
                "brightness; double-click restores the default.",
                juce::Font (12.0f), false);
    coloursHint.setMinimumHorizontalScale (0.75f);
    setUpLabel (schemesLabel, "COLOUR SCHEMES", juce::Font (11.5f), false);
    schemesLabel.setMinimumHorizontalScale (0.75f);
    setUpLabel (statusLabel, {}, juce::Font (12.0f), true);
    statusLabel.setJustificationType (juce::Justification::centredRight);

    for (auto* label : { &titleLabel, &introLabel, &coloursTitle, &coloursHint, &schemesLabel, &statusLabel })
        addAndMakeVisible (*label);

    liveOutputButton.setTooltip (
        "Click to choose which pages show their LIVE OUTPUT display: both, LFO hidden, "
        "Wander hidden, or both hidden.");
    liveOutputButton.onClick = [this]
    {
        const auto& s = manager->settings;
        // The two flags form a number from 0 to 3: LFO hidden adds 1, Wander hidden adds 2.
        // Clicking goes from both shown to LFO hidden, Wander hidden, both hidden, and round
        // again.
        const int state = (s.hideLfoLiveOutput ? 1 : 0) + (s.hideWanderLiveOutput ? 2 : 0);
        // Worked out before either setter runs, because s refers to the live settings and the
        // first setter may change them.
        const int next = (state + 1) % 4;
        manager->setHideLfoLiveOutput (next == 1 || next == 3);
        manager->setHideWanderLiveOutput (next == 2 || next == 3);
    };

    layoutButton.setTooltip (
        "COMPACT puts the modulation matrix at the bottom of the LFO and Wander pages; "
        "RELAXED gives those pages the full height (the matrix stays on its MATRIX tab).");
    layoutButton.onClick = [this]
    { manager->setRelaxedSourceLayout (!manager->settings.relaxedSourceLayout); };

    staticLfoButton.setButtonText ("STATIC LFO DISPLAYS");
    // The button flips its own state before onClick runs, so the handler reads the new state and
    // passes it on. The other toggle buttons on this page work the same way.
    staticLfoButton.setClickingTogglesState (true);
    staticLfoButton.setTooltip (
        "LFO waveform displays draw the LFO's shape instead of following its live output.");
    staticLfoButton.onClick = [this] { manager->setStaticLfoDisplays (staticLfoButton.getToggleState()); };

    scalingButton.setTooltip ("Click to change how the window resizes. COMPACT and RELAXED zoom the whole "
                              "interface; CLASSIC reflows the panels into the window (Quendral's original "
                              "behaviour).");
    // Steps 0, 1, 2 and back to 0, which matches the names given by scalingModeName.
    scalingButton.onClick = [this] { manager->setScalingMode ((manager->settings.scalingMode + 1) % 3); };

    presetRecallButton.setButtonText ("PRESET RECALL");
    presetRecallButton.setClickingTogglesState (true);
    presetRecallButton.setTooltip ("PRESET RECALL: when on, the current colours are saved in presets and "
                                   "projects, and are applied again when those are loaded.");
    presetRecallButton.onClick = [this]
    { manager->setColourPresetRecall (presetRecallButton.getToggleState()); };

    saveButton.setButtonText ("SAVE");
    saveButton.setTooltip ("Save the current colours as a colour profile (.qdcolours) using the name in the "
                           "field.");
    saveButton.onClick = [this] { saveProfile(); };

    loadButton.setButtonText ("LOAD");
    loadButton.setTooltip ("Load a saved colour profile.");
    loadButton.onClick = [this] { showLoadMenu(); };

    mothDelayButton.setTooltip ("How long the stillness must last.");
    // The stored number is not in order of length: clicking from 0 runs through 3 minutes, 7
    // minutes, OFF, 1 minute and 30 seconds.
    mothDelayButton.onClick = [this] { manager->setMothDelay ((manager->settings.mothDelay + 1) % 5); };

    smallLogoButton.setButtonText ("SMALL LOGO");
    smallLogoButton.setClickingTogglesState (true);
    smallLogoButton.setTooltip ("Keep the logo banner small and hide its collapse arrow.");
    smallLogoButton.onClick = [this] { manager->setSmallLogo (smallLogoButton.getToggleState()); };

    randomiseAmountButton.setTooltip (
        "How far a right-click on a section header (Engine, Filter, LFO, Matrix "
        "...) moves the settings towards random values: MILD nudges, MEDIUM "
        "varies, WILD replaces.");
    // From the default of 2, WILD, the first click wraps round to 0, MILD.
    randomiseAmountButton.onClick = [this]
    { manager->setRandomiseAmount ((manager->settings.randomiseAmount + 1) % 3); };

    collectSamplesButton.setButtonText ("COLLECT SAMPLES");
    collectSamplesButton.setClickingTogglesState (true);
    collectSamplesButton.setTooltip (
        "When saving a preset, copy samples from outside the Quendral folders into "
        "Documents / Talvenmirrowick Audio / Quendral / Samples, so the preset "
        "keeps working if the originals move.");
    collectSamplesButton.onClick = [this]
    { manager->setCollectSamples (collectSamplesButton.getToggleState()); };

    // The cast gives all pointers in the braced list one type, without which the loop could not
    // deduce it.
    for (auto* button :
         { &liveOutputButton, &layoutButton, &staticLfoButton, &scalingButton, &presetRecallButton,
           &saveButton, &loadButton, static_cast<juce::TextButton*> (&mothDelayButton), &smallLogoButton,
           &randomiseAmountButton, &collectSamplesButton })
        addAndMakeVisible (*button);

    profileNameEditor.setTextToShowWhenEmpty ("Colour profile name", juce::Colour (0xff778e9f));
    profileNameEditor.setTooltip (
        "Name used by SAVE. Profiles are stored in Documents / Talvenmirrowick Audio / "
        "Quendral / Colour Presets / Vanta");
    // These are designed colours, sorted by classifyColour. The dark fill follows the background
    // group and the outline, with a hue near 194 degrees, follows cyan. The pale text has a
    // saturation of about 0.17, below the 0.25 limit, so it stays as it is.
    QuenTheme::setThemedColour (profileNameEditor, juce::TextEditor::backgroundColourId,
                                juce::Colour (0xff111a2f));
    QuenTheme::setThemedColour (profileNameEditor, juce::TextEditor::textColourId, juce::Colour (0xffd4faff));
    QuenTheme::setThemedColour (profileNameEditor, juce::TextEditor::outlineColourId,
                                juce::Colour (0xff4396ae));
    // A confirmation belongs to the name it was asked for, so any edit to the name withdraws it.
    profileNameEditor.onTextChange = [this] { nameAwaitingReplace.clear(); };
    profileNameEditor.setLookAndFeel (menuLookAndFeel.get());
    addAndMakeVisible (profileNameEditor);

    const auto dice = findEmbeddedResource ("dice_2.svg");
    randomiseButton = std::make_unique<SvgIconButton> ("Randomise colours", dice.data, dice.size);
    randomiseButton->onClick = [this] { randomise (false); };
    randomiseButton->onRightClick = [this] { randomise (true); };
    randomiseButton->setTooltip (
        "Left-click randomises every colour slider. Right-click randomises the elements "
        "and keeps the background.");
    addAndMakeVisible (*randomiseButton);

    // Every group gets a slider, even amber, which is only hidden. The arrays can then be indexed
    // by group without null checks in refreshTexts and resized.
    for (int group = 0; group < QuenTheme::numGroups; ++group)
    {
        auto& slider = hueSliders[(size_t) group];
        slider = std::make_unique<HueSlider> (group);
        slider->onValueChange = [this, group]
        {
            // While refreshTexts is setting up the sliders, a change callback would write a
            // displayed value back to the manager as if the user had dragged it.
            if (updating)
                return;

            const auto& s = *hueSliders[(size_t) group];
            // The same slider edits either value, so its mode decides whether the number is a
            // factor or a hue in degrees.
            if (s.isBrightnessMode())
                manager->setBrightness (group, (float) s.getValue());
            else
                manager->setHue (group, (float) s.getValue());
        };
        slider->onModeChanged = [this, group]
        {
            // The page keeps its own copy of the mode, because refreshTexts sets the sliders from
            // it and randomise passes it to the manager.
            brightnessMode[(size_t) group] = hueSliders[(size_t) group]->isBrightnessMode();
            refreshTexts();
        };

        auto& caption = sliderCaptions[(size_t) group];
        caption.setFont (juce::Font (12.0f, juce::Font::bold));
        caption.setColour (juce::Label::textColourId, juce::Colours::white.withAlpha (0.9f));

        // Added without being shown, so that the group alone decides visibility just below.
        addChildComponent (*slider);
        addChildComponent (caption);
        slider->setVisible (QuenTheme::isGroupAdjustable (group));
        caption.setVisible (QuenTheme::isGroupAdjustable (group));
    }

    for (int scheme = 0; scheme < numSchemeButtons; ++scheme)
    {
        auto& button = paletteButtons[(size_t) scheme];
        button = std::make_unique<PaletteButton> (*manager, scheme);
        // Messages from the scheme buttons go through setStatus, so they also withdraw a pending
        // replace.
        button->onStatus = [this] (const juce::String& text) { setStatus (text); };
        addAndMakeVisible (*button);
    }
}

// The order here is the order on screen, the first four in the upper row, because resized pairs it
// with the layout's rectangles by index. An index outside the range is clamped, so 9 gives the
// last button.
juce::TextButton& UiSettingsPage::getOptionButton (int index) noexcept
{
    juce::TextButton* const buttons[numOptionButtons] = { &liveOutputButton,      &staticLfoButton,
                                                          &layoutButton,          &scalingButton,
                                                          &mothDelayButton,       &smallLogoButton,
                                                          &randomiseAmountButton, &collectSamplesButton };
    return *buttons[juce::jlimit (0, numOptionButtons - 1, index)];
}

// The flag is ignored because the refresh covers colours and all other settings alike.
void UiSettingsPage::uiSettingsChanged (bool)
{
    refreshTexts();
}

// Brings every control into line with the manager's settings. It reads only the settings and the
// page's own brightness modes, so it can be run at any time once the controls exist.
void UiSettingsPage::refreshTexts()
{
    // Restores the previous value on every way out, so a nested refresh does not lift the guard of
    // the outer one.
    const juce::ScopedValueSetter<bool> refreshing (updating, true);
    const auto& s = manager->settings;

    if (s.hideLfoLiveOutput && s.hideWanderLiveOutput)
        liveOutputButton.setButtonText ("HIDE LFO & WANDER LIVE OUTPUT");
    else if (s.hideLfoLiveOutput)
        liveOutputButton.setButtonText ("HIDE LFO LIVE OUTPUT");
    else if (s.hideWanderLiveOutput)
        liveOutputButton.setButtonText ("HIDE WANDER LIVE OUTPUT");
    else
        liveOutputButton.setButtonText ("SHOW LFO & WANDER LIVE OUTPUT");

    layoutButton.setButtonText (s.relaxedSourceLayout ? "LFO & WANDER RELAXED LAYOUT"
                                                      : "LFO & WANDER COMPACT LAYOUT");
    // Silent updates keep a refresh from being taken for a click, which would call the setters
    // again.
    staticLfoButton.setToggleState (s.staticLfoDisplays, juce::dontSendNotification);
    scalingButton.setButtonText (QuenTheme::scalingModeName (s.scalingMode));
    mothDelayButton.setButtonText (QuenTheme::mothDelayName (s.mothDelay));
    smallLogoButton.setToggleState (s.smallLogo, juce::dontSendNotification);
    randomiseAmountButton.setButtonText (QuenTheme::randomiseAmountName (s.randomiseAmount));
    collectSamplesButton.setToggleState (s.collectSamples, juce::dontSendNotification);
    presetRecallButton.setToggleState (s.colourPresetRecall, juce::dontSendNotification);

    for (int group = 0; group < QuenTheme::numGroups; ++group)
    {
        auto& slider = *hueSliders[(size_t) group];
        const bool brightness = brightnessMode[(size_t) group];
        const float factor = s.brightness[(size_t) group];

        // The mode comes first and the value last, since the value's meaning depends on it: 194 is
        // a hue in degrees, 1.25 is a brightness factor.
        slider.setBrightnessMode (brightness);
        slider.configure();
        slider.setStoredHue (s.hue[(size_t) group]);
        slider.setValue (brightness ? factor : s.hue[(size_t) group], juce::dontSendNotification);

        auto caption = QuenTheme::groupName (group);
        // The factor is shown as a percentage, so 1.25 reads as "BRIGHTNESS 125%".
        if (brightness)
            caption << "  BRIGHTNESS " << juce::roundToInt (factor * 100.0f) << "%";
        sliderCaptions[(size_t) group].setText (caption, juce::dontSendNotification);
        slider.repaint();
    }

    for (auto& button : paletteButtons)
    {
        // A change of colours can alter which scheme is the current one, so every button is
        // brought up to date, not just one.
        button->refreshTooltip();
        button->repaint();
    }

    // The panel behind the controls is painted in themed colours, so it has to be drawn again too.
    repaint();
}

void UiSettingsPage::setStatus (const juce::String& text)
{
    // Any new message replaces the question about overwriting a profile, so the pending answer
    // goes with it. A caller that wants to ask must set the name after this call.
    nameAwaitingReplace.clear();
    statusLabel.setText (text, juce::dontSendNotification);
}

void UiSettingsPage::randomise (bool keepBackground)
{
    // Groups shown as brightness sliders keep their hue and get a new factor instead.
    manager->randomiseColours (brightnessMode, keepBackground);
    setStatus (keepBackground ? "ELEMENT COLOURS RANDOMISED" : "COLOURS RANDOMISED");
}

// Saving over an existing profile takes two presses. The first finds the file, asks and remembers
// the name; the second, with the same name and no other message in between, replaces it.
void UiSettingsPage::saveProfile()
{
    const auto typed = profileNameEditor.getText().trim();

    if (typed.isEmpty())
    {
        setStatus (statusNameMissing);
        return;
    }

    // The file carries the cleaned name, so that is the name the profile is reported and listed under.
    const auto name = QuenTheme::sanitiseProfileName (typed);
    // The empty check matters because nameAwaitingReplace is empty when nothing is pending, and
    // two empty names would otherwise count as a confirmation.
    const bool replace = name.isNotEmpty() && name == nameAwaitingReplace;

    if (name.isNotEmpty() && !replace && QuenTheme::colourProfileExists (name))
    {
        setStatus ("A COLOUR PROFILE NAMED " + name + " EXISTS: PRESS SAVE AGAIN TO REPLACE IT");
        // Must follow setStatus, which clears this field; in the other order a second press would
        // just ask again.
        nameAwaitingReplace = name;
        return;
    }

    // If the profile appeared since the check above, replace is still false and the manager
    // refuses to overwrite it.
    const auto result = manager->saveColourProfile (name, replace);
    setStatus (result.wasOk() ? "SAVED COLOUR PROFILE: " + name : juce::String (statusSaveFailed));
}

int UiSettingsPage::openFolderItemId (const juce::StringArray& profileNames) noexcept
{
    // Profiles use the IDs from 1 to their count, so the folder item takes the next one: with
    // three profiles it is 4.
    return profileNames.size() + 1;
}

juce::PopupMenu UiSettingsPage::buildLoadMenu (const juce::StringArray& profileNames)
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("LOAD COLOUR PROFILE");

    // IDs start at 1 because a menu closed without a choice reports 0.
    for (int i = 0; i < profileNames.size(); ++i)
        menu.addItem (i + 1, profileNames[i]);

    menu.addSeparator();
    menu.addItem (openFolderItemId (profileNames), "Open the Colour Presets folder");
    return menu;
}

void UiSettingsPage::showLoadMenu()
{
    // This one list builds the menu and is copied into its callback, so the chosen ID still points
    // to the right name if the folder changes while the menu is open.
    const auto names = QuenTheme::listColourProfiles();

    if (names.isEmpty())
    {
        setStatus (statusNoProfiles);
        return;
    }

    auto menu = buildLoadMenu (names);
    menu.setLookAndFeel (menuLookAndFeel.get());

    // The callback keeps the look-and-feel alive for as long as the menu can draw with it.
    menu.showMenuAsync (
        popupMenuOptionsFor (loadButton.getScreenBounds().getBottomLeft()).withTargetComponent (&loadButton),
        [page = juce::Component::SafePointer<UiSettingsPage> (this), names,
         lookAndFeel = menuLookAndFeel] (int result)
        {
            // The menu is asynchronous and the page may be closed before the user chooses; the
            // safe pointer is then null and the choice is dropped.
            if (page != nullptr)
                page->handleLoadMenuResult (result, names);
        });
}

void UiSettingsPage::handleLoadMenuResult (int result, const juce::StringArray& profileNames)
{
    if (result <= 0)
        return;

    // Compared before the range check below, which would reject this ID because it is one past the
    // last profile.
    if (result == openFolderItemId (profileNames))
    {
        openProfilesFolder();
        return;
    }

    if (result > profileNames.size())
        return;

    // IDs count from 1 and the list from 0.
    const auto& name = profileNames[result - 1];

    if (manager->loadColourProfile (name).wasOk())
    {
        // The loaded name goes into the field, so SAVE offers to update that same profile. As it
        // already exists, the usual question about replacing it still comes first.
        profileNameEditor.setText (name, juce::dontSendNotification);
        setStatus ("LOADED COLOUR PROFILE: " + name);
    }
    else
    {
        setStatus ("COULD NOT READ " + name);
    }
}

void UiSettingsPage::openProfilesFolder()
{
    const auto folder = QuenTheme::colourPresetsFolder();

    // Only a failure is reported; on success the status line stays as it was.
    if (!launcher.openFolder (folder))
        setStatus ("THE COLOUR PRESETS FOLDER COULD NOT BE OPENED");
}

// Copies the computed rectangles onto the controls, so it needs everything that buildControls
// creates.
void UiSettingsPage::resized()
{
    const auto layout = layoutUiSettingsPage (getWidth(), getHeight());

    titleLabel.setBounds (layout.title);
    introLabel.setBounds (layout.intro);

    for (int i = 0; i < numOptionButtons; ++i)
        getOptionButton (i).setBounds (layout.optionButtons[(size_t) i]);

    // Kept for paint, which draws the panel that has no component of its own.
    colourPanel = layout.colourPanel;
    randomiseButton->setBounds (layout.randomiseButton);
    loadButton.setBounds (layout.loadButton);
    saveButton.setBounds (layout.saveButton);
    profileNameEditor.setBounds (layout.profileNameEditor);
    presetRecallButton.setBounds (layout.presetRecallButton);
    coloursTitle.setBounds (layout.coloursTitle);
    coloursHint.setBounds (layout.coloursHint);
    statusLabel.setBounds (layout.statusLabel);
    schemesLabel.setBounds (layout.schemesLabel);

    for (int group = 0; group < QuenTheme::numGroups; ++group)
    {
        // Amber receives empty rectangles, which suits its hidden slider and caption.
        hueSliders[(size_t) group]->setBounds (layout.sliders[(size_t) group]);
        sliderCaptions[(size_t) group].setBounds (layout.sliderCaptions[(size_t) group]);
    }

    for (int scheme = 0; scheme < numSchemeButtons; ++scheme)
        paletteButtons[(size_t) scheme]->setBounds (layout.schemeButtons[(size_t) scheme]);
}

void UiSettingsPage::paint (juce::Graphics& g)
{
    const auto panel = colourPanel.toFloat();
    // Remapped on every paint rather than stored, so a repaint is enough to follow the theme. This
    // dark fill belongs to the background group.
    g.setColour (QuenTheme::remapColour (juce::Colour (0xff070a14)));
    g.fillRoundedRectangle (panel, 6.0f);
    // At a hue of about 214 degrees the border follows cyan. The transparency is added after
    // remapping and is not affected by the theme.
    g.setColour (QuenTheme::remapColour (juce::Colour (0xff365d8f)).withAlpha (0.8f));
    // The half-pixel inset keeps the one-pixel line wholly inside the filled panel.
    g.drawRoundedRectangle (panel.reduced (0.5f), 6.0f, 1.0f);
}
} // namespace Quendral
