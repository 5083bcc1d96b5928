// The factory content as a musician gets it: the thirty presets of the embedded archive, the
// factory samples and impulse responses the build synthesises, and their installer.

#include "core/ContentLibrary.h"
#include "core/EmbeddedResources.h"
#include "core/FactoryImpulseResponses.h"
#include "core/ParameterLayout.h"
#include "core/PresetFile.h"
#include "core/QuendralAudioProcessor.h"
#include "core/StateTree.h"
#include "engine/OutputLimiter.h"
#include "support/AudioMeasure.h"
#include "support/ParameterHost.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <map>
#include <set>

namespace
{
using namespace quendral::test;
using Quendral::AssetReference;

// The order matters: engineOf and the render test turn the engine mode into a value by adding one,
// so mode 0 has to be granular, 1 spectral and 2 transwave. Direct takes 0 because it comes from
// the bypass switch and has no mode number.
enum class Engine
{
    direct,
    granular,
    spectral,
    transwave
};

// The name comes without the "Factory - " prefix and the extension, which the tests add. The same
// record also serves as the parameter of the render test.
struct FactoryPreset
{
    const char* name;
    Engine engine;
};

// Every preset of the archive, with the playback engine it is made for.
const FactoryPreset factoryPresets[] = {
    { "Beat Shards", Engine::granular },     { "Breakbeat Cellar", Engine::direct },
    { "Choir Loft", Engine::direct },        { "Cloud Choir", Engine::granular },
    { "Drone Bloom", Engine::spectral },     { "Drone Monolith", Engine::direct },
    { "Drone Particles", Engine::granular }, { "Drone Table", Engine::transwave },
    { "Field Walk", Engine::direct },        { "Frost Grains", Engine::granular },
    { "Frozen Spectrum", Engine::spectral }, { "Glacier Voices", Engine::spectral },
    { "Glass Drift", Engine::granular },     { "Grain Storm", Engine::granular },
    { "Harmonic Sweep", Engine::transwave }, { "Iron Aurora", Engine::spectral },
    { "Kit Oscillator", Engine::transwave }, { "Loop Dissolve", Engine::spectral },
    { "Loop Scatter", Engine::granular },    { "Metal Cycles", Engine::transwave },
    { "Metal Rain", Engine::granular },      { "Noise Table", Engine::transwave },
    { "Quiet Hall", Engine::direct },        { "Seamless Pulse", Engine::direct },
    { "Slow Motion Kit", Engine::spectral }, { "Spring Wavetable", Engine::transwave },
    { "Texture Freeze", Engine::spectral },  { "Tin Bell Garden", Engine::direct },
    { "Vowel Table", Engine::transwave },    { "Wind Memory", Engine::spectral },
};

// The seven recordings that the presets may use. The stress-test file is kept apart because the
// installer makes it, so it is not compared with the build's output.
const char* const factorySampleNames[] = {
    "Evolving harmonic texture.wav",    "Metallic resonant recording.wav", "Noisy field recording.wav",
    "Percussive sequence.wav",          "Seamless stereo loop.wav",        "Sustained tonal drone.wav",
    "Voice or choir-like material.wav",
};
constexpr const char* stressTestName = "Very long stress-test file.wav";

// The folder the build filled, given as a compile-time path. The tests only read from it; the one
// that needs altered files works on a copy.
juce::File synthesisedContent()
{
    return juce::File (QUENDRAL_TEST_FACTORY_CONTENT);
}

struct Run
{
    // Stays -1 when the program could not be started, so a check for exit code 0 fails in that
    // case too.
    int exitCode = -1;
    juce::String output;
};

// The installer as `make install` runs it; HOME is the test's own, so it lands in the temporary
// content folder. The stress-test file is made short here: its length is not what is tested.
Run runInstaller (const juce::File& source = synthesisedContent(), const juce::StringArray& extra = {})
{
    juce::StringArray command { QUENDRAL_TEST_PYTHON,     QUENDRAL_TEST_CONTENT_INSTALLER, "--source",
                                source.getFullPathName(), "--stress-test-seconds",         "2" };
    // Extra arguments go last, after the source and the short stress-test length that each run
    // gets.
    command.addArray (extra);

    Run run;
    juce::ChildProcess child;
    if (!child.start (command))
        return run;
    // The output is read to its end before the wait. In the other order a child with much to print
    // could block on a full pipe while this side waited for it to finish.
    run.output = child.readAllProcessOutput();
    child.waitForProcessToFinish (120000);
    run.exitCode = (int) child.getExitCode();
    return run;
}

juce::File installedFile (const juce::String& relativePath)
{
    return Quendral::contentRootFolder().getChildFile (relativePath);
}

// Returns null for a missing file or an unknown format. The caller owns the reader, which keeps
// the file open as long as it lives.
std::unique_ptr<juce::AudioFormatReader> openAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
}

// Decodes the whole file into memory, with as many channels as the file has. A file that cannot be
// opened gives an empty buffer, so the tests that judge the format open a reader first and check
// it.
juce::AudioBuffer<float> readAudio (const juce::File& file)
{
    const auto reader = openAudio (file);
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

juce::MemoryBlock archiveBytes()
{
    const auto archive = Quendral::findEmbeddedResource ("Quendral-Vanta-FactoryPresets.zip");
    // A missing resource gives an empty block, which reads as an archive without entries, and the
    // count of presets then fails.
    return archive.isValid() ? juce::MemoryBlock (archive.data, (size_t) archive.size) : juce::MemoryBlock();
}

// The compression method of every entry, read from the archive's central directory.
std::map<juce::String, int> compressionMethods (const juce::MemoryBlock& zip)
{
    std::map<juce::String, int> methods;
    const auto* bytes = static_cast<const juce::uint8*> (zip.getData());
    const auto size = (int) zip.getSize();
    // Zip stores its numbers with the low byte first, so the bytes are put together explicitly and
    // do not depend on the machine.
    const auto u16 = [bytes] (int at) { return (int) juce::ByteOrder::littleEndianShort (bytes + at); };
    const auto u32 = [bytes] (int at) { return (int) juce::ByteOrder::littleEndianInt (bytes + at); };

    // The end record is at least 22 bytes long, so the search starts at the last place it could
    // fit and walks backwards past any archive comment. Data shorter than that starts below zero
    // and gives an empty map.
    int end = size - 22;
    while (end >= 0 && u32 (end) != 0x06054b50)
        --end;
    if (end < 0)
        return methods;

    // The end record holds the entry count at offset 10 and the start of the directory at offset
    // 16. Each directory header has a fixed part of 46 bytes, which must fit before it is read.
    for (int at = u32 (end + 16), n = u16 (end + 10); n > 0 && at + 46 <= size; --n)
    {
        if (u32 (at) != 0x02014b50)
            break;
        // Within a header the method lies at offset 10, the name length at 28 and the name itself
        // at 46.
        const auto nameLength = u16 (at + 28);
        methods[juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + at + 46), nameLength)] =
            u16 (at + 10);
        // Extra field and comment follow the name with lengths of their own. A 30-byte name
        // without either moves on by 76 bytes.
        at += 46 + nameLength + u16 (at + 30) + u16 (at + 32);
    }
    return methods;
}

// Reads each entry the way the program reads a preset, through a file on disk, because
// readPresetFile takes a file. One scratch file is overwritten for each entry. The names and the
// returned presets share their index.
std::vector<Quendral::PresetData> readArchivePresets (juce::StringArray& names)
{
    const auto bytes = archiveBytes();
    juce::MemoryInputStream stream (bytes, false);
    juce::ZipFile zip (stream);
    const auto folder = TempHome::processHome().getChildFile ("archive-presets");
    folder.createDirectory();

    std::vector<Quendral::PresetData> presets;
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        names.add (zip.getEntry (i)->filename);
        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (i));
        const auto file = folder.getChildFile ("entry.qdpreset");
        // An entry that cannot be opened becomes an empty text, so the scratch file never keeps
        // the preset of the entry before it.
        file.replaceWithText (in != nullptr ? in->readEntireStreamAsString() : juce::String());

        Quendral::PresetData data;
        const auto result = Quendral::readPresetFile (file, data);
        EXPECT_TRUE (result.wasOk()) << zip.getEntry (i)->filename << ": " << result.getErrorMessage();
        // Added even when reading failed, so that later entries keep the same index as their
        // names.
        presets.push_back (data);
    }
    return presets;
}

// A preset need not store each parameter. The fallback stands in for one that is left out, so the
// callers pass the value that absence should mean.
float plainValue (const Quendral::PresetData& preset, const char* id, float fallback)
{
    const auto param = Quendral::findParamChild (preset.state, id);
    return param.isValid() ? (float) param.getProperty ("value") : fallback;
}

Engine engineOf (const Quendral::PresetData& preset)
{
    // The bypass switch wins over the mode: a bypassed preset is direct whatever mode it stores.
    if (plainValue (preset, "layer1.sample.bypassEngine", 0.0f) >= 0.5f)
        return Engine::direct;
    // Mode 0 gives 1, granular, and mode 2 gives 3, transwave. Rounding guards against a stored
    // value slightly off a whole number.
    return (Engine) (1 + juce::roundToInt (plainValue (preset, "layer1.engine.mode", 0.0f)));
}

//==============================================================================
TEST (FactoryPresetArchive, EntriesFollowTheNamingRulesAndNameOnlyFactoryContent)
{
    juce::StringArray names;
    const auto presets = readArchivePresets (names);
    // Stops the test here when the counts differ, because the loop below uses one index for the
    // archive and the table. That also fixes the order of the entries to the order of the table.
    ASSERT_EQ (presets.size(), std::size (factoryPresets));

    const auto methods = compressionMethods (archiveBytes());
    ParameterHost host;
    std::map<Engine, int> perEngine;

    for (size_t i = 0; i < presets.size(); ++i)
    {
        const auto& entry = names[(int) i];
        const auto& preset = presets[i];
        const juce::String expected = juce::String ("Factory - ") + factoryPresets[i].name + ".qdpreset";
        SCOPED_TRACE (entry.toStdString());

        EXPECT_EQ (entry, expected); // top level, the prefix, the name, the extension
        // An entry missing from the map counts as -1 and fails the comparison, where at alone
        // would throw. Method 8 is deflate.
        EXPECT_EQ (methods.count (entry) == 1 ? methods.at (entry) : -1, 8) << "not deflated";
        EXPECT_EQ (preset.name, factoryPresets[i].name);
        EXPECT_EQ (engineOf (preset), factoryPresets[i].engine);
        ++perEngine[engineOf (preset)];

        // Neither mappings nor colours; only parameters of the layout, within their ranges.
        EXPECT_FALSE (preset.state.getChildWithName ("QUENDRAL_MIDI_MAPPINGS").isValid());
        EXPECT_FALSE (preset.state.hasProperty ("uiColours"));
        // Strictly fewer than the whole layout, so a preset leaves at least one parameter out
        // instead of storing a full dump.
        EXPECT_LT (preset.state.getNumChildren(), Quendral::ParameterLayout::numParameters);
        for (const auto& param : preset.state)
        {
            const auto id = param.getProperty ("id").toString();
            // An unknown id gives null here. The assertion then ends the test before the range is
            // read through that pointer.
            auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (host.parameters.getParameter (id));
            ASSERT_NE (parameter, nullptr) << id;
            const auto value = (float) param.getProperty ("value");
            const auto& range = parameter->getNormalisableRange();
            EXPECT_TRUE (value >= range.start && value <= range.end) << id << " = " << value;
        }

        // The sample is a factory sample under its current name; the impulse response, if any,
        // is a catalogue entry by its installed file.
        EXPECT_TRUE (std::find_if (std::begin (factorySampleNames), std::end (factorySampleNames),
                                   [&] (const char* n)
                                   { return preset.sample.fileName == n; }) != std::end (factorySampleNames))
            << preset.sample.fileName;
        EXPECT_EQ (preset.sample.factoryRelativePath, "Factory Samples/" + preset.sample.fileName);
        EXPECT_EQ (preset.sample.kind, AssetReference::Kind::sample);

        const bool convolution = plainValue (preset, "layer1.reverb.engine", 0.0f) >= 0.5f;
        // The reference and the switch have to agree in both directions: a convolution preset
        // without a response fails, and so does an algorithmic one that still names a response.
        EXPECT_EQ (!preset.impulseResponse.isEmpty(), convolution);
        if (convolution)
        {
            const auto* ir = Quendral::findFactoryImpulseResponse (preset.impulseResponse.contentId);
            ASSERT_NE (ir, nullptr) << preset.impulseResponse.contentId;
            EXPECT_EQ (preset.impulseResponse.kind, AssetReference::Kind::impulseResponse);
            EXPECT_EQ (preset.impulseResponse.factoryRelativePath, ir->factoryRelativePath);
            // Ties the bare file name to the catalogue as well, so the two ways a preset names its
            // response cannot drift apart.
            EXPECT_EQ ("Impulse Responses/" + preset.impulseResponse.fileName, ir->factoryRelativePath);
        }
    }

    // The table has 7 direct, 8 granular, 8 spectral and 7 transwave presets, so each engine can
    // lose one without failing.
    for (auto engine : { Engine::direct, Engine::granular, Engine::spectral, Engine::transwave })
        EXPECT_GE (perEngine[engine], 6) << "engine " << (int) engine;
}

TEST (FactoryPresetArchive, TogetherTheyShowOffTheInstrument)
{
    juce::StringArray names;
    const auto presets = readArchivePresets (names);

    // Sets count distinct values, so thirty presets with the same filter would still count as one
    // filter type.
    std::set<int> filterTypes, reverbEngines, sources, destinations;
    std::set<juce::String> impulseResponses, samples;
    int withDelay = 0;

    for (const auto& preset : presets)
    {
        filterTypes.insert (juce::roundToInt (plainValue (preset, "layer1.filter.type", 0.0f)));
        reverbEngines.insert (juce::roundToInt (plainValue (preset, "layer1.reverb.engine", 0.0f)));
        withDelay += plainValue (preset, "layer1.delay.mix", 0.0f) > 0.0f ? 1 : 0;
        // Presets without a response all add the same empty id. That one extra member is the
        // reason for the plus one in the check below.
        impulseResponses.insert (preset.impulseResponse.contentId);
        samples.insert (preset.sample.fileName);

        for (int slot = 0; slot < Quendral::ParameterLayout::numSlots; ++slot)
        {
            const auto& ids = Quendral::ParameterLayout::slotIds;
            // A disabled slot may still store a source and a destination. It is skipped, so only
            // routings that are switched on count.
            if (plainValue (preset, ids.enabled[(size_t) slot], 0.0f) < 0.5f)
                continue;
            sources.insert (juce::roundToInt (plainValue (preset, ids.source[(size_t) slot], 0.0f)));
            destinations.insert (
                juce::roundToInt (plainValue (preset, ids.destination[(size_t) slot], 0.0f)));
        }
    }

    EXPECT_EQ (filterTypes.size(), 10u);  // every filter type
    EXPECT_EQ (reverbEngines.size(), 2u); // both reverb engines
    EXPECT_GE (withDelay, 10);
    EXPECT_EQ (impulseResponses.size(), Quendral::factoryImpulseResponses().size() + 1); // all, and none
    EXPECT_EQ (samples.size(), std::size (factorySampleNames));

    // The matrix reaches from every LFO, every wandering source and both step sequencers.
    for (int source : { 1, 2, 3, 4, 5, 9, 10, 11, 12, 13 })
        EXPECT_EQ (sources.count (source), 1u) << "source " << source;
    EXPECT_GE (destinations.size(), 15u);
}

//==============================================================================
// Installs once per test program run into its temporary home.
void installContent()
{
    // A static local runs the installer on the first call and keeps its result. Later calls only
    // look at that result again, so a failed install is reported in each test that depends on it.
    static const Run run = runInstaller();
    ASSERT_EQ (run.exitCode, 0) << run.output;
}

TEST (FactoryContentInstall, EarlierFactorySampleNamesResolveToTheCurrentFiles)
{
    installContent();

    const std::pair<const char*, const char*> earlier[] = {
        { "EvolvingHarmonicTexture.wav", "Evolving harmonic texture.wav" },
        { "MetallicResonance.wav", "Metallic resonant recording.wav" },
        { "NoisyFieldRecording.wav", "Noisy field recording.wav" },
        { "PercussiveSequence.wav", "Percussive sequence.wav" },
        { "Seamless.wav", "Seamless stereo loop.wav" },
        { "SustainedTonalDronal.wav", "Sustained tonal drone.wav" },
        { "StressTest.wav", "Very long stress-test file.wav" },
        { "VoicesDeLaChoir.wav", "Voice or choir-like material.wav" },
        { "Evolving harmonic texture - Mono.wav", "Evolving harmonic texture.wav" },
        { "Evolving harmonic texture - Stereo.wav", "Evolving harmonic texture.wav" },
        { "Metallic resonant recording - Looped.wav", "Metallic resonant recording.wav" },
        { "Noisy field recording - Not Looped.wav", "Noisy field recording.wav" },
        { "Percussive sequence - 48 KHz & 24bit.wav", "Percussive sequence.wav" },
        { "Seamless stereo loop - Looped.wav", "Seamless stereo loop.wav" },
        { "Sustained tonal drone - 48 kHz.wav", "Sustained tonal drone.wav" },
        { "Very long stress-test file - Looped.wav", "Very long stress-test file.wav" },
        { "Voice or choir-like material - Not Looped.wav", "Voice or choir-like material.wav" },
    };

    // Created after the install, so the current files are in place when the old names are looked
    // up.
    Quendral::ContentLibrary library (juce::StringArray {});
    for (const auto& [before, now] : earlier)
    {
        AssetReference ref;
        ref.fileName = before;
        ref.fileSize = 12345; // a recording of another day: neither size nor digest matches
        // Repeats to 64 hexadecimal digits, the length of a real SHA-256, so the reference is well
        // formed and simply matches no file.
        ref.sha256 = juce::String::repeatedString ("ab", 32);
        // With size and digest ruled out, only the earlier file name can lead to the file. Several
        // old names may lead to one current file, as the mono and stereo versions of the harmonic
        // texture do.
        EXPECT_EQ (library.resolve (ref), Quendral::factorySampleFolder().getChildFile (now)) << before;
    }
}

TEST (FactoryContentInstall, InstallsEverythingAndFinishesWhenItIsInPlace)
{
    installContent();

    // Takes the list from the build's folders instead of a table, so a newly synthesised file is
    // covered too. The comparison is byte for byte.
    for (const auto* folder : { "Factory Samples", "Impulse Responses" })
        for (const auto& source :
             synthesisedContent().getChildFile (folder).findChildFiles (juce::File::findFiles, false, "*.*"))
        {
            const auto target = installedFile (juce::String (folder) + "/" + source.getFileName());
            EXPECT_TRUE (target.hasIdenticalContentTo (source)) << target.getFullPathName();
        }
    // The catalogue is checked separately: a response that it names but the build did not make
    // would go unnoticed in the loop above.
    for (const auto& entry : Quendral::factoryImpulseResponses())
        EXPECT_TRUE (installedFile (entry.factoryRelativePath).existsAsFile()) << entry.name;

    const auto stressTest = Quendral::factorySampleFolder().getChildFile (stressTestName);
    ASSERT_TRUE (stressTest.existsAsFile());
    // Both times are taken before the second run. Equal contents could also come from rewriting a
    // file, but an unchanged time cannot be expected then.
    const auto stressTime = stressTest.getLastModificationTime();
    const auto drone = Quendral::factorySampleFolder().getChildFile ("Sustained tonal drone.wav");
    const auto droneTime = drone.getLastModificationTime();

    const auto again = runInstaller();
    ASSERT_EQ (again.exitCode, 0) << again.output;
    // The 19 are seven samples, eleven impulse responses and the stress-test file.
    EXPECT_TRUE (again.output.contains ("0 installed, 0 updated, 0 kept as you changed them, 19 up to date"))
        << again.output;
    EXPECT_EQ (stressTest.getLastModificationTime(), stressTime); // not made again
    EXPECT_EQ (drone.getLastModificationTime(), droneTime);
}

TEST (FactoryContentInstall, NeverOverwritesAFileTheUserChanged)
{
    installContent();
    // These are the folders shared by the whole test run. installContent does not install twice,
    // so tests that follow in the same process find the edited and updated versions made here.
    const auto samples = Quendral::factorySampleFolder();
    const auto responses = Quendral::impulseResponseFolder();

    // The user edits one sample and deletes an impulse response.
    const auto edited = samples.getChildFile ("Noisy field recording.wav");
    // Added behind the audio data, so the file differs from what was installed although its
    // beginning is the same.
    ASSERT_TRUE (edited.appendText ("the user's edit"));
    const auto editedCopy = edited.loadFileAsString();
    const auto deleted = responses.getChildFile ("QD_IR_CarInterior.flac");
    ASSERT_TRUE (deleted.deleteFile());

    // A later build whose versions of three samples differ from what was installed.
    const auto update = TempHome::processHome().getChildFile ("content-update");
    // A copy, because the build's own folder is the reference for the other tests.
    ASSERT_TRUE (synthesisedContent().copyDirectoryTo (update));
    // The first of the three is the sample the user has edited, so there the update and the edit
    // compete. The other two are as installed and may be replaced.
    for (const auto* name :
         { "Noisy field recording.wav", "Sustained tonal drone.wav", "Percussive sequence.wav" })
        ASSERT_TRUE (update.getChildFile ("Factory Samples").getChildFile (name).appendText ("a newer take"));

    const auto run = runInstaller (update);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (edited.loadFileAsString(), editedCopy); // the user's edit stays
    EXPECT_TRUE (
        deleted.hasIdenticalContentTo (update.getChildFile ("Impulse Responses/QD_IR_CarInterior.flac")));
    for (const auto* name : { "Sustained tonal drone.wav", "Percussive sequence.wav" }) // untouched: updated
        EXPECT_TRUE (samples.getChildFile (name).hasIdenticalContentTo (
            update.getChildFile ("Factory Samples").getChildFile (name)))
            << name;
    // The deleted response counts as installed, the two untouched samples as updated and the
    // edited one as kept.
    EXPECT_TRUE (run.output.contains ("1 installed, 2 updated, 1 kept as you changed them")) << run.output;

    // Run again: nothing to do, and the user's file is still theirs.
    const auto again = runInstaller (update);
    // The edited file is still reported as kept, so the first update did not record it as
    // installed in its new version.
    EXPECT_TRUE (again.output.contains ("0 installed, 0 updated, 1 kept")) << again.output;
    EXPECT_EQ (edited.loadFileAsString(), editedCopy);
    update.deleteRecursively();

    // A file of the user's own, there before any factory content was installed, stays too.
    const auto otherRoot = TempHome::processHome().getChildFile ("other-content-root");
    // Here no earlier install could have recorded the file, so the installer cannot know it as one
    // of its own. Its mere presence has to protect it.
    const auto theirs = otherRoot.getChildFile ("Impulse Responses/QD_IR_LittleBedroom.flac");
    ASSERT_TRUE (theirs.getParentDirectory().createDirectory());
    ASSERT_TRUE (theirs.replaceWithText ("my own bedroom"));
    // The added option sends this install to a root of its own, apart from the content the other
    // tests share.
    const auto fresh = runInstaller (synthesisedContent(), { "--content-root", otherRoot.getFullPathName() });
    EXPECT_EQ (fresh.exitCode, 0) << fresh.output;
    EXPECT_EQ (theirs.loadFileAsString(), "my own bedroom");
    // One of the 19 names is taken by the user's file, which leaves 18 to install.
    EXPECT_TRUE (fresh.output.contains ("18 installed, 0 updated, 1 kept")) << fresh.output;
    otherRoot.deleteRecursively();
}

//==============================================================================
TEST (FactorySamples, TheInstalledStressTestIsLongEnoughToLoadInManyChunks)
{
    // The synthesiser's list states the full length without rendering the file, while the installs
    // in these tests make only two seconds of it.
    juce::ChildProcess child;
    ASSERT_TRUE (
        child.start (juce::StringArray { QUENDRAL_TEST_PYTHON, QUENDRAL_TEST_SYNTHESISER, "--list" }));
    juce::StringArray lines;
    lines.addLines (child.readAllProcessOutput());

    int row = -1;
    // The tab after the name makes the match complete, so a longer name with the same beginning is
    // not taken for it. The row stays -1 when nothing matches.
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].startsWith (juce::String ("Factory Samples/") + stressTestName + "\t"))
            row = i;
    ASSERT_GE (row, 0) << lines.joinIntoString ("\n");

    // The loader decodes in chunks of 524288 frames, and a stereo minute takes 23 MB of memory.
    const auto frames = lines[row].fromFirstOccurrenceOf ("\t", false, false).getLargeIntValue();
    // The bounds are 15,728,640 and 31,457,280 frames. Stereo floats take 8 bytes a frame, so the
    // upper one keeps the loaded file to about 252 MB.
    EXPECT_GE (frames, 30 * 524288);
    EXPECT_LT (frames, 60 * 524288);
}

//==============================================================================
TEST (FactorySamples, SeamlessLoopHasNoClickAtItsSeam)
{
    // When the loop repeats, the last sample is followed by the first. The step between them is
    // held against the largest step inside the recording, so the limit follows the material
    // instead of being a fixed number.
    const auto file = synthesisedContent().getChildFile ("Factory Samples/Seamless stereo loop.wav");
    const auto reader = openAudio (file);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->numChannels, 2u);

    const auto audio = readAudio (file);
    const auto inside = largestJump (audio);
    const int last = audio.getNumSamples() - 1;
    float seam = 0.0f;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        seam = std::max (seam, std::abs (audio.getSample (ch, 0) - audio.getSample (ch, last)));

    // A silent or unreadable file would have 0 for both steps and pass the comparison below, so
    // some movement is required first.
    EXPECT_GT (inside.size, 0.0f);
    EXPECT_LE (seam, inside.size);
}

TEST (FactorySamples, EachIsA48kHzRecordingThatSounds)
{
    for (const auto* name : factorySampleNames)
    {
        const auto file = synthesisedContent().getChildFile ("Factory Samples").getChildFile (name);
        const auto reader = openAudio (file);
        ASSERT_NE (reader, nullptr) << name;
        EXPECT_EQ (reader->getFormatName(), "WAV file") << name;
        EXPECT_EQ (reader->sampleRate, 48000.0) << name;
        // At least three seconds, 144000 frames, and at most 3 MiB on disk.
        EXPECT_GE (reader->lengthInSamples, 48000 * 3) << name;
        EXPECT_LE (file.getSize(), 3 * 1024 * 1024) << name;

        const auto audio = readAudio (file);
        EXPECT_EQ (countNonFinite (audio), 0) << name;
        // The peak has to leave some room below full scale, and the average level must not be so
        // low that the sample is barely heard.
        EXPECT_LT (peakLevel (audio), 0.9f) << name;
        EXPECT_GT (toDbfs (rmsLevel (audio)), -30.0) << name;
    }
}

// Decay time from the backward-integrated energy (the -5 to -35 dB slope, doubled) and the
// spectral centroid of everything after the first 100 ms.
struct Character
{
    double seconds, decay, centroid;
};

// Works on the whole response at once: one pass backwards for the energy, then a summed spectrum
// for the centroid. The audio needs at least one channel.
Character characterOf (const juce::AudioBuffer<float>& audio, double rate)
{
    const int n = audio.getNumSamples();
    // Entry i is the energy of all channels from sample i to the end, so the values never rise
    // with i. The extra last entry stays zero and gives the backward pass its start.
    std::vector<double> energy ((size_t) n + 1, 0.0);
    for (int i = n - 1; i >= 0; --i)
    {
        double e = 0.0;
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            e += juce::square ((double) audio.getSample (ch, i));
        energy[(size_t) i] = energy[(size_t) i + 1] + e;
    }
    // Finds the first moment when the energy still to come has dropped by that many decibels from
    // the total. At -35 dB about 0.00032 of it is left. For silence the search stops at once and
    // gives 0.
    const auto timeAt = [&] (double dB)
    {
        const auto level = energy[0] * std::pow (10.0, dB / 10.0);
        int i = 0;
        while (i < n && energy[(size_t) i] > level)
            ++i;
        return i / rate;
    };

    const int start = (int) (0.1 * rate);
    const int order = 15;
    juce::dsp::FFT fft (order);
    // Twice the transform length, 65536 floats for 32768 samples, because JUCE's frequency-only
    // transform needs that much room to work in place.
    std::vector<float> frame ((size_t) 2 << order);
    std::vector<double> power ((size_t) (1 << order) / 2, 0.0);
    // Steps through blocks of 32768 samples that do not overlap and leaves out an incomplete last
    // one. The second condition still lets the first block run on a short file: half a second at
    // 48 kHz leaves 19200 samples after the start, and the rest of the frame stays zero.
    for (int from = start; from + (1 << order) <= n || from == start; from += 1 << order)
    {
        std::fill (frame.begin(), frame.end(), 0.0f);
        // Adds the first and the last channel. For mono both are the same one, which doubles the
        // level but does not move the centroid.
        for (int i = 0; i < (1 << order) && from + i < n; ++i)
            frame[(size_t) i] =
                audio.getSample (0, from + i) + audio.getSample (audio.getNumChannels() - 1, from + i);
        fft.performFrequencyOnlyForwardTransform (frame.data());
        for (size_t k = 0; k < power.size(); ++k)
            power[k] += juce::square ((double) frame[k]);
    }
    double weighted = 0.0, total = 0.0;
    for (size_t k = 0; k < power.size(); ++k)
    {
        // Bin k stands for k * rate / 32768 Hz, about 1.46 Hz a bin at 48 kHz. Weighting by power
        // makes the result the balance point of the spectrum.
        weighted += power[k] * (double) k * rate / (1 << order);
        total += power[k];
    }
    // From -5 to -35 dB is a fall of 30 dB, so twice that time estimates a fall of 60 dB: points
    // at 0.2 s and 1.4 s give 2.4 s. The tiny floor avoids a division by zero for silence.
    return { n / rate, 2.0 * (timeAt (-35.0) - timeAt (-5.0)), weighted / juce::jmax (total, 1.0e-30) };
}

TEST (FactoryImpulseResponseFiles, EachSoundsLikeItsName)
{
    struct Expected
    {
        const char* file;
        // Decay limits and shortest length are in seconds, the highest centroid in hertz. There is
        // no lower limit for the centroid, so only a response that is too bright fails.
        double minDecay, maxDecay, maxCentroid, minSeconds;
    };
    // The ranges are wide on purpose of the check: they tell a car from a cave, not one rendering
    // from a slightly different one.
    const Expected table[] = {
        { "QD_IR_CapricornCave.flac", 3.5, 6.0, 1000.0, 5.0 }, // long and dark
        { "QD_IR_WinterForest.flac", 1.0, 2.2, 5000.0, 2.0 },
        { "QD_IR_STCave.flac", 2.5, 4.5, 1100.0, 4.0 },        // dark too
        { "QD_IR_LittleBedroom.flac", 0.2, 0.6, 3000.0, 0.5 }, // small
        { "QD_IR_LiverpoolPhilharmonicHall.flac", 1.6, 2.8, 4000.0, 3.0 },
        { "QD_IR_FostexSpring.flac", 0.8, 2.5, 3000.0, 2.5 },
        { "QD_IR_LushSpring.flac", 1.2, 3.0, 3000.0, 3.0 },
        { "QD_IR_WineTankPlateSpring.flac", 1.8, 4.0, 4000.0, 3.5 },
        { "QD_IR_CarInterior.flac", 0.05, 0.45, 1500.0, 0.3 }, // tiny and boxy
        { "QD_IR_ElementeSnow.flac", 2.0, 5.0, 8000.0, 5.0 },
        { "QD_IR_SpectralReverbTail.flac", 8.0, 14.0, 6000.0, 15.5 }, // for the long-tail engine
    };

    for (const auto& expected : table)
    {
        const auto file =
            synthesisedContent().getChildFile ("Impulse Responses").getChildFile (expected.file);
        const auto reader = openAudio (file);
        ASSERT_NE (reader, nullptr) << expected.file;
        EXPECT_EQ (reader->getFormatName(), "FLAC file") << expected.file;
        EXPECT_EQ (reader->sampleRate, 48000.0) << expected.file;
        EXPECT_EQ (reader->numChannels, 2u) << expected.file;

        const auto audio = readAudio (file);
        const auto c = characterOf (audio, reader->sampleRate);
        EXPECT_GE (c.seconds, expected.minSeconds) << expected.file;
        EXPECT_GE (c.decay, expected.minDecay) << expected.file;
        EXPECT_LE (c.decay, expected.maxDecay) << expected.file;
        EXPECT_LE (c.centroid, expected.maxCentroid) << expected.file;
        // The last 100 samples stay below 0.001, which is -60 dBFS, so the end of the file makes
        // no audible step.
        EXPECT_LT (audio.getMagnitude (audio.getNumSamples() - 100, 100), 0.001f)
            << expected.file; // ends at rest
    }

    // A spring's echoes chirp: within its first round trip the lows arrive before the highs.
    const auto spring =
        readAudio (synthesisedContent().getChildFile ("Impulse Responses/QD_IR_FostexSpring.flac"));
    // Gives the energy-weighted mean time in seconds at which one band of the left channel
    // arrives. Each call has its own filter, so no state carries over from the lows to the highs.
    const auto arrival = [&spring] (juce::dsp::IIR::Coefficients<float>::Ptr coefficients)
    {
        juce::dsp::IIR::Filter<float> filter (coefficients);
        double weighted = 0.0, total = 0.0;
        for (int i = 0; i < (int) (0.062 * 48000.0); ++i)
        {
            const auto e = juce::square ((double) filter.processSample (spring.getSample (0, i)));
            // The filter runs from the first sample but only the part between 20 and 62 ms counts.
            // That leaves out the direct sound at the start, and the filter has settled by then.
            if (i > (int) (0.02 * 48000.0))
            {
                weighted += e * i;
                total += e;
            }
        }
        return weighted / juce::jmax (total, 1.0e-30) / 48000.0;
    };
    const auto lows = arrival (juce::dsp::IIR::Coefficients<float>::makeLowPass (48000.0, 600.0));
    const auto highs = arrival (juce::dsp::IIR::Coefficients<float>::makeHighPass (48000.0, 3000.0));
    // The highs have to trail by more than 4 ms. A response whose bands arrive together would give
    // a difference near zero.
    EXPECT_GT (highs - lows, 0.004) << "lows at " << lows << " s, highs at " << highs << " s";
}

//==============================================================================
// Each preset, loaded after the content is installed, plays a note through its engine.
class FactoryPresetRender : public testing::TestWithParam<FactoryPreset>
{
};

// Runs the message loop on the calling thread for that long, so that work posted to the message
// thread can be carried out while a test waits.
void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

TEST_P (FactoryPresetRender, LoadsEverythingAndPlaysANote)
{
    installContent();
    const auto preset = GetParam();
    // The preset file comes from the processor's own install and not from the installer script.
    // Its existence is therefore checked only after the processor below has been constructed.
    const auto file = Quendral::factoryPresetFolder().getChildFile (juce::String ("Factory - ") +
                                                                    preset.name + ".qdpreset");

    QuendralAudioProcessor p;
    ASSERT_TRUE (file.existsAsFile());
    ASSERT_TRUE (p.loadPreset (file)) << p.getStatusText();
    // Loading continues after loadPreset has returned. The loop gives it up to 1000 turns of 10
    // ms, about ten seconds, and leaves as soon as the flag drops.
    for (int i = 0; i < 1000 && p.sampleLoading.load(); ++i)
        pumpMessages (10);

    const auto status = p.getStatusText();
    // A missing sample or response need not make loadPreset fail, so the status text is searched
    // for the words that would report one.
    EXPECT_FALSE (status.containsIgnoreCase ("missing") || status.containsIgnoreCase ("not found") ||
                  status.containsIgnoreCase ("failed"))
        << status;
    EXPECT_EQ (p.getSampleFile().getParentDirectory(), Quendral::factorySampleFolder()) << status;
    EXPECT_EQ (p.getCurrentPresetName(), preset.name);

    const auto plain = [&p] (const char* id) { return p.parameters.getRawParameterValue (id)->load(); };
    // The same rule as engineOf, but read from the live parameters, so it shows that the preset
    // reached the processor and not just the file.
    const auto engine = plain ("layer1.sample.bypassEngine") >= 0.5f
                            ? Engine::direct
                            : (Engine) (1 + juce::roundToInt (plain ("layer1.engine.mode")));
    EXPECT_EQ (engine, preset.engine);
    const bool convolution = plain ("layer1.reverb.engine") >= 0.5f;
    EXPECT_EQ (p.getImpulseResponseReference().isEmpty(), !convolution);

    constexpr double rate = 48000.0;
    constexpr int block = 512;
    // Set before prepareToPlay, so the processor already knows that it renders offline when it
    // prepares.
    p.setNonRealtime (true);
    p.prepareToPlay (rate, block);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    // Renders one block in place. The events are cleared afterwards, or the note-on would be sent
    // again with the next block.
    const auto process = [&]
    {
        buffer.clear();
        p.processBlock (buffer, midi);
        midi.clear();
    };

    if (convolution)
        for (int i = 0; i < 2000 && !p.sampleSlot.isImpulseResponseReady(); ++i)
        {
            // Blocks and messages take turns while the response is prepared, so neither side of
            // the processor stands still. After 2000 rounds the loop gives up, and the check below
            // reports it.
            process();
            pumpMessages (2);
        }
    EXPECT_TRUE (!convolution || p.sampleSlot.isImpulseResponseReady());

    // Rounded down to whole blocks: 281 for the three seconds of the note and 93 for the second
    // after it, 374 blocks or 191488 frames in all.
    const int noteBlocks = (int) (3.0 * rate / block), tailBlocks = (int) (1.0 * rate / block);
    juce::AudioBuffer<float> rendered (2, (noteBlocks + tailBlocks) * block);
    for (int b = 0; b < noteBlocks + tailBlocks; ++b)
    {
        // The note starts on the first sample of the recording and is released at the start of
        // block 281, so the measurements below can tell the held note from its tail.
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        if (b == noteBlocks)
            midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
        process();
        for (int ch = 0; ch < 2; ++ch)
            rendered.copyFrom (ch, b * block, buffer, ch, 0, block);
    }

    EXPECT_EQ (countNonFinite (rendered), 0);
    // The small allowance is for float rounding; apart from it the limiter's ceiling holds for the
    // whole recording, tail included.
    EXPECT_LE (peakLevel (rendered), Quendral::OutputLimiter::ceiling + 1.0e-4f);
    // Measured over the held note only, because the fading tail would pull the average down by an
    // amount that depends on the release.
    EXPECT_GT (toDbfs (rmsLevel (rendered, Region::frames (0, noteBlocks * block))),
               -40.0); // every preset plays at a usable level
    // Looks from half a second to the end of the held note, 119872 frames from frame 24000, so a
    // preset that only clicks at the start does not pass.
    EXPECT_FALSE (isSilent (rendered, Region::frames ((int) rate / 2, noteBlocks * block - (int) rate / 2)));
    p.releaseResources();
}

// One test for each table row, named after its preset. GoogleTest allows no spaces in such names,
// so they are removed, and what remains has to stay unique: "Glass Drift" becomes GlassDrift.
INSTANTIATE_TEST_SUITE_P (FactoryPresets, FactoryPresetRender, testing::ValuesIn (factoryPresets),
                          [] (const testing::TestParamInfo<FactoryPreset>& info)
                          { return juce::String (info.param.name).removeCharacters (" ").toStdString(); });
} // namespace
