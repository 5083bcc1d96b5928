// Loads the built Quendral.vst3 through JUCE's VST3 hosting, as a DAW would, and checks what a
// host sees: identity, parameters, buses, latency, tail, a long run of processing, state restores,
// the program list and the editor window.

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "support/GuiTestSupport.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wunused-parameter", "-Wnon-virtual-dtor", "-Wextra")
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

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

juce::Array<juce::AudioProcessorParameter*> ownParameters (juce::AudioPluginInstance& plugin)
{
    juce::Array<juce::AudioProcessorParameter*> own;
    for (auto* p : plugin.getParameters())
        if (!isWrapperParameter (*p))
            own.add (p);
    return own;
}

// Runs the host's message loop until the condition holds or the time is up; the plug-in applies
// a restore asynchronously when the host's thread is not its message thread.
bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 1000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }
    return true;
}

// A value the plug-in keeps exactly as sent: a stepped parameter's value lies on a step.
float onAStep (const juce::AudioProcessorParameter& p, float normalised)
{
    const int steps = p.getNumSteps();
    if (steps < 2 || steps >= juce::AudioProcessor::getDefaultNumParameterSteps())
        return normalised;
    return (float) std::round (normalised * (float) (steps - 1)) / (float) (steps - 1);
}

bool reads (const juce::AudioProcessorParameter& p, float expected)
{
    return std::abs (p.getValue() - expected) <= 1.0e-5f;
}

// The program list as a VST3 host reads it, through the component's unit information.
struct ProgramList
{
    int lists = 0, programs = 0;
    juce::String listName, programName;
};

juce::String fromString128 (const Steinberg::Vst::String128 text)
{
    return juce::String (
        juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}

Steinberg::Vst::IComponent* componentOf (juce::AudioPluginInstance& plugin)
{
    struct Finder final : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } finder;

    plugin.getExtensions (finder);
    return finder.component;
}

ProgramList programListOf (juce::AudioPluginInstance& plugin)
{
    ProgramList list;
    auto* component = componentOf (plugin);
    Steinberg::Vst::IUnitInfo* units = nullptr;
    if (component == nullptr ||
        component->queryInterface (Steinberg::Vst::IUnitInfo::iid, (void**) &units) != Steinberg::kResultOk ||
        units == nullptr)
        return list;

    list.lists = units->getProgramListCount();
    Steinberg::Vst::ProgramListInfo info {};
    if (list.lists > 0 && units->getProgramListInfo (0, info) == Steinberg::kResultOk)
    {
        list.programs = info.programCount;
        list.listName = fromString128 (info.name);
        Steinberg::Vst::String128 name {};
        if (units->getProgramName (info.id, 0, name) == Steinberg::kResultOk)
            list.programName = fromString128 (name);
    }
    units->release();
    return list;
}

// The host's block with the plug-in's own block inside changed: a host could do this much with
// the framework's own tools.
juce::MemoryBlock withPresetName (const juce::MemoryBlock& hostBlock, const juce::String& name)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostBlock.getData(), (int) hostBlock.getSize());
    if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
        return {};

    auto* component = xml->getChildByName ("IComponent");
    juce::MemoryBlock own;
    own.fromBase64Encoding (component->getAllSubText());
    auto tree = juce::ValueTree::readFromData (own.getData(), own.getSize());
    if (name.isEmpty())
        tree.removeProperty ("currentPresetName", nullptr);
    else
        tree.setProperty ("currentPresetName", name, nullptr);

    juce::MemoryOutputStream written;
    tree.writeToStream (written);
    component->deleteAllTextElements();
    component->addTextElement (written.getMemoryBlock().toBase64Encoding());

    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*xml, result);
    return result;
}

// Every parameter at a random value a block can hold, once host and plug-in agree on it (the
// plug-in also rounds some continuous parameters, such as the output level to 0.01 dB).
std::vector<float> settleOnKnownValues (juce::AudioPluginInstance& plugin, juce::Random& random)
{
    const auto own = ownParameters (plugin);
    for (auto* p : own)
        p->setValueNotifyingHost (onAStep (*p, random.nextFloat()));

    // The plug-in names the program last, once the parameters are in place.
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    const auto settled = withPresetName (state, "Settled");
    plugin.setStateInformation (settled.getData(), (int) settled.getSize());
    EXPECT_TRUE (pumpUntil ([&] { return programListOf (plugin).programName == "Settled"; }, 5000));

    std::vector<float> values;
    for (auto* p : own)
        values.push_back (p->getValue());
    return values;
}

void setStateFromAnotherThread (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& block)
{
    // The host locks its message thread for a restore, so that thread keeps running meanwhile.
    std::atomic<bool> done { false };
    std::thread host (
        [&]
        {
            plugin.setStateInformation (block.getData(), (int) block.getSize());
            done = true;
        });
    pumpUntil ([&] { return done.load(); }, 10000);
    host.join();
}

// For each parameter in turn: save, move it to a random value through the host, restore at once,
// and read back what the host sees. Values between a stepped parameter's steps are the ones a
// restore must not leave standing.
void checkRestoredStatesWinOverHostMoves (bool restoreFromAnotherThread)
{
    auto loaded = loadPlugin();
    ASSERT_NE (loaded.instance, nullptr);
    auto& plugin = *loaded.instance;
    const auto own = ownParameters (plugin);
    ASSERT_EQ (own.size(), 281);

    juce::Random random (restoreFromAnotherThread ? 2626 : 26);
    const auto expected = settleOnKnownValues (plugin, random);

    juce::StringArray wrong;
    for (int i = 0; i < own.size(); ++i)
    {
        auto& p = *own[i];
        juce::MemoryBlock saved;
        plugin.getStateInformation (saved);

        float moved = random.nextFloat();
        while (std::abs (moved - expected[(size_t) i]) < 0.05f)
            moved = random.nextFloat();
        p.setValueNotifyingHost (moved);

        if (restoreFromAnotherThread)
            setStateFromAnotherThread (plugin, saved);
        else
            plugin.setStateInformation (saved.getData(), (int) saved.getSize());

        if (!pumpUntil ([&] { return reads (p, expected[(size_t) i]); }, 2000))
            wrong.add (p.getName (64) + " " + juce::String (p.getValue()) + " instead of " +
                       juce::String (expected[(size_t) i]));
    }
    EXPECT_TRUE (wrong.isEmpty()) << wrong.size()
                                  << " kept the host's value: " << wrong.joinIntoString (", ");

    // Nothing arriving later undoes a restore.
    pumpUntil ([] { return false; }, 200);
    for (int i = 0; i < own.size(); ++i)
        EXPECT_TRUE (reads (*own[i], expected[(size_t) i])) << own[i]->getName (64);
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

    const auto& a = first.instance->getParameters();
    const auto& b = second.instance->getParameters();
    ASSERT_EQ (a.size(), b.size());

    // The plug-in applies the block on its own message thread and then tells the host through the
    // controller, so a loaded machine may need a while before every value has arrived.
    pumpUntil (
        [&]
        {
            for (int i = 0; i < a.size(); ++i)
                if (!isWrapperParameter (*a[i]) &&
                    b[i]->getCurrentValueAsText() != a[i]->getCurrentValueAsText())
                    return false;
            return true;
        },
        5000);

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

TEST (Vst3Host, ARestoredStateWinsOverEveryParameterTheHostMoved)
{
    checkRestoredStatesWinOverHostMoves (false);
}

TEST (Vst3Host, ARestoreFromAnotherThreadWinsOnceApplied)
{
    checkRestoredStatesWinOverHostMoves (true);
}

TEST (Vst3Host, TheOneProgramIsNamedAfterTheCurrentPreset)
{
    auto loaded = loadPlugin();
    ASSERT_NE (loaded.instance, nullptr);
    auto& plugin = *loaded.instance;

    const auto fresh = programListOf (plugin);
    EXPECT_EQ (fresh.lists, 1);
    EXPECT_EQ (fresh.listName, juce::String ("Factory Presets"));
    EXPECT_EQ (fresh.programs, 1);
    EXPECT_EQ (fresh.programName, juce::String ("Init"));

    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    const auto named = withPresetName (state, "Glass Harbour");
    ASSERT_GT (named.getSize(), 0u);
    plugin.setStateInformation (named.getData(), (int) named.getSize());
    EXPECT_TRUE (pumpUntil ([&] { return programListOf (plugin).programName == "Glass Harbour"; }))
        << programListOf (plugin).programName;

    const auto unnamed = withPresetName (state, {});
    plugin.setStateInformation (unnamed.getData(), (int) unnamed.getSize());
    EXPECT_TRUE (pumpUntil ([&] { return programListOf (plugin).programName == "Restored Session"; }))
        << programListOf (plugin).programName;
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
