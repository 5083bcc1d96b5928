#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace quendral::test
{
// Xlib's default handlers end the process on any X error; JUCE installs its own only in applications.
// Test programs call this before their first window so a bare virtual display cannot kill them.
void installXErrorHandlers();

// True when a display can be opened (tests of real windows skip without one).
bool hasDisplay();

// The component painted as it would be on screen, children included, at scale 1.
juce::Image paintComponent (juce::Component& component);
juce::Image paintComponent (juce::Component& component, juce::Rectangle<int> area);

// Paints with a look-and-feel for the duration of the call (for components without one of their own).
juce::Image paintWithLookAndFeel (juce::Component& component, juce::LookAndFeel& lookAndFeel);

// Runs the message loop for about the given time (windows map, async updates and repaints arrive).
void pumpMessages (int milliseconds);

// Runs the message loop until the condition holds or the time is up; the condition's last answer.
bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds);

// A component in a real top-level window for the life of the object.
class ScopedWindow
{
public:
    ScopedWindow (juce::Component& content, juce::Rectangle<int> screenBounds);
    ~ScopedWindow();

private:
    juce::Component& content;

    JUCE_DECLARE_NON_COPYABLE (ScopedWindow)
};

// A mouse event on the component at a local position, from the main mouse source, as JUCE would deliver
// it; for handlers called directly (component.mouseDown (event)). In mouseUp events the modifiers name
// the button released.
juce::MouseEvent mouseEventAt (juce::Component& component, juce::Point<float> position,
                               juce::ModifierKeys mods, int numberOfClicks = 1);

// A press and release with the given button in the middle of a component that is on screen, delivered
// through its window as the mouse does (JUCE's buttons click only for a pointer that is really over them).
void clickThroughWindow (juce::Component& component, juce::ModifierKeys button);

// A press and release with the given button, at one point or released at another.
void clickWith (juce::Component& component, juce::ModifierKeys button, juce::Point<float> at);
void clickWith (juce::Component& component, juce::ModifierKeys button, juce::Point<float> down,
                juce::Point<float> up);

inline const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };
inline const juce::ModifierKeys rightButton { juce::ModifierKeys::rightButtonModifier };

// Pixel helpers for probes. Colours are compared per channel within a tolerance.
bool coloursClose (juce::Colour a, juce::Colour b, int tolerance = 6);
int countPixels (const juce::Image& image, const std::function<bool (juce::Colour)>& predicate);
int countPixels (const juce::Image& image, juce::Rectangle<int> area,
                 const std::function<bool (juce::Colour)>& predicate);
bool hasPixelNear (const juce::Image& image, juce::Colour colour, int tolerance = 6);
bool hasPixelNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour,
                   int tolerance = 6);
} // namespace quendral::test
