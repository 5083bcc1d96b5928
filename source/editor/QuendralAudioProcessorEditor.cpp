/*
 * Builds and runs the plug-in's main window. The constructor creates the controls, applies the
 * stored size and finally starts a ticker, whose callback drives the banner and workspace
 * animations, the status texts, the disco colours, the logo shake and the header-knob walk. Button
 * handlers for the animated parts just set a target, and the ticker moves the drawn amount towards
 * it and lays the window out again. Geometry is worked out in unscaled layout units, and a
 * transform on the children brings them to window size. Theme changes come in through
 * uiSettingsChanged, sample changes through changeListenerCallback.
 */
#include "editor/QuendralAudioProcessorEditor.h"

#include "editor/SampleChooser.h"

#include "core/EmbeddedResources.h"
#include "core/ParameterEdits.h"
#include "core/QuendralAudioProcessor.h"
#include "services/AboutText.h"
#include "theme/PinnedFont.h"
#include "theme/ThemedColours.h"

namespace
{
// One header knob: what it is called, which parameter it edits and where modulation reaches it.
struct HeaderKnob
{
    const char* caption;
    const char* parameterId;
    Quendral::ModulationDestination destination; // 0: none
};

// A row's position is the knob's index in knobs and in the layout's knob rectangles, so the order
// matters beyond looks. The constructor addresses RELOOP as knobs[7]; a row inserted before it
// would hand that tooltip to another control.
const HeaderKnob headerKnobs[] = {
    { "COARSE", "layer1.pitch.coarse", 23 }, { "FINE", "layer1.pitch.fine", 24 },
    { "ATTACK", "layer1.amp.attack", 0 },    { "RELEASE", "layer1.amp.release", 0 },
    { "LAYER", "layer1.output.gain", 25 },   { "PAN", "layer1.output.pan", 26 },
    { "WIDTH", "layer1.output.width", 27 },  { "RELOOP", "layer1.sample.reloop", 0 },
    { "MASTER", "global.outputGain", 0 },
};

constexpr juce::uint32 windowColour = 0xff04060e;
constexpr juce::uint32 statusColour = Quendral::StatusLine::statusColour;
constexpr int modulationTab = Quendral::ControlTabs::modulationIndex;

Quendral::EmbeddedResource resource (const char* name)
{
    return Quendral::findEmbeddedResource (name);
}

// Moves value by at most maxStep and lands on the target once it is nearer than that, so an
// animation cannot overshoot. From 0.96 towards 1 with a step of 0.12, the remaining 0.04 is
// within the limit and the result is 1.
float stepToward (float value, float target, float maxStep)
{
    return value + juce::jlimit (-maxStep, maxStep, target - value);
}

// An empty file has an empty name, and then the fallback is returned.
juce::String withoutExtension (const juce::File& file, const juce::String& fallback)
{
    const auto name = file.getFileNameWithoutExtension();
    return name.isNotEmpty() ? name : fallback;
}
} // namespace

//==============================================================================
QuendralAudioProcessorEditor::QuendralAudioProcessorEditor (QuendralAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      clock ([] { return juce::Time::getMillisecondCounterHiRes() / 1000.0; }), processor (p),
      theme (QuenTheme::Manager::getShared()), waveformPanel (p.parameters, p)
{
    // When the resource is not found, bannerImage stays invalid: logoBounds then works with a 0 by
    // 0 image and paint skips the logo.
    const auto banner = resource ("QuendralBanner.png");
    if (banner.isValid())
        bannerImage = juce::ImageCache::getFromMemory (banner.data, banner.size);

    menuLookAndFeel = Quendral::QuenMenuLookAndFeel::getShared();
    for (size_t i = 0; i < knobs.size(); ++i)
        knobs[i] = std::make_unique<Quendral::LabeledSlider> (p.parameters, headerKnobs[i].parameterId,
                                                              headerKnobs[i].caption);

    Quendral::pinDefaultTypeface (lookAndFeel);
    setLookAndFeel (&lookAndFeel);

    const auto undoIcon = resource ("undo_left_square.svg"),
               redoIcon = resource ("undo_right_round_square.svg");
    undoRedoButton = std::make_unique<Quendral::SvgIconButton> ("Undo / Redo", undoIcon.data, undoIcon.size);
    undoRedoButton->setAlternateIcon (redoIcon.data, redoIcon.size);
    undoRedoButton->iconScale = 0.82f;

    const auto helpIcon = resource ("help_question_active.svg"),
               helpOnIcon = resource ("help_question_normal.svg");
    helpButton = std::make_unique<Quendral::SvgIconButton> ("Help", helpIcon.data, helpIcon.size);
    helpButton->setAlternateIcon (helpOnIcon.data, helpOnIcon.size);
    helpButton->drawsOwnBackground = true;
    helpButton->iconScale = 0.8f;

    // The stored size is read before anything can lay the window out; layout and size storage wait
    // until construction has finished (see resized).
    processor.restoreEditorSize();
    // Copied into locals because the asynchronous call below runs later. By then the relayout at
    // the end of this constructor has written the current size into the processor, which may
    // differ from the stored one.
    const auto storedWidth = processor.editorWidth, storedHeight = processor.editorHeight;
    setResizable (true, true);
    // Provisional limits: applyScalingMode below replaces them with those of the chosen scaling
    // mode.
    setResizeLimits (980, 750, 3200, 2160);
    setSize (storedWidth, storedHeight);

    // Hosts place the window after construction; the stored size is applied again once they have.
    juce::Component::SafePointer<QuendralAudioProcessorEditor> safeThis (this);
    juce::MessageManager::callAsync (
        [safeThis, storedWidth, storedHeight]
        {
            // The window may be closed before the message is delivered; the pointer is then null
            // and nothing happens. Otherwise the scaling mode is applied after the size, so a mode
            // with a fixed aspect can correct the stored size.
            if (auto* editor = safeThis.getComponent())
            {
                editor->setSize (storedWidth, storedHeight);
                editor->applyScalingMode();
            }
        });

    for (auto* c : std::initializer_list<juce::Component*> {
             &loadButton, &saveButton, &initButton, undoRedoButton.get(), &settingsButton, helpButton.get(),
             &bannerButton, &loadSampleButton, &clearButton, &sampleNameLabel, &waveformPanel })
        addAndMakeVisible (c);
    for (auto& knob : knobs)
        addAndMakeVisible (*knob);
    addAndMakeVisible (controlTabs);
    // Added hidden, since timerCallback shows it while the Modulation tab is selected.
    addChildComponent (workspaceButton);
    addAndMakeVisible (statusLabel);
    addAndMakeVisible (limitLabel);

    auto styleLabel = [] (juce::Label& label, juce::uint32 colour, float height, juce::Justification j)
    {
        QuenTheme::setThemedColour (label, juce::Label::textColourId, juce::Colour (colour));
        label.setFont (juce::Font (height));
        label.setJustificationType (j);
        // The labels let the mouse through, so clicks and hovering reach whatever lies beneath
        // them.
        label.setInterceptsMouseClicks (false, false);
    };
    styleLabel (sampleNameLabel, 0xffd9ebff, 15.0f, juce::Justification::centredLeft);
    styleLabel (statusLabel, statusColour, 13.0f, juce::Justification::centredLeft);
    styleLabel (limitLabel, statusColour, 13.0f, juce::Justification::centredRight);

    theme->listeners.add (this);
    // uiSettingsChanged compares the setting with this copy, so a change of some other setting
    // does not run applyScalingMode again.
    appliedScalingMode = theme->settings.scalingMode;
    applyScalingMode();

    loadButton.setTooltip (
        "Open the preset browser. Click a preset to hear it; LOAD keeps it, CANCEL goes back.");
    saveButton.setTooltip ("Save the current state as a user preset.");
    initButton.setTooltip (
        "Left-click returns the complete plugin to Init. Right-click returns to Init while "
        "retaining the currently loaded sample.");
    undoRedoButton->setTooltip ("Left-click Undo. Right-click Redo.");
    settingsButton.setTooltip (
        "SETTINGS. Opens the Settings panel: MIDI mapping, updates, the user manual and About.");
    helpButton->setTooltip (
        "HELP. Left-click turns expanded tooltips on or off: a fuller description pops up when the "
        "mouse rests on a control (the short hint is always in the status bar). Right-click opens "
        "the Quendral user manual (also in Settings > HELP).");
    bannerButton.setName ("Collapse or expand the Quendral banner");
    bannerButton.setTooltip ("Collapse or expand the Quendral logo banner.");
    workspaceButton.setName ("Expand the Modulation workspace");
    workspaceButton.setTooltip (
        "Expand or contract the Modulation workspace by animating the sample waveform out of "
        "the way. Layer controls remain visible.");
    loadSampleButton.setTooltip ("Load a WAV, AIFF or FLAC source sample.");
    clearButton.setTooltip ("Clear the currently loaded sample.");
    knobs[7]->slider.setTooltip (
        "RELOOP. Controls the loop-boundary crossfade length. 0 keeps the 5 ms default; 1 "
        "crossfades 70% of the loop. This control is intentionally excluded from randomisation "
        "and modulation.");
    // Knobs with destination 0, which are ATTACK, RELEASE, RELOOP and MASTER, get no modulation
    // destination.
    for (size_t i = 0; i < knobs.size(); ++i)
        if (headerKnobs[i].destination != 0)
            knobs[i]->setModulationDestination (&processor, headerKnobs[i].destination);
    installActions();

    processor.addChangeListener (this);
    // The listener hears of later changes, so a sample that was loaded before the window opened
    // has to be fetched here.
    refreshSample();
    applySmallLogoSetting();
    // The overlays and the easter egg must both exist before the relayout below, because resized
    // places the egg directly behind the overlays' settings panel.
    createOverlays();
    createEasterEgg();
    // Added after the knobs' own bindings, so it hears of a drag before they open their gesture.
    for (auto& knob : knobs)
        knob->slider.addListener (this);

    // Until this is set, resized returns at once, so the relayout that follows is the first one to
    // position the controls. The ticker starts after it, and its first tick therefore finds a
    // complete and laid-out window.
    constructed = true;
    relayout();
    ticker = std::make_unique<Quendral::SharedTicker> (timerHz, [this] { timerCallback(); });
}

QuendralAudioProcessorEditor::~QuendralAudioProcessorEditor()
{
    // The ticker goes first because its callback captures this editor and touches the parts that
    // are taken down next.
    ticker.reset();
    for (auto& knob : knobs)
        knob->slider.removeListener (this);
    processor.setEditorSize (getWidth(), getHeight());
    processor.saveEditorSize();
    theme->listeners.remove (this);
    processor.removeChangeListener (this);
    // A walk may still be running. Ending it closes its open gestures, which the host would
    // otherwise see begin but not end, and drops its undo step while the processor's parameters
    // are still there.
    endHeaderWalk();
    // If this editor holds the colour animation, it gives it up and tells the remaining listeners
    // to go back to the plain theme colours. It has already left the listener list above, so the
    // notification does not come back to an editor in destruction.
    if (discoColoursActive)
    {
        QuenTheme::releaseColourAnimation (this);
        discoColoursActive = false;
        theme->notifyListeners (true);
    }
    // JUCE requires that no component still refers to a look-and-feel when that object is
    // destroyed, and lookAndFeel goes with this editor.
    setLookAndFeel (nullptr);
}

//==============================================================================
void QuendralAudioProcessorEditor::installActions()
{
    juce::Component::SafePointer<QuendralAudioProcessorEditor> safeThis (this);

    // The first argument separates the two clicks: true keeps the loaded sample, false resets it
    // with the rest.
    initButton.onClick = [this] { processor.loadInitPreset (false, true); };
    initButton.onRightClick = [this] { processor.loadInitPreset (true, true); };

    undoRedoButton->onClick = [this]
    {
        // An undo that follows a redo closely would still show the redo icon, so the toggle is
        // cleared here without waiting for its countdown.
        undoRedoButton->setToggleState (false, juce::dontSendNotification);
        processor.undo();
    };
    undoRedoButton->onRightClick = [this]
    {
        processor.redo();
        undoRedoButton->setToggleState (true, juce::dontSendNotification);
        // The redo icon stays for six ticks: timerCallback counts this down and clears the toggle
        // on the tick that reaches 0. Another redo in that time starts the count again.
        redoIconTicks = 6;
    };

    helpButton->onClick = [this]
    {
        // The toggle state is itself the help setting. The tooltip window reads it through a
        // callback, so no second flag has to be kept in step.
        helpButton->setToggleState (!helpButton->getToggleState(), juce::dontSendNotification);
        updateTooltipWindow();
    };

    bannerButton.onClick = [this] { setBannerCollapsed (!bannerCollapsed); };
    workspaceButton.onClick = [this]
    {
        // This changes the target and the button's texts. The movement itself comes from
        // timerCallback, which steps workspaceAmount and lays out again.
        workspaceExpanded = !workspaceExpanded;
        workspaceButton.setButtonText (workspaceExpanded ? "v" : "^");
        workspaceButton.setName (workspaceExpanded ? "Contract the Modulation workspace"
                                                   : "Expand the Modulation workspace");
    };

    loadSampleButton.onClick = [this] { openSampleChooser(); };
    clearButton.onClick = [this]
    {
        // Clearing the sample also ends disco mode. The colours are released here and now instead
        // of on the next tick, and the sample is then cleared in either case.
        if (processor.discoMode.load())
        {
            processor.discoMode = false;
            statusLine.startDiscoMessage();
            updateDiscoColours();
        }
        processor.clearSampleWithUndo();
    };
    clearButton.onRightClick = [this]
    {
        // Left to the ticker: its next updateDiscoColours call sees the new mode and claims or
        // releases the colours.
        processor.discoMode = !processor.discoMode.load();
        statusLine.startDiscoMessage();
    };

    waveformPanel.onFileDropped = [this] (const juce::File& file) { processor.loadSampleAsync (file, {}); };
}

void QuendralAudioProcessorEditor::openSampleChooser()
{
    Quendral::launchSampleChooser (sampleChooser, processor, this);
}

void QuendralAudioProcessorEditor::showLogoMenu (juce::Point<int> screenPosition)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (menuLookAndFeel.get());
    menu.addSectionHeader ("Randomise the whole plug-in");
    menu.addColouredItem (1, "Mild  -  small nudges", QuenTheme::remapColour (juce::Colour (0xff57d8ff)));
    menu.addColouredItem (2, "Medium  -  noticeable changes",
                          QuenTheme::remapColour (juce::Colour (0xff9d78ff)));
    menu.addColouredItem (3, "Wild  -  anything goes", QuenTheme::remapColour (juce::Colour (0xffff55db)));

    juce::Component::SafePointer<QuendralAudioProcessorEditor> safeThis (this);
    // The menu returns at once and reports later, by when the editor may be gone, hence the safe
    // pointer. JUCE reports 0 for a menu dismissed without a choice, which the range test drops.
    // Item ids 1 to 3 become strengths 0 to 2, so "Wild" passes 2.
    menu.showMenuAsync (Quendral::popupMenuOptionsFor (screenPosition),
                        [safeThis] (int result)
                        {
                            if (auto* editor = safeThis.getComponent())
                                if (result >= 1 && result <= 3)
                                    editor->processor.mutateAllParameters (result - 1);
                        });
}

//==============================================================================
QuendralMidi::Manager& QuendralAudioProcessorEditor::getMidiManager()
{
    return processor.midiManager;
}

void QuendralAudioProcessorEditor::handleLearnClick (const juce::String& parameterId,
                                                     juce::Component& control)
{
    // The overlays are created late in the constructor; until then there is no learn controller to
    // receive the click.
    if (overlays != nullptr)
        overlays->getLearnController().handleRightClick (parameterId, &control);
}

// The overlays receive the processor's MIDI manager and update service by address, together with a
// callback that captures this editor, so these have to live as long as the overlays. The SETTINGS
// click and the HELP right-click are bound here and not in installActions because their handlers
// use overlays without a null check.
void QuendralAudioProcessorEditor::createOverlays()
{
    Quendral::EditorOverlays::Setup setup;
    setup.productName = "Quendral";
    setup.manualFileName = "Quendral-Vanta-User-Manual.html";
    setup.aboutText = Quendral::aboutStoryText();
    setup.midiManager = &processor.midiManager;
    setup.updateService = &processor.updateService;
    setup.autoCcIds = [] { return Quendral::AutoCcIds::standard(); };
    setup.autoCcDescription = Quendral::autoCcDescription;
    setup.onManualStatus = [this] (const juce::String& text) { processor.setStatusText (text); };
    overlays = std::make_unique<Quendral::EditorOverlays> (*this, setup);
    overlays->attach();

    settingsButton.onClick = [this] { overlays->showSettings ({}); };
    helpButton->onRightClick = [this] { overlays->showManual(); };
}

// The overlay sees the editor through these hooks alone and asks for the current state when it
// needs it, so the hooks read live values and keep no copies. They capture this editor, which
// therefore has to outlive the overlay's use of them.
void QuendralAudioProcessorEditor::createEasterEgg()
{
    using Overlay = Quendral::EasterEggOverlay;
    Overlay::Hooks hooks;
    // The overlay works in window pixels, while logoBounds gives layout units. At a scale of 1.5,
    // a logo 200 units wide is reported as 300 pixels, and fractions are rounded outwards so that
    // the whole logo is covered.
    hooks.logoBounds = [this]
    { return (logoBounds().toFloat() * uiScale.scale).getSmallestIntegerContainer(); };
    hooks.waveformPanel = [this] { return &waveformPanel; };
    hooks.randomiseCount = [this] { return processor.randomiseCounter.load (std::memory_order_relaxed); };
    hooks.isEditorOverlayOpen = [this] { return overlays != nullptr && overlays->isOpen(); };
    // Scenes are chosen by the tab's displayed name, so a renamed tab falls through to None until
    // its string is changed here too.
    hooks.currentScene = [this]
    {
        const auto tab = controlTabs.getCurrentTabName();
        if (tab == "ENGINE")
            return Overlay::Scene::Engine;
        if (tab == "FILTER")
            return Overlay::Scene::Filter;
        if (tab == "DELAY")
            return Overlay::Scene::Delay;
        if (tab == "REVERB")
            return Overlay::Scene::Reverb;
        if (tab == "MODULATION")
            return Overlay::modulationScene (controlTabs);
        return Overlay::Scene::None;
    };
    hooks.shakeLogo = [this] { shakeLogo(); };
    hooks.nudgeHeaderParameters = [this] { startHeaderRandomWalk(); };
    hooks.isDiscoActive = [this] { return processor.discoMode.load(); };
    // The same mapping as the low band in updateDiscoColours: a peak of 0.4 or more gives the full
    // level of 1.
    hooks.discoLevel = [this] { return juce::jlimit (0.0f, 1.0f, processor.lowBandPeak.load() * 2.5f); };
    hooks.idleDelaySeconds = [this] { return Overlay::idleDelayForSetting (theme->settings.mothDelay); };

    Overlay::Senses senses;
    // The overlay shares the editor's clock, so replacing that clock moves both together.
    senses.clock = [this] { return now(); };
    easterEgg = std::make_unique<Overlay> (std::move (hooks), std::move (senses));
    // This mark makes applyUiScale leave the overlay untransformed, which matches the full window
    // bounds that resized gives it.
    easterEgg->getProperties().set (Quendral::HelpTooltipWindow::unscaledProperty(), true);
    easterEgg->attachTo (*this);
}

// A knob the user grabs leaves the walk, so its parameter never has two gestures open at once.
void QuendralAudioProcessorEditor::sliderDragStarted (juce::Slider* slider)
{
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        if (&knobs[i]->slider != slider)
            continue;
        // The walk's entries hold parameters and not knobs, so the grabbed slider is first
        // translated to its parameter through the table row of the same index.
        auto* parameter = processor.parameters.getParameter (headerKnobs[i].parameterId);
        for (auto it = headerWalk.begin(); it != headerWalk.end(); ++it)
        {
            if (it->parameter == parameter)
            {
                it->parameter->endChangeGesture();
                // erase invalidates the iterator, so the loop is left by the break right after it.
                headerWalk.erase (it);
                // Once the last entry is gone, tickHeaderWalk returns early and would not reach
                // its own ending, so the undo step is closed from here.
                if (headerWalk.empty())
                    endHeaderWalk();
                break;
            }
        }
    }
}

//==============================================================================
double QuendralAudioProcessorEditor::now() const
{
    return clock != nullptr ? clock() : juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

// In layout units, not window pixels. The height follows bannerAmount, so it changes from tick to
// tick while the banner moves; code that needs pixels multiplies it by uiScale.scale.
int QuendralAudioProcessorEditor::headerHeight() const noexcept
{
    return Quendral::headerHeight (uiScale.layoutArea.getHeight(), bannerAmount);
}

juce::Rectangle<int> QuendralAudioProcessorEditor::logoBounds() const noexcept
{
    return Quendral::logoBounds (uiScale.layoutArea.getWidth(), headerHeight(),
                                 bannerImage.isValid() ? bannerImage.getWidth() : 0,
                                 bannerImage.isValid() ? bannerImage.getHeight() : 0);
}

// Fits the window's resize rules to the scaling mode. The old aspect ratio is lifted before the
// new limits are set, so a free mode's limits are not combined with the ratio of the mode before
// it; a fixed ratio is set afterwards, and the window is then brought to a size that obeys it.
void QuendralAudioProcessorEditor::applyScalingMode()
{
    const auto mode = theme->settings.scalingMode;
    const auto limits = Quendral::scalingModeLimits (mode);
    auto* constrainer = getConstrainer();

    if (!limits.fixedAspect && constrainer != nullptr)
        constrainer->setFixedAspectRatio (0.0);
    setResizeLimits (limits.minWidth, limits.minHeight, limits.maxWidth, limits.maxHeight);
    if (limits.fixedAspect)
    {
        if (constrainer != nullptr)
            constrainer->setFixedAspectRatio (limits.aspectRatio());
        const auto size = Quendral::windowSizeForScalingMode (mode, getWidth(), getHeight());
        setSize (size.x, size.y);
    }
}

// Computes the scale for the current window size and puts it on the children as a transform. At a
// scale of 1.5, a child laid out at x = 100 appears at 150. A child added later has no scale until
// the next layout.
void QuendralAudioProcessorEditor::applyUiScale()
{
    uiScale = Quendral::computeUiScale (theme->settings.scalingMode, getWidth(), getHeight());
    const auto transform = juce::AffineTransform::scale (uiScale.scale);

    for (auto* child : getChildren())
    {
        // JUCE places the resize corner in window pixels, and marked children do the same for
        // themselves; scaling them would move them away from their place.
        const bool unscaled = child == resizableCorner.get() ||
                              (bool) child->getProperties()[Quendral::HelpTooltipWindow::unscaledProperty()];
        child->setTransform (unscaled ? juce::AffineTransform() : transform);
    }
}

// JUCE calls resized when the size changes, but the animations and settings alter the layout at an
// unchanged size, so they come through here.
void QuendralAudioProcessorEditor::relayout()
{
    resized();
}

void QuendralAudioProcessorEditor::resized()
{
    // During construction the window is sized before its parts exist and before the stored size is
    // re-applied; laying out or storing the size then would overwrite what the host gave.
    if (!constructed)
        return;

    processor.setEditorSize (getWidth(), getHeight());
    // Must come before the layout: the input below and headerHeight both read the layoutArea it
    // computes.
    applyUiScale();

    Quendral::EditorLayoutInput input;
    input.layoutArea = uiScale.layoutArea;
    input.bannerAmount = bannerAmount;
    input.bannerButtonShown = bannerButton.isVisible();
    input.workspaceAmount = workspaceAmount;
    const auto layout = Quendral::computeEditorLayout (input);

    loadSampleButton.setBounds (layout.loadSample);
    clearButton.setBounds (layout.clear);
    sampleNameLabel.setBounds (layout.sampleName);
    loadButton.setBounds (layout.load);
    saveButton.setBounds (layout.save);
    initButton.setBounds (layout.init);
    undoRedoButton->setBounds (layout.undoRedo);
    settingsButton.setBounds (layout.settings);
    helpButton->setBounds (layout.help);
    bannerButton.setBounds (layout.bannerButton);
    waveformPanel.setVisible (layout.waveformVisible);
    waveformPanel.setBounds (layout.waveform);
    for (size_t i = 0; i < knobs.size(); ++i)
        knobs[i]->setBounds (layout.knobs[i]);
    statusLabel.setBounds (layout.status);
    limitLabel.setBounds (layout.limit);
    controlTabs.setBounds (layout.tabs);
    workspaceButton.setBounds (layout.workspaceButton);
    // The false raises the button without taking the keyboard focus.
    workspaceButton.toFront (false);
    if (tooltipWindow != nullptr)
        tooltipWindow->toFront (false);
    // Last, so the overlays stay above everything laid out here.
    if (overlays != nullptr)
        overlays->setOverlayBounds (uiScale.layoutArea);
    // Over everything but the settings panel and what lies above it.
    if (easterEgg != nullptr && overlays != nullptr)
    {
        // Window pixels, because this overlay is not scaled; the overlays above take the unscaled
        // layout area instead.
        easterEgg->setBounds (getLocalBounds());
        easterEgg->toBehind (&overlays->getSettingsPanel());
    }
}

//==============================================================================
void QuendralAudioProcessorEditor::paint (juce::Graphics& g)
{
    const auto background = QuenTheme::remapColour (juce::Colour (windowColour));
    g.fillAll (background);
    // From here on, drawing uses layout units like the children. The background is filled before
    // this, while the coordinates still match the window.
    g.addTransform (juce::AffineTransform::scale (uiScale.scale));

    const auto W = uiScale.layoutArea.getWidth();
    const auto H = headerHeight();

    if (bannerImage.isValid())
    {
        auto logo = logoBounds().toFloat();
        // The shake is a pair of sine and cosine swings that fade out over 0.7 seconds. At 0.35
        // seconds k is 0.5, so the sideways swing reaches at most 2 units of its initial 4.
        // Outside that time the logo is drawn at rest.
        const auto t = now() - logoShakeStart;
        if (t >= 0.0 && t < 0.7)
        {
            const auto k = 1.0 - t / 0.7;
            logo = logo.translated ((float) (4.0 * std::sin (71.0 * t) * k),
                                    (float) (2.5 * std::cos (53.0 * t) * k));
        }

        // The clip keeps a shaken logo inside the header. It ends with this block, so the divider
        // line below is drawn without it.
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (0, 0, W, H);
        g.drawImage (bannerImage, logo, juce::RectanglePlacement::stretchToFit);

        // Soften the image's edges into the window colour.
        const auto clear = background.withAlpha (0.0f);
        // The fade covers a tenth of the width at the left and right and 14% of the height at the
        // top and bottom: 60 and 14 units for a logo of 600 by 100.
        const auto bandX = logo.getWidth() * 0.1f, bandY = logo.getHeight() * 0.14f;
        // Fills one edge strip, opaque at the logo's edge and transparent towards its middle. Both
        // ends use the same background colour, so the fade brings in no other tint.
        auto band = [&] (juce::Rectangle<float> r, juce::Point<float> from, juce::Point<float> to)
        {
            g.setGradientFill (juce::ColourGradient (background, from, clear, to, false));
            g.fillRect (r);
        };
        band (logo.withWidth (bandX), logo.getTopLeft(), { logo.getX() + bandX, logo.getY() });
        band (logo.withLeft (logo.getRight() - bandX), logo.getTopRight(),
              { logo.getRight() - bandX, logo.getY() });
        band (logo.withHeight (bandY), logo.getTopLeft(), { logo.getX(), logo.getY() + bandY });
        band (logo.withTop (logo.getBottom() - bandY), logo.getBottomLeft(),
              { logo.getX(), logo.getBottom() - bandY });
    }

    g.setColour (QuenTheme::remapColour (juce::Colour (0xff3d7aa5)).withAlpha (0.35f));
    g.drawHorizontalLine (H, 0.0f, (float) W);
}

void QuendralAudioProcessorEditor::mouseDown (const juce::MouseEvent& e)
{
    // A mouse event that began on another component is not meant for the logo.
    if (e.eventComponent != this)
        return;
    // The event is in window pixels and logoBounds in layout units, hence the division: at a scale
    // of 1.5, a click at x = 300 is tested at 200.
    const auto p = (e.position / uiScale.scale).roundToInt();
    if (logoBounds().contains (p) && e.mods.isPopupMenu())
        showLogoMenu (e.getScreenPosition());
}

//==============================================================================
void QuendralAudioProcessorEditor::uiSettingsChanged (bool coloursChanged)
{
    if (coloursChanged)
    {
        lookAndFeel.applyThemeColours();
        QuenTheme::reapplyTheme (*this);
        // The full look-and-feel notification is put off until the third tick from now. A further
        // colour change before that sets the count back to 3, so a burst of changes ends in one
        // refresh.
        lookAndFeelRefreshTicks = 3;
        repaint();
    }
    if (theme->settings.smallLogo != smallLogoApplied)
        applySmallLogoSetting();
    updateTooltipWindow();
    if (theme->settings.scalingMode != appliedScalingMode)
    {
        appliedScalingMode = theme->settings.scalingMode;
        applyScalingMode();
    }
    relayout();
    repaint();
}

// Sets the direction and the button's texts, and timerCallback does the moving. Asking for the
// present state changes nothing.
void QuendralAudioProcessorEditor::setBannerCollapsed (bool collapsed)
{
    if (bannerCollapsed == collapsed)
        return;
    bannerCollapsed = collapsed;
    bannerButton.setButtonText (collapsed ? "v" : "^");
    bannerButton.setName (collapsed ? "Expand the Quendral banner" : "Collapse the Quendral banner");
}

// Switching to the small logo hides the banner button and jumps bannerAmount to 1 without an
// animation. Switching back clears the collapsed state and lets the ticker open the banner step by
// step. smallLogoApplied is written after both tests because they need the previous value.
void QuendralAudioProcessorEditor::applySmallLogoSetting()
{
    const bool smallLogo = theme->settings.smallLogo;
    bannerButton.setVisible (!smallLogo);
    if (smallLogo)
    {
        setBannerCollapsed (true);
        if (!smallLogoApplied)
            bannerAmount = 1.0f;
    }
    else if (smallLogoApplied)
        setBannerCollapsed (false);
    smallLogoApplied = smallLogo;
    if (getWidth() > 0)
        relayout();
}

// Creates the tooltip window once, and later calls return at once. Turning help on or off needs no
// rebuild, as the window asks the button's toggle state through the callback.
void QuendralAudioProcessorEditor::updateTooltipWindow()
{
    if (tooltipWindow != nullptr)
        return;
    tooltipWindow = std::make_unique<Quendral::HelpTooltipWindow> (
        *this, *helpButton, [this] { return helpButton->getToggleState(); });
}

//==============================================================================
void QuendralAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The sender is not examined, since refreshSample reads the whole sample and status state
    // afresh.
    refreshSample();
}

void QuendralAudioProcessorEditor::refreshSample()
{
    // The sample that plays is named and drawn, even when its file has gone since it was loaded.
    const auto sample = processor.sampleSlot.getPublishedSample();
    if (sample != nullptr)
    {
        waveformPanel.setSample (sample);
        const auto file = processor.getSampleFile();
        // The name comes from the processor's sample file or, when that is empty, from the file
        // kept with the sample. If neither has a name, the sample's own fileName is used: the
        // leading "/" makes it a path, so "kick.wav" becomes "/kick.wav" and yields "kick". The
        // disk is not consulted.
        sampleNameLabel.setText (
            withoutExtension (file != juce::File() ? file : sample->file,
                              juce::File::createFileWithoutCheckingPath ("/" + sample->fileName)
                                  .getFileNameWithoutExtension()),
            juce::dontSendNotification);
    }
    else
    {
        waveformPanel.clearSample();
        sampleNameLabel.setText ("No sample loaded", juce::dontSendNotification);
    }
    statusLabel.setText (processor.getStatusText(), juce::dontSendNotification);
}

//==============================================================================
void QuendralAudioProcessorEditor::timerCallback()
{
    // One reading serves the whole tick, so the walk and the shake work from the same moment.
    const auto t = now();

    // 1. Renderer: only a peer that offers a choice is asked to switch.
    if (auto* peer = getPeer())
    {
        if (peer->getAvailableRenderingEngines().size() >= 2)
        {
            // Disco mode asks for engine 1 and normal drawing for engine 0. Index 1 needs a second
            // engine in the list, hence the size test above, and the switch is made on a
            // difference alone.
            const int wanted = processor.discoMode.load() ? 1 : 0;
            if (peer->getCurrentRenderingEngine() != wanted)
                peer->setCurrentRenderingEngine (wanted);
        }
    }

    // 2, 3. Deferred look-and-feel refresh and the redo icon.
    if (lookAndFeelRefreshTicks > 0 && --lookAndFeelRefreshTicks == 0)
        sendLookAndFeelChange();
    // A one-shot countdown: the action runs on the tick that reaches 0, and the first test then
    // keeps the counter at rest.
    if (redoIconTicks > 0 && --redoIconTicks == 0)
        undoRedoButton->setToggleState (false, juce::dontSendNotification);

    // 4, 5. Banner and workspace animations.
    const auto oldBanner = bannerAmount;
    // Fully closing or opening takes nine ticks: eight steps of 0.12 reach 0.96 and the ninth
    // lands on 1.
    bannerAmount = stepToward (bannerAmount, bannerCollapsed ? 1.0f : 0.0f, 0.12f);
    if (std::abs (bannerAmount - oldBanner) > 0.0001f)
    {
        relayout();
        // The editor itself paints the logo and the divider line, so moving the children is not
        // enough here.
        repaint();
    }
    const int tab = controlTabs.getCurrentTabIndex();
    workspaceButton.setVisible (tab == modulationTab);
    const auto oldWorkspace = workspaceAmount;
    // On another tab the target is 0 although workspaceExpanded keeps its value, so the workspace
    // contracts there and expands again when the Modulation tab returns. A full run takes eight
    // ticks at 0.14 each.
    workspaceAmount =
        stepToward (workspaceAmount, tab == modulationTab && workspaceExpanded ? 1.0f : 0.0f, 0.14f);
    if (std::abs (workspaceAmount - oldWorkspace) > 0.0001f)
        relayout();

    // 6 - 8. Status line, hover hint, disco message.
    Quendral::StatusReadings readings;
    readings.statusText = processor.getStatusText();
    readings.spectralFill = processor.sampleSlot.getSpectralBufferFill();
    readings.updateAvailable =
        processor.updateService.automaticallyCheck.load() && processor.updateService.hasUpdate();
    readings.underrunRecovered = processor.sampleSlot.takeSpectralUnderrun();
    readings.loading = processor.sampleLoading.load();

    // No hints while the preset browser covers the window (it marks the editor as overlaid).
    juce::String hint;
    if (!(bool) getProperties()[Quendral::overlayOpenProperty()])
        hint = Quendral::hoverHintFor (
            juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse(), *this);

    const auto shown = statusLine.tick (readings, hint, processor.discoMode.load());
    QuenTheme::setThemedColour (statusLabel, juce::Label::textColourId, shown.designedColour);
    statusLabel.setText (shown.text, juce::dontSendNotification);

    // 9. Disco colours.
    updateDiscoColours();

    // 10. Header walk.
    tickHeaderWalk (t);

    // 11. Logo shake.
    const auto shake = t - logoShakeStart;
    // The repaints go on for 0.1 seconds longer than the shake in paint, which leaves time to draw
    // the logo at rest. The area is in window pixels, so the header height is scaled first.
    if (shake >= 0.0 && shake < 0.8)
        repaint (getLocalBounds().withHeight (juce::roundToInt (headerHeight() * uiScale.scale) + 6));

    // 12. LIMIT indicator.
    const auto limit = Quendral::limitIndicatorFor (processor.getLimiterGainReductionDb());
    QuenTheme::setThemedColour (limitLabel, juce::Label::textColourId, limit.designedColour);
    limitLabel.setText (limit.text, juce::dontSendNotification);
}

void QuendralAudioProcessorEditor::updateDiscoColours()
{
    if (processor.discoMode.load())
    {
        // The claim is repeated on each disco tick. If it fails, the method leaves with
        // discoColoursActive unchanged, so an editor that does not hold the animation neither
        // drives it nor sends notifications for it.
        if (!QuenTheme::claimColourAnimation (this))
            return;
        discoColoursActive = true;

        const auto low = juce::jlimit (0.0f, 1.0f, processor.lowBandPeak.load() * 2.5f);
        const auto high = juce::jlimit (0.0f, 1.0f, processor.highBandPeak.load() * 4.0f);
        // The levels rise fast and fall slowly. A jump from 0 to 1 gives 0.7 and then 0.91,
        // whereas a drop from 1 to 0 in the low band gives 0.82 and then about 0.67.
        discoLow += (low - discoLow) * (low > discoLow ? 0.7f : 0.18f);
        discoHigh += (high - discoHigh) * (high > discoHigh ? 0.7f : 0.22f);
        // The phase creeps on by 0.003 a tick in silence and by up to 0.063 at full level.
        // Subtracting the floor keeps it between 0 and 1: 0.98 plus 0.063 wraps to 0.043.
        const auto phase = discoPhase + 0.003f + 0.045f * discoLow + 0.015f * discoHigh;
        discoPhase = phase - std::floor (phase);

        const auto p = discoPhase;
        const QuenTheme::GroupValues hues { p, 2.0f * p + 0.3f * discoLow, 0.45f * discoHigh - p, 1.5f * p,
                                            0.5f * p };
        // The high band moves four of the factors between 0.7 and 1.45, while the low band moves
        // the fifth between 1 and 3.2.
        const auto bright = 0.7f + 0.75f * discoHigh;
        const QuenTheme::GroupValues factors { bright, bright, bright, bright, 1.0f + 2.2f * discoLow };
        QuenTheme::setColourAnimation (this, hues, factors);
    }
    else
    {
        // Nothing changed on this tick: no colour notification, or every editor would re-theme 20 times a
        // second.
        if (!discoColoursActive)
            return;
        discoColoursActive = false;
        QuenTheme::releaseColourAnimation (this);
    }
    // Reached on the ticks that animate and once more after the release, so the listeners also
    // learn that the animation is over.
    theme->notifyListeners (true);
}

//==============================================================================
void QuendralAudioProcessorEditor::startHeaderRandomWalk()
{
    // A walk already running is finished first. Otherwise its parameters would get a second
    // beginChangeGesture while the first is open, and their old entries would stay in the list.
    endHeaderWalk();
    // Held open across ticks until endHeaderWalk resets it, so it spans the gestures of the whole
    // walk.
    headerWalkUndoStep =
        std::make_unique<Quendral::ScopedUndoStep> (processor.parameters, "Nudge Header Knobs");

    auto& random = juce::Random::getSystemRandom();
    for (const auto& knob : headerKnobs)
    {
        auto* parameter = processor.parameters.getParameter (knob.parameterId);
        if (parameter == nullptr)
            continue;
        const auto v = parameter->getValue();
        // The target lies within 0.1 of the present normalised value and is clamped to its range:
        // from 0.95, a draw of 0.9 adds 0.08, and the resulting 1.03 becomes 1.
        const auto target = juce::jlimit (0.0f, 1.0f, v + (random.nextFloat() - 0.5f) * 0.2f);
        parameter->beginChangeGesture();
        headerWalk.push_back ({ parameter, v, target });
    }
    headerWalkStart = now();
}

void QuendralAudioProcessorEditor::tickHeaderWalk (double t)
{
    if (headerWalk.empty())
        return;

    // Progress runs from 0 to 1 in 0.9 seconds, and w eases it at both ends: a quarter of the way
    // through, w is about 0.16, and halfway it is 0.5.
    const auto v = (float) juce::jlimit (0.0, 1.0, (t - headerWalkStart) / 0.9);
    const auto w = v * v * (3.0f - 2.0f * v);
    for (size_t i = 0; i < headerWalk.size(); ++i)
    {
        const auto& entry = headerWalk[i];
        // A small swing on top of the glide. The index shifts its phase, so the knobs do not sway
        // in step, and it fades to 0 at the end, so the last tick sets the target itself.
        const auto wobble = v < 1.0f ? 0.035f * std::sin (1.9f * (float) i + 22.0f * v) * (1.0f - v) : 0.0f;
        entry.parameter->setValueNotifyingHost (
            juce::jlimit (0.0f, 1.0f, entry.start + (entry.target - entry.start) * w + wobble));
    }
    if (v >= 1.0f)
        endHeaderWalk();
}

// Ends the open gestures before dropping the undo step, so they close within it. With no walk
// running there is nothing to loop over and the reset has no effect, so callers need no check.
void QuendralAudioProcessorEditor::endHeaderWalk()
{
    for (auto& entry : headerWalk)
        entry.parameter->endChangeGesture();
    headerWalk.clear();
    headerWalkUndoStep.reset();
}

void QuendralAudioProcessorEditor::shakeLogo()
{
    // The start time is the whole state of a shake: paint derives the offset from it and
    // timerCallback the repaints. Another call during a shake starts it afresh.
    logoShakeStart = now();
}
