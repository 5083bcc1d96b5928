#pragma once

#include "modulation_ui/MatrixPage.h"
#include "modulation_ui/MiniDisplay.h"
#include "modulation_ui/ModulationContext.h"
#include "modulation_ui/StepSequencerPanel.h"
#include "theme/ThemeManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace Quendral::ModUi
{
class SourceTabBar;

// A tab header that also takes dropped sources: a drop copies the dragged source's settings onto the
// tab's source (Matrix has none and takes nothing).
class SourceTabButton : public juce::TabBarButton, public juce::DragAndDropTarget
{
public:
    SourceTabButton (const juce::String& name, SourceTabBar& owner);

    void paintButton (juce::Graphics&, bool isMouseOver, bool isMouseDown) override;

    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDragEnter (const SourceDetails&) override;
    void itemDragExit (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;

    bool isDropHover() const noexcept { return dropHover; }

private:
    SourceTabBar& owner;
    bool dropHover = false;
    juce::Colour hoverColour = juce::Colours::transparentBlack;

    // The source of this tab, when it has one.
    std::optional<SourceRef> tabSource() const;
};

class SourceTabBar : public juce::TabbedButtonBar
{
public:
    explicit SourceTabBar (ContextPtr context);

    struct TabSource
    {
        bool hasSource = false;
        SourceRef source;
    };

    ContextPtr context;
    std::vector<TabSource> tabSources;

    juce::TabBarButton* createTabButton (const juce::String& name, int index) override;
};

// The tabbed area of the MODULATION page: one tab per source page, SEQ 1, SEQ 2 and MATRIX, with a
// strip of live mini displays beside the tabs. In the compact layout the matrix stays visible below
// a source page. It is the drag-and-drop container of the source drags. Message thread.
class Workspace : public juce::Component,
                  public juce::DragAndDropContainer,
                  public juce::ChangeListener,
                  public QuenTheme::Manager::Listener
{
public:
    struct SourcePage
    {
        juce::String name;
        juce::Component* page = nullptr; // owned by the caller, which outlives the workspace
        SourceRef source;
        juce::String tooltip;
    };

    Workspace (ContextPtr context, const std::vector<SourcePage>& sourcePages);
    ~Workspace() override;

    // Called for a right click on a source or MATRIX header with its tab index.
    std::function<void (int page)> onHeaderRightClick;

    static constexpr int firstSequencerTab = 8, matrixTab = 10;

    int getCurrentPage() const { return tabBar.getCurrentTabIndex(); }
    void setCurrentPage (int index) { tabBar.setCurrentTabIndex (index, true); }

    SourceTabBar& getTabBar() noexcept { return tabBar; }
    juce::Component* getPage (int index) const
    {
        return index >= 0 && index < (int) pages.size() ? pages[(size_t) index] : nullptr;
    }
    MiniDisplay* getMiniDisplay (int index) const
    {
        return index >= 0 && index < (int) miniDisplays.size() ? miniDisplays[(size_t) index].get() : nullptr;
    }
    int getNumMiniDisplays() const noexcept { return (int) miniDisplays.size(); }
    StepSequencerPanel& getSequencerPage (int i) const
    {
        return *sequencerPages[(size_t) juce::jlimit (0, 1, i)];
    }
    MatrixPage& getMatrixPage() const { return *matrixPage; }

    void mouseDown (const juce::MouseEvent&) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void uiSettingsChanged (bool coloursChanged) override;

private:
    ContextPtr context;
    SourceTabBar tabBar;
    std::vector<juce::Component*> pages;
    std::vector<std::unique_ptr<MiniDisplay>> miniDisplays;
    std::array<std::unique_ptr<StepSequencerPanel>, 2> sequencerPages;
    std::unique_ptr<MatrixPage> matrixPage;
    std::shared_ptr<QuenTheme::Manager> theme;
    juce::Colour tabColour;

    void addPage (const juce::String& name, juce::Component& page, SourceRef source,
                  const juce::String& tooltip);
    void showCurrentPage();

    JUCE_DECLARE_NON_COPYABLE (Workspace)
};
} // namespace Quendral::ModUi
