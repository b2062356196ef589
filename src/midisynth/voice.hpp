// The engine's voice layer: the lookup tables, the envelope, the oscillator
// and operator, the four-operator sound generator, and the choice of the
// kernels that render generators together. Nothing here knows of notes,
// channels or MIDI beyond a key number; the synthesizer layer
// (synthesizer.hpp) builds on it.
//
// Everything here is integer fixed point in the per-sample paths; floating
// point runs only when a pitch, a rate, a pedal or a modulation setting
// changes. The output is defined to the bit, so the arithmetic follows its
// stated types exactly (float stays float, shifts are arithmetic, level
// comparisons are unsigned).
#ifndef MIDISYNTH_VOICE_HPP
#define MIDISYNTH_VOICE_HPP

#include <cstddef>
#include <cstdint>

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

constexpr int NUM_NOTES = 128; // MIDI keys 0..127

// ---------------------------------------------------------------------------
// Formats and lookup tables.
//
// Phase: unsigned 32-bit, wrapping, phase_units_per_cycle units per cycle;
// the table index is (phase >> 15) & 4095 and the top five bits are ignored.
// Log level: unsigned 32-bit, L stands for the amplitude 32767^(L / 2^28)
// (0 = 1, max_log_level = 32767), read as amplitude_table[L >> 16]: 4096
// steps over 90.3 dB, the low 16 bits a fraction of a step. Linear level:
// the amplitude itself, 32767 = full scale. The computed tables are filled
// during the engine's static initialisation and are read-only afterwards.

constexpr std::uint32_t phase_units_per_cycle = 1u << 27;
constexpr std::uint32_t max_log_level = 268435455; // 2^28 - 1, the log level of 32767

// phase index (0..4095) in, signed 16-bit sine (amplitude 32767) out
extern std::int16_t sine_table[4096];
// log level >> 16 (0..4095) in, linear amplitude 1..32683 out
extern std::uint16_t amplitude_table[4096];
// amplitude_table's first entries above 1 (reads 2) and above 1024 (reads
// 1027): a log level below amplitude_index_above_1 << 16 reads amplitude 1,
// one below amplitude_index_above_1024 << 16 at most 1024.
constexpr unsigned amplitude_index_above_1 = 274;
constexpr unsigned amplitude_index_above_1024 = 2732;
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
// Tone records: the 43 words of a melodic tone, and a drum tone's 46.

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

// ---------------------------------------------------------------------------
// Envelope: linear attack, then exponential decay, sustain, release, sound off.

// How an envelope renders a block: plain code, or AVX2 vectors for its
// falls and fills (the CPU must have AVX2). Both give the same amplitudes.
enum class envelope_path { plain, avx2 };

bool envelope_path_supported(envelope_path path);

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
    void render(int* out, unsigned n, envelope_path path);

    int state; // ATTACK .. FINISHED
    // Rate indices 0..63 into attack_rate_table and decay_rate_table: the
    // operator's rates, scaled and key-scaled (fm_operator).
    int AR, DR, SR, RR;
    int TL; // total level 0..127, 0.75 dB a step below full scale
    // Per-sample steps, set by update_parameters from the rates, TL, rate,
    // hold and freeze. attack_step is linear-level units added per sample
    // (at least 1); the others are log-level units taken off per sample.
    std::uint32_t attack_step;
    std::uint32_t decay_step;   // DECAY
    std::uint32_t sustain_step; // SUSTAIN
    std::uint32_t release_step; // RELEASE; a held pedal blends it toward sustain_step
    std::uint32_t sustain_level; // log level at which a decay ends: sustain_level_table[SL][TL]
    std::uint32_t attack_target; // linear peak 1..32767: level_table[TL]
    std::uint32_t sound_off_step; // SOUND_OFF, the same for every envelope at one rate
    // Log levels at or below which a decay step ends it, and the faster of
    // the decay and release steps; the maxima keep a subtraction from
    // wrapping below zero.
    std::uint32_t decay_end;           // max(sustain_level, decay_step)
    std::uint32_t released_decay_step; // max(decay_step, release_step), DECAY_RELEASE
    std::uint32_t released_decay_end;  // max(released_decay_step, decay_end)
    // Linear amplitude (15-bit, 32767 = full scale; the last attack step may
    // pass it) in ATTACK and ATTACK_RELEASE; a log level in every other state.
    std::uint32_t level;
    float rate;   // sample rate in Hz; 1.0 until set
    float hold;   // pedal hold 0..1: at 1 a release falls at the sustain rate
    float freeze; // 0..1: decay, sustain and release steps scaled by 1 - freeze

private:
    template <bool AVX2>
    void render_with(int* out, unsigned n);
};

// ---------------------------------------------------------------------------
// Oscillator: a 32-bit phase accumulator read through sine_table.

class sine_wave_generator {
public:
    sine_wave_generator() : position(0), step(0) {}

    // cycle: the period in samples.
    void set_cycle(float cycle);
    // x: a 16.16 fraction of one step, added to the phase.
    void add_modulation(std::int32_t x)
    {
        position += static_cast<std::uint32_t>((static_cast<std::int64_t>(x) * step) >> 16);
    }
    int get_next()
    {
        position += step;
        return sine_table[(position >> 15) & 4095];
    }
    // modulation: in table steps, 4096 per cycle.
    int get_next(int modulation)
    {
        position += step;
        return sine_table[((position >> 15) + static_cast<std::uint32_t>(modulation)) & 4095];
    }

    std::uint32_t position; // phase
    std::uint32_t step;     // phase units per sample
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
    float ML; // frequency multiple: ML, or 0.5 for ML 0
    float DT; // detune in Hz, added to the note frequency
    // AM gain = (am * ams_factor + ams_bias) / 32768, am from -256 to 255:
    // 15-bit fixed point with the bias 32768 = 1.0 for AMS 0.
    int ams_factor;
    int ams_bias;
};

// ---------------------------------------------------------------------------
// Four operators under one of the algorithms, with feedback, amplitude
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
    int feedback_shift; // feedback_shift_table[FB]: 31 for none
    float freq;     // note frequency in Hz
    float freq_mul; // pitch bend and tuning factor
    float ams_freq; // amplitude-modulation oscillator frequency in Hz
    bool ams_enable;   // any operator with AMS other than 0
    int tremolo_depth; // 0 = off; the full dip at 128
    float tremolo_freq;
    int vibrato_depth; // peak deviation in 1/64 semitone; 0 = off
    float vibrato_freq;
    float rate;   // sample rate in Hz; 0 until set
    int feedback; // operator 1's output of the previous sample
    int damper;    // pedal value 0..127
    int sostenute; // pedal value 0..127

private:
    void update_hold();
};

// ---------------------------------------------------------------------------
// How generators of one kind are rendered together: one per loop, up to four
// interleaved in one scalar loop, or lanes of four (SSE4.1) or eight (AVX2)
// with lanes of samples for what is left. Every path gives the same output
// to the bit; the choice is speed only. The default is AVX2 where the CPU has
// it and runs 256-bit integer work at full rate, else SSE4.1 where it has
// that, else the interleaved loop; benchmarks and tests pick others.

enum class kernel_path { single, interleaved, sse41, avx2 };

bool kernel_path_supported(kernel_path path);
// False, leaving the path as it was, when the CPU or the build lacks it.
bool use_kernel_path(kernel_path path);
kernel_path current_kernel_path();
const char* kernel_path_name(kernel_path path);

} // namespace midisynth

#endif
