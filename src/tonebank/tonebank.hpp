// The built-in General MIDI tone bank: 128 melodic tones in program order and
// a drum kit of 21 tones (the default drum under -1, then notes 35..52, 80, 81).
#ifndef VORLAN_TONEBANK_TONEBANK_HPP
#define VORLAN_TONEBANK_TONEBANK_HPP

#include "midisynth.hpp"

namespace tonebank {

struct drum_tone {
    int number; // registered drum number: -1 or the bare note number
    midisynth::DRUMPARAMETER tone;
};

extern const midisynth::FMPARAMETER melodic[128];
extern const drum_tone drums[21];

} // namespace tonebank

#endif
