/*
 * Plays MIDI messages as 16-bit stereo sound by four-operator FM synthesis. Channel messages and
 * system exclusive messages change the state of sixteen channels, which get their notes from a
 * factory of stored tones and drums and pass controller changes on to the notes they hold.
 * Rendering runs the other way: the synthesizer asks each channel to add its notes to one 32-bit
 * buffer, and each sample is a sine look-up scaled by an envelope. The sample rate arrives with
 * every render call and reaches the operators before the first sample. Notes report when their
 * output operators have finished, and the channel then removes them.
 */
#include "ref_model.hpp"

#include <algorithm>
#include <cmath>

namespace ref {

namespace {

constexpr double kLogScale = 59448393.35719083; // 2^28 / log10(32767)
// One below 2^28, so that a log level shifted right by 16 is at most 4095, the last index of the
// amplitude table.
constexpr std::uint32_t kMaxLog = 268435455;
constexpr double kPi = 3.14159265358979323846;

// A product of two 32-bit ints, wrapped as the machine's 32-bit multiply does.
// Only absurd sample rates let levels grow far enough to need it.
std::int32_t mul(std::int32_t a, std::int32_t b)
{
    // Unsigned arithmetic wraps by definition, while overflow of the signed operands would be
    // undefined behaviour.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// Double to unsigned 32 bits: truncate toward zero, keep the low 32 bits.
// (Steps at a rate of 1 Hz exceed 32 bits; this is what an x86-64 conversion
// through a 64-bit integer gives, and it is the reading taken here.)
std::uint32_t to_u32(double x)
{
    // Going straight from double to 32 bits is undefined when the value does not fit. Through 64
    // bits, 5000000000.7 becomes 5000000000 and then 705032704.
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(x));
}

// Fills the look-up tables once. Envelope rates are stored per second and divided by the sample
// rate later, so the tables hold for any rate.
void build(Tables& t)
{
    t.sine[0] = 0;
    for (int j = 1; j < 4096; ++j)
        t.sine[j] = static_cast<std::int16_t>(std::sin(j * (2.0 * kPi) / 4096) * 32767);
    // The inverse of to_log: index 0 gives 1, and index 4096, one past the end, would give 32767.
    // No entry is 0, so silence has to be returned explicitly by the envelope.
    for (int k = 0; k < 4096; ++k)
        t.amplitude[k] = static_cast<std::uint16_t>(std::pow(10.0, k / 907.1104943419011));
    // Holds the unrounded peak for the TL value of the current pass. It is recomputed at the end
    // of each pass for the next one, so the order inside the loop matters.
    double a = 32767;
    t.level[0] = 32767;
    for (int i = 0; i < 128; ++i) {
        for (int sl = 0; sl < 16; ++sl) {
            // Each SL step multiplies the peak by 10^-0.3, which is close to halving it.
            double x = std::pow(10.0, sl * -3 / 10.0) * a;
            // Log levels cannot be negative here, so a sustain point at or below amplitude 1
            // becomes 0. An envelope that reaches such a level in SUSTAIN finishes at its next
            // sample.
            t.sustain_level[sl][i] =
                x <= 1 ? 0 : static_cast<std::int32_t>(std::log10(x) * kLogScale);
            // The peak itself must stay one below 2^28.
            if (t.sustain_level[sl][i] > static_cast<std::int32_t>(kMaxLog))
                t.sustain_level[sl][i] = kMaxLog;
        }
        if (i < 127) {
            a = std::pow(10.0, (i + 1) * -0.75 / 10) * 32767;
            std::uint32_t v = static_cast<std::uint32_t>(a);
            // A peak of 0 is raised to 1, so even TL 127 has an attack target above zero.
            t.level[i + 1] = v == 0 ? 1 : v;
        }
    }
    for (int r = 0; r < 64; ++r) {
        double p = std::pow(10.0, r * -0.75 / 10);
        for (int tl = 0; tl < 128; ++tl) {
            // Linear units per second. The peak appears in the numerator, so the ramp time does
            // not depend on TL: at rate 0 it is 15.3262 seconds, and each rate step shortens it by
            // a factor of 10^0.075.
            t.attack_rate[r][tl] = t.level[tl] / (p * 15.3262);
            // Log units per second, used for decay, sustain and release alike. Because the peak is
            // a factor here as well, quieter operators fall more slowly on the log scale.
            t.decay_rate[r][tl] = t.level[tl] * 285352288.11451596 / 32767 / (p * 211.84);
        }
    }
    // The entry is the pitch ratio minus one in 16-bit fixed point, with 64 entries to a semitone.
    // Index 8192 gives 0, and 768 entries higher, an octave up, gives 65536, one whole extra step
    // per sample.
    for (int i = 0; i < 16384; ++i)
        t.vibrato[i] = static_cast<std::int32_t>(
            (std::pow(2.0, (i / 16384.0 - 0.5) * 256 / 12) - 1) * 65536);

    const float lfo[8] = {3.98f, 5.56f, 6.02f, 6.37f, 6.88f, 9.63f, 48.1f, 72.2f};
    // A shift of 31 means no feedback: the doubled sample becomes 0 or -1, and the division by 16
    // in Voice::get_next turns both into 0.
    const std::int32_t fbs[8] = {31, 6, 5, 4, 3, 2, 1, 0};
    const std::int32_t ams[4] = {0, 36, 95, 119};
    std::copy(lfo, lfo + 8, t.lfo_frequency);
    std::copy(fbs, fbs + 8, t.feedback_shift);
    std::copy(ams, ams + 4, t.ams);

    static const int steps[12] = {0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 3};
    for (int k = 0; k < 128; ++k) {
        // Four codes to the octave. Key 69 gives 4 * (5 - 1) + 2 = 18, which becomes 2 for KS 0
        // and stays 18 for KS 3.
        int code = 4 * (k / 12 - 1) + steps[k % 12];
        // The lowest octave would give negative codes and key 127 would give 37. Both ends are
        // clamped to the five-bit range.
        code = std::max(0, std::min(31, code));
        for (int ks = 0; ks < 4; ++ks)
            t.key_scale[ks][k] = code >> (3 - ks);
    }

    // Detune runs: {first key, value}, each run lasting to the next one's first key.
    struct Run {
        int first;
        float hz;
    };
    const std::vector<Run> rows[4] = {
        {{0, 0.0f}},
        {{0, 0.0f}, {24, 0.053f}, {48, 0.106f}, {67, 0.159f}, {72, 0.212f}, {83, 0.264f},
         {91, 0.317f}, {95, 0.37f}, {96, 0.423f}},
        {{0, 0.0f}, {13, 0.053f}, {24, 0.106f}, {45, 0.159f}, {48, 0.212f}, {59, 0.264f},
         {67, 0.317f}, {71, 0.37f}, {72, 0.423f}, {81, 0.476f}, {83, 0.529f}, {84, 0.582f},
         {91, 0.635f}, {93, 0.688f}, {95, 0.741f}, {96, 0.846f}, {120, 0.0f}},
        {{0, 0.0f}, {13, 0.106f}, {31, 0.159f}, {36, 0.212f}, {47, 0.264f}, {55, 0.317f},
         {59, 0.37f}, {60, 0.423f}, {69, 0.476f}, {71, 0.529f}, {72, 0.582f}, {79, 0.635f},
         {81, 0.688f}, {83, 0.741f}, {84, 0.846f}, {91, 0.899f}, {93, 1.005f}, {95, 1.058f},
         {96, 1.164f}},
    };
    for (int row = 0; row < 4; ++row)
        for (int k = 0; k < 128; ++k) {
            // The runs are in ascending key order, so the last one that matches wins. In row 1,
            // key 50 passes the starts 0, 24 and 48 and takes 0.106.
            float v = 0;
            for (const Run& r : rows[row])
                if (k >= r.first)
                    v = r.hz;
            t.detune[row][k] = v;
        }
}

} // namespace

const Tables& tables()
{
    // The language runs this initializer once, even when several threads call first. The object is
    // not deleted, so references to it stay valid until the process ends.
    static const Tables* t = [] {
        Tables* p = new Tables;
        build(*p);
        return p;
    }();
    return *t;
}

// Converts a linear amplitude to the log scale used by every envelope state after the attack. For
// 1000 the result is 178345180, whose top bits give index 2721, and the amplitude table turns that
// back into 999.
std::uint32_t to_log(std::uint32_t linear)
{
    // The logarithm of 0 is minus infinity. Amplitudes 0 and 1 both map to level 0.
    if (linear == 0)
        return 0;
    double l = std::log10(static_cast<double>(linear)) * kLogScale;
    // The log of 32767 computes as 2^28; it is one below. Anything above it
    // (an attack that overshot its peak) is held at the top of the table.
    if (l >= kMaxLog)
        return kMaxLog;
    return static_cast<std::uint32_t>(l);
}

// The factory's setters use this as their gate. The constructors index tables with these fields
// unchecked, so a tone that skips the check could read outside them.
bool valid_tone(const Tone& t)
{
    // The cast turns negative values into very large ones, so a single comparison checks both
    // ends: -1 becomes 4294967295 and fails.
    auto ok = [](std::int32_t v, std::uint32_t bound) {
        return static_cast<std::uint32_t>(v) <= bound;
    };
    if (!ok(t.ALG, 7) || !ok(t.FB, 7) || !ok(t.LFO, 7))
        return false;
    for (const Operator& o : t.op)
        if (!ok(o.AR, 31) || !ok(o.DR, 31) || !ok(o.SR, 31) || !ok(o.RR, 15) || !ok(o.SL, 15) ||
            !ok(o.TL, 127) || !ok(o.KS, 3) || !ok(o.ML, 15) || !ok(o.DT, 7) || !ok(o.AMS, 3))
            return false;
    return true;
}

bool valid_drum(const Drum& d)
{
    // A drum carries its own key, which later indexes the 128-entry key tables, so it is bounded
    // here too.
    return valid_tone(d) && static_cast<std::uint32_t>(d.key) <= 127 &&
           static_cast<std::uint32_t>(d.panpot) <= 16383;
}

// ---------------------------------------------------------------------------
// Envelope

Envelope::Envelope(int AR_, int DR_, int SR_, int RR_, int SL, int TL_)
    : state(ATTACK), AR(std::min(AR_, 63)), DR(std::min(DR_, 63)), SR(std::min(SR_, 63)),
      RR(std::min(RR_, 63)), TL(TL_)
{
    // SL and TL are used as indexes without clamping, unlike the four rates, where key scaling can
    // push a legal value past 63: AR 31 with a scale of 31 asks for 93.
    sustain_level = static_cast<std::uint32_t>(tables().sustain_level[SL][TL]);
    decay_end = sustain_level;
    attack_target = tables().level[TL];
}

void Envelope::set_rate(float r)
{
    // A rate of zero is replaced by 1 because every step below is divided by it.
    rate = r == 0 ? 1.0f : r;
    update_parameters();
}

// Recomputes the per-sample steps from the rate, hold and freeze. It must run after any of these
// changes, since get_next reads only the derived values.
void Envelope::update_parameters()
{
    const Tables& t = tables();
    double r = rate;
    double a = t.attack_rate[AR][TL] / r;
    double d = t.decay_rate[DR][TL] / r;
    double s = t.decay_rate[SR][TL] / r;
    // The floor of 1 keeps an unfrozen release moving even where the table value per sample is
    // below one unit.
    double q = std::max(1.0, t.decay_rate[RR][TL] / r);
    // Hold blends the release speed toward the sustain speed. At 1 a released note fades exactly
    // as if its key were still down.
    if (hold > 0)
        q = q * (1 - hold) + s * hold;
    // Freeze slows decay, sustain and release but not the attack. At 1 their steps are 0 and the
    // level stands still, overriding the floor applied to the release above.
    if (freeze > 0) {
        d = d * (1 - freeze);
        s = s * (1 - freeze);
        q = q * (1 - freeze);
    }
    // The attack needs a step of at least 1, or the ramp would never reach its target and the
    // envelope would stay in the attack state.
    attack_step = a < 1 ? 1 : to_u32(a);
    decay_step = to_u32(d);
    sustain_step = to_u32(s);
    release_step = to_u32(q);
    // Takes the fastest rate at full level and ignores hold and freeze, so a fade-out works under
    // any pedal. From the top of the scale it lasts a little under 4 milliseconds.
    sound_off_step = to_u32(t.decay_rate[63][0] / r);
    // The threshold is never below the step. Levels are unsigned, and get_next subtracts only
    // while the level is above the threshold, so the subtraction cannot wrap below zero.
    decay_end = std::max(sustain_level, decay_step);
    // A key released during decay falls at the quicker of the two speeds. Its threshold below is
    // raised for the same reason as the plain decay's.
    released_decay_step = std::max(decay_step, release_step);
    released_decay_end = std::max(released_decay_step, decay_end);
}

// Lowering the hold is always accepted. Raising it is ignored once the envelope is past SUSTAIN
// and has dropped below its sustain level, so a pedal pressed late does not catch a note that is
// already dying away. The test relies on the order of the state enum.
void Envelope::set_hold(float x)
{
    if (hold > x || state <= SUSTAIN || level >= sustain_level) {
        hold = x;
        update_parameters();
    }
}

void Envelope::set_freeze(float x)
{
    if (freeze > x || state <= SUSTAIN || level >= sustain_level) {
        freeze = x;
        update_parameters();
    }
}

// Only marks the release. An attack still climbs to its peak and then decays before the release
// proper starts. In any other state the call does nothing, so repeating it is harmless.
void Envelope::key_off()
{
    if (state == ATTACK)
        state = ATTACK_RELEASE;
    else if (state == DECAY)
        state = DECAY_RELEASE;
    else if (state == SUSTAIN)
        state = RELEASE;
}

void Envelope::sound_off()
{
    // During the attack the level is linear, but SOUND_OFF subtracts log steps. Without the
    // conversion, 32767 would be read as a log level close to silence.
    if ((state == ATTACK || state == ATTACK_RELEASE) && level != 0)
        level = to_log(level);
    state = SOUND_OFF;
}

// Advances one sample and returns a linear amplitude. The level is linear in the two attack states
// and logarithmic in the later ones, so code that reads it must look at the state first.
int Envelope::get_next()
{
    const std::uint16_t* amp = tables().amplitude;
    switch (state) {
    case ATTACK:
    case ATTACK_RELEASE:
        if (level < attack_target) {
            // The last step may pass the target and is returned as it is. With target 32767 and
            // step 1000, the 33rd call returns 33000, and the call after that returns 32767 and
            // starts the decay.
            level += attack_step;
            return static_cast<int>(level);
        }
        level = to_log(attack_target);
        state = state == ATTACK ? DECAY : DECAY_RELEASE;
        return static_cast<int>(attack_target);
    case DECAY:
        // Lands on the sustain level exactly, whatever distance was left, so a large step cannot
        // leave the note below it.
        if (decay_end >= level) {
            level = sustain_level;
            state = SUSTAIN;
        } else {
            level -= decay_step;
        }
        return amp[level >> 16];
    case DECAY_RELEASE:
        if (released_decay_end >= level) {
            level = sustain_level;
            state = RELEASE;
        } else {
            level -= released_decay_step;
        }
        return amp[level >> 16];
    case SUSTAIN:
    case SOUND_OFF: {
        std::uint32_t step = state == SUSTAIN ? sustain_step : sound_off_step;
        // The equality also ends the note when step and level are both 0, as with a frozen
        // envelope whose sustain level is 0.
        if (step >= level) {
            state = FINISHED;
            return 0;
        }
        level -= step;
        int a = amp[level >> 16];
        // The amplitude table bottoms out at 1, so 1 is taken as silence and the envelope ends.
        if (a > 1)
            return a;
        state = FINISHED;
        return 0;
    }
    case RELEASE: {
        if (release_step >= level) {
            state = FINISHED;
            return 0;
        }
        level -= release_step;
        int a = amp[level >> 16];
        // Below about 1/32 of full scale the rest of the release is handed to the fast fade, which
        // shortens long tails and ignores hold and freeze.
        if (a <= 1024)
            state = SOUND_OFF;
        return a;
    }
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------
// Oscillator and operator

void Oscillator::set_cycle(float cycle)
{
    // A cycle length of 0 stops the oscillator instead of dividing by zero.
    if (cycle == 0) {
        step = 0;
        return;
    }
    // The cycle is in samples and a full turn is 2^27 units. At 48000 Hz, 440 Hz has a cycle of
    // about 109.09 samples and a step of about 1230329. A negative cycle wraps to a step that runs
    // the phase backwards.
    float q = 134217728 / cycle; // float / float: evaluated in single precision
    step = static_cast<std::uint32_t>(static_cast<std::int64_t>(q));
}

// Moves the phase by an extra fraction of the step, on top of the normal advance in next. The step
// itself is unchanged, so the vibrato value has to be applied again for each sample.
void Oscillator::add_modulation(std::int32_t x)
{
    std::int64_t p = static_cast<std::int64_t>(x) * static_cast<std::int64_t>(step);
    position += static_cast<std::uint32_t>(p >> 16);
}

int Oscillator::next()
{
    position += step;
    // The 12 bits above bit 15 select the table entry. The 32-bit position may wrap freely because
    // 2^32 is a whole number of 2^27 turns.
    return tables().sine[(position >> 15) & 4095];
}

int Oscillator::next(int modulation)
{
    position += step;
    // Modulation is counted in table entries, 4096 to a turn. Negative values work because the
    // unsigned sum wraps and the mask keeps the low 12 bits.
    return tables().sine[((position >> 15) + static_cast<std::uint32_t>(modulation)) & 4095];
}

// Scales the tone's rates to the 64-step range of the tables and adds the key scaling, so higher
// keys run faster. RR has four bits, so it is multiplied by 4 rather than 2. The key must be in 0
// to 127.
FmOperator::FmOperator(const Operator& o, int key)
    : eg(o.AR * 2 + tables().key_scale[o.KS][key], o.DR * 2 + tables().key_scale[o.KS][key],
         o.SR * 2 + tables().key_scale[o.KS][key], o.RR * 4 + 2 + tables().key_scale[o.KS][key],
         o.SL, o.TL)
{
    const Tables& t = tables();
    // DT values 4 to 7 repeat the rows of 0 to 3 with the sign reversed.
    DT = o.DT < 4 ? t.detune[o.DT][key] : -t.detune[o.DT - 4][key];
    ML = o.ML == 0 ? 0.5f : static_cast<float>(o.ML);
    ams_factor = t.ams[o.AMS] >> 1;
    // Chosen so that a factor of 0 gives a gain of 32768, which the shift by 15 makes exactly 1.
    // With the largest factor, 59, the gain swings between 2560 and 32709.
    ams_bias = (128 - ams_factor) << 8;
}

void FmOperator::set_freq_rate(float frequency, float rate)
{
    // Detune is added in hertz before the multiple, so it grows with ML. A rate of 0 gives a cycle
    // of 0, which stops the phase.
    float cycle = rate / ((frequency + DT) * ML);
    phase.set_cycle(cycle);
    eg.set_rate(rate);
}

int FmOperator::plain(int modulation)
{
    int s = phase.next(modulation);
    int e = eg.get_next();
    return mul(s, e) >> 15;
}

int FmOperator::modulated(int am, int modulation)
{
    // The plain path must run first, because it also advances the phase and the envelope. The
    // tremor is only a gain on its result.
    int p = plain(modulation);
    return mul(am * ams_factor + ams_bias, p) >> 15;
}

// ---------------------------------------------------------------------------
// Voice

Voice::Voice(const Tone& t, int key, float frequency_multiplier)
{
    for (int i = 0; i < 4; ++i)
        op.emplace_back(t.op[i], key);
    ALG = t.ALG;
    // Equal temperament, with key 69 at 440 Hz and twelve keys to the octave.
    freq = static_cast<float>(440.0 * std::pow(2.0, (key - 69) / 12.0));
    freq_mul = frequency_multiplier;
    feedback_shift = tables().feedback_shift[t.FB];
    ams_freq = tables().lfo_frequency[t.LFO];
    // The fields are not negative in a valid tone, so the sum is 0 only if all four are.
    // Voice::get_next then skips the amplitude LFO entirely.
    ams_enable = (t.op[0].AMS + t.op[1].AMS + t.op[2].AMS + t.op[3].AMS) != 0;
}

// Called at the start of each rendered block, so an unchanged rate returns early. The other
// setters recompute their own steps with the stored rate, and nothing is missed by that return.
void Voice::set_rate(float r)
{
    if (r == rate)
        return;
    rate = r;
    ams_lfo.set_cycle(r / ams_freq);
    vibrato_lfo.set_cycle(r / vibrato_freq);
    tremolo_lfo.set_cycle(r / tremolo_freq);
    for (FmOperator& o : op)
        o.set_freq_rate(freq * freq_mul, r);
}

void Voice::set_frequency_multiplier(float m)
{
    freq_mul = m;
    for (FmOperator& o : op)
        o.set_freq_rate(freq * m, rate);
}

void Voice::set_tremolo(int depth, float frequency)
{
    tremolo_depth = depth;
    tremolo_freq = frequency;
    tremolo_lfo.set_cycle(rate / frequency);
}

void Voice::set_vibrato(float depth, float frequency)
{
    // Converts semitones to vibrato table entries, 64 each. A depth of 0.5 becomes 32, and
    // anything under 1/64 becomes 0, which switches vibrato off.
    vibrato_depth = static_cast<int>(depth * 64);
    vibrato_freq = frequency;
    vibrato_lfo.set_cycle(rate / frequency);
}

void Voice::update_hold()
{
    // Combines the two pedals so that either one fully down gives 1 and neither cancels the other.
    // Both at 64 give about 0.75.
    float h = static_cast<float>(1 - (1 - sostenute / 127.0) * (1 - damper / 127.0));
    for (FmOperator& o : op)
        o.eg.set_hold(h);
}

void Voice::set_damper(int v)
{
    damper = v;
    update_hold();
}

void Voice::set_sostenute(int v)
{
    sostenute = v;
    update_hold();
}

void Voice::set_freeze(int v)
{
    float f = static_cast<float>(v / 127.0);
    for (FmOperator& o : op)
        o.eg.set_freeze(f);
}

void Voice::key_off()
{
    for (FmOperator& o : op)
        o.eg.key_off();
}

void Voice::sound_off()
{
    for (FmOperator& o : op)
        o.eg.sound_off();
}

// Looks only at the operators that are heard in each algorithm, since a modulator still running
// makes no sound once its carriers are silent. The cases must match the sums in get_next.
bool Voice::is_finished() const
{
    auto fin = [this](int i) { return op[i - 1].eg.state == Envelope::FINISHED; };
    switch (ALG) {
    case 0:
    case 1:
    case 2:
    case 3:
        return fin(4);
    case 4:
        return fin(2) && fin(4);
    case 5:
    case 6:
        return fin(2) && fin(3) && fin(4);
    default:
        return fin(1) && fin(2) && fin(3) && fin(4);
    }
}

// Produces one sample. Each operator is run exactly once per call and after the operators that
// modulate it, because a run advances its phase and envelope.
int Voice::get_next()
{
    const Tables& t = tables();
    if (vibrato_depth != 0) {
        vibrato_lfo.position += vibrato_lfo.step;
        int s = t.sine[(vibrato_lfo.position >> 15) & 4095];
        int offset = (vibrato_depth * s) >> 15;
        // Keeps the index within the 16384 entries for any depth.
        offset = std::max(-8192, std::min(8191, offset));
        int x = t.vibrato[8192 + offset];
        for (FmOperator& o : op)
            o.phase.add_modulation(x);
    }
    // Uses operator 1's output from the previous sample, the only one available before it runs. At
    // FB 7 a peak of 32767 shifts the phase by 4095 entries, nearly a full turn.
    int fb = ((feedback * 2) >> feedback_shift) / 16;

    bool am_on = ams_enable;
    int am = 0;
    if (am_on) {
        ams_lfo.position += ams_lfo.step;
        // Reduces the sine to -256 to 255, the scale that ams_factor and ams_bias expect.
        am = t.sine[(ams_lfo.position >> 15) & 4095] >> 7;
    }
    auto run = [&](int i, int modulation) {
        return am_on ? op[i - 1].modulated(am, modulation) : op[i - 1].plain(modulation);
    };

    int o1, o2, o3, o4, result;
    switch (ALG) {
    case 0: // 1 -> 2 -> 3 -> 4
        o1 = run(1, fb);
        // Dividing by 16 turns a full-scale output into 2047 table entries, about half a turn of
        // phase.
        o2 = run(2, o1 / 16);
        o3 = run(3, o2 / 16);
        o4 = run(4, o3 / 16);
        result = o4;
        break;
    case 1: // (1 + 2) -> 3 -> 4
        o1 = run(1, fb);
        o2 = run(2, 0);
        o3 = run(3, (o1 + o2) / 16);
        o4 = run(4, o3 / 16);
        result = o4;
        break;
    case 2: // 2 -> 3; (1 + 3) -> 4
        o1 = run(1, fb);
        o2 = run(2, 0);
        o3 = run(3, o2 / 16);
        o4 = run(4, (o1 + o3) / 16);
        result = o4;
        break;
    case 3: // 1 -> 2; (2 + 3) -> 4
        o1 = run(1, fb);
        o2 = run(2, o1 / 16);
        o3 = run(3, 0);
        o4 = run(4, (o2 + o3) / 16);
        result = o4;
        break;
    case 4: // 1 -> 2, 3 -> 4; out 2 + 4
        o1 = run(1, fb);
        o2 = run(2, o1 / 16);
        o3 = run(3, 0);
        o4 = run(4, o3 / 16);
        result = o2 + o4;
        break;
    case 5: // 1 -> 2, 3, 4; out 2 + 3 + 4
        o1 = run(1, fb);
        o2 = run(2, o1 / 16);
        o3 = run(3, o1 / 16);
        o4 = run(4, o1 / 16);
        result = o2 + o3 + o4;
        break;
    case 6: // 1 -> 2; out 2 + 3 + 4
        o1 = run(1, fb);
        o2 = run(2, o1 / 16);
        o3 = run(3, 0);
        o4 = run(4, 0);
        result = o2 + o3 + o4;
        break;
    default: // 7: all carriers
        o1 = run(1, fb);
        o2 = run(2, 0);
        o3 = run(3, 0);
        o4 = run(4, 0);
        result = o1 + o2 + o3 + o4;
        break;
    }
    feedback = o1;

    if (tremolo_depth != 0) {
        tremolo_lfo.position += tremolo_lfo.step;
        int s = t.sine[(tremolo_lfo.position >> 15) & 4095];
        // Only lowers the level. At depth 127 the factor runs from 4096, which is unity after the
        // shift, down to 33 at the sine's peak.
        result = mul(result, 4096 - ((tremolo_depth * (s + 32768)) >> 11)) >> 12;
    }
    return result;
}

// ---------------------------------------------------------------------------
// Note

Note::Note(const Tone& t, int key, int velocity_, int panpot_, int assign_,
           float frequency_multiplier)
    : assign(assign_), panpot(panpot_), fm(t, key, frequency_multiplier), velocity(velocity_ + 1)
{
}

// Adds into an interleaved stereo buffer, which must hold two values per sample and already
// contain the mix so far. The return value is false once the note can be removed.
bool Note::synthesize(std::int32_t* buffer, unsigned samples, float rate, int left, int right)
{
    fm.set_rate(rate);
    // The constructor stored the velocity plus one, so velocity 127 becomes 128 and leaves the
    // gain unchanged after the shift.
    int gl = (left * velocity) >> 7;
    int gr = (right * velocity) >> 7;
    for (unsigned i = 0; i < samples; ++i) {
        int s = fm.get_next();
        // A 32-bit product: four overshooting carriers at full gain can
        // leave the nominal range; the model wraps as an int multiply does.
        buffer[2 * i] += mul(gl, s) >> 14;
        buffer[2 * i + 1] += mul(gr, s) >> 14;
    }
    return !fm.is_finished();
}

// ---------------------------------------------------------------------------
// Factory

Factory::Factory() { clear(); }

// Leaves one tone under key -1, the fallback for unknown programs. Only its first operator has a
// peak above the minimum, so it plays a nearly plain sine.
void Factory::clear()
{
    programs.clear();
    drums.clear();
    Tone d{};
    d.ALG = 7;
    d.op[0].AR = 31;
    for (int i = 0; i < 4; ++i)
        d.op[i].RR = 15;
    for (int i = 1; i < 4; ++i)
        d.op[i].TL = 127;
    programs[-1] = d;
}

// A rejected tone leaves the stored one untouched. Number -1 replaces the fallback.
bool Factory::set_program(int number, const Tone& t)
{
    if (!valid_tone(t))
        return false;
    programs[number] = t;
    return true;
}

bool Factory::set_drum_program(int number, const Drum& d)
{
    if (!valid_drum(d))
        return false;
    drums[number] = d;
    return true;
}

// Tries the full number, then its low 14 bits, then its low 7 bits, then the fallback. A missing
// fallback is created as an all-zero tone, so the call always returns something.
Tone Factory::get_program(int number)
{
    for (int k : {number, number & 0x3FFF, number & 0x7F}) {
        auto it = programs.find(k);
        if (it != programs.end())
            return it->second;
    }
    auto it = programs.find(-1);
    if (it == programs.end())
        it = programs.emplace(-1, Tone{}).first;
    return it->second;
}

// Builds the note for a key press. The program number carries the bank above its low 7 bits, so
// the bits from 14 up are the bank's high part, and 120 there means drums. Returns null only when
// no drum matches.
std::unique_ptr<Note> Factory::note_on(int program, int note, int velocity, float multiplier)
{
    if ((program >> 14) == 120) {
        if (drums.empty())
            return nullptr;
        int k = ((program & 0x3FFF) << 7) + note;
        // From most to least specific: the full number, then without the low bank bits, then the
        // note alone, then the drum fallback. Program 5 with note 36 gives 5 * 128 + 36 = 676.
        for (int key : {k, k & 0x3FFF, note, -1}) {
            auto it = drums.find(key);
            if (it != drums.end()) {
                const Drum& d = it->second;
                // A drum plays at its own key, not the one pressed, and starts without the
                // channel's pitch multiplier.
                return std::make_unique<Note>(d, d.key, velocity, d.panpot, d.assign, 1.0f);
            }
        }
        return nullptr;
    }
    const Tone* t = nullptr;
    // Unlike get_program, there is no 14-bit step: after the exact number only the low 7 bits are
    // tried.
    for (int key : {program, program & 0x7F, -1}) {
        auto it = programs.find(key);
        if (it != programs.end()) {
            t = &it->second;
            break;
        }
    }
    if (!t)
        t = &programs.emplace(-1, Tone{}).first->second;
    return std::make_unique<Note>(*t, note, velocity, 8192, 0, multiplier);
}

// ---------------------------------------------------------------------------
// Channel

Channel::Channel(Factory* f, int default_bank_) : factory(f), default_bank(default_bank_)
{
    notes.reserve(16);
    // These need values before the reset below, because it compares some of them with their
    // defaults to decide whether notes must be updated.
    pressure = 0;
    damper = sostenute = freeze = 0;
    pitch_bend = 8192;
    modulation_depth = 0;
    expression = 16383;
    frequency_multiplier = 1.0f;
    reset_all_parameters();
}

// Releases the old note of the same key before starting a new one. A velocity of 0 stops after
// that step and acts as a note-off.
void Channel::note_on(int note, int velocity)
{
    for (Entry& e : notes)
        if (e.key == note && e.status == sounding) {
            e.status = released;
            e.note->fm.key_off();
        }
    if (velocity == 0)
        return;
    // Under a pedal the old notes of this key are let go into their release.
    if (damper != 0 || sostenute != 0 || freeze != 0)
        for (Entry& e : notes)
            if (e.key == note && e.status == released) {
                if (damper != 0)
                    e.note->fm.set_damper(0);
                if (sostenute != 0)
                    e.note->fm.set_sostenute(0);
                if (freeze != 0)
                    e.note->fm.set_freeze(0);
            }
    // Older notes fade before the factory is asked, so they are cut even if no new note results.
    if (mono)
        for (Entry& e : notes)
            if (e.status != silenced) {
                e.status = silenced;
                e.note->fm.sound_off();
            }
    std::unique_ptr<Note> n = factory->note_on(program, note, velocity, frequency_multiplier);
    if (!n)
        return;
    // Notes that share a non-zero assign value cut each other off. The new note is not in the list
    // yet, so it does not silence itself.
    if (n->assign != 0)
        for (Entry& e : notes)
            if (e.note->assign == n->assign)
                e.note->fm.sound_off();
    if (freeze != 0)
        n->fm.set_freeze(freeze);
    // A sostenuto pedal that is already down is not applied here, so it holds only notes that
    // existed when it moved.
    if (damper != 0)
        n->fm.set_damper(damper);
    // The divisor is 16383 * 128, which yields semitones. Full depth with the default range of 64
    // gives 0.5.
    float depth = static_cast<float>(modulation_depth * modulation_depth_range) / 2097024.0f;
    if (depth != 0)
        n->fm.set_vibrato(depth, vibrato_frequency);
    if (pressure != 0)
        n->fm.set_tremolo(pressure, tremolo_frequency);
    notes.push_back(Entry{std::move(n), note, sounding});
}

// The pedals do not delay the key-off. They slow the release instead, through each envelope's
// hold.
void Channel::note_off(int note, int)
{
    for (Entry& e : notes)
        if (e.key == note && e.status == sounding) {
            e.status = released;
            e.note->fm.key_off();
        }
}

void Channel::all_note_off()
{
    for (Entry& e : notes)
        if (e.status == sounding) {
            e.status = released;
            e.note->fm.key_off();
        }
}

// Silenced notes stay in the list while they fade, and synthesize removes them when they have
// finished.
void Channel::all_sound_off()
{
    for (Entry& e : notes)
        if (e.status != silenced) {
            e.status = silenced;
            e.note->fm.sound_off();
        }
}

void Channel::all_sound_off_immediately() { notes.clear(); }

// Affects the matching notes only. The channel's own pressure is unchanged, so later notes do not
// inherit this value.
void Channel::polyphonic_key_pressure(int note, int value)
{
    for (Entry& e : notes)
        if (e.key == note && e.status == sounding)
            e.note->fm.set_tremolo(value, tremolo_frequency);
}

void Channel::channel_pressure(int value)
{
    if (value == pressure)
        return;
    pressure = value;
    for (Entry& e : notes)
        if (e.status == sounding)
            e.note->fm.set_tremolo(value, tremolo_frequency);
}

// Controllers come in pairs that each replace 7 bits of a 14-bit value. A high part of 100 over a
// low part of 0 gives 12800.
static int msb(int x, int v) { return (x & 0x7F) | (v << 7); }
static int lsb(int x, int v) { return (x & ~0x7F) | v; }

// Expects values of 0 to 127, which midi_event ensures by masking. Values are merged into the old
// ones without checks.
void Channel::control_change(int control, int value)
{
    switch (control) {
    case 0: bank_select((value << 7) | (bank & 0x7F)); break;
    case 32: bank_select((bank & ~0x7F) | value); break;
    case 1: modulation_depth = msb(modulation_depth, value); update_modulation(); break;
    case 33: modulation_depth = lsb(modulation_depth, value); update_modulation(); break;
    case 6: set_registered_parameter((value << 7) | (get_registered_parameter() & 0x7F)); break;
    case 38: set_registered_parameter((get_registered_parameter() & ~0x7F) | value); break;
    case 7: volume = msb(volume, value); break;
    case 39: volume = lsb(volume, value); break;
    case 10: panpot = msb(panpot, value); break;
    case 42: panpot = lsb(panpot, value); break;
    case 11: expression = msb(expression, value); break;
    case 43: expression = lsb(expression, value); break;
    case 64: set_damper(value); break;
    case 66: set_sostenute(value); break;
    case 69: set_freeze(value); break;
    case 96: set_registered_parameter(std::min(get_registered_parameter() + 1, 16383)); break;
    case 97: set_registered_parameter(std::max(get_registered_parameter() - 1, 0)); break;
    // Selecting one kind of parameter number sets the other to 0x3FFF. With RPN at that value,
    // data entry matches no case and changes nothing.
    case 98: NRPN = lsb(NRPN, value); RPN = 0x3FFF; break;
    case 99: NRPN = msb(NRPN, value); RPN = 0x3FFF; break;
    case 100: RPN = lsb(RPN, value); NRPN = 0x3FFF; break;
    case 101: RPN = msb(RPN, value); NRPN = 0x3FFF; break;
    case 120: all_sound_off(); break;
    case 121: reset_all_controller(); break;
    case 123:
    case 124:
    case 125: all_note_off(); break;
    case 126: all_note_off(); mono = true; break;
    case 127: all_note_off(); mono = false; break;
    default: break;
    }
}

// The new bank takes effect at the next program change, since the program number is not rebuilt
// here. The modes differ in whether a channel may switch between drums, whose high part is 120,
// and melodic banks.
void Channel::bank_select(int b)
{
    switch (system_mode) {
    case mode_gm:
        return;
    case mode_gs:
        // The bank is accepted only if it leaves the channel on the same side, drum or melodic.
        if (((b >> 7) == 120) == ((bank >> 7) == 120))
            bank = b;
        return;
    case mode_xg:
        // A high part of 127 is stored as the drum bank 120, the only value the factory
        // recognises. Channels that are drums by default stay drums whatever is sent.
        if (default_bank == 0x3C00 || (b >> 7) == 127)
            bank = (b & 0x7F) | 0x3C00;
        else
            bank = b;
        return;
    default:
        if (default_bank == 0x3C00)
            bank = (b & 0x7F) | 0x3C00;
        else
            bank = b;
        return;
    }
}

int Channel::get_registered_parameter()
{
    switch (RPN) {
    case 0: return pitch_bend_sensitivity;
    case 1: return fine_tuning;
    case 2: return coarse_tuning;
    case 5: return modulation_depth_range;
    default: return 0;
    }
}

void Channel::set_registered_parameter(int value)
{
    switch (RPN) {
    case 0: pitch_bend_sensitivity = value; update_frequency_multiplier(); break;
    case 1: fine_tuning = value; update_frequency_multiplier(); break;
    case 2: coarse_tuning = value; update_frequency_multiplier(); break;
    case 5: modulation_depth_range = value; update_modulation(); break;
    default: break;
    }
}

void Channel::update_modulation()
{
    float depth = static_cast<float>(modulation_depth * modulation_depth_range) / 2097024.0f;
    for (Entry& e : notes)
        e.note->fm.set_vibrato(depth, vibrato_frequency);
}

void Channel::set_damper(int v)
{
    if (v == damper)
        return;
    damper = v;
    for (Entry& e : notes)
        e.note->fm.set_damper(v);
}

void Channel::set_sostenute(int v)
{
    sostenute = v;
    for (Entry& e : notes)
        e.note->fm.set_sostenute(v);
}

void Channel::set_freeze(int v)
{
    if (v == freeze)
        return;
    freeze = v;
    for (Entry& e : notes)
        e.note->fm.set_freeze(v);
}

// Coarse tuning and bend sensitivity count 128 units to a semitone, and the whole fine tuning
// half-range is one semitone. A full upward bend at sensitivity 256 gives 8191 * 256 / 12582912,
// about 1/6 octave or two semitones.
void Channel::update_frequency_multiplier()
{
    // Real division throughout: the terms are fractions of an octave.
    double exponent = (coarse_tuning - 8192) / 1536.0 + (fine_tuning - 8192) / 98304.0 +
                      (pitch_bend - 8192) * pitch_bend_sensitivity / 12582912.0;
    float factor = static_cast<float>(std::pow(2.0, exponent) * master_frequency_multiplier);
    if (factor == frequency_multiplier)
        return;
    frequency_multiplier = factor;
    for (Entry& e : notes)
        e.note->fm.set_frequency_multiplier(factor);
}

// Restores the performance controllers and updates living notes to match. Volume, panning, program
// and tuning keep their values.
void Channel::reset_all_controller()
{
    expression = 16383;
    if (pressure != 0) {
        pressure = 0;
        for (Entry& e : notes)
            if (e.status == sounding)
                e.note->fm.set_tremolo(0, tremolo_frequency);
    }
    pitch_bend = 8192;
    pitch_bend_sensitivity = 256;
    update_frequency_multiplier();
    modulation_depth = 0;
    modulation_depth_range = 64;
    for (Entry& e : notes)
        e.note->fm.set_vibrato(0, vibrato_frequency);
    if (damper != 0)
        set_damper(0);
    sostenute = 0;
    for (Entry& e : notes)
        e.note->fm.set_sostenute(0);
    if (freeze != 0)
        set_freeze(0);
    RPN = 0x3FFF;
    NRPN = 0x3FFF;
}

void Channel::reset_all_parameters()
{
    program = default_bank << 7;
    bank = default_bank;
    panpot = 8192;
    volume = 12800;
    fine_tuning = 8192;
    coarse_tuning = 8192;
    // Must be set before the final call, which recomputes the channel's pitch from it and from the
    // tunings above.
    master_frequency_multiplier = 1.0f;
    mono = false;
    system_mode = mode_default;
    tremolo_frequency = 3.0f;
    vibrato_frequency = 3.0f;
    reset_all_controller();
}

// Combines two 14-bit positions with 8192 as the centre, where either one leaves the other
// unchanged. With x at 8192 and k at 12288 the result is 4096 + 8192 = 12288. The result stays
// within 0 to 16383 when both inputs do.
static unsigned pan_mix(unsigned x, unsigned k)
{
    if (k <= 8192)
        return (x * k) >> 13;
    return (((16384 - k) * x) >> 13) + 2 * k - 16384;
}

// Adds the channel's notes to the buffer and returns how many were rendered, including those that
// end in this block.
int Channel::synthesize(std::int32_t* buffer, unsigned frames, float rate, int master_volume,
                        int master_balance)
{
    if (notes.empty())
        return 0;
    // The divisor is 16383 cubed, so y is 1 with all three at maximum. The cast comes first
    // because the product does not fit in 32 bits.
    double y = (static_cast<double>(volume) * master_volume * expression) / 4397241253887.0;
    // Squaring gives the volume controls a curve. Volume 12800 with the other two at maximum
    // yields about 10000 rather than 12800.
    double level = y * y * 16383;
    int count = 0;
    for (std::size_t i = 0; i < notes.size();) {
        unsigned m = pan_mix(pan_mix(static_cast<unsigned>(notes[i].note->panpot),
                                     static_cast<unsigned>(panpot)),
                             static_cast<unsigned>(master_balance));
        // Dropping by one makes the range symmetric: 8192 becomes 8191, which is exactly a quarter
        // of 32764, so the centre angle is pi/4 and both sides are equal.
        unsigned position = m == 0 ? 0 : m - 1;
        double angle = position * kPi / 32764;
        int left = static_cast<int>(std::cos(angle) * level);
        int right = static_cast<int>(std::sin(angle) * level);
        bool alive = notes[i].note->synthesize(buffer, frames, rate, left, right);
        ++count;
        if (!alive)
            notes.erase(notes.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
    return count;
}

// ---------------------------------------------------------------------------
// Synthesizer

Synth::Synth(Factory* f)
{
    // The tenth channel starts on the drum bank, high part 120, and the others on 121.
    for (int i = 0; i < 16; ++i)
        channels.push_back(std::make_unique<Channel>(f, i == 9 ? 0x3C00 : 0x3C80));
    reset_all_parameters();
}

void Synth::midi_event(int status, int d1, int d2)
{
    Channel& c = *channels[status & 0x0F];
    d1 &= 0x7F;
    d2 &= 0x7F;
    switch (status & 0xF0) {
    case 0x80: c.note_off(d1, d2); break;
    case 0x90: {
        if (d2 != 0)
            make_room();
        // A note-on may add nothing, for example for an unmapped drum. Comparing sizes keeps the
        // last note's age from being overwritten in that case.
        const std::size_t before = c.notes.size();
        c.note_on(d1, d2);
        if (c.notes.size() > before)
            c.notes.back().age = ++note_ons;
        break;
    }
    case 0xA0: c.polyphonic_key_pressure(d1, d2); break;
    case 0xB0: c.control_change(d1, d2); break;
    // The bank chosen earlier is joined in here, which is what makes a bank select take effect.
    case 0xC0: c.program = (c.bank << 7) | d1; break;
    case 0xD0: c.channel_pressure(d1); break;
    case 0xE0:
        c.pitch_bend = (d2 << 7) | d1;
        c.update_frequency_multiplier();
        break;
    default: break;
    }
}

void Synth::sysex_message(const unsigned char* p, std::size_t n)
{
    if (!p)
        return;
    // Compares the whole message, framing bytes included. The length is tested first, so later
    // tests that read single bytes do so only on messages long enough.
    auto is = [&](std::initializer_list<int> bytes) {
        if (bytes.size() != n)
            return false;
        std::size_t i = 0;
        for (int b : bytes) {
            if (b >= 0 && p[i] != b)
                return false;
            ++i;
        }
        return true;
    };
    constexpr int any = -1;
    if (is({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}))
        set_system_mode(mode_gm);
    else if (is({0xF0, 0x7E, 0x7F, 0x09, 0x02, 0xF7}))
        set_system_mode(mode_gm2);
    else if (is({0xF0, 0x7E, 0x7F, 0x09, 0x03, 0xF7}))
        set_system_mode(mode_gm2);
    else if (is({0xF0, 0x7F, 0x7F, 0x04, any, any, any, 0xF7}) && p[4] >= 1 && p[4] <= 4) {
        // Two 7-bit halves, the low one first.
        int value = ((p[6] << 7) & 0x3F80) | (p[5] & 0x7F);
        switch (p[4]) {
        case 1: master_volume = value; break;
        case 2: master_balance = value; break;
        case 3: master_fine_tuning = value; update_master_frequency_multiplier(); break;
        case 4: master_coarse_tuning = value; update_master_frequency_multiplier(); break;
        }
    } else if (is({0xF0, 0x43, any, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}) && (p[2] & 0xF0) == 0x10)
        set_system_mode(mode_xg);
    else if (is({0xF0, 0x41, any, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}))
        set_system_mode(mode_gs);
    else if (is({0xF0, 0x41, any, 0x42, 0x12, 0x40, any, 0x15, any, any, 0xF7}) &&
             (p[2] & 0xF0) == 0x10 && (p[6] & 0xF0) == 0x10) {
        Channel& c = *channels[p[6] & 0x0F];
        // Writes the bank directly, because bank_select refuses to cross between drum and melodic
        // in this mode. The program is rebuilt at once, without waiting for a program change.
        c.bank = p[8] != 0 ? 0x3C00 : 0x3C80;
        c.program = c.bank << 7;
    }
}

// The mode has to be written last, since the reset puts both the synthesizer and its channels back
// to the default mode.
void Synth::set_system_mode(Mode m)
{
    all_sound_off();
    reset_all_parameters();
    system_mode = m;
    for (auto& c : channels)
        c->system_mode = m;
}

void Synth::reset()
{
    all_sound_off_immediately();
    reset_all_parameters();
}

void Synth::reset_all_parameters()
{
    main_volume = 8192;
    master_volume = 16383;
    master_balance = 8192;
    master_fine_tuning = 8192;
    master_coarse_tuning = 8192;
    master_frequency_multiplier = 1.0f;
    system_mode = mode_default;
    for (auto& c : channels)
        c->reset_all_parameters();
}

void Synth::reset_all_controller()
{
    for (auto& c : channels)
        c->reset_all_controller();
}

void Synth::all_note_off()
{
    for (auto& c : channels)
        c->all_note_off();
}

void Synth::all_sound_off()
{
    for (auto& c : channels)
        c->all_sound_off();
}

void Synth::all_sound_off_immediately()
{
    for (auto& c : channels)
        c->all_sound_off_immediately();
}

void Synth::update_master_frequency_multiplier()
{
    float factor = static_cast<float>(std::pow(
        2.0, (master_coarse_tuning - 8192) / 1536.0 + (master_fine_tuning - 8192) / 98304.0));
    if (factor == master_frequency_multiplier)
        return;
    master_frequency_multiplier = factor;
    for (auto& c : channels) {
        // Each channel keeps its own copy of the factor and must recompute its pitch from it, or
        // sounding notes would stay at the old tuning.
        c->master_frequency_multiplier = factor;
        c->update_frequency_multiplier();
    }
}

int Synth::synthesize_mixing(std::int32_t* buffer, unsigned frames, float rate)
{
    // With the defaults this is 8192 * 16383 / 16384, which truncates to 8191.
    int level = (main_volume * master_volume) / 16384;
    int count = 0;
    for (auto& c : channels)
        count += c->synthesize(buffer, frames, rate, level, master_balance);
    return count;
}

// Estimates the note's current strength from its loudest output operator, for choosing which note
// to give up. Modulators are skipped because they are not heard directly.
std::uint32_t Note::loudness() const
{
    unsigned carriers;
    switch (fm.ALG) {
    case 4: carriers = 0xA; break;        // 2 and 4
    case 5: case 6: carriers = 0xE; break; // 2, 3 and 4
    case 7: carriers = 0xF; break;
    default: carriers = 0x8; break;       // 4 alone
    }
    std::uint32_t most = 0;
    for (int i = 0; i < 4; ++i) {
        if (!(carriers & (1u << i)))
            continue;
        const Envelope& e = fm.op[static_cast<std::size_t>(i)].eg;
        std::uint32_t a;
        if (e.state == Envelope::FINISHED)
            a = 0;
        else if (e.state == Envelope::ATTACK || e.state == Envelope::ATTACK_RELEASE)
            a = e.level;
        else
            a = tables().amplitude[e.level >> 16];
        most = std::max(most, a);
    }
    return most * static_cast<std::uint32_t>(velocity);
}

// One victim at a time, until the limit and the room for faded notes hold:
// first the quietest released note, else the oldest sounding one, faded out;
// when even the fading notes fill the room, the quietest of them is dropped.
void Synth::make_room()
{
    // The lists are rebuilt in each pass because silencing changes a note's status and erasing
    // shifts indexes. Every pass that continues fades or removes one note, so the loop ends. The
    // polyphony must be at least 1, as the first sounding note is read without a check.
    for (;;) {
        struct Where {
            Channel* c;
            std::size_t i;
        };
        std::vector<Where> live_released, live_sounding, faded;
        std::size_t total = 0;
        for (auto& ch : channels)
            for (std::size_t i = 0; i < ch->notes.size(); ++i) {
                ++total;
                const int s = ch->notes[i].status;
                if (s == Channel::silenced)
                    faded.push_back({ch.get(), i});
                else if (s == Channel::released)
                    live_released.push_back({ch.get(), i});
                else
                    live_sounding.push_back({ch.get(), i});
            }
        auto loud = [](const Where& w) { return w.c->notes[w.i].note->loudness(); };
        auto quietest = [&](const std::vector<Where>& v) {
            Where best = v[0];
            for (const Where& w : v)
                if (loud(w) < loud(best))
                    best = w;
            return best;
        };
        // Stops only when the live count is below the limit, leaving a place for the note about to
        // start.
        if (live_released.size() + live_sounding.size() >= static_cast<std::size_t>(polyphony)) {
            Where w;
            if (!live_released.empty()) {
                w = quietest(live_released);
            } else {
                w = live_sounding[0];
                // Ages come from a rising counter, so the smallest one is the oldest note.
                for (const Where& x : live_sounding)
                    if (x.c->notes[x.i].age < w.c->notes[w.i].age)
                        w = x;
            }
            w.c->notes[w.i].status = Channel::silenced;
            w.c->notes[w.i].note->fm.sound_off();
            continue;
        }
        // Fading notes do not count against the limit, but the total may not reach twice the
        // limit. Only here is a note cut without finishing its fade.
        if (total >= 2 * static_cast<std::size_t>(polyphony) && !faded.empty()) {
            Where w = quietest(faded);
            w.c->notes.erase(w.c->notes.begin() + static_cast<std::ptrdiff_t>(w.i));
            continue;
        }
        return;
    }
}

// Writes two values per frame and returns the number of notes rendered. The mix starts at zero
// because the channels only add to it.
int Synth::synthesize(std::int16_t* out, unsigned frames, float rate)
{
    std::vector<std::int32_t> mix(2 * static_cast<std::size_t>(frames), 0);
    int count = synthesize_mixing(mix.data(), frames, rate);
    for (std::size_t i = 0; i < mix.size(); ++i) {
        // Clamps the sum rather than letting the 16-bit conversion wrap. The range is symmetric,
        // so -32768 is not produced.
        std::int32_t v = count == 0 ? 0 : std::max(-32767, std::min(32767, mix[i]));
        out[i] = static_cast<std::int16_t>(v);
    }
    return count;
}

} // namespace ref
