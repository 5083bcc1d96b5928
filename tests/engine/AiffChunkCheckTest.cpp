/*
 * Builds small AIFF files in memory, byte by byte, and checks that headers claiming more data than
 * they hold are refused. The helpers nest: big-endian numbers go into chunks, and chunks into a
 * complete file with a short sound. The first test asks the chunk check directly through a memory
 * stream. The second writes files to disk and runs them through the asynchronous loader, pumping
 * messages until its completion has been called.
 */
#include "engine/AiffChunkCheck.h"
#include "engine/SampleLoadService.h"
#include "support/TempHome.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <string>

namespace
{
// Shifting puts the high byte first, as AIFF requires, whatever the host's byte order.
std::string bigEndian32 (juce::uint32 v)
{
    return { (char) (v >> 24), (char) (v >> 16), (char) (v >> 8), (char) v };
}

std::string bigEndian16 (juce::uint16 v)
{
    return { (char) (v >> 8), (char) v };
}

// The default claimedSize stands for the body's real size; another value is written as given, so a
// header can lie about its body. An odd body gets a pad byte that the size does not count.
std::string chunk (const char* id, const std::string& body, juce::uint32 claimedSize = 0xffffffff)
{
    const auto size = claimedSize == 0xffffffff ? (juce::uint32) body.size() : claimedSize;
    return std::string (id, 4) + bigEndian32 (size) + body +
           (body.size() % 2 == 1 ? std::string (1, '\0') : "");
}

// 64 frames of mono 16-bit audio at 44100 Hz, with extra chunks before the sound.
std::string aiff (const std::string& extraChunks)
{
    // The explicit length is needed because the zero bytes would otherwise end the string early.
    const std::string rate44100 ("\x40\x0e\xac\x44\x00\x00\x00\x00\x00\x00", 10);
    // Channels, frames, bits per sample and rate: 2 + 4 + 2 + 10 = 18 bytes. The frame count must
    // match the loop below.
    const auto comm = chunk ("COMM", bigEndian16 (1) + bigEndian32 (64) + bigEndian16 (16) + rate44100);
    std::string frames;
    for (int i = 0; i < 64; ++i)
        frames += bigEndian16 ((juce::uint16) (i * 400));
    const auto ssnd = chunk ("SSND", bigEndian32 (0) + bigEndian32 (0) + frames);
    const auto body = std::string ("AIFF") + comm + extraChunks + ssnd;
    // The FORM size counts the "AIFF" type and the chunks, but not its own 8-byte header.
    return "FORM" + bigEndian32 ((juce::uint32) body.size()) + body;
}

bool fits (const std::string& bytes)
{
    // The stream reads the caller's bytes in place without copying, so they must outlive it.
    juce::MemoryInputStream in (bytes.data(), bytes.size(), false);
    return Quendral::aiffChunksFitTheFile (in);
}

// Count, time stamp, marker, text length and text come to 15 bytes, so chunk() adds a pad byte.
const std::string oneComment =
    bigEndian16 (1) + bigEndian32 (0) + bigEndian16 (0) + bigEndian16 (5) + "hello";
// The Pascal string and its pad byte make an even length.
const std::string oneMarker =
    bigEndian16 (1) + bigEndian16 (1) + bigEndian32 (10) + std::string ("\x04loop\0", 6);

TEST (AiffChunkCheck, SoundFilesPassAndHeadersThatOverclaimDoNot)
{
    // True means only that no header overclaims, so files of another kind or too short to judge
    // pass too. The plain file has 182 bytes; cutting it at 80 leaves the sound chunk's header
    // whole and 26 bytes of its body. The 40 announced markers have room for one, and the last
    // instrument claims almost 4 GiB over 20 real bytes.
    const struct
    {
        const char* what;
        std::string bytes;
        bool fits;
    } cases[] = {
        { "plain", aiff (""), true },
        { "a comment and a marker", aiff (chunk ("COMT", oneComment) + chunk ("MARK", oneMarker)), true },
        { "a marker without its last pad byte", aiff (chunk ("MARK", oneMarker.substr (0, 13))), true },
        { "an instrument", aiff (chunk ("INST", std::string (20, '\0'))), true },
        { "not AIFF", "RIFF\x10\x00\x00\x00WAVEfmt ", true },
        { "shorter than a header", "FORM", true },
        // The decoder reports a cut-off sound chunk itself.
        { "cut-off sound", aiff ("").substr (0, 80), true },
        { "65535 comments in two bytes", aiff (chunk ("COMT", bigEndian16 (65535))), false },
        { "comment text past its chunk",
          aiff (
              chunk ("COMT", bigEndian16 (1) + bigEndian32 (0) + bigEndian16 (0) + bigEndian16 (900) + "x")),
          false },
        { "markers past their chunk", aiff (chunk ("MARK", bigEndian16 (40) + oneMarker.substr (2))), false },
        { "a comment chunk without its count", aiff (chunk ("COMT", "")), false },
        { "an instrument claiming 4 GiB", aiff (chunk ("INST", std::string (20, '\0'), 0xfffffff0)), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (fits (c.bytes), c.fits) << c.what;
}

// The returned callback keeps references to the caller's variables, so they must still exist when
// it runs.
Quendral::SampleLoadService::Completion record (bool& delivered, juce::String& error,
                                                std::shared_ptr<const Quendral::SampleData>& data)
{
    return [&] (std::shared_ptr<const Quendral::SampleData> d, juce::String e)
    {
        delivered = true;
        data = std::move (d);
        error = std::move (e);
    };
}

// A 34-byte file whose comment chunk announces 44747 notes kept the loader busy for seconds.
TEST (AiffChunkCheck, TheLoaderRefusesAnOverclaimingHeaderAndPlaysAnHonestOne)
{
    // The length is passed because the text holds zero bytes.
    const std::string hostile ("FORM\x5b\x00\x01\x2e"
                               "AIFFCOMT\x00\x00RIFF\xa0\x00\x00\x00WAVE\x00\x00\x4a\x12",
                               34);
    const std::string honest = aiff (chunk ("COMT", oneComment) + chunk ("MARK", oneMarker));

    for (const auto& [bytes, playable] : { std::pair { hostile, false }, std::pair { honest, true } })
    {
        const auto file = quendral::test::TempHome::processHome().getChildFile ("header.aiff");
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));

        Quendral::SampleLoadService service;
        bool delivered = false;
        juce::String error;
        std::shared_ptr<const Quendral::SampleData> data;
        service.loadAsync (file, record (delivered, error, data));

        // The completion may need this thread's message loop, so the wait pumps it in short
        // slices. The deadline turns a loader that never answers into a failure instead of a hang.
        const auto deadline = juce::Time::getMillisecondCounter() + 30000;
        while (!delivered && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

        // Checked first, because data is also null before anything has been delivered.
        ASSERT_TRUE (delivered);
        if (playable)
        {
            ASSERT_NE (data, nullptr) << error;
            EXPECT_EQ (data->lengthInSamples, 64);
        }
        else
        {
            EXPECT_EQ (data, nullptr);
            // The refusal reaches the user as the ordinary decode error.
            EXPECT_EQ (error, Quendral::SampleLoadService::decodeError);
        }
    }
}
} // namespace
