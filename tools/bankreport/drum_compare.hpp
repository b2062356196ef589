// The drum half of vorlan-bankcompare: every drum note of the kit beside the
// same stroke played by fluidsynth with a General MIDI SoundFont, as Markdown.
#ifndef VORLAN_TOOLS_BANKREPORT_DRUM_COMPARE_HPP
#define VORLAN_TOOLS_BANKREPORT_DRUM_COMPARE_HPP

#include <string>

namespace bankreference {

constexpr const char* default_peer_soundfont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// Prints the comparison against soundfont and, when peer_soundfont exists,
// scores that SoundFont's kit by the same check. The renderings are kept in
// $TMPDIR between runs; fresh renders them again. Returns the program's exit
// status: 0, or 2 when the reference fails.
int print_drum_comparison(const std::string& soundfont, const std::string& peer_soundfont, bool fresh);

} // namespace bankreference

#endif
