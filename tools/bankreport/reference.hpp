// The reference side of the bank comparison: the same probes as Vorlan's
// (channel, program, key, velocity, hold and release), written as one
// Standard MIDI File, rendered by the fluidsynth program with a General MIDI
// SoundFont, and cut back into one rendering per probe. The SoundFont is
// data used only as a yardstick.
#ifndef VORLAN_TOOLS_BANKREPORT_REFERENCE_HPP
#define VORLAN_TOOLS_BANKREPORT_REFERENCE_HPP

#include "analysis.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace bankreference {

constexpr const char* default_soundfont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

struct probe {
    int channel; // 0..15; 9 plays the drum kit
    int program; // sent as a program change before the note, none when negative
    int key;
    bankanalysis::note_shape shape;
};

// A melodic probe on channel 1.
probe melodic_probe(int program, int key, const bankanalysis::note_shape& shape = bankanalysis::report_shape);

// Every program at every report key, program-major.
std::vector<probe> all_probes();

// The rendering of the probes by fluidsynth, kept in a WAV file (16-bit
// stereo at the analysis rate). The file is rendered anew unless it holds a
// rendering of exactly these probes' length; renderings are read from it on
// demand, from any thread.
class reference_audio {
public:
    // Throws std::runtime_error with a readable message on failure.
    reference_audio(const std::vector<probe>& probes, const std::string& soundfont, const std::string& wav);
    std::size_t size() const { return starts_.size(); }
    bankanalysis::rendering rendering_of(std::size_t probe) const;

private:
    std::string wav_;
    std::size_t data_offset_ = 0; // bytes from the start of the file to the first sample
    std::size_t data_frames_ = 0;
    std::vector<std::size_t> starts_; // first frame of each probe's slot
    std::vector<bankanalysis::note_shape> shapes_;
};

// $TMPDIR/vorlan-bank-reference-HASH.wav, the hash naming the probes and the
// SoundFont, so a changed probe set never reads an old rendering.
std::string default_cache(const std::vector<probe>& probes, const std::string& soundfont);

} // namespace bankreference

#endif
