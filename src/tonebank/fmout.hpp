// The output device: the plug-in's one way into the synthesizer. It owns the
// note factory (with the built-in tone bank registered in it) and the
// sixteen-channel synthesizer, and hands every operation straight on.
#ifndef VORLAN_TONEBANK_FMOUT_HPP
#define VORLAN_TONEBANK_FMOUT_HPP

#include "midisynth.hpp"

#include <cstdint>

class fmOut : midisynth::uncopyable {
public:
    fmOut();
    ~fmOut();

    void load_programs();

    // status in bits 0..7, data bytes in bits 8..14 and 16..22; the port is ignored.
    void midi_message(int port, std::uint32_t message);
    void sysex_message(int port, const void* data, unsigned size);
    void synthesize(std::int16_t* output, unsigned frames, float rate);
    void set_mode(midisynth::system_mode_t mode);
    void reset();
    void panic();
    int get_program(int channel);

    midisynth::synthesizer* synth() { return synthesizer_; }
    midisynth::fm_note_factory* factory() { return factory_; }

private:
    midisynth::synthesizer* synthesizer_;
    midisynth::fm_note_factory* factory_;
    midisynth::DRUMPARAMETER scratch_;
};

#endif
