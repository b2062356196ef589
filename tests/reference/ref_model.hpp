// A second, deliberately plain model of the engine, written apart from it, so
// that the differential tests can compare the two bit for bit. Slow and
// literal on purpose: one sample at a time, one switch per algorithm, no
// caches. Nothing here is shared with src/midisynth except the tone records'
// layout (the tests feed the same records to both sides).
#ifndef VORLAN_TESTS_REF_MODEL_HPP
#define VORLAN_TESTS_REF_MODEL_HPP

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace ref {

// ---------------------------------------------------------------------------
// Tables (built on first use of tables()).

struct Tables {
    // Holds one full period in 4096 steps: the peak 32767 sits at entry 1024, a quarter of the way
    // round, and the trough -32767 at entry 3072.
    std::int16_t sine[4096];
    std::uint16_t amplitude[4096];
    std::uint32_t level[128];
    std::int32_t sustain_level[16][128];
    double attack_rate[64][128];
    double decay_rate[64][128];
    // Frequency change in 65536ths, centred on entry 8192, with 64 entries to a semitone and 768
    // to an octave. 8192 + 768 holds 65536 (double the frequency), 8192 - 768 holds -32768 (half),
    // and one semitone up holds 3896, because 65536 * (2^(1/12) - 1) is 3896.97 before truncation.
    std::int32_t vibrato[16384];
    float lfo_frequency[8];
    std::int32_t feedback_shift[8];
    std::int32_t ams[4];
    float detune[4][128];
    std::int32_t key_scale[4][128];
};

const Tables& tables();

// Linear amplitude to log level, limited so the amplitude index stays in the table.
std::uint32_t to_log(std::uint32_t linear);

// Tone records: the same word layout as the engine's.
struct Operator {
    // Ten 32-bit words in a fixed order. to_engine copies records byte for byte, so swapping two
    // fields here would hand the engine other settings while the size check still passed.
    std::int32_t AR, DR, SR, RR, SL, TL, KS, ML, DT, AMS;
};
struct Tone {
    std::int32_t ALG, FB, LFO;
    Operator op[4];
};
// The 43 words of the Tone (3 + 4 * 10) come first and these three follow, 46 in all. The synth
// test relies on both counts when it overwrites a random word.
struct Drum : Tone {
    std::int32_t key, panpot, assign;
};

bool valid_tone(const Tone& t);
bool valid_drum(const Drum& d);

// ---------------------------------------------------------------------------

class Envelope {
public:
    // The numeric values matter: same_voice compares state with the engine's by value, so the
    // order must match the engine's.
    enum { ATTACK, ATTACK_RELEASE, DECAY, DECAY_RELEASE, SUSTAIN, RELEASE, SOUND_OFF, FINISHED };
    // AR runs up to 63 here, matching the 64 rows of the rate tables, whereas a tone record's AR
    // stops at 31.
    Envelope(int AR, int DR, int SR, int RR, int SL, int TL);
    void set_rate(float r);
    void update_parameters();
    void set_hold(float x);
    void set_freeze(float x);
    void key_off();
    void sound_off();
    int get_next();

    int state;
    int AR, DR, SR, RR, TL;
    std::uint32_t attack_step = 0, decay_step = 0, sustain_step = 0, release_step = 0;
    std::uint32_t sustain_level, attack_target, sound_off_step = 0, decay_end;
    std::uint32_t released_decay_step = 0, released_decay_end = 0;
    // From the start of the decay, full level is 268435455 (2^28 - 1), the same number as
    // sustain_level[0][0].
    std::uint32_t level = 0;
    float rate = 1.0f, hold = 0.0f, freeze = 0.0f;
};

struct Oscillator {
    // One cycle spans 2^27 units of position. The unsigned counter wraps at 2^32, which is exactly
    // 32 cycles, so the wrap causes no jump in phase.
    std::uint32_t position = 0, step = 0;
    void set_cycle(float cycle);
    void add_modulation(std::int32_t x);
    int next();
    int next(int modulation);
};

class FmOperator {
public:
    FmOperator(const Operator& o, int key);
    void set_freq_rate(float frequency, float rate);
    int plain(int modulation);
    int modulated(int am, int modulation);

    Oscillator phase;
    Envelope eg;
    float ML, DT;
    int ams_factor, ams_bias;
};

class Voice {
public:
    Voice(const Tone& t, int key, float frequency_multiplier);
    void set_rate(float r);
    void set_frequency_multiplier(float m);
    void set_tremolo(int depth, float frequency);
    // The depth is in semitones and is stored in table steps of 1/64 semitone, so 0.5 becomes a
    // vibrato_depth of 32.
    void set_vibrato(float depth, float frequency);
    void set_damper(int v);
    void set_sostenute(int v);
    void set_freeze(int v);
    void key_off();
    void sound_off();
    bool is_finished() const;
    int get_next();

    std::vector<FmOperator> op;
    Oscillator ams_lfo, vibrato_lfo, tremolo_lfo;
    int ALG, feedback_shift;
    float freq, freq_mul, ams_freq;
    bool ams_enable;
    int tremolo_depth = 0;
    float tremolo_freq = 1.0f;
    int vibrato_depth = 0;
    float vibrato_freq = 1.0f;
    float rate = 0.0f;
    int feedback = 0, damper = 0, sostenute = 0;

private:
    // Both pedals feed one hold value in each envelope: hold = 1 - (1 - damper/127) * (1 -
    // sostenute/127). With either pedal fully down it is 1, with both up it is 0.
    void update_hold();
};

class Note {
public:
    Note(const Tone& t, int key, int velocity, int panpot, int assign, float frequency_multiplier);
    bool synthesize(std::int32_t* buffer, unsigned samples, float rate, int left, int right);
    // Loudest carrier envelope (linear) times velocity: what stealing compares.
    std::uint32_t loudness() const;

    int assign, panpot;
    Voice fm;
    int velocity;
};

class Factory {
public:
    Factory();
    void clear();
    bool set_program(int number, const Tone& t);
    bool set_drum_program(int number, const Drum& d);
    Tone get_program(int number);
    std::unique_ptr<Note> note_on(int program, int note, int velocity, float multiplier);

    // Keys pack the bank above a 7-bit program number: bank MSB << 14, bank LSB << 7, program.
    std::map<int, Tone> programs;
    std::map<int, Drum> drums;
};

enum Mode { mode_default = 0, mode_gm = 1, mode_gm2 = 2, mode_gs = 3, mode_xg = 4 };

class Channel {
public:
    enum { sounding = 0, released = 1, silenced = 2 };
    struct Entry {
        std::unique_ptr<Note> note;
        int key;
        int status;
        std::uint64_t age = 0; // note-on number in the synthesizer, 0 for a lone channel
    };

    Channel(Factory* f, int default_bank);
    int synthesize(std::int32_t* buffer, unsigned frames, float rate, int master_volume,
                   int master_balance);
    void note_on(int note, int velocity);
    void note_off(int note, int velocity);
    void all_note_off();
    void all_sound_off();
    void all_sound_off_immediately();
    void polyphonic_key_pressure(int note, int value);
    void channel_pressure(int value);
    void control_change(int control, int value);
    void bank_select(int b);
    int get_registered_parameter();
    void set_registered_parameter(int value);
    void update_modulation();
    void set_damper(int v);
    void set_sostenute(int v);
    void set_freeze(int v);
    void update_frequency_multiplier();
    void reset_all_controller();
    void reset_all_parameters();

    // The order counts as well as the content, because same_channel compares entries index by
    // index. Notes must be added and erased in the same order as in the engine.
    std::vector<Entry> notes;
    // Not owned: the tests pass the address of a factory they hold themselves, and it has to
    // outlive the channel.
    Factory* factory;
    int default_bank, program, bank, panpot, volume, expression, pressure, pitch_bend,
        pitch_bend_sensitivity, modulation_depth, modulation_depth_range, damper, sostenute,
        freeze, fine_tuning, coarse_tuning, RPN, NRPN;
    bool mono;
    float tremolo_frequency, vibrato_frequency, frequency_multiplier,
        master_frequency_multiplier;
    Mode system_mode;
};

class Synth {
public:
    explicit Synth(Factory* f);
    void midi_event(int status, int d1, int d2);
    // The message includes its leading F0 and closing F7. A null p is ignored whatever n says.
    void sysex_message(const unsigned char* p, std::size_t n);
    void set_system_mode(Mode m);
    void reset();
    void reset_all_parameters();
    void reset_all_controller();
    void all_note_off();
    void all_sound_off();
    void all_sound_off_immediately();
    void update_master_frequency_multiplier();
    int synthesize_mixing(std::int32_t* buffer, unsigned frames, float rate);
    // Writes two samples per frame, so out needs room for 2 * frames values. The result is the
    // note count that the tests compare with the engine's.
    int synthesize(std::int16_t* out, unsigned frames, float rate);
    // Voice stealing before a note-on.
    void make_room();

    int polyphony = 256;
    std::uint64_t note_ons = 0;
    std::vector<std::unique_ptr<Channel>> channels;
    int main_volume, master_volume, master_balance, master_fine_tuning, master_coarse_tuning;
    float master_frequency_multiplier;
    Mode system_mode;
};

} // namespace ref

#endif
