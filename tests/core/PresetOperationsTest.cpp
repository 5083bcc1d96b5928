// The processor's state block and preset operations as a host and the preset browser use them.

#include "core/ContentLibrary.h"
#include "core/QuendralAudioProcessor.h"
#include "core/StateBlockReader.h"
#include "support/AudioMeasure.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using namespace quendral::test;

// Takes the value in the parameter's own units and converts it, because setValueNotifyingHost
// expects 0 to 1. The id must name an existing parameter, since the pointer is used at once.
void setPlain (QuendralAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

float plain (QuendralAudioProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

// Runs the message loop in slices of 10 ms, at most 300 of them, so about three seconds. A timeout
// is not reported: callers check the outcome themselves. The condition is tested before each
// slice, so one that already holds costs no wait.
void pumpUntil (const std::function<bool()>& done)
{
    for (int i = 0; i < 300 && !done(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

juce::MemoryBlock stateOf (QuendralAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Every parameter's normalised value, for comparing whole sounds.
std::vector<float> soundOf (QuendralAudioProcessor& p)
{
    std::vector<float> values;
    for (auto* parameter : p.getParameters())
        values.push_back (parameter->getValue());
    return values;
}

// Gives each test a fresh folder with one short audio file in it. The folder is deleted both
// before and after a test, so files from an aborted run do not leak into the next.
class PresetOperations : public testing::Test
{
protected:
    juce::File folder = TempHome::processHome().getChildFile ("presets-test");
    juce::File sampleFile = folder.getChildFile ("outside/tone.wav");

    void SetUp() override
    {
        folder.deleteRecursively();
        sampleFile.getParentDirectory().createDirectory();
        FixtureSpec spec;
        spec.numFrames = 4410;
        ASSERT_TRUE (writeAudioFile (sampleFile, spec).wasOk());
    }
    void TearDown() override { folder.deleteRecursively(); }

    // The load finishes some time after the call, so the message loop is pumped until the
    // processor names the requested file and its loading flag has dropped. The ASSERT returns from
    // this helper only.
    void loadSample (QuendralAudioProcessor& p, const juce::File& file)
    {
        p.loadSampleAsync (file);
        pumpUntil ([&] { return p.getSampleFile() == file && !p.sampleLoading.load(); });
        ASSERT_EQ (p.getSampleFile(), file);
    }
};

// The target starts with a delay mix the source was never given, so equal sounds show that a
// restore also resets what the source left alone.
TEST_F (PresetOperations, StateRoundTripsEverythingAndClearsTheHistory)
{
    QuendralAudioProcessor source;
    setPlain (source, "layer1.filter.cutoff", 880.0f);
    setPlain (source, "mod.seq2.step07", 5.0f);
    setPlain (source, "layer1.engine.mode", 2.0f);
    source.setEditorSize (1400, 900);
    loadSample (source, sampleFile);

    const auto block = stateOf (source);

    QuendralAudioProcessor target;
    setPlain (target, "layer1.delay.mix", 0.9f);
    target.undoManager.beginNewTransaction ("something");
    target.setStateInformation (block.getData(), (int) block.getSize());
    // The restored sample may still be loading when the call returns, so the checks wait for the
    // flag.
    pumpUntil ([&] { return !target.sampleLoading.load(); });

    EXPECT_EQ (soundOf (target), soundOf (source));
    EXPECT_EQ (target.getCurrentPresetName(), source.getCurrentPresetName());
    EXPECT_EQ (target.editorWidth, 1400);
    EXPECT_EQ (target.editorHeight, 900);
    EXPECT_EQ (target.getSampleReference().absolutePath, sampleFile.getFullPathName());
    EXPECT_EQ (target.getSampleFile(), sampleFile);
    EXPECT_FALSE (target.undoManager.canUndo());
}

// Feeds damaged blocks in three equal shares: noise, a good block with bytes overwritten, and such
// a block cut short. The seed is fixed, so a failure can be repeated.
TEST_F (PresetOperations, BadBlocksChangeNothingAndAGoodStateSurvives)
{
    QuendralAudioProcessor p;
    setPlain (p, "layer1.filter.cutoff", 1234.0f);
    const auto good = stateOf (p);
    const auto before = soundOf (p);

    juce::Random random (11);
    for (int round = 0; round < 3000; ++round)
    {
        juce::MemoryBlock bytes;
        if (round % 3 == 0)
        {
            bytes.setSize ((size_t) random.nextInt (512) + 1);
            random.fillBitsRandomly (bytes.getData(), bytes.getSize());
        }
        else
        {
            // A real block with a few bytes changed or cut short.
            bytes = good;
            // The limit is drawn anew on each pass. It is at least 1 and at most 4, so between one
            // and four bytes are written.
            for (int flips = 0; flips < 1 + random.nextInt (4); ++flips)
                static_cast<char*> (bytes.getData())[random.nextInt ((int) bytes.getSize())] =
                    (char) random.nextInt (256);
            if (round % 3 == 2)
                bytes.setSize ((size_t) random.nextInt ((int) bytes.getSize()));
        }

        // An overwritten byte can leave the block well formed, for example inside a stored number,
        // and such a block may rightly change the sound. Only blocks the reader rejects are used
        // here.
        if (!Quendral::isWellFormedValueTreeBlock (bytes.getData(), bytes.getSize()))
            p.setStateInformation (bytes.getData(), (int) bytes.getSize());
    }

    EXPECT_EQ (soundOf (p), before);
    p.setStateInformation (good.getData(), (int) good.getSize());
    EXPECT_EQ (soundOf (p), before);
    p.setStateInformation (nullptr, 0);
    EXPECT_EQ (soundOf (p), before);
}

// Restores a hand-made tree with sizes out of range, no preset name and older ids, to pin the
// fallbacks: width 500 is raised to 980, height 5000 is lowered to 2160, and the missing name
// becomes "Restored Session".
TEST_F (PresetOperations, StateEdgeCases)
{
    QuendralAudioProcessor p;
    juce::ValueTree tree ("QUENDRAL_STATE");
    tree.setProperty ("editorWidth", 500, nullptr);
    tree.setProperty ("editorHeight", 5000, nullptr);
    tree.setProperty ("samplePath", sampleFile.getFullPathName(), nullptr);
    juce::ValueTree loop ("PARAM");
    loop.setProperty ("id", "layer1.sample.loop", nullptr);
    loop.setProperty ("value", 0.0f, nullptr);
    tree.appendChild (loop, nullptr);

    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    tree.writeToStream (out);
    // The stream lets the block grow beyond what was written; flush trims it, so getSize below is
    // the true length.
    out.flush();

    p.setStateInformation (block.getData(), (int) block.getSize());
    pumpUntil ([&] { return !p.sampleLoading.load(); });

    EXPECT_EQ (p.editorWidth, 980);
    EXPECT_EQ (p.editorHeight, 2160);
    EXPECT_EQ (p.getCurrentPresetName(), "Restored Session");
    EXPECT_EQ (plain (p, "layer1.sample.playbackLoop"), 0.0f); // carried over from the old loop switch
    EXPECT_EQ (p.getSampleFile(), sampleFile);                 // found through "samplePath"

    // The written block always carries "ASSETS".
    const auto written = stateOf (p);
    const auto read = juce::ValueTree::readFromData (written.getData(), written.getSize());
    EXPECT_TRUE (read.getChildWithName ("ASSETS").isValid());
    EXPECT_EQ ((int) read.getProperty ("stateVersion"), 3);
}

TEST_F (PresetOperations, ARestoreFromAHostThreadIsAppliedOnTheMessageThread)
{
    QuendralAudioProcessor source;
    setPlain (source, "layer1.reverb.mix", 0.6f);
    const auto block = stateOf (source);

    QuendralAudioProcessor target;
    std::thread host ([&] { target.setStateInformation (block.getData(), (int) block.getSize()); });
    // After the join the call has returned, but no message has been dispatched yet, so the new
    // values still wait for the loop below.
    host.join();

    // Until the message thread applies it, the host gets back what it gave.
    EXPECT_EQ (stateOf (target), block);

    pumpUntil ([&] { return std::abs (plain (target, "layer1.reverb.mix") - 0.6f) < 1.0e-3f; });
    EXPECT_NEAR (plain (target, "layer1.reverb.mix"), 0.6f, 1.0e-3f);
}

TEST_F (PresetOperations, SaveAndLoadAPreset)
{
    QuendralAudioProcessor p;
    setPlain (p, "layer1.grain.size", 640.0f);
    // The .txt ending is replaced by .qdpreset on saving, and the preset takes its name from the
    // file.
    const auto file = folder.getChildFile ("My Sound.txt");
    ASSERT_TRUE (p.savePreset (file));

    const auto saved = folder.getChildFile ("My Sound.qdpreset");
    EXPECT_TRUE (saved.existsAsFile());
    EXPECT_EQ (p.getCurrentPresetName(), "My Sound");
    EXPECT_EQ (p.getStatusText(), "Saved preset: My Sound");

    QuendralAudioProcessor other;
    // These edits are not part of the saved sound, so loading has to overwrite them and drop the
    // history.
    setPlain (other, "layer1.filter.drive", 12.0f);
    other.undoManager.beginNewTransaction ("edit");
    setPlain (other, "layer1.delay.mix", 0.5f);
    ASSERT_TRUE (other.loadPreset (saved));
    EXPECT_EQ (soundOf (other), soundOf (p));
    EXPECT_EQ (other.getCurrentPresetName(), "My Sound");
    EXPECT_EQ (other.getCurrentPresetFile(), saved);
    EXPECT_EQ (other.getStatusText(), "Loaded preset: My Sound");
    EXPECT_FALSE (other.undoManager.canUndo());

    EXPECT_FALSE (other.loadPreset (folder.getChildFile ("missing.qdpreset")));
    EXPECT_TRUE (other.getStatusText().startsWith ("Preset load failed: "));
    EXPECT_EQ (other.getCurrentPresetName(), "My Sound");

    // A folder that cannot exist (its parent is a file) fails the save and names the failure.
    const auto blocker = folder.getChildFile ("blocker");
    blocker.replaceWithText ("x");
    EXPECT_FALSE (other.savePreset (blocker.getChildFile ("inside.qdpreset")));
    EXPECT_TRUE (other.getStatusText().startsWith ("Preset save failed: "));
}

TEST_F (PresetOperations, InitResetsEveryParameterAsOneUndoStep)
{
    QuendralAudioProcessor p;
    loadSample (p, sampleFile);
    setPlain (p, "layer1.filter.cutoff", 500.0f);
    setPlain (p, "mod.lfo2.rate", 7.0f);

    // With both flags set the sample stays and the reset is one undoable step; with both clear, at
    // the end of the test, the sample is dropped.
    p.loadInitPreset (true, true);
    EXPECT_EQ (p.undoManager.getUndoDescription(), "Init - keep sample");
    // The defaults come from a new processor, which lives until the end of this statement.
    const auto defaults = soundOf (*std::make_unique<QuendralAudioProcessor>());
    const auto reset = soundOf (p);
    for (size_t i = 0; i < defaults.size(); ++i)
        EXPECT_NEAR (reset[i], defaults[i], 1.0e-6f) << p.getParameters()[(int) i]->getName (64);
    EXPECT_EQ (p.getCurrentPresetName(), "Init");
    EXPECT_EQ (p.getCurrentPresetFile(), juce::File());
    EXPECT_EQ (p.getSampleFile(), sampleFile);
    EXPECT_EQ (p.getStatusText(), "Loaded Init preset; sample retained.");

    ASSERT_TRUE (p.undo());
    EXPECT_NEAR (plain (p, "layer1.filter.cutoff"), 500.0f, 0.5f);

    p.loadInitPreset (false, false);
    EXPECT_EQ (p.getStatusText(), "Loaded Init preset.");
    EXPECT_EQ (p.getSampleFile(), juce::File());
}

TEST_F (PresetOperations, AuditionCancelRestoresAndCommitKeeps)
{
    QuendralAudioProcessor p;
    setPlain (p, "layer1.filter.cutoff", 700.0f);
    const auto a = folder.getChildFile ("A.qdpreset"), b = folder.getChildFile ("B.qdpreset");
    ASSERT_TRUE (p.savePreset (a));
    setPlain (p, "layer1.filter.cutoff", 3000.0f);
    ASSERT_TRUE (p.savePreset (b));
    ASSERT_TRUE (p.loadPreset (a));
    const auto atStart = soundOf (p);

    // Without a begin nothing happens.
    p.commitPresetAudition();
    p.cancelPresetAudition();
    EXPECT_EQ (soundOf (p), atStart);

    p.beginPresetAudition();
    EXPECT_TRUE (p.isAuditioning());
    ASSERT_TRUE (p.loadPreset (b));
    // Two changes of preset follow one begin; a single cancel has to take back both and restore
    // sound, name and file.
    p.loadInitPreset (false, false);
    p.cancelPresetAudition();
    EXPECT_FALSE (p.isAuditioning());
    EXPECT_EQ (soundOf (p), atStart);
    EXPECT_EQ (p.getCurrentPresetName(), "A");
    EXPECT_EQ (p.getCurrentPresetFile(), a);

    p.beginPresetAudition();
    ASSERT_TRUE (p.loadPreset (b));
    p.commitPresetAudition();
    EXPECT_NEAR (plain (p, "layer1.filter.cutoff"), 3000.0f, 1.0f);
    EXPECT_FALSE (p.undoManager.canUndo());
}

TEST_F (PresetOperations, CollectSamplesCopiesOutsideSamplesIntoTheContentFolderOnce)
{
    QuendralAudioProcessor p;
    // The theme manager is shared between processors, so the setting is switched off again at the
    // end.
    p.theme->setCollectSamples (true);
    loadSample (p, sampleFile);

    // A different file of the same name is already there.
    const auto samples = Quendral::userSampleFolder();
    samples.createDirectory();
    // The name is taken by different content, so the copy becomes "tone (2).wav" instead of
    // replacing it.
    samples.getChildFile ("tone.wav").replaceWithText ("not this one");

    ASSERT_TRUE (p.savePreset (folder.getChildFile ("Collected.qdpreset")));
    const auto copy = samples.getChildFile ("tone (2).wav");
    EXPECT_TRUE (copy.existsAsFile());
    EXPECT_EQ (p.getSampleReference().absolutePath, copy.getFullPathName());

    // The sample reference now names the copy, which already lies in the content folder, so a
    // second save needs no "tone (3).wav".
    ASSERT_TRUE (p.savePreset (folder.getChildFile ("Collected.qdpreset")));
    EXPECT_FALSE (samples.getChildFile ("tone (3).wav").existsAsFile()); // reused, not copied again
    p.theme->setCollectSamples (false);
    // TearDown deletes only the fixture's own folder, so the content folder is cleared here.
    samples.deleteRecursively();
}
} // namespace
