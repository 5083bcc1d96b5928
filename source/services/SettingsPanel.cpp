/*
 * Builds the settings overlay and its pages, and keeps one page in step with the panel's own
 * visibility. The constructor adds pages through addPage(); selectPage() records the chosen name
 * in selected, and updatePageVisibility() turns that name and the panel's visible flag into a
 * visible flag for the page contents. Pages react to that flag, so showing, hiding and switching
 * all have to pass through it. The Updates page polls its service on a timer, while the About page
 * starts a browser hand-off and gets the result in a callback.
 */
#include "services/SettingsPanel.h"

#include "easter_egg/WeaverAnimation.h"
#include "midi/MidiSettingsPage.h"
#include "services/HandOff.h"
#include "services/UpdateVersion.h"
#include "theme/ThemedColours.h"
#include "theme/UiSettingsPage.h"

namespace Quendral
{
namespace
{
// Trims dx from left and right and dy from top and bottom without the size going below zero. The
// left and top edges are served first: with dx 22, a width of 100 becomes 56, while a width of 30
// loses 22 on the left and the remaining 8 on the right.
juce::Rectangle<int> reducedClamped (juce::Rectangle<int> r, int dx, int dy)
{
    return r.withTrimmedLeft (std::min (dx, r.getWidth()))
        .withTrimmedRight (std::min (dx, std::max (0, r.getWidth() - dx)))
        .withTrimmedTop (std::min (dy, r.getHeight()))
        .withTrimmedBottom (std::min (dy, std::max (0, r.getHeight() - dy)));
}

// Shrinks the caller's rectangle as it returns the strip, so successive calls stack rows
// downwards. When too little height is left, the strip is shorter than asked, down to 0. A call
// whose result is ignored makes a gap.
juce::Rectangle<int> takeTop (juce::Rectangle<int>& area, int height)
{
    return area.removeFromTop (std::min (height, area.getHeight()));
}

void styleLabel (juce::Label& label, const juce::String& text, juce::Font font, juce::Colour colour)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (font);
    QuenTheme::setThemedColour (label, juce::Label::textColourId, colour);
}

// The inner panel's background: opaque, so repaints inside the panel stop here.
class PanelBacking final : public juce::Component
{
public:
    PanelBacking()
    {
        // An opaque component must cover its whole area itself, which the fillAll() in paint()
        // does.
        setOpaque (true);
        // Presses on bare panel space go through to SettingsPanel::mouseDown(), which finds them
        // inside the panel bounds and leaves it open.
        setInterceptsMouseClicks (false, false);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (QuenTheme::remapColour (juce::Colour (0xff04060e)));
        // The divider under the tab row, 106 px down the panel.
        g.setColour (QuenTheme::remapColour (juce::Colour (SettingsPanel::panelOutline)).withAlpha (0.6f));
        // The 106 is in the parent's coordinates, so getY() is taken off: with the backing at y 23
        // the line is drawn at local y 83. In the parent the tab row ends at 102 and the pages
        // start at 110, which puts the line in the middle of the gap.
        g.drawHorizontalLine (106 - getY(), 5.0f, (float) getWidth() - 5.0f);
    }
};

// A link that leaves through the allow-listed, shell-free hand-off instead of JUCE's launcher.
class SafeLink final : public juce::HyperlinkButton
{
public:
    std::function<void()> onOpen;

private:
    // The base method, which would launch the URL, is deliberately not called; without an onOpen a
    // click does nothing.
    void clicked() override
    {
        if (onOpen != nullptr)
            onOpen();
    }
};

// Shows the state of an update service it does not own, so the service must outlive the page.
// Nothing is pushed to the page: refresh() copies the service's state into the controls after each
// button action, when the page becomes visible and twice a second while it is showing.
class UpdatesPage final : public juce::Component, private juce::Timer
{
public:
    UpdatesPage (QuenUpdate::Service& s, const juce::String& product) : service (s)
    {
        styleLabel (title, product.toUpperCase() + " UPDATES", juce::Font (17.0f, juce::Font::bold),
                    juce::Colour (SettingsPanel::panelAccent));
        styleLabel (
            info,
            "Updates are optional. " + product +
                " works fully offline. Automatic checks run at most monthly; no software is downloaded "
                "or installed automatically.",
            juce::Font (13.5f), juce::Colours::white.withAlpha (0.8f));
        styleLabel (installed, "Installed version: " + QuenUpdate::versionTag(), juce::Font (15.0f),
                    juce::Colours::white.withAlpha (0.84f));

        automatic.setButtonText ("Automatically Check for Updates");
        automatic.setTooltip (
            "Opt in to an automatic check about once a month. A failed check can retry after a day.");
        QuenTheme::setThemedColour (automatic, juce::ToggleButton::textColourId, juce::Colours::white);
        // The toggle has already flipped when this runs, so its state is the user's new choice.
        // refresh() then reads the setting back, and the box ends up showing what the service
        // holds.
        automatic.onClick = [this]
        {
            service.setAutomaticallyCheck (automatic.getToggleState());
            refresh();
        };

        check.setButtonText ("CHECK FOR UPDATES");
        check.setTooltip (
            "Check the official HTTPS update manifest now. Nothing is downloaded or installed.");
        check.setComponentID ("check");
        // Refreshing at once updates the status and the button without waiting up to half a second
        // for the timer.
        check.onClick = [this]
        {
            service.checkNow();
            refresh();
        };

        download.setButtonText ("DOWNLOAD UPDATE");
        download.setTooltip (
            "Open the HTTPS download page named by the official update manifest in your web browser.");
        download.setComponentID ("download");
        download.onClick = [this]
        {
            // The service's own status stays underneath; a failed hand-off shows until it changes.
            if (service.openDownloadPage())
                failedOpen = {};
            else
                failedOpen = { service.getStatusText(),
                               "Could not open the download page in your web browser "
                               "(is xdg-open installed?)." };
            refresh();
        };

        styleLabel (status, {}, juce::Font (15.0f), juce::Colours::white.withAlpha (0.84f));
        status.setJustificationType (juce::Justification::topLeft);
        status.setComponentID ("status");

        for (auto* c : std::initializer_list<juce::Component*> { &title, &info, &installed, &status,
                                                                 &automatic, &check, &download })
            addAndMakeVisible (c);

        startTimerHz (2);
        refresh();
    }

    void refresh()
    {
        // Without dontSendNotification, a refresh that changes the box would run onClick and write
        // the setting back to the service.
        automatic.setToggleState (service.automaticallyCheck.load(), juce::dontSendNotification);
        const auto serviceStatus = service.getStatusText();

        // A failed-open message lasts as long as the status it was recorded with. If that was "A",
        // later refreshes keep the message while the service still says "A", and the first one to
        // read "B" drops it and shows "B".
        if (failedOpen.first != serviceStatus)
            failedOpen = {};

        status.setText (failedOpen.second.isNotEmpty() ? failedOpen.second : serviceStatus,
                        juce::dontSendNotification);
        check.setEnabled (!service.busy.load());
        download.setEnabled (service.hasUpdate());
    }

    // Runs when the page's own visible flag changes, which SettingsPanel drives. Each time the
    // page appears, the service is asked to check if one is due.
    void visibilityChanged() override
    {
        if (isVisible())
        {
            service.checkIfDue();
            refresh();
        }
    }

    // The rows and gaps add up to 290 px, or 326 with the margins. On a shorter page takeTop()
    // squeezes the lowest rows first, beginning with the status.
    void resized() override
    {
        auto area = reducedClamped (getLocalBounds(), 28, 18);
        title.setBounds (takeTop (area, 35));
        info.setBounds (takeTop (area, 55));
        takeTop (area, 15);
        installed.setBounds (takeTop (area, 30));
        automatic.setBounds (takeTop (area, 38).withWidth (std::min (360, area.getWidth())));
        takeTop (area, 14);
        auto row = takeTop (area, 40);
        check.setBounds (row.removeFromLeft (std::min (190, row.getWidth())).reduced (3));
        download.setBounds (row.removeFromLeft (std::min (190, row.getWidth())).reduced (3));
        takeTop (area, 8);
        status.setBounds (takeTop (area, 55));
    }

private:
    void timerCallback() override
    {
        // isShowing() also takes the parents into account, so ticks do no work while the panel or
        // its window is hidden, although the timer keeps running.
        if (isShowing())
            refresh();
    }

    QuenUpdate::Service& service;
    juce::Label title, info, installed, status;
    juce::ToggleButton automatic;
    juce::TextButton check, download;
    std::pair<juce::String, juce::String> failedOpen; // the service status it covers, the message
};

// Product name, version, credit, web link and a scrollable text, with an animated banner laid over
// the page. The link's hand-off finishes in a callback that writes to linkStatus.
class AboutPage final : public juce::Component
{
public:
    AboutPage (const juce::String& product, const juce::String& aboutText, HandOff::System& system)
        : chain (system)
    {
        styleLabel (title, product.toUpperCase(), juce::Font (28.0f, juce::Font::bold),
                    juce::Colour (SettingsPanel::panelAccent));
        styleLabel (version, "Version " + QuenUpdate::versionTag(), juce::Font (13.0f),
                    juce::Colour (SettingsPanel::panelText));
        version.setJustificationType (juce::Justification::centredRight);
        styleLabel (credit, creditLine(), juce::Font (13.0f), juce::Colour (SettingsPanel::panelText));

        const auto site = HandOff::makerSiteUrl();
        link.setButtonText ("talvenmirrowick audio");
        link.setURL (juce::URL (site));
        link.setComponentID ("link");
        link.setFont (juce::Font (14.0f), false, juce::Justification::centredLeft);
        link.setTooltip ("Talvenmirrowick Audio's web site: " + site);
        QuenTheme::setThemedColour (link, juce::HyperlinkButton::textColourId, juce::Colour (0xffff78dd));
        // Clears the message of an earlier attempt first, so an old failure is not taken for the
        // new result. There is one target and no local file. Success stays silent, and any other
        // outcome gives the same message.
        link.onOpen = [this, site]
        {
            linkStatus.setText ({}, juce::dontSendNotification);
            chain.start ({ site }, {},
                         [this] (HandOff::Chain::Result result)
                         {
                             linkStatus.setText (
                                 result.outcome == HandOff::Chain::Outcome::opened
                                     ? juce::String()
                                     : "Could not open the web browser (is xdg-open installed?).",
                                 juce::dontSendNotification);
                         });
        };
        styleLabel (linkStatus, {}, juce::Font (13.0f), juce::Colour (SettingsPanel::panelText));
        linkStatus.setComponentID ("linkStatus");

        text.setMultiLine (true, true);
        text.setReadOnly (true);
        text.setScrollbarsShown (true);
        text.setCaretVisible (false);
        text.setFont (juce::Font (15.0f));
        QuenTheme::setThemedColour (text, juce::TextEditor::backgroundColourId, juce::Colour (0xff070a14));
        QuenTheme::setThemedColour (text, juce::TextEditor::textColourId, juce::Colour (0xffe1efff));
        QuenTheme::setThemedColour (text, juce::TextEditor::outlineColourId,
                                    juce::Colour (SettingsPanel::panelOutline));
        text.setText (aboutText, false);

        // The order sets the stacking: the banner is added last and so lies in front of the text,
        // which it may overlap.
        for (auto* c : std::initializer_list<juce::Component*> { &title, &version, &credit, &link,
                                                                 &linkStatus, &text, &banner })
            addAndMakeVisible (c);

        banner.setComponentID ("banner");
    }

    static juce::String creditLine()
    {
        return "Concept, design, DSP and development: Talvenmirrowick Audio (2026).";
    }

    void resized() override
    {
        auto area = reducedClamped (getLocalBounds(), 24, 14);
        auto top = takeTop (area, 40);
        version.setBounds (top.removeFromRight (std::min (160, top.getWidth())));
        title.setBounds (top);
        credit.setBounds (takeTop (area, 24));
        auto linkRow = takeTop (area, 24);
        link.setBounds (linkRow.removeFromLeft (std::min (220, linkRow.getWidth())));
        linkStatus.setBounds (linkRow);
        takeTop (area, 10);
        text.setBounds (area);

        // The banner component spans the whole page from the origin, so an area computed in page
        // coordinates is the same in the banner's own. Only the area passed next depends on the
        // text.
        banner.setBounds (getLocalBounds());
        banner.setBannerArea (bannerAreaFor (area));
    }

    // Under the text when at least 60 px remain, otherwise over the end of the text.
    juce::Rectangle<int> bannerAreaFor (juce::Rectangle<int> box) const
    {
        // Measures the text by laying it out again with the same font and word wrap, at the box
        // width less 24 px for the editor's insets and margins.
        juce::TextLayout layout;
        juce::AttributedString string (text.getText());
        string.setFont (text.getFont());
        string.setWordWrap (juce::AttributedString::byWord);
        layout.createLayout (string, (float) std::max (1, box.getWidth() - 24));
        const int textHeight = juce::roundToInt (layout.getHeight());
        // The 38 is 26 px above the banner and 12 below it. A box 400 high with 200 of text leaves
        // 162, so the banner starts 226 down and ends at 388, 12 above the bottom.
        const int free = box.getHeight() < 25 ? 0 : box.getHeight() - 38 - textHeight;

        if (free >= 60)
            return { box.getX() + 16, box.getY() + textHeight + 26, box.getWidth() - 32, free };

        // A third of the box, but at least 60 and at most the box height less 24. A box 300 high
        // with 250 of text has 12 free, so the banner takes 100 px and covers the end of the text.
        const int h = std::min (std::max (60, box.getHeight() / 3), box.getHeight() - 24);
        return { box.getX() + 16, box.getBottom() - 12 - h, box.getWidth() - 32, h };
    }

private:
    juce::Label title, version, credit;
    SafeLink link;
    juce::Label linkStatus;
    juce::TextEditor text;
    WeaverAnimation banner;
    // Declared last and therefore destroyed first, while linkStatus, which its callback writes to,
    // still exists.
    HandOff::Chain chain;
};
} // namespace

SettingsPanel::SettingsPanel (Context c) : context (std::move (c))
{
    setVisible (false);
    // Must exist before the first addPage(), because that calls resized(), which dereferences
    // backing. Being the first child also puts it behind the title, the buttons and the pages.
    backing = std::make_unique<PanelBacking>();
    addAndMakeVisible (*backing);

    styleLabel (title, context.productName.toUpperCase() + " SETTINGS", juce::Font (18.0f, juce::Font::bold),
                juce::Colour (panelAccent));
    addAndMakeVisible (title);

    // Hiding the panel runs visibilityChanged(), which hides the selected page as well.
    close.onClick = [this] { setVisible (false); };
    addAndMakeVisible (close);

    help.setTooltip (
        "HELP opens the " + context.productName +
        " user manual inside the plug-in window (or in your web browser if the in-plugin viewer is "
        "unavailable).");
    help.onClick = [this]
    {
        if (context.onHelp != nullptr)
            context.onHelp();
    };
    addAndMakeVisible (help);

    styleLabel (helpStatus, {}, juce::Font (13.0f), juce::Colour (panelText));
    helpStatus.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (helpStatus);

    if (context.midiManager != nullptr)
    {
        auto page = std::make_unique<MidiSettingsPage> (
            *context.midiManager,
            MidiSettingsPage::Options { context.autoAssignments, context.autoCcDescription });
        // Taken before the move empties the local pointer. The page itself belongs to pages;
        // midiPage is only a view of it and stays null when there is no MIDI manager.
        midiPage = page.get();
        addPage ("MIDI", std::move (page), {});
    }

    addPage ("UI", std::make_unique<UiSettingsPage>(), {});

    if (context.updateService != nullptr)
        addPage ("UPDATES", std::make_unique<UpdatesPage> (*context.updateService, context.productName), {});

    addPage ("ABOUT",
             std::make_unique<AboutPage> (context.productName, context.aboutText,
                                          context.handOffSystem != nullptr ? *context.handOffSystem
                                                                           : HandOff::systemOpener()),
             {});
    // UI and ABOUT are added unconditionally, so pages is not empty here. The first page is MIDI
    // when there is a manager, otherwise UI. The panel is still hidden, so this selects the page
    // without showing it.
    selectPage (pages.front().name);
}

SettingsPanel::~SettingsPanel()
{
    // Pages go before the panel's own parts; the MIDI page cancels an armed learn on the way.
    pages.clear();
}

// Takes ownership of the content, makes its tab and lays the panel out again. Names act as keys
// and should be unique, since the lookups return the first match. The new page stays hidden until
// it is selected.
void SettingsPanel::addPage (const juce::String& name, std::unique_ptr<juce::Component> content,
                             const juce::String& insertBefore)
{
    Page page { name, std::move (content), std::make_unique<juce::TextButton> (name) };
    // The lit state is set by selectPage() for the whole row; a tab that toggled itself could go
    // dark when the selected page is clicked again.
    page.tab->setClickingTogglesState (false);
    page.tab->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff1d5f78));
    // Captures the name rather than a position, because a later insertion can shift the pages.
    page.tab->onClick = [this, name] { selectPage (name); };
    addChildComponent (*page.content);
    addAndMakeVisible (*page.tab);

    // With "ABOUT" the page goes just before ABOUT; an empty or unknown name finds nothing, and
    // inserting at end() appends.
    auto before =
        std::find_if (pages.begin(), pages.end(), [&] (const Page& p) { return p.name == insertBefore; });
    pages.insert (before, std::move (page));
    resized();
}

void SettingsPanel::selectPage (const juce::String& name)
{
    // Returning before selected changes keeps the current page in place when the name is unknown.
    if (getPageContent (name) == nullptr)
        return;

    selected = name;

    for (auto& page : pages)
        page.tab->setToggleState (page.name == name, juce::dontSendNotification);

    updatePageVisibility();
    resized();
}

void SettingsPanel::showPage (const juce::String& name)
{
    // Selecting comes before showing, so the previous page does not appear for a moment. If
    // UPDATES was the last page and MIDI is asked for, showing first would make UPDATES visible
    // and start its due check.
    if (name.isNotEmpty())
        selectPage (name);

    setVisible (true);
    toFront (true);
    resized();
}

// Hiding a parent leaves its children's own visible flags alone, so pages would not be told.
// Passing the change on here is what triggers their visibilityChanged().
void SettingsPanel::visibilityChanged()
{
    updatePageVisibility();
}

void SettingsPanel::updatePageVisibility()
{
    // Hide the others first, so a page never shares the screen with the one it replaces.
    for (auto& page : pages)
        if (page.name != selected)
            page.content->setVisible (false);

    // Follows the panel's flag, so selecting a page while the panel is hidden leaves the content
    // hidden until the panel is shown.
    if (auto* content = getPageContent (selected))
        content->setVisible (isVisible());
}

// Without a MIDI page the text is dropped.
void SettingsPanel::showMidiLearnMessage (const juce::String& text)
{
    if (midiPage != nullptr)
        midiPage->setStatus (text);
}

// "opened" becomes "Manual: opened"; an empty text clears the label instead of leaving the bare
// prefix.
void SettingsPanel::setHelpStatus (const juce::String& text)
{
    helpStatus.setText (text.isEmpty() ? juce::String() : "Manual: " + text, juce::dontSendNotification);
}

juce::String SettingsPanel::getSelectedPageName() const
{
    return selected;
}

// Returns null when no page has the name. The panel keeps ownership, so the pointer is good only
// as long as the page is.
juce::Component* SettingsPanel::getPageContent (const juce::String& name) const
{
    for (auto& page : pages)
        if (page.name == name)
            return page.content.get();

    return nullptr;
}

juce::TextButton* SettingsPanel::getTab (const juce::String& name) const
{
    for (auto& page : pages)
        if (page.name == name)
            return page.tab.get();

    return nullptr;
}

juce::Rectangle<int> SettingsPanel::getPanelBounds() const
{
    return reducedClamped (getLocalBounds(), 22, 18);
}

void SettingsPanel::resized()
{
    const auto panel = getPanelBounds();
    // Inset by 5 px so that the square, opaque backing leaves the rounded corners and the outline
    // drawn by paint() visible.
    backing->setBounds (panel.reduced (5));
    auto area = reducedClamped (panel, 12, 8);

    auto header = takeTop (area, 38);
    close.setBounds (header.removeFromRight (std::min (86, header.getWidth())).reduced (2, 4));
    title.setBounds (header);
    // Shares the header with the title: it starts 260 px in and is right-justified, so a short
    // title and a short status do not meet. A header of 260 px or less leaves it no width.
    helpStatus.setBounds (header.withTrimmedLeft (std::min (header.getWidth(), 260)));

    auto tabRow = takeTop (area, 38);
    // One extra cell is for HELP. Four pages in a row 700 wide give 700 / 5 = 140 per cell; at
    // 1000 the result of 200 is capped at 150.
    const int cell = std::min (150, tabRow.getWidth() / ((int) pages.size() + 1));
    auto place = [&tabRow, cell] (juce::Component& button)
    { button.setBounds (tabRow.removeFromLeft (std::min (cell, tabRow.getWidth())).reduced (3, 4)); };

    bool helpPlaced = false;

    for (auto& page : pages)
    {
        // HELP goes just before ABOUT, so the full row reads MIDI, UI, UPDATES, HELP, ABOUT. It is
        // not a page and has no entry in pages, so it is placed by hand.
        if (page.name == "ABOUT")
        {
            place (help);
            helpPlaced = true;
        }

        place (*page.tab);
    }

    // A list without an ABOUT page gets HELP at the end of the row.
    if (!helpPlaced)
        place (help);

    takeTop (area, 8);

    // Hidden pages are sized too, so a page already has its layout when it is selected.
    for (auto& page : pages)
        page.content->setBounds (area);
}

// The backdrop is slightly transparent, so the editor shows through faintly. Of the rounded fill,
// the rim around the backing remains visible, since the backing covers the rest.
void SettingsPanel::paint (juce::Graphics& g)
{
    const auto panel = getPanelBounds().toFloat();
    g.fillAll (QuenTheme::remapColour (juce::Colour (0xff03050c)).withAlpha (0.9f));
    g.setColour (QuenTheme::remapColour (juce::Colour (0xff04060e)));
    g.fillRoundedRectangle (panel, 9.0f);
    g.setColour (QuenTheme::remapColour (juce::Colour (panelOutline)));
    g.drawRoundedRectangle (panel.reduced (0.5f), 9.0f, 1.5f);
}

// Presses on the tabs and other buttons go to those children, not here. A press on the backdrop
// hides the panel, and its page with it through visibilityChanged().
void SettingsPanel::mouseDown (const juce::MouseEvent& event)
{
    if (!getPanelBounds().contains (event.getPosition()))
        setVisible (false);
}
} // namespace Quendral
