/*
 * Drives colour profiles through a whole life on disk: a palette of five hues and five brightness
 * factors is saved by the manager, inspected as a file or through the list, and loaded back into
 * the manager's settings. The fixture clears the settings file and the profile folder around each
 * test, so a test sees just the profiles it made itself. Where a test needs a file that saving
 * would refuse or rename, it writes the file directly and then goes through the normal list and
 * load calls. Hues and factors in the settings serve as evidence of which file was read, or that
 * none was.
 */
#include "theme/ColourProfiles.h"
#include "theme/ColourSchemes.h"
#include "theme/ThemeManager.h"
#include "theme/ThemedColours.h"
#include "theme/UiSettingsFile.h"

#include <gtest/gtest.h>

namespace
{
using QuenTheme::Manager;

class ColourProfilesTest : public ::testing::Test
{
protected:
    // GoogleTest calls this after the fixture's members are constructed, so the manager already
    // exists when the files go. Deleting here as well as in TearDown keeps profiles left by an
    // aborted run out of the list.
    void SetUp() override
    {
        QuenTheme::uiSettingsFile().deleteRecursively();
        QuenTheme::colourPresetsFolder().deleteRecursively();
    }

    void TearDown() override
    {
        QuenTheme::colourPresetsFolder().deleteRecursively();
        QuenTheme::uiSettingsFile().deleteRecursively();
        // Published values belong to the process and not to the manager, so they would outlast
        // this fixture and colour later tests if they were not reset to empty ones.
        QuenTheme::publishRemap ({});
        QuenTheme::publishSharedValues ({});
    }

    static juce::File profile (const juce::String& fileName)
    {
        return QuenTheme::colourPresetsFolder().getChildFile (fileName);
    }

    // Declared before manager because members are initialised in order and the manager's clock
    // reads this one through the captured pointer.
    double now = 1000.0;
    Manager manager{[this] { return now; }};
};

TEST_F (ColourProfilesTest, TheFolderSitsInTheDocumentsContentFolder)
{
    const auto folder = QuenTheme::colourPresetsFolder();
    // SetUp has just deleted the folder, so finding a directory here shows that asking for the
    // folder also creates it.
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (folder, juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                           .getChildFile ("Talvenmirrowick Audio/Quendral/Colour Presets/Vanta"));
}

TEST_F (ColourProfilesTest, AProfileRoundTripsTheColours)
{
    manager.setPalette ({10.5f, 20.25f, 300.0f, 45.0f, 359.0f}, {0.75f, 1.25f, 1.5f, 0.5f, 1.9f});
    ASSERT_TRUE (manager.saveColourProfile ("Night").wasOk());

    const auto xml = juce::parseXML (profile ("Night.qdcolours"));
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("QuendralColours"));
    EXPECT_EQ (xml->getIntAttribute ("formatVersion"), 1);
    // Hues come first with two decimals, then factors with three: hue 20.25 stays "20.25" while
    // factor 1.25 becomes "1.250".
    EXPECT_EQ (xml->getStringAttribute ("colours"),
               "10.50,20.25,300.00,45.00,359.00,0.750,1.250,1.500,0.500,1.900");
    // Checked on the raw text, since parsed XML no longer tells which line endings the file had.
    EXPECT_TRUE (profile ("Night.qdcolours").loadFileAsString().contains ("\r\n"));

    // Moves the live colours away from the saved ones first. Otherwise a load that did nothing
    // would still find 20.25 and 1.9 in the settings.
    manager.applyPalette (0);
    ASSERT_TRUE (manager.loadColourProfile ("Night").wasOk());
    EXPECT_FLOAT_EQ (manager.settings.hue[1], 20.25f);
    EXPECT_FLOAT_EQ (manager.settings.brightness[4], 1.9f);
}

TEST_F (ColourProfilesTest, NamesAreSanitised)
{
    struct Case
    {
        juce::String in, out;
    };

    // Trimming has to come after the other steps. "# lead" loses its "#" and leaves " lead", which
    // still needs trimming. The last case is cut at 80 characters to 79 times "y" plus one space,
    // and that space must go too, leaving 79.
    const Case cases[] = {
        {"  My/Colours: Night ", "MyColours Night"},
        {"###", ""},
        {"   ", ""},
        {"a (b)-c_d.e", "a (b)-c_d.e"},
        {"# lead", "lead"},
        {juce::String::repeatedString ("x", 100), juce::String::repeatedString ("x", 80)},
        {juce::String::repeatedString ("y", 79) + "  z", juce::String::repeatedString ("y", 79)},
    };

    for (const auto& c : cases)
        EXPECT_EQ (QuenTheme::sanitiseProfileName (c.in), c.out) << c.in;

    ASSERT_TRUE (manager.saveColourProfile ("My/Colours: Night").wasOk());
    EXPECT_TRUE (profile ("MyColours Night.qdcolours").existsAsFile());

    // A name with nothing left after sanitising is refused, and the list below confirms that no
    // file was created for it.
    EXPECT_TRUE (manager.saveColourProfile ("###").failed());
    EXPECT_EQ (QuenTheme::listColourProfiles(), juce::StringArray ("MyColours Night"));
}

TEST_F (ColourProfilesTest, SavingOverAnExistingProfileMustBeAskedFor)
{
    manager.setHue (0, 100.0f);
    ASSERT_TRUE (manager.saveColourProfile ("Dusk").wasOk());
    const auto first = profile ("Dusk.qdcolours").loadFileAsString();

    manager.setHue (0, 200.0f);
    // The existence check sanitises its argument as saving does, so the padded name finds "Dusk".
    EXPECT_TRUE (QuenTheme::colourProfileExists (" Dusk "));
    const auto refused = manager.saveColourProfile ("Dusk");
    EXPECT_TRUE (refused.failed());
    EXPECT_TRUE (refused.getErrorMessage().contains ("already exists"));
    // Comparing the whole text shows that the refused save did not touch the file, although hue 0
    // had moved from 100 to 200 by then.
    EXPECT_EQ (profile ("Dusk.qdcolours").loadFileAsString(), first);

    ASSERT_TRUE (manager.saveColourProfile ("Dusk", true).wasOk());
    EXPECT_TRUE (profile ("Dusk.qdcolours").loadFileAsString().contains ("200.00"));
    EXPECT_FALSE (QuenTheme::colourProfileExists ("Dawn"));
}

TEST_F (ColourProfilesTest, TheListIsInNaturalOrderAndHoldsOnlyProfiles)
{
    // Natural order ignores case and compares digit runs as numbers. Plain character order would
    // give "Dusk 2", "Ember", "dusk 10", because capitals sort before small letters.
    for (auto name : {"Ember", "dusk 10", "Dusk 2"})
        ASSERT_TRUE (manager.saveColourProfile (name).wasOk());

    // Three entries the list must skip: a file that is all extension and has no name, a file of
    // another type, and a folder whose name ends like a profile.
    profile (".qdcolours").replaceWithText ("hidden");
    profile ("notes.txt").replaceWithText ("not a profile");
    profile ("Sub.qdcolours").createDirectory();

    const juce::StringArray expected{"Dusk 2", "dusk 10", "Ember"};
    EXPECT_EQ (QuenTheme::listColourProfiles(), expected);
}

TEST_F (ColourProfilesTest, WhatTheListShowsIsWhatLoads)
{
    // Files placed by hand may carry names that saving would never produce.
    const juce::String colon ("Night: Blue"), longName (juce::String::repeatedString ("Long", 25));
    ASSERT_TRUE (
        QuenTheme::writeColourProfile (profile (colon + ".qdcolours"),
                                       {{11.0f, 12.0f, 13.0f, 14.0f, 15.0f}, QuenTheme::neutralBrightness()})
            .wasOk());
    // The name is 100 characters long, past the 80 that sanitising keeps, so looking it up by its
    // sanitised form would miss the file.
    ASSERT_TRUE (
        QuenTheme::writeColourProfile (profile (longName + ".qdcolours"),
                                       {{21.0f, 22.0f, 23.0f, 24.0f, 25.0f}, QuenTheme::neutralBrightness()})
            .wasOk());
    // A decoy under the sanitised name must not be what the listed name loads.
    ASSERT_TRUE (
        QuenTheme::writeColourProfile (profile ("Night Blue.qdcolours"), QuenTheme::factoryScheme()).wasOk());

    const auto names = QuenTheme::listColourProfiles();
    ASSERT_TRUE (names.contains (colon));
    ASSERT_TRUE (names.contains (longName));

    // The first hue tells the files apart: 11 is the name with the colon, 21 the long name, and
    // 193.93 the factory colours in the decoy.
    ASSERT_TRUE (manager.loadColourProfile (colon).wasOk());
    EXPECT_EQ (manager.settings.hue[0], 11.0f);
    ASSERT_TRUE (manager.loadColourProfile (longName).wasOk());
    EXPECT_EQ (manager.settings.hue[0], 21.0f);

    // A typed name still finds its sanitised file.
    ASSERT_TRUE (manager.loadColourProfile ("  Night Blue ").wasOk());
    EXPECT_FLOAT_EQ (manager.settings.hue[0], 193.93f);
}

TEST_F (ColourProfilesTest, BadProfilesLeaveTheColoursAlone)
{
    struct Case
    {
        const char* name;
        juce::String content;
    };

    const juce::String header ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
    // Each entry fails for its own reason. "Wrong root" has ten good values under another tag,
    // "Nine" is one value short, and "Huge" also has ten good values but carries 100,000
    // characters of padding.
    const Case cases[] = {
        {"Broken", "<QuendralColours colours=\"1,2"},
        {"Wrong root", header + "<QuendralUiSettings colours=\"10,20,30,40,50,1,1,1,1,1\"/>"},
        {"No colours", header + "<QuendralColours formatVersion=\"1\"/>"},
        {"Nine", header + "<QuendralColours colours=\"10,20,30,40,50,1,1,1,1\"/>"},
        {"Exponent", header + "<QuendralColours colours=\"1e5,20,30,40,50,1,1,1,1,1\"/>"},
        {"Not a number", header + "<QuendralColours colours=\"nan,20,30,40,50,1,1,1,1,1\"/>"},
        {"Huge", header + "<QuendralColours colours=\"10,20,30,40,50,1,1,1,1,1\" pad=\"" +
                     juce::String::repeatedString ("x", 100000) + "\"/>"},
    };

    // A hue that differs from the factory's, so falling back to default colours on failure would
    // be noticed as a change too.
    manager.setHue (0, 42.0f);
    const auto before = manager.settings;

    for (const auto& c : cases)
    {
        profile (juce::String (c.name) + ".qdcolours").replaceWithText (c.content);
        EXPECT_TRUE (manager.loadColourProfile (c.name).failed()) << c.name;
        EXPECT_EQ (manager.settings.hue, before.hue) << c.name;
        EXPECT_EQ (manager.settings.brightness, before.brightness) << c.name;
    }

    EXPECT_TRUE (manager.loadColourProfile ("Missing").failed());
    EXPECT_TRUE (manager.loadColourProfile ("").failed());
    EXPECT_EQ (manager.settings.hue, before.hue);
}
} // namespace
