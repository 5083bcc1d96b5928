/*
 * Builds small AIFF and WAV files as byte strings, chunk by chunk, and checks that headers
 * claiming more than the file holds are refused while honest ones pass. Chunks come from one
 * builder whose size field can be overridden, so a false claim sits in an otherwise normal file.
 * The bytes are judged first in memory by the header check, then from disk through the loader. A
 * last table uses no bytes at all: the frame check gets a reader that carries only claimed
 * numbers.
 */
#include "engine/SampleHeaderCheck.h"
#include "engine/SampleLoadService.h"
#include "support/SampleFixtures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::string bytes32 (juce::uint32 v, bool bigEndian)
{
    return bigEndian ? std::string { (char) (v >> 24), (char) (v >> 16), (char) (v >> 8), (char) v }
                     : std::string { (char) v, (char) (v >> 8), (char) (v >> 16), (char) (v >> 24) };
}

std::string bytes16 (juce::uint16 v, bool bigEndian)
{
    return bigEndian ? std::string { (char) (v >> 8), (char) v } : std::string { (char) v, (char) (v >> 8) };
}

// Sentinel that asks for the body's real length in the size field. A chunk therefore cannot claim
// exactly 0xffffffff, and the tables use 0xfffffff0 for an oversized claim.
constexpr juce::uint32 ownSize = 0xffffffff;

std::string chunk (bool bigEndian, const char* id, const std::string& body,
                   juce::uint32 claimedSize = ownSize)
{
    const auto size = claimedSize == ownSize ? (juce::uint32) body.size() : claimedSize;
    // The id must supply four characters. A body of odd length gets a pad byte that the size field
    // leaves out, because the next chunk starts at an even offset: a 15-byte body takes 16 bytes
    // but states 15.
    return std::string (id, 4) + bytes32 (size, bigEndian) + body +
           (body.size() % 2 == 1 ? std::string (1, '\0') : "");
}

std::string aiffChunk (const char* id, const std::string& body, juce::uint32 claimedSize = ownSize)
{
    return chunk (true, id, body, claimedSize);
}

std::string wavChunk (const char* id, const std::string& body, juce::uint32 claimedSize = ownSize)
{
    return chunk (false, id, body, claimedSize);
}

std::string frames (bool bigEndian)
{
    std::string samples;
    for (int i = 0; i < 64; ++i)
        samples += bytes16 ((juce::uint16) (i * 400), bigEndian);
    return samples;
}

// 64 frames of mono 16-bit audio at 44100 Hz, with extra chunks before the sound.
std::string aiff (const std::string& extraChunks)
{
    // An 80-bit extended float: 0x400e is 16383 + 15 and 0xac44 is 44100 at the top of the
    // mantissa. The explicit length keeps the zero bytes, at which a plain C string would end.
    const std::string rate44100 ("\x40\x0e\xac\x44\x00\x00\x00\x00\x00\x00", 10);
    const auto comm =
        aiffChunk ("COMM", bytes16 (1, true) + bytes32 (64, true) + bytes16 (16, true) + rate44100);
    const auto ssnd = aiffChunk ("SSND", bytes32 (0, true) + bytes32 (0, true) + frames (true));
    const auto body = "AIFF" + comm + extraChunks + ssnd;
    // The outer size counts the form type and the chunks but not its own eight bytes. Without
    // extra chunks the file has 182 bytes, so the test's cut at 80 leaves the SSND header and 13
    // of the 64 frames.
    return "FORM" + bytes32 ((juce::uint32) body.size(), true) + body;
}

std::string wav (const std::string& extraChunks)
{
    const auto fmt = wavChunk ("fmt ", bytes16 (1, false) + bytes16 (1, false) + bytes32 (44100, false) +
                                           bytes32 (88200, false) + bytes16 (2, false) + bytes16 (16, false));
    const auto body = "WAVE" + fmt + extraChunks + wavChunk ("data", frames (false));
    return "RIFF" + bytes32 ((juce::uint32) body.size(), false) + body;
}

bool fits (const std::string& bytes)
{
    juce::MemoryInputStream in (bytes.data(), bytes.size(), false);
    return Quendral::headerChunksFitTheFile (in);
}

// One comment with five characters of text: 2 + 4 + 2 + 2 + 5 = 15 bytes, an odd length, so
// aiffChunk adds the pad.
const std::string oneComment =
    bytes16 (1, true) + bytes32 (0, true) + bytes16 (0, true) + bytes16 (5, true) + "hello";
// The Pascal string and its pad byte make an even length.
const std::string oneMarker =
    bytes16 (1, true) + bytes16 (1, true) + bytes32 (10, true) + std::string ("\x04loop\0", 6);

TEST (SampleHeaderCheck, SoundFilesPassAndHeadersThatOverclaimDoNot)
{
    const std::string labels = "adtl" + wavChunk ("labl", bytes32 (1, false) + "cue");

    // Each false case breaks one claim: a count (40 markers where one is present), an inner length
    // (900 characters where one follows), a count that is absent, or a chunk size of 0xfffffff0.
    // Input too short to hold a header passes.
    const struct
    {
        const char* what;
        std::string bytes;
        bool fits;
    } cases[] = {
        { "AIFF", aiff (""), true },
        { "AIFF with a comment and a marker",
          aiff (aiffChunk ("COMT", oneComment) + aiffChunk ("MARK", oneMarker)), true },
        { "AIFF marker without its last pad byte", aiff (aiffChunk ("MARK", oneMarker.substr (0, 13))),
          true },
        { "AIFF with an instrument", aiff (aiffChunk ("INST", std::string (20, '\0'))), true },
        { "WAV", wav (""), true },
        { "WAV with loops, cues and labels",
          wav (wavChunk ("smpl", std::string (36, '\0')) + wavChunk ("cue ", bytes32 (0, false)) +
               wavChunk ("LIST", labels)),
          true },
        { "neither", "OggS\0\0\0\0\0\0\0\0\0\0\0\0", true },
        { "shorter than a header", "FORM", true },
        // The decoder reports a cut-off sound chunk itself.
        { "AIFF with its sound cut off", aiff ("").substr (0, 80), true },
        { "WAV with its sound cut off", wav ("").substr (0, 80), true },

        { "AIFF: 65535 comments in two bytes", aiff (aiffChunk ("COMT", bytes16 (65535, true))), false },
        { "AIFF: comment text past its chunk",
          aiff (aiffChunk ("COMT", bytes16 (1, true) + bytes32 (0, true) + bytes16 (0, true) +
                                       bytes16 (900, true) + "x")),
          false },
        { "AIFF: markers past their chunk",
          aiff (aiffChunk ("MARK", bytes16 (40, true) + oneMarker.substr (2))), false },
        { "AIFF: a comment chunk without its count", aiff (aiffChunk ("COMT", "")), false },
        { "AIFF: an instrument claiming 4 GiB", aiff (aiffChunk ("INST", std::string (20, '\0'), 0xfffffff0)),
          false },
        { "WAV: loops claiming 4 GiB", wav (wavChunk ("smpl", std::string (36, '\0'), 0xfffffff0)), false },
        { "WAV: broadcast text claiming 4 GiB", wav (wavChunk ("bext", std::string (64, 'x'), 0xfffffff0)),
          false },
        // Walked in steps of eight bytes to the end it claims.
        { "WAV: a label list claiming 4 GiB", wav (wavChunk ("LIST", labels, 0xfffffff0)), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (fits (c.bytes), c.fits) << c.what;
}

// A 34-byte AIFF whose comment chunk announced 44747 notes kept the loader busy for seconds; a WAV
// whose loop chunk claims 4 GiB had the reader allocate that much.
TEST (SampleHeaderCheck, TheLoaderRefusesOverclaimingHeadersAndPlaysHonestOnes)
{
    // The first literal is split after \x2e because the A of AIFF is a hex digit and would be
    // drawn into that escape. The length of 34 keeps its zero bytes.
    const struct
    {
        const char* name;
        std::string bytes;
        bool playable;
    } cases[] = {
        { "comments.aiff",
          std::string ("FORM\x5b\x00\x01\x2e"
                       "AIFFCOMT\x00\x00RIFF\xa0\x00\x00\x00WAVE\x00\x00\x4a\x12",
                       34),
          false },
        { "loops.wav", wav (wavChunk ("smpl", std::string (60, '\0'), 0xfffffff0)), false },
        { "honest.aiff", aiff (aiffChunk ("COMT", oneComment) + aiffChunk ("MARK", oneMarker)), true },
        { "honest.wav", wav (wavChunk ("smpl", std::string (36, '\0'))), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = quendral::test::TempHome::processHome().getChildFile (c.name);
        ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size()));
        const auto loaded = quendral::test::loadThroughService (file);
        // A refusal must be delivered too: without this check, a load that never completed would
        // look like the expected null data.
        ASSERT_TRUE (loaded.delivered);
        if (c.playable)
        {
            ASSERT_NE (loaded.data, nullptr) << loaded.error;
            EXPECT_EQ (loaded.data->lengthInSamples, 64);
        }
        else
        {
            EXPECT_EQ (loaded.data, nullptr);
            EXPECT_EQ (loaded.error, Quendral::SampleLoadService::decodeError);
        }
    }
}
} // namespace

namespace
{
// A reader with no stream behind it that only carries claims, so frame counts far beyond any real
// file can be tested. It decodes nothing, hence the failing readSamples.
struct ClaimingReader final : juce::AudioFormatReader
{
    ClaimingReader (const char* format, juce::int64 frames, unsigned int channels, unsigned int bits)
        : juce::AudioFormatReader (nullptr, format)
    {
        lengthInSamples = frames;
        numChannels = channels;
        bitsPerSample = bits;
    }

    bool readSamples (int* const*, int, int, juce::int64, int) override { return false; }
};

TEST (SampleHeaderCheck, FramesAreJudgedAgainstTheBytesThatCouldHoldThem)
{
    // For uncompressed formats the limit is frames * channels * bytes per sample, with no
    // deduction for the header: 250 * 2 * 2 = 1000 fits a 1000-byte file and 251 needs 1004; at 24
    // bits 333 * 3 = 999 fits and 334 needs 1002. For FLAC it is 8192 frames per byte of file, so
    // 100 bytes allow 819200.
    const struct
    {
        const char* format;
        juce::int64 frames;
        unsigned int channels, bits;
        juce::int64 fileSize;
        bool fits;
    } cases[] = {
        { "WAV file", 250, 2, 16, 1000, true },
        { "WAV file", 251, 2, 16, 1000, false },
        { "AIFF file", 333, 1, 24, 1000, true },
        { "AIFF file", 334, 1, 24, 1000, false },
        // An RF64 header may claim this many; multiplied out it would overflow.
        { "WAV file", juce::int64 (1) << 62, 2, 32, 1000, false },
        { "FLAC file", 8192 * 100, 2, 16, 100, true },
        { "FLAC file", 8192 * 100 + 1, 2, 16, 100, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Quendral::fileCanHoldClaimedFrames (
                       ClaimingReader (c.format, c.frames, c.channels, c.bits), c.fileSize),
                   c.fits)
            << c.format << ", " << c.frames << " frames";
}
} // namespace
