#pragma once

namespace Quendral
{
// Sources and destinations of the modulation matrix are small indices shared by the slot
// choice parameters, the modulation engine, the randomisers and the editor's lists.
constexpr int numModulationSources = 14;      // 0 "Off" to 13 "Step Seq 2"
constexpr int numModulationDestinations = 41; // 0 "None" to 40 "Transwave Scan"

// The playback engine a destination belongs to, numbered like "layer1.engine.mode"
// (0 granular, 1 spectral, 2 transwave), or -1 when it belongs to none.
int engineSectionOfDestination (int destination) noexcept;

// True for the sources that follow the played notes and the wheel (velocity, mod wheel,
// amp envelope) rather than running on their own.
bool isPerformanceSource (int source) noexcept;

// Whether a destination is in effect: "Reverse %" and "Grain Spacing" exclude each other by
// the grain spacing mode, the free and synced delay times by the delay mode.
bool isModDestinationActive (int destination, bool grainSpacingMode, bool delaySynced) noexcept;
} // namespace Quendral
