// The output device: the plug-in's one way into the synthesizer. It owns the
// note factory (with the built-in tone bank registered in it) and the
// sixteen-channel synthesizer, and hands every operation straight on.
#ifndef VORLAN_TONEBANK_FMOUT_HPP
#define VORLAN_TONEBANK_FMOUT_HPP

#include "effects.hpp"
#include "midisynth.hpp"

#include <cstdint>
#include <vector>

class fmOut : midisynth::uncopyable {
public:
    fmOut();
    ~fmOut();

    void load_programs();

    // status in bits 0..7, data bytes in bits 8..14 and 16..22; the port is ignored.
    void midi_message(int port, std::uint32_t message);
    void sysex_message(int port, const void* data, unsigned size);
    void synthesize(std::int16_t* output, unsigned frames, float rate);
    // The mix before the 16-bit limit (synthesizer::synthesize_unlimited).
    void synthesize_unlimited(std::int32_t* output, unsigned frames, float rate);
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
    // Sizes the synthesizer's mixing buffer for the host's block (allocates),
    // and the effects' buffers when they are on.
    void set_max_block(unsigned frames);

    // Send effects (reverb and chorus on the channels' sends), off until a
    // unit is installed. make_effects takes a unit's memory for one rate
    // (throws std::bad_alloc): not for the audio thread. install_effects
    // only swaps pointers: it hands the unit the song's effect settings so
    // far and returns the unit it replaces (null: none) for the caller to
    // delete; null switches the effects off.
    static effects::send_effects* make_effects(double rate);
    effects::send_effects* install_effects(effects::send_effects* unit);
    bool effects_on() const { return effects_unit_ != nullptr; }
    // The 16-bit output as synthesize renders it, and the effects' output for
    // the same frames written to wet_left and wet_right (1.0 = full scale of
    // the 16-bit output). The song's effect messages take effect at the first
    // frame. At a rate other than the unit's own, or with the effects off,
    // the wet output is silent.
    void synthesize(std::int16_t* output, float* wet_left, float* wet_right, unsigned frames,
                    float rate);
    // The same with the mix before the 16-bit limit.
    void synthesize_unlimited(std::int32_t* output, float* wet_left, float* wet_right, unsigned frames,
                              float rate);

    midisynth::synthesizer* synth() { return synthesizer_; }
    midisynth::fm_note_factory* factory() { return factory_; }

private:
    template <typename Sample>
    void synthesize_wet(Sample* output, float* wet_left, float* wet_right, unsigned frames, float rate);
    void apply_effect_changes();
    static void apply(effects::send_effects& fx, const midisynth::effect_changes& c);
    static void merge(midisynth::effect_changes& into, const midisynth::effect_changes& later);

    midisynth::synthesizer* synthesizer_;
    midisynth::fm_note_factory* factory_;
    midisynth::DRUMPARAMETER scratch_;
    effects::send_effects* effects_unit_ = nullptr;
    midisynth::effect_changes settings_; // every effect change of the song so far
    unsigned max_block_ = 0;
    std::vector<float> buses_; // reverb left, right, chorus left, right; max block each
};

#endif
