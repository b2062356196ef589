// The reference side of the drum comparison: every drum note struck once on
// channel 10 through fluidsynth, as render_drum_stroke plays it in Vorlan.
#ifndef VORLAN_TOOLS_BANKREPORT_DRUM_REFERENCE_HPP
#define VORLAN_TOOLS_BANKREPORT_DRUM_REFERENCE_HPP

#include "drum_analysis.hpp"
#include "reference.hpp"

#include <string>
#include <vector>

namespace bankreference {

// Notes first_drum_note to last_drum_note at the analysis velocity, keyed
// drum_hold_seconds and released for drum_release_seconds.
std::vector<probe> drum_probes();

// One rendering per note in note order, kept between runs in the default
// cache named after the probes and the SoundFont; fresh renders it again.
// Throws std::runtime_error with a readable message on failure.
std::vector<bankanalysis::rendering> drum_reference_renderings(const std::string& soundfont, bool fresh = false);

} // namespace bankreference

#endif
