// The engine's synthesizer layer: the notes that a channel plays, where it
// gets them (the note factory), the MIDI channel and the sixteen-channel
// synthesizer with its System Exclusive handling and 16-bit output. It
// drives the voice layer (voice.hpp) and nothing below reaches up into it.
#ifndef MIDISYNTH_SYNTHESIZER_HPP
#define MIDISYNTH_SYNTHESIZER_HPP

#include "voice.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace midisynth {

constexpr int NUM_CHANNELS = 16;

// ---------------------------------------------------------------------------
// MIDI numbers the channel acts on.

// Controllers. A 14-bit controller's LSB is its MSB number + 32.
namespace controller {
constexpr int bank_select = 0;
constexpr int modulation = 1;
constexpr int data_entry = 6;
constexpr int volume = 7;
constexpr int pan = 10;
constexpr int expression = 11;
constexpr int lsb = 32; // added to an MSB controller's number
constexpr int damper = 64;
constexpr int sostenuto = 66;
constexpr int freeze = 69; // hold 2
constexpr int reverb_send = 91;
constexpr int chorus_send = 93;
constexpr int data_increment = 96;
constexpr int data_decrement = 97;
constexpr int nrpn_lsb = 98;
constexpr int nrpn_msb = 99;
constexpr int rpn_lsb = 100;
constexpr int rpn_msb = 101;
constexpr int all_sound_off = 120;
constexpr int reset_all_controllers = 121;
constexpr int all_notes_off = 123;
constexpr int omni_off = 124;
constexpr int omni_on = 125;
constexpr int mono_on = 126;
constexpr int poly_on = 127;
} // namespace controller

// Registered parameter numbers (MSB << 7 | LSB).
namespace rpn {
constexpr int pitch_bend_sensitivity = 0x0000;
constexpr int fine_tuning = 0x0001;
constexpr int coarse_tuning = 0x0002;
constexpr int modulation_depth_range = 0x0005;
constexpr int none = 0x3FFF; // RPN and NRPN 127/127: no parameter selected
} // namespace rpn

// Banks, as 14-bit numbers MSB << 7 | LSB; a program number is bank << 7 |
// program. MSB 120 holds the drum kits and 121 the melodic tones (GM2); XG
// selects drums with MSB 127.
namespace banks {
constexpr int drum_msb = 120;
constexpr int melodic_msb = 121;
constexpr int xg_drum_msb = 127;
constexpr int drums = drum_msb << 7;      // 0x3C00
constexpr int melodic = melodic_msb << 7; // 0x3C80
constexpr int msb_of(int bank14) { return (bank14 >> 7) & 0x7F; }
} // namespace banks

// The registration check: every word compared unsigned against its bound.
bool is_valid_tone(const FMPARAMETER& p);
bool is_valid_drum(const DRUMPARAMETER& p);

// ---------------------------------------------------------------------------
// Notes as a channel sees them.

class note : uncopyable {
public:
    note(int assign_, int panpot_) : assign(assign_), panpot(panpot_) {}
    virtual ~note() = default;
    virtual bool synthesize(std::int32_t* buffer, unsigned samples, float rate, std::int32_t left,
                            std::int32_t right) = 0;
    virtual void note_off(int velocity) = 0;
    virtual void sound_off() = 0;
    virtual void set_frequency_multiplier(float value) = 0;
    virtual void set_tremolo(int depth, float frequency) = 0;
    virtual void set_vibrato(float depth, float frequency) = 0;
    virtual void set_damper(int value) = 0;
    virtual void set_sostenute(int value) = 0;
    virtual void set_freeze(int value) = 0;
    virtual void release() = 0;
    // How loud the note is now, for choosing which note to steal: the
    // loudest carrier envelope's linear amplitude times the velocity. A note
    // that cannot tell answers 0 and is taken as quiet.
    virtual std::uint32_t loudness() const { return 0; }
    // The FM note this is, or null: a virtual call is cheaper per note and
    // block than a dynamic_cast.
    virtual class fm_note* as_fm_note() { return nullptr; }
    virtual const class fm_note* as_fm_note() const { return nullptr; }

    const int assign;
    const int panpot;
};

class fm_note : public note {
public:
    fm_note(const FMPARAMETER& params, int key, int velocity, int panpot, int assign,
            float frequency_multiplier);

    bool synthesize(std::int32_t* buffer, unsigned samples, float rate, std::int32_t left,
                    std::int32_t right) override;
    fm_note* as_fm_note() override { return this; }
    const fm_note* as_fm_note() const override { return this; }
    void note_off(int velocity) override;
    void sound_off() override;
    void set_frequency_multiplier(float value) override;
    void set_tremolo(int depth, float frequency) override;
    void set_vibrato(float depth, float frequency) override;
    void set_damper(int value) override;
    void set_sostenute(int value) override;
    void set_freeze(int value) override;
    void release() override;
    std::uint32_t loudness() const override;

    // What synthesize does before it mixes: the rate, then the note's gains.
    // A channel that mixes its notes together calls this, then mix_many.
    fm_sound_generator::mix_job begin_block(float rate, std::int32_t left, std::int32_t right);

    fm_sound_generator fm;
    int velocity;
};

// ---------------------------------------------------------------------------
// Where a channel gets its notes.

class note_factory : uncopyable {
public:
    virtual note* note_on(std::int32_t program, int note, int velocity,
                          float frequency_multiplier) = 0;
    // Takes back a note that note_on gave out; the channel calls it instead
    // of deleting, so that a factory may keep its notes in a pool.
    virtual void release_note(note* n) { n->release(); }

protected:
    ~note_factory() = default;
};

// Room for a fixed number of notes, taken ahead, so that starting and ending
// a note allocates and frees nothing. Slots are handed out last-in first-out.
class note_pool : uncopyable {
public:
    note_pool(std::size_t slot_size, std::size_t slots); // throws std::bad_alloc
    ~note_pool();

    void* take(); // null when every slot is in use
    void give(void* slot);
    bool owns(const void* p) const;
    std::size_t capacity() const { return slots; }
    std::size_t in_use() const { return slots - free_count; }

private:
    unsigned char* storage;
    void** free_list;
    std::size_t slot_size;
    std::size_t slots;
    std::size_t free_count;
};

class fm_note_factory final : public note_factory {
public:
    fm_note_factory();
    ~fm_note_factory();

    void clear();
    bool set_program(int number, const FMPARAMETER& p);
    bool set_drum_program(int number, const DRUMPARAMETER& p);
    void get_program(int number, FMPARAMETER& p);
    note* note_on(std::int32_t program, int note, int velocity,
                  float frequency_multiplier) override;
    void release_note(note* n) override;

    // A pool of fm_note slots for the notes to come. Without one, notes come
    // from the heap. The pool in use before is kept, with its notes, until
    // they have all ended; take_retired_pool then hands it back for freeing.
    // install_pool allocates nothing when fewer than retired_room pools
    // wait; with more it frees none and answers false, and the caller frees
    // the fresh pool itself.
    static note_pool* make_pool(std::size_t notes); // throws std::bad_alloc
    bool install_pool(note_pool* fresh);
    note_pool* take_retired_pool(); // an empty retired pool, or null
    note_pool* pool() const { return current_pool; }

    std::map<int, FMPARAMETER> programs;
    std::map<int, DRUMPARAMETER> drums;

    static constexpr int retired_room = 8;

private:
    const FMPARAMETER& melodic_tone(int program);
    note* make_note(const FMPARAMETER& p, int key, int velocity, int panpot, int assign,
                    float frequency_multiplier);

    note_pool* current_pool;
    note_pool* retired[retired_room];
};

// ---------------------------------------------------------------------------
// FM notes waiting to be mixed into one buffer, mixed together a batch at a
// time: the same sums as each note's own synthesize. Holds no allocation.

class note_batch : uncopyable {
public:
    note_batch(std::int32_t* buffer_, unsigned frames_) : buffer(buffer_), frames(frames_) {}
    void add(const fm_sound_generator::mix_job& job)
    {
        if (count == capacity)
            flush();
        jobs[count++] = job;
    }
    void flush()
    {
        fm_sound_generator::mix_many(jobs, count, buffer, frames);
        count = 0;
    }

    std::int32_t* const buffer;
    const unsigned frames;

private:
    static constexpr unsigned capacity = 64;
    fm_sound_generator::mix_job jobs[capacity];
    unsigned count = 0;
};

// ---------------------------------------------------------------------------
// MIDI channel.

enum system_mode_t {
    system_mode_default = 0,
    system_mode_gm = 1,
    system_mode_gm2 = 2,
    system_mode_gs = 3,
    system_mode_xg = 4,
};

class channel : uncopyable {
public:
    struct NOTE {
        class note* note;
        int key;
        int status;
        std::uint64_t serial; // note-on order across the synthesizer: smaller is older
        // The pan position's cosine and sine, kept until the position moves.
        unsigned pan_position = ~0u;
        double pan_cos = 0.0, pan_sin = 0.0;
    };
    enum : int { sounding = 0, released = 1, silenced = 2 };

    channel(note_factory* factory, int default_bank);
    ~channel();

    int synthesize(std::int32_t* buffer, unsigned frames, float rate, std::int32_t master_volume,
                   std::int32_t master_balance);
    // synthesize in two halves, for mixing the notes of several channels
    // together: the first hands the notes to the batch and returns the
    // count; after the batch is flushed, the second drops finished notes.
    int begin_synthesize(note_batch& batch, float rate, std::int32_t master_volume,
                         std::int32_t master_balance);
    void end_synthesize();

    void note_on(int note, int velocity);
    void note_off(int note, int velocity);
    void polyphonic_key_pressure(int note, int value);
    void channel_pressure(int value);
    void control_change(int control, int value);
    void bank_select(int value);

    void all_note_off();
    void all_sound_off();
    void all_sound_off_immediately();

    // Voice stealing: fade the entry out quickly, or end it at once.
    void steal(std::size_t index);
    void drop(std::size_t index);

    int get_registered_parameter();
    void set_registered_parameter(int value);
    void update_modulation();
    void set_damper(int value);
    void set_sostenute(int value);
    void set_freeze(int value);
    void update_frequency_multiplier();
    void reset_all_controller();
    void reset_all_parameters();

    std::vector<NOTE> notes;
    note_factory* factory;
    int default_bank;
    // Effect sends, controllers 91 and 93 (0..127); a reset gives 40 and 0.
    int reverb_send;
    int chorus_send;
    int program;
    int bank;
    int panpot;
    int volume;
    int expression;
    int pressure;
    int pitch_bend;
    int pitch_bend_sensitivity;
    int modulation_depth;
    int modulation_depth_range;
    int damper;
    int sostenute;
    int freeze;
    int fine_tuning;
    int coarse_tuning;
    int RPN;
    int NRPN;
    bool mono;
    float tremolo_frequency;
    float vibrato_frequency;
    float frequency_multiplier;
    float master_frequency_multiplier;
    system_mode_t system_mode;
    // Where note-on serials come from: the synthesizer's clock, shared by its
    // channels, or the channel's own when it stands alone.
    std::uint64_t* serial_clock;
    std::uint64_t own_clock;
};

// ---------------------------------------------------------------------------
// Send effects, as far as the synthesizer knows them: the buses it mixes the
// channels into by their sends, and the effect settings that the song's
// System Exclusive messages ask for, for whoever runs the effects.

// Four runs of frames floats, each channel's mix times its send / 127, at
// 1.0 for a 16-bit full scale sample of the mix; the synthesizer fills them.
struct send_buses {
    float* reverb_left;
    float* reverb_right;
    float* chorus_left;
    float* chorus_right;
};

// What changed since it was last taken, in General MIDI 2 numbers: types as
// GM2 numbers them (GS and XG types translated, -1 for an effect switched
// off), parameters 0..127. A reset brings both effects back to their default
// types; a type brings its effect's parameters back to the type's values, so
// it drops earlier changes of them. Apply in bit order.
struct effect_changes {
    enum : unsigned {
        reset = 0,
        reverb_type, reverb_time,
        chorus_type, chorus_rate, chorus_depth, chorus_feedback, chorus_send_to_reverb,
        count
    };
    unsigned changed = 0; // bit 1 << kind
    int value[count] = {};
    bool has(unsigned kind) const { return (changed >> kind) & 1u; }
};

// ---------------------------------------------------------------------------
// The sixteen-channel synthesizer.

class synthesizer : uncopyable {
public:
    // Polyphony: at most this many notes sound at once (entries not yet
    // faded out by a sound-off); a note-on beyond it steals a note. The
    // default lies far above the densest real song.
    static constexpr int default_polyphony = 256;
    static constexpr int max_polyphony = 4096;
    // A requested limit within 1..max_polyphony.
    static constexpr int clamp_polyphony(long long value)
    {
        return value < 1 ? 1 : value > max_polyphony ? max_polyphony : static_cast<int>(value);
    }
    // Room for the notes of a limit: the limit itself, and as many again
    // fading out after being stolen, so that most steals fade instead of
    // being cut.
    static int note_capacity(int polyphony);

    explicit synthesizer(note_factory* factory);
    ~synthesizer();

    channel* get_channel(int ch);

    // Sets the limit (clamped to 1..max_polyphony) and makes room in the
    // note lists for its capacity (allocates, so never on the audio path).
    // Notes above a lowered limit are stolen at the next note-on.
    void set_polyphony(int value);
    int get_polyphony() const { return polyphony; }
    // Sizes the mixing buffer for blocks of this many frames (allocates);
    // longer blocks are mixed in pieces of that size.
    void set_max_block(unsigned frames);
    int active_notes() const;

    int synthesize(std::int16_t* output, unsigned frames, float rate);
    int synthesize_mixing(std::int32_t* buffer, unsigned frames, float rate);
    // The same 16-bit output, and the send buses beside it (overwritten).
    int synthesize(std::int16_t* output, unsigned frames, float rate, const send_buses& sends);
    // Both without the 16-bit limit, 32-bit samples two per frame: for a
    // host that brings a loud song under full scale itself. Every sample
    // within -32767..32767 is synthesize's to the bit.
    int synthesize_unlimited(std::int32_t* output, unsigned frames, float rate);
    int synthesize_unlimited(std::int32_t* output, unsigned frames, float rate, const send_buses& sends);
    // Effect settings asked for since the last call, and forgets them.
    effect_changes take_effect_changes();

    void set_system_mode(system_mode_t mode);
    void reset();
    void reset_all_parameters();
    void reset_all_controller();
    void all_note_off();
    void all_sound_off();
    void all_sound_off_immediately();

    void midi_event(int event, int param1, int param2);
    void sysex_message(const void* data, std::size_t size);
    void update_master_frequency_multiplier();
    // Before a note-on: steal while the limit is reached, cut a faded-out
    // note while the lists are full.
    void make_room();

    channel* channels[NUM_CHANNELS];
    int main_volume;
    int master_volume;
    int master_balance;
    int master_fine_tuning;
    int master_coarse_tuning;
    float master_frequency_multiplier;
    system_mode_t system_mode;

private:
    int mix_with_sends(std::int32_t* buffer, unsigned frames, float rate, const send_buses& sends);
    bool effect_message(const unsigned char* p, std::size_t size);
    void change_effect(unsigned kind, int value);
    // The mix in pieces of the mixing buffer's size into a 16-bit output
    // (limited) or a 32-bit one (as mixed); with sends when they are given.
    template <typename Sample>
    int synthesize_pieces(Sample* output, unsigned frames, float rate, const send_buses* sends);
    void store(const std::int32_t* buffer, std::int16_t* output, std::size_t samples, int count);
    void store(const std::int32_t* buffer, std::int32_t* output, std::size_t samples, int count);

    int polyphony;
    std::uint64_t clock;
    std::vector<std::int32_t> mix;   // 2 x max block frames
    std::vector<std::int32_t> group; // the same, for the channels of one pair of sends
    effect_changes effects;
};

} // namespace midisynth

#endif
