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

    // Polyphony. set_polyphony does it all at once (allocates and frees);
    // a caller with a real-time thread splits it: make_pool off that thread,
    // install_pool where the synthesizer may be touched (allocates only when
    // the note lists need more room), take_retired_pool to collect the pools
    // to free, again off that thread. install_pool answers false, installing
    // nothing, when too many old pools still hold notes; the caller keeps the
    // fresh pool then.
    void set_polyphony(int polyphony);
    int get_polyphony() const;
    static midisynth::note_pool* make_pool(int polyphony); // throws std::bad_alloc
    bool install_pool(midisynth::note_pool* pool, int polyphony);
    midisynth::note_pool* take_retired_pool();
    // Sizes the synthesizer's mixing buffer for the host's block (allocates).
    void set_max_block(unsigned frames);

    midisynth::synthesizer* synth() { return synthesizer_; }
    midisynth::fm_note_factory* factory() { return factory_; }

private:
    midisynth::synthesizer* synthesizer_;
    midisynth::fm_note_factory* factory_;
    midisynth::DRUMPARAMETER scratch_;
};

#endif
