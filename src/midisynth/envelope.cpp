#include "convert.hpp"
#include "voice.hpp"
#include "voice_lanes.hpp"

#include <algorithm>
#if defined(MIDISYNTH_LANES)
#include <immintrin.h>
#endif

namespace midisynth {

envelope_generator::envelope_generator(int AR_, int DR_, int SR_, int RR_, int SL, int TL_)
    : state(ATTACK),
      AR(AR_ > 62 ? 63 : AR_),
      DR(DR_ > 62 ? 63 : DR_),
      SR(SR_ > 62 ? 63 : SR_),
      RR(RR_ > 62 ? 63 : RR_),
      TL(TL_),
      attack_step(0),
      decay_step(0),
      sustain_step(0),
      release_step(0),
      sustain_level(0),
      attack_target(0),
      sound_off_step(0),
      decay_end(0),
      released_decay_step(0),
      released_decay_end(0),
      level(0),
      rate(1.0f),
      hold(0.0f),
      freeze(0.0f)
{
    MIDISYNTH_ASSERT(AR >= 0);
    MIDISYNTH_ASSERT(DR >= 0);
    MIDISYNTH_ASSERT(SR >= 0);
    MIDISYNTH_ASSERT(RR >= 0);
    MIDISYNTH_ASSERT(SL >= 0 && SL <= 15);
    MIDISYNTH_ASSERT(TL >= 0 && TL <= 127);
    sustain_level = static_cast<std::uint32_t>(sustain_level_table[SL][TL]);
    decay_end = sustain_level;
    attack_target = level_table[TL];
}

void envelope_generator::set_rate(float rate_)
{
    rate = rate_ == 0 ? 1.0f : rate_;
    update_parameters();
}

void envelope_generator::update_parameters()
{
    const double r = rate;
    const double a = attack_rate_table[AR][TL] / r;
    double d = decay_rate_table[DR][TL] / r;
    double s = decay_rate_table[SR][TL] / r;
    double q = std::max(1.0, decay_rate_table[RR][TL] / r);
    if (hold > 0)
        q = q * (1 - hold) + s * hold;
    if (freeze > 0) {
        d *= (1 - freeze);
        s *= (1 - freeze);
        q *= (1 - freeze);
    }
    attack_step = a < 1 ? 1 : truncate_low32(a);
    decay_step = truncate_low32(d);
    sustain_step = truncate_low32(s);
    release_step = truncate_low32(q);
    sound_off_step = truncate_low32(decay_rate_table[63][0] / r);
    decay_end = std::max(sustain_level, decay_step);
    released_decay_step = std::max(decay_step, release_step);
    released_decay_end = std::max(released_decay_step, decay_end);
}

// A pedal let up always takes effect; pressing one only catches a note that
// is still held or has not yet fallen below its sustain level.
void envelope_generator::set_hold(float value)
{
    if (hold > value || state <= SUSTAIN || level >= sustain_level) {
        hold = value;
        update_parameters();
    }
}

void envelope_generator::set_freeze(float value)
{
    if (freeze > value || state <= SUSTAIN || level >= sustain_level) {
        freeze = value;
        update_parameters();
    }
}

void envelope_generator::key_off()
{
    switch (state) {
    case ATTACK:
        state = ATTACK_RELEASE;
        break;
    case DECAY:
        state = DECAY_RELEASE;
        break;
    case SUSTAIN:
        state = RELEASE;
        break;
    default:
        break;
    }
}

void envelope_generator::sound_off()
{
    if ((state == ATTACK || state == ATTACK_RELEASE) && level != 0)
        level = linear_to_log_level(level);
    state = SOUND_OFF;
}

int envelope_generator::get_next()
{
    switch (state) {
    case ATTACK:
    case ATTACK_RELEASE:
        if (level < attack_target) {
            level += attack_step;
            return static_cast<int>(level);
        }
        level = linear_to_log_level(attack_target);
        state = state == ATTACK ? DECAY : DECAY_RELEASE;
        return static_cast<int>(attack_target);
    case DECAY:
        if (decay_end >= level) {
            level = sustain_level;
            state = SUSTAIN;
        } else {
            level -= decay_step;
        }
        return amplitude_table[level >> 16];
    case DECAY_RELEASE:
        if (released_decay_end >= level) {
            level = sustain_level;
            state = RELEASE;
        } else {
            level -= released_decay_step;
        }
        return amplitude_table[level >> 16];
    case SUSTAIN:
    case SOUND_OFF: {
        const std::uint32_t step = state == SUSTAIN ? sustain_step : sound_off_step;
        if (step >= level) {
            state = FINISHED;
            return 0;
        }
        level -= step;
        const int amplitude = amplitude_table[level >> 16];
        if (amplitude > 1)
            return amplitude;
        state = FINISHED;
        return 0;
    }
    case RELEASE: {
        if (release_step >= level) {
            state = FINISHED;
            return 0;
        }
        level -= release_step;
        const int amplitude = amplitude_table[level >> 16];
        if (amplitude <= 1024)
            state = SOUND_OFF;
        return amplitude;
    }
    default:
        return 0;
    }
}

bool envelope_path_supported(envelope_path path)
{
#if defined(MIDISYNTH_LANES)
    if (path == envelope_path::avx2) {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2");
    }
#endif
    return path == envelope_path::plain;
}

namespace {

// Levels at and above these log levels read amplitudes above 1 and above 1024.
constexpr std::uint32_t above_1 = amplitude_index_above_1 << 16;
constexpr std::uint32_t above_1024 = amplitude_index_above_1024 << 16;

constexpr unsigned forever = ~0u;

// Samples of a fall by step per sample that keep the level at or above floor
// + step before they start, i.e. whose new level stays at or above floor.
unsigned falls_above(std::uint32_t level, std::uint32_t step, std::uint32_t floor)
{
    if (step == 0)
        return level >= floor ? forever : 0;
    const std::uint64_t lowest_start = static_cast<std::uint64_t>(floor) + step;
    if (level < lowest_start)
        return 0;
    return static_cast<unsigned>((level - lowest_start) / step + 1);
}

// The level is kept in a local: out may alias this object's fields, which
// would otherwise force a store and a reload of it on every sample.
unsigned rise(std::uint32_t& level, int* out, unsigned i, unsigned m, std::uint32_t step)
{
    std::uint32_t l = level;
    for (const unsigned end = i + m; i < end; ++i) {
        l += step;
        out[i] = static_cast<int>(l);
    }
    level = l;
    return i;
}

#if defined(MIDISYNTH_LANES)
// A fall of at most one table entry per sample, 8 samples per step: their 8
// levels span at most 8 consecutive entries, which one load brings in and
// one permutation puts in place. Near the table's top, where 8 entries from
// the lowest would run past its end, a group takes the scalar loop.
__attribute__((target("avx2"))) unsigned fall_in_vectors(std::uint32_t& level, int* out, unsigned i,
                                                         unsigned end, std::uint32_t step)
{
    const __m256i ramp = _mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int>(step)),
                                            _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8));
    std::uint32_t l = level;
    for (; i + 8 <= end; i += 8) {
        const std::uint32_t lowest = l - 8 * step;
        const unsigned base = lowest >> 16;
        if (base > 4096 - 8) {
            for (unsigned j = 0; j < 8; ++j)
                out[i + j] = amplitude_table[(l - (j + 1) * step) >> 16];
        } else {
            const __m256i levels = _mm256_sub_epi32(_mm256_set1_epi32(static_cast<int>(l)), ramp);
            const __m256i offset =
                _mm256_sub_epi32(_mm256_srli_epi32(levels, 16), _mm256_set1_epi32(static_cast<int>(base)));
            const __m256i entries =
                _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(amplitude_table + base)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                                _mm256_permutevar8x32_epi32(entries, offset));
        }
        l = lowest;
    }
    level = l;
    return i;
}

// n >= 8 copies of value; the last store may overlap the one before.
__attribute__((target("avx2"))) void fill_in_vectors(int* out, unsigned n, int value)
{
    const __m256i v = _mm256_set1_epi32(value);
    unsigned j = 0;
    for (; j + 8 <= n; j += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), v);
    if (j < n)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + n - 8), v);
}
#endif

// A fall of more than 1/64 table entry per sample changes entry too often
// for a division per run to pay: a plain loop. A slower fall reads the same
// entry for many samples in a row: those runs are filled at once.
template <bool AVX2>
unsigned fall(std::uint32_t& level, int* out, unsigned i, unsigned m, std::uint32_t step)
{
    const unsigned end = i + m;
#if defined(MIDISYNTH_LANES)
    if (AVX2 && step >= 0x400u && step <= 0x10000u)
        i = fall_in_vectors(level, out, i, end, step);
#endif
    std::uint32_t l = level;
    if (step >= 0x400u) {
        // Four samples' levels at once, so that their loads do not wait on
        // one subtraction after another (the level wraps the same way).
        for (; i + 4 <= end; i += 4) {
            out[i] = amplitude_table[(l - step) >> 16];
            out[i + 1] = amplitude_table[(l - 2 * step) >> 16];
            out[i + 2] = amplitude_table[(l - 3 * step) >> 16];
            l -= 4 * step;
            out[i + 3] = amplitude_table[l >> 16];
        }
        for (; i < end; ++i) {
            l -= step;
            out[i] = amplitude_table[l >> 16];
        }
        level = l;
        return i;
    }
    while (i < end) {
        unsigned same = step == 0 ? end - i : (l & 0xFFFFu) / step;
        if (same < 4) {
            l -= step;
            out[i++] = amplitude_table[l >> 16];
            continue;
        }
        same = same < end - i ? same : end - i;
        const int amplitude = amplitude_table[l >> 16];
        const unsigned run_end = i + same;
#if defined(MIDISYNTH_LANES)
        if (AVX2 && same >= 8) {
            fill_in_vectors(out + i, same, amplitude);
            i = run_end;
        }
#endif
        for (; i < run_end; ++i)
            out[i] = amplitude;
        l -= same * step;
    }
    level = l;
    return i;
}

// Zeros to the end, for a finished envelope.
template <bool AVX2>
void fill_zeros(int* out, unsigned n)
{
#if defined(MIDISYNTH_LANES)
    if (AVX2 && n >= 8) {
        fill_in_vectors(out, n, 0);
        return;
    }
#endif
    std::fill(out, out + n, 0);
}

} // namespace

// n amplitudes, exactly as n calls of get_next would give them: the samples
// that certainly stay in the current state run in a tight loop, and each
// transition is taken by get_next itself.
template <bool AVX2>
void envelope_generator::render_with(int* out, unsigned n)
{
    unsigned i = 0;
    while (i < n) {
        const unsigned room = n - i;
        unsigned m = 0;
        std::uint32_t step = 0;
        switch (state) {
        case ATTACK:
        case ATTACK_RELEASE:
            if (level < attack_target) {
                m = attack_step == 0 ? forever
                                     : (attack_target - level + attack_step - 1) / attack_step;
                m = m < room ? m : room;
                i = rise(level, out, i, m, attack_step);
            }
            break;
        case DECAY:
        case DECAY_RELEASE: {
            const std::uint32_t end = state == DECAY ? decay_end : released_decay_end;
            step = state == DECAY ? decay_step : released_decay_step;
            if (level > end)
                m = step == 0 ? forever : (level - end + step - 1) / step;
            break;
        }
        case SUSTAIN:
            step = sustain_step;
            m = falls_above(level, step, above_1);
            break;
        case SOUND_OFF:
            step = sound_off_step;
            m = falls_above(level, step, above_1);
            break;
        case RELEASE:
            step = release_step;
            m = falls_above(level, step, above_1024);
            break;
        default:
            fill_zeros<AVX2>(out + i, n - i);
            return;
        }
        if (state >= DECAY)
            i = fall<AVX2>(level, out, i, m < room ? m : room, step);
        if (i < n)
            out[i++] = get_next();
    }
}

// The caller chooses the path; AVX2 only where envelope_path_supported says so.
void envelope_generator::render(int* out, unsigned n, envelope_path path)
{
    if (path == envelope_path::avx2)
        render_with<true>(out, n);
    else
        render_with<false>(out, n);
}

} // namespace midisynth
