#include "engine/SampleHeaderCheck.h"

#include <cmath>
#include <initializer_list>

namespace Quendral
{
namespace
{
juce::uint32 id (const char* name) noexcept
{
    return juce::ByteOrder::bigEndianInt (name);
}

juce::uint32 readId (juce::InputStream& in)
{
    char name[4] = {};
    in.read (name, 4);
    return juce::ByteOrder::bigEndianInt (name);
}

bool isOneOf (juce::uint32 chunk, std::initializer_list<const char*> names) noexcept
{
    for (const auto* name : names)
        if (chunk == id (name))
            return true;
    return false;
}

// AIFF comment and marker entries: a fixed part, then text of a length the entry gives. The
// whole list must end within the chunk.
bool entriesFit (juce::InputStream& in, juce::int64 chunkEnd, bool comments)
{
    auto count = (juce::uint16) in.readShortBigEndian();
    for (; count > 0; --count)
    {
        // comment: time stamp, marker, text length, text padded to an even length
        // marker: marker, position, a Pascal string padded to an even total length
        if (in.getPosition() + (comments ? 8 : 7) > chunkEnd)
            return false;
        in.skipNextBytes (6);
        const int length = comments ? (juce::uint16) in.readShortBigEndian() : (juce::uint8) in.readByte();
        const int padding = comments ? (length & 1) : ((length & 1) == 0 ? 1 : 0);
        in.setPosition (in.getPosition() + length + padding);

        // Some writers leave out the last pad byte; the reader takes one from the next chunk.
        if (in.getPosition() > chunkEnd + 1)
            return false;
    }
    return true;
}

bool isPcm (const juce::AudioFormatReader& reader) noexcept
{
    const auto& format = reader.getFormatName();
    return format == "WAV file" || format == "AIFF file";
}

enum class Container
{
    none,
    wave,
    aiff
};
} // namespace

bool headerChunksFitTheFile (juce::InputStream& in)
{
    const auto streamSize = in.getTotalLength();
    if (streamSize < 12 || !in.setPosition (0))
        return true;

    const auto outer = readId (in);
    const auto outerSize = (juce::uint32) in.readInt(); // byte order fixed below
    const auto form = readId (in);

    Container container = Container::none;
    juce::int64 containerEnd = 0;
    if ((outer == id ("RIFF") || outer == id ("RF64")) && form == id ("WAVE"))
    {
        container = Container::wave;
        containerEnd = 8 + (juce::int64) outerSize; // RF64 says 0xffffffff and means "to the end"
    }
    else if (outer == id ("FORM") && (form == id ("AIFF") || form == id ("AIFC")))
    {
        container = Container::aiff;
        containerEnd = 8 + (juce::int64) juce::ByteOrder::swap (outerSize);
    }
    else
    {
        return true;
    }

    // The readers stop at the end of the container or of the stream, whichever comes first.
    const auto end = juce::jmin (containerEnd, streamSize);
    for (juce::int64 position = 12; position + 8 <= end;)
    {
        in.setPosition (position);
        const auto chunk = readId (in);
        const auto size =
            (juce::uint32) (container == Container::wave ? in.readInt() : in.readIntBigEndian());
        const auto chunkEnd = position + 8 + (juce::int64) size;

        const bool listsEntries = container == Container::aiff && isOneOf (chunk, { "COMT", "MARK" });
        const bool readWhole =
            container == Container::wave
                ? isOneOf (chunk, { "bext", "smpl", "inst", "INST", "cue ", "axml", "iXML", "Trkn", "LIST" })
                : listsEntries || chunk == id ("INST");

        // Past the end a reader runs out of data and stops, unless it reads the chunk whole.
        if (chunkEnd > streamSize)
            return !readWhole;

        if (listsEntries && (chunkEnd < position + 10 || !entriesFit (in, chunkEnd, chunk == id ("COMT"))))
            return false;

        // Each reader's own rule for the pad byte.
        position = chunkEnd + (container == Container::wave ? (size & 1) : (chunkEnd & 1));
    }
    return true;
}

bool isPlausibleSampleRate (double sampleRate) noexcept
{
    return std::isfinite (sampleRate) && sampleRate >= 1000.0 && sampleRate <= 768000.0;
}

bool hasDecodableSampleWidth (const juce::AudioFormatReader& reader) noexcept
{
    const auto bits = reader.bitsPerSample;
    return !isPcm (reader) || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

bool fileCanHoldClaimedFrames (const juce::AudioFormatReader& reader, juce::int64 fileSize) noexcept
{
    // No codec the basic readers open packs more frames than this into one byte (FLAC's densest
    // frame, 65535 constant frames in about a dozen bytes, stays below it).
    constexpr juce::int64 maxFramesPerCompressedByte = 8192;

    // Divided, not multiplied: an RF64 header may claim frames near the top of the 64-bit range.
    const auto frames = reader.lengthInSamples;
    if (isPcm (reader))
    {
        const auto bytesPerFrame =
            (juce::int64) reader.numChannels * (juce::int64) (reader.bitsPerSample / 8);
        return bytesPerFrame <= 0 || frames <= fileSize / bytesPerFrame;
    }
    return frames <= fileSize * maxFramesPerCompressedByte;
}
} // namespace Quendral
