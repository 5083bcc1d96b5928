#include "theme/ColourProfiles.h"

#include "theme/ColourSchemes.h"

#include "core/UntrustedXml.h"

namespace QuenTheme
{
namespace
{
constexpr auto profileExtension = ".qdcolours";

// A real profile is a few hundred bytes; anything this large is not one and is not read into memory.
constexpr juce::int64 maxProfileBytes = 64 * 1024;

// Stands in for the content-folder library until it exists: the documents folder's content root.
juce::File contentRoot()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile ("Talvenmirrowick Audio")
        .getChildFile ("Quendral");
}

juce::Array<juce::File> profileFiles (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, false,
                                  juce::String ("*") + profileExtension);
}
} // namespace

juce::File colourPresetsFolder()
{
    auto folder = contentRoot().getChildFile ("Colour Presets").getChildFile ("Vanta");

    if (!folder.isDirectory())
        folder.createDirectory();

    return folder;
}

juce::StringArray listColourProfiles()
{
    juce::StringArray names;

    for (const auto& file : profileFiles (colourPresetsFolder()))
        if (auto name = file.getFileNameWithoutExtension(); name.isNotEmpty())
            names.add (name);

    // Names that differ only in case compare equal naturally; the case-sensitive tie-break keeps the order
    // stable.
    std::sort (names.begin(), names.end(),
               [] (const juce::String& a, const juce::String& b)
               {
                   const int natural = a.compareNatural (b);
                   return natural != 0 ? natural < 0 : a.compare (b) < 0;
               });

    return names;
}

juce::String sanitiseProfileName (const juce::String& name)
{
    static const juce::String allowed (
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -_().");
    return name.trim().retainCharacters (allowed).substring (0, 80).trim();
}

juce::File colourProfileFile (const juce::String& name)
{
    // A hand-placed file may carry characters or a length that saving would never produce; the list
    // shows it by its own name, so that name must load it.
    for (const auto& file : profileFiles (colourPresetsFolder()))
        if (file.getFileNameWithoutExtension() == name && name.isNotEmpty())
            return file;

    return colourProfileSaveFile (name);
}

juce::File colourProfileSaveFile (const juce::String& name)
{
    const auto clean = sanitiseProfileName (name);

    if (clean.isEmpty())
        return {};

    return colourPresetsFolder().getChildFile (clean + profileExtension);
}

bool colourProfileExists (const juce::String& name)
{
    return colourProfileSaveFile (name).exists();
}

juce::Result writeColourProfile (const juce::File& file, const Palette& palette)
{
    if (file == juce::File())
        return juce::Result::fail ("The colour profile needs a name.");

    juce::XmlElement root ("QuendralColours");
    root.setAttribute ("formatVersion", 1);
    root.setAttribute ("colours", paletteToString (palette.hues, palette.brightness));

    if (!root.writeTo (file))
        return juce::Result::fail ("Could not write " + file.getFullPathName());

    return juce::Result::ok();
}

juce::Result readColourProfile (const juce::File& file, Palette& palette)
{
    if (file == juce::File() || !file.existsAsFile())
        return juce::Result::fail ("The colour profile does not exist.");

    if (file.getSize() > maxProfileBytes)
        return juce::Result::fail ("The file is too large to be a colour profile.");

    const auto xml = Quendral::parseUntrustedXmlFile (file, maxProfileBytes);

    if (xml == nullptr || !xml->hasTagName ("QuendralColours"))
        return juce::Result::fail ("The file is not a colour profile.");

    Palette read;

    if (!paletteFromString (xml->getStringAttribute ("colours"), read.hues, read.brightness))
        return juce::Result::fail ("The colour profile holds no valid colours.");

    palette = read;
    return juce::Result::ok();
}
} // namespace QuenTheme
