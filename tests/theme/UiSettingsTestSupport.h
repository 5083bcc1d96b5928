#pragma once

#include "theme/ColourProfiles.h"
#include "theme/ThemeManager.h"
#include "theme/ThemedColours.h"
#include "theme/UiSettingsFile.h"

#include "support/GuiTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace quendral::test
{
// A synthesised mouse event on a component, as the framework would deliver it.
inline juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> position,
                                 juce::ModifierKeys modifiers, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, modifiers,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component,
                             &component, now, position, now, clicks, false);
}

// leftButton and rightButton come from GuiTestSupport.h.

// A press and release of a button's centre with the left mouse button.
inline void clickButton (juce::Button& button)
{
    const auto centre = button.getLocalBounds().getCentre().toFloat();
    auto& component = static_cast<juce::Component&> (button);
    component.mouseDown (mouseAt (button, centre, leftButton));
    component.mouseUp (mouseAt (button, centre, leftButton));
}

// Counts the theme manager's notifications.
struct NotificationCounter : QuenTheme::Manager::Listener
{
    void uiSettingsChanged (bool) override { ++count; }
    int count = 0;
};

// A fresh shared theme manager over an empty settings file and an empty profile folder.
class SharedThemeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QuenTheme::uiSettingsFile().deleteFile();
        QuenTheme::colourPresetsFolder().deleteRecursively();
        manager = QuenTheme::Manager::getShared();
        manager->listeners.add (&counter);
    }

    void TearDown() override
    {
        manager->listeners.remove (&counter);
        manager.reset();
        QuenTheme::colourPresetsFolder().deleteRecursively();
        QuenTheme::uiSettingsFile().deleteFile();
        QuenTheme::publishRemap ({});
    }

    // Delivers a colour notification the manager's throttle held back.
    void flushNotifications() { manager->timerCallback(); }

    std::shared_ptr<QuenTheme::Manager> manager;
    NotificationCounter counter;
};
} // namespace quendral::test
