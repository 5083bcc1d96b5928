#pragma once

#include "core/QuendralAudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace quendral::screenshots
{
// What every view is built from: the real processor, a fixture sample already loaded.
struct Context
{
    QuendralAudioProcessor& processor;
    juce::File fixtureSample;
};

// One picture: NAME.png of the component the factory makes, shown in a real window of the given size.
struct View
{
    juce::String name;
    int width = 800;
    int height = 600;
    std::function<std::unique_ptr<juce::Component> (Context&)> create;
    // Runs once the window shows, before the picture is taken: open a popup, press a button.
    std::function<void (juce::Component&, Context&)> prepare;
    // Time for the window, its timers and popups to settle before the picture.
    int settleMilliseconds = 300;
};

// Each area's file registers its views with a static registrar:
//     static const quendral::screenshots::ViewRegistrar registrar { { "name", 800, 600, create } };
struct ViewRegistrar
{
    explicit ViewRegistrar (View view);
};

// The real editor at 1120 by 823 in the relaxed scaling mode, the window size stored for it.
std::unique_ptr<juce::Component> createStandardEditor (Context& context);

// Every registered view, sorted by name.
std::vector<View> registeredViews();
} // namespace quendral::screenshots
