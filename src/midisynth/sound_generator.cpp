#include "convert.hpp"
#include "midisynth.hpp"

#include <cmath>
#include <utility>

namespace midisynth {

namespace {

// The eight algorithms as data. Bit i stands for operator i + 1: modulators[k]
// says whose outputs (summed, then divided by 16) modulate operator k + 1;
// carriers says whose outputs are summed into the voice. Operator 1 takes its
// own feedback instead. Every modulator has a lower number than what it
// modulates, so evaluating 1, 2, 3, 4 in order is always valid.
struct algorithm {
    unsigned modulators[4];
    unsigned carriers;
};

constexpr algorithm algorithms[8] = {
    {{0, 0x1, 0x2, 0x4}, 0x8}, // 0: 1 -> 2 -> 3 -> 4
    {{0, 0x0, 0x3, 0x4}, 0x8}, // 1: (1 + 2) -> 3 -> 4
    {{0, 0x0, 0x2, 0x5}, 0x8}, // 2: 2 -> 3, (1 + 3) -> 4
    {{0, 0x1, 0x0, 0x6}, 0x8}, // 3: 1 -> 2, (2 + 3) -> 4
    {{0, 0x1, 0x0, 0x4}, 0xA}, // 4: 1 -> 2, 3 -> 4; out 2 + 4
    {{0, 0x1, 0x1, 0x1}, 0xE}, // 5: 1 -> 2, 3, 4; out 2 + 3 + 4
    {{0, 0x1, 0x0, 0x0}, 0xE}, // 6: 1 -> 2; out 2 + 3 + 4
    {{0, 0x0, 0x0, 0x0}, 0xF}, // 7: out 1 + 2 + 3 + 4
};

fm_operator make_operator(const FMPARAMETER::OPERATOR& o, int key)
{
    return fm_operator(o.AR, o.DR, o.SR, o.RR, o.SL, o.TL, o.KS, o.ML, o.DT, o.AMS, key);
}

inline int lfo_sine(sine_wave_generator& lfo)
{
    lfo.position += lfo.step;
    return sine_table[(lfo.position >> 15) & 4095];
}

template <unsigned Mask>
inline int sum_of(const int (&out)[4])
{
    return ((Mask & 1) ? out[0] : 0) + ((Mask & 2) ? out[1] : 0) + ((Mask & 4) ? out[2] : 0) +
           ((Mask & 8) ? out[3] : 0);
}

// Wrap-around add: thousands of loud notes may exceed 32 bits.
inline void accumulate(std::int32_t& sum, int value)
{
    sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(sum) +
                                    static_cast<std::uint32_t>(value));
}

// One sample of the voice, the algorithm and the three optional modulations
// fixed at compile time so that the loop carries no branch for them.
template <int ALG, bool AM, bool VIBRATO, bool TREMOLO>
struct voice_kernel {
    template <unsigned Mask>
    static int input(const int (&out)[4])
    {
        return Mask == 0 ? 0 : sum_of<Mask>(out) / 16;
    }

    static int op_out(fm_operator& op, int am, int mod)
    {
        return AM ? op.get_next(am, mod) : op.get_next(mod);
    }

    template <typename OperatorOutput>
    static int voice(fm_sound_generator& g, OperatorOutput out_of)
    {
        constexpr algorithm a = algorithms[ALG];
        if (VIBRATO) {
            const int s = lfo_sine(g.vibrato_lfo);
            const std::int32_t x = vibrato_table[8192 + ((g.vibrato_depth * s) >> 15)];
            for (fm_operator& op : g.op)
                op.phase.add_modulation(x);
        }
        const int am = AM ? (lfo_sine(g.ams_lfo) >> 7) : 0;

        int out[4];
        out[0] = out_of(0, am, ((g.feedback * 2) >> g.feedback_shift) / 16);
        g.feedback = out[0];
        out[1] = out_of(1, am, input<a.modulators[1]>(out));
        out[2] = out_of(2, am, input<a.modulators[2]>(out));
        out[3] = out_of(3, am, input<a.modulators[3]>(out));
        int result = sum_of<a.carriers>(out);

        if (TREMOLO) {
            const int s = lfo_sine(g.tremolo_lfo);
            const int dip = fm_operator::mul32(g.tremolo_depth, s + 32768) >> 11;
            result = fm_operator::mul32(result, 4096 - dip) >> 12;
        }
        return result;
    }

    static int sample(fm_sound_generator& g)
    {
        return voice(g, [&g](int k, int am, int mod) { return op_out(g.op[k], am, mod); });
    }

    // Envelopes depend on nothing but themselves, so they run ahead a chunk
    // at a time; the sample loop then reads their amplitudes and carries no
    // envelope branch. The oscillator state lives in locals for the block:
    // the mix buffer could alias the members, which would force a reload of
    // every field after each store.
    static void mix(fm_sound_generator& g, std::int32_t* buffer, unsigned frames, int gl, int gr)
    {
        constexpr algorithm a = algorithms[ALG];
        constexpr unsigned chunk = 256;
        std::uint32_t pos[4], step[4];
        int ams_factor[4], ams_bias[4];
        for (int k = 0; k < 4; ++k) {
            pos[k] = g.op[k].phase.position;
            step[k] = g.op[k].phase.step;
            ams_factor[k] = g.op[k].ams_factor;
            ams_bias[k] = g.op[k].ams_bias;
        }
        int feedback = g.feedback;
        const int feedback_shift = g.feedback_shift;
        std::uint32_t vibrato_pos = g.vibrato_lfo.position;
        const std::uint32_t vibrato_step = g.vibrato_lfo.step;
        const int vibrato_depth = g.vibrato_depth;
        std::uint32_t ams_pos = g.ams_lfo.position;
        const std::uint32_t ams_step = g.ams_lfo.step;
        std::uint32_t tremolo_pos = g.tremolo_lfo.position;
        const std::uint32_t tremolo_step = g.tremolo_lfo.step;
        const int tremolo_depth = g.tremolo_depth;

        int amplitude[4][chunk];
        int mono[chunk];
        while (frames > 0) {
            const unsigned n = frames < chunk ? frames : chunk;
            for (int k = 0; k < 4; ++k)
                g.op[k].eg.render(amplitude[k], n);
            for (unsigned i = 0; i < n; ++i) {
                if (VIBRATO) {
                    vibrato_pos += vibrato_step;
                    const int s = sine_table[(vibrato_pos >> 15) & 4095];
                    const std::int64_t x = vibrato_table[8192 + ((vibrato_depth * s) >> 15)];
                    for (int k = 0; k < 4; ++k)
                        pos[k] += static_cast<std::uint32_t>((x * step[k]) >> 16);
                }
                int am = 0;
                if (AM) {
                    ams_pos += ams_step;
                    am = sine_table[(ams_pos >> 15) & 4095] >> 7;
                }
                auto op = [&](int k, int mod) {
                    pos[k] += step[k];
                    const int sine = sine_table[((pos[k] >> 15) + static_cast<std::uint32_t>(mod)) & 4095];
                    const int plain = fm_operator::mul32(sine, amplitude[k][i]) >> 15;
                    return AM ? fm_operator::mul32(am * ams_factor[k] + ams_bias[k], plain) >> 15
                              : plain;
                };
                int out[4];
                out[0] = op(0, ((feedback * 2) >> feedback_shift) / 16);
                feedback = out[0];
                out[1] = op(1, input<a.modulators[1]>(out));
                out[2] = op(2, input<a.modulators[2]>(out));
                out[3] = op(3, input<a.modulators[3]>(out));
                int s = sum_of<a.carriers>(out);
                if (TREMOLO) {
                    tremolo_pos += tremolo_step;
                    const int t = sine_table[(tremolo_pos >> 15) & 4095];
                    const int dip = fm_operator::mul32(tremolo_depth, t + 32768) >> 11;
                    s = fm_operator::mul32(s, 4096 - dip) >> 12;
                }
                mono[i] = s;
            }
            // A separate pass, so that the compiler can vectorise the stereo scaling.
            for (unsigned i = 0; i < n; ++i) {
                accumulate(buffer[2 * i], fm_operator::mul32(gl, mono[i]) >> 14);
                accumulate(buffer[2 * i + 1], fm_operator::mul32(gr, mono[i]) >> 14);
            }
            buffer += 2 * n;
            frames -= n;
        }

        for (int k = 0; k < 4; ++k)
            g.op[k].phase.position = pos[k];
        g.feedback = feedback;
        g.vibrato_lfo.position = vibrato_pos;
        g.ams_lfo.position = ams_pos;
        g.tremolo_lfo.position = tremolo_pos;
    }
};

struct kernel {
    int (*sample)(fm_sound_generator&);
    void (*mix)(fm_sound_generator&, std::int32_t*, unsigned, int, int);
};

// Index: ALG << 3 | tremolo << 2 | vibrato << 1 | amplitude modulation.
template <std::size_t I>
constexpr kernel kernel_for()
{
    using k = voice_kernel<static_cast<int>(I >> 3), (I & 1) != 0, (I & 2) != 0, (I & 4) != 0>;
    return {&k::sample, &k::mix};
}

template <std::size_t... I>
constexpr auto make_kernels(std::index_sequence<I...>)
{
    struct table {
        kernel k[sizeof...(I)];
    };
    return table{{kernel_for<I>()...}};
}

constexpr auto kernels = make_kernels(std::make_index_sequence<64>());

} // namespace

fm_sound_generator::fm_sound_generator(const FMPARAMETER& params, int key,
                                       float frequency_multiplier)
    : op{make_operator(params.op[0], key), make_operator(params.op[1], key),
         make_operator(params.op[2], key), make_operator(params.op[3], key)},
      ALG(params.ALG),
      feedback_shift(0),
      freq(static_cast<float>(440 * std::pow(2.0, (key - 69) / 12.0))),
      freq_mul(frequency_multiplier),
      ams_freq(0),
      ams_enable(false),
      tremolo_depth(0),
      tremolo_freq(1.0f),
      vibrato_depth(0),
      vibrato_freq(1.0f),
      rate(0),
      feedback(0),
      damper(0),
      sostenute(0)
{
    MIDISYNTH_ASSERT(ALG >= 0 && ALG <= 7);
    MIDISYNTH_ASSERT(params.LFO >= 0 && params.LFO <= 7);
    MIDISYNTH_ASSERT(params.FB >= 0 && params.FB <= 7);
    feedback_shift = feedback_shift_table[params.FB & 7];
    ams_freq = lfo_frequency_table[params.LFO & 7];
    ams_enable = params.op[0].AMS + params.op[1].AMS + params.op[2].AMS + params.op[3].AMS != 0;
}

void fm_sound_generator::set_rate(float r)
{
    if (r == rate)
        return;
    rate = r;
    ams_lfo.set_cycle(r / ams_freq);
    vibrato_lfo.set_cycle(r / vibrato_freq);
    tremolo_lfo.set_cycle(r / tremolo_freq);
    for (fm_operator& o : op)
        o.set_freq_rate(freq * freq_mul, r);
}

void fm_sound_generator::set_frequency_multiplier(float m)
{
    freq_mul = m;
    for (fm_operator& o : op)
        o.set_freq_rate(freq * m, rate);
}

void fm_sound_generator::set_tremolo(int depth, float frequency)
{
    tremolo_depth = depth;
    tremolo_freq = frequency;
    tremolo_lfo.set_cycle(rate / frequency);
}

void fm_sound_generator::set_vibrato(float depth, float frequency)
{
    vibrato_depth = static_cast<std::int32_t>(truncate_low32(depth * 64));
    vibrato_freq = frequency;
    vibrato_lfo.set_cycle(rate / frequency);
}

void fm_sound_generator::set_damper(int value)
{
    damper = value;
    update_hold();
}

void fm_sound_generator::set_sostenute(int value)
{
    sostenute = value;
    update_hold();
}

// Damper and sostenuto combine like two partial holds in series.
void fm_sound_generator::update_hold()
{
    const float hold =
        static_cast<float>(1 - (1 - sostenute / 127.0) * (1 - damper / 127.0));
    for (fm_operator& o : op)
        o.set_hold(hold);
}

void fm_sound_generator::set_freeze(int value)
{
    const float f = static_cast<float>(value / 127.0);
    for (fm_operator& o : op)
        o.set_freeze(f);
}

void fm_sound_generator::key_off()
{
    for (fm_operator& o : op)
        o.key_off();
}

void fm_sound_generator::sound_off()
{
    for (fm_operator& o : op)
        o.sound_off();
}

bool fm_sound_generator::is_finished() const
{
    if (ALG < 0 || ALG > 7) {
        MIDISYNTH_FAIL("fm_sound_generator: invalid algorithm number");
        return true;
    }
    const unsigned carriers = algorithms[ALG].carriers;
    for (int i = 0; i < 4; ++i)
        if ((carriers >> i & 1) && !op[i].is_finished())
            return false;
    return true;
}

namespace {

inline const kernel* kernel_of(const fm_sound_generator& g)
{
    if (g.ALG < 0 || g.ALG > 7) {
        MIDISYNTH_FAIL("fm_sound_generator: invalid algorithm number");
        return nullptr;
    }
    const unsigned index = static_cast<unsigned>(g.ALG) << 3 | (g.tremolo_depth != 0) << 2 |
                           (g.vibrato_depth != 0) << 1 | (g.ams_enable ? 1u : 0u);
    return &kernels.k[index];
}

} // namespace

int fm_sound_generator::get_next()
{
    const kernel* k = kernel_of(*this);
    return k ? k->sample(*this) : 0;
}

void fm_sound_generator::mix(std::int32_t* buffer, unsigned frames, int gl, int gr)
{
    if (const kernel* k = kernel_of(*this))
        k->mix(*this, buffer, frames, gl, gr);
}

} // namespace midisynth
