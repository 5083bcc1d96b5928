#pragma once

#include "editor/ParameterBindings.h"
#include "editor/ShowingTicker.h"
#include "midi/LearnSlider.h"
#include "modulation_ui/ColumnMenuCombo.h"
#include "modulation_ui/ModulationContext.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

namespace Quendral::ModUi
{
// The route's on/off switch; a right click clears the route instead of toggling it.
class RouteToggle : public juce::ToggleButton
{
public:
    std::function<void()> onRightClick;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    bool rightClickInProgress = false;
};

// Calls back with the parameter's plain value whenever it moves (polled, never a listener).
class ParameterWatch : public ParameterBinding
{
public:
    ParameterWatch (juce::AudioProcessorValueTreeState&, const juce::String& parameterId,
                    std::function<void (float plainValue)> onMove);

private:
    void showValue (float normalisedValue) override;

    std::function<void (float)> onMove;
};

// One matrix slot: on/off, source, destination and signed depth. Accepts a dragged source. The
// destination list follows the sound settings; a delay-time destination the delay mode stands in
// for is shown as the one in effect, never rewritten (the engine maps it). Every edit is one named
// undo step. Message thread.
class MatrixRow : public juce::Component, public juce::DragAndDropTarget
{
public:
    MatrixRow (ContextPtr context, int row);
    ~MatrixRow() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDragEnter (const SourceDetails&) override;
    void itemDragExit (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;

    void refreshSources();
    void refreshDestinations();
    void switchOn();
    void clearRoute();

    // The 8 Hz tick; tests call it directly.
    void timerCallback();

    RouteToggle& getRouteToggle() noexcept { return routeToggle; }
    ColumnMenuCombo& getSourceCombo() noexcept { return sourceCombo; }
    ColumnMenuCombo& getDestinationCombo() noexcept { return destinationCombo; }
    juce::Slider& getDepthSlider() noexcept { return depthSlider; }

    static constexpr int timerHz = 8;

private:
    ParameterId id (SlotField field) const { return context->slotIds[(size_t) row][(size_t) field]; }
    int rawChoice (SlotField field) const;
    int shownDestination (int destination) const;
    void sourceChanged (float value);
    void destinationChanged (float value);
    void sourceChosen();
    void destinationChosen();
    void clearOwnRateTarget (int source);
    void showOwnEdits();

    ContextPtr context;
    int row = 0;
    RouteToggle routeToggle;
    ColumnMenuCombo sourceCombo, destinationCombo;
    QuendralMidi::LearnSlider depthSlider;
    std::unique_ptr<ButtonBinding> enabledBinding;
    std::unique_ptr<SliderBinding> amountBinding;
    std::unique_ptr<ParameterWatch> sourceWatch, destinationWatch;
    bool updatingSource = false, updatingDestination = false;
    juce::String layoutKey;

    ShowingTicker ticker { *this, timerHz, [this] { timerCallback(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MatrixRow)
};

// The 24 slots under column captions, in one scrolling column or, from 1040 pixels of content,
// two columns of 12.
class MatrixPage : public juce::Component
{
public:
    explicit MatrixPage (ContextPtr context);
    ~MatrixPage() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    int getColumns() const noexcept { return columns; }
    MatrixRow& getRow (int index) { return *rows[(size_t) juce::jlimit (0, Context::numSlots - 1, index)]; }
    juce::Viewport& getViewport() noexcept { return viewport; }

    static constexpr int rowHeight = 32, twoColumnWidth = 1040;

private:
    juce::Component content;
    juce::Viewport viewport;
    std::array<std::unique_ptr<MatrixRow>, Context::numSlots> rows;
    juce::Rectangle<int> header;
    int contentWidth = 0;
    int columns = 1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MatrixPage)
};
} // namespace Quendral::ModUi
