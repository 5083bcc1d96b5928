/*
 * Checks which XML documents parseUntrustedXml accepts and which it turns down with a null pointer
 * before the framework's parser can hang on them or read too far. Two tables of byte strings cover
 * both sides, with nesting tested right at the limit. The remaining tests write real files to
 * check the size limit and that the colour profile reader reports a refusal as a failed result.
 */
#include "core/UntrustedXml.h"
#include "support/TempHome.h"
#include "theme/ColourProfiles.h"

#include <gtest/gtest.h>

namespace
{
// Passes the length explicitly, so zero bytes inside the text, as UTF-16 has them, do not end it
// early.
std::unique_ptr<juce::XmlElement> parse (const std::string& bytes, int maxDepth = 32)
{
    return Quendral::parseUntrustedXml (bytes.data(), bytes.size(), maxDepth);
}

// Opens and closes the same element depth times: nested (2) gives <a><a></a></a>.
std::string nested (int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text;
}

TEST (UntrustedXml, WhatTheProductWritesIsRead)
{
    // The depth limit is inclusive: 32 levels pass here and 33 are refused in the next test. The
    // UTF-16 entry states its length of 10 bytes because a string built from the literal alone
    // would stop at the first zero byte.
    const std::string cases[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<QuendralColours formatVersion=\"1\" "
        "colours=\"0.3,1\"/>",
        "\xef\xbb\xbf<Root a=\"&amp;&lt;&gt;&quot;&apos;&#13;&#x0A;\"><!-- note --><Child b='x &gt; "
        "y'/>text</Root>",
        "<Root><![CDATA[ <not> an & element ]]></Root>",
        "<Root><!----><![CDATA[]]><Child/></Root>",
        "<Root name=\"R\xc3\xa9glages \xe2\x99\xaa\"/>",
        nested (32),
        std::string ("\xff\xfe<\0R\0/\0>\0", 10), // UTF-16 with its byte-order mark
    };

    for (const auto& c : cases)
        EXPECT_NE (parse (c), nullptr) << c;
}

TEST (UntrustedXml, WhatTheFrameworkParserCannotSurviveIsRefused)
{
    // Each row is refused for one reason, named in why and printed on failure. In the entity row,
    // &q has no semicolon before the closing quote and the next one stands inside the comment, so
    // a reader that searched on for it would skip the comment's opening and see different
    // elements.
    const struct
    {
        const char* why;
        std::string bytes;
    } cases[] = {
        // Its file reader walks past the end of the buffer on a truncated sequence.
        { "truncated UTF-8 at the end", "<Root a=\"x\">\xf5" },
        { "stray continuation byte", "<Root a=\"\xb3\">" },
        // A processing instruction followed by text makes it loop for ever.
        { "instruction before text", "<Root><?pi x?>text</Root>" },
        { "second declaration", "<?xml version=\"1.0\"?><Root/><?xml version=\"1.0\"?>" },
        { "unterminated declaration", "<?xml version=\"1.0\" <Root/>" },
        { "document type", "<!DOCTYPE r [<!ENTITY e \"eeeeeeee\">]><r>&e;</r>" },
        { "nesting", nested (33) },
        // Where its view of the text and the scan's could part.
        { "tag inside a value", "<Root a=\"<b>\"/>" },
        { "tag inside a tag", "<Root <b>/>" },
        { "entity read across a comment", "<r x=\"&q\"><!-- ;\"><a><a><a>--></r>" },
        { "bare ampersand", "<r>fish & chips</r>" },
        { "unterminated comment", "<r><!-- </r>" },
        { "unterminated CDATA", "<r><![CDATA[ </r>" },
        // "<!-->" opens a comment; read as a whole one, the CDATA after it would hide the nesting.
        { "comment closed by its own opener", "<r><!--><![CDATA[-->" + nested (40) + "]]></r>" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (parse (c.bytes, 32), nullptr) << c.why;
}

TEST (UntrustedXml, FilesAreBoundedBySize)
{
    const auto file = quendral::test::TempHome::processHome().getChildFile ("bounded.xml");
    ASSERT_TRUE (file.replaceWithText ("<Root value=\"1234567890\"/>"));

    // The document is 26 bytes long, so it fits into 1024 but not into 10. A missing file gives
    // the same null as a refused one, so callers cannot tell them apart by the result.
    EXPECT_NE (Quendral::parseUntrustedXmlFile (file, 1024), nullptr);
    EXPECT_EQ (Quendral::parseUntrustedXmlFile (file, 10), nullptr);
    EXPECT_EQ (Quendral::parseUntrustedXmlFile (file.getSiblingFile ("missing.xml"), 1024), nullptr);
}

// The colour profile reader went straight to the framework parser.
TEST (UntrustedXml, AColourProfileThatWouldHangOrOverrunIsRefused)
{
    const auto file = quendral::test::TempHome::processHome().getChildFile ("hostile.qdcolours");
    // The first entry has ill-formed UTF-8 in the attribute and ends in a lead byte with nothing
    // after it; the second has text after a processing instruction.
    const std::string hostile[] = {
        "<QuendralColours formatVersion=\"1\" colours=\"0.30,\xd0\xd8\x33\"/>\xf5",
        "<QuendralColours formatVersion=\"1\" colours=\"0.3\"><?x?>text</QuendralColours>",
    };

    for (const auto& bytes : hostile)
    {
        // Written as raw bytes, because these strings are not valid text and must reach the file
        // unchanged.
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        QuenTheme::Palette palette;
        EXPECT_TRUE (QuenTheme::readColourProfile (file, palette).failed()) << bytes;
    }
}
} // namespace
