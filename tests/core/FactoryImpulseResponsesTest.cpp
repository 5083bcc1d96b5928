/*
 * Checks the built-in impulse response catalogue from three sides: its fixed contents and id
 * lookup, how ContentLibrary turns an entry into a file or a stored reference, and the audio that
 * the build writes for it. The fixture tests write small placeholder files into the real content
 * folders and ask the library to find them, so each result depends on which files exist at that
 * moment. The last test runs the synthesiser script for its listing, then decodes the FLAC file
 * behind each catalogue entry. Paths, names and order in the catalogue therefore have to agree
 * with the script as well as with the table here.
 */
#include "support/TempHome.h"
#include "core/ContentFiles.h"
#include "core/ContentLibrary.h"
#include "core/FactoryImpulseResponses.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace
{
using Quendral::AssetReference;

TEST (FactoryImpulseResponses, CatalogueHoldsTheElevenEntriesInOrder)
{
    struct Row
    {
        const char *id, *name, *category, *path, *download;
    };
    // Rows are matched to the catalogue by index, so a new or moved entry needs its row at the
    // same position.
    const Row rows[] = {
        { "quendral.factory.ir.capricorn_cave", "Capricorn Cave", "Natural Spaces",
          "Impulse Responses/QD_IR_CapricornCave.flac", "capricorn-ir-sound.flac" },
        { "quendral.factory.ir.winter_forest", "Winter Forest", "Natural Spaces",
          "Impulse Responses/QD_IR_WinterForest.flac",
          "impulse-responses-forest-impulse-response-sound.flac" },
        { "quendral.factory.ir.st_cave", "ST Cave", "Natural Spaces", "Impulse Responses/QD_IR_STCave.flac",
          "impulse-responses-ir-st-cave-sound.flac" },
        { "quendral.factory.ir.little_bedroom", "Little Bedroom", "Natural Spaces",
          "Impulse Responses/QD_IR_LittleBedroom.flac",
          "impulse-responses-little-bedroom-my-bedroom-impulse-response-sound.flac" },
        { "quendral.factory.ir.liverpool_hall", "Liverpool Philharmonic Hall", "Natural Spaces",
          "Impulse Responses/QD_IR_LiverpoolPhilharmonicHall.flac",
          "ir-liverpool-philharmonic-hall-sound.flac" },
        { "quendral.factory.ir.fostex_spring", "Fostex Spring", "Springs and Resonators",
          "Impulse Responses/QD_IR_FostexSpring.flac",
          "fostex-spring-reverb-impulse-response-fostex-impulse-response-sound.flac" },
        { "quendral.factory.ir.lush_spring", "Lush Spring", "Springs and Resonators",
          "Impulse Responses/QD_IR_LushSpring.flac", "lush-spring-sound.flac" },
        { "quendral.factory.ir.wine_tank", "Wine Tank Plate/Spring", "Springs and Resonators",
          "Impulse Responses/QD_IR_WineTankPlateSpring.flac",
          "liter-wine-tank-plate-spring-impulse-sound.flac" },
        { "quendral.factory.ir.car_interior", "Car Interior", "Experimental",
          "Impulse Responses/QD_IR_CarInterior.flac",
          "car-impulse-responses-car-interior-impulse-response-sound.flac" },
        { "quendral.factory.ir.elemente_snow", "Elemente Snow", "Experimental",
          "Impulse Responses/QD_IR_ElementeSnow.flac",
          "impulse-responses-elemente-impulse-response-elemente-snow-sound.flac" },
        { "quendral.factory.ir.spectral_tail", "Spectral Reverb Tail", "Experimental",
          "Impulse Responses/QD_IR_SpectralReverbTail.flac",
          "impulse-responses-spectral-filters-reverb-tail-sound.flac" },
    };

    const auto& catalogue = Quendral::factoryImpulseResponses();
    // Stops the test on a size mismatch, because the loop below indexes rows with the catalogue's
    // size.
    ASSERT_EQ (catalogue.size(), std::size (rows));
    // Two calls must give the same object, since lookups hand out pointers into it.
    EXPECT_EQ (&catalogue, &Quendral::factoryImpulseResponses());

    for (size_t i = 0; i < catalogue.size(); ++i)
    {
        const auto& e = catalogue[i];
        EXPECT_EQ (e.id, rows[i].id);
        EXPECT_EQ (e.name, rows[i].name);
        EXPECT_EQ (e.category, rows[i].category);
        EXPECT_EQ (e.factoryRelativePath, rows[i].path);
        EXPECT_EQ (e.downloadFileName, rows[i].download);
        EXPECT_EQ (e.licence, "CC0");
        EXPECT_EQ (e.kind, AssetReference::Kind::impulseResponse);
        // Compares addresses, so the lookup has to return the catalogue's own element and not an
        // equal copy.
        EXPECT_EQ (Quendral::findFactoryImpulseResponse (rows[i].id), &e);
    }
}

TEST (FactoryImpulseResponses, LookupIsExact)
{
    // In turn: wrong case, a trailing space, the id without its prefix, and an empty id. Each must
    // give null and not a near match.
    for (const auto* id : { "QUENDRAL.FACTORY.IR.ST_CAVE", "quendral.factory.ir.st_cave ", "st_cave", "" })
        EXPECT_EQ (Quendral::findFactoryImpulseResponse (id), nullptr) << id;
}

// Fixture for tests that touch the disk. Files made through place() are recorded in created and
// deleted after each test, so one test's files can't satisfy another's lookup; the folders made
// for them stay.
class CatalogueFiles : public ::testing::Test
{
protected:
    void TearDown() override
    {
        for (const auto& f : created)
            f.deleteFile();
    }

    // Creates the parent folder first, because writing the text does not create missing folders.
    // The content is plain text, so tests using it can only cover finding, hashing and measuring
    // files, not decoding them.
    juce::File place (const juce::File& file)
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithText ("not really audio");
        created.add (file);
        return file;
    }

    // Takes the id without its common prefix, e.g. "lush_spring" for
    // "quendral.factory.ir.lush_spring". The id must be in the catalogue, as the lookup result is
    // dereferenced unchecked.
    const Quendral::FactoryImpulseResponse& entry (const char* id)
    {
        return *Quendral::findFactoryImpulseResponse (juce::String ("quendral.factory.ir.") + id);
    }

    juce::Array<juce::File> created;
    Quendral::ContentLibrary library { juce::StringArray {} };
};

TEST_F (CatalogueFiles, UninstalledEntryGivesAReferenceThatFindsItLater)
{
    const auto& e = entry ("lush_spring");
    const auto ref = library.referenceForCatalogueItem (e);

    EXPECT_EQ (ref.kind, AssetReference::Kind::impulseResponse);
    EXPECT_EQ (ref.contentId, e.id);
    EXPECT_EQ (ref.factoryRelativePath, e.factoryRelativePath);
    EXPECT_EQ (ref.fileName, e.downloadFileName);
    // With no file on disk there is nothing to locate, hash or measure, so only the catalogue's
    // own details are filled in.
    EXPECT_TRUE (ref.userRelativePath.isEmpty() && ref.absolutePath.isEmpty() && ref.sha256.isEmpty());
    EXPECT_EQ (ref.fileSize, 0);
    EXPECT_EQ (library.resolve (ref), juce::File());

    // Installed later under its download name, the stored reference still resolves.
    const auto file = place (Quendral::impulseResponseFolder().getChildFile (e.downloadFileName));
    // Uses the reference made before the file existed, on the same library object, so the earlier
    // failed lookup must not stick.
    EXPECT_EQ (library.resolve (ref), file);
}

TEST_F (CatalogueFiles, FoundUnderTheDownloadNameOrInAFactoryRoot)
{
    const auto& cave = entry ("capricorn_cave");
    const auto byDownloadName =
        place (Quendral::impulseResponseFolder().getChildFile (cave.downloadFileName));
    EXPECT_EQ (library.resolveCatalogueItem (cave.factoryRelativePath, cave.downloadFileName, cave.kind),
               byDownloadName);

    // The download-name copy is still in place here, so this also fixes the precedence: the file
    // at the catalogue path wins over it.
    const auto installed = place (Quendral::contentRootFolder().getChildFile (cave.factoryRelativePath));
    EXPECT_EQ (library.resolveCatalogueItem (cave.factoryRelativePath, cave.downloadFileName, cave.kind),
               installed);

    const auto inside = library.referenceForCatalogueItem (cave);
    EXPECT_EQ (inside.absolutePath, installed.getFullPathName());
    // The file sits under the content root at its catalogue path, so the user-relative and
    // factory-relative paths are the same text.
    EXPECT_EQ (inside.userRelativePath, cave.factoryRelativePath);
    EXPECT_EQ (inside.sha256, Quendral::sha256OfFile (installed));

    // The earlier content root is the one factory root a test can write to.
    const auto& snow = entry ("elemente_snow");
    // Index 2 depends on the order of factoryContentRoots(); reordering or shortening that list
    // breaks this line.
    const auto legacy = place (Quendral::factoryContentRoots()[2].getChildFile (snow.factoryRelativePath));
    const auto ref = library.referenceForCatalogueItem (snow);
    EXPECT_EQ (ref.absolutePath, legacy.getFullPathName());
    EXPECT_EQ (ref.factoryRelativePath, snow.factoryRelativePath);
    // This root lies outside the user content root, so there is no user-relative path, while the
    // factory-relative one still applies.
    EXPECT_EQ (ref.userRelativePath, "");
    EXPECT_EQ (ref.fileSize, legacy.getSize());
    EXPECT_EQ (library.resolve (ref), legacy);
}

TEST_F (CatalogueFiles, AFolderIsNotAnInstalledFile)
{
    const auto& car = entry ("car_interior");
    // A directory is created at the exact path, .flac name included, where the installed file
    // would be, so a bare existence check would wrongly accept it.
    const auto folder = Quendral::contentRootFolder().getChildFile (car.factoryRelativePath);
    folder.createDirectory();
    // A non-fatal check, so the folder is removed below even when it fails. The folder isn't in
    // created, so TearDown won't remove it.
    EXPECT_EQ (library.resolveCatalogueItem (car.factoryRelativePath, car.downloadFileName, car.kind),
               juce::File());
    folder.deleteRecursively();
}
} // namespace

namespace
{
// Runs a command to its end and returns its output. exitCode is set on both paths, with -1 and an
// empty string when the process can't be started.
juce::String run (const juce::StringArray& command, int& exitCode)
{
    juce::ChildProcess child;
    if (!child.start (command))
    {
        exitCode = -1;
        return {};
    }
    // Reading until the output ends comes first, so the exit code is asked for after the process
    // has finished writing.
    const auto output = child.readAllProcessOutput();
    exitCode = (int) child.getExitCode();
    return output;
}

TEST (SynthesisedImpulseResponses, TheBuildWritesTheCatalogueNamesAsReadableFlac)
{
    // Every catalogue entry, by installed file name and display name.
    int exitCode = 0;
    juce::StringArray listed;
    listed.addLines (run ({ QUENDRAL_TEST_PYTHON, QUENDRAL_TEST_SYNTHESISER, "--list" }, exitCode).trim());
    ASSERT_EQ (exitCode, 0);
    listed.removeEmptyStrings();
    juce::StringArray expected;
    // Rebuilds the script's line format: relative path, a tab, then the display name.
    for (const auto& e : Quendral::factoryImpulseResponses())
        expected.add (e.factoryRelativePath + "\t" + e.name);
    // Drops listed lines outside the impulse response folder. Walking backwards keeps the
    // remaining indices valid after a removal: with 3 lines, i runs 2, 1, 0. The comparison below
    // then covers order as well as content.
    for (int i = listed.size(); --i >= 0;)
        if (!listed[i].startsWith ("Impulse Responses/"))
            listed.remove (i);
    EXPECT_EQ (listed, expected);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (const auto& e : Quendral::factoryImpulseResponses())
    {
        const auto file = juce::File (QUENDRAL_TEST_FACTORY_CONTENT).getChildFile (e.factoryRelativePath);
        // createReaderFor passes ownership to the caller and gives null for a missing or
        // unreadable file, hence the fatal check before the reader is used.
        const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        ASSERT_NE (reader, nullptr) << e.name;
        EXPECT_EQ (reader->getFormatName(), "FLAC file");
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_GT (reader->lengthInSamples, 10000);

        juce::AudioBuffer<float> audio (2, (int) reader->lengthInSamples);
        ASSERT_TRUE (reader->read (&audio, 0, audio.getNumSamples(), 0, true, true));
        // The peak over both channels must lie between about 0.69 and 0.71, so the files share one
        // level.
        EXPECT_NEAR (audio.getMagnitude (0, audio.getNumSamples()), 0.7f, 0.01f) << e.name;
        // Looks at the last 100 samples only: for 48000 samples, positions 47900 to 47999.
        EXPECT_LT (audio.getMagnitude (audio.getNumSamples() - 100, 100), 0.01f) << e.name; // faded out
    }
}
} // namespace
