/*
 * Supports GUI tests on X11 by painting components into images, running the message loop, opening
 * real windows, sending mouse input and counting pixels. Waiting is built on pumpUntil, which
 * ScopedWindow uses to let its window appear and gain focus. Painting ends in an ARGB image held
 * in memory, and the pixel helpers read such an image through countPixels. The X error handlers
 * apply to the whole process, so they are installed before the first window opens.
 */
#include "support/GuiTestSupport.h"

#include <X11/Xlib.h>

#include <cstdio>

namespace quendral::test
{
namespace
{
// Xlib carries on after this handler returns, which is what keeps the process alive.
int logXError (Display* display, XErrorEvent* event)
{
    // A display without a window manager refuses a few of JUCE's window hints on every window; name the
    // first few, then stay quiet.
    static int reported = 0;

    // The counter is shared by all windows: errors one to three are printed, and the fourth makes
    // it 4 and returns here.
    if (++reported > 3)
        return 0;

    char text[128] = {};
    XGetErrorText (display, event->error_code, text, (int) sizeof (text));
    std::fprintf (stderr, "X error ignored: %s (request %d)\n", text, (int) event->request_code);
    return 0;
}

int logXIOError (Display*)
{
    // Xlib ends the process after this handler returns; say why first.
    std::fprintf (stderr, "Connection to the X server lost\n");
    return 0;
}
} // namespace

void installXErrorHandlers()
{
    XSetErrorHandler (logXError);
    XSetIOErrorHandler (logXIOError);
}

bool hasDisplay()
{
    // A null name makes Xlib use the DISPLAY environment variable.
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return false;

    XCloseDisplay (display);
    return true;
}

juce::Image paintComponent (juce::Component& component)
{
    return paintComponent (component, component.getLocalBounds());
}

juce::Image paintComponent (juce::Component& component, juce::Rectangle<int> area)
{
    // An empty area still gives a valid 1 x 1 image. It starts out transparent, so unpainted
    // pixels keep alpha 0.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, area.getWidth()), juce::jmax (1, area.getHeight()),
                       true, juce::SoftwareImageType());
    juce::Graphics g (image);
    // Moves the area's corner to the image's corner: for an area at (10, 20), the component's
    // point (10, 20) lands on pixel (0, 0).
    g.setOrigin (-area.getPosition());
    component.paintEntireComponent (g, true);
    return image;
}

juce::Image paintWithLookAndFeel (juce::Component& component, juce::LookAndFeel& lookAndFeel)
{
    component.setLookAndFeel (&lookAndFeel);
    auto image = paintComponent (component);
    // The component keeps only a pointer, so it is cleared before the caller's look-and-feel can
    // go away.
    component.setLookAndFeel (nullptr);
    return image;
}

void pumpMessages (int milliseconds)
{
    auto* messageManager = juce::MessageManager::getInstance();
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, milliseconds);

    while (juce::Time::getMillisecondCounter() < end)
        messageManager->runDispatchLoopUntil (10);
}

bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds)
{
    auto* messageManager = juce::MessageManager::getInstance();
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMilliseconds);

    while (!condition())
    {
        // With a timeout of 0 the condition is asked twice and no messages run.
        if (juce::Time::getMillisecondCounter() >= end)
            return condition();

        messageManager->runDispatchLoopUntil (10);
    }

    return true;
}

ScopedWindow::ScopedWindow (juce::Component& contentToShow, juce::Rectangle<int> screenBounds)
    : content (contentToShow)
{
    content.setBounds (screenBounds);
    content.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
    content.setVisible (true);
    // The result is not checked: after two seconds construction goes on, whether or not the window
    // is showing.
    pumpUntil ([this] { return content.isShowing(); }, 2000);

    // Without a window manager nothing gives the window focus, and popup menus close at once in an
    // unfocused process.
    if (auto* peer = content.getPeer())
    {
        peer->grabFocus();
        pumpUntil ([peer] { return peer->isFocused(); }, 1000);
    }
}

ScopedWindow::~ScopedWindow()
{
    // The content is only referenced, so it must outlive this object.
    content.removeFromDesktop();
}

juce::MouseEvent mouseEventAt (juce::Component& component, juce::Point<float> position,
                               juce::ModifierKeys mods, int numberOfClicks)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component,
                             &component, now, position, now, numberOfClicks, false);
}

void clickWith (juce::Component& component, juce::ModifierKeys button, juce::Point<float> at)
{
    clickWith (component, button, at, at);
}

void clickWith (juce::Component& component, juce::ModifierKeys button, juce::Point<float> down,
                juce::Point<float> up)
{
    component.mouseDown (mouseEventAt (component, down, button));
    component.mouseUp (mouseEventAt (component, up, button));
}

void clickThroughWindow (juce::Component& component, juce::ModifierKeys button)
{
    auto* peer = component.getPeer();
    if (peer == nullptr)
        return;

    const auto centre = component.localPointToGlobal (component.getLocalBounds().getCentre().toFloat());
    // The position goes from component to screen to window coordinates, because the peer expects
    // its own.
    const auto position = peer->globalToLocal (centre);
    static juce::int64 time = juce::Time::currentTimeMillis();
    time += 1000; // far apart, so no two clicks make a double-click

    const auto send = [&] (juce::ModifierKeys mods, juce::int64 when)
    {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, mods,
                                juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, when);
    };

    // The first event moves the pointer over the component with no button held, so the press finds
    // it already there. The empty modifiers at the end are the release.
    send ({}, time);
    send (button, time + 10);
    send ({}, time + 20);
}

bool coloursClose (juce::Colour a, juce::Colour b, int tolerance)
{
    // The channels are promoted to int, so 3 - 10 gives -7 and does not wrap. Alpha is not
    // compared.
    return std::abs (a.getRed() - b.getRed()) <= tolerance &&
           std::abs (a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

int countPixels (const juce::Image& image, const std::function<bool (juce::Colour)>& predicate)
{
    return countPixels (image, image.getBounds(), predicate);
}

int countPixels (const juce::Image& image, juce::Rectangle<int> area,
                 const std::function<bool (juce::Colour)>& predicate)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    // Clipping keeps the pixel reads inside the image; an area wholly outside it counts 0.
    const auto clipped = area.getIntersection (image.getBounds());
    int count = 0;

    for (int y = clipped.getY(); y < clipped.getBottom(); ++y)
        for (int x = clipped.getX(); x < clipped.getRight(); ++x)
            if (predicate (pixels.getPixelColour (x, y)))
                ++count;

    return count;
}

bool hasPixelNear (const juce::Image& image, juce::Colour colour, int tolerance)
{
    return hasPixelNear (image, image.getBounds(), colour, tolerance);
}

bool hasPixelNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    return countPixels (image, area, [&] (juce::Colour c) { return coloursClose (c, colour, tolerance); }) >
           0;
}
} // namespace quendral::test
