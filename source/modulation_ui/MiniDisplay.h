#pragma once

#include "editor/ShowingTicker.h"
#include "modulation_ui/LiveHistory.h"
#include "modulation_ui/ModulationContext.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quendral::ModUi
{
// The small live thumbnail of one source in the workspace's header: a click opens its page, a drag
// copies its settings onto another source (a right-button drag swaps two of one kind) or assigns it
// to a matrix row. Records at 30 Hz; repaints only while showing and only when the picture moved.
// Message thread.
class MiniDisplay : public juce::Component, public juce::SettableTooltipClient, public juce::DragAndDropTarget
{
public:
    MiniDisplay (ContextPtr context, SourceRef source);
    ~MiniDisplay() override;

    std::function<void()> onClick;

    void setCurrent (bool isCurrent);
    bool isCurrent() const noexcept { return current; }
    bool isDropHover() const noexcept { return dropHover; }
    SourceRef getSource() const noexcept { return source; }

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDragEnter (const SourceDetails&) override;
    void itemDragExit (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;

    // One 30 Hz tick; tests call it directly.
    void timerCallback();

    std::function<double()> clock = historyNow;

private:
    ContextPtr context;
    SourceRef source;
    LiveHistory history;
    bool current = false, dropHover = false, rightButtonDrag = false, dragStarted = false;
    double lastChangeTime = -1.0e9;
    juce::int64 lastSignature = 0;

    juce::int64 paintSignature (double now) const;

    SharedTicker ticker { 30, [this] { timerCallback(); } };

    JUCE_DECLARE_NON_COPYABLE (MiniDisplay)
};
} // namespace Quendral::ModUi
