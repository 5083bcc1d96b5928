/*
 * Exercises loading, clearing, undoing and restoring of samples and impulse responses on a real
 * QuendralAudioProcessor, with audio files written to disk on the spot. The fixture gives a test
 * its own processor, a scratch folder and a listener that counts change messages. Sample loading
 * is asynchronous, so those tests start a request, run the message loop through pumpUntil until
 * sampleLoading drops, and then read status, file and reference. Impulse response calls are
 * checked straight after they return. The ImpulseResponseAnalysis tests need no processor and
 * check the static analyser's length, channel layout and gain.
 */
#include "core/ContentFiles.h"
#include "core/ContentLibrary.h"
#include "core/QuendralAudioProcessor.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <sys/stat.h>

namespace
{
using Quendral::AssetReference;
using quendral::test::TempHome;

const juce::String bullet = juce::String::fromUTF8 ("\xe2\x80\xa2");
const juce::String ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");

// Runs the message loop in 2 ms slices until the predicate holds or 30 s have passed, so callbacks
// posted to the message thread can arrive while a test waits. It has to be called on the message
// thread. The last call to the predicate tells a met condition from a timeout.
template <typename Predicate> bool pumpUntil (Predicate done)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 30000;
    while (!done() && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    return done();
}

// Delivers what was queued before the call: the marker is posted behind those messages, so once it
// has run they have run too.
void drainMessageQueue()
{
    // Shared with the callback, which may still be queued when this function returns after a
    // timeout; a plain local captured by reference would then be dangling.
    auto arrived = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([arrived] { *arrived = true; });
    pumpUntil ([&] { return *arrived; });
}

// Writes a WAV or FLAC file whose sample at channel ch and frame i is value (ch, i). If the format
// refuses the settings, the test is marked as failed and the file is returned without audio.
juce::File writeAudio (const juce::File& file, int channels, int frames, double rate, int bits,
                       const std::function<float (int, int)>& value, bool flac = false)
{
    file.getParentDirectory().createDirectory();
    // FileOutputStream appends to an existing file, so the old one has to go first or its header
    // and audio would stay in front.
    file.deleteFile();

    std::unique_ptr<juce::AudioFormat> format;
    if (flac)
        format = std::make_unique<juce::FlacAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();

    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), rate, (unsigned int) channels, bits, {}, 0));
    EXPECT_NE (writer, nullptr) << file.getFullPathName();
    if (writer == nullptr)
        return file;
    // The writer now owns the stream and deletes it. Releasing only after the null check leaves
    // the unique_ptr to free the stream when creation fails.
    stream.release();

    juce::AudioBuffer<float> buffer (channels, juce::jmax (1, frames));
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (ch, i, value (ch, i));
    // The writer is destroyed when this function returns, which completes the header and closes
    // the stream, so callers get a finished file.
    writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    return file;
}

juce::File writeSine (const juce::File& file, int channels, double seconds, double rate = 44100.0,
                      int bits = 16)
{
    return writeAudio (file, channels, (int) std::lround (seconds * rate), rate, bits,
                       [rate] (int, int i)
                       { return 0.25f * (float) std::sin (i * 440.0 * 6.283185307 / rate); });
}

juce::File makeFifo (const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    // mkfifo fails when the path already exists.
    file.deleteFile();
    ::mkfifo (file.getFullPathName().toRawUTF8(), 0600);
    return file;
}

// The stored wording; getStatusText shows "Loaded" in its place once the reverb has the response,
// which depends on the audio thread.
juce::String requested (const QuendralAudioProcessor& p)
{
    return p.getStatusText().replace ("Loaded convolution IR", "Loading convolution IR");
}

// Counts delivered callbacks, not sendChangeMessage calls: the broadcaster merges messages that
// are still pending into one callback. Tests therefore compare the count before and after a step.
struct ChangeCounter : juce::ChangeListener
{
    int count = 0;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
};

//==============================================================================
class SampleOperations : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = TempHome::processHome().getChildFile ("sample-ops");
        folder.deleteRecursively();
        folder.createDirectory();
        processor.addChangeListener (&changes);
    }

    void TearDown() override
    {
        // changes is declared after processor and so is destroyed first; removing it here keeps
        // the processor from holding a pointer to a dead listener.
        processor.removeChangeListener (&changes);
        folder.deleteRecursively();
    }

    // Change messages sent so far, delivered now.
    int changesSent()
    {
        // Delivers a pending message synchronously, without running the message loop. Calling this
        // before a step also flushes older messages, so before + 1 counts that step alone.
        processor.dispatchPendingMessages();
        return changes.count;
    }

    // Returns true once loading has ended, whether it succeeded or not; false means the timeout
    // passed. Callers have to check the status or the file to learn the outcome, as the test with
    // absent.wav does.
    bool loadAndWait (const juce::File& file, const AssetReference& request = {})
    {
        processor.loadSampleAsync (file, request);
        return pumpUntil ([this] { return !processor.sampleLoading.load(); });
    }

    std::shared_ptr<Quendral::SampleData> madeSample (const juce::String& name, int channels, double rate,
                                                      int bits, juce::int64 frames)
    {
        auto data = std::make_shared<Quendral::SampleData>();
        data->buffer.setSize (channels, (int) frames);
        data->buffer.clear();
        data->sampleRate = rate;
        data->numChannels = channels;
        data->bitsPerSample = bits;
        data->lengthInSamples = frames;
        data->fileName = name;
        return data;
    }

    juce::File folder;
    QuendralAudioProcessor processor;
    ChangeCounter changes;
};

// Calls onSampleLoaded directly with invented data, so the file needs no audio in it. It exists so
// that the size compared with the reference is a real, non-zero one.
TEST_F (SampleOperations, DecodedSampleShowsItsProperties)
{
    const auto file = folder.getChildFile ("Texture.wav");
    file.replaceWithText ("stands in for the decoded file");

    struct Case
    {
        int channels;
        double rate;
        int bits;
        juce::int64 frames;
        const char* properties;
    };
    // The duration is frames divided by rate with one decimal: 132300 / 44100 = 3.0 s, 72000 /
    // 48000 = 1.5 s. The asterisks stand for bullets, put in when the texts are compared.
    const Case cases[] = {
        { 2, 44100.0, 24, 132300, "44.1 kHz  *  Stereo  *  24-bit  *  3.0 s" },
        { 1, 48000.0, 16, 72000, "48.0 kHz  *  Mono  *  16-bit  *  1.5 s" },
        { 2, 96000.0, 32, 96000 * 20, "96.0 kHz  *  Stereo  *  32-bit  *  20.0 s" },
    };

    AssetReference request;
    request.contentId = "quendral.request";
    request.factoryRelativePath = "Factory Samples/Texture.wav";
    request.userRelativePath = "Samples/Texture.wav";

    for (const auto& c : cases)
    {
        auto sample = madeSample ("Texture.wav", c.channels, c.rate, c.bits, c.frames);
        // Not a real digest: finding it in the reference shows that the value comes from the
        // loaded data and is not computed again from the file.
        sample->sha256 = "digest from the loader";
        const int before = changesSent();
        processor.onSampleLoaded ({ file, request }, sample, {});

        EXPECT_EQ (processor.getStatusText(),
                   "Texture.wav  " + bullet + "  " + juce::String (c.properties).replace ("*", bullet));
        EXPECT_EQ (changesSent(), before + 1);
    }

    EXPECT_FALSE (processor.sampleLoading.load());
    EXPECT_EQ (processor.getSampleFile(), file);

    // The file lies outside the content root, so the request's relative paths are kept.
    const auto ref = processor.getSampleReference();
    EXPECT_EQ (ref.kind, AssetReference::Kind::sample);
    EXPECT_EQ (ref.contentId, "quendral.request");
    EXPECT_EQ (ref.absolutePath, file.getFullPathName());
    EXPECT_EQ (ref.fileName, "Texture.wav");
    EXPECT_EQ (ref.fileSize, file.getSize());
    EXPECT_EQ (ref.sha256, "digest from the loader");
    EXPECT_EQ (ref.factoryRelativePath, "Factory Samples/Texture.wav");
    EXPECT_EQ (ref.userRelativePath, "Samples/Texture.wav");
}

// A null sample means failure. An empty error text falls back to the general message, a given one
// is shown as it stands, and the file and the whole reference stay those of kept.wav.
TEST_F (SampleOperations, FailedDecodeKeepsThePreviousSample)
{
    const auto file = writeSine (folder.getChildFile ("kept.wav"), 1, 0.5);
    ASSERT_TRUE (loadAndWait (file));
    const auto ref = processor.getSampleReference();

    processor.onSampleLoaded ({ folder.getChildFile ("broken.wav"), {} }, nullptr, {});
    EXPECT_EQ (processor.getStatusText(), "Sample loading failed.");
    processor.onSampleLoaded ({ folder.getChildFile ("broken.wav"), {} }, nullptr, "Unsupported format.");
    EXPECT_EQ (processor.getStatusText(), "Unsupported format.");

    EXPECT_EQ (processor.getSampleFile(), file);
    EXPECT_EQ (processor.getSampleReference(), ref);
    EXPECT_FALSE (processor.sampleLoading.load());
}

TEST_F (SampleOperations, LoadingAFileShowsProgressThenTheSample)
{
    const auto file = writeSine (folder.getChildFile ("Pad.wav"), 2, 0.5, 44100.0, 24);

    processor.loadSampleAsync (file);
    EXPECT_TRUE (processor.sampleLoading.load());
    EXPECT_EQ (processor.getStatusText(), "Loading Pad.wav" + ellipsis);

    ASSERT_TRUE (pumpUntil ([this] { return !processor.sampleLoading.load(); }));
    EXPECT_EQ (processor.getStatusText(), "Pad.wav  " + bullet + "  44.1 kHz  " + bullet + "  Stereo  " +
                                              bullet + "  24-bit  " + bullet + "  0.5 s");
    EXPECT_EQ (processor.getSampleFile(), file);
    EXPECT_EQ (processor.getSampleReference().sha256, Quendral::sha256OfFile (file));
}

TEST_F (SampleOperations, OnlyTheLastRequestArrives)
{
    // The first file is eight times as long as the second, so its decoding can still be under way
    // when the second request replaces it.
    const auto first = writeSine (folder.getChildFile ("first.wav"), 1, 2.0);
    const auto second = writeSine (folder.getChildFile ("second.wav"), 1, 0.25);

    processor.loadSampleAsync (first);
    processor.loadSampleAsync (second);
    EXPECT_EQ (processor.getStatusText(), "Loading second.wav" + ellipsis);

    ASSERT_TRUE (pumpUntil ([this] { return !processor.sampleLoading.load(); }));
    // The loader may still be busy with the outdated request when sampleLoading drops. Waiting for
    // it and then draining the queue gives a late result its chance to arrive, so the checks below
    // would catch it overwriting second.wav.
    pumpUntil ([this] { return !processor.sampleLoader.isLoading(); });
    drainMessageQueue();

    EXPECT_EQ (processor.getSampleFile(), second);
    EXPECT_TRUE (processor.getStatusText().startsWith ("second.wav"));
}

TEST_F (SampleOperations, ClearWhileLoadingDeliversNothing)
{
    const auto file = writeSine (folder.getChildFile ("never.wav"), 2, 2.0);
    processor.loadSampleAsync (file);
    // Clearing resets the flag at once, before the message loop has run, so sampleLoading says
    // nothing about whether the loader has stopped. That is why the wait below asks the loader
    // itself.
    processor.clearSample();

    EXPECT_FALSE (processor.sampleLoading.load());
    pumpUntil ([this] { return !processor.sampleLoader.isLoading(); });
    drainMessageQueue();

    EXPECT_EQ (processor.getStatusText(), "");
    EXPECT_EQ (processor.getSampleFile(), juce::File());
    EXPECT_TRUE (processor.getSampleReference().isEmpty());
    EXPECT_EQ (processor.sampleSlot.getCurrentSample(), nullptr);
}

TEST_F (SampleOperations, ClearWithUndoReloadsTheSample)
{
    // With nothing loaded, clearing must not leave an undo step.
    processor.clearSampleWithUndo();
    EXPECT_FALSE (processor.undoManager.canUndo());

    const auto file = writeSine (folder.getChildFile ("Undo me.wav"), 1, 0.5);
    ASSERT_TRUE (loadAndWait (file));
    const auto loadedStatus = processor.getStatusText();

    processor.clearSampleWithUndo();
    EXPECT_EQ (processor.getStatusText(), "");
    EXPECT_EQ (processor.getSampleFile(), juce::File());
    ASSERT_TRUE (processor.undoManager.canUndo());
    EXPECT_EQ (processor.undoManager.getUndoDescription(), "Clear sample");

    // Undo starts a new asynchronous load, so the progress text comes first and the file has to be
    // waited for. Redo clears at once and needs no pumping.
    ASSERT_TRUE (processor.undo());
    EXPECT_EQ (processor.getStatusText(), "Loading Undo me.wav" + ellipsis);
    ASSERT_TRUE (pumpUntil ([this] { return !processor.sampleLoading.load(); }));
    EXPECT_EQ (processor.getStatusText(), loadedStatus);
    EXPECT_EQ (processor.getSampleFile(), file);

    ASSERT_TRUE (processor.redo());
    EXPECT_EQ (processor.getSampleFile(), juce::File());
    EXPECT_EQ (processor.getStatusText(), "");
}

TEST_F (SampleOperations, MissingSampleKeepsItsReference)
{
    struct Case
    {
        const char* fileName;
        const char* contentId;
        const char* absolutePath;
        const char* status;
        const char* fileAfter;
    };
    // The status names the file, falls back to the content id, and ends after the colon when both
    // are empty; the absolute path does not serve as a name. The last path is in Windows form,
    // which is not absolute on a POSIX system, so no file results from it.
    const Case cases[] = {
        { "gone.wav", "", "/nowhere/gone.wav", "Missing preset sample: gone.wav", "/nowhere/gone.wav" },
        { "", "quendral.factory.sample.gone", "", "Missing preset sample: quendral.factory.sample.gone", "" },
        { "", "", "C:\\Samples\\gone.wav", "Missing preset sample: ", "" },
    };

    for (const auto& c : cases)
    {
        AssetReference ref;
        ref.fileName = c.fileName;
        ref.contentId = c.contentId;
        ref.absolutePath = c.absolutePath;

        const int before = changesSent();
        processor.restoreSampleReference (ref);

        EXPECT_EQ (processor.getStatusText(), c.status);
        EXPECT_EQ (processor.getSampleReference(), ref);
        EXPECT_EQ (processor.getSampleFile().getFullPathName(), c.fileAfter);
        EXPECT_FALSE (processor.sampleLoading.load());
        EXPECT_EQ (changesSent(), before + 1);
    }

    // An empty reference clears.
    processor.restoreSampleReference ({});
    EXPECT_EQ (processor.getStatusText(), "");
    EXPECT_TRUE (processor.getSampleReference().isEmpty());
}

// Reading /dev/zero never ends, and opening a pipe that nobody writes to blocks. Both are turned
// down inside loadSampleAsync, which is why the checks follow without pumping.
TEST_F (SampleOperations, PipesAndDevicesAreNotSamples)
{
    for (const auto& notAFile : { juce::File ("/dev/zero"), makeFifo (folder.getChildFile ("pipe.wav")) })
    {
        processor.loadSampleAsync (notAFile);
        EXPECT_FALSE (processor.sampleLoading.load());
        EXPECT_EQ (processor.getStatusText(), QuendralAudioProcessor::notARegularFileError);
        EXPECT_EQ (processor.getSampleFile(), juce::File());
    }

    // A missing file is the loader's to report.
    ASSERT_TRUE (loadAndWait (folder.getChildFile ("absent.wav")));
    EXPECT_EQ (processor.getStatusText(), Quendral::SampleLoadService::missingFileError);
}

//==============================================================================
TEST_F (SampleOperations, FactoryImpulseResponses)
{
    // The size of the catalogue is fixed here, so adding or removing a factory response means
    // changing this number.
    EXPECT_EQ (processor.getFactoryImpulseResponses().size(), 11u);

    // Three stages follow: an id not in the catalogue, a known id whose file is not installed, and
    // the same id after its file has been written. The first two fail with different texts.
    EXPECT_FALSE (processor.loadFactoryImpulseResponse ("quendral.factory.ir.nope"));
    EXPECT_EQ (processor.getStatusText(), "Unknown factory impulse response: quendral.factory.ir.nope");

    const auto& cave = *Quendral::findFactoryImpulseResponse ("quendral.factory.ir.capricorn_cave");
    EXPECT_FALSE (processor.loadFactoryImpulseResponse (cave.id));
    EXPECT_EQ (processor.getStatusText(), "Factory IR not found: Capricorn Cave  (expected in " +
                                              Quendral::impulseResponseFolder().getFullPathName() + ")");
    EXPECT_EQ (processor.getImpulseResponseDisplayName(), "No IR loaded");

    // An impulse of 4410 frames at 44.1 kHz lasts 0.1 s, short enough for the status to carry no
    // long-tail suffix. It is written where the catalogue entry expects it.
    const auto installed = writeAudio (
        Quendral::contentRootFolder().getChildFile (cave.factoryRelativePath), 2, 4410, 44100.0, 16,
        [] (int, int i) { return i == 0 ? 0.5f : 0.0f; }, true);
    const int before = changesSent();
    EXPECT_TRUE (processor.loadFactoryImpulseResponse (cave.id));
    EXPECT_EQ (changesSent(), before + 1);
    EXPECT_EQ (requested (processor), "Loading convolution IR: QD_IR_CapricornCave");
    EXPECT_EQ (processor.getImpulseResponseFile(), installed);
    EXPECT_EQ (processor.getImpulseResponseContentId(), cave.id);
    EXPECT_EQ (processor.getImpulseResponseDisplayName(), "Capricorn Cave");

    const auto ref = processor.getImpulseResponseReference();
    EXPECT_EQ (ref.kind, AssetReference::Kind::impulseResponse);
    EXPECT_EQ (ref.factoryRelativePath, cave.factoryRelativePath);
    EXPECT_EQ (ref.sha256, Quendral::sha256OfFile (installed));

    // The catalogue name stays even when the file goes.
    installed.deleteFile();
    EXPECT_EQ (processor.getImpulseResponseDisplayName(), "Capricorn Cave");
}

TEST_F (SampleOperations, UserImpulseResponses)
{
    // A missing file, a pipe and a directory get the same answer. The pipe has to be recognised
    // before it is opened for reading, or the call would block.
    for (const auto& notAFile :
         { folder.getChildFile ("missing.wav"), makeFifo (folder.getChildFile ("pipe.wav")), folder })
    {
        EXPECT_FALSE (processor.loadImpulseResponseFile (notAFile, {}));
        EXPECT_EQ (processor.getStatusText(), "Impulse response file not found.")
            << notAFile.getFullPathName();
    }

    struct Case
    {
        double seconds;
        const char* suffix;
    };
    // The suffix starts at exactly 15 s: 15.0 * 8000 = 120000 frames has it, 14.9 * 8000 = 119200
    // does not. The low rate keeps these long files small.
    const Case cases[] = { { 20.0, "  |  long-tail engine" },
                           { 15.0, "  |  long-tail engine" },
                           { 14.9, "" } };

    for (const auto& c : cases)
    {
        const auto file =
            writeAudio (folder.getChildFile ("My Room.wav"), 1, (int) std::lround (c.seconds * 8000), 8000.0,
                        16, [] (int, int i) { return i == 0 ? 0.5f : 0.0f; });
        EXPECT_TRUE (processor.loadImpulseResponseFile (file, {}));
        EXPECT_EQ (requested (processor), juce::String ("Loading convolution IR: My Room") + c.suffix)
            << c.seconds;
    }

    EXPECT_EQ (processor.getImpulseResponseDisplayName(), "My Room");
    EXPECT_EQ (processor.getImpulseResponseContentId(), "");

    // A file no reader opens is handed over, refused by the reverb, and said so.
    const auto noise = folder.getChildFile ("noise.wav");
    noise.replaceWithText ("RIFF and nothing that follows it");
    EXPECT_FALSE (processor.loadImpulseResponseFile (noise, {}));
    EXPECT_FALSE (processor.getStatusText().contains ("convolution IR"));
    EXPECT_TRUE (processor.getStatusText().contains ("noise.wav"));
    // Unlike a failed sample decode, which keeps the previous sample, this refusal also drops the
    // response loaded before, here My Room.
    EXPECT_EQ (processor.getImpulseResponseFile(), juce::File());
    EXPECT_EQ (processor.getImpulseResponseDisplayName(), "No IR loaded");

    processor.clearImpulseResponse();
    EXPECT_EQ (processor.getStatusText(), "Convolution IR cleared.");
    EXPECT_EQ (processor.getImpulseResponseFile(), juce::File());
    EXPECT_TRUE (processor.getImpulseResponseReference().isEmpty());
    EXPECT_EQ (processor.getImpulseResponseDisplayName(), "No IR loaded");
}

TEST_F (SampleOperations, RestoringImpulseResponses)
{
    const auto file = writeAudio (folder.getChildFile ("Stored.wav"), 2, 800, 8000.0, 16,
                                  [] (int, int i) { return i == 0 ? 0.5f : 0.0f; });
    ASSERT_TRUE (processor.loadImpulseResponseFile (file, {}));

    // An empty reference clears quietly.
    processor.setStatusText ("left alone");
    // Taken after setStatusText, so a change message from that call is not counted against the
    // restore.
    const int before = changesSent();
    processor.restoreImpulseResponseReference ({});
    EXPECT_EQ (changesSent(), before);
    EXPECT_EQ (processor.getStatusText(), "left alone");
    EXPECT_EQ (processor.getImpulseResponseFile(), juce::File());

    const auto stored = AssetReference::fromFile (file, AssetReference::Kind::impulseResponse, {}, {});
    processor.restoreImpulseResponseReference (stored);
    EXPECT_EQ (requested (processor), "Loading convolution IR: Stored");
    EXPECT_EQ (processor.getImpulseResponseFile(), file);

    struct Case
    {
        const char* fileName;
        const char* contentId;
        const char* status;
    };
    const Case cases[] = {
        { "Gone.flac", "", "Impulse response missing: Gone.flac" },
        { "", "quendral.factory.ir.gone", "Impulse response missing: quendral.factory.ir.gone" },
    };
    for (const auto& c : cases)
    {
        AssetReference missing;
        missing.kind = AssetReference::Kind::impulseResponse;
        missing.fileName = c.fileName;
        missing.contentId = c.contentId;
        // The stored response is not kept as a fallback: the missing reference takes its place and
        // the file becomes empty. Without a file name, the status shows the content id.
        processor.restoreImpulseResponseReference (missing);
        EXPECT_EQ (processor.getStatusText(), c.status);
        EXPECT_EQ (processor.getImpulseResponseReference(), missing);
        EXPECT_EQ (processor.getImpulseResponseFile(), juce::File());
    }
}

//==============================================================================
TEST (ImpulseResponseAnalysis, LengthChannelsAndEnergyGain)
{
    const auto folder = TempHome::processHome().getChildFile ("ir-analysis");
    folder.createDirectory();

    struct Case
    {
        const char* what;
        int channels, frames, bits;
        std::function<float (int, int)> value;
        bool stereo;
        double seconds;
        float gain;
    };
    // The gain is one over the square root of a channel's energy. Sixteen frames of 0.5 give 16 *
    // 0.25 = 4, so 1 / 2 = 0.5; the second channel does not add to it. A single 0.5 gives 1 / 0.5
    // = 2. The result is held between 0.001 and 8: 1.0e-4 would give 10000 and 1.0e4 would give
    // 0.0001. Silence gets 1, as it has no energy to divide by. The last two cases use 32 bits
    // because 16-bit samples could not hold those levels accurately.
    const Case cases[] = {
        { "silence", 2, 8000, 16, [] (int, int) { return 0.0f; }, true, 1.0, 1.0f },
        { "constant half level", 2, 16, 16, [] (int, int) { return 0.5f; }, true, 0.002, 0.5f },
        { "mono", 1, 4000, 16, [] (int, int i) { return i == 0 ? 0.5f : 0.0f; }, false, 0.5, 2.0f },
        { "very quiet", 1, 8, 32, [] (int, int i) { return i == 0 ? 1.0e-4f : 0.0f; }, false, 0.001, 8.0f },
        { "very loud", 1, 8, 32, [] (int, int i) { return i == 0 ? 1.0e4f : 0.0f; }, false, 0.001, 0.001f },
    };

    for (const auto& c : cases)
    {
        const auto file =
            writeAudio (folder.getChildFile ("ir.wav"), c.channels, c.frames, 8000.0, c.bits, c.value);
        const auto info = QuendralAudioProcessor::analyseImpulseResponseFile (file);
        EXPECT_EQ (info.stereo, c.stereo) << c.what;
        EXPECT_NEAR (info.lengthSeconds, c.seconds, 1.0e-9) << c.what;
        EXPECT_NEAR (info.gain, c.gain, c.gain * 1.0e-4f) << c.what;
    }

    // What no reader opens gets the defaults.
    for (const auto& unreadable :
         { folder.getChildFile ("noise.wav"), folder.getChildFile ("absent.wav"), juce::File ("/dev/zero") })
    {
        // Only the noise file is created; absent.wav stays missing, and /dev/zero must be turned
        // down without reading on for an end that never comes.
        if (unreadable.getFileName() == "noise.wav")
            unreadable.replaceWithText ("RIFF but nothing after it");
        const auto info = QuendralAudioProcessor::analyseImpulseResponseFile (unreadable);
        EXPECT_TRUE (info.stereo);
        EXPECT_EQ (info.lengthSeconds, 0.0);
        EXPECT_EQ (info.gain, 1.0f);
    }

    folder.deleteRecursively();
}

TEST (ImpulseResponseAnalysis, AHeaderClaimingMoreThanTheFileHoldsIsBounded)
{
    const auto file = writeAudio (TempHome::processHome().getChildFile ("ir-lying.wav"), 1, 1000, 8000.0, 16,
                                  [] (int, int i) { return i == 0 ? 0.5f : 0.0f; });

    // Claim about four billion bytes of data in a file of two thousand.
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto* begin = static_cast<const char*> (bytes.getData());
    const char tag[] = "data";
    // Searches for the four letters without the array's closing zero. In a WAV file the chunk's
    // 32-bit little-endian size follows its tag, so the claim is written four bytes further on.
    const auto* found = std::search (begin, begin + bytes.getSize(), tag, tag + 4);
    ASSERT_NE (found, begin + bytes.getSize());
    const juce::uint8 claim[] = { 0xf0, 0xff, 0xff, 0xff };
    bytes.copyFrom (claim, (int) (found - begin) + 4, sizeof (claim));
    file.replaceWithData (bytes.getData(), bytes.getSize());

    const auto info = QuendralAudioProcessor::analyseImpulseResponseFile (file);
    // The length may not exceed what the file could hold at two bytes per frame and 8000 frames a
    // second. The 1000 real frames last 0.125 s; dividing the whole file size, header included,
    // allows slightly more.
    EXPECT_LE (info.lengthSeconds, (double) file.getSize() / 2.0 / 8000.0);
    EXPECT_NEAR (info.gain, 2.0f, 1.0e-4f);
    file.deleteFile();
}
} // namespace
