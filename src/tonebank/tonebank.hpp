// The built-in General MIDI tone bank: 128 melodic tones in program order and
// a drum kit of 62 tones: the 21 listed first (the default drum under -1, then
// notes 35..52, 80, 81), then the designed tones of notes 27..34, 53..79 and
// 82..87 in note order.
#ifndef VORLAN_TONEBANK_TONEBANK_HPP
#define VORLAN_TONEBANK_TONEBANK_HPP

#include "midisynth.hpp"

namespace tonebank {

struct drum_tone {
    int number; // registered drum number: -1 or the bare note number
    midisynth::DRUMPARAMETER tone;
};

extern const midisynth::FMPARAMETER melodic[128];
constexpr int listed_drum_count = 21;
extern const drum_tone drums[62];

} // namespace tonebank

#endif
