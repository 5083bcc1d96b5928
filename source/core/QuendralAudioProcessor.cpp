#include "core/QuendralAudioProcessor.h"

#include "core/ParameterLayout.h"
#include "core/StateBlockReader.h"
#include "core/SubBlocks.h"

namespace
{
constexpr auto productName = "Quendral";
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
    outputGainParameter = parameters.getRawParameterValue ("global.outputGain");

    defaultState = parameters.copyState();
}

QuendralAudioProcessor::~QuendralAudioProcessor() = default;

//==============================================================================
void QuendralAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    sampleSlot.prepare (sampleRate, maximumExpectedSamplesPerBlock, 2);

    outputStage.prepare (sampleRate, outputGainParameter != nullptr ? outputGainParameter->load() : 0.0f);

    outputLimiter.prepare (sampleRate);
    setLatencySamples (outputLimiter.getLookaheadSamples());

    bandMeters.prepare (sampleRate);
    transport.prepare (maximumExpectedSamplesPerBlock);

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
    Quendral::forEachSubBlock (
        buffer, midi, midiScratch, subBlockSize,
        [this] (juce::AudioBuffer<float>& subBlock, juce::MidiBuffer& subMidi, int start)
        {
            if (start > 0)
                transport.continueHostBlock();

            renderBlock (subBlock, subMidi);
        });

    if (subBlockSize > 0 && buffer.getNumSamples() > subBlockSize)
        transport.finishSplitHostBlock (buffer.getNumSamples());

    midi.clear();
}

void QuendralAudioProcessor::renderBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;

    midiManager.processMidi (midi);
    previewNote.process (midi, previewNoteRequested.load (std::memory_order_relaxed));

    // Host input never reaches the output.
    buffer.clear();

    juce::Optional<juce::AudioPlayHead::PositionInfo> position;
    if (auto* playHead = getPlayHead())
        position = playHead->getPosition();

    const auto step = transport.begin (position, buffer.getNumSamples());
    if (step.tempo.hasValue())
        bpm.store (*step.tempo, std::memory_order_relaxed);
    if (step.stopped)
        sampleSlot.resetSpectralEngine();

    const Quendral::LayerParams params = Quendral::makeLayerParams (layerParamSource);

    // Before the first prepare the layer has no buffers to render into.
    if (subBlockSize > 0)
        sampleSlot.process (buffer, midi, params, bpm.load (std::memory_order_relaxed), step.restart);

    if (previewNote.isActive())
        previewNote.noteCurrentSample (sampleSlot.getCurrentSample().get());

    outputStage.process (buffer, params.masterGainDb, step.jump);
    outputLimiter.process (buffer);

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
    return new juce::GenericAudioProcessorEditor (*this);
}

void QuendralAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::MemoryOutputStream stream (destData, false);
    parameters.copyState().writeToStream (stream);
}

void QuendralAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    const auto tree = Quendral::readCheckedValueTree (data, (size_t) sizeInBytes, parameters.state.getType());
    if (!tree.isValid())
        return;

    // Every restore starts from the defaults, so parameters missing from the block take them.
    auto merged = defaultState.createCopy();
    for (const auto& child : tree)
        if (auto existing = merged.getChildWithProperty ("id", child.getProperty ("id")); existing.isValid())
            existing.setProperty ("value", child.getProperty ("value"), nullptr);

    parameters.replaceState (merged);
}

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

    if (sampleSlot.isImpulseResponseReady() && text.contains ("Loading convolution IR"))
        text = text.replace ("Loading convolution IR", "Loaded convolution IR");

    return text;
}

void QuendralAudioProcessor::setStatusText (const juce::String& text)
{
    {
        const juce::ScopedLock lock (stateLock);
        statusText = text;
    }
    sendChangeMessage();
}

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

    if (impulseResponseFile.existsAsFile())
        return impulseResponseFile.getFileNameWithoutExtension();

    return "No IR loaded";
}

juce::File QuendralAudioProcessor::getUserPresetFolder() const
{
    return Quendral::ContentLibrary::userPresetFolder();
}

juce::File QuendralAudioProcessor::getSampleBrowseFolder() const
{
    const juce::ScopedLock lock (stateLock);
    return lastSampleFolder.isDirectory() ? lastSampleFolder : Quendral::ContentLibrary::userSampleFolder();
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
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new (std::nothrow) QuendralAudioProcessor();
}
