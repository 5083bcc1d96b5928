#pragma once

#include "core/AssetReference.h"
#include "core/ContentLibrary.h"
#include "core/EditorSizeFile.h"
#include "core/BandMeters.h"
#include "core/FactoryImpulseResponses.h"
#include "core/LayerParams.h"
#include "core/OutputStage.h"
#include "core/PresetLibrary.h"
#include "core/PreviewNote.h"
#include "core/Randomiser.h"
#include "core/TransportTracker.h"
#include "engine/OutputLimiter.h"
#include "engine/SampleLoadService.h"
#include "engine/SampleSlot.h"
#include "midi/MidiManager.h"
#include "services/UpdateService.h"
#include "theme/ThemeManager.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <vector>

// The audio processor both deliverables create: owner of every audio-side part and the
// object through which the editor reaches them.
class QuendralAudioProcessor : public juce::AudioProcessor, public juce::ChangeBroadcaster
{
public:
    QuendralAudioProcessor();
    ~QuendralAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "Quendral"; }

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 30.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool supportsMPE() const override { return false; }
    bool isMidiEffect() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    juce::String getStatusText() const;
    void setStatusText (const juce::String& text);

    juce::String getCurrentPresetName() const;
    juce::File getCurrentPresetFile() const;
    juce::File getSampleFile() const;
    juce::File getImpulseResponseFile() const;
    juce::String getImpulseResponseContentId() const;
    juce::String getImpulseResponseDisplayName() const;
    Quendral::AssetReference getSampleReference() const;
    Quendral::AssetReference getImpulseResponseReference() const;
    const std::vector<Quendral::FactoryImpulseResponse>& getFactoryImpulseResponses() const;

    juce::File getUserPresetFolder() const;
    juce::File getSampleBrowseFolder() const;
    void setLastSampleFolder (const juce::File& folder);

    bool undo();
    bool redo();

    // The output limiter's current gain reduction in dB (>= 0); any thread.
    float getLimiterGainReductionDb() const noexcept { return outputLimiter.getGainReductionDb(); }

    void setEditorSize (int width, int height);
    void restoreEditorSize();
    void saveEditorSize() const;

    //==============================================================================
    // Sample and impulse-response operations; message thread. Each ends with a change message
    // when it changed the sample, the impulse response or the status text.
    struct SampleLoadRequest
    {
        juce::File file;
        Quendral::AssetReference reference; // empty for a file the user chose or dropped
    };

    struct ImpulseResponseInfo
    {
        bool stereo = true;
        double lengthSeconds = 0.0;
        float gain = 1.0f; // scales the response to unit energy per channel
    };

    static constexpr const char* notARegularFileError = "The selected sample is not a regular file.";

    // The previous sample keeps sounding until the new one is decoded; a newer request
    // supersedes an older one.
    void loadSampleAsync (const juce::File& file, const Quendral::AssetReference& request = {});
    void onSampleLoaded (const SampleLoadRequest& request, std::shared_ptr<const Quendral::SampleData> sample,
                         const juce::String& error);
    void clearSample();
    void clearSampleWithUndo();

    bool loadFactoryImpulseResponse (const juce::String& catalogueId);
    bool loadImpulseResponseFile (const juce::File& file, const Quendral::AssetReference& reference);
    void clearImpulseResponse();

    // Reads the whole file on the calling thread.
    static ImpulseResponseInfo analyseImpulseResponseFile (const juce::File& file);

    // Used when a state block or preset is applied; a reference that resolves to no file is
    // kept, so saving again still points at it.
    void restoreSampleReference (const Quendral::AssetReference& reference);
    void restoreImpulseResponseReference (const Quendral::AssetReference& reference);

    //==============================================================================
    // Presets; message thread. Each ends with a change message when it changed the preset or the
    // status text.
    std::vector<Quendral::PresetEntry> listPresets() const;
    bool savePreset (const juce::File& file);
    bool loadPreset (const juce::File& file);
    void loadInitPreset (bool keepSample, bool undoable);
    void beginPresetAudition();
    void commitPresetAudition();
    void cancelPresetAudition();
    bool isAuditioning() const noexcept;
    Quendral::AssetReference collectSampleIntoContent (const Quendral::AssetReference& reference);

    // Applies a state block (also the audition's way back); false, and nothing changed, for bytes
    // that are not one.
    bool restoreState (const void* data, int sizeInBytes);

    //==============================================================================
    // Randomise and mutation; message thread. Section randomisers follow the user's randomise
    // setting; every action is its own undo step.
    void randomiseLfo (int index);
    void randomiseWanderSource (int index);
    void randomiseFilter();
    void randomiseDelay();
    void randomiseReverb();
    void randomiseEngine();
    void randomiseModulationMatrix();
    void mutateAllParameters (int strength);
    void toggleGrainSpacingMode();
    bool isGrainSpacingMode() const;

    //==============================================================================
    // Members in construction order; the editor and the other operations use several directly.
private:
    int subBlockSize = 0;
    juce::MidiBuffer midiScratch;

public:
    juce::UndoManager undoManager { 50000, 64 };
    juce::AudioProcessorValueTreeState parameters;
    Quendral::ContentLibrary contentLibrary;
    Quendral::PresetLibrary presetLibrary { contentLibrary };
    QuendralMidi::Manager midiManager;
    QuenUpdate::Service updateService;
    std::shared_ptr<QuenTheme::Manager> theme;

private:
    juce::ValueTree defaultState;

public:
    Quendral::SampleLoadService sampleLoader;
    Quendral::SampleSlot sampleSlot;

private:
    Quendral::OutputLimiter outputLimiter;

    juce::CriticalSection stateLock;
    juce::File sampleFile, impulseResponseFile;
    Quendral::AssetReference sampleReference, impulseResponseReference;
    juce::File currentPresetFile, lastSampleFolder;
    juce::String currentPresetName { "Init" };
    juce::String statusText;

public:
    // Polled and written by the editor without locking; a value may be one poll old.
    std::atomic<bool> sampleLoading { false };
    std::atomic<double> bpm { 120.0 };

private:
    Quendral::TransportTracker transport;
    Quendral::OutputStage outputStage;

public:
    std::atomic<bool> previewNoteRequested { false };
    std::atomic<bool> previewNoteEnabled { false };
    std::atomic<bool> discoMode { false };
    std::atomic<float> lowBandPeak { 0.0f }, highBandPeak { 0.0f };

private:
    Quendral::BandMeters bandMeters;

public:
    std::atomic<int> randomiseCounter { 0 };

private:
    Quendral::PreviewNote previewNote;

public:
    int editorWidth = 1120, editorHeight = 850;
    juce::Random random { (juce::int64) (('Q' << 24) | ('D' << 16) | ('R' << 8) | 'L') };

private:
    struct AuditionState
    {
        juce::MemoryBlock snapshot;
        juce::File presetFile;
        bool active = false;
    };
    AuditionState auditionState;

    // The one program is named after the current preset; the host hears of each new name.
    // Message thread.
    juce::String announcedProgramName { "Init" };
    void announceProgramName();

    // A host's restore from another thread waits here for the message thread, and the host waits
    // at most this long for it to be applied.
    static constexpr int restoreHandOffWaitMs = 1000;
    juce::CriticalSection pendingRestoreLock;
    juce::MemoryBlock pendingRestore;
    void applyPendingRestore();

    Quendral::Randomiser randomiser { parameters, undoManager, random, randomiseCounter };
    Quendral::LayerParamSource layerParamSource { parameters };
    std::atomic<float>* outputGainParameter = nullptr;

    void renderBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    JUCE_DECLARE_WEAK_REFERENCEABLE (QuendralAudioProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuendralAudioProcessor)
};
