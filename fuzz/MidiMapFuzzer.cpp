// MIDI map files: named maps in the MIDI Maps folder, shared between users and machines, loaded
// through the mapping model of a living processor as the MIDI settings page loads them.
#include "FuzzSupport.h"

#include "core/QuendralAudioProcessor.h"
#include "midi/MidiMapFile.h"

namespace
{
QuendralAudioProcessor* processor = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    quendral::fuzz::initialise();
    processor = new QuendralAudioProcessor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& manager = processor->midiManager;
    const juce::String name ("Fuzzed");
    quendral::fuzz::writeInput (name + QuendralMidi::mapFileExtension, data, size,
                                QuendralMidi::mapsFolder());

    juce::String error;
    const bool loaded = manager.loadMap (name, error);
    QUENDRAL_FUZZ_EXPECT (loaded || error.isNotEmpty());
    QUENDRAL_FUZZ_EXPECT (manager.countMappedSlots() >= 0 && manager.countMappedSlots() <= 32);

    // Whatever it loaded, it saves and loads again.
    if (loaded)
    {
        QUENDRAL_FUZZ_EXPECT (manager.saveMap ("Resaved", true, error));
        const int mapped = manager.countMappedSlots();
        QUENDRAL_FUZZ_EXPECT (manager.loadMap ("Resaved", error));
        QUENDRAL_FUZZ_EXPECT (manager.countMappedSlots() == mapped);
    }

    processor->undoManager.clearUndoHistory();
    quendral::fuzz::dispatchPendingMessages();
    return 0;
}
