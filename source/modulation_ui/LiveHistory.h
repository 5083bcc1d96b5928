#pragma once

#include "editor/ShowingTicker.h"
#include "modulation_ui/ModulationContext.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace Quendral::ModUi
{
// What the scope and the mini displays share: the recorded output of a source, its smoothed trace,
// the LFO shapes and the step pattern. Message thread.

// A ring of the last 1024 samples a display timer read. An unchanging value is recorded at most
// every 50 ms, so a still source keeps seconds of history.
class LiveHistory
{
public:
    static constexpr int capacity = 1024;

    struct Entry
    {
        double time = 0.0;
        float value = 0.0f;
    };

    void push (double timeSeconds, float value) noexcept;

    int size() const noexcept { return count; }
    // The i-th valid entry, oldest first.
    const Entry& at (int i) const noexcept
    {
        return entries[(size_t) ((writeIndex - count + i + capacity) % capacity)];
    }

private:
    std::array<Entry, capacity> entries {};
    int writeIndex = 0, count = 0;
    double lastTime = -1.0;
    float lastValue = 0.0f;
};

// Seconds on the monotonic high-resolution clock, as the displays record them.
double historyNow() noexcept;

// The last windowSeconds of the history as a smoothed curve across the area (empty when there is
// too little to draw); mapY turns a value into a y coordinate.
void buildHistoryTrace (const LiveHistory& history, juce::Path& path, juce::Rectangle<float> area, double now,
                        double windowSeconds, const std::function<float (float)>& mapY);

// Strokes the path with a colour that fades in at the area's left and out at its right.
void strokeFadingPath (juce::Graphics& g, const juce::Path& path, juce::Rectangle<float> area,
                       juce::Colour colour, const juce::PathStrokeType& strokeType);

// A repeatable value in -1..1 for an integer.
float hashNoise (int n) noexcept;
// The value -1..1 of LFO shape 0..6 at a phase in cycles; the random shapes depend on the cycle number.
float evaluateLfoShape (int shape, double phase, int cycle) noexcept;

// The stretch of time the shape view shows: its label and how many cycles fit in it.
struct ShapeWindow
{
    juce::String label;
    double cycles = 1.0;
};
ShapeWindow shapeWindow (bool synced, int division, int modifier, float rateHz);

// The 16 steps as bars. With AUTO on, the levels the sequencer plays; otherwise the painted steps.
void paintStepPattern (juce::Graphics& g, juce::Rectangle<float> area, const Context& context, int sequencer,
                       int playingStep, juce::Colour colour);
// The playing step, or -1 without a callback.
int playingStep (const Context& context, int sequencer);
// A number that changes whenever a sequencer's drawn pattern would.
juce::int64 patternSignature (const Context& context, int sequencer);
} // namespace Quendral::ModUi
