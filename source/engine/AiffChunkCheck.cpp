#include "engine/AiffChunkCheck.h"

namespace Quendral
{
namespace
{
juce::uint32 chunkId (const char* name) noexcept
{
    return juce::ByteOrder::bigEndianInt (name);
}

juce::uint32 readId (juce::InputStream& in)
{
    char id[4] = {};
    in.read (id, 4);
    return juce::ByteOrder::bigEndianInt (id);
}

// Entries that each start with a fixed part and end in text of a length the entry gives; the
// whole list must end within the chunk.
bool entriesFit (juce::InputStream& in, juce::int64 chunkEnd, bool comments)
{
    auto count = (juce::uint16) in.readShortBigEndian();
    for (; count > 0; --count)
    {
        if (comments)
        {
            // time stamp, marker, text length, text padded to an even length
            if (in.getPosition() + 8 > chunkEnd)
                return false;
            in.skipNextBytes (6);
            const auto length = (juce::uint16) in.readShortBigEndian();
            if (!in.setPosition (in.getPosition() + length + (length & 1)))
                return false;
        }
        else
        {
            // marker, position, a Pascal string padded to an even total length
            if (in.getPosition() + 7 > chunkEnd)
                return false;
            in.skipNextBytes (6);
            const auto length = (juce::uint8) in.readByte();
            if (!in.setPosition (in.getPosition() + length + ((length & 1) == 0 ? 1 : 0)))
                return false;
        }

        // Some writers leave out the last pad byte; the reader takes one from the next chunk.
        if (in.getPosition() > chunkEnd + 1)
            return false;
    }
    return true;
}
} // namespace

bool aiffChunksFitTheFile (juce::InputStream& in)
{
    const auto fileSize = in.getTotalLength();
    if (!in.setPosition (0) || fileSize < 12 || readId (in) != chunkId ("FORM"))
        return true;

    const auto formEnd = 8 + (juce::int64) (juce::uint32) in.readIntBigEndian();
    const auto type = readId (in);
    if (type != chunkId ("AIFF") && type != chunkId ("AIFC"))
        return true;

    // The reader stops at the end of the form or of the file, whichever comes first.
    const auto end = juce::jmin (formEnd, fileSize);
    for (juce::int64 position = 12; position + 8 <= end;)
    {
        in.setPosition (position);
        const auto id = readId (in);
        const auto chunkEnd = position + 8 + (juce::int64) (juce::uint32) in.readIntBigEndian();
        const bool listsEntries = id == chunkId ("COMT") || id == chunkId ("MARK");
        const bool readWhole = listsEntries || id == chunkId ("INST");

        // Past the end the reader runs out of data and stops, unless the chunk is one it reads
        // by its own claims. A cut-off sound chunk is left to the decoder to report.
        if (chunkEnd > fileSize)
            return !readWhole;

        if (listsEntries && (chunkEnd < position + 10 || !entriesFit (in, chunkEnd, id == chunkId ("COMT"))))
            return false;

        position = chunkEnd + (chunkEnd & 1);
    }
    return true;
}
} // namespace Quendral
