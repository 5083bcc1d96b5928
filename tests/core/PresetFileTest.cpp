/*
 * Tests how presets are written to disk and read back, checking bytes and error texts as well as
 * values. The saving tests capture the parameters of a host and hand them to the writer with asset
 * references, then inspect the raw text, the parsed XML or the result of reading the file again.
 * The loading tests build preset text or bytes by hand, put them in a scratch folder and compare
 * the reader's message or data with a table of expected results. The last test feeds the reader
 * seeded random damage and merges whatever is accepted into the default state. The fixture makes a
 * new folder and a new host for each test, so parameter changes and files do not carry over.
 */
#include "core/EmbeddedResources.h"
#include "core/ParameterLayout.h"
#include "core/PresetLibrary.h"
#include "core/StateTree.h"
#include "support/TempHome.h"

#include "support/ParameterHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <sys/resource.h>
#include <sys/stat.h>

namespace
{
namespace Layout = Quendral::ParameterLayout;
namespace Ids = Quendral::StateIds;
using quendral::test::TempHome;

// Prefix shared by the reader's complaints about the file's content. The tables below append the
// exact reason, so a change of wording here must match the message the reader returns.
constexpr auto readFailure = "The preset XML could not be read: ";

using quendral::test::ParameterHost;

// Leaves the kind and the factory path at their defaults. The round trip compares the whole
// reference with a second call of this function, so it has to return equal values each time.
Quendral::AssetReference sampleReference()
{
    Quendral::AssetReference ref;
    ref.contentId = "user.sample";
    ref.userRelativePath = "Samples/Pad.wav";
    ref.absolutePath = "/elsewhere/Pad.wav";
    ref.fileName = "Pad.wav";
    ref.sha256 = "00ff";
    ref.fileSize = 4096;
    return ref;
}

// Sets the kind explicitly and leaves the user path, absolute path, hash and size unset, so the
// round trip also covers fields that have to come back as defaults.
Quendral::AssetReference impulseReference()
{
    Quendral::AssetReference ref;
    ref.kind = Quendral::AssetReference::Kind::impulseResponse;
    ref.contentId = "quendral.factory.ir.hall";
    ref.factoryRelativePath = "Impulse Responses/Hall.flac";
    ref.fileName = "Hall.flac";
    return ref;
}

// Builds a single slot under the mappings root. The round trip expects this tree to be stored
// after the parameters inside the state element.
juce::ValueTree mappingTree()
{
    juce::ValueTree mappings ("QUENDRAL_MIDI_MAPPINGS");
    mappings.setProperty ("scopeAtSave", "PRESET", nullptr);
    juce::ValueTree slot ("MIDI_SLOT");
    slot.setProperty ("index", 0, nullptr);
    slot.setProperty ("cc", 74, nullptr);
    slot.setProperty ("targetId", "layer1.filter.cutoff", nullptr);
    mappings.appendChild (slot, nullptr);
    return mappings;
}

// Decodes the bytes as they are on disk, so CR LF pairs stay visible to the caller. A file that
// cannot be loaded gives an empty string, which then fails the caller's comparison.
juce::String textOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
}

// Keeps the order in which the attributes stand in the element. Comparing two string arrays is
// order-sensitive, so the tests using this also fix the attribute order of the format.
juce::StringArray attributeNames (const juce::XmlElement& element)
{
    juce::StringArray names;
    for (int i = 0; i < element.getNumAttributes(); ++i)
        names.add (element.getAttributeName (i));
    return names;
}

// Wraps a body in the declaration and root element with bare LF line ends, unlike the writer's CR
// LF. Both arguments go in verbatim, so callers do their own escaping and can inject broken markup
// on purpose.
juce::String presetText (const juce::String& rootAttributes, const juce::String& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<QUENDRAL_PRESET " + rootAttributes + ">\n" + body +
           "\n</QUENDRAL_PRESET>\n";
}

// The smallest state the loading tests use as valid. The accepted variants look for its cutoff of
// 1234, so that number and the check there must change together.
const juce::String goodState =
    "<QUENDRAL_STATE>\n  <PARAM id=\"layer1.filter.cutoff\" value=\"1234\"/>\n</QUENDRAL_STATE>";

// Builds balanced elements inside one another: a depth of 2 gives <N><N></N></N>. Being well
// formed, it can be refused for its depth but not for unmatched tags.
juce::String nested (int depth)
{
    juce::String open, close;
    for (int i = 0; i < depth; ++i)
    {
        open << "<N>";
        close << "</N>";
    }
    return open + close;
}

class PresetFileTest : public testing::Test
{
protected:
    juce::File folder;
    ParameterHost host;

    void SetUp() override
    {
        // Takes a name that is not in use yet, so a folder left behind by an aborted run cannot
        // mix its files into this one. Some tests count the files here and rely on a folder that
        // starts empty.
        folder = TempHome::processHome().getChildFile ("preset-file-test").getNonexistentSibling (false);
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }

    void TearDown() override { folder.deleteRecursively(); }

    // The two false flags select UTF-8 without a byte-order mark, and the null line ending leaves
    // the text's own line ends alone. The default would turn LF into CR LF and hide what the
    // reader has to cope with.
    juce::File writeText (const juce::String& name, const juce::String& text)
    {
        const auto file = folder.getChildFile (name);
        file.replaceWithText (text, false, false, nullptr);
        return file;
    }

    // For content that must reach the disk byte for byte, such as NUL characters or invalid UTF-8,
    // which would not survive a trip through a string class.
    juce::File writeBytes (const juce::String& name, const void* data, size_t size)
    {
        const auto file = folder.getChildFile (name);
        file.replaceWithData (data, size);
        return file;
    }

    // Captures the host's parameters at the moment of the call, so changes made with setRaw
    // beforehand end up in the file. With an empty name the stored name comes from the file name.
    juce::Result save (const juce::File& file, const juce::String& name = {})
    {
        return Quendral::writePresetFile (file, name, Quendral::captureParameterState (host.parameters),
                                          Quendral::makeAssetsTree ({}, {}));
    }

    // Takes the value in the parameter's own units, such as 3210 for a cutoff, and converts it to
    // the 0 to 1 range that the notifying setter expects. The id must belong to the host's
    // parameters, as the pointer is used directly.
    void setRaw (const char* id, float value)
    {
        auto* p = host.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }
};

//==============================================================================
TEST_F (PresetFileTest, ARoundTripKeepsEverythingInItsForm)
{
    setRaw ("layer1.filter.cutoff", 3210.0f);
    setRaw ("layer1.reverb.mix", 0.4f);
    setRaw ("layer1.engine.mode", 2.0f);

    const auto file = folder.getChildFile ("Round Trip.qdpreset");
    const auto colours = juce::String ("0.1,0.2,0.3,0.4,0.5,1,1,1,1,1");
    // Taken ahead of the write so that the time stored in the file can be compared with it further
    // down.
    const auto before = juce::Time::getCurrentTime();
    const auto written = Quendral::writePresetFile (
        file, "Round Trip", Quendral::captureParameterState (host.parameters),
        Quendral::makeAssetsTree (sampleReference(), impulseReference()), mappingTree(), colours);
    ASSERT_TRUE (written.wasOk()) << written.getErrorMessage();

    // The text: declaration, blank line, CR LF everywhere, no byte-order mark.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const std::string raw (static_cast<const char*> (bytes.getData()), bytes.getSize());
    // Searching backwards from position 0 can match at the very start and nowhere else, so this is
    // a prefix test. A byte-order mark would shift the text by three bytes and make it fail. The
    // text stops at the opening quote of savedUtc because the time varies.
    EXPECT_EQ (
        raw.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<QUENDRAL_PRESET presetVersion=\"1\" "
                   "product=\"Quendral\" name=\"Round Trip\" savedUtc=\"",
                   0),
        0u);
    // The closing tag has 18 characters and CR LF adds two, which gives the 20 taken from the end.
    // Nothing may follow that last line end.
    EXPECT_EQ (raw.substr (raw.size() - 20), "</QUENDRAL_PRESET>\r\n");
    // Checks both directions, an LF without a CR before it and a CR without an LF after it. The
    // assertions end the test at the first hit instead of reporting one failure per line.
    for (size_t i = 0; i < raw.size(); ++i)
    {
        if (raw[i] == '\n')
        {
            ASSERT_TRUE (i > 0 && raw[i - 1] == '\r') << "bare LF at " << i;
        }
        if (raw[i] == '\r')
        {
            ASSERT_TRUE (i + 1 < raw.size() && raw[i + 1] == '\n') << "bare CR at " << i;
        }
    }
    // Fixes the indentation at two spaces per level and places the colours as an attribute of the
    // state element, not as a child.
    EXPECT_NE (
        raw.find ("\r\n  <QUENDRAL_STATE uiColours=\"0.1,0.2,0.3,0.4,0.5,1,1,1,1,1\">\r\n    <PARAM id=\""),
        std::string::npos);

    const auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (attributeNames (*xml), (juce::StringArray { "presetVersion", "product", "name", "savedUtc" }));

    const auto savedUtc = xml->getStringAttribute ("savedUtc").toStdString();
    // Accepts either Z or a numeric offset, because the zone of the machine running the test is
    // not known here.
    EXPECT_TRUE (std::regex_match (
        savedUtc, std::regex (R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}(Z|[+-]\d{2}:\d{2}))")))
        << savedUtc;
    const auto savedAt = juce::Time::fromISO8601 (savedUtc);
    // The stored offset is applied in parsing, so a time written with the wrong offset would be
    // off by far more than the 60 seconds allowed for a slow run.
    EXPECT_LE (std::abs ((savedAt - before).inSeconds()), 60.0) << savedUtc;

    ASSERT_EQ (xml->getNumChildElements(), 2);
    const auto* stateElement = xml->getChildElement (0);
    EXPECT_EQ (stateElement->getTagName(), "QUENDRAL_STATE");
    EXPECT_EQ (xml->getChildElement (1)->getTagName(), "ASSETS");
    // One element per parameter plus the mappings. As indices start at 0, the mappings sit at
    // index numParameters, after the last parameter.
    ASSERT_EQ (stateElement->getNumChildElements(), Layout::numParameters + 1);
    EXPECT_EQ (stateElement->getChildElement (Layout::numParameters)->getTagName(), "QUENDRAL_MIDI_MAPPINGS");
    EXPECT_EQ (attributeNames (*stateElement->getChildElement (0)), (juce::StringArray { "id", "value" }));
    EXPECT_EQ (xml->getChildElement (1)->getChildElement (0)->getTagName(), "SAMPLE");
    EXPECT_EQ (xml->getChildElement (1)->getChildElement (1)->getTagName(), "IMPULSE_RESPONSE");

    // And back.
    Quendral::PresetData data;
    const auto read = Quendral::readPresetFile (file, data);
    ASSERT_TRUE (read.wasOk()) << read.getErrorMessage();
    EXPECT_EQ (data.name, "Round Trip");
    EXPECT_EQ (data.sample, sampleReference());
    EXPECT_EQ (data.impulseResponse, impulseReference());
    EXPECT_EQ (data.state[Ids::uiColours].toString(), colours);
    EXPECT_TRUE (
        data.state.getChildWithName ("QUENDRAL_MIDI_MAPPINGS").getChildWithName ("MIDI_SLOT").isValid());

    // A second host starts from its own defaults, so the three values changed at the top can reach
    // it through the file alone. The comparison is exact, which means the decimal text must bring
    // back the same float for every parameter.
    ParameterHost fresh;
    fresh.parameters.replaceState (Quendral::mergeParameterState (fresh.parameters.copyState(), data.state));
    for (const auto* id : Layout::allParameterIds)
        EXPECT_EQ (fresh.parameters.getRawParameterValue (id)->load(),
                   host.parameters.getRawParameterValue (id)->load())
            << id;
}

TEST_F (PresetFileTest, LongRootTagsWrapUnderTheFirstAttribute)
{
    const auto file = folder.getChildFile ("Wrap.qdpreset");
    ASSERT_TRUE (save (file, "A rather long preset name for wrapping").wasOk());

    // The lines are split without their CR LF. Index 2 is the root tag, as the declaration and the
    // blank line come first.
    const auto lines = juce::StringArray::fromLines (textOf (file));
    ASSERT_GT (lines.size(), 4);
    EXPECT_EQ (lines[2],
               "<QUENDRAL_PRESET presetVersion=\"1\" product=\"Quendral\" name=\"A rather long preset name "
               "for wrapping\"");
    // The 17 spaces equal the length of "<QUENDRAL_PRESET " with its trailing space: 1 + 15 + 1.
    // That puts the wrapped attribute exactly below presetVersion.
    EXPECT_TRUE (lines[3].startsWith (juce::String::repeatedString (" ", 17) + "savedUtc=\"")) << lines[3];
}

TEST_F (PresetFileTest, NamesAndEmptyAssets)
{
    // The file name asked for and the name given go in; the file that should exist and the name
    // that should be read back come out. An empty given name asks for the fallback to the file
    // name.
    struct Case
    {
        const char* chosen;
        const char* givenName;
        const char* writtenFile;
        const char* storedName;
    };
    // An existing preset extension is kept in its own case, and any other last extension is
    // replaced: My.Preset.v2 becomes My.Preset.qdpreset and is named My.Preset. The last row puts
    // quotes, markup, a non-ASCII letter, a tab and a control character in the name, all of which
    // must come back unchanged.
    const Case cases[] = {
        { "Plain.qdpreset", "Shown", "Plain.qdpreset", "Shown" },
        { "Upper.QDPRESET", "", "Upper.QDPRESET", "Upper" },
        { "Other.xml", "", "Other.qdpreset", "Other" },
        { "No extension", "", "No extension.qdpreset", "No extension" },
        { "My.Preset.v2", "", "My.Preset.qdpreset", "My.Preset" },
        { "Odd.qdpreset", "Odd \"name\" & <tags> 'q' \xc3\xbc \t\x01 end", "Odd.qdpreset",
          "Odd \"name\" & <tags> 'q' \xc3\xbc \t\x01 end" },
    };

    for (const auto& c : cases)
    {
        // The names hold UTF-8 bytes, which the plain string constructor would not decode, hence
        // the explicit conversion here and in the comparison.
        const auto result = save (folder.getChildFile (c.chosen), juce::String::fromUTF8 (c.givenName));
        ASSERT_TRUE (result.wasOk()) << c.chosen << ": " << result.getErrorMessage();

        const auto written = folder.getChildFile (c.writtenFile);
        ASSERT_TRUE (written.existsAsFile()) << c.chosen;
        Quendral::PresetData data;
        ASSERT_TRUE (Quendral::readPresetFile (written, data).wasOk()) << c.chosen;
        EXPECT_EQ (data.name, juce::String::fromUTF8 (c.storedName)) << c.chosen;
        EXPECT_TRUE (data.sample.isEmpty() && data.impulseResponse.isEmpty());
    }

    // References without content produce no child elements, but the assets element itself is still
    // written in its short form.
    EXPECT_TRUE (textOf (folder.getChildFile ("Plain.qdpreset")).contains ("\r\n  <ASSETS/>\r\n"));
}

TEST_F (PresetFileTest, WithPresetExtension)
{
    // Just the part after the last dot counts as the extension, so A.b.c turns into A.b.qdpreset.
    // For .hidden that is the whole name, which leaves nothing in front of the new extension.
    const std::pair<const char*, const char*> cases[] = {
        { "A.qdpreset", "A.qdpreset" }, { "A.QdPreset", "A.QdPreset" }, { "A.xml", "A.qdpreset" },
        { "A", "A.qdpreset" },          { "A.b.c", "A.b.qdpreset" },    { ".hidden", ".qdpreset" },
    };
    for (const auto& [chosen, expected] : cases)
        EXPECT_EQ (Quendral::PresetLibrary::withPresetExtension (folder.getChildFile (chosen)),
                   folder.getChildFile (expected))
            << chosen;

    // An empty file means nothing was chosen and has to stay empty; adding an extension would turn
    // it into a real path.
    EXPECT_EQ (Quendral::PresetLibrary::withPresetExtension ({}), juce::File());
}

TEST_F (PresetFileTest, SavedTimeForm)
{
    struct Case
    {
        int offsetSeconds, milliseconds;
        const char* expected;
    };
    // The offset is in seconds east of UTC: -12600 is 3 hours and 30 minutes behind, written
    // -03:30. With -1800 the hour part is 0, so the minus sign must come from the whole offset and
    // not from the hour. Zero becomes Z, and milliseconds are padded to three digits, so 5 gives
    // 005.
    const Case cases[] = {
        { 36000, 834, "2026-09-15T11:23:52.834+10:00" }, { 0, 0, "2026-09-15T11:23:52.000Z" },
        { -12600, 5, "2026-09-15T11:23:52.005-03:30" },  { -1800, 50, "2026-09-15T11:23:52.050-00:30" },
        { 20700, 999, "2026-09-15T11:23:52.999+05:45" }, { -36000, 1, "2026-09-15T11:23:52.001-10:00" },
    };
    // The month counts from 1 here, 9 giving 09, whereas juce::Time counts months from 0.
    for (const auto& c : cases)
        EXPECT_EQ (Quendral::formatSavedTime (2026, 9, 15, 11, 23, 52, c.milliseconds, c.offsetSeconds),
                   c.expected);
}

// The offset is the one in force at the moment of saving, also just after a daylight-saving change.
TEST_F (PresetFileTest, SavedTimeUsesTheLocalOffsetOfThatMoment)
{
    const auto* previous = std::getenv ("TZ");
    // Copied because setenv may invalidate the text behind the pointer that getenv returned.
    // Afterwards the pointer serves just to tell an unset variable from an empty one.
    const std::string saved = previous != nullptr ? previous : "";

    struct Case
    {
        const char* zone;
        juce::int64 utcSeconds;
        const char* expected;
    };
    // POSIX zone strings count westwards, so AEST-10 lies ten hours ahead of UTC and NST+3:30 lies
    // behind it. The last string spells out its summer-time rule, from the last Sunday in March to
    // the last Sunday in October, so no zone database is needed.
    const Case cases[] = {
        { "AEST-10", 1789471432, "2026-09-15T21:23:52.250+10:00" },
        { "NST+3:30", 1789471432, "2026-09-15T07:53:52.250-03:30" },
        { "UTC0", 1789471432, "2026-09-15T11:23:52.250Z" },
        // 2026-03-29 01:30 UTC: half an hour after clocks went forward.
        { "CET-1CEST,M3.5.0,M10.5.0/3", 1774747800, "2026-03-29T03:30:00.250+02:00" },
    };

    for (const auto& c : cases)
    {
        // Changing the variable is not enough on its own; tzset makes the C library read it again
        // before the local time is worked out.
        setenv ("TZ", c.zone, 1);
        tzset();
        // Seconds become milliseconds, and the extra 250 must show up as .250 in the text.
        EXPECT_EQ (Quendral::formatSavedTime (juce::Time (c.utcSeconds * 1000 + 250)), c.expected) << c.zone;
    }

    // The variable belongs to the whole process, so it is put back for the tests that follow. The
    // loop uses expectations, not assertions, so a mismatch there still reaches this point.
    if (previous != nullptr)
        setenv ("TZ", saved.c_str(), 1);
    else
        unsetenv ("TZ");
    tzset();
}

//==============================================================================
TEST_F (PresetFileTest, SaveErrors)
{
    // A regular file in place of a parent folder makes creating the directory fail whatever the
    // permissions are.
    const auto blocker = writeText ("blocker", "a file where a folder should be");

    // A tree can hold a property name with spaces, but XML cannot have such an attribute, so the
    // state is valid in memory and still cannot be saved.
    juce::ValueTree badNames (Ids::quendralState);
    badNames.setProperty ("not a name", 1, nullptr);

    const auto assets = Quendral::makeAssetsTree ({}, {});
    const auto state = Quendral::captureParameterState (host.parameters);

    const auto noFile = Quendral::writePresetFile ({}, "x", state, assets);
    EXPECT_EQ (noFile.getErrorMessage(), "No preset file was selected.");

    const auto noFolder =
        Quendral::writePresetFile (blocker.getChildFile ("Sub/P.qdpreset"), "x", state, assets);
    EXPECT_TRUE (noFolder.getErrorMessage().startsWith ("Could not create the preset directory: "))
        << noFolder.getErrorMessage();
    // The fixed prefix is 39 characters long, so a length above 40 requires some cause after it.
    EXPECT_GT (noFolder.getErrorMessage().length(), 40);

    const auto invalid = Quendral::writePresetFile (folder.getChildFile ("Invalid"), "x", {}, assets);
    EXPECT_EQ (invalid.getErrorMessage(), "Could not serialise the preset state.");

    const auto unreadable =
        Quendral::writePresetFile (folder.getChildFile ("BadNames"), "x", badNames, assets);
    EXPECT_EQ (unreadable.getErrorMessage(), "Could not serialise the preset state.");
    // The refusal has to come before anything appears at the target path, here with the extension
    // already added.
    EXPECT_FALSE (folder.getChildFile ("BadNames.qdpreset").exists());

    // A folder occupying the target path must be neither replaced nor emptied, which the file
    // inside it shows.
    const auto directory = folder.getChildFile ("Taken.qdpreset");
    ASSERT_TRUE (directory.createDirectory().wasOk());
    directory.getChildFile ("inside.txt").replaceWithText ("keep");
    const auto onFolder = Quendral::writePresetFile (directory, "x", state, assets);
    EXPECT_EQ (onFolder.getErrorMessage(), "Could not write the preset file.");
    EXPECT_EQ (directory.getChildFile ("inside.txt").loadFileAsString(), "keep");
}

// Tests run as root, so permissions cannot make the write fail; a file-size limit can.
TEST_F (PresetFileTest, AFailedWriteNeverDamagesTheFileItReplaces)
{
    const auto file = folder.getChildFile ("Keep.qdpreset");
    ASSERT_TRUE (save (file, "Old").wasOk());
    juce::MemoryBlock old;
    ASSERT_TRUE (file.loadFileAsData (old));
    // The old file must be larger than the limit of 2048 set below. The new one holds the same
    // parameters and is about as long, so its write is certain to run into the limit.
    ASSERT_GT (old.getSize(), 4096u);

    rlimit saved {};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &saved), 0);
    // Exceeding the limit raises SIGXFSZ, which ends the process by default. Ignoring it turns the
    // event into an ordinary write error, and this has to happen before the limit takes effect.
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Lowers the soft limit alone. The hard limit stays as it was, so the old value can be
    // restored afterwards.
    small.rlim_cur = 2048;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &small), 0);

    setRaw ("layer1.filter.cutoff", 500.0f);
    const auto result = save (file, "New");

    // Limit and handler are restored before the result is examined, so a failed assertion cannot
    // leave the process with the small limit.
    setrlimit (RLIMIT_FSIZE, &saved);
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_EQ (result.getErrorMessage(), "Could not write the preset file.");
    juce::MemoryBlock after;
    ASSERT_TRUE (file.loadFileAsData (after));
    EXPECT_TRUE (after == old);
    // Counts visible files and folders; the next check looks for names starting with a dot, which
    // this one skips.
    EXPECT_EQ (folder.getNumberOfChildFiles (
                   juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"),
               1);
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, ".*").size(),
               0); // no temporary left behind

    // Without the limit the same save replaces the file whole.
    ASSERT_TRUE (save (file, "New").wasOk());
    Quendral::PresetData data;
    ASSERT_TRUE (Quendral::readPresetFile (file, data).wasOk());
    EXPECT_EQ (data.name, "New");
}

//==============================================================================
TEST_F (PresetFileTest, LoadErrors)
{
    // The first field labels the row in failure output, the second is the complete file content
    // and the third the complete error message.
    struct Case
    {
        const char* what;
        juce::String text;
        juce::String expected;
    };

    const juce::String xmlRead (readFailure);
    // Rows with several possible complaints fix which one wins. The version of twenty nines does
    // not fit in 64 bits and must still count as newer, not as invalid. The 300000 unclosed
    // elements must be refused for depth, before the missing end tags matter and before a
    // recursive parser could use up its stack. In "<!-->" the dashes that open the comment may not
    // also close it.
    const Case cases[] = {
        { "empty", "", xmlRead + "no document element" },
        { "not XML", "just some words", xmlRead + "text before the document element" },
        { "another root", "<OTHER presetVersion=\"1\">" + goodState + "</OTHER>",
          "This file is not a Quendral preset." },
        { "root case", "<quendral_preset presetVersion=\"1\">" + goodState + "</quendral_preset>",
          "This file is not a Quendral preset." },
        { "no version", presetText ("", goodState), "The preset has no valid format version." },
        { "version 0", presetText ("presetVersion=\"0\"", goodState),
          "The preset has no valid format version." },
        { "version -1", presetText ("presetVersion=\"-1\"", goodState),
          "The preset has no valid format version." },
        { "version text", presetText ("presetVersion=\"abc\"", goodState),
          "The preset has no valid format version." },
        { "version 1x", presetText ("presetVersion=\"1x\"", goodState),
          "The preset has no valid format version." },
        { "version 2", presetText ("presetVersion=\"2\"", goodState),
          "This preset was created by a newer Quendral version." },
        { "version huge", presetText ("presetVersion=\"99999999999999999999\"", goodState),
          "This preset was created by a newer Quendral version." },
        { "no state", presetText ("presetVersion=\"1\"", "<ASSETS/>"),
          "The preset contains no parameter state." },
        { "entity bomb",
          "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 "
          "\"&lol;&lol;&lol;\">]>\n"
          "<QUENDRAL_PRESET presetVersion=\"1\" name=\"&lol2;\">" +
              goodState + "</QUENDRAL_PRESET>",
          xmlRead + "document type declarations are not accepted" },
        { "external file", "<!DOCTYPE x SYSTEM \"/etc/passwd\"><QUENDRAL_PRESET presetVersion=\"1\"/>",
          xmlRead + "document type declarations are not accepted" },
        { "declaration inside", presetText ("presetVersion=\"1\"", "<!ENTITY x \"y\">" + goodState),
          xmlRead + "document type declarations are not accepted" },
        { "too deep", presetText ("presetVersion=\"1\"", goodState + nested (40)),
          xmlRead + "elements nested too deeply" },
        { "stack-deep", presetText ("presetVersion=\"1\"", juce::String::repeatedString ("<N>", 300000)),
          xmlRead + "elements nested too deeply" },
        { "unmatched", "<QUENDRAL_PRESET presetVersion=\"1\"><QUENDRAL_STATE>", xmlRead + "unmatched tags" },
        { "crossed",
          "<QUENDRAL_PRESET presetVersion=\"1\"><QUENDRAL_STATE></QUENDRAL_PRESET></QUENDRAL_STATE>",
          xmlRead + "unmatched tags" },
        { "unknown entity", presetText ("presetVersion=\"1\" name=\"&bogus;\"", goodState),
          xmlRead + "unknown entity" },
        { "entity with markup", presetText ("presetVersion=\"1\"", "&<N><N>;" + goodState),
          xmlRead + "unknown entity" },
        { "bad reference", presetText ("presetVersion=\"1\" name=\"&#0;\"", goodState),
          xmlRead + "malformed character reference" },
        { "unquoted", "<QUENDRAL_PRESET presetVersion=1/>", xmlRead + "attribute value not quoted" },
        { "comment that never closes", presetText ("presetVersion=\"1\"", "<!--> " + goodState),
          xmlRead + "unterminated comment" },
        { "instruction inside", presetText ("presetVersion=\"1\"", "<?pi?>text" + goodState),
          xmlRead + "processing instructions are not accepted inside elements" },
        { "instruction that never closes",
          "<?xml version=\"1.0\"?><?> <QUENDRAL_PRESET presetVersion=\"1\"/>",
          xmlRead + "unterminated processing instruction" },
        { "open comment", presetText ("presetVersion=\"1\"", "<!-- " + goodState),
          xmlRead + "unterminated comment" },
        { "many attributes",
          presetText ("presetVersion=\"1\"",
                      "<QUENDRAL_STATE " + juce::String::repeatedString ("a=\"1\" ", 65) + "/>"),
          xmlRead + "too many attributes in one element" },
    };

    for (const auto& c : cases)
    {
        const auto file = writeText ("case.qdpreset", c.text);
        Quendral::PresetData data;
        // A marker value: a failed read must leave the caller's data as it was, so the name has to
        // survive and the state has to stay invalid.
        data.name = "untouched";
        const auto result = Quendral::readPresetFile (file, data);
        EXPECT_EQ (result.getErrorMessage(), c.expected) << c.what;
        EXPECT_EQ (data.name, "untouched") << c.what;
        EXPECT_FALSE (data.state.isValid()) << c.what;
    }
}

TEST_F (PresetFileTest, FilesThatAreNotPresetTextAreRefused)
{
    const juce::String xmlRead (readFailure);
    // Kept as bytes so that single bytes can be inserted. It loads as it stands, so each variant
    // derived from it is refused for its insertion alone.
    const auto good = presetText ("presetVersion=\"1\"", goodState).toStdString();

    std::string withNul = good;
    // Offset 60 falls inside the word presetVersion: the declaration takes 38 bytes, the two line
    // feeds 2 and the start of the root tag 17, so the attribute begins at 57. The expected
    // messages concern the bytes and not the attribute, so the text has to be checked before it is
    // parsed.
    withNul.insert (60, 1, '\0');
    std::string badUtf8 = good;
    // C3 announces a two-byte character, but 28 is a plain bracket and not a continuation byte.
    badUtf8.insert (60, "\xc3\x28");
    const std::string utf16 = "\xff\xfe<\0Q\0";
    // Overlong forms of '<' and '>', which a lenient decoder reads as markup.
    std::string overlong = good;
    // C0 BC carries the bits of 3C, the code of '<', and C0 BE those of 3E, the code of '>'.
    // Placed ahead of the state element, they would read as an extra <N> tag if accepted.
    overlong.insert (good.find ("<QUENDRAL_STATE>"), "\xc0\xbcN\xc0\xbe");
    std::string surrogate = good;
    // ED A0 80 would decode to D800, a surrogate, which UTF-8 does not allow as a character.
    surrogate.insert (60, "\xed\xa0\x80");

    const std::pair<const std::string&, juce::String> cases[] = {
        { withNul, xmlRead + "the file contains a NUL character" },
        { badUtf8, xmlRead + "the text is not valid UTF-8" },
        { utf16, xmlRead + "the text is not UTF-8" },
        { overlong, xmlRead + "the text is not valid UTF-8" },
        { surrogate, xmlRead + "the text is not valid UTF-8" },
    };
    for (const auto& [bytes, expected] : cases)
    {
        Quendral::PresetData data;
        EXPECT_EQ (Quendral::readPresetFile (writeBytes ("bytes.qdpreset", bytes.data(), bytes.size()), data)
                       .getErrorMessage(),
                   expected);
    }

    // Larger than any preset.
    std::string huge = good;
    // The padding alone is as long as the limit, so the text around it pushes the file over.
    // Spaces between elements are harmless, which leaves the size as the sole reason for refusal.
    huge.insert (good.find ("</QUENDRAL_STATE>"),
                 std::string ((size_t) Quendral::PresetFile::maxFileBytes, ' '));
    Quendral::PresetData data;
    EXPECT_EQ (Quendral::readPresetFile (writeBytes ("huge.qdpreset", huge.data(), huge.size()), data)
                   .getErrorMessage(),
               xmlRead + "the file is larger than 1024 KB");

    EXPECT_EQ (Quendral::readPresetFile (folder.getChildFile ("missing.qdpreset"), data).getErrorMessage(),
               "The selected preset file does not exist.");
    // A folder exists but is not a file, and it gets the same message as a missing path.
    EXPECT_EQ (Quendral::readPresetFile (folder, data).getErrorMessage(),
               "The selected preset file does not exist.");

    // Opening a pipe for reading normally waits for a writer, and there is none. The reader has to
    // notice the file type without waiting, or this test would hang.
    const auto fifo = folder.getChildFile ("pipe.qdpreset");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (Quendral::readPresetFile (fifo, data).getErrorMessage(),
               xmlRead + "the file is not a regular file");
}

TEST_F (PresetFileTest, AcceptedVariants)
{
    struct Case
    {
        const char* what;
        juce::String text;
        const char* expectedName;
    };
    // Without a name attribute the name comes from the file, hence "variant", while an empty
    // attribute is taken literally. The references &#x41; and &#66; are A and B, which makes
    // a&bAB. Tag-like text inside CDATA is not markup. A nesting of 30 passes here, where the
    // error table refuses 40.
    const Case cases[] = {
        { "LF line ends, no name", presetText ("presetVersion=\"1\"", goodState), "variant" },
        { "empty name", presetText ("presetVersion=\"1\" name=\"\"", goodState), "" },
        { "version 1.0", presetText ("presetVersion=\" 1.0 \" name=\"v\"", goodState), "v" },
        { "byte-order mark and comments",
          juce::String::fromUTF8 ("\xef\xbb\xbf") +
              "<?xml version=\"1.0\"?><!-- c --><QUENDRAL_PRESET presetVersion='1' "
              "name='a&amp;b&#x41;&#66;'>"
              "<!-- inner --><![CDATA[ <not a tag> ]]>" +
              goodState + "</QUENDRAL_PRESET> trailing words are never read",
          "a&bAB" },
        { "four-byte characters",
          presetText (juce::String::fromUTF8 ("presetVersion=\"1\" name=\"\xf0\x9f\x8e\xb9 \xe2\x82\xac\""),
                      goodState),
          "\xf0\x9f\x8e\xb9 \xe2\x82\xac" },
        { "deepest allowed", presetText ("presetVersion=\"1\"", goodState + nested (30)), "variant" },
    };

    for (const auto& c : cases)
    {
        // The file name matters, as rows without a name attribute expect its stem as the preset
        // name.
        const auto file = writeText ("variant.qdpreset", c.text);
        Quendral::PresetData data;
        const auto result = Quendral::readPresetFile (file, data);
        ASSERT_TRUE (result.wasOk()) << c.what << ": " << result.getErrorMessage();
        EXPECT_EQ (data.name, juce::String::fromUTF8 (c.expectedName)) << c.what;
        // The value is stored as text from the attribute, so it is converted before the
        // comparison.
        EXPECT_EQ ((double) Quendral::findParamChild (data.state, "layer1.filter.cutoff")[Ids::value], 1234.0)
            << c.what;
    }
}

// The framework's own conversion decodes "base64:" attributes into blocks of the size they
// claim, which a hostile file sets to anything.
TEST_F (PresetFileTest, Base64AttributeNamesAreJustText)
{
    const auto file =
        writeText ("b64.qdpreset",
                   presetText ("presetVersion=\"1\"",
                               "<QUENDRAL_STATE><PARAM id=\"layer1.reverb.mix\" base64:value=\"-1.AAAA\" "
                               "base64:big=\"2000000000.AAAA\"/></QUENDRAL_STATE>"));
    Quendral::PresetData data;
    ASSERT_TRUE (Quendral::readPresetFile (file, data).wasOk());
    const auto param = Quendral::findParamChild (data.state, "layer1.reverb.mix");
    // The prefix stays part of the property name and the text is not decoded. The framework's
    // conversion would strip the prefix and store a block under "value", which the next check
    // rules out.
    EXPECT_EQ (param["base64:value"].toString(), "-1.AAAA");
    EXPECT_FALSE (param.hasProperty (Ids::value));
}

TEST_F (PresetFileTest, StateAndAssetsAreReadLikeTheFactoryWritesThem)
{
    const auto file = writeText (
        "factory.qdpreset",
        presetText (
            "presetVersion=\"1\" product=\"Quendral\" name=\"Glass Drift\"\n"
            "                 savedUtc=\"2025-01-01T00:00:00.000Z\"",
            "  <QUENDRAL_STATE currentPresetName=\"x\" samplePath=\"/p\" stateVersion=\"3\">\n"
            "    <PARAM id=\"layer1.grain.size\" value=\"240\"/>\n    <ASSETS/>\n"
            "  </QUENDRAL_STATE>\n  <ASSETS>\n"
            "    <IMPULSE_RESPONSE kind=\"impulseResponse\" contentId=\"quendral.factory.ir.winter_forest\"\n"
            "                      fileName=\"forest.flac\" sha256=\"\" fileSize=\"0\"/>\n  </ASSETS>"));
    Quendral::PresetData data;
    ASSERT_TRUE (Quendral::readPresetFile (file, data).wasOk());
    EXPECT_EQ (data.name, "Glass Drift");
    EXPECT_TRUE (data.state.hasType (Ids::quendralState));
    // The three attributes on the state element and the assets nested inside it must all be
    // dropped, which leaves the one parameter as the single child. The assets that count are those
    // beside the state.
    EXPECT_EQ (data.state.getNumProperties(), 0);
    EXPECT_EQ (data.state.getNumChildren(), 1);
    EXPECT_TRUE (data.sample.isEmpty());
    EXPECT_EQ (data.impulseResponse.kind, Quendral::AssetReference::Kind::impulseResponse);
    EXPECT_EQ (data.impulseResponse.contentId, "quendral.factory.ir.winter_forest");
    EXPECT_EQ (data.impulseResponse.fileName, "forest.flac");
}

TEST_F (PresetFileTest, EveryEmbeddedFactoryPresetLoads)
{
    const auto archive = Quendral::findEmbeddedResource ("Quendral-Vanta-FactoryPresets.zip");
    ASSERT_TRUE (archive.isValid());

    // Reads the embedded bytes in place without copying them. The zip object refers to this stream
    // and does not own it, so the stream has to be declared first and outlive it.
    juce::MemoryInputStream stream (archive.data, (size_t) archive.size, false);
    juce::ZipFile zip (stream);
    int presets = 0;

    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto* entry = zip.getEntry (i);
        if (!entry->filename.endsWithIgnoreCase (".qdpreset"))
            continue;

        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (i));
        ASSERT_NE (in, nullptr);
        juce::MemoryBlock bytes;
        in->readIntoMemoryBlock (bytes);
        // The reader works on files, so every entry is unpacked to the same path, replacing the
        // one before. The entry name in the messages tells which preset failed.
        const auto file = writeBytes ("factory.qdpreset", bytes.getData(), bytes.getSize());

        Quendral::PresetData data;
        const auto result = Quendral::readPresetFile (file, data);
        EXPECT_TRUE (result.wasOk()) << entry->filename << ": " << result.getErrorMessage();
        EXPECT_TRUE (data.name.isNotEmpty()) << entry->filename;
        ++presets;
    }
    // Without this, an archive holding no presets would pass, as the loop would have nothing to
    // check.
    EXPECT_GT (presets, 0);
}

//==============================================================================
// Random bytes, mutated presets and random markup: nothing may crash or hang, and whatever is
// accepted yields a state tree that merges without NaN.
TEST_F (PresetFileTest, FuzzedPresetFilesNeverCrash)
{
    // A file from the real writer, with assets, mappings and colours, gives the mutations every
    // part of the format to damage.
    const auto goodFile = folder.getChildFile ("good.qdpreset");
    ASSERT_TRUE (Quendral::writePresetFile (goodFile, "Good",
                                            Quendral::captureParameterState (host.parameters),
                                            Quendral::makeAssetsTree (sampleReference(), impulseReference()),
                                            mappingTree(), "0,0,0,0,0,1,1,1,1,1")
                     .wasOk());
    juce::MemoryBlock good;
    ASSERT_TRUE (goodFile.loadFileAsData (good));

    // clang-format off
    const char* fragments[] = { "<", ">", "/>", "</", "\"", "'", "&", "&amp;", "&#x41;", "&#99999999;",
                                "<!--", "-->", "<!-->", "<?", "?>", "<?p?>x", "<![CDATA[", "]]>", "<!DOCTYPE",
                                "<PARAM id=\"", "=", "base64:v=\"", "<N>", "</N>", "\xc3", "\xff", "\xc0\xbc",
                                "<QUENDRAL_STATE>", "</QUENDRAL_STATE>", " presetVersion=\"2\"", "\r\n" };
    // clang-format on

    juce::Random random (987654321);
    const auto fuzzFile = folder.getChildFile ("fuzz.qdpreset");
    // Copied once and used as the base for each merge, so an accepted file is judged against the
    // same starting values.
    const auto defaults = host.parameters.copyState();
    int accepted = 0;

    for (int round = 0; round < 4000; ++round)
    {
        juce::MemoryOutputStream out;
        // A quarter of the rounds are pure noise, a quarter are random markup in a valid frame,
        // and the remaining half, kinds 1 and 2, are mutations of the good file. The random
        // generator has a fixed seed, so a failing round number can be reproduced.
        const int kind = round % 4;

        if (kind == 0)
        {
            // Lengths run from 0 to 1499, so an empty file is among the possible inputs.
            juce::MemoryBlock noise ((size_t) random.nextInt (1500));
            random.fillBitsRandomly (noise.getData(), noise.getSize());
            out.write (noise.getData(), noise.getSize());
        }
        else if (kind == 3)
        {
            // The frame and the state at the end are valid, so rounds with few or harmless
            // fragments can be accepted and reach the merge.
            out << "<QUENDRAL_PRESET presetVersion=\"1\">";
            for (int i = random.nextInt (60); --i >= 0;)
                out << fragments[random.nextInt ((int) std::size (fragments))];
            out << goodState << "</QUENDRAL_PRESET>";
        }
        else
        {
            juce::MemoryBlock bytes = good;
            // Applies one to six changes in a row, each working on the result of the one before.
            for (int m = 1 + random.nextInt (6); --m >= 0;)
            {
                // Removing a section can leave nothing, and the random index below needs an upper
                // bound above zero.
                if (bytes.isEmpty())
                    bytes.append ("<", 1);
                const auto at = (size_t) random.nextInt ((int) bytes.getSize());
                // Fetched again for every change, because resizing the block may move its memory.
                auto* data = static_cast<char*> (bytes.getData());
                switch (random.nextInt (5))
                {
                    case 0:
                        data[at] = (char) random.nextInt (256);
                        break;
                    case 1:
                        // Cuts the file off at a random point but keeps at least one byte.
                        bytes.setSize (juce::jmax ((size_t) 1, at));
                        break;
                    case 2:
                    {
                        const auto* fragment = fragments[random.nextInt ((int) std::size (fragments))];
                        bytes.insert (fragment, std::strlen (fragment), at);
                        break;
                    }
                    case 3:
                        bytes.removeSection (at, (size_t) random.nextInt (64));
                        break;
                    default:
                    {
                        // Repeats a stretch, which nests or duplicates elements.
                        const auto length = juce::jmin ((size_t) random.nextInt (400), bytes.getSize() - at);
                        // A copy is needed, as inserting into the block may move or overwrite the
                        // bytes being repeated. There are up to 39 insertions of at most 399
                        // bytes.
                        const juce::MemoryBlock stretch (data + at, length);
                        for (int r = random.nextInt (40); --r >= 0;)
                            bytes.insert (stretch.getData(), stretch.getSize(), at);
                        break;
                    }
                }
            }
            out.write (bytes.getData(), bytes.getSize());
        }

        ASSERT_TRUE (fuzzFile.replaceWithData (out.getData(), out.getDataSize()));
        Quendral::PresetData data;
        // A refusal is a correct outcome for damaged input, so its message is not checked. What
        // counts is that the call returns and that accepted data can be used.
        if (Quendral::readPresetFile (fuzzFile, data).wasOk())
        {
            ++accepted;
            ASSERT_TRUE (data.state.hasType (Ids::quendralState)) << round;
            const auto merged = Quendral::mergeParameterState (defaults, data.state);
            // Values in a damaged file may be arbitrary text, so the merge must not let one
            // through as NaN, which would then reach the parameters.
            for (const auto& child : merged)
                ASSERT_FALSE (std::isnan ((double) child[Ids::value])) << round;
        }
    }

    // Shows that the checks on accepted files really ran. If a stricter reader refused nearly
    // everything, the loop above would pass without testing the merge.
    EXPECT_GT (accepted, 100);
}
} // namespace
