// "ui-settings.xml": the interface settings file, read the way the theme manager reads it.
#include "FuzzSupport.h"

#include "core/UntrustedXml.h"
#include "theme/UiSettingsFile.h"

#include <cmath>

namespace
{
void checkSettings (const QuenTheme::Settings& s)
{
    for (float v : s.hue)
        QUENDRAL_FUZZ_EXPECT (std::isfinite (v));
    for (float v : s.brightness)
        QUENDRAL_FUZZ_EXPECT (std::isfinite (v));
    for (const auto& slot : s.palettes)
        for (size_t i = 0; i < slot.palette.hues.size(); ++i)
            QUENDRAL_FUZZ_EXPECT (std::isfinite (slot.palette.hues[i]) &&
                                  std::isfinite (slot.palette.brightness[i]));
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    quendral::fuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The theme manager's read: the file through the guarded parser, at most 1 MiB.
    const auto file = quendral::fuzz::writeInput ("ui-settings.xml", data, size);
    const auto xml = Quendral::parseUntrustedXmlFile (file, 1024 * 1024);
    if (xml == nullptr)
        return 0;

    QuenTheme::Settings settings;
    bool seeded = false;
    if (!QuenTheme::readSettingsXml (*xml, settings, seeded))
        return 0;

    checkSettings (settings);

    // What it read, it writes; what it writes, it reads back to the same settings.
    const auto written = QuenTheme::settingsToXml (settings, seeded);
    QUENDRAL_FUZZ_EXPECT (written != nullptr);
    QuenTheme::Settings again;
    bool seededAgain = !seeded;
    QUENDRAL_FUZZ_EXPECT (QuenTheme::readSettingsXml (*written, again, seededAgain));
    QUENDRAL_FUZZ_EXPECT (seededAgain == seeded);
    const auto rewritten = QuenTheme::settingsToXml (again, seededAgain);
    QUENDRAL_FUZZ_EXPECT (rewritten->isEquivalentTo (written.get(), false));
    return 0;
}
