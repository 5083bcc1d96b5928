#pragma once

#include "midi/MidiSlot.h"
#include "midi/TargetCatalogue.h"
#include "services/SystemLauncher.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <unordered_map>
#include <vector>

namespace QuendralMidi
{
// The MIDI mapping model of one processor: up to 32 slots, each binding a controller or pitch
// bend to one ranged parameter. The master copy is a value tree edited on the message thread
// through the processor's undo manager; the audio thread sees only 32 packed slot words, each
// stored whole, and a generation counter that is incremented after the words of every change.
class Manager : public juce::ValueTree::Listener
{
public:
    Manager (juce::AudioProcessor& processor, juce::UndoManager& undoManager, const juce::String& productName,
             const juce::String& displayName);
    ~Manager() override;

    //==============================================================================
    // Queries (message thread).
    int indexOfTarget (const juce::String& parameterId) const;
    Slot getSlot (int slot) const noexcept;
    juce::String slotTargetId (int slot) const;
    juce::String slotTargetName (int slot) const;
    int countMappedSlots() const noexcept;
    int slotForTarget (const juce::String& parameterId) const;
    int findController (const juce::String& parameterId, int* channelOut = nullptr) const;
    const std::vector<Target>& getTargets() const noexcept { return targets; }
    int getGeneration() const noexcept { return generation.load (std::memory_order_acquire); }
    int getMappedCount() const noexcept { return mappedCount.load (std::memory_order_acquire); }
    Scope getScope() const noexcept { return scope.load(); }
    juce::UndoManager& getUndoManager() const noexcept { return undoManager; }
    juce::AudioProcessor& getProcessor() const noexcept { return processor; }
    const juce::String& getDisplayName() const noexcept { return displayName; }
    juce::Range<float> getControlRange (int targetIndex) const noexcept;

    //==============================================================================
    // Edits (message thread), each undoable. writeSlot opens no transaction of its own.
    void writeSlot (int slot, Slot contents);
    void deleteSlot (int slot);
    bool unlearn (const juce::String& parameterId);
    void clearAll();
    void setSlotEnabled (int slot, bool on);
    bool setSlotTarget (int slot, const juce::String& parameterId, bool learnIfNoController);
    // Writes the list into slots 0 upwards as one undo step; returns the number of slots written.
    int applyAutoCc (const std::vector<AutoAssignment>& assignments);

    //==============================================================================
    // Audio thread: learn capture and controllers to parameters. The events stay in the buffer.
    void processMidi (const juce::MidiBuffer& buffer) noexcept;
    void handleMidiMessage (const juce::MidiMessage& message) noexcept;

    // Message thread: the part of a parameter's range that the editor shows. A narrowed range
    // makes its controllers relative. Returns the target index, -1 for an unknown id.
    int setControlRange (const juce::String& parameterId, float low, float high);

    //==============================================================================
    // Learn (message thread). beginLearn returns the armed slot, -2 when it switched off the
    // same learn, -1 for an unknown id or a full map.
    int beginLearn (const juce::String& parameterId);
    bool beginLearnForSlot (int slot);
    int cancelLearn();
    int learningSlot() const noexcept;
    juce::String learningTargetId() const;
    // Turns a captured message into an assignment ("MIDI Learn: " + id); true when one completed.
    bool pollLearned (juce::String& parameterId, int& controller, int& channel);

    //==============================================================================
    // Scopes, the state hand-over and map files (message thread).
    //
    // The scope changes in any case; a failure says which file could not be written or that
    // an existing global map could not be used.
    juce::Result setScope (Scope newScope, bool loadExisting);
    bool copyToGlobal (juce::String& error);
    bool globalMapExists() const;

    // The mapping tree with "scopeAtSave", for the state block and presets. Built from the slot
    // words rather than the tree, so the host may ask for it on any thread.
    juce::ValueTree copyStateForSave() const;
    // Takes the mapping tree (or the tree's "QUENDRAL_MIDI_MAPPINGS" child) as the scope rules
    // say: a state may change the scope, a preset replaces the map only in PRESET scope.
    void restoreFromState (const juce::ValueTree& tree, bool fromPreset);

    juce::String getMapName() const;
    void setMapName (const juce::String& name);
    bool mapExists (const juce::String& name) const;
    juce::StringArray listMaps() const;
    bool saveMap (const juce::String& name, bool overwrite, juce::String& error);
    bool loadMap (const juce::String& name, juce::String& error);
    // Opens the folder in the file manager without a shell; false when that could not be started.
    bool revealMapsFolder();

    // Why the global map file was last not read or not written; empty when it is fine. An
    // unusable global map is moved aside rather than overwritten by the next edit.
    juce::String getGlobalMapProblem() const { return globalProblemText; }

private:
    //==============================================================================
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override;

    void writeSlotWithoutSave (int slot, Slot contents);
    void emptyOtherSlotsWithTarget (int keepSlot, int target);
    void rebuildSlotWords();
    void recountMapped() noexcept;
    void replaceMappings (const juce::ValueTree& tree);
    void outsideChange();
    juce::ValueTree findSlotChild (int slot) const;
    void armLearn (int slot, int target);
    bool isKnownTarget (const juce::String& parameterId) const;

    void handleController (int controller, int value, int maximum, int channel) noexcept;
    void resetRuntime() noexcept;

    juce::ValueTree buildMappingTree() const;
    void publishMapName();
    juce::ValueTree createMapTree() const;
    bool applyMapTree (const juce::ValueTree& tree, juce::String& error, bool* globalWritten = nullptr);
    bool loadGlobalMap();
    bool saveGlobalMap (bool deliberate);
    void saveGlobalMapAfterEdit();
    void setGlobalMapAside (const juce::File& file, const juce::String& reason);
    Scope loadScopeSetting() const;
    bool saveScopeSetting() const;

    //==============================================================================
    juce::AudioProcessor& processor;
    juce::UndoManager& undoManager;
    juce::String productName;
    std::vector<juce::RangedAudioParameter*> parameters;
    std::vector<Target> targets;
    std::unique_ptr<std::atomic<float>[]> controlLow, controlHigh;
    std::unordered_map<juce::String, int> targetIndexById;
    juce::ValueTree mappings;

    std::array<std::atomic<std::uint64_t>, slotCapacity> slotWords;
    std::array<SlotRuntime, slotCapacity> slotRuntime;
    std::array<std::int32_t, slotCapacity> lastControllerValue;
    std::atomic<std::int32_t> generation { 0 };
    std::int32_t seenGeneration = 0;
    std::atomic<std::int32_t> mappedCount { 0 };
    std::atomic<std::int32_t> learnArmedSlot { -1 };
    std::atomic<std::int32_t> learnResult { -1 };
    std::int32_t learnTargetIndex = -1;
    std::int32_t learnSlot = -1;
    std::int32_t writeDepth = 0;
    std::atomic<Scope> scope { Scope::INSTANCE };
    juce::String displayName;

    // The map name as the host's state thread may read it while the message thread renames.
    mutable juce::SpinLock mapNameLock;
    juce::String publishedMapName;

    enum class GlobalProblem
    {
        none,
        writeFailed,
        setAside,
        leftInPlace
    };
    GlobalProblem globalProblem = GlobalProblem::none;
    juce::String globalProblemText;

    Quendral::SystemLauncher launcher;

    JUCE_DECLARE_NON_COPYABLE (Manager)
};
} // namespace QuendralMidi
