/*
 * Runs SampleLoadService against files written with the framework's own writers and against
 * headers built byte by byte, and checks what reaches the completion: sample data, one of the
 * service's status texts, or nothing at all. The test thread doubles as the message thread, which
 * gives the tests control over delivery. Pumping the queue lets a completion run, while sleeping
 * leaves a posted result parked in it; the tests on superseding, cancelling and destroying depend
 * on that difference. Each completion writes into a shared record that counts its calls, so
 * missing, repeated and unwanted deliveries all show.
 */
#include "support/TempHome.h"
#include "engine/SampleLoadService.h"

#include <juce_cryptography/juce_cryptography.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Quendral::SampleData;
using Quendral::SampleLoadService;

namespace
{
//==============================================================================
// Message loop helpers: the completion only ever arrives through the message queue.

template <typename Predicate> bool pumpUntil (Predicate done, juce::uint32 maxMilliseconds = 30000)
{
    // Completions can run only while this loop dispatches, in slices of about a millisecond. The
    // predicate is asked once more on return, so a condition met during the last slice still
    // counts as success.
    const auto deadline = juce::Time::getMillisecondCounter() + maxMilliseconds;
    while (!done() && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    return done();
}

// Posts a marker and runs the queue until it arrives, so every message posted before it has run.
void drainMessageQueue()
{
    // The flag is shared with the posted lambda rather than captured by reference, because after a
    // timeout the lambda could still run when this function has returned.
    auto arrived = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([arrived] { *arrived = true; });
    ASSERT_TRUE (pumpUntil ([&] { return *arrived; }));
}

// Waits, without running the message queue, until the loader has posted its result or dropped it.
bool waitUntilIdle (const SampleLoadService& service)
{
    // Sleeping instead of dispatching is the point here: a finished result stays in the queue
    // undelivered, so a test can start another load, cancel or destroy the service before the
    // completion has had its chance to run. Returns false if the service is still loading after 30
    // seconds.
    const auto deadline = juce::Time::getMillisecondCounter() + 30000;
    while (service.isLoading() && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (1);
    return !service.isLoading();
}

// What a completion saw. The calls are counted, not just flagged, so that a second delivery is
// noticed as well as a missing one.
struct Delivery
{
    int calls = 0;
    bool onMessageThread = true;
    std::shared_ptr<const SampleData> data;
    juce::String error;
};

// The completion keeps its own reference to the record. A result that arrives after the test
// stopped waiting, or after the service is gone, is then counted instead of writing to freed
// memory.
SampleLoadService::Completion recordInto (std::shared_ptr<Delivery> delivery)
{
    return [delivery] (std::shared_ptr<const SampleData> data, juce::String error)
    {
        ++delivery->calls;
        // Combined with &= so that a single call on another thread leaves the flag false, whatever
        // later calls do.
        delivery->onMessageThread &= juce::MessageManager::existsAndIsCurrentThread();
        delivery->data = std::move (data);
        delivery->error = std::move (error);
    };
}

// Loads one file and returns a copy of the record. After the first call the queue is drained, so a
// duplicate already posted is counted before the copy is taken. A timeout is recorded as a failure
// but does not stop the caller, which then sees calls == 0 and null data.
Delivery loadAndWait (SampleLoadService& service, const juce::File& file)
{
    auto delivery = std::make_shared<Delivery>();
    service.loadAsync (file, recordInto (delivery));
    EXPECT_TRUE (pumpUntil ([&] { return delivery->calls > 0; })) << file.getFullPathName();
    drainMessageQueue();
    return *delivery;
}

//==============================================================================
// Fixture writers.

enum class Format
{
    wav,
    aiff,
    flac,
    ogg
};

std::unique_ptr<juce::AudioFormat> makeFormat (Format format)
{
    switch (format)
    {
        case Format::wav:
            return std::make_unique<juce::WavAudioFormat>();
        case Format::aiff:
            return std::make_unique<juce::AiffAudioFormat>();
        case Format::flac:
            return std::make_unique<juce::FlacAudioFormat>();
        case Format::ogg:
            return std::make_unique<juce::OggVorbisAudioFormat>();
    }
    return nullptr;
}

bool writeAudio (Format format, const juce::File& file, const juce::AudioBuffer<float>& audio,
                 double sampleRate, int bitsPerSample)
{
    // An output stream on an existing file starts at its end, so an old file has to go first or
    // the new audio would be appended to it.
    file.deleteFile();
    auto audioFormat = makeFormat (format);
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;

    const int quality = format == Format::ogg ? 5 : 0;
    std::unique_ptr<juce::AudioFormatWriter> writer (audioFormat->createWriterFor (
        stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), bitsPerSample, {}, quality));
    // createWriterFor takes over the stream only when it succeeds. On failure the unique_ptr still
    // owns and deletes it, which is why the release has to wait until after this check.
    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it now
    // The writer is destroyed on return, which completes the header and closes the file, so
    // callers can read the file at once. Writing zero frames also succeeds, which the cases of 0
    // frames need.
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// Each channel a sine of its own frequency, so swapped or duplicated channels show.
juce::AudioBuffer<float> tones (int numChannels, int numFrames, double sampleRate)
{
    // Channel 0 is at 440 Hz and channel 1 at 660 Hz. The peak of 0.5 stays clear of clipping and
    // is the level that the gain and magnitude checks expect.
    juce::AudioBuffer<float> audio (numChannels, numFrames);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numFrames; ++i)
            audio.setSample (ch, i,
                             0.5f * (float) std::sin (juce::MathConstants<double>::twoPi *
                                                      (440.0 + 220.0 * ch) * i / sampleRate));
    return audio;
}

// Values that change a lot from frame to frame, so a shifted or repeated block shows.
juce::AudioBuffer<float> scramble (int numChannels, int numFrames)
{
    // Values run from -0.5 to just under 0.5 in steps of 1/65536: frame 1 of channel 0 is (7919 -
    // 32768) / 65536, about -0.379. A float holds such steps exactly, but 16-bit files step by
    // 1/32768 and have to round. The product is taken in 64 bits because i * 7919 would overflow
    // an int after about 271,000 frames.
    juce::AudioBuffer<float> audio (numChannels, numFrames);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numFrames; ++i)
            audio.setSample (ch, i,
                             (float) (((juce::int64) i * 7919 + ch * 104729) % 65536 - 32768) / 65536.0f);
    return audio;
}

// Returns void because ASSERT_TRUE needs that. A failed write ends only this helper: the caller
// carries on with the failure recorded.
void writeBytes (const juce::File& file, const juce::MemoryBlock& bytes)
{
    file.deleteFile();
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
}

// A canonical WAV header followed by payload, with the data chunk claiming claimedDataBytes.
juce::MemoryBlock wavBytes (int formatTag, int numChannels, juce::uint32 sampleRate, int bitsPerSample,
                            juce::uint32 claimedDataBytes, const juce::MemoryBlock& payload)
{
    juce::MemoryOutputStream out;
    // Whole-number division: stereo at 12 bits gives 2 * 12 / 8 = 3 bytes a frame, the odd layout
    // used by one of the bad-input cases.
    const int blockAlign = numChannels * bitsPerSample / 8;
    out.write ("RIFF", 4);
    // 36 is the form type (4), the fmt chunk (8 + 16) and the data chunk's header (8). The sum is
    // made in 64 bits and capped, since a claim of 0xffffffff plus 36 would otherwise wrap round
    // to a small size.
    out.writeInt ((int) (juce::uint32) juce::jmin<juce::uint64> (0xffffffffu, 36ull + claimedDataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort ((short) formatTag);
    out.writeShort ((short) numChannels);
    out.writeInt ((int) sampleRate);
    // Multiplied as unsigned: 2000000000 Hz at 2 bytes a frame is 4000000000, which fits 32
    // unsigned bits but not a signed int.
    out.writeInt ((int) (sampleRate * (juce::uint32) blockAlign));
    out.writeShort ((short) blockAlign);
    out.writeShort ((short) bitsPerSample);
    out.write ("data", 4);
    out.writeInt ((int) claimedDataBytes);
    out << payload;
    return out.getMemoryBlock();
}

// A repeatable byte pattern, the low byte of i * 37. As 37 is odd, it goes through all 256 values
// before it repeats.
juce::MemoryBlock pcmPayload (size_t numBytes)
{
    juce::MemoryBlock block (numBytes);
    for (size_t i = 0; i < numBytes; ++i)
        block[i] = (char) (i * 37);
    return block;
}

// The AIFF COMM chunk's 80-bit extended sample rate, for whole-number rates of 2 and above.
void writeExtendedRate (juce::MemoryOutputStream& out, juce::uint32 rate)
{
    // Shifts the rate up until its top bit is set, lowering the exponent each time. 44100 (0xac44)
    // takes 16 shifts, so the exponent is 15, the first field 16398 (0x400e) and the mantissa
    // starts with 0xac440000. A rate of 0 has no bit to find, and the loop would never end.
    int exponent = 31;
    while ((rate & 0x80000000u) == 0)
    {
        rate <<= 1;
        --exponent;
    }
    out.writeShortBigEndian ((short) (16383 + exponent));
    out.writeIntBigEndian ((int) rate);
    out.writeIntBigEndian (0);
}

// Builds an AIFF whose frame count, sample width and rate are whatever the caller claims,
// independent of the payload. The payload should have an even length, because no pad byte is
// written after it.
juce::MemoryBlock aiffBytes (int numChannels, juce::uint32 claimedFrames, int bitsPerSample,
                             juce::uint32 sampleRate, const juce::MemoryBlock& payload,
                             bool soundDataBeforeCommon)
{
    juce::MemoryOutputStream common, sound;
    common.write ("COMM", 4);
    // The body's fixed length: channels (2), frames (4), bits (2) and the extended rate (10).
    common.writeIntBigEndian (18);
    common.writeShortBigEndian ((short) numChannels);
    common.writeIntBigEndian ((int) claimedFrames);
    common.writeShortBigEndian ((short) bitsPerSample);
    writeExtendedRate (common, sampleRate);

    sound.write ("SSND", 4);
    // The extra 8 bytes are the offset and block size written as zeros just below.
    sound.writeIntBigEndian ((int) (8 + payload.getSize()));
    sound.writeIntBigEndian (0);
    sound.writeIntBigEndian (0);
    sound << payload;

    juce::MemoryOutputStream out;
    out.write ("FORM", 4);
    out.writeIntBigEndian ((int) (4 + common.getDataSize() + sound.getDataSize()));
    out.write ("AIFF", 4);
    // With the sound first, a reader comes to the audio before it knows the channel count or
    // sample width, so it cannot lean on values from COMM at that point.
    if (soundDataBeforeCommon)
        out << sound.getMemoryBlock() << common.getMemoryBlock();
    else
        out << common.getMemoryBlock() << sound.getMemoryBlock();
    return out.getMemoryBlock();
}

// A FLAC stream holding only its STREAMINFO block, claiming totalFrames frames.
juce::MemoryBlock flacHeaderOnly (int numChannels, juce::uint32 sampleRate, int bitsPerSample,
                                  juce::uint64 totalFrames)
{
    juce::MemoryOutputStream out;
    out.write ("fLaC", 4);
    out.writeByte ((char) 0x80); // last metadata block, STREAMINFO
    out.writeByte (0);
    out.writeByte (0);
    // The three length bytes spell 34, the size of the body that follows: block sizes (4), frame
    // sizes (6), the packed word (8) and the MD5 (16).
    out.writeByte (34);
    out.writeShortBigEndian (4096); // min block size
    out.writeShortBigEndian (4096); // max block size
    for (int i = 0; i < 6; ++i)     // frame sizes unknown
        out.writeByte (0);

    // From the top: 20 bits of sample rate, 3 of channels less one, 5 of bits per sample less one
    // and 36 of total frames. Mono at 16 bits therefore stores 0 and 15. The mask keeps an
    // oversized total from spilling into the sample width.
    const juce::uint64 packed = ((juce::uint64) sampleRate << 44) | ((juce::uint64) (numChannels - 1) << 41) |
                                ((juce::uint64) (bitsPerSample - 1) << 36) | (totalFrames & 0xfffffffffull);
    out.writeInt64BigEndian ((juce::int64) packed);
    for (int i = 0; i < 16; ++i) // MD5 unknown
        out.writeByte (0);
    return out.getMemoryBlock();
}

juce::MemoryBlock readBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

// For tests where the exact status depends on which byte was damaged or where the file was cut.
// They only require that the text is one of the service's own.
bool isKnownErrorText (const juce::String& text)
{
    for (const char* known : { SampleLoadService::missingFileError, SampleLoadService::unsupportedFormatError,
                               SampleLoadService::lengthError, SampleLoadService::channelCountError,
                               SampleLoadService::decodeError })
        if (text == known)
            return true;
    return false;
}

// The first buffer sets the range, so the second needs at least as many channels and frames.
// Callers check the decoded length before they rely on the result.
float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return largest;
}

//==============================================================================
class SampleLoadServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Unique per test, as ctest runs the tests in parallel processes.
        folder = quendral::test::TempHome::processHome()
                     .getChildFile ("quendral-sample-loader-" + juce::Uuid().toString());
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder;
    // One service handles all the loads of a test in turn, so state left over from one load would
    // show in the next.
    SampleLoadService service;
};
} // namespace

//==============================================================================
TEST_F (SampleLoadServiceTest, DecodesEachFormatToTheWrittenSamples)
{
    // The tolerances are two quantisation steps of the stored width: 1/16384 for 16 bits, whose
    // step is 1/32768, and 1/4194304 for 24 bits, whose step is 1/8388608. A 32-bit WAV stores the
    // floats themselves and must match exactly.
    const struct
    {
        Format format;
        const char* fileName;
        int numChannels;
        double sampleRate;
        int bitsPerSample;
        float tolerance;
    } cases[] = {
        { Format::wav, "mono16.wav", 1, 44100.0, 16, 1.0f / 16384.0f },
        { Format::wav, "stereo24.wav", 2, 48000.0, 24, 1.0f / 4194304.0f },
        { Format::wav, "stereoFloat.wav", 2, 96000.0, 32, 0.0f },
        { Format::aiff, "stereo16.aiff", 2, 44100.0, 16, 1.0f / 16384.0f },
        { Format::aiff, "mono24.aif", 1, 22050.0, 24, 1.0f / 4194304.0f },
        { Format::flac, "stereo16.flac", 2, 44100.0, 16, 1.0f / 16384.0f },
        { Format::flac, "mono24.flac", 1, 48000.0, 24, 1.0f / 4194304.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fileName);
        const auto file = folder.getChildFile (c.fileName);
        const auto written = tones (c.numChannels, 12345, c.sampleRate);
        ASSERT_TRUE (writeAudio (c.format, file, written, c.sampleRate, c.bitsPerSample));

        const auto delivery = loadAndWait (service, file);
        ASSERT_EQ (delivery.calls, 1);
        EXPECT_TRUE (delivery.onMessageThread);
        EXPECT_TRUE (delivery.error.isEmpty()) << delivery.error;
        ASSERT_NE (delivery.data, nullptr);

        const auto& data = *delivery.data;
        EXPECT_EQ (data.numChannels, c.numChannels);
        EXPECT_EQ (data.lengthInSamples, 12345);
        EXPECT_EQ (data.sampleRate, c.sampleRate);
        EXPECT_EQ (data.bitsPerSample, c.bitsPerSample);
        ASSERT_EQ (data.buffer.getNumChannels(), c.numChannels);
        ASSERT_EQ (data.buffer.getNumSamples(), 12345);
        EXPECT_LE (largestDifference (data.buffer, written), c.tolerance);
        EXPECT_NEAR (data.normaliseGain, Quendral::computeNormaliseGain (data.buffer), 1.0e-7f);
        EXPECT_NEAR (data.normaliseGain, 0.178f * 2.0f, 0.01f); // a 0.5 sine
        EXPECT_EQ (data.fileName, c.fileName);
        EXPECT_EQ (data.file, file);
        // The expected hash is computed afresh from the file on disk, so it covers the file's
        // bytes, header included, and not the decoded audio.
        EXPECT_EQ (data.sha256, juce::SHA256 (file).toHexString());
        EXPECT_EQ (data.sha256.length(), 64);
        EXPECT_TRUE (data.sha256.containsOnly ("0123456789abcdef"));
    }
}

TEST_F (SampleLoadServiceTest, OpensOggVorbisThroughTheBasicReaders)
{
    const auto file = folder.getChildFile ("tone.ogg");
    ASSERT_TRUE (writeAudio (Format::ogg, file, tones (2, 44100, 44100.0), 44100.0, 32));

    const auto delivery = loadAndWait (service, file);
    ASSERT_NE (delivery.data, nullptr) << delivery.error;
    EXPECT_EQ (delivery.data->numChannels, 2);
    EXPECT_EQ (delivery.data->sampleRate, 44100.0);
    EXPECT_EQ (delivery.data->lengthInSamples, 44100);
    // Vorbis is lossy, so the samples are not compared one by one; only the peak of the 0.5 sine
    // is checked, within 0.1.
    EXPECT_NEAR (delivery.data->buffer.getMagnitude (0, 0, 44100), 0.5f, 0.1f);
}

// A FLAC stream may leave its length out; the reader then measures it, rewinding afterwards, and
// that read to the end must not look like a truncation.
TEST_F (SampleLoadServiceTest, FlacWithoutStoredLengthIsMeasured)
{
    const auto file = folder.getChildFile ("unmeasured.flac");
    const auto written = scramble (2, 50000);
    ASSERT_TRUE (writeAudio (Format::flac, file, written, 44100.0, 16));

    // STREAMINFO's 36-bit total sits in the low bits of the eight bytes from offset 18.
    auto bytes = readBytes (file);
    // The high half of this byte belongs to the sample width and must stay. Its low half and the
    // next four bytes make up the 36-bit total, where 0 means unknown.
    bytes[21] = (char) (bytes[21] & 0xf0);
    for (size_t i = 22; i < 26; ++i)
        bytes[i] = 0;
    writeBytes (file, bytes);

    const auto delivery = loadAndWait (service, file);
    ASSERT_NE (delivery.data, nullptr) << delivery.error;
    EXPECT_EQ (delivery.data->lengthInSamples, 50000);
    EXPECT_LE (largestDifference (delivery.data->buffer, written), 1.0f / 16384.0f);
}

TEST_F (SampleLoadServiceTest, ChunkBoundariesLoseAndRepeatNothing)
{
    // The frame counts sit on the edges of the loader's chunks: a single frame, exactly one chunk,
    // one frame more, and two chunks with 77 left over. The scrambled signal makes a lost, shifted
    // or repeated frame exceed the tolerance.
    const struct
    {
        Format format;
        int bitsPerSample;
        int numChannels;
        int frames;
        float tolerance;
    } cases[] = {
        { Format::wav, 32, 2, 1, 0.0f },
        { Format::wav, 32, 1, SampleLoadService::chunkFrames, 0.0f },
        { Format::wav, 32, 2, SampleLoadService::chunkFrames + 1, 0.0f },
        { Format::wav, 32, 1, 2 * SampleLoadService::chunkFrames + 77, 0.0f },
        { Format::flac, 24, 2, SampleLoadService::chunkFrames + 1, 1.0e-6f },
        { Format::aiff, 16, 1, SampleLoadService::chunkFrames + 1, 1.0f / 16384.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.frames) + " frames, " + juce::String (c.bitsPerSample) + " bit");
        // The WAV cases share one path, with new contents each time, so a result kept from an
        // earlier load of that path would fail the comparison.
        const auto file =
            folder.getChildFile ("chunks").withFileExtension (makeFormat (c.format)->getFileExtensions()[0]);
        const auto written = scramble (c.numChannels, c.frames);
        ASSERT_TRUE (writeAudio (c.format, file, written, 44100.0, c.bitsPerSample));

        const auto delivery = loadAndWait (service, file);
        ASSERT_NE (delivery.data, nullptr) << delivery.error;
        ASSERT_EQ (delivery.data->lengthInSamples, c.frames);
        EXPECT_LE (largestDifference (delivery.data->buffer, written), c.tolerance);
    }
}

TEST_F (SampleLoadServiceTest, BadInputEndsInItsStatusText)
{
    const auto textFile = folder.getChildFile ("notes.txt");
    ASSERT_TRUE (textFile.replaceWithText ("not audio at all"));
    const auto textAsWav = folder.getChildFile ("text.wav");
    ASSERT_TRUE (textAsWav.replaceWithText ("RIFF? no, just some words that are not a header"));
    const auto emptyFile = folder.getChildFile ("empty.wav");
    ASSERT_TRUE (emptyFile.create().wasOk());
    const auto subFolder = folder.getChildFile ("folder.wav");
    ASSERT_TRUE (subFolder.createDirectory().wasOk());

    // These helpers return the file so that they can be called inside the table below. They use
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    const auto write = [this] (Format format, const char* name, int channels, int frames, int bits)
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (writeAudio (format, file, tones (channels, frames, 44100.0), 44100.0, bits)) << name;
        return file;
    };

    const auto crafted = [this] (const char* name, const juce::MemoryBlock& bytes)
    {
        const auto file = folder.getChildFile (name);
        writeBytes (file, bytes);
        return file;
    };

    // Shrinking the block keeps its first bytes, so the header stays intact and goes on claiming
    // the full length.
    const auto truncatedCopy = [this] (const juce::File& source, const char* name, size_t keptBytes)
    {
        auto bytes = readBytes (source);
        bytes.setSize (keptBytes);
        const auto file = folder.getChildFile (name);
        writeBytes (file, bytes);
        return file;
    };

    const auto goodWav = write (Format::wav, "good.wav", 2, 20000, 16);
    const auto goodAiff = write (Format::aiff, "good.aiff", 2, 20000, 24);
    const auto goodFlac = write (Format::flac, "good.flac", 2, 20000, 16);

    // The oversized claims come in pairs around the largest int. 0xffffffff bytes of 8-bit mono
    // are 4294967295 frames, too many for the length check. 0xfffffffe bytes at 16 bits are
    // 2147483647 frames, which pass it and fail as a decode error because the audio is not there.
    // The FLAC headers do the same with 2^36-1 and a billion frames.
    const struct
    {
        const char* name;
        juce::File file;
        const char* expected;
    } cases[] = {
        { "missing file", folder.getChildFile ("nowhere.wav"), SampleLoadService::missingFileError },
        { "a folder", subFolder, SampleLoadService::missingFileError },
        { "text file", textFile, SampleLoadService::unsupportedFormatError },
        { "text with an audio extension", textAsWav, SampleLoadService::unsupportedFormatError },
        { "zero-length file", emptyFile, SampleLoadService::unsupportedFormatError },
        { "WAV of 0 frames", write (Format::wav, "zero.wav", 1, 0, 16), SampleLoadService::lengthError },
        { "AIFF of 0 frames", write (Format::aiff, "zero.aiff", 2, 0, 16), SampleLoadService::lengthError },
        { "FLAC of 0 frames", write (Format::flac, "zero.flac", 1, 0, 16), SampleLoadService::lengthError },
        { "4-channel WAV", write (Format::wav, "quad.wav", 4, 100, 16),
          SampleLoadService::channelCountError },
        { "3-channel AIFF", write (Format::aiff, "three.aiff", 3, 100, 16),
          SampleLoadService::channelCountError },
        { "6-channel FLAC", write (Format::flac, "six.flac", 6, 100, 16),
          SampleLoadService::channelCountError },
        { "WAV claiming 4294967295 frames",
          crafted ("huge8.wav", wavBytes (1, 1, 44100, 8, 0xffffffffu, pcmPayload (64))),
          SampleLoadService::lengthError },
        { "WAV claiming 2147483647 frames in a few bytes",
          crafted ("huge16.wav", wavBytes (1, 1, 44100, 16, 0xfffffffeu, pcmPayload (64))),
          SampleLoadService::decodeError },
        { "AIFF claiming a billion stereo frames",
          crafted ("huge.aiff", aiffBytes (2, 1000000000u, 16, 44100, pcmPayload (64), false)),
          SampleLoadService::decodeError },
        { "FLAC claiming a billion frames without any",
          crafted ("huge.flac", flacHeaderOnly (1, 44100, 16, 1000000000ull)),
          SampleLoadService::decodeError },
        { "FLAC claiming 2^36-1 frames",
          crafted ("endless.flac", flacHeaderOnly (2, 44100, 16, 0xfffffffffull)),
          SampleLoadService::lengthError },
        { "truncated WAV", truncatedCopy (goodWav, "cut.wav", 40000), SampleLoadService::decodeError },
        { "truncated AIFF", truncatedCopy (goodAiff, "cut.aiff", 60000), SampleLoadService::decodeError },
        { "truncated FLAC", truncatedCopy (goodFlac, "cut.flac", (size_t) goodFlac.getSize() / 2),
          SampleLoadService::decodeError },
        { "FLAC missing its last byte",
          truncatedCopy (goodFlac, "cut1.flac", (size_t) goodFlac.getSize() - 1),
          SampleLoadService::decodeError },
        { "WAV at 10 Hz", crafted ("slow.wav", wavBytes (1, 1, 10, 16, 200, pcmPayload (200))),
          SampleLoadService::unsupportedFormatError },
        { "WAV at 2 GHz", crafted ("fast.wav", wavBytes (1, 1, 2000000000u, 16, 200, pcmPayload (200))),
          SampleLoadService::unsupportedFormatError },
        { "AIFF at 400 MHz",
          crafted ("fast.aiff", aiffBytes (1, 100, 16, 400000000u, pcmPayload (200), false)),
          SampleLoadService::unsupportedFormatError },
        { "WAV of 12-bit frames", crafted ("odd.wav", wavBytes (1, 2, 44100, 12, 300, pcmPayload (300))),
          SampleLoadService::unsupportedFormatError },
        { "AIFF of 0-bit frames, sound before format",
          crafted ("zerobits.aiff", aiffBytes (1, 100, 0, 44100, pcmPayload (200), true)),
          SampleLoadService::unsupportedFormatError },
        { "AIFF of 32767-bit frames",
          crafted ("widebits.aiff", aiffBytes (2, 1, 32767, 44100, pcmPayload (9000), false)),
          SampleLoadService::unsupportedFormatError },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto delivery = loadAndWait (service, c.file);
        EXPECT_EQ (delivery.calls, 1);
        EXPECT_TRUE (delivery.onMessageThread);
        EXPECT_EQ (delivery.data, nullptr);
        EXPECT_EQ (delivery.error, juce::String (c.expected));
    }
}

TEST_F (SampleLoadServiceTest, NonFiniteSamplesBecomeSilence)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> samples (1000, 0.5f);
    samples[10] = nan;
    samples[500] = inf;
    samples[999] = -inf;

    const auto file = folder.getChildFile ("poisoned.wav");
    const auto bytes = (juce::uint32) (samples.size() * sizeof (float));
    // Format tag 3 marks IEEE float samples. The block copies the floats as they lie in memory,
    // which matches WAV's byte order on a little-endian machine.
    writeBytes (file, wavBytes (3, 1, 48000, 32, bytes, juce::MemoryBlock (samples.data(), bytes)));

    const auto delivery = loadAndWait (service, file);
    ASSERT_NE (delivery.data, nullptr) << delivery.error;
    const auto& buffer = delivery.data->buffer;
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ (buffer.getSample (0, i), (i == 10 || i == 500 || i == 999) ? 0.0f : 0.5f) << i;
    // 0.25178506 * 0.5 is about 0.1259. Spreading the three silenced frames over all 1000 would
    // lower the RMS to about 0.49925 and give about 0.25216, well outside the tolerance, so they
    // must not pull the measured level down.
    EXPECT_NEAR (delivery.data->normaliseGain, 0.25178506f, 1.0e-6f);
}

// Every cut of a good file must fail with a status, and a damaged header must never crash: the
// loader either decodes something or names the problem.
TEST_F (SampleLoadServiceTest, DamagedFilesNeverCrashAndCutsAreReported)
{
    const struct
    {
        Format format;
        const char* fileName;
        int numChannels;
        int bitsPerSample;
    } cases[] = {
        { Format::wav, "damaged.wav", 2, 16 },
        { Format::aiff, "damaged.aiff", 1, 24 },
        { Format::flac, "damaged.flac", 2, 16 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fileName);
        const auto source = folder.getChildFile (juce::String ("source-") + c.fileName);
        ASSERT_TRUE (writeAudio (c.format, source, scramble (c.numChannels, 3000), 44100.0, c.bitsPerSample));
        const auto good = readBytes (source);
        const auto file = folder.getChildFile (c.fileName);

        // Every length from 0 to 159 is tried, which covers the start of the file byte by byte,
        // then eight cuts at ninths of the file, then the loss of just the last byte.
        std::vector<size_t> cuts;
        for (size_t n = 0; n < 160; ++n)
            cuts.push_back (n);
        for (int k = 1; k <= 8; ++k)
            cuts.push_back (good.getSize() * (size_t) k / 9);
        cuts.push_back (good.getSize() - 1);

        for (const auto cut : cuts)
        {
            auto bytes = good;
            bytes.setSize (cut);
            writeBytes (file, bytes);
            const auto delivery = loadAndWait (service, file);
            EXPECT_EQ (delivery.calls, 1) << "cut at " << cut;
            EXPECT_EQ (delivery.data, nullptr) << "cut at " << cut;
            EXPECT_TRUE (isKnownErrorText (delivery.error)) << "cut at " << cut << ": " << delivery.error;
        }

        for (size_t position = 0; position < 96; ++position)
        {
            // Each of the first 96 bytes is replaced in turn by both extremes in a fresh copy. A
            // byte that already has the value leaves the file good, and some damage still decodes,
            // so either outcome is accepted.
            for (const int damage : { 0x00, 0xff })
            {
                auto bytes = good;
                bytes[position] = (char) damage;
                writeBytes (file, bytes);
                const auto delivery = loadAndWait (service, file);
                EXPECT_EQ (delivery.calls, 1) << "byte " << position;
                // The two flags must differ: null data needs an error text, and data needs an
                // empty one. Both together, or neither, is a failure.
                EXPECT_NE (delivery.data == nullptr, delivery.error.isEmpty()) << "byte " << position;
                if (delivery.data == nullptr)
                    EXPECT_TRUE (isKnownErrorText (delivery.error))
                        << "byte " << position << ": " << delivery.error;
                else
                    EXPECT_TRUE (delivery.data->numChannels == 1 || delivery.data->numChannels == 2);
            }
        }
    }
}

//==============================================================================
TEST_F (SampleLoadServiceTest, OnlyTheNewestRequestIsDelivered)
{
    const auto large = folder.getChildFile ("large.wav");
    ASSERT_TRUE (
        writeAudio (Format::wav, large, scramble (2, 3 * SampleLoadService::chunkFrames), 44100.0, 32));
    const auto small = folder.getChildFile ("small.wav");
    ASSERT_TRUE (writeAudio (Format::wav, small, tones (1, 1000, 44100.0), 44100.0, 16));

    // Superseded after its result was posted: the posted result is dropped at delivery.
    auto posted = std::make_shared<Delivery>();
    service.loadAsync (large, recordInto (posted));
    // Idle but not pumped: the large file's result now waits in the queue while the next request
    // is made.
    ASSERT_TRUE (waitUntilIdle (service));
    auto newer = std::make_shared<Delivery>();
    service.loadAsync (small, recordInto (newer));
    ASSERT_TRUE (pumpUntil ([&] { return newer->calls > 0; }));
    drainMessageQueue();
    EXPECT_EQ (posted->calls, 0);
    EXPECT_EQ (newer->calls, 1);

    // Requests in quick succession: queued ones never run, the running one stops.
    std::vector<std::shared_ptr<Delivery>> deliveries;
    for (const auto& file : { large, small, large, large, small })
    {
        deliveries.push_back (std::make_shared<Delivery>());
        service.loadAsync (file, recordInto (deliveries.back()));
    }

    ASSERT_TRUE (pumpUntil ([&] { return deliveries.back()->calls > 0; }));
    // The newest delivery alone does not prove that the others are dropped. Waiting for idle and
    // then draining gives any stray result time to arrive before the counts are read.
    ASSERT_TRUE (waitUntilIdle (service));
    drainMessageQueue();

    // Written as i + 1 < size() to leave out the last request. Request 1 also loads the small
    // file, so the call counts, not the file name alone, show which request was answered.
    for (size_t i = 0; i + 1 < deliveries.size(); ++i)
        EXPECT_EQ (deliveries[i]->calls, 0) << "request " << i;
    EXPECT_EQ (deliveries.back()->calls, 1);
    ASSERT_NE (deliveries.back()->data, nullptr);
    EXPECT_EQ (deliveries.back()->data->fileName, "small.wav");
}

TEST_F (SampleLoadServiceTest, CancelAllDropsQueuedRunningAndPostedResults)
{
    const auto small = folder.getChildFile ("small.flac");
    ASSERT_TRUE (writeAudio (Format::flac, small, tones (2, 1000, 44100.0), 44100.0, 16));
    const auto large = folder.getChildFile ("large.wav");
    ASSERT_TRUE (
        writeAudio (Format::wav, large, scramble (2, 3 * SampleLoadService::chunkFrames), 44100.0, 32));

    // Already posted to the message thread when cancelled.
    auto posted = std::make_shared<Delivery>();
    service.loadAsync (small, recordInto (posted));
    ASSERT_TRUE (waitUntilIdle (service));
    // The result is already in the queue at this point, so cancelling has to take effect at
    // delivery; stopping the decoder would come too late.
    service.cancelAll();
    drainMessageQueue();
    EXPECT_EQ (posted->calls, 0);

    // Still decoding, or not yet started, when cancelled.
    auto running = std::make_shared<Delivery>();
    service.loadAsync (large, recordInto (running));
    service.cancelAll();
    // The cancelled job may have reached any stage, so the queue is drained only once the service
    // is idle and can post nothing more for it.
    ASSERT_TRUE (waitUntilIdle (service));
    drainMessageQueue();
    EXPECT_EQ (running->calls, 0);

    // The service keeps working afterwards.
    const auto after = loadAndWait (service, small);
    EXPECT_EQ (after.calls, 1);
    EXPECT_NE (after.data, nullptr);
}

TEST_F (SampleLoadServiceTest, ResultsOutlivingTheServiceAreDropped)
{
    const auto small = folder.getChildFile ("small.aiff");
    ASSERT_TRUE (writeAudio (Format::aiff, small, tones (1, 1000, 44100.0), 44100.0, 16));
    const auto large = folder.getChildFile ("large.wav");
    ASSERT_TRUE (
        writeAudio (Format::wav, large, scramble (2, 3 * SampleLoadService::chunkFrames), 44100.0, 32));

    // The record is created outside the block so that it outlives the service. A completion that
    // ran after the destructor would then raise the count.
    auto posted = std::make_shared<Delivery>();
    {
        SampleLoadService doomed;
        doomed.loadAsync (small, recordInto (posted));
        ASSERT_TRUE (waitUntilIdle (doomed));
    }
    drainMessageQueue();
    EXPECT_EQ (posted->calls, 0);

    auto running = std::make_shared<Delivery>();
    {
        // Destroyed straight after the request, with no wait, so the destructor meets a load that
        // may be queued or in the middle of decoding.
        SampleLoadService doomed;
        doomed.loadAsync (large, recordInto (running));
    }
    drainMessageQueue();
    EXPECT_EQ (running->calls, 0);
}
