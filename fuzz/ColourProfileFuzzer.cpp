// Colour profiles: files in the colour presets folder, often shared between users.
#include "FuzzSupport.h"

#include "theme/ColourProfiles.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    quendral::fuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto file = quendral::fuzz::writeInput ("input-profile.xml", data, size);

    QuenTheme::Palette palette;
    if (QuenTheme::readColourProfile (file, palette).failed())
        return 0;

    // A profile it reads, it can write and read back; the text may round the values once, after
    // which they stay as they are.
    const auto copy = quendral::fuzz::home().getChildFile ("copy-profile.xml");
    QuenTheme::Palette once, twice;
    QUENDRAL_FUZZ_EXPECT (QuenTheme::writeColourProfile (copy, palette).wasOk());
    QUENDRAL_FUZZ_EXPECT (QuenTheme::readColourProfile (copy, once).wasOk());
    QUENDRAL_FUZZ_EXPECT (QuenTheme::writeColourProfile (copy, once).wasOk());
    QUENDRAL_FUZZ_EXPECT (QuenTheme::readColourProfile (copy, twice).wasOk());
    QUENDRAL_FUZZ_EXPECT (once.hues == twice.hues && once.brightness == twice.brightness);
    return 0;
}
