/*
 * Checks how preset files on disk become a sorted list of rows, and that the comparison behind the
 * order is fit for sorting. The two listing tests first redirect HOME to an empty folder, then
 * write small files and compare what the library lists with what those files should give. The
 * ordering test needs no disk: it builds rows in memory and compares them pairwise. ScopedHome has
 * to outlive the other objects of a test, as it deletes the folder they read from.
 */
#include "core/PresetLibrary.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace
{
using quendral::test::TempHome;

// Points HOME at a fresh folder below the test home, so the content folders start empty.
class ScopedHome
{
public:
    ScopedHome()
    {
        // getenv points into the environment, which the setenv below changes, so the value is
        // copied into a string first. Null means HOME is unset; a std::string must not be built
        // from null, hence the empty string.
        const auto* current = std::getenv ("HOME");
        previous = current != nullptr ? current : "";
        // A name not yet in use is picked, so leftovers of an aborted run cannot add rows: if
        // listing-home exists, listing-home2 is tried next.
        folder = TempHome::processHome().getChildFile ("listing-home").getNonexistentSibling (false);
        folder.createDirectory();
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedHome()
    {
        setenv ("HOME", previous.c_str(), 1);
        folder.deleteRecursively();
    }

    juce::File folder;

private:
    std::string previous;
};

// The ASSERTs return from this helper only, so the calling test goes on after a recorded failure.
// Each file gets the same text, so the names expected in the rows can come from nothing but the
// paths.
void touch (const juce::File& file)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (file.replaceWithText ("<QUENDRAL_PRESET/>"));
}

TEST (PresetLibrary, ListsFactoryThenPacksThenUserInFolderAndNaturalOrder)
{
    const ScopedHome home;
    Quendral::ContentLibrary content;
    const Quendral::PresetLibrary library (content);

    const auto factory = Quendral::factoryPresetFolder();
    const auto packs = Quendral::packPresetFolder();
    const auto user = Quendral::userPresetFolder();

    // Written in an order unlike the expected one.
    const char* factoryFiles[] = { "Pad 10.qdpreset",
                                   "Factory - Zeta.qdpreset",
                                   "Keys/Factory - Rhodes.QDPRESET",
                                   "factory -   Alpha  .qdpreset",
                                   "Factory - Factory - Twice.qdpreset",
                                   "Pad 2.qdpreset",
                                   "notes.txt",
                                   "Old.qdpreset.bak" };
    // The prefix "Factory - " is dropped from factory rows only; here and among the user files it
    // stays part of the name.
    const char* packFiles[] = { "Vintage/Brass.qdpreset", "Loose.qdpreset", "Factory - Packed.qdpreset" };
    // Lead and lead have to be two folders, so the expected rows need a case-sensitive file
    // system.
    const char* userFiles[] = { "Lead/C.qdpreset",         "Kit 10/A.qdpreset", "Bass/Sub/Wobble.qdpreset",
                                "beta.qdpreset",           "lead/A.qdpreset",   "Bass/Deep.qdpreset",
                                "Factory - Mine.qdpreset", "Kit 2/A.qdpreset",  "Alpha.qdpreset",
                                "Lead/B.qdpreset",         "Bass/Acid.qdpreset" };

    for (const auto* name : factoryFiles)
        touch (factory.getChildFile (name));
    for (const auto* name : packFiles)
        touch (packs.getChildFile (name));
    for (const auto* name : userFiles)
        touch (user.getChildFile (name));

    // A linked folder is followed and listed under the link's name.
    const auto elsewhere = home.folder.getChildFile ("Elsewhere");
    touch (elsewhere.getChildFile ("Far.qdpreset"));
    // symlink does not create the link's parent folder; the user files written above have already
    // done so.
    ASSERT_EQ (symlink (elsewhere.getFullPathName().toRawUTF8(),
                        user.getChildFile ("Linked").getFullPathName().toRawUTF8()),
               0);

    struct Row
    {
        const char* name;
        const char* folder;
        bool isFactory, isPack;
        juce::File file;
    };
    // Of the eight factory files six are listed: notes.txt and Old.qdpreset.bak have other
    // extensions, while .QDPRESET counts. One prefix is removed, not two, so "Factory - Factory -
    // Twice" becomes "Factory - Twice", and spaces around the rest are trimmed. Rows without a
    // folder come first, numbers compare by value (Kit 2 before Kit 10), and letter case matters
    // only as a tie-break (beta before Factory, Lead before lead).
    const Row expected[] = {
        { "Alpha", "", true, false, factory.getChildFile ("factory -   Alpha  .qdpreset") },
        { "Factory - Twice", "", true, false, factory.getChildFile ("Factory - Factory - Twice.qdpreset") },
        { "Pad 2", "", true, false, factory.getChildFile ("Pad 2.qdpreset") },
        { "Pad 10", "", true, false, factory.getChildFile ("Pad 10.qdpreset") },
        { "Zeta", "", true, false, factory.getChildFile ("Factory - Zeta.qdpreset") },
        { "Rhodes", "Keys", true, false, factory.getChildFile ("Keys/Factory - Rhodes.QDPRESET") },
        { "Factory - Packed", "", false, true, packs.getChildFile ("Factory - Packed.qdpreset") },
        { "Loose", "", false, true, packs.getChildFile ("Loose.qdpreset") },
        { "Brass", "Vintage", false, true, packs.getChildFile ("Vintage/Brass.qdpreset") },
        { "Alpha", "", false, false, user.getChildFile ("Alpha.qdpreset") },
        { "beta", "", false, false, user.getChildFile ("beta.qdpreset") },
        { "Factory - Mine", "", false, false, user.getChildFile ("Factory - Mine.qdpreset") },
        { "Acid", "Bass", false, false, user.getChildFile ("Bass/Acid.qdpreset") },
        { "Deep", "Bass", false, false, user.getChildFile ("Bass/Deep.qdpreset") },
        { "Wobble", "Bass/Sub", false, false, user.getChildFile ("Bass/Sub/Wobble.qdpreset") },
        { "A", "Kit 2", false, false, user.getChildFile ("Kit 2/A.qdpreset") },
        { "A", "Kit 10", false, false, user.getChildFile ("Kit 10/A.qdpreset") },
        { "B", "Lead", false, false, user.getChildFile ("Lead/B.qdpreset") },
        { "C", "Lead", false, false, user.getChildFile ("Lead/C.qdpreset") },
        { "A", "lead", false, false, user.getChildFile ("lead/A.qdpreset") },
        { "Far", "Linked", false, false, user.getChildFile ("Linked/Far.qdpreset") },
    };

    const auto rows = library.listPresets();
    // The loop indexes expected by row, so a longer list must stop here before it reads past the
    // array.
    ASSERT_EQ (rows.size(), std::size (expected));
    for (size_t i = 0; i < rows.size(); ++i)
    {
        EXPECT_EQ (rows[i].name, expected[i].name) << i;
        EXPECT_EQ (rows[i].folder, expected[i].folder) << i;
        EXPECT_EQ (rows[i].isFactory, expected[i].isFactory) << i;
        EXPECT_EQ (rows[i].isPack, expected[i].isPack) << i;
        EXPECT_EQ (rows[i].file, expected[i].file) << i;
        EXPECT_FALSE (rows[i].isInit) << i;
    }
}

TEST (PresetLibrary, MissingFoldersListNothing)
{
    const ScopedHome home;
    Quendral::ContentLibrary content;
    EXPECT_TRUE (Quendral::PresetLibrary (content).listPresets().empty());

    std::vector<Quendral::PresetEntry> rows;
    // Both calls append to the same vector, so one check at the end covers a missing folder and a
    // path that is a plain file.
    Quendral::PresetLibrary::scanFolder (home.folder.getChildFile ("nowhere"), false, false, rows);
    touch (home.folder.getChildFile ("plain.qdpreset"));
    Quendral::PresetLibrary::scanFolder (home.folder.getChildFile ("plain.qdpreset"), false, false, rows);
    EXPECT_TRUE (rows.empty());
}

// A sort needs a strict weak ordering; names and folders that differ only in letter case,
// spacing or leading zeros are where a natural comparison could lose it.
TEST (PresetLibrary, TheRowOrderIsAStrictWeakOrdering)
{
    const char* folders[] = {
        "", "Bass", "bass", "Bass/Sub", "Kit 2", "Kit 02", "Kit 10", "a b", "a  b", "ab"
    };
    const char* names[] = { "Pad",  "pad",  "Pad 2", "Pad 02", "Pad 10",  "Pad10",
                            " Pad", "Pad ", "_x",    "x_",     "\xc3\x84" };

    std::vector<Quendral::PresetEntry> rows;
    for (const bool isFactory : { true, false })
        for (const auto* folder : folders)
            for (const auto* name : names)
            {
                Quendral::PresetEntry row;
                row.isFactory = isFactory;
                row.folder = folder;
                row.name = juce::String::fromUTF8 (name);
                rows.push_back (row);
            }

    const auto n = rows.size();
    // 2 x 10 x 11 gives 220 rows. Storing the 48,400 pair results keeps the triple loop, over ten
    // million steps, to table lookups.
    std::vector<char> less (n * n);
    for (size_t a = 0; a < n; ++a)
        for (size_t b = 0; b < n; ++b)
            less[a * n + b] = Quendral::comparePresetEntries (rows[a], rows[b]) ? 1 : 0;

    const auto lt = [&] (size_t a, size_t b) { return less[a * n + b] != 0; };
    const auto equivalent = [&] (size_t a, size_t b) { return !lt (a, b) && !lt (b, a); };

    for (size_t a = 0; a < n; ++a)
    {
        ASSERT_FALSE (lt (a, a)) << a;
        for (size_t b = 0; b < n; ++b)
        {
            ASSERT_FALSE (lt (a, b) && lt (b, a)) << a << " " << b;
            for (size_t c = 0; c < n; ++c)
            {
                if (lt (a, b) && lt (b, c))
                {
                    ASSERT_TRUE (lt (a, c))
                        << rows[a].folder << "|" << rows[a].name << " < " << rows[b].folder << "|"
                        << rows[b].name << " < " << rows[c].folder << "|" << rows[c].name;
                }
                // Equivalence has to carry over as well: if a ties with b and b with c but a sorts
                // before c, std::sort has undefined behaviour.
                if (equivalent (a, b) && equivalent (b, c))
                {
                    ASSERT_TRUE (equivalent (a, c))
                        << rows[a].folder << "|" << rows[a].name << " ~ " << rows[b].folder << "|"
                        << rows[b].name << " ~ " << rows[c].folder << "|" << rows[c].name;
                }
            }
        }
    }
}
} // namespace
