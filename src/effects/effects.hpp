// effects: the reverb and chorus of a General MIDI sound module, in floating
// point, for the two send buses that the channels feed.
//
// Both effects are written for an audio thread that must never wait: memory
// is taken only by set_sample_rate (called while audio is stopped), every
// other operation works in place. Each output sample depends only on the
// input samples and the parameter changes before it, never on how the input
// is cut into blocks: the effects run on a grid of their own, counted in
// samples from the last clear. Effects that have fallen silent (their input
// zero for longer than their tail) are flushed to exact zeros at a grid point
// and then cost nothing, which also keeps their feedback paths far from the
// subnormal range without touching the thread's floating-point mode.
//
// Nothing here knows the synthesizer or the plug-in; parameters are set as
// plain numbers, with the General MIDI 2 encodings decoded by the gm2_
// helpers below.
#ifndef VORLAN_EFFECTS_EFFECTS_HPP
#define VORLAN_EFFECTS_EFFECTS_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

namespace effects {

namespace kernels {
struct set;
}

// Samples per grid step: the longest run that the effects process in one
// piece, and the spacing of their silence checks.
constexpr unsigned grid = 128;

// What both effects keep to fall idle: whether their input has been silent
// for longer than their tail, counted on the grid so that an effect falls
// idle at the same sample whatever the blocks.
class silence_watch {
public:
    // Input silent this long (in samples): the effect's memory is flushed.
    void set_needed(std::uint64_t samples) { needed = samples; }
    // Samples until the next grid point: the longest run to take next.
    unsigned to_grid() const { return grid - phase; }
    // A run with or without sound in its input: whether the effect must
    // process it (sound now, or a tail still ringing).
    bool take(bool sound)
    {
        heard |= sound;
        if (sound)
            quiet = false;
        return !quiet;
    }
    // After a run of n samples: true once, at the grid point where the
    // silence has lasted long enough; the effect then flushes its memory.
    bool passed(unsigned n);
    void clear();
    bool idle() const { return quiet; }

private:
    unsigned phase = 0;       // samples since the last grid point
    bool heard = false;       // a non-zero input since the last grid point
    std::uint64_t silent = 0; // samples of zero input up to the last grid point
    std::uint64_t needed = 0;
    bool quiet = true;        // the memory holds exact zeros
};

// ---------------------------------------------------------------------------
// Reverb: an eight-line feedback delay network (Jot) behind a pre-delay, with
// a tapped early part. The lines are mixed by an orthonormal 8-point Hadamard
// matrix; each line's loop gain is set from its length so that every line
// decays at the same RT60, and a two-tap loop filter per line makes high
// frequencies decay faster (RT60 at the Nyquist frequency = `damping` times
// the RT60 at low and middle frequencies). Left and right come from two
// different rows of the mixing matrix, so the tail is decorrelated.

// General MIDI 2 reverb types, numbered as its Reverb Type parameter numbers them.
enum reverb_type : int {
    small_room = 0,
    medium_room = 1,
    large_room = 2,
    medium_hall = 3,
    large_hall = 4,
    plate = 8,
};

struct reverb_preset {
    int type;           // reverb_type
    const char* name;   // e.g. "Medium Hall"
    int time_value;     // GM2 Reverb Time value of the type (0..127)
    float pre_delay;    // seconds from the input to the first reflection
    float size;         // scale of the early taps and of the network's delay lengths
    float damping;      // RT60 at the Nyquist frequency / RT60 at 1 kHz
    float early;        // level of the early reflections against the tail
};

// The six types, in GM2 order.
extern const reverb_preset reverb_presets[6];
// The preset of a GM2 type number, or null when the number names no type.
const reverb_preset* find_reverb_preset(int type);

class reverb {
public:
    static constexpr int lines = 8;

    reverb();
    // Takes the memory for every type at this rate and clears; not for the
    // audio thread. Until it is called, process adds nothing.
    void set_sample_rate(double rate);
    double sample_rate() const { return rate; }
    // Selects a type (its preset, its default time) and clears the tail, as a
    // hardware unit mutes on a type change. Unknown numbers change nothing and
    // answer false.
    bool set_type(int type);
    int type() const { return current->type; }
    // RT60 in seconds at 1 kHz, from 0.1 to 30; the tail keeps sounding.
    void set_time(float seconds);
    float time() const { return rt60; }
    // Forgets the tail.
    void clear();
    // Adds the reverb of the stereo input (summed to mono) to the outputs.
    void process(const float* in_left, const float* in_right, float* out_left, float* out_right,
                 std::size_t frames);
    // True while the network holds exact zeros and costs nothing.
    bool idle() const { return watch.idle(); }

private:
    void update_gains();
    void run(const float* in_left, const float* in_right, float* out_left, float* out_right,
             unsigned n);
    struct layout { // delay lengths of one type at the current rate, in samples
        unsigned pre;
        unsigned line[lines];
        unsigned early_left[6], early_right[6];
    };

    double rate = 0;
    const kernels::set* kernel = nullptr;
    const reverb_preset* current;
    float rt60;
    layout types[6];
    const layout* shape = nullptr;

    // Loop filter per line, the mixing matrix's scale folded in:
    // y[t] = a * r[t] + b * r[t - 1], with r the line's output.
    float tap_a[lines], tap_b[lines];
    float tail_gain = 0, early_gain = 0;
    float early_tap_left[6], early_tap_right[6];

    std::vector<float> memory;
    float* input_ring = nullptr; // the mono input, for pre-delay and early taps
    float* line_ring[lines] = {};
    unsigned mask = 0;           // every ring is mask + 1 samples long
    unsigned position = 0;       // write index, common to every ring
    silence_watch watch;
};

// ---------------------------------------------------------------------------
// Chorus: one modulated delay line per side, read with linear interpolation,
// with feedback; the right side's sine LFO runs a quarter period ahead of the
// left's. The output is the wet signal alone.

enum chorus_type : int {
    chorus1 = 0,
    chorus2 = 1,
    chorus3 = 2,
    chorus4 = 3,
    feedback_chorus = 4,
    flanger = 5,
};

struct chorus_preset {
    int type;
    const char* name;
    // GM2 parameter values of the type (0..127), decoded by the gm2_ helpers.
    int rate_value, depth_value, feedback_value, send_to_reverb_value;
    float delay;        // seconds: the shortest delay of the sweep
};

extern const chorus_preset chorus_presets[6];
const chorus_preset* find_chorus_preset(int type);

class chorus {
public:
    chorus();
    void set_sample_rate(double rate);
    double sample_rate() const { return rate; }
    // Selects a type (its rate, depth, feedback and delay) and clears.
    bool set_type(int type);
    int type() const { return current->type; }
    // LFO rate in Hz (0 to 20), peak-to-peak sweep of the delay in seconds (0
    // to 0.05), feedback (-0.98 to 0.98); each takes effect at the next sample.
    void set_rate(float hz);
    void set_depth(float seconds);
    void set_feedback(float amount);
    float rate_hz() const { return lfo_rate; }
    float depth() const { return sweep; }
    float feedback() const { return fb; }
    void clear();
    // Adds the chorused input to the outputs.
    void process(const float* in_left, const float* in_right, float* out_left, float* out_right,
                 std::size_t frames);
    bool idle() const { return watch.idle(); }

private:
    void update();
    void run(const float* in_left, const float* in_right, float* out_left, float* out_right,
             unsigned n);

    double rate = 0;
    const kernels::set* kernel = nullptr;
    const chorus_preset* current;
    float lfo_rate, sweep, fb, base_delay;
    std::uint32_t lfo_phase = 0, lfo_step = 0;
    float delay_min = 0, delay_span = 0; // in samples

    std::vector<float> memory;
    float* ring[2] = {};
    unsigned mask = 0;
    unsigned position = 0;
    silence_watch watch;
};

// ---------------------------------------------------------------------------
// General MIDI 2 global parameter values (0..127) in physical units.

float gm2_reverb_time(int value);            // RT60 in s: exp((value - 40) * 0.025)
float gm2_chorus_rate(int value);            // Hz: value * 0.122
float gm2_chorus_depth(int value);           // s: (value + 1) / 3.2 ms
float gm2_chorus_feedback(int value);        // 0..1: value * 0.763 %
float gm2_chorus_send_to_reverb(int value);  // 0..1: value * 0.787 %

// ---------------------------------------------------------------------------
// The two send effects as a sound module has them: the chorus output also
// feeds the reverb by its send-to-reverb amount. Set-up as for the effects.

class send_effects {
public:
    // Types selected by a reset: a medium hall and the light Chorus 1.
    static constexpr int default_reverb = medium_hall;
    static constexpr int default_chorus = chorus1;

    send_effects();
    void set_sample_rate(double rate);
    double sample_rate() const { return room.sample_rate(); }
    // Default types, their parameters, and silence.
    void reset();
    // GM2 global parameters, by their values 0..127; a type selects its
    // parameters' defaults, type `off` switches the effect off until the
    // next type. Unknown types are ignored.
    static constexpr int off = -1;
    void set_reverb_type(int type);
    void set_reverb_time(int value);
    void set_chorus_type(int type);
    void set_chorus_rate(int value);
    void set_chorus_depth(int value);
    void set_chorus_feedback(int value);
    void set_chorus_send_to_reverb(int value);

    // Adds the wet signal of both buses to the outputs.
    void process(const float* reverb_left, const float* reverb_right, const float* chorus_left,
                 const float* chorus_right, float* out_left, float* out_right,
                 std::size_t frames);

    reverb& reverb_unit() { return room; }
    chorus& chorus_unit() { return ensemble; }
    float chorus_send_to_reverb() const { return to_reverb; }
    bool reverb_on() const { return room_on; }
    bool chorus_on() const { return ensemble_on; }

private:
    reverb room;
    chorus ensemble;
    float to_reverb = 0;
    bool room_on = true, ensemble_on = true;
};

} // namespace effects

#endif
