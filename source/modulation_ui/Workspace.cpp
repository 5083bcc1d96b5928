/*
 * Hosts the modulation pages behind a bar of tabs, with a strip of small live displays beside the
 * tabs. Tabs, tabSources and pages share one index, and so do the mini displays, which exist for
 * every tab but MATRIX, the last one. A tab change, from a tab or a mini display, arrives as a
 * change message and ends in showCurrentPage, which sets visibility and then lays everything out.
 * Tabs also accept a dragged source and hand the pair to copySharedSettings.
 */
#include "modulation_ui/Workspace.h"

#include "theme/ThemedColours.h"

namespace Quendral::ModUi
{
//==============================================================================
SourceTabButton::SourceTabButton (const juce::String& name, SourceTabBar& o)
    : juce::TabBarButton (name, o), owner (o)
{
}

// Empty for a button outside the list and for a tab without a source, such as MATRIX; such a tab
// therefore refuses drops.
std::optional<SourceRef> SourceTabButton::tabSource() const
{
    const int index = getIndex();
    if (index < 0 || index >= (int) owner.tabSources.size() || !owner.tabSources[(size_t) index].hasSource)
        return std::nullopt;
    return owner.tabSources[(size_t) index].source;
}

void SourceTabButton::paintButton (juce::Graphics& g, bool isMouseOver, bool isMouseDown)
{
    juce::TabBarButton::paintButton (g, isMouseOver, isMouseDown);
    if (!dropHover)
        return;
    auto r = getLocalBounds().toFloat().reduced (1.5f);
    r.setSize (std::max (0.0f, r.getWidth()), std::max (0.0f, r.getHeight()));
    g.setColour (hoverColour.withAlpha (0.22f));
    g.fillRoundedRectangle (r, 4.0f);
    g.setColour (hoverColour);
    g.drawRoundedRectangle (r, 4.0f, 2.0f);
}

bool SourceTabButton::isInterestedInDragSource (const SourceDetails& details)
{
    const auto dragged = parseDragDescription (details.description);
    const auto own = tabSource();
    // A source cannot be dropped on its own tab.
    return dragged.has_value() && own.has_value() && *own != dragged->source;
}

void SourceTabButton::itemDragEnter (const SourceDetails& details)
{
    if (const auto dragged = parseDragDescription (details.description))
        hoverColour = sourceColour (dragged->source);
    dropHover = true;
    repaint();
}

void SourceTabButton::itemDragExit (const SourceDetails&)
{
    dropHover = false;
    repaint();
}

void SourceTabButton::itemDropped (const SourceDetails& details)
{
    // A drop ends the hover without an itemDragExit, so the highlight has to be cleared here as
    // well.
    dropHover = false;
    repaint();
    const auto dragged = parseDragDescription (details.description);
    const auto own = tabSource();
    if (dragged.has_value() && own.has_value() && owner.context != nullptr)
        copySharedSettings (*owner.context, dragged->source, *own, dragged->swap);
}

//==============================================================================
SourceTabBar::SourceTabBar (ContextPtr c) : juce::TabbedButtonBar (TabsAtTop), context (std::move (c)) {}

juce::TabBarButton* SourceTabBar::createTabButton (const juce::String& name, int)
{
    // The bar takes ownership of the button, so the reference the button keeps to the bar stays
    // valid for its lifetime.
    return new SourceTabButton (name, *this);
}

//==============================================================================
Workspace::Workspace (ContextPtr c, const std::vector<SourcePage>& sourcePages)
    : context (std::move (c)), tabBar (context), theme (QuenTheme::Manager::getShared())
{
    tabColour = QuenTheme::remapColour (juce::Colour (0xff0a0d1b));
    addAndMakeVisible (tabBar);

    // Null pages get no tab, so later indices move down by one for each. Six valid pages put SEQ 1
    // and SEQ 2 at 6 and 7 and MATRIX at 8, which fits the comparisons with 7 further down.
    for (const auto& page : sourcePages)
        if (page.page != nullptr)
            addPage (page.name, *page.page, page.source, page.tooltip);

    for (int i = 0; i < 2; ++i)
    {
        sequencerPages[(size_t) i] = std::make_unique<StepSequencerPanel> (context, i);
        addPage ("SEQ " + juce::String (i + 1), *sequencerPages[(size_t) i], { SourceKind::sequencer, i },
                 "Step sequencer. Right-click this header to generate a new pattern.");
    }

    matrixPage = std::make_unique<MatrixPage> (context);
    // The matrix bypasses addPage because it has no source and no mini display. The empty entry
    // keeps tabSources in step with the tabs.
    tabBar.tabSources.push_back ({});
    tabBar.addTab ("MATRIX", tabColour, -1);
    if (auto* button = tabBar.getTabButton (tabBar.getNumTabs() - 1))
    {
        button->addMouseListener (this, false);
        button->setTooltip ("The 24-slot modulation matrix. Right-click this header to randomise it.");
    }
    pages.push_back (matrixPage.get());
    addChildComponent (*matrixPage);

    tabBar.addChangeListener (this);
    theme->listeners.add (this);

    // Selected without a change message, hence the direct call that follows.
    tabBar.setCurrentTabIndex (0, false);
    showCurrentPage();
}

Workspace::~Workspace()
{
    theme->listeners.remove (this);
    tabBar.removeChangeListener (this);
    for (int i = 0; i < tabBar.getNumTabs(); ++i)
        if (auto* button = tabBar.getTabButton (i))
            button->removeMouseListener (this);
    // Pages handed to the constructor belong to the caller, so they are detached here and not
    // deleted.
    for (auto* page : pages)
        removeChildComponent (page);
}

void Workspace::addPage (const juce::String& name, juce::Component& page, SourceRef source,
                         const juce::String& tooltip)
{
    // Taken before the page is added, this is the index of the new tab, page and mini display
    // alike; the click handler below keeps a copy of it.
    const int index = (int) pages.size();
    tabBar.tabSources.push_back ({ true, source });
    tabBar.addTab (name, tabColour, -1);
    if (auto* button = tabBar.getTabButton (index))
    {
        button->addMouseListener (this, false);
        button->setTooltip (tooltip);
    }
    pages.push_back (&page);
    addChildComponent (page);

    auto display = std::make_unique<MiniDisplay> (context, source);
    // Passing true sends the change message, through which the page is switched.
    display->onClick = [this, index]
    { tabBar.setCurrentTabIndex (juce::jlimit (0, std::max (0, (int) pages.size() - 1), index), true); };
    addAndMakeVisible (*display);
    miniDisplays.push_back (std::move (display));
}

void Workspace::showCurrentPage()
{
    const int current = tabBar.getCurrentTabIndex();
    for (size_t i = 0; i < pages.size(); ++i)
        pages[i]->setVisible ((int) i == current);
    // Unless the relaxed layout is set, the matrix stays visible beneath whichever source page is
    // open. resized tests the same conditions to split the area, so the two must change together.
    if (matrixPage != nullptr && !theme->settings.relaxedSourceLayout && current <= 7)
        matrixPage->setVisible (true);
    for (size_t i = 0; i < miniDisplays.size(); ++i)
        miniDisplays[i]->setCurrent ((int) i == current);
    resized();
}

void Workspace::resized()
{
    const auto bounds = getLocalBounds();
    const int x = bounds.getX(), y = bounds.getY(), width = bounds.getWidth();
    const int headerH = std::min (bounds.getHeight(), 28);

    int tabsLength = 0;
    for (int i = 0; i < tabBar.getNumTabs(); ++i)
        if (auto* button = tabBar.getTabButton (i))
            tabsLength += button->getBestTabLength (headerH);

    const int n = (int) miniDisplays.size();
    // Shares the width left by the tabs among the displays. At 1000 wide with 500 of tabs and 8
    // displays, per is 484 / 8 = 60, each display is 57 wide and the strip 484. Below 28 the
    // displays stay at 25 and the tab bar gives up the room instead.
    const int per = (width - tabsLength - 16) / std::max (n, 1);
    const int miniW = per < 28 ? 25 : std::min (64, per - 3);
    const int stripW = std::min (width, n * (miniW + 3) + 4);
    tabBar.setBounds (x, y, width - stripW, headerH);

    int cursor = x + (width - stripW) + std::min (stripW, 4);
    // Counts down the strip so that displays which no longer fit get zero width instead of running
    // past the edge.
    int remaining = stripW - std::min (stripW, 4);
    for (auto& display : miniDisplays)
    {
        const int w = std::max (0, std::min (remaining, miniW));
        display->setBounds (cursor, y + 3, w, std::max (0, headerH - 6));
        const int gap = std::min (remaining - w, 3);
        cursor += w + gap;
        remaining -= w + gap;
    }

    auto content = bounds.withTrimmedTop (headerH);
    content.removeFromTop (std::min (content.getHeight(), 2));

    const int current = tabBar.getCurrentTabIndex();
    if (theme->settings.relaxedSourceLayout || current > 7 || matrixPage == nullptr)
    {
        for (auto* page : pages)
            page->setBounds (content);
        return;
    }
    const int l = content.getHeight();
    const int lo = std::min (l, 190);
    const int hi = std::max (lo, l - 84);
    // The source page takes half the height, at least 190 and at most 250: 400 gives 200, 600
    // gives 250 with 346 for the matrix after the gap. Under 190 it takes everything. hi is kept
    // at or above lo because jlimit needs ordered limits.
    const int topH = juce::jlimit (lo, hi, std::min (250, juce::roundToInt (l / 2.0)));
    const int gap = std::min (l - topH, 4);
    for (auto* page : pages)
        if (page != matrixPage.get())
            page->setBounds (content.getX(), content.getY(), content.getWidth(), topH);
    matrixPage->setBounds (content.getX(), content.getY() + topH + gap, content.getWidth(), l - topH - gap);
}

void Workspace::mouseDown (const juce::MouseEvent& event)
{
    if (!event.mods.isRightButtonDown())
        return;
    // The workspace listens to each tab button, so eventComponent tells which header was clicked.
    // A right click on the workspace itself matches none and does nothing.
    for (int i = 0; i < tabBar.getNumTabs(); ++i)
        if (event.eventComponent == tabBar.getTabButton (i))
        {
            if (i == firstSequencerTab || i == firstSequencerTab + 1)
                sequencerPages[(size_t) (i - firstSequencerTab)]->randomisePattern();
            else if (onHeaderRightClick)
                onHeaderRightClick (i);
            return;
        }
}

void Workspace::changeListenerCallback (juce::ChangeBroadcaster*)
{
    showCurrentPage();
}

void Workspace::uiSettingsChanged (bool coloursChanged)
{
    // Other settings may switch the relaxed layout, which affects both visibility and bounds.
    if (!coloursChanged)
        showCurrentPage();
}
} // namespace Quendral::ModUi
