// The reference side of the bank comparison: the same probes as the bank
// report (program, key, velocity, hold and release), written as one Standard
// MIDI File, rendered by the fluidsynth program with a General MIDI
// SoundFont, and cut back into one rendering per probe. The SoundFont is
// data used only as a yardstick.
#ifndef VORLAN_TOOLS_BANKREPORT_REFERENCE_HPP
#define VORLAN_TOOLS_BANKREPORT_REFERENCE_HPP

#include "analysis.hpp"

#include <string>
#include <vector>

namespace bankreference {

constexpr const char* default_soundfont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

struct probe {
    int program;
    int key;
};

// Every program at every report key, program-major.
std::vector<probe> all_probes();

// Renders the probes through fluidsynth into wav (16-bit stereo at the
// analysis rate) unless wav already exists, then returns one rendering per
// probe. Throws std::runtime_error with a readable message on failure.
std::vector<bankanalysis::rendering> reference_renderings(const std::vector<probe>& probes,
                                                          const std::string& soundfont,
                                                          const std::string& wav);

} // namespace bankreference

#endif
