// Preset files: ".qdpreset" documents that users trade, read as the preset browser reads them.
#include "FuzzSupport.h"

#include "core/PresetFile.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    quendral::fuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto file = quendral::fuzz::writeInput ("input.qdpreset", data, size);

    Quendral::PresetData preset;
    if (Quendral::readPresetFile (file, preset).failed())
        return 0;

    QUENDRAL_FUZZ_EXPECT (preset.state.isValid());

    // A preset it reads, it writes again and reads back.
    juce::ValueTree assets ("ASSETS");
    assets.appendChild (preset.sample.toValueTree ("SAMPLE"), nullptr);
    assets.appendChild (preset.impulseResponse.toValueTree ("IMPULSE_RESPONSE"), nullptr);

    const auto copy = quendral::fuzz::home().getChildFile ("copy.qdpreset");
    QUENDRAL_FUZZ_EXPECT (Quendral::writePresetFile (copy, preset.name, preset.state, assets).wasOk());
    Quendral::PresetData again;
    QUENDRAL_FUZZ_EXPECT (Quendral::readPresetFile (copy, again).wasOk());
    QUENDRAL_FUZZ_EXPECT (again.name == preset.name);
    return 0;
}
