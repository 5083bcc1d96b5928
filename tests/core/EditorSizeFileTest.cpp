/*
 * Checks how a window size is read from text and kept in a small file. Parsing, reading and
 * writing share the same limits, so even a fallback comes back clamped. The disk tests use a
 * product name of their own and remove its folder before and after each test.
 */
#include "core/ContentLibrary.h"
#include "core/EditorSizeFile.h"

#include <gtest/gtest.h>

namespace
{
using Quendral::EditorSize;

TEST (EditorSizeFile, ParsesTheTextOrFallsBack)
{
    // Differs from each size that the valid texts give, so a result equal to it can only come from
    // the fallback.
    const EditorSize stored { 1120, 850 };
    struct Case
    {
        const char* text;
        EditorSize expected;
    };
    // Widths are held to 980–3200 and heights to 750–2160, so "5000,100" becomes 3200 by 750. A
    // zero, negative or missing number rejects the whole text: "0,900" gives 1120 by 850, not 1120
    // by 900.
    const Case cases[] = {
        { "1400x900", { 1400, 900 } },
        { "1400,900\r\n", { 1400, 900 } },
        { "  1400 X 900 ", { 1400, 900 } },
        { "5000,100", { 3200, 750 } },
        { "0,900", stored },
        { "1400", stored },
        { "", stored },
        { "wide,tall", stored },
        { "-5,900", stored },
        { "+1300,800", { 1300, 800 } },
        { "1300px,800px", { 1300, 800 } },
        { "99999999999999,800", { 3200, 800 } },
        { ",,,1200,,,900,,,", { 1200, 900 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Quendral::parseEditorSizeText (c.text, stored), c.expected) << c.text;

    // The fallback itself is clamped.
    EXPECT_EQ (Quendral::parseEditorSizeText ("", { 100, 10000 }), (EditorSize { 980, 2160 }));
}

class EditorSizeFileOnDisk : public testing::Test
{
protected:
    juce::File file = Quendral::ContentLibrary::editorSizeFile ("QuendralTest");

    void SetUp() override { file.getParentDirectory().deleteRecursively(); }
    void TearDown() override { file.getParentDirectory().deleteRecursively(); }
};

TEST_F (EditorSizeFileOnDisk, LivesInTheMakersFolderWithoutAudio)
{
    const auto expected = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                              .getChildFile ("Talvenmirrowick/QuendralTest/editor-size.txt");
    EXPECT_EQ (file, expected);
}

TEST_F (EditorSizeFileOnDisk, WritesCommaSeparatedTextWithCrLfAndReadsItBack)
{
    // SetUp has removed the file, so this reads the fallback, clamped from 5000 by 10.
    EXPECT_EQ (Quendral::readEditorSizeFile ("QuendralTest", { 5000, 10 }), (EditorSize { 3200, 750 }));

    Quendral::writeEditorSizeFile ("QuendralTest", { 1120, 850 });
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString(), "1120,850\r\n");

    // The file already holds the clamped numbers, so the limits are applied on writing as well as
    // on reading.
    Quendral::writeEditorSizeFile ("QuendralTest", { 100, 99999 });
    EXPECT_EQ (file.loadFileAsString(), "980,2160\r\n");
    EXPECT_EQ (Quendral::readEditorSizeFile ("QuendralTest", { 1120, 850 }), (EditorSize { 980, 2160 }));
}

TEST_F (EditorSizeFileOnDisk, GarbageFallsBackToTheStoredSize)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());

    juce::MemoryBlock garbage;
    juce::Random random (7);
    for (int i = 0; i < 100000; ++i)
        garbage.append (&i, 1);
    file.replaceWithData (garbage.getData(), garbage.getSize());
    EXPECT_EQ (Quendral::readEditorSizeFile ("QuendralTest", { 1200, 900 }), (EditorSize { 1200, 900 }));

    // A single number is no size, so both dimensions come from the fallback.
    file.replaceWithText ("12");
    EXPECT_EQ (Quendral::readEditorSizeFile ("QuendralTest", { 1200, 900 }), (EditorSize { 1200, 900 }));
}
} // namespace
