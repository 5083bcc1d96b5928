/*
 * Binds the preset browser's callbacks to the processor. The lambdas share one captured pointer
 * and forward to the processor's own methods or flags, so the browser can list, audition, load and
 * save without knowing the processor's type.
 */
#include "editor/PresetBrowserHost.h"

#include "core/QuendralAudioProcessor.h"

namespace Quendral
{
PresetBrowser::Host makePresetBrowserHost (QuendralAudioProcessor& processor)
{
    auto* p = &processor;
    PresetBrowser::Host host;
    host.productName = "Quendral";
    host.presetExtension = ".qdpreset";

    host.listPresets = [p]
    {
        // Listed entries are loaded from their files. Clearing isInit keeps them out of the Init
        // branch of loadPreset below, which ignores entry.file.
        auto entries = p->listPresets();
        for (auto& entry : entries)
            entry.isInit = false;
        return entries;
    };

    host.presetFolder = [p] { return p->getUserPresetFolder(); };
    host.currentPresetName = [p] { return p->getCurrentPresetName(); };
    host.currentPresetFile = [p] { return p->getCurrentPresetFile(); };
    host.beginAudition = [p] { p->beginPresetAudition(); };

    // The audition's undo transaction stays open: only a commit clears the history.
    host.loadPreset = [p] (const PresetEntry& entry)
    {
        if (entry.isInit)
        {
            // The first false lets the loaded sample go too. This branch reports success
            // unconditionally, unlike a file load.
            p->loadInitPreset (false, false);
            return true;
        }

        return p->loadPreset (entry.file);
    };

    host.commitAudition = [p] { p->commitPresetAudition(); };
    host.cancelAudition = [p] { p->cancelPresetAudition(); };
    host.savePreset = [p] (const juce::File& file) { return p->savePreset (file); };
    // Relaxed order is enough, as the flag hands over no other data.
    host.setPreviewNoteRequested = [p] (bool on)
    { p->previewNoteRequested.store (on, std::memory_order_relaxed); };
    host.isPreviewNoteEnabled = [p] { return p->previewNoteEnabled.load (std::memory_order_relaxed); };
    host.setPreviewNoteEnabled = [p] (bool on)
    { p->previewNoteEnabled.store (on, std::memory_order_relaxed); };
    host.lastLoadError = [p] { return p->getStatusText(); };
    return host;
}
} // namespace Quendral
