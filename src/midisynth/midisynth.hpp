// midisynth: a sixteen-channel General MIDI synthesizer on four-operator FM.
//
// Everything here is integer fixed point in the per-sample paths; floating
// point runs only when a pitch, a rate, a pedal or a modulation setting
// changes. The output is defined to the bit, so the arithmetic below follows
// its stated types exactly (float stays float, shifts are arithmetic, level
// comparisons are unsigned).
#ifndef MIDISYNTH_MIDISYNTH_HPP
#define MIDISYNTH_MIDISYNTH_HPP

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

// Engine preconditions. Test and debug builds define MIDISYNTH_CHECKED and stop
// with the condition's text; the build that a host loads compiles them out,
// since every outside input is masked or validated before it gets here.
#if defined(MIDISYNTH_CHECKED)
#define MIDISYNTH_ASSERT(cond) \
    ((cond) ? static_cast<void>(0) : ::midisynth::assertion_failed(#cond, __FILE__, __LINE__))
#define MIDISYNTH_FAIL(text) ::midisynth::assertion_failed(text, __FILE__, __LINE__)
#else
#define MIDISYNTH_ASSERT(cond) static_cast<void>(0)
#define MIDISYNTH_FAIL(text) static_cast<void>(0)
#endif

namespace midisynth {

[[noreturn]] void assertion_failed(const char* condition, const char* file, int line);

class uncopyable {
protected:
    uncopyable() = default;
    ~uncopyable() = default;

public:
    uncopyable(const uncopyable&) = delete;
    uncopyable& operator=(const uncopyable&) = delete;
};

constexpr int NUM_CHANNELS = 16;
constexpr int NUM_NOTES = 128;

// ---------------------------------------------------------------------------
// Lookup tables. Phase: unsigned 32-bit, 2^27 units per cycle, table index
// (phase >> 15) & 4095. Log level: unsigned 32-bit, L means 32767^(L / 2^28),
// read as amplitude_table[L >> 16]. The computed tables are filled during the
// engine's static initialisation and are read-only afterwards.

constexpr std::uint32_t max_log_level = 268435455; // 2^28 - 1, the log level of 32767

// phase index (0..4095) in, signed 16-bit sine (amplitude 32767) out
extern std::int16_t sine_table[4096];
// log level >> 16 (0..4095) in, linear amplitude 1..32683 out
extern std::uint16_t amplitude_table[4096];
// total level TL (0..127) in, linear peak amplitude 32767..1 out
extern std::uint32_t level_table[128];
// [SL 0..15][TL 0..127] in, sustain log level out
extern std::int32_t sustain_level_table[16][128];
// [rate 0..63][TL 0..127] in, attack increment per second (linear units) out
extern double attack_rate_table[64][128];
// [rate 0..63][TL 0..127] in, decay decrement per second (log units) out
extern double decay_rate_table[64][128];
// 8192 + pitch offset in 1/64 semitone in, frequency ratio - 1 in 16.16 out
extern std::int32_t vibrato_table[16384];

// tone parameter LFO (0..7) in, amplitude-modulation LFO frequency in Hz out
extern const float lfo_frequency_table[8];
// tone parameter FB (0..7) in, right shift of operator 1's doubled output out
extern const std::int32_t feedback_shift_table[8];
// operator AMS (0..3) in, amplitude-modulation depth out
extern const std::int32_t ams_table[4];
// [DT 0..3][MIDI key] in, detune in Hz out
extern const float (&detune_table)[4][128];
// [KS 0..3][MIDI key] in, envelope rate offset out
extern const std::int32_t (&key_scale_table)[4][128];

// Linear amplitude (0..32767 and beyond) to log level, limited to max_log_level.
std::uint32_t linear_to_log_level(std::uint32_t amplitude);

// ---------------------------------------------------------------------------
// Tone records.

struct FMPARAMETER {
    std::int32_t ALG, FB, LFO;
    struct OPERATOR {
        std::int32_t AR, DR, SR, RR, SL, TL, KS, ML, DT, AMS;
    } op[4];
};

struct DRUMPARAMETER : FMPARAMETER {
    std::int32_t key;
    std::int32_t panpot;
    std::int32_t assign;
};

static_assert(sizeof(FMPARAMETER) == 43 * 4, "FMPARAMETER is 43 32-bit words");
static_assert(sizeof(DRUMPARAMETER) == 46 * 4, "DRUMPARAMETER is 46 32-bit words");
static_assert(offsetof(FMPARAMETER, op) == 3 * 4, "operator groups follow ALG, FB, LFO");

// The registration check: every word compared unsigned against its bound.
bool is_valid_tone(const FMPARAMETER& p);
bool is_valid_drum(const DRUMPARAMETER& p);

// ---------------------------------------------------------------------------
// Envelope: linear attack, then exponential decay, sustain, release, sound off.

class envelope_generator {
public:
    enum : int {
        ATTACK = 0,
        ATTACK_RELEASE = 1,
        DECAY = 2,
        DECAY_RELEASE = 3,
        SUSTAIN = 4,
        RELEASE = 5,
        SOUND_OFF = 6,
        FINISHED = 7,
    };

    envelope_generator(int AR, int DR, int SR, int RR, int SL, int TL);

    void set_rate(float rate);
    void update_parameters();
    void set_hold(float value);
    void set_freeze(float value);
    void key_off();
    void sound_off();
    bool is_finished() const { return state == FINISHED; }
    int get_next();
    // The next n amplitudes, exactly as n calls of get_next would give them.
    void render(int* out, unsigned n);
    // The same, into out[0], out[stride], out[2 * stride] and so on.
    void render(int* out, unsigned n, unsigned stride);

    int state;
    int AR, DR, SR, RR;
    int TL;
    std::uint32_t attack_step;
    std::uint32_t decay_step;
    std::uint32_t sustain_step;
    std::uint32_t release_step;
    std::uint32_t sustain_level;
    std::uint32_t attack_target;
    std::uint32_t sound_off_step;
    std::uint32_t decay_end;
    std::uint32_t released_decay_step;
    std::uint32_t released_decay_end;
    // Linear amplitude (15-bit, 32767 = full scale) in ATTACK and
    // ATTACK_RELEASE; a log level (2^28 - 1 = 32767, read through
    // amplitude_table[level >> 16]) in every other state.
    std::uint32_t level;
    float rate;
    float hold;
    float freeze;

private:
    template <unsigned Stride>
    void render_every(int* out, unsigned n);
};

// ---------------------------------------------------------------------------
// Oscillator: a 32-bit phase accumulator read through sine_table.

class sine_wave_generator {
public:
    sine_wave_generator() : position(0), step(0) {}

    void set_cycle(float cycle);
    void add_modulation(std::int32_t x)
    {
        position += static_cast<std::uint32_t>((static_cast<std::int64_t>(x) * step) >> 16);
    }
    int get_next()
    {
        position += step;
        return sine_table[(position >> 15) & 4095];
    }
    int get_next(int modulation)
    {
        position += step;
        return sine_table[((position >> 15) + static_cast<std::uint32_t>(modulation)) & 4095];
    }

    std::uint32_t position;
    std::uint32_t step;
};

// ---------------------------------------------------------------------------
// One operator: oscillator, envelope and amplitude-modulation sensitivity.

class fm_operator {
public:
    fm_operator(int AR, int DR, int SR, int RR, int SL, int TL, int KS, int ML_, int DT_, int AMS_,
                int key);

    void set_freq_rate(float frequency, float rate);
    void key_off() { eg.key_off(); }
    void sound_off() { eg.sound_off(); }
    void set_hold(float value) { eg.set_hold(value); }
    void set_freeze(float value) { eg.set_freeze(value); }
    bool is_finished() const { return eg.is_finished(); }

    // Phase advances before the envelope steps, once per sample.
    int get_next(int modulation = 0)
    {
        const int s = phase.get_next(modulation);
        const int e = eg.get_next();
        return mul32(s, e) >> 15;
    }
    // am: the shared amplitude-modulation oscillator's sine >> 7, -256..255.
    int get_next(int am, int modulation)
    {
        const int plain = get_next(modulation);
        return mul32(am * ams_factor + ams_bias, plain) >> 15;
    }

    // A product that wraps like the machine's instead of overflowing: levels
    // only exceed their nominal range at absurd sample rates.
    static int mul32(int a, int b)
    {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) *
                                         static_cast<std::uint32_t>(b));
    }

    sine_wave_generator phase;
    envelope_generator eg;
    float ML;
    float DT;
    // AM gain = (am * ams_factor + ams_bias) / 32768, am from -256 to 255:
    // 15-bit fixed point with the bias 32768 = 1.0 for AMS 0.
    int ams_factor;
    int ams_bias;
};

// ---------------------------------------------------------------------------
// Four operators under one of eight algorithms, with feedback, amplitude
// modulation, vibrato and tremolo.

class fm_sound_generator {
public:
    fm_sound_generator(const FMPARAMETER& params, int key, float frequency_multiplier);

    void set_rate(float rate);
    void set_frequency_multiplier(float m);
    void set_tremolo(int depth, float frequency);
    void set_vibrato(float depth, float frequency);
    void set_damper(int value);
    void set_sostenute(int value);
    void set_freeze(int value);
    void key_off();
    void sound_off();
    bool is_finished() const;
    int get_next();

    // Adds frames of this generator, scaled by the two gains, into an
    // interleaved stereo buffer: buffer[2i] += (gl * s) >> 14, and the same
    // on the right; gains 14-bit, 16384 = 1.0. The same samples as frames
    // calls of get_next.
    void mix(std::int32_t* buffer, unsigned frames, int gl, int gr);

    // Several generators into one buffer, the same sums as one mix call per
    // job; generators of the same algorithm and modulations run together.
    struct mix_job {
        fm_sound_generator* generator;
        int left, right;
    };
    static void mix_many(const mix_job* jobs, unsigned count, std::int32_t* buffer,
                         unsigned frames);

    fm_operator op[4];
    sine_wave_generator ams_lfo;
    sine_wave_generator vibrato_lfo;
    sine_wave_generator tremolo_lfo;
    int ALG;
    int feedback_shift;
    float freq;
    float freq_mul;
    float ams_freq;
    bool ams_enable;
    int tremolo_depth;
    float tremolo_freq;
    int vibrato_depth;
    float vibrato_freq;
    float rate;
    int feedback;
    int damper;
    int sostenute;

private:
    void update_hold();
};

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
// The sixteen-channel synthesizer.

class synthesizer : uncopyable {
public:
    // Polyphony: at most this many notes sound at once (entries not yet
    // faded out by a sound-off); a note-on beyond it steals a note. The
    // default lies far above the densest real song.
    static constexpr int default_polyphony = 256;
    static constexpr int max_polyphony = 4096;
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
    int polyphony;
    std::uint64_t clock;
    std::vector<std::int32_t> mix; // 2 x max block frames
};

} // namespace midisynth

#endif
