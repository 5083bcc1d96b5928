/*
 * Writes a preset as one XML document and reads it back, refusing markup outside a narrow accepted
 * form before the JUCE parser sees it. Both directions share one gate: the bytes go through
 * markupProblem, which tests encoding and then structure, and only then through parseChecked.
 * Writing builds a value tree, serialises it to memory, runs the gate on its own output and swaps
 * a temporary sibling over the target. Reading bounds the size, drops a byte-order mark, passes
 * the gate, checks root tag and version, and fills the caller's data last.
 */
#include "core/PresetFile.h"

#include "core/ContentFiles.h"
#include "core/StateTree.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

namespace Quendral
{
namespace
{
const juce::Identifier presetType ("QUENDRAL_PRESET"), presetVersionId ("presetVersion"),
    productId ("product"), nameId ("name"), savedUtcId ("savedUtc");

// Both the version written and the highest one readPresetFile accepts, so a program with a lower
// value refuses files written with a higher one.
constexpr int presetFormatVersion = 1;
constexpr auto readFailure = "The preset XML could not be read: ";

juce::Result fail (const juce::String& message)
{
    return juce::Result::fail (message);
}

//==============================================================================
// A strict reader of XML structure. Whatever it accepts, the framework's parser reads with the
// same nesting, because both agree on every construct allowed here; whatever else a file holds
// is refused.
class MarkupChecker
{
public:
    // The text is not copied. The buffer must outlive the checker, because the open stack holds
    // views into it.
    MarkupChecker (const char* start, size_t size) : p (start), end (start + size) {}

    // One forward pass with p as the cursor. Helpers return false after storing a reason in
    // problem, which is handed out as it is. For <a><b/></a> the stack holds a, is unchanged by
    // the self-closed b, and empties at </a>, which ends the loop.
    juce::String check()
    {
        if (!skipProlog())
            return problem;

        // skipProlog has left p on a '<', which startTag steps over without testing it. A
        // self-closed root pushes nothing, so the loop below is not entered.
        if (!startTag())
            return problem;

        while (!open.empty())
        {
            // Text ran out with at least one element still open.
            if (p == end)
                return "unmatched tags";

            if (*p == '&')
            {
                if (!reference())
                    return problem;
            }
            else if (*p != '<')
            {
                // Plain text, '>' included. Bytes of multi-byte UTF-8 characters are above 0x7f,
                // so stepping bytewise cannot mistake part of one for '<' or '&'.
                ++p;
            }
            else if (!markupInContent())
            {
                return problem;
            }
        }

        // The parser reads nothing after the document element.
        return {};
    }

private:
    const char* p;
    const char* const end;
    // Names of the elements entered and not yet closed, outermost first. Its size is the nesting
    // depth.
    std::vector<std::string_view> open;
    juce::String problem;

    // Returns false so that a caller can store the reason and leave in one statement.
    bool refuse (const char* reason)
    {
        problem = reason;
        return false;
    }

    bool startsWith (std::string_view prefix) const
    {
        // The length is compared first, so the view never reaches beyond end; the buffer need not
        // be NUL-terminated.
        return (size_t) (end - p) >= prefix.size() && std::string_view (p, prefix.size()) == prefix;
    }

    // Only ASCII names: the parser's notion of a name character differs beyond it.
    static bool isNameChar (char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-' || c == ':' || c == '.';
    }

    static bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    void skipSpaces()
    {
        while (p != end && isSpace (*p))
            ++p;
    }

    // Gives an empty view and leaves p alone when no name character is here. Callers treat that as
    // an error.
    std::string_view name()
    {
        const auto* start = p;
        while (p != end && isNameChar (*p))
            ++p;
        return { start, (size_t) (p - start) };
    }

    // The terminator is looked for after the opener, as the parser does: "<!-->" opens a comment
    // and does not close it.
    bool skipPast (std::string_view opener, std::string_view terminator, const char* reason)
    {
        p += opener.size();
        const std::string_view rest (p, (size_t) (end - p));
        const auto found = rest.find (terminator);
        if (found == std::string_view::npos)
            return refuse (reason);

        // The find result counts from the byte after the opener, where p already stands.
        p += found + terminator.size();
        return true;
    }

    // Comments, processing instructions, and anything else starting "<!" (document types and
    // entity declarations), which is refused.
    bool skipMiscellaneous (bool& skipped)
    {
        // Two separate answers: the return value is false on refusal, and skipped says whether p
        // moved past something. When the call succeeds with skipped false, p has not moved. On
        // refusal skipped stays true, so the return value must be tested first.
        skipped = true;
        // Has to come before the plain "<!" test, which matches comments as well.
        if (startsWith ("<!--"))
            return skipPast ("<!--", "-->", "unterminated comment");
        if (startsWith ("<?"))
            return skipPast ("<?", "?>", "unterminated processing instruction");
        if (startsWith ("<!"))
            return refuse ("document type declarations are not accepted");

        skipped = false;
        return true;
    }

    bool skipProlog()
    {
        // Passes any number of comments and instructions. The XML declaration counts as an
        // instruction here.
        for (;;)
        {
            skipSpaces();
            if (p == end)
                return refuse ("no document element");
            if (*p != '<')
                return refuse ("text before the document element");

            bool skipped = false;
            if (!skipMiscellaneous (skipped))
                return false;
            if (!skipped)
                return true;
        }
    }

    // The framework writes control characters as references too, so only what no text can
    // hold is refused: NUL, surrogate halves and values beyond Unicode.
    static bool isCharacter (juce::uint32 c) { return c != 0 && (c < 0xd800 || c > 0xdfff) && c <= 0x10ffff; }

    // The five predefined entities and character references.
    bool reference()
    {
        // Steps over the '&'. The names below include their semicolon, so "&ampx" matches none of
        // them and ends as an unknown entity.
        ++p;
        for (const auto* predefined : { "amp;", "lt;", "gt;", "quot;", "apos;" })
        {
            if (startsWith (predefined))
            {
                p += std::strlen (predefined);
                return true;
            }
        }

        if (!startsWith ("#"))
            return refuse ("unknown entity");

        ++p;
        // Only a lower-case x selects hexadecimal; in "&#X41;" the X is then taken as a bad
        // decimal digit.
        const bool hex = p != end && *p == 'x';
        if (hex)
            ++p;

        juce::uint32 code = 0;
        int digits = 0;
        for (; p != end && *p != ';'; ++p)
        {
            const int digit = hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) *p)
                                  : (*p >= '0' && *p <= '9' ? *p - '0' : -1);
            // The digit limit keeps code from wrapping: six hex digits reach at most 0xffffff and
            // seven decimal ones 9999999, both well within 32 bits. Leading zeros count towards
            // the limit.
            if (digit < 0 || ++digits > (hex ? 6 : 7))
                return refuse ("malformed character reference");

            code = code * (hex ? 16u : 10u) + (juce::uint32) digit;
        }

        // "&#65;" arrives with code 65 and two digits and passes. "&#;" has no digits, and
        // "&#xd800;" is a surrogate half, so both are refused.
        if (p == end || digits == 0 || !isCharacter (code))
            return refuse ("malformed character reference");

        ++p;
        return true;
    }

    // Expects p on the opening quote. Only the same kind of quote closes the value, so the other
    // kind may appear inside it.
    bool attributeValue()
    {
        const char quote = *p++;
        while (p != end && *p != quote)
        {
            if (*p == '<')
                return refuse ("'<' in an attribute value");

            if (*p == '&')
            {
                if (!reference())
                    return false;
            }
            else
            {
                ++p;
            }
        }

        if (p == end)
            return refuse ("unmatched quotes");

        ++p;
        return true;
    }

    // At '<' followed by a name.
    bool startTag()
    {
        ++p;
        const auto tag = name();
        if (tag.empty())
            return refuse ("tag name missing");

        // Each turn either consumes one complete attribute or returns, so the loop needs no
        // condition of its own.
        for (int attributes = 0;;)
        {
            skipSpaces();
            if (p == end)
                return refuse ("unterminated tag");

            if (startsWith ("/>"))
            {
                p += 2;
                return true;
            }

            if (*p == '>')
            {
                ++p;
                // Pushed before the test, so 32 open elements pass and a 33rd is refused.
                // Self-closed elements return above and are never pushed.
                open.push_back (tag);
                if ((int) open.size() > PresetFile::maxDepth)
                    return refuse ("elements nested too deeply");
                return true;
            }

            // Also catches a stray '/' or '<' inside the tag, since neither is a name character.
            if (name().empty())
                return refuse ("illegal character in a tag");
            // The 64th attribute is still accepted; the 65th is refused.
            if (++attributes > PresetFile::maxAttributesPerElement)
                return refuse ("too many attributes in one element");

            skipSpaces();
            if (p == end || *p != '=')
                return refuse ("expected '=' after an attribute name");
            ++p;
            skipSpaces();
            if (p == end || (*p != '"' && *p != '\''))
                return refuse ("attribute value not quoted");

            if (!attributeValue())
                return false;
        }
    }

    // Expects p on "</" and a non-empty stack. check() guarantees the second by calling into
    // content only while an element is open.
    bool endTag()
    {
        p += 2;
        const auto tag = name();
        skipSpaces();
        // The comparison is exact, so </A> does not close <a>. The end test must precede the read
        // of *p.
        if (tag != open.back() || p == end || *p != '>')
            return refuse ("unmatched tags");

        ++p;
        open.pop_back();
        return true;
    }

    // At '<' inside an element.
    bool markupInContent()
    {
        if (startsWith ("</"))
            return endTag();
        // Has to precede skipMiscellaneous, whose "<!" case would refuse a CDATA section as a
        // document type.
        if (startsWith ("<![CDATA["))
            return skipPast ("<![CDATA[", "]]>", "unterminated CDATA section");

        // Inside an element the parser skips an instruction, steps back over it to read text,
        // and then loops for ever when text follows it.
        if (startsWith ("<?"))
            return refuse ("processing instructions are not accepted inside elements");

        bool skipped = false;
        if (!skipMiscellaneous (skipped))
            return false;

        // Nothing was skipped means p is still on '<', so this must be a child element.
        return skipped || startTag();
    }
};

//==============================================================================
// "1", "+1", "1.0": the integer part; anything else, or nothing, reads as 0.
int readVersion (const juce::String& text)
{
    const auto trimmed = text.trim();
    auto t = trimmed.getCharPointer();

    bool negative = false;
    // The sign is consumed even when it is '+', leaving t on the first digit.
    if (*t == '+' || *t == '-')
        negative = t.getAndAdvance() == '-';

    juce::int64 value = 0;
    int digits = 0;
    // Clamped at every digit, so the 64-bit product cannot overflow however long the number is.
    // "99999999999" reads as the largest int, which readPresetFile then reports as a newer
    // version.
    for (; t.isDigit(); ++t, ++digits)
        value = juce::jmin ((juce::int64) std::numeric_limits<int>::max(), value * 10 + (*t - '0'));

    // A fraction is checked for form but its value is dropped: "1.9" reads as 1.
    if (*t == '.')
    {
        ++t;
        while (t.isDigit())
            ++t;
    }

    // Catches leftovers and missing digits: "1b", ".5" and empty text give 0, which readPresetFile
    // rejects as no valid version.
    if (digits == 0 || !t.isEmpty())
        return 0;

    return (int) (negative ? -value : value);
}

juce::String fileErrorText (const juce::Result& result)
{
    return result.getErrorMessage().isNotEmpty() ? result.getErrorMessage() : juce::String ("unknown error");
}

// Replaces target by temp in one rename, so the target is either the old file or the new one.
bool renameOver (const juce::File& temp, const juce::File& target)
{
#if JUCE_WINDOWS
    return temp.replaceFileIn (target);
#else
    return std::rename (temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
#endif
}

bool writeReplacing (const juce::File& target, const juce::MemoryBlock& bytes)
{
    if (target.isDirectory())
        return false;

    // A sibling lies in the same directory, so the rename stays on one volume. "Pad.qdpreset" gets
    // ".Pad.qdpreset.part", or a numbered variant when that name is taken, so a file already there
    // is not overwritten.
    const auto temp = target.getParentDirectory()
                          .getChildFile ("." + target.getFileName() + ".part")
                          .getNonexistentSibling (false);

    bool written = false;
    {
        // The enclosing block closes the stream before the size is read and the file renamed;
        // Windows does not replace a file that is held open.
        juce::FileOutputStream out (temp);
        // JUCE opens an existing file at its end, so the stream is moved to the start and cut
        // there.
        if (out.openedOk() && out.setPosition (0) && out.truncate().wasOk())
        {
            written = out.write (bytes.getData(), bytes.getSize());
            out.flush(); // also syncs; a failure shows in the status
            written =
                written && out.getStatus().wasOk() && out.getPosition() == (juce::int64) bytes.getSize();
        }
    }

    // The size on disk is compared once more, and the rename runs only when everything before it
    // succeeded.
    if (written && temp.getSize() == (juce::int64) bytes.getSize() && renameOver (temp, target))
        return true;

    // Reached after any failure, the rename included. Only the temporary file is removed.
    temp.deleteFile();
    return false;
}

// Well-formed UTF-8 only. The framework's own check lets overlong forms through, and its decoder
// turns those into ASCII: an overlong '<' would be markup to the parser but text to the checker.
bool isStrictUtf8 (const juce::uint8* p, size_t size)
{
    // Lead bytes with their number of continuation bytes and the range of the first of them,
    // which excludes overlong forms, surrogates and values beyond U+10FFFF.
    struct Lead
    {
        juce::uint8 first, last;
        int extra;
        juce::uint8 low, high;
    };
    static constexpr Lead leads[] = { { 0xc2, 0xdf, 1, 0x80, 0xbf }, { 0xe0, 0xe0, 2, 0xa0, 0xbf },
                                      { 0xe1, 0xec, 2, 0x80, 0xbf }, { 0xed, 0xed, 2, 0x80, 0x9f },
                                      { 0xee, 0xef, 2, 0x80, 0xbf }, { 0xf0, 0xf0, 3, 0x90, 0xbf },
                                      { 0xf1, 0xf3, 3, 0x80, 0xbf }, { 0xf4, 0xf4, 3, 0x80, 0x8f } };

    const auto* const end = p + size;
    while (p != end)
    {
        const auto byte = *p++;
        if (byte < 0x80)
            continue;

        const auto* lead =
            std::find_if (std::begin (leads), std::end (leads),
                          [byte] (const Lead& l) { return byte >= l.first && byte <= l.last; });
        // p already stands after the lead byte. The remaining length is tested before *p is read,
        // so a sequence cut off at the end is refused without reading past it. A lead of 0xc0 is
        // in no row and fails at once.
        if (lead == std::end (leads) || end - p < lead->extra || *p < lead->low || *p > lead->high)
            return false;

        // Starts at 1 because the first continuation byte has just been checked against the
        // tighter range of its row.
        for (int i = 1; i < lead->extra; ++i)
            if ((p[i] & 0xc0) != 0x80)
                return false;

        p += lead->extra;
    }
    return true;
}

// The order matters: the encoding must be known good before MarkupChecker, which works on single
// bytes, can give a meaningful answer.
juce::String markupProblem (const juce::MemoryBlock& bytes)
{
    const auto* data = static_cast<const char*> (bytes.getData());
    const auto size = bytes.getSize();

    if (size == 0)
        return "no document element";
    // A UTF-16 byte-order mark would fail the later tests anyway; testing it here gives a clearer
    // reason.
    if (size >= 2 && ((juce::uint8) data[0] == 0xfe || (juce::uint8) data[0] == 0xff) &&
        ((juce::uint8) data[1] == 0xfe || (juce::uint8) data[1] == 0xff))
        return "the text is not UTF-8";
    // JUCE text ends at the first NUL, so the parser would see less than the checker had accepted.
    if (std::memchr (data, 0, size) != nullptr)
        return "the file contains a NUL character";
    if (!isStrictUtf8 (reinterpret_cast<const juce::uint8*> (data), size))
        return "the text is not valid UTF-8";

    return checkPresetMarkup (data, size);
}

// The framework matches tag names ignoring case; the format does not.
const juce::XmlElement* firstChildNamed (const juce::XmlElement& parent, const juce::Identifier& type)
{
    // With several children of one name the first wins and the rest are ignored.
    for (const auto* child : parent.getChildIterator())
        if (child->getTagName() == type.toString())
            return child;

    return nullptr;
}

// Parses bytes already checked by markupProblem.
std::unique_ptr<juce::XmlElement> parseChecked (const juce::MemoryBlock& bytes, juce::String& error)
{
    juce::XmlDocument document (
        juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize()));
    auto element = document.getDocumentElement();
    // error is written only on failure, and the fixed text stands in when the parser names no
    // reason, so a null result always comes with a message.
    if (element == nullptr)
        error = document.getLastParseError().isNotEmpty() ? document.getLastParseError()
                                                          : juce::String ("no document element");
    return element;
}
} // namespace

//==============================================================================
juce::String checkPresetMarkup (const char* text, size_t numBytes)
{
    if (text == nullptr || numBytes == 0)
        return "no document element";

    return MarkupChecker (text, numBytes).check();
}

juce::ValueTree valueTreeFromXml (const juce::XmlElement& element)
{
    // Recurses once per nesting level. For markup that passed checkPresetMarkup the depth limit
    // bounds the recursion.
    juce::ValueTree tree (element.getTagName());

    for (int i = 0; i < element.getNumAttributes(); ++i)
        tree.setProperty (element.getAttributeName (i), element.getAttributeValue (i), nullptr);

    // Text between elements is dropped; only attributes and child elements carry over.
    for (const auto* child : element.getChildIterator())
        if (!child->isTextElement())
            tree.appendChild (valueTreeFromXml (*child), nullptr);

    return tree;
}

juce::String formatSavedTime (int year, int month, int day, int hours, int minutes, int seconds,
                              int milliseconds, int utcOffsetSeconds)
{
    auto text = juce::String::formatted ("%04d-%02d-%02dT%02d:%02d:%02d.%03d", year, month, day, hours,
                                         minutes, seconds, milliseconds);
    if (utcOffsetSeconds == 0)
        return text + "Z";

    // Signed once for the whole offset: the framework's form misses the sign of an offset
    // under an hour west of UTC.
    const auto offsetMinutes = std::abs (utcOffsetSeconds) / 60;
    // The sign comes from the original offset and the digits from its absolute value: -1800
    // seconds gives 30 minutes and "-00:30", 19800 gives "+05:30". Seconds left over in the offset
    // are cut off.
    return text + (utcOffsetSeconds < 0 ? "-" : "+") +
           juce::String::formatted ("%02d:%02d", offsetMinutes / 60, offsetMinutes % 60);
}

juce::String formatSavedTime (juce::Time localTime)
{
    auto millis = localTime.toMilliseconds();
    auto milliseconds = (int) (millis % 1000);
    // Before 1970 the remainder is negative. For -1 ms it becomes 999, and the seconds below are
    // then (-1 - 999) / 1000 = -1, so the fraction still counts forwards.
    if (milliseconds < 0)
        milliseconds += 1000;

    const auto seconds = (std::time_t) ((millis - milliseconds) / 1000);
    std::tm local {};
    int offset = 0;

    // The offset of that very moment: the framework's estimate can be an hour out near a
    // daylight-saving change.
#if JUCE_WINDOWS
    localtime_s (&local, &seconds);
    // Reading the local fields as if they were UTC gives a time that differs from the real one by
    // exactly the offset: one hour east yields 3600.
    offset = (int) (_mkgmtime (&local) - seconds);
#else
    localtime_r (&seconds, &local);
    offset = (int) local.tm_gmtoff;
#endif

    // std::tm counts years from 1900 and months from 0.
    return formatSavedTime (local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                            local.tm_min, local.tm_sec, milliseconds, offset);
}

juce::File withPresetExtension (const juce::File& file)
{
    // Tested first so that an empty choice stays empty, which writePresetFile reports as no file
    // selected.
    if (file == juce::File())
        return {};

    if (file.getFileExtension().equalsIgnoreCase (".qdpreset"))
        return file;

    // Whatever follows the last dot counts as the extension, so "Pad.v2" becomes "Pad.qdpreset".
    return file.withFileExtension (".qdpreset");
}

//==============================================================================
juce::Result writePresetFile (const juce::File& file, const juce::String& name, const juce::ValueTree& state,
                              const juce::ValueTree& assets, const juce::ValueTree& midiMappings,
                              const juce::String& colourText)
{
    const auto target = withPresetExtension (file);
    if (target == juce::File())
        return fail ("No preset file was selected.");

    if (const auto made = target.getParentDirectory().createDirectory(); made.failed())
        return fail ("Could not create the preset directory: " + fileErrorText (made));

    if (!state.isValid())
        return fail ("Could not serialise the preset state.");

    juce::ValueTree root (presetType);
    root.setProperty (presetVersionId, presetFormatVersion, nullptr);
    root.setProperty (productId, "Quendral", nullptr);
    root.setProperty (nameId, name.isNotEmpty() ? name : target.getFileNameWithoutExtension(), nullptr);
    root.setProperty (savedUtcId, formatSavedTime (juce::Time::getCurrentTime()), nullptr);

    // A ValueTree is a shared handle; without the copy, the edits below would change the caller's
    // tree.
    auto stateChild = stripTransientProperties (state.createCopy());
    if (midiMappings.isValid())
    {
        // Runs backwards because removing a child shifts only the children after it, which have
        // already been visited.
        for (int i = stateChild.getNumChildren(); --i >= 0;)
            if (stateChild.getChild (i).hasType (midiMappings.getType()))
                stateChild.removeChild (i, nullptr);

        // Copied because a node can have only one parent, and the caller's tree may already have
        // one.
        stateChild.appendChild (midiMappings.createCopy(), nullptr);
    }
    if (colourText.isNotEmpty())
        stateChild.setProperty (StateIds::uiColours, colourText, nullptr);

    root.appendChild (stateChild, nullptr);
    // The assets element is written even when there are no assets, as an empty one.
    root.appendChild (assets.isValid() ? assets.createCopy() : juce::ValueTree (StateIds::assets), nullptr);

    const auto xml = root.createXml();
    if (xml == nullptr)
        return fail ("Could not serialise the preset state.");

    juce::MemoryBlock bytes;
    {
        // The false starts the block afresh instead of appending. The stream trims the block to
        // the written length when it is destroyed, so bytes may be used only after this scope.
        juce::MemoryOutputStream out (bytes, false);
        xml->writeTo (out); // declaration, blank line, two-space indent, CR LF
    }

    // A tree whose names are no XML names would be written as a file nobody can read back.
    juce::String parseError;
    // The depth and attribute limits of reading apply here too, so a state beyond them fails
    // before the target is touched.
    if (markupProblem (bytes).isNotEmpty() || parseChecked (bytes, parseError) == nullptr)
        return fail ("Could not serialise the preset state.");

    if (!writeReplacing (target, bytes))
        return fail ("Could not write the preset file.");

    return juce::Result::ok();
}

juce::Result readPresetFile (const juce::File& file, PresetData& out)
{
    if (!file.exists() || file.isDirectory())
        return fail ("The selected preset file does not exist.");

    // Reading a pipe or a device could block or never end.
    if (!isRegularFile (file))
        return fail (juce::String (readFailure) + "the file is not a regular file");

    const auto tooLarge = juce::String (readFailure) + "the file is larger than " +
                          juce::String (PresetFile::maxFileBytes / 1024) + " KB";
    if (file.getSize() > PresetFile::maxFileBytes)
        return fail (tooLarge);

    juce::FileInputStream in (file);
    if (!in.openedOk())
        return fail (juce::String (readFailure) + fileErrorText (in.getStatus()));

    // Bounded again while reading, in case the file grew after its size was taken.
    juce::MemoryBlock bytes;
    // Asks for one byte more than allowed: a file of exactly the limit passes, while a single
    // extra byte shows that it is too large.
    in.readIntoMemoryBlock (bytes, (ssize_t) PresetFile::maxFileBytes + 1);
    if ((juce::int64) bytes.getSize() > PresetFile::maxFileBytes)
        return fail (tooLarge);

    // A byte-order mark is no part of the markup, and the parser would not skip it.
    if (bytes.getSize() >= 3 && std::memcmp (bytes.getData(), "\xef\xbb\xbf", 3) == 0)
        bytes.removeSection (0, 3);

    // Runs after the mark is removed, so checker and parser see the same bytes. A file holding
    // nothing but the mark is now empty and is refused here.
    if (const auto problem = markupProblem (bytes); problem.isNotEmpty())
        return fail (readFailure + problem);

    juce::String parseError;
    const auto root = parseChecked (bytes, parseError);
    if (root == nullptr)
        return fail (readFailure + parseError);

    if (root->getTagName() != presetType.toString())
        return fail ("This file is not a Quendral preset.");

    // A missing attribute gives empty text, which reads as 0 and fails the next test.
    const auto version = readVersion (root->getStringAttribute (presetVersionId));
    if (version <= 0)
        return fail ("The preset has no valid format version.");
    if (version > presetFormatVersion)
        return fail ("This preset was created by a newer Quendral version.");

    const auto* stateElement = firstChildNamed (*root, StateIds::quendralState);
    if (stateElement == nullptr)
        return fail ("The preset contains no parameter state.");

    PresetData data;
    // The file name stands in only when the attribute is absent; an attribute that is present but
    // empty gives an empty name.
    data.name =
        root->hasAttribute (nameId) ? root->getStringAttribute (nameId) : file.getFileNameWithoutExtension();
    // Stripped on reading as well as on writing, so session properties present in a file do not
    // reach the caller.
    data.state = stripTransientProperties (valueTreeFromXml (*stateElement));

    // Assets are optional. Without the element, or without one of its children, the reference
    // concerned keeps its default value.
    if (const auto* assets = firstChildNamed (*root, StateIds::assets))
    {
        if (const auto* sample = firstChildNamed (*assets, StateIds::sample))
            data.sample = AssetReference::fromValueTree (valueTreeFromXml (*sample));
        if (const auto* impulse = firstChildNamed (*assets, StateIds::impulseResponse))
            data.impulseResponse = AssetReference::fromValueTree (valueTreeFromXml (*impulse));
    }

    out = std::move (data);
    return juce::Result::ok();
}
} // namespace Quendral
