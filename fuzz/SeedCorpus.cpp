// Writes the generated part of the seed corpus: one small, valid example of each format, made by
// the product's own writers so that the seeds follow the formats as they change. Hand-written
// seeds that no writer makes (old layouts, odd spellings) are kept in fuzz/seeds/.
#include "FuzzSupport.h"

#include "core/QuendralAudioProcessor.h"
#include "midi/MidiMapFile.h"
#include "midi/TargetCatalogue.h"
#include "theme/ColourProfiles.h"
#include "theme/UiSettingsFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>

namespace
{
// Replaces the file with 64 frames of a quiet sine in the given format, and returns false when the
// file cannot be opened, the format refuses the settings or the write fails. Each channel starts
// one radian after the one before it, so the two sides of a stereo seed differ.
bool writeAudio (const juce::File& file, juce::AudioFormat& format, int numChannels, int bitDepth,
                 double sampleRate, int quality = 0)
{
    juce::AudioBuffer<float> audio (numChannels, 64);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (ch, i, 0.5f * std::sin (0.3f * (float) i + (float) ch));

    // A JUCE file output stream opens an existing file at its end, so without this a second run
    // would append a new file to the old one.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    if (stream == nullptr)
        return false;

    // The writer owns the stream only once it has been made. Until then the local pointer keeps
    // it, so a refused format frees the stream on the early return, and releasing it before the
    // check would leak it.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, bitDepth, {}, quality));
    if (writer == nullptr)
        return false;
    stream.release(); // now the writer's

    // The writer's destructor runs on return, completing the file and closing the stream.
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

bool writeSampleSeeds (const juce::File& folder)
{
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    // The chain stops at the first failure, so the seeds after it are not written.
    return writeAudio (folder.getChildFile ("mono-8.wav"), wav, 1, 8, 22050.0) &&
           writeAudio (folder.getChildFile ("mono-16.wav"), wav, 1, 16, 44100.0) &&
           writeAudio (folder.getChildFile ("stereo-24.wav"), wav, 2, 24, 48000.0) &&
           writeAudio (folder.getChildFile ("stereo-float.wav"), wav, 2, 32, 96000.0) &&
           writeAudio (folder.getChildFile ("stereo-16.aiff"), aiff, 2, 16, 44100.0) &&
           writeAudio (folder.getChildFile ("mono-24.aiff"), aiff, 1, 24, 48000.0) &&
           writeAudio (folder.getChildFile ("mono-16.flac"), flac, 1, 16, 44100.0) &&
           writeAudio (folder.getChildFile ("stereo-24.flac"), flac, 2, 24, 48000.0) &&
           writeAudio (folder.getChildFile ("stereo.ogg"), ogg, 2, 16, 44100.0);
}

bool writeBlock (const juce::File& file, const juce::MemoryBlock& block)
{
    return file.replaceWithData (block.getData(), block.getSize());
}

// Order matters: the default block is taken before any parameter moves. Afterwards the processor
// stays at the moved values, which the preset seed relies on.
bool writeStateSeeds (const juce::File& folder, QuendralAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    if (!writeBlock (folder.getChildFile ("default.state"), block))
        return false;

    // Moved parameters, and a block from a version that knew only a few of them.
    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost (0.25f);
    processor.getStateInformation (block);
    if (!writeBlock (folder.getChildFile ("moved.state"), block))
        return false;

    // Built by hand, since the living processor would not save just these three parameters. The
    // root type comes from the processor itself, so it matches the type that readers check for.
    juce::ValueTree old (processor.parameters.state.getType());
    for (const auto* id : { "layer1.engine.mode", "layer1.filter.cutoff", "global.outputGain" })
        old.appendChild (juce::ValueTree ("PARAM", { { "id", id }, { "value", 0.5 } }), nullptr);
    juce::MemoryOutputStream stream;
    old.writeToStream (stream);
    return writeBlock (folder.getChildFile ("old-version.state"), stream.getMemoryBlock());
}

// One palette serves both seeds: alone as a colour profile, and inside the settings as the fourth
// slot, index 3, marked used.
bool writeThemeSeeds (const juce::File& profiles, const juce::File& settingsFolder)
{
    QuenTheme::Palette palette;
    palette.hues.fill (0.3f);
    if (QuenTheme::writeColourProfile (profiles.getChildFile ("profile.xml"), palette).failed())
        return false;

    QuenTheme::Settings settings;
    settings.palettes[3].used = true;
    settings.palettes[3].palette = palette;
    const auto xml = QuenTheme::settingsToXml (settings, true);
    return xml != nullptr && xml->writeTo (settingsFolder.getChildFile ("ui-settings.xml"));
}

// The manager saves into its own maps folder, which lies in the throw-away home, so the result is
// copied out to the corpus. The assignments stay applied to the processor and go into the preset
// written later.
bool writeMidiMapSeeds (const juce::File& folder, QuendralAudioProcessor& processor)
{
    auto& manager = processor.midiManager;
    manager.applyAutoCc (Quendral::makeAutoAssignments (Quendral::AutoCcIds::standard()));

    juce::String error;
    if (!manager.saveMap ("Seed", true, error))
    {
        std::cerr << error << "\n";
        return false;
    }
    const auto saved =
        QuendralMidi::mapsFolder().getChildFile (juce::String ("Seed") + QuendralMidi::mapFileExtension);
    return saved.copyFileTo (folder.getChildFile ("auto-cc.qdmidimap"));
}

bool writePresetSeeds (const juce::File& folder, QuendralAudioProcessor& processor)
{
    // The processor's own save, with moved parameters and the MIDI map applied above.
    return processor.savePreset (folder.getChildFile ("moved.qdpreset"));
}

// Creates the folder when it is absent and leaves files already in it alone. A folder that could
// not be made shows up as a failed write of the first seed meant for it.
juce::File cleanFolder (const juce::File& root, const char* name)
{
    const auto folder = root.getChildFile (name);
    folder.createDirectory();
    return folder;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: quendral_fuzz_seeds <corpus root>\n";
        return 2;
    }

    // Must come before the processor is built, which needs the framework running and must find the
    // throw-away HOME rather than the user's own.
    quendral::fuzz::initialise();
    // A relative argument is taken from the working directory, while an absolute one replaces it:
    // "corpus" lands below the current folder, "/tmp/corpus" stays as it is.
    const juce::File root (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    auto processor = std::make_unique<QuendralAudioProcessor>();

    // The order carries data: processor_state is a copy of the finished state_block folder, and
    // the preset needs the parameters moved by the state seeds and the map applied by the MIDI
    // seeds.
    const bool ok =
        writeSampleSeeds (cleanFolder (root, "sample_file")) &&
        writeStateSeeds (cleanFolder (root, "state_block"), *processor) &&
        root.getChildFile ("state_block").copyDirectoryTo (cleanFolder (root, "processor_state")) &&
        writeThemeSeeds (cleanFolder (root, "colour_profile"), cleanFolder (root, "ui_settings")) &&
        writeMidiMapSeeds (cleanFolder (root, "midi_map"), *processor) &&
        writePresetSeeds (cleanFolder (root, "preset_file"), *processor);

    // The processor goes first, so that nothing in its destruction can use the home after it is
    // deleted. Both steps also run when a seed failed.
    processor.reset();
    quendral::fuzz::home().deleteRecursively();

    if (!ok)
    {
        std::cerr << "quendral_fuzz_seeds: could not write the seeds\n";
        return 1;
    }
    return 0;
}
