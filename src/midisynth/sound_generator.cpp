#include "convert.hpp"
#include "voice.hpp"
#include "voice_algorithms.hpp"
#include "voice_lanes.hpp"
#include "voice_steps.hpp"

#include <atomic>
#include <cmath>
#include <utility>

namespace midisynth {

namespace {

using voice_wiring::algorithm_count;
using voice_wiring::algorithm_is_valid;
using voice_wiring::algorithms;

fm_operator make_operator(const FMPARAMETER::OPERATOR& o, int key)
{
    return fm_operator(o.AR, o.DR, o.SR, o.RR, o.SL, o.TL, o.KS, o.ML, o.DT, o.AMS, key);
}

// Wrap-around add: thousands of loud notes may exceed 32 bits.
inline void accumulate(std::int32_t& sum, int value)
{
    sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(sum) +
                                    static_cast<std::uint32_t>(value));
}

// The scalar kernels of one kind: the voice's steps one sample at a time,
// with the algorithm and the three optional modulations fixed at compile
// time so that the loop carries no branch for them.
template <int ALG, bool AM, bool VIBRATO, bool TREMOLO>
struct voice_kernel {
    static int sample(scalar_voice& v, int e0, int e1, int e2, int e3)
    {
        if (VIBRATO)
            vibrato_step(v);
        return voice_sample<scalar_lanes, ALG, AM, TREMOLO>(v, e0, e1, e2, e3);
    }

    static int get_next(fm_sound_generator& g)
    {
        scalar_voice v;
        load(v, g);
        // Phase then envelope per operator in the reference order; the two
        // are independent, so taking the envelopes first changes nothing.
        const int e0 = g.op[0].eg.get_next();
        const int e1 = g.op[1].eg.get_next();
        const int e2 = g.op[2].eg.get_next();
        const int e3 = g.op[3].eg.get_next();
        const int s = sample(v, e0, e1, e2, e3);
        store(v, g);
        return s;
    }

    // K notes of this kernel, interleaved sample by sample so that their
    // feedback chains, the loop's critical path, overlap. Envelopes depend on
    // nothing but themselves, so they run ahead a chunk at a time; the sample
    // loop then reads their amplitudes and carries no envelope branch. Each
    // note adds (gain * sample) >> 14 to both sides, gains 14-bit (16384 = 1.0).
    template <unsigned K>
    static void mix(fm_sound_generator* const* g, const int* gl, const int* gr,
                    std::int32_t* buffer, unsigned frames, envelope_path envelopes)
    {
        constexpr unsigned chunk = K > 2 ? 128 : 256;
        scalar_voice v[K];
        for (unsigned j = 0; j < K; ++j)
            load(v[j], *g[j]);
        int amplitude[K][4][chunk];
        int mono[chunk][K];
        while (frames > 0) {
            const unsigned n = frames < chunk ? frames : chunk;
            for (unsigned j = 0; j < K; ++j)
                for (int k = 0; k < 4; ++k)
                    g[j]->op[k].eg.render(amplitude[j][k], n, envelopes);
            for (unsigned i = 0; i < n; ++i)
                for (unsigned j = 0; j < K; ++j)
                    mono[i][j] = sample(v[j], amplitude[j][0][i], amplitude[j][1][i],
                                        amplitude[j][2][i], amplitude[j][3][i]);
            for (unsigned i = 0; i < n; ++i) {
                std::int32_t left = buffer[2 * i], right = buffer[2 * i + 1];
                for (unsigned j = 0; j < K; ++j) {
                    accumulate(left, fm_operator::mul32(gl[j], mono[i][j]) >> 14);
                    accumulate(right, fm_operator::mul32(gr[j], mono[i][j]) >> 14);
                }
                buffer[2 * i] = left;
                buffer[2 * i + 1] = right;
            }
            buffer += 2 * n;
            frames -= n;
        }
        for (unsigned j = 0; j < K; ++j)
            store(v[j], *g[j]);
    }
};

using mix_function = lanes::mix_function;

constexpr unsigned max_interleave = 4;

struct kernel {
    int (*get_next)(fm_sound_generator&);
    mix_function mix[max_interleave]; // mix[K - 1] takes K notes
};

template <std::size_t I>
constexpr kernel kernel_for()
{
    constexpr voice_kind kind = voice_kind::of_index(I);
    using k = voice_kernel<kind.alg, kind.am, kind.vibrato, kind.tremolo>;
    return {&k::get_next,
            {&k::template mix<1>, &k::template mix<2>, &k::template mix<3>, &k::template mix<4>}};
}

template <std::size_t... I>
constexpr auto make_kernels(std::index_sequence<I...>)
{
    struct table {
        kernel k[sizeof...(I)];
    };
    return table{{kernel_for<I>()...}};
}

constexpr auto kernels = make_kernels(std::make_index_sequence<voice_kind::count>());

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
    MIDISYNTH_ASSERT(ALG >= 0 && ALG < algorithm_count);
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
    if (!algorithm_is_valid(ALG)) {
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

// The kind of a generator, or false for an algorithm that cannot arise.
bool kind_of(const fm_sound_generator& g, voice_kind& kind)
{
    if (!algorithm_is_valid(g.ALG)) {
        MIDISYNTH_FAIL("fm_sound_generator: invalid algorithm number");
        return false;
    }
    kind = {g.ALG, g.tremolo_depth != 0, g.ams_enable, g.vibrato_depth != 0};
    return true;
}

inline const kernel* kernel_of(const fm_sound_generator& g)
{
    voice_kind kind;
    return kind_of(g, kind) ? &kernels.k[kind.index()] : nullptr;
}

// The AVX2 kernel path renders envelopes in AVX2 too, so that the tests that
// run every path run both envelope forms.
envelope_path envelopes_of(kernel_path path)
{
    return path == kernel_path::avx2 ? envelope_path::avx2 : envelope_path::plain;
}

} // namespace

int fm_sound_generator::get_next()
{
    const kernel* k = kernel_of(*this);
    return k ? k->get_next(*this) : 0;
}

void fm_sound_generator::mix(std::int32_t* buffer, unsigned frames, int gl, int gr)
{
    fm_sound_generator* self = this;
    if (const kernel* k = kernel_of(*this))
        k->mix[0](&self, &gl, &gr, buffer, frames, envelopes_of(current_kernel_path()));
}

namespace {

bool cpu_has(kernel_path path)
{
#if defined(MIDISYNTH_LANES)
    __builtin_cpu_init();
    if (path == kernel_path::avx2)
        return __builtin_cpu_supports("avx2");
    if (path == kernel_path::sse41)
        return __builtin_cpu_supports("sse4.1");
#endif
    return path == kernel_path::single || path == kernel_path::interleaved;
}

// Eight lanes where 256-bit integer work runs at full rate; Zen 1 and Zen 2
// split it in halves, and there four lanes measured faster (the table
// lookups, one lane at a time, do not get cheaper with width either way).
bool wide_lanes_pay()
{
#if defined(MIDISYNTH_LANES)
    __builtin_cpu_init();
    return !__builtin_cpu_is("znver1") && !__builtin_cpu_is("znver2");
#else
    return false;
#endif
}

kernel_path default_path()
{
    if (cpu_has(kernel_path::avx2) && wide_lanes_pay())
        return kernel_path::avx2;
    return cpu_has(kernel_path::sse41) ? kernel_path::sse41 : kernel_path::interleaved;
}

std::atomic<int>& path_setting()
{
    static std::atomic<int> path{static_cast<int>(default_path())};
    return path;
}

// The lane kernels of a path, or null.
const lanes::kernel_set* lane_set(kernel_path path)
{
#if defined(MIDISYNTH_LANES)
    if (path == kernel_path::avx2)
        return &lanes::avx2;
    if (path == kernel_path::sse41)
        return &lanes::sse41;
#else
    static_cast<void>(path);
#endif
    return nullptr;
}

} // namespace

bool kernel_path_supported(kernel_path path) { return cpu_has(path); }

bool use_kernel_path(kernel_path path)
{
    if (!kernel_path_supported(path))
        return false;
    path_setting().store(static_cast<int>(path), std::memory_order_relaxed);
    return true;
}

kernel_path current_kernel_path()
{
    return static_cast<kernel_path>(path_setting().load(std::memory_order_relaxed));
}

const char* kernel_path_name(kernel_path path)
{
    switch (path) {
    case kernel_path::single: return "single";
    case kernel_path::interleaved: return "interleaved";
    case kernel_path::sse41: return "sse4.1";
    case kernel_path::avx2: return "avx2";
    }
    return "?";
}

// Notes of one kind go together: in lanes while a full set of lanes is left
// (AVX2 then SSE4.1, as the path allows), then up to four interleaved in one
// scalar loop. The order in which notes add into the buffer does not matter,
// since the sums wrap.
void fm_sound_generator::mix_many(const mix_job* jobs, unsigned count, std::int32_t* buffer,
                                  unsigned frames)
{
    const kernel_path path = current_kernel_path();
    const unsigned interleave = path == kernel_path::single ? 1 : max_interleave;
    const lanes::kernel_set* wide = lane_set(path);
    const lanes::kernel_set* narrow = path == kernel_path::avx2 ? lane_set(kernel_path::sse41)
                                                                : nullptr;
    const envelope_path envelopes = envelopes_of(path);
    constexpr unsigned batch = 64;
    while (count > 0) {
        const unsigned n = count < batch ? count : batch;
        voice_kind kind[batch];
        bool done[batch];
        for (unsigned i = 0; i < n; ++i)
            done[i] = !kind_of(*jobs[i].generator, kind[i]);
        fm_sound_generator* pool[batch];
        int pool_left[batch], pool_right[batch];
        unsigned pool_kind[batch];
        unsigned pooled = 0;
        for (unsigned i = 0; i < n; ++i) {
            if (done[i])
                continue;
            fm_sound_generator* g[batch];
            int gl[batch], gr[batch];
            unsigned m = 0;
            for (unsigned j = i; j < n; ++j) {
                if (done[j] || kind[j].index() != kind[i].index())
                    continue;
                g[m] = jobs[j].generator;
                gl[m] = jobs[j].left;
                gr[m] = jobs[j].right;
                done[j] = true;
                ++m;
            }
            // Lanes whose feedback shifts agree take a cheaper shift: notes
            // with the same shift side by side (the sums wrap, so the order
            // of notes does not change them).
            for (unsigned a = 1; a < m; ++a)
                for (unsigned b = a; b > 0 && g[b - 1]->feedback_shift > g[b]->feedback_shift; --b) {
                    std::swap(g[b - 1], g[b]);
                    std::swap(gl[b - 1], gl[b]);
                    std::swap(gr[b - 1], gr[b]);
                }
            const kernel& k = kernels.k[kind[i].index()];
            // Lanes take every kind but vibrato, whose 64-bit step scaling
            // stays scalar.
            const bool vibrato = kind[i].vibrato;
            const unsigned lane_index = kind[i].lane_index();
            unsigned at = 0;
            for (const lanes::kernel_set* set : {wide, narrow}) {
                if (!set || vibrato)
                    continue;
                for (; m - at >= set->width; at += set->width)
                    set->mix[lane_index](g + at, gl + at, gr + at, buffer, frames, envelopes);
            }
            // Too few left for lanes of notes: to the pool, whatever their kind.
            if (wide && !vibrato)
                for (; at < m; ++at, ++pooled) {
                    pool[pooled] = g[at];
                    pool_left[pooled] = gl[at];
                    pool_right[pooled] = gr[at];
                    pool_kind[pooled] = lane_index;
                }
            while (at < m) {
                const unsigned take = m - at < interleave ? m - at : interleave;
                k.mix[take - 1](g + at, gl + at, gr + at, buffer, frames, envelopes);
                at += take;
            }
        }
        if (pooled > 0)
            wide->pool(pool, pool_left, pool_right, pool_kind, pooled, buffer, frames, envelopes);
        jobs += n;
        count -= n;
    }
}

} // namespace midisynth
