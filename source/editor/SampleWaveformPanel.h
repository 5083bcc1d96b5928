#pragma once

#include "editor/ShowingTicker.h"
#include "engine/SampleData.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class QuendralAudioProcessor;

namespace Quendral
{
class ScopedUndoStep;

// The overview of the source sample under the sample row: waveform, loop region and markers, transwave
// and play positions. Markers drag, the wheel zooms around the pointer, the middle button pans, a
// dropped sample file is handed to onFileDropped. The visible window narrows the MIDI control ranges
// of the loop parameters, and the full ranges come back when the panel goes away. Message thread.
class SampleWaveformPanel : public juce::Component,
                            public juce::FileDragAndDropTarget,
                            public juce::SettableTooltipClient,
                            public juce::ChangeListener
{
public:
    enum class DragMode
    {
        None = 0,
        LoopIn = 1,
        LoopOut = 2,
        Transwave = 3
    };

    // Where the loop really lies: start and end as set, loopStart and loopEnd shifted and modulated.
    struct LoopRegion
    {
        float start = 0.0f, end = 1.0f, loopStart = 0.0f, loopEnd = 1.0f;
    };

    SampleWaveformPanel (juce::AudioProcessorValueTreeState& tree, QuendralAudioProcessor& processor);
    ~SampleWaveformPanel() override;

    // The decoded sample the processor plays; the drawing is rebuilt only when the sample changes.
    void setSample (std::shared_ptr<const SampleData> sample);
    void clearSample();
    const SampleData* getSample() const noexcept { return sample.get(); }

    LoopRegion effectiveLoopRegion() const;
    bool isTranswaveMarkerShown() const;
    float transwaveMarkerPosition() const;

    // Wave, AIFF and FLAC files by extension, in any case.
    static bool isSampleFileName (const juce::String& fileName);

    // The visible window of the sample (0..1).
    juce::Range<float> getView() const noexcept { return { viewStart, viewEnd }; }
    DragMode getDragMode() const noexcept { return dragMode; }
    juce::Rectangle<float> waveformArea() const noexcept;
    float xForPosition (float position) const noexcept;
    float positionAtX (float x) const noexcept;

    std::function<void (const juce::File&)> onFileDropped;

    static constexpr int markerGrabPixels = 12, markerGrabSlack = 3;

    //==============================================================================
    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    // One tick of the playhead poll; tests call it directly.
    void timerCallback();
    // The poll's period in milliseconds: shorter when zoomed in, where the playhead moves faster.
    int getTimerInterval() const noexcept { return 1000 / tickHz; }

private:
    juce::AudioProcessorValueTreeState& tree;
    QuendralAudioProcessor& processor;
    juce::AudioFormatManager formatManager;
    juce::AudioThumbnailCache thumbnailCache { 8 };
    juce::AudioThumbnail thumbnail { 256, formatManager, thumbnailCache };
    std::shared_ptr<const SampleData> sample;

    DragMode dragMode = DragMode::None;
    juce::RangedAudioParameter* dragParameter = nullptr;
    std::unique_ptr<ScopedUndoStep> dragUndoStep;
    bool fileDragOver = false;
    bool panning = false;
    float panStartViewStart = 0.0f, panStartViewEnd = 1.0f;
    float lastDrawnPlayhead = -1.0f, lastDrawnTranswaveMarker = -1.0f;
    float viewStart = 0.0f, viewEnd = 1.0f;
    float lastDrawnLoopStart = -1.0f, lastDrawnLoopEnd = -1.0f;
    float lastPublishedViewStart = -1.0f, lastPublishedViewEnd = -1.0f;

    float parameterValue (const char* id) const;
    void resetView();
    void updateTimerRate();
    void beginDrag (DragMode mode);
    void endDrag();
    void dragMarkerTo (float x);
    void publishControlRange();
    void publishFullControlRanges();
    // The software renderer redraws everything under a dirty area, so a moving line dirties only the
    // strip it leaves and the strip it enters.
    void repaintStripAt (float position);

    int tickHz = 0;
    std::unique_ptr<ShowingTicker> ticker;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleWaveformPanel)
};
} // namespace Quendral
