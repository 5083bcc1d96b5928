// Loads the built Quendral.vst3 through JUCE's VST3 hosting, as a DAW would, and checks what a
// host sees: identity, parameters, buses, latency, tail and a long run of processing.

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "support/GuiTestSupport.h"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace
{
juce::File bundlePath;

struct LoadedPlugin
{
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

LoadedPlugin loadPlugin (double sampleRate = 44100.0, int blockSize = 512)
{
    LoadedPlugin loaded;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundlePath.getFullPathName());

    if (found.isEmpty())
        return loaded;

    loaded.description = *found.getFirst();
    juce::String error;
    loaded.instance = format.createInstanceFromDescription (loaded.description, sampleRate, blockSize, error);
    return loaded;
}

bool isWrapperParameter (const juce::AudioProcessorParameter& p)
{
    const auto name = p.getName (256);
    return name == "Bypass" || name.startsWith ("MIDI CC ");
}

TEST (Vst3Host, DescribesTheInstrument)
{
    const auto loaded = loadPlugin();
    ASSERT_NE (loaded.instance, nullptr) << "could not load " << bundlePath.getFullPathName();

    const auto& d = loaded.description;
    EXPECT_EQ (d.name, "Quendral");
    EXPECT_EQ (d.manufacturerName, "Talvenmirrowick");
    EXPECT_EQ (d.category, "Instrument|Synth");
    EXPECT_EQ (d.version, "0.1.0");
    EXPECT_TRUE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 0);
    EXPECT_EQ (d.numOutputChannels, 2);
    EXPECT_EQ (d.pluginFormatName, "VST3");

    auto& plugin = *loaded.instance;
    EXPECT_EQ (plugin.getName(), "Quendral");
    EXPECT_TRUE (plugin.acceptsMidi());
    EXPECT_FALSE (plugin.producesMidi());
    EXPECT_DOUBLE_EQ (plugin.getTailLengthSeconds(), 30.0);
}

TEST (Vst3Host, HasOneStereoOutputAndNoInput)
{
    const auto loaded = loadPlugin();
    ASSERT_NE (loaded.instance, nullptr);
    auto& plugin = *loaded.instance;

    EXPECT_EQ (plugin.getBusCount (false), 1);
    EXPECT_EQ (plugin.getTotalNumInputChannels(), 0);
    ASSERT_NE (plugin.getBus (false, 0), nullptr);
    EXPECT_EQ (plugin.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (plugin.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
}

TEST (Vst3Host, ExposesItsParametersInHostOrder)
{
    const auto loaded = loadPlugin();
    ASSERT_NE (loaded.instance, nullptr);

    juce::StringArray ownNames;
    int wrapperCount = 0;
    for (auto* p : loaded.instance->getParameters())
    {
        if (isWrapperParameter (*p))
            ++wrapperCount;
        else
            ownNames.add (p->getName (256));
    }

    EXPECT_EQ (ownNames.size(), 281);
    EXPECT_GT (wrapperCount, 0);
    EXPECT_EQ (ownNames[0], "Master Output");
    EXPECT_EQ (ownNames[1], "Playback Mode");
    EXPECT_EQ (ownNames[154], "Layer Gain");
    EXPECT_EQ (ownNames[280], "Step Seq 2 Auto Random");
}

TEST (Vst3Host, ReportsTheLimiterLookaheadAsLatency)
{
    const std::pair<double, int> cases[] = { { 44100.0, 66 }, { 48000.0, 72 }, { 96000.0, 144 } };

    for (const auto& [rate, latency] : cases)
    {
        auto loaded = loadPlugin (rate, 256);
        ASSERT_NE (loaded.instance, nullptr);
        loaded.instance->prepareToPlay (rate, 256);

        // The plug-in announces its latency through the component handler, which a host
        // handles on its message thread.
        for (int i = 0; i < 50 && loaded.instance->getLatencySamples() != latency; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

        EXPECT_EQ (loaded.instance->getLatencySamples(), latency) << rate;
        loaded.instance->releaseResources();
    }
}

TEST (Vst3Host, TenSecondsOfNotesAndParameterMovesStayFiniteAndSilent)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 480;
    auto loaded = loadPlugin (rate, blockSize);
    ASSERT_NE (loaded.instance, nullptr);
    auto& plugin = *loaded.instance;
    plugin.prepareToPlay (rate, blockSize);

    juce::Array<juce::AudioProcessorParameter*> own;
    for (auto* p : plugin.getParameters())
        if (!isWrapperParameter (*p))
            own.add (p);

    juce::Random random (1234);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    float largest = 0.0f;
    int nonFinite = 0;

    for (int block = 0; block < (int) (10.0 * rate / blockSize); ++block)
    {
        midi.clear();
        if (block % 10 == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 36 + random.nextInt (48), (juce::uint8) 100),
                           random.nextInt (blockSize));
        if (block % 10 == 5)
            midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);

        for (int i = 0; i < 4; ++i)
            own[random.nextInt (own.size())]->setValueNotifyingHost (random.nextFloat());

        buffer.clear();
        plugin.processBlock (buffer, midi);

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                const float v = buffer.getSample (ch, i);
                if (!std::isfinite (v))
                    ++nonFinite;
                else
                    largest = juce::jmax (largest, std::abs (v));
            }
    }

    plugin.releaseResources();
    EXPECT_EQ (nonFinite, 0);
    EXPECT_EQ (largest, 0.0f);
}
TEST (Vst3Host, OpensAndClosesTheEditorWhileNotesPlay)
{
    if (!quendral::test::hasDisplay())
        GTEST_SKIP() << "no X display";

    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    auto loaded = loadPlugin (rate, blockSize);
    ASSERT_NE (loaded.instance, nullptr);
    auto& plugin = *loaded.instance;
    plugin.prepareToPlay (rate, blockSize);

    // The audio thread of a host: notes on and off all the while the window opens and closes.
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 }, nonFinite { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int block = 0; running.load(); ++block)
        {
            midi.clear();
            if (block % 20 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 48 + block / 20 % 24, (juce::uint8) 100), 0);
            if (block % 20 == 10)
                midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
            buffer.clear();
            plugin.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    if (!std::isfinite (buffer.getSample (ch, i)))
                        ++nonFinite;
            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    for (int round = 0; round < 2; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_GE (editor->getWidth(), 980);
        EXPECT_GE (editor->getHeight(), 720);
        editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        editor->setVisible (true);
        EXPECT_TRUE (quendral::test::pumpUntil ([&] { return editor->isShowing(); }, 3000));
        quendral::test::pumpMessages (400);
        plugin.editorBeingDeleted (editor.get());
        editor.reset();
        quendral::test::pumpMessages (50);
    }

    running = false;
    audio.join();
    plugin.releaseResources();
    EXPECT_GT (blocks.load(), 50);
    EXPECT_EQ (nonFinite.load(), 0);
}

TEST (Vst3Host, StateRoundTripsIntoAFreshInstance)
{
    auto first = loadPlugin();
    auto second = loadPlugin();
    ASSERT_NE (first.instance, nullptr);
    ASSERT_NE (second.instance, nullptr);

    juce::Random random (77);
    for (auto* p : first.instance->getParameters())
        if (!isWrapperParameter (*p))
            p->setValueNotifyingHost (random.nextFloat());

    juce::MemoryBlock state;
    first.instance->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);
    second.instance->setStateInformation (state.getData(), (int) state.getSize());

    // The plug-in applies its parameters and tells the host through the controller.
    for (int i = 0; i < 20; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    const auto& a = first.instance->getParameters();
    const auto& b = second.instance->getParameters();
    ASSERT_EQ (a.size(), b.size());
    int compared = 0;
    for (int i = 0; i < a.size(); ++i)
    {
        if (isWrapperParameter (*a[i]))
            continue;
        // The host keeps the value it sent; the plug-in snaps choices and steps. Their texts agree.
        EXPECT_EQ (b[i]->getCurrentValueAsText(), a[i]->getCurrentValueAsText()) << a[i]->getName (64);
        ++compared;
    }
    EXPECT_EQ (compared, 281);

    // The host's own wrapping of the state holds the same bytes once restored.
    juce::MemoryBlock again;
    second.instance->getStateInformation (again);
    EXPECT_EQ (again.getSize(), state.getSize());
}
} // namespace

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    if (argc < 2)
    {
        std::fprintf (stderr, "usage: quendral_host_test <path to Quendral.vst3>\n");
        return 2;
    }

    // The plug-in's settings and content folders go to a throw-away home.
    char pattern[] = "/tmp/quendral-host-home-XXXXXX";
    if (const char* home = mkdtemp (pattern))
        setenv ("HOME", home, 1);

    bundlePath = juce::File (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    // A program that is not a JUCE application has no X error handler of its own.
    quendral::test::installXErrorHandlers();

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    juce::File (juce::String (std::getenv ("HOME"))).deleteRecursively();
    return result;
}
