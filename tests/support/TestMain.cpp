#include "support/GuiTestSupport.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    // Content folders and settings files go to a throw-away home, never the machine's own.
    quendral::test::TempHome::installProcessHome();

    quendral::test::installXErrorHandlers();

    testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    const int result = RUN_ALL_TESTS();
    quendral::test::TempHome::removeProcessHome();
    return result;
}
