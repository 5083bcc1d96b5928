#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace Quendral
{
// The window scaling modes of the interface setting scalingMode.
enum ScalingMode
{
    compactScaling = 0,
    relaxedScaling = 1,
    classicScaling = 2
};

struct ScalingModeLimits
{
    bool fixedAspect = false;
    int baseWidth = 0, baseHeight = 0; // the logical size the layout is computed at (fixed-aspect modes)
    int minWidth = 980, minHeight = 750, maxWidth = 3200, maxHeight = 2160;

    double aspectRatio() const noexcept { return (double) baseWidth / (double) baseHeight; }
};

// Any value other than 0 or 1 is CLASSIC.
ScalingModeLimits scalingModeLimits (int mode) noexcept;

// The size the window takes when the mode is applied to a window of the given size.
juce::Point<int> windowSizeForScalingMode (int mode, int currentWidth, int currentHeight) noexcept;

struct UiScale
{
    float scale = 1.0f;
    juce::Rectangle<int> layoutArea; // logical coordinates, before the scale
};

UiScale computeUiScale (int mode, int windowWidth, int windowHeight) noexcept;

// 132 .. 220 px expanded; bannerAmount 1 is the collapsed header.
int headerHeight (int layoutHeight, float bannerAmount) noexcept;

// Where the banner image is drawn in layout coordinates; the whole header without an image.
juce::Rectangle<int> logoBounds (int layoutWidth, int headerHeightPx, int imageWidth,
                                 int imageHeight) noexcept;

// The rectangles of the editor's children in layout coordinates. Hidden children get empty bounds.
struct EditorLayout
{
    static constexpr int numKnobs = 9;

    int header = 0;
    juce::Rectangle<int> loadSample, clear, sampleName, load, save, init, undoRedo, settings, help,
        bannerButton;
    bool waveformVisible = true;
    juce::Rectangle<int> waveform;
    std::array<juce::Rectangle<int>, numKnobs> knobs;
    juce::Rectangle<int> tabs, workspaceButton, status, limit;
};

struct EditorLayoutInput
{
    juce::Rectangle<int> layoutArea;
    float bannerAmount = 0.0f;     // 0 expanded .. 1 collapsed
    bool bannerButtonShown = true; // off while the small logo is on
    float workspaceAmount = 0.0f;  // 0 .. 1 expansion of the modulation workspace
};

EditorLayout computeEditorLayout (const EditorLayoutInput& input) noexcept;

// The layout a window of this size shows in this mode.
EditorLayout computeEditorLayout (int mode, int windowWidth, int windowHeight, float bannerAmount,
                                  bool smallLogo, float workspaceAmount) noexcept;
} // namespace Quendral
