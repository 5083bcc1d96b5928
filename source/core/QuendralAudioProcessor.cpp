/*
 * Turns incoming MIDI and host transport into sound, and keeps the presets, session state and
 * chosen files behind it. Each host block is cut into sub-blocks, and renderBlock sends each one
 * through the MIDI manager, preview note, sound layer, output gain and limiter. Names, file
 * references and status text are shared under stateLock, and its holders copy or assign quickly
 * while slow file work runs outside it. State restores belong on the message thread, so other
 * threads leave their bytes in pendingRestore for it. Sample loading finishes later through
 * onSampleLoaded.
 */
#include "core/QuendralAudioProcessor.h"

#include "editor/QuendralAudioProcessorEditor.h"

#include "core/ContentFiles.h"
#include "core/ParameterLayout.h"
#include "core/StateBlockReader.h"
#include "core/StateTree.h"
#include "core/SubBlocks.h"

#include <cmath>
#include <mutex>

namespace
{
constexpr auto productName = "Quendral";

// Built from explicit UTF-8 bytes because a plain char literal given to juce::String is meant to
// hold ASCII only.
const juce::String ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");
const juce::String bullet = juce::String::fromUTF8 ("\xe2\x80\xa2");

// Clearing a sample as an undoable step; undo loads it again from the reference it had.
class ClearSampleAction final : public juce::UndoableAction
{
public:
    ClearSampleAction (QuendralAudioProcessor& p, Quendral::AssetReference previous)
        : processor (p), reference (std::move (previous))
    {
    }

    // Runs for the first clear and again on redo, so it clears whatever sample is loaded at that
    // moment.
    bool perform() override
    {
        processor.clearSample();
        return true;
    }

    // True means that the restore was started: the sample itself arrives later through
    // onSampleLoaded. If its file has gone, restoreSampleReference keeps the reference and reports
    // it as missing.
    bool undo() override
    {
        processor.restoreSampleReference (reference);
        return true;
    }

private:
    QuendralAudioProcessor& processor;
    const Quendral::AssetReference reference;
};

// Builds the status line for a loaded sample. For example, 96000 frames at 48000 Hz in two
// channels of 24 bits read "48.0 kHz", "Stereo", "24-bit" and "2.0 s" after the file name. A
// sample rate of zero gives 0.0 s instead of a division by zero, and any channel count other than
// one reads as stereo.
juce::String describeSample (const Quendral::SampleData& sample)
{
    const auto seconds = sample.sampleRate > 0.0 ? (double) sample.lengthInSamples / sample.sampleRate : 0.0;
    const auto separator = "  " + bullet + "  ";

    return sample.fileName + separator + juce::String (sample.sampleRate / 1000.0, 1) + " kHz" + separator +
           (sample.numChannels == 1 ? "Mono" : "Stereo") + separator + juce::String (sample.bitsPerSample) +
           "-bit" + separator + juce::String (seconds, 1) + " s";
}

// A missing file is named by its stored file name, or by its catalogue id when it has none.
juce::String nameOfMissing (const Quendral::AssetReference& ref)
{
    return ref.fileName.isNotEmpty() ? ref.fileName : ref.contentId;
}

// Keeps a reference's relative paths when the file lies outside the content root.
void keepRelativePaths (Quendral::AssetReference& made, const Quendral::AssetReference& request)
{
    // Each path is filled in separately and only when empty, so a path worked out from the actual
    // file wins over the one stored in the request.
    if (made.factoryRelativePath.isEmpty())
        made.factoryRelativePath = request.factoryRelativePath;
    if (made.userRelativePath.isEmpty())
        made.userRelativePath = request.userRelativePath;
}

// Impulse responses are analysed in blocks of this many frames.
constexpr int analysisBlockFrames = 32768;

// No impulse response is this long; a header claiming more is damaged, and reading it all
// would stall the message thread.
constexpr juce::int64 maxAnalysedFrames = juce::int64 (1) << 26;
} // namespace

//==============================================================================
QuendralAudioProcessor::QuendralAudioProcessor()
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, &undoManager, "QUENDRAL_STATE", Quendral::ParameterLayout::createLayout()),
      midiManager (*this, undoManager, productName, productName),
      updateService (productName, productName, productName), theme (QuenTheme::Manager::getShared())
{
    // Reserved before any block so that a host calling process before prepare cannot make it allocate.
    midiScratch.ensureSize (16384);
    // The pointer is looked up once here so that later reads need no search by name. It is null
    // for an unknown id, which prepareToPlay allows for.
    outputGainParameter = parameters.getRawParameterValue ("global.outputGain");

    // Only the first processor of a process installs; later ones wait until it has finished.
    static std::once_flag factoryInstallOnce;
    std::call_once (factoryInstallOnce, [] { Quendral::installFactoryPresets(); });

    // Taken before any preset or session can change a value. restoreState and loadPreset both
    // build on this copy, so it must stay unmodified.
    defaultState = parameters.copyState();
}

QuendralAudioProcessor::~QuendralAudioProcessor() = default;

//==============================================================================
void QuendralAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    sampleSlot.prepare (sampleRate, maximumExpectedSamplesPerBlock, 2);

    // The stage starts at the current gain; without the parameter it starts at 0.
    outputStage.prepare (sampleRate, outputGainParameter != nullptr ? outputGainParameter->load() : 0.0f);

    // The limiter is prepared before its look-ahead is read, and that delay is reported so that
    // the host can line this plugin up with other tracks.
    outputLimiter.prepare (sampleRate);
    setLatencySamples (outputLimiter.getLookaheadSamples());

    bandMeters.prepare (sampleRate);
    transport.prepare (maximumExpectedSamplesPerBlock);

    // Zero marks "not prepared yet" for renderBlock and processBlock, so a host announcing a block
    // size of 0 still gets 1 here.
    subBlockSize = juce::jmax (1, maximumExpectedSamplesPerBlock);
    midiScratch.ensureSize (16384);
}

void QuendralAudioProcessor::releaseResources()
{
    sampleSlot.reset();
    outputLimiter.reset();
    transport.reset();
    outputStage.reset();
}

//==============================================================================
void QuendralAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // A host may send more frames than it announced, so the block is handled in pieces that fit
    // the prepared buffers. With pieces of 512 in a block of 1024, the second call has start =
    // 512.
    Quendral::forEachSubBlock (
        buffer, midi, midiScratch, subBlockSize,
        [this] (juce::AudioBuffer<float>& subBlock, juce::MidiBuffer& subMidi, int start)
        {
            // A piece that doesn't start at 0 belongs to the same host block as the one before it.
            // The transport has to know this before renderBlock calls begin, or the play head's
            // unchanged position could look like a new one.
            if (start > 0)
                transport.continueHostBlock();

            renderBlock (subBlock, subMidi);
        });

    // Needed only when the block was longer than one piece; the transport then gets the length of
    // the whole host block rather than that of the last piece.
    if (subBlockSize > 0 && buffer.getNumSamples() > subBlockSize)
        transport.finishSplitHostBlock (buffer.getNumSamples());

    // Nothing is sent on to the host: neither the events it delivered nor the injected preview
    // notes.
    midi.clear();
}

// Renders one sub-block in place. The order matters: MIDI is settled before the sound layer reads
// it, and gain comes before the limiter so that the limiter acts on the final level.
void QuendralAudioProcessor::renderBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Flushes denormal numbers to zero until the function returns; decaying tails would otherwise
    // drift into them and slow the processor down badly.
    const juce::ScopedNoDenormals noDenormals;

    // The preview note has to see the events as the MIDI manager leaves them, and must add its own
    // before the sound layer runs so that they sound in this sub-block. Relaxed order is enough
    // for the request flag, as it guards no other data.
    midiManager.processMidi (midi);
    previewNote.process (midi, previewNoteRequested.load (std::memory_order_relaxed));

    // Host input never reaches the output.
    buffer.clear();

    // Stays empty when there is no play head or when it has no position to give, so
    // transport.begin must cope with an empty value.
    juce::Optional<juce::AudioPlayHead::PositionInfo> position;
    if (auto* playHead = getPlayHead())
        position = playHead->getPosition();

    // One step feeds several stages: the tempo and stop are handled here, restart goes to the
    // sound layer and jump to the output stage. Each begin is matched by the end at the bottom, so
    // don't return in between.
    const auto step = transport.begin (position, buffer.getNumSamples());
    // A host that gives no tempo leaves bpm at its last value, which the sound layer goes on
    // using.
    if (step.tempo.hasValue())
        bpm.store (*step.tempo, std::memory_order_relaxed);
    // Done before rendering, so the sub-block in which the transport stops already runs with the
    // reset engine.
    if (step.stopped)
        sampleSlot.resetSpectralEngine();

    // Gathered once per sub-block, so the sound layer and the output gain work from the same set
    // of values.
    const Quendral::LayerParams params = Quendral::makeLayerParams (layerParamSource);

    // Passed on every time, because a host can switch between live playback and offline rendering
    // between blocks.
    sampleSlot.setNonRealtime (isNonRealtime());

    // Before the first prepare the layer has no buffers to render into.
    if (subBlockSize > 0)
        sampleSlot.process (buffer, midi, params, bpm.load (std::memory_order_relaxed), step.restart);

    // Must follow sampleSlot.process, as a new sample may become current there. If the address
    // changes from A to B, the preview note marks itself for a retrigger, and the next sub-block
    // sends note-off and note-on. The address is only compared, never read through, so no
    // ownership is kept.
    if (previewNote.isActive())
        previewNote.noteCurrentSample (sampleSlot.getCurrentSample().get());

    outputStage.process (buffer, params.masterGainDb, step.jump);
    outputLimiter.process (buffer);

    // The meters run after the limiter and therefore measure what is heard. With the mode off this
    // work is skipped and the two peaks aren't updated here.
    if (discoMode.load (std::memory_order_relaxed) && buffer.getNumChannels() > 0)
    {
        bandMeters.process (buffer);
        lowBandPeak.store (bandMeters.getLowPeak(), std::memory_order_relaxed);
        highBandPeak.store (bandMeters.getHighPeak(), std::memory_order_relaxed);
    }

    transport.end();
}

//==============================================================================
juce::AudioProcessorEditor* QuendralAudioProcessor::createEditor()
{
    return new QuendralAudioProcessorEditor (*this);
}

// Hands the host either the bytes of a restore still waiting or a fresh snapshot of parameters,
// names, references, window size, colours and mappings. The two locks are taken one after the
// other, never nested.
void QuendralAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // A restore that a host asked for off the message thread and that has not been applied yet
    // is what the host must get back.
    {
        const juce::ScopedLock lock (pendingRestoreLock);
        // applyPendingRestore leaves this buffer empty when it takes the bytes, so a size above
        // zero means that a restore is still waiting.
        if (pendingRestore.getSize() > 0)
        {
            destData = pendingRestore;
            return;
        }
    }

    Quendral::SessionProperties session;
    {
        // The name and both references are copied under one lock so that the saved session can't
        // mix an old name with new files.
        const juce::ScopedLock lock (stateLock);
        session.presetName = currentPresetName;
        session.sample = sampleReference;
        session.impulseResponse = impulseResponseReference;
    }
    session.editorSize = { editorWidth, editorHeight };
    session.colourText = QuenTheme::recallCapture();
    session.midiMappings = midiManager.copyStateForSave();

    destData = Quendral::writeStateBlock (Quendral::makeStateBlockTree (parameters.copyState(), session));
}

void QuendralAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    // Waiting here for a message posted to this same thread would hold up the very message being
    // waited for, so the restore runs directly.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        restoreState (data, sizeInBytes);
        return;
    }

    // Hosts may restore from their own thread. The restore touches the value trees, the MIDI
    // manager and the file references, all message-thread things, so it is handed there.
    {
        // A second restore that arrives before the first was applied replaces its bytes. The
        // newest state wins, and the extra callback then finds the buffer empty and does nothing.
        const juce::ScopedLock lock (pendingRestoreLock);
        pendingRestore.replaceAll (data, (size_t) sizeInBytes);
    }

    // The host reads the parameters back as soon as this returns (JUCE's VST3 controller copies
    // them right away, and a copy taken half-way through the restore writes stale values back over
    // it), so the hand-off is waited for. The wait is bounded: a host that blocks the message
    // thread meanwhile only gets the restore later, never a deadlock.
    auto applied = std::make_shared<juce::WaitableEvent>();
    // The processor may be deleted before the message runs, hence the weak reference. The event is
    // shared because this function may time out and return first. It is signalled even when the
    // processor has gone, so that no waiter is left hanging.
    const auto posted = juce::MessageManager::callAsync (
        [weak = juce::WeakReference<QuendralAudioProcessor> (this), applied]
        {
            if (auto* self = weak.get())
                self->applyPendingRestore();
            applied->signal();
        });

    // If posting failed nobody would signal the event, so there is no wait. The bytes stay in
    // pendingRestore, and getStateInformation keeps returning them.
    if (posted)
        applied->wait (restoreHandOffWaitMs);
}

// Takes the bytes out under the lock and restores after releasing it, so a host thread that wants
// to store newer bytes or read the state isn't held up by a long restore.
void QuendralAudioProcessor::applyPendingRestore()
{
    juce::MemoryBlock bytes;
    {
        const juce::ScopedLock lock (pendingRestoreLock);
        bytes.swapWith (pendingRestore);
    }

    if (bytes.getSize() > 0)
        restoreState (bytes.getData(), (int) bytes.getSize());
}

// Applies a state block to the whole processor. The block is read completely before anything is
// changed, so a false result leaves the current state as it was. True doesn't mean that the sample
// is back, since its loading goes on in the background.
bool QuendralAudioProcessor::restoreState (const void* data, int sizeInBytes)
{
    Quendral::RestoredSession session;
    // The size is limited to zero or more because a negative int cast to size_t would become a
    // huge length.
    if (!Quendral::readStateBlock (data, (size_t) juce::jmax (0, sizeInBytes), defaultState,
                                   { editorWidth, editorHeight }, session))
        return false;

    editorWidth = session.editorSize.width;
    editorHeight = session.editorSize.height;

    Quendral::replaceParameterState (parameters, session.parameters);
    midiManager.restoreFromState (session.tree, false);
    QuenTheme::recallApply (session.colourText);

    {
        // The session holds a preset name but no preset file, so the file is emptied.
        // cancelPresetAudition relies on this order and puts its remembered file back afterwards.
        const juce::ScopedLock lock (stateLock);
        currentPresetName = session.presetName;
        currentPresetFile = juce::File();
    }
    announceProgramName();

    // The files come last, the sample before the impulse response. Both write the status text, so
    // what the impulse response reports shows until the sample has finished loading.
    restoreSampleReference (session.sample);
    restoreImpulseResponseReference (session.impulseResponse);
    return true;
}

//==============================================================================
std::vector<Quendral::PresetEntry> QuendralAudioProcessor::listPresets() const
{
    Quendral::ContentLibrary::ensureFolders();
    return presetLibrary.listPresets();
}

// Saves the current sound and adopts the file as the current preset. If the write fails, the
// current preset name and file stay as they were and only the status text tells of it.
bool QuendralAudioProcessor::savePreset (const juce::File& file)
{
    Quendral::AssetReference sample, impulseResponse;
    {
        // Working on copies lets the hashing, copying and writing below run without holding
        // stateLock.
        const juce::ScopedLock lock (stateLock);
        sample = sampleReference;
        impulseResponse = impulseResponseReference;
    }

    if (theme->getCollectSamples())
    {
        const auto collected = collectSampleIntoContent (sample);
        // collectSampleIntoContent returns its argument unchanged when there is nothing to collect
        // or the copy fails, so a different path is the sign that a copy in the content folder is
        // now in use. The processor's own reference follows it, and later session saves then name
        // that copy.
        if (collected.absolutePath != sample.absolutePath)
        {
            sample = collected;
            const juce::ScopedLock lock (stateLock);
            sampleReference = collected;
        }
    }

    // The preset's name comes from the final target, so the stored name and the file name agree.
    const auto target = Quendral::PresetLibrary::withPresetExtension (file);
    const auto name = target.getFileNameWithoutExtension();

    // One complete write: the mappings and colours go in with the rest, so a failure never leaves
    // half a preset behind.
    const auto result = presetLibrary.save (target, name, parameters, sample, impulseResponse,
                                            midiManager.copyStateForSave(), QuenTheme::recallCapture());
    if (result.failed())
    {
        setStatusText ("Preset save failed: " + result.getErrorMessage());
        return false;
    }

    {
        const juce::ScopedLock lock (stateLock);
        currentPresetFile = target;
        currentPresetName = name;
        statusText = "Saved preset: " + name;
    }
    announceProgramName();
    sendChangeMessage();
    return true;
}

// Copies a sample from outside the content folder into the user sample folder and returns a
// reference to the copy. In every case where that isn't possible or needed, the given reference
// comes back unchanged, so collecting never stops a preset from being saved.
Quendral::AssetReference
QuendralAudioProcessor::collectSampleIntoContent (const Quendral::AssetReference& reference)
{
    if (reference.isEmpty())
        return reference;

    const auto source = contentLibrary.resolve (reference);
    const auto root = Quendral::contentRootFolder();
    // The separator after the root matters: without it, "/Music/Content2/a.wav" would count as
    // inside "/Music/Content". Lower case is used on both sides so that a difference in case alone
    // doesn't lead to a needless copy.
    const bool insideContent = source.getFullPathName().toLowerCase().startsWith (
        root.getFullPathName().toLowerCase() + juce::File::getSeparatorString());

    if (!source.existsAsFile() || insideContent)
        return reference;

    const auto samples = Quendral::userSampleFolder();
    if (!samples.createDirectory())
        return reference;

    // A stored digest saves reading the whole file again.
    const auto digest = reference.sha256.isNotEmpty() ? reference.sha256 : Quendral::sha256OfFile (source);
    auto target = samples.getChildFile (source.getFileName());

    // Looks for an identical copy or a free name. If "kick.wav" exists with other content, "kick
    // (2).wav" is tried, then "kick (3).wav". Sizes are compared first because hashing a file is
    // far slower, and a match is reused instead of copied again.
    for (int n = 2; target.existsAsFile(); ++n)
    {
        if (target.getSize() == source.getSize() && Quendral::sha256OfFile (target).equalsIgnoreCase (digest))
            return Quendral::AssetReference::fromFile (target, Quendral::AssetReference::Kind::sample,
                                                       reference.contentId, digest);

        target = samples.getChildFile (source.getFileNameWithoutExtension() + " (" + juce::String (n) + ")" +
                                       source.getFileExtension());
    }

    if (!source.copyFileTo (target))
        return reference;

    return Quendral::AssetReference::fromFile (target, Quendral::AssetReference::Kind::sample,
                                               reference.contentId, digest);
}

// Reads the preset file completely into data before touching the processor, so a file that fails
// to load leaves the current sound alone.
bool QuendralAudioProcessor::loadPreset (const juce::File& file)
{
    Quendral::PresetData data;
    const auto result = presetLibrary.load (file, data);
    if (result.failed())
    {
        setStatusText ("Preset load failed: " + result.getErrorMessage());
        return false;
    }

    // Value trees share their content when assigned, so a deep copy is stripped here. data.state
    // must keep its session properties, because the mappings and colours are read from it just
    // below.
    auto loaded = Quendral::stripSessionProperties (data.state.createCopy());
    // The base of the merge is defaultState, not the live values, so the merged result doesn't
    // depend on which preset was loaded before.
    Quendral::replaceParameterState (parameters, Quendral::mergeParameterState (defaultState, loaded));
    midiManager.restoreFromState (data.state, true);
    QuenTheme::recallApply (data.state.getProperty (Quendral::StateIds::uiColours).toString());

    {
        const juce::ScopedLock lock (stateLock);
        currentPresetFile = file;
        currentPresetName = data.name;
    }
    announceProgramName();

    restoreSampleReference (data.sample);
    restoreImpulseResponseReference (data.impulseResponse);

    // With a sample, restoreSampleReference has already set a loading or missing message, which
    // this text would hide.
    if (data.sample.isEmpty())
        setStatusText ("Loaded preset: " + data.name);

    sendChangeMessage();
    return true;
}

// Sets the listed parameters to their defaults and removes the impulse response, and the sample
// too unless it is kept. Only the parameter changes can enter the undo transaction: the sample,
// impulse response and preset name are changed directly and don't come back with undo.
void QuendralAudioProcessor::loadInitPreset (bool keepSample, bool undoable)
{
    if (undoable)
    {
        parameters.copyState(); // earlier changes stay in their own transaction
        undoManager.beginNewTransaction (keepSample ? "Init - keep sample" : "Init");
    }

    for (auto* id : Quendral::ParameterLayout::allParameterIds)
        if (auto* parameter = parameters.getParameter (id))
            Quendral::Randomiser::setParameterBlended (parameters, id, parameter->getDefaultValue());

    // The copy is thrown away; the call is made because it flushes waiting parameter values into
    // the value tree. They are then recorded in the "Init" transaction instead of in whichever one
    // is open later.
    if (undoable)
        parameters.copyState();

    // clearSample also empties the status text, so it has to run before the Init message is set
    // below.
    if (!keepSample)
        clearSample();

    sampleSlot.clearImpulseResponse();

    {
        const juce::ScopedLock lock (stateLock);
        currentPresetFile = juce::File();
        currentPresetName = "Init";
        impulseResponseReference = {};
        impulseResponseFile = juce::File();
        statusText = keepSample ? "Loaded Init preset; sample retained." : "Loaded Init preset.";
    }
    announceProgramName();
    sendChangeMessage();
}

// Remembers everything cancelPresetAudition needs to go back. The preset file is kept separately
// because the state block doesn't carry it. A second call during an audition replaces the snapshot
// with the auditioned state, so call it once, before the first preset is tried.
void QuendralAudioProcessor::beginPresetAudition()
{
    auditionState.snapshot.reset();
    getStateInformation (auditionState.snapshot);
    {
        const juce::ScopedLock lock (stateLock);
        auditionState.presetFile = currentPresetFile;
    }
    auditionState.active = true;
    undoManager.beginNewTransaction ("Preset audition");
}

// Keeps what is loaded now and drops the way back. The entire undo history goes, including steps
// from before the audition.
void QuendralAudioProcessor::commitPresetAudition()
{
    if (!auditionState.active)
        return;

    auditionState.active = false;
    auditionState.snapshot.reset();
    undoManager.clearUndoHistory();
}

void QuendralAudioProcessor::cancelPresetAudition()
{
    if (!auditionState.active)
        return;

    // The snapshot is released only after restoreState has read from it, and the file is put back
    // after the restore because restoreState empties it.
    auditionState.active = false;
    if (auditionState.snapshot.getSize() > 0)
        restoreState (auditionState.snapshot.getData(), (int) auditionState.snapshot.getSize());

    auditionState.snapshot.reset();
    {
        const juce::ScopedLock lock (stateLock);
        currentPresetFile = auditionState.presetFile;
    }
    sendChangeMessage();
}

bool QuendralAudioProcessor::isAuditioning() const noexcept
{
    return auditionState.active;
}

const juce::String QuendralAudioProcessor::getProgramName (int index)
{
    return index == 0 ? getCurrentPresetName() : juce::String();
}

// Tells the host about a new preset name, but only when it differs from the last one announced;
// loading the same preset twice notifies once. Call it after currentPresetName is set and
// stateLock released, as the host may call back in response.
void QuendralAudioProcessor::announceProgramName()
{
    const auto name = getCurrentPresetName();
    if (name == announcedProgramName)
        return;

    announcedProgramName = name;
    updateHostDisplay (ChangeDetails().withProgramChanged (true));
}

// Accepts a stereo output with no main input, as an instrument needs; every other layout is
// refused.
bool QuendralAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo() &&
           layouts.getMainInputChannelSet().isDisabled();
}

//==============================================================================
juce::String QuendralAudioProcessor::getStatusText() const
{
    const juce::ScopedLock lock (stateLock);
    auto text = statusText;

    // The stored text is written when loading starts and stays that way, so the outcome is filled
    // in here on each read: "Loading convolution IR: Hall" is returned as "Loaded convolution IR:
    // Hall" once ready. The phrase must match the one written by loadImpulseResponseFile.
    if (text.contains ("Loading convolution IR"))
    {
        if (sampleSlot.isImpulseResponseReady())
            text = text.replace ("Loading convolution IR", "Loaded convolution IR");
        else if (sampleSlot.hasImpulseResponseFailed())
            text =
                sampleSlot.getImpulseResponseError(); // a background load that failed never reads as loading
    }

    return text;
}

// The lock is released before listeners are told, since they will usually read the text back
// through getStatusText.
void QuendralAudioProcessor::setStatusText (const juce::String& text)
{
    {
        const juce::ScopedLock lock (stateLock);
        statusText = text;
    }
    sendChangeMessage();
}

// Like the getters below, returns a copy made under the lock, so the caller can keep it while
// another thread changes the original.
juce::String QuendralAudioProcessor::getCurrentPresetName() const
{
    const juce::ScopedLock lock (stateLock);
    return currentPresetName;
}

juce::File QuendralAudioProcessor::getCurrentPresetFile() const
{
    const juce::ScopedLock lock (stateLock);
    return currentPresetFile;
}

juce::File QuendralAudioProcessor::getSampleFile() const
{
    const juce::ScopedLock lock (stateLock);
    return sampleFile;
}

juce::File QuendralAudioProcessor::getImpulseResponseFile() const
{
    const juce::ScopedLock lock (stateLock);
    return impulseResponseFile;
}

juce::String QuendralAudioProcessor::getImpulseResponseContentId() const
{
    const juce::ScopedLock lock (stateLock);
    return impulseResponseReference.contentId;
}

juce::String QuendralAudioProcessor::getImpulseResponseDisplayName() const
{
    const juce::ScopedLock lock (stateLock);

    // The catalogue comes first, so a factory response keeps its name even when its file is
    // missing: the reference is still held although impulseResponseFile is empty.
    if (const auto* entry = Quendral::findFactoryImpulseResponse (impulseResponseReference.contentId))
        return entry->name;

    if (Quendral::isRegularFile (impulseResponseFile))
        return impulseResponseFile.getFileNameWithoutExtension();

    return "No IR loaded";
}

Quendral::AssetReference QuendralAudioProcessor::getSampleReference() const
{
    const juce::ScopedLock lock (stateLock);
    return sampleReference;
}

Quendral::AssetReference QuendralAudioProcessor::getImpulseResponseReference() const
{
    const juce::ScopedLock lock (stateLock);
    return impulseResponseReference;
}

const std::vector<Quendral::FactoryImpulseResponse>&
QuendralAudioProcessor::getFactoryImpulseResponses() const
{
    return Quendral::factoryImpulseResponses();
}

juce::File QuendralAudioProcessor::getUserPresetFolder() const
{
    Quendral::ContentLibrary::ensureFolders();
    return contentLibrary.getUserPresetFolder();
}

juce::File QuendralAudioProcessor::getSampleBrowseFolder() const
{
    Quendral::ContentLibrary::ensureFolders();

    const juce::ScopedLock lock (stateLock);
    // The remembered folder is checked again at each use because it may have been deleted or its
    // drive removed since.
    return lastSampleFolder.isDirectory() ? lastSampleFolder : contentLibrary.getUserSampleFolder();
}

void QuendralAudioProcessor::setLastSampleFolder (const juce::File& folder)
{
    if (!folder.isDirectory())
        return;

    const juce::ScopedLock lock (stateLock);
    lastSampleFolder = folder;
}

bool QuendralAudioProcessor::undo()
{
    return undoManager.canUndo() && undoManager.undo();
}

bool QuendralAudioProcessor::redo()
{
    return undoManager.canRedo() && undoManager.redo();
}

void QuendralAudioProcessor::setEditorSize (int width, int height)
{
    // The editor's size is limited before it is stored, so the session and the size file get the
    // limited values.
    const auto size = Quendral::EditorSize { width, height }.clamped();
    editorWidth = size.width;
    editorHeight = size.height;
}

void QuendralAudioProcessor::restoreEditorSize()
{
    const auto size = Quendral::readEditorSizeFile (productName, { editorWidth, editorHeight });
    editorWidth = size.width;
    editorHeight = size.height;
}

void QuendralAudioProcessor::saveEditorSize() const
{
    Quendral::writeEditorSizeFile (productName, { editorWidth, editorHeight });
}

//==============================================================================
void QuendralAudioProcessor::loadSampleAsync (const juce::File& file, const Quendral::AssetReference& request)
{
    // The flag and the status are set before the loader starts, so a quick completion can't be
    // overwritten by "Loading". The previous sample stays in the slot until the new one arrives.
    sampleLoading = true;
    {
        const juce::ScopedLock lock (stateLock);
        statusText = "Loading " + file.getFileName() + ellipsis;
    }
    sendChangeMessage();

    // Travels with the callback, so the completion knows which file and reference it belongs to.
    SampleLoadRequest completion { file, request };

    // A pipe or device would block the loader, or never end; a missing file is the loader's to report.
    if (file.exists() && !Quendral::isRegularFile (file))
    {
        // An earlier load may still be running; without this it could finish later and replace the
        // error with its own sample.
        sampleLoader.cancelAll();
        onSampleLoaded (completion, nullptr, notARegularFileError);
        return;
    }

    sampleLoader.loadAsync (
        file, [this, completion] (std::shared_ptr<const Quendral::SampleData> sample, juce::String error)
        { onSampleLoaded (completion, std::move (sample), error); });
}

// Ends a load. On success the slot, file, reference and status all move to the new sample; on
// failure only the status changes, so the earlier sample keeps playing with its own reference.
void QuendralAudioProcessor::onSampleLoaded (const SampleLoadRequest& request,
                                             std::shared_ptr<const Quendral::SampleData> sample,
                                             const juce::String& error)
{
    sampleLoading = false;

    if (sample != nullptr)
    {
        // The description and the reference both read from the sample, so they are made before
        // std::move empties the pointer below.
        const auto status = describeSample (*sample);
        auto ref = Quendral::AssetReference::fromFile (request.file, Quendral::AssetReference::Kind::sample,
                                                       request.reference.contentId, sample->sha256);
        keepRelativePaths (ref, request.reference);

        sampleSlot.setSample (std::move (sample));

        const juce::ScopedLock lock (stateLock);
        sampleFile = request.file;
        sampleReference = ref;
        statusText = status;
    }
    else
    {
        const juce::ScopedLock lock (stateLock);
        statusText = error.isNotEmpty() ? error : juce::String ("Sample loading failed.");
    }

    sendChangeMessage();
}

void QuendralAudioProcessor::clearSample()
{
    // Cancelled first, so that a load still in progress can't bring a sample back after the clear.
    sampleLoader.cancelAll();
    sampleLoading = false;
    sampleSlot.setSample (nullptr);
    {
        const juce::ScopedLock lock (stateLock);
        sampleFile = juce::File();
        sampleReference = {};
        statusText.clear();
    }
    sendChangeMessage();
}

void QuendralAudioProcessor::clearSampleWithUndo()
{
    const auto previous = getSampleReference();

    // Without a reference there is nothing undo could bring back, so no step is recorded. The
    // clear still runs, as it also cancels a first load that has not finished.
    if (previous.isEmpty())
    {
        clearSample();
        return;
    }

    undoManager.beginNewTransaction ("Clear sample");
    // The undo manager takes ownership of the action and runs its perform at once, which does the
    // actual clearing.
    undoManager.perform (new ClearSampleAction (*this, previous), "Clear sample");
}

// An empty reference clears the sample, a file that can be found is loaded in the background, and
// a missing one empties the slot but keeps the reference. Saving again therefore doesn't lose the
// link to a file that may only be absent on this machine.
void QuendralAudioProcessor::restoreSampleReference (const Quendral::AssetReference& reference)
{
    if (reference.isEmpty())
    {
        clearSample();
        return;
    }

    if (const auto file = contentLibrary.resolve (reference); Quendral::isRegularFile (file))
    {
        loadSampleAsync (file, reference);
        return;
    }

    sampleLoader.cancelAll();
    sampleLoading = false;
    sampleSlot.setSample (nullptr);
    {
        const juce::ScopedLock lock (stateLock);
        sampleReference = reference;
        // juce::File expects an absolute path, and one saved on another system, such as
        // "C:\Samples\a.wav" opened on macOS, isn't absolute here.
        sampleFile = Quendral::isAbsolutePathHere (reference.absolutePath)
                         ? juce::File (reference.absolutePath)
                         : juce::File();
        statusText = "Missing preset sample: " + nameOfMissing (reference);
    }
    sendChangeMessage();
}

//==============================================================================
bool QuendralAudioProcessor::loadFactoryImpulseResponse (const juce::String& catalogueId)
{
    // An unknown id or a file that can't be found changes only the status text; the impulse
    // response in use stays.
    const auto* entry = Quendral::findFactoryImpulseResponse (catalogueId);
    if (entry == nullptr)
    {
        {
            const juce::ScopedLock lock (stateLock);
            statusText = "Unknown factory impulse response: " + catalogueId;
        }
        sendChangeMessage();
        return false;
    }

    const auto ref = contentLibrary.referenceForCatalogueItem (*entry);
    if (const auto file = contentLibrary.resolve (ref); Quendral::isRegularFile (file))
        return loadImpulseResponseFile (file, ref);

    // Without development folders the place to put it is the content folder.
    const auto folders = Quendral::ContentLibrary::developmentImpulseResponseFolders();
    const auto hint =
        folders.isEmpty()
            ? "  (expected in " + contentLibrary.getImpulseResponseFolder().getFullPathName() + ")"
            : "  (expected in " + folders[0] + " during development)";
    setStatusText ("Factory IR not found: " + entry->name + hint);
    return false;
}

// Analyses the file on the calling thread, then hands it to the sound layer. True means that the
// file was accepted, not that the convolution is ready, which getStatusText finds out later.
bool QuendralAudioProcessor::loadImpulseResponseFile (const juce::File& file,
                                                      const Quendral::AssetReference& reference)
{
    if (!Quendral::isRegularFile (file))
    {
        {
            const juce::ScopedLock lock (stateLock);
            statusText = "Impulse response file not found.";
        }
        sendChangeMessage();
        return false;
    }

    auto ref = Quendral::AssetReference::fromFile (file, Quendral::AssetReference::Kind::impulseResponse,
                                                   reference.contentId, {});
    keepRelativePaths (ref, reference);

    const auto info = analyseImpulseResponseFile (file);
    const auto handedOver = sampleSlot.loadImpulseResponse (file, info.stereo, info.lengthSeconds, info.gain);

    {
        const juce::ScopedLock lock (stateLock);
        // The reference is kept even when the file is refused, so a saved preset still names it;
        // only impulseResponseFile is emptied.
        impulseResponseReference = ref;

        // The reverb refuses what it cannot load and leaves the convolution empty; saying
        // "Loading" for it would never turn into "Loaded".
        if (handedOver.failed())
        {
            impulseResponseFile = juce::File();
            statusText = handedOver.getErrorMessage();
        }
        else
        {
            impulseResponseFile = file;
            // From 15 seconds up the text gets a suffix, so a response of 18 seconds shows it and
            // one of 14 doesn't.
            statusText = "Loading convolution IR: " + file.getFileNameWithoutExtension() +
                         (info.lengthSeconds >= 15.0 ? "  |  long-tail engine" : "");
        }
    }
    sendChangeMessage();
    return handedOver.wasOk();
}

void QuendralAudioProcessor::clearImpulseResponse()
{
    sampleSlot.clearImpulseResponse();
    {
        const juce::ScopedLock lock (stateLock);
        impulseResponseFile = juce::File();
        impulseResponseReference = {};
        statusText = "Convolution IR cleared.";
    }
    sendChangeMessage();
}

void QuendralAudioProcessor::restoreImpulseResponseReference (const Quendral::AssetReference& reference)
{
    // This case sets no status and sends no message, so what restoreSampleReference has just
    // reported stays visible.
    if (reference.isEmpty())
    {
        sampleSlot.clearImpulseResponse();
        const juce::ScopedLock lock (stateLock);
        impulseResponseFile = juce::File();
        impulseResponseReference = {};
        return;
    }

    if (const auto file = contentLibrary.resolve (reference); Quendral::isRegularFile (file))
    {
        loadImpulseResponseFile (file, reference);
        return;
    }

    sampleSlot.clearImpulseResponse();
    {
        const juce::ScopedLock lock (stateLock);
        impulseResponseFile = juce::File();
        // Kept although nothing is loaded, so the next save still holds the reference.
        impulseResponseReference = reference;
        statusText = "Impulse response missing: " + nameOfMissing (reference);
    }
    sendChangeMessage();
}

// Measures channel count, length and a levelling gain. A file that can't be opened returns the
// default info, and damaged headers or samples are limited along the way so that the results stay
// finite.
QuendralAudioProcessor::ImpulseResponseInfo
QuendralAudioProcessor::analyseImpulseResponseFile (const juce::File& file)
{
    ImpulseResponseInfo info;
    if (!Quendral::isRegularFile (file))
        return info;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return info;

    const auto channels = (int) reader->numChannels;
    const auto rate = reader->sampleRate;
    auto frames = juce::jmax (juce::int64 (0), reader->lengthInSamples);

    // PCM cannot hold more frames than its bytes allow; a header that claims more is damaged.
    const auto format = reader->getFormatName();
    // A stereo 16-bit file of 1,000,000 bytes can hold at most 1,000,000 / (2 * 2) = 250,000
    // frames. At least 8 bits are required because fewer would make the divisor zero. Other
    // formats may be compressed, so this limit doesn't apply to them.
    if ((format == "WAV file" || format == "AIFF file") && channels > 0 && reader->bitsPerSample >= 8)
        frames = juce::jmin (frames, file.getSize() / (channels * (juce::int64) (reader->bitsPerSample / 8)));

    info.stereo = channels > 1;
    info.lengthSeconds = rate > 0.0 && std::isfinite (rate) ? (double) frames / rate : 0.0;
    if (!std::isfinite (info.lengthSeconds))
        info.lengthSeconds = 0.0;

    // At least 1, so the division by n below also works for a reader that reports no channels;
    // channels beyond the second are not measured.
    const int n = juce::jlimit (1, 2, channels);
    juce::AudioBuffer<float> block (2, analysisBlockFrames);
    double sum = 0.0;

    // 70,000 frames are read as 32768, 32768 and 4464. The limit of 2^26 frames is exactly 2048
    // blocks, so the loop stops there without a partial block. lengthSeconds still comes from the
    // uncapped frame count.
    for (juce::int64 start = 0; start < juce::jmin (frames, maxAnalysedFrames); start += analysisBlockFrames)
    {
        const auto count = (int) juce::jmin ((juce::int64) analysisBlockFrames, frames - start);
        // Whatever a read leaves unfilled then counts as silence and not as samples of the
        // previous block.
        block.clear();
        if (!reader->read (&block, 0, count, start, true, true))
            break;

        // Infinite and NaN samples are skipped, as a single one would spoil the whole sum.
        for (int ch = 0; ch < n; ++ch)
            for (const float *p = block.getReadPointer (ch), *end = p + count; p != end; ++p)
                if (std::isfinite (*p))
                    sum += (double) *p * (double) *p;
    }

    // This is the root of the summed squares averaged over the channels, not divided by the frame
    // count. Channel sums of 4 and 4 give sqrt (8 / 2) = 2 and a gain of 0.5. An energy of 0.05
    // would ask for 20 and is held at 8, while near silence gets 1 instead of an enormous gain.
    const auto energy = std::sqrt (juce::jmax (sum / n, 0.0));
    info.gain = energy > 1.0e-12 ? juce::jlimit (0.001f, 8.0f, (float) (1.0 / energy)) : 1.0f;
    return info;
}

//==============================================================================
void QuendralAudioProcessor::randomiseLfo (int index)
{
    // The amount is read from the theme on each call, so a changed setting applies to the next
    // randomise.
    randomiser.randomiseLfo (index, theme->getRandomiseAmount());
}

void QuendralAudioProcessor::randomiseWanderSource (int index)
{
    randomiser.randomiseWanderSource (index, theme->getRandomiseAmount());
}

void QuendralAudioProcessor::randomiseFilter()
{
    randomiser.randomiseFilter (theme->getRandomiseAmount());
}
void QuendralAudioProcessor::randomiseDelay()
{
    randomiser.randomiseDelay (theme->getRandomiseAmount());
}
void QuendralAudioProcessor::randomiseReverb()
{
    randomiser.randomiseReverb (theme->getRandomiseAmount());
}
void QuendralAudioProcessor::randomiseEngine()
{
    randomiser.randomiseEngine (theme->getRandomiseAmount());
}
void QuendralAudioProcessor::randomiseModulationMatrix()
{
    randomiser.randomiseModulationMatrix();
}

void QuendralAudioProcessor::mutateAllParameters (int strength)
{
    // The strength comes from the caller here, not from the theme's randomise amount.
    randomiser.mutateAllParameters (strength);
    sendChangeMessage();
}

void QuendralAudioProcessor::toggleGrainSpacingMode()
{
    randomiser.toggleGrainSpacingMode();
    // Tells listeners to read isGrainSpacingMode again.
    sendChangeMessage();
}

bool QuendralAudioProcessor::isGrainSpacingMode() const
{
    return randomiser.isGrainSpacingMode();
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The plugin wrapper calls this and owns the result. If memory for the object can't be had it
    // returns null, but an exception thrown inside the constructor still passes through.
    return new (std::nothrow) QuendralAudioProcessor();
}
