// midisynth: a sixteen-channel General MIDI synthesizer on four-operator FM.
// The chief header: the voice layer (voice.hpp: tables, envelope, operator,
// sound generator, kernel paths) and the synthesizer layer built on it
// (synthesizer.hpp: notes, note factory, channel, synthesizer).
#ifndef MIDISYNTH_MIDISYNTH_HPP
#define MIDISYNTH_MIDISYNTH_HPP

#include "voice.hpp"
#include "synthesizer.hpp"

#endif
