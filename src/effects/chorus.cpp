// The chorus (its inner loop in kernels.inc): per side y[t] = line(t - d(t)), line[t] = x[t] + feedback * y[t],
// d(t) = delay + depth * (1 + sin(2 pi phase)) / 2, read with linear
// interpolation. The LFO phase is a 32-bit count, so it advances by exactly
// the same steps whatever the blocks are.
#include "effects.hpp"
#include "kernels.hpp"
#include "ring.hpp"

#include <algorithm>
#include <cmath>

namespace effects {

namespace {
constexpr float max_sweep = 0.05f; // seconds, above GM2's largest depth (40 ms)
} // namespace

//                type             name         rate depth fb  rev  delay
const chorus_preset chorus_presets[6] = {
    {chorus1,         "Chorus 1",    3,  5,   0,  0, 0.0070f},
    {chorus2,         "Chorus 2",    9,  19,  5,  0, 0.0080f},
    {chorus3,         "Chorus 3",    3,  19,  8,  0, 0.0080f},
    {chorus4,         "Chorus 4",    9,  16,  16, 0, 0.0080f},
    {feedback_chorus, "FB Chorus",   2,  24,  64, 0, 0.0080f},
    {flanger,         "Flanger",     1,  5,   112, 0, 0.0020f},
};

const chorus_preset* find_chorus_preset(int type)
{
    for (const chorus_preset& p : chorus_presets)
        if (p.type == type)
            return &p;
    return nullptr;
}

chorus::chorus() : current(&chorus_presets[0])
{
    lfo_rate = gm2_chorus_rate(current->rate_value);
    sweep = gm2_chorus_depth(current->depth_value);
    fb = gm2_chorus_feedback(current->feedback_value);
    base_delay = current->delay;
}

void chorus::set_sample_rate(double r)
{
    rate = r;
    kernel = &kernels::chosen();
    float longest = 0;
    for (const chorus_preset& p : chorus_presets)
        longest = std::max(longest, p.delay);
    const unsigned size =
        ring::size_for(static_cast<unsigned>(std::ceil((longest + max_sweep) * rate)) + 3);
    memory.assign(2 * std::size_t(size), 0.0f);
    ring[0] = memory.data();
    ring[1] = memory.data() + size;
    mask = size - 1;
    update();
    clear();
}

bool chorus::set_type(int type)
{
    const chorus_preset* p = find_chorus_preset(type);
    if (!p)
        return false;
    current = p;
    lfo_rate = gm2_chorus_rate(p->rate_value);
    sweep = gm2_chorus_depth(p->depth_value);
    fb = gm2_chorus_feedback(p->feedback_value);
    base_delay = p->delay;
    if (rate > 0) {
        update();
        clear();
    }
    return true;
}

void chorus::set_rate(float hz)
{
    lfo_rate = std::min(20.0f, std::max(0.0f, hz));
    update();
}

void chorus::set_depth(float seconds)
{
    sweep = std::min(max_sweep, std::max(0.0f, seconds));
    update();
}

void chorus::set_feedback(float amount)
{
    fb = std::min(0.98f, std::max(-0.98f, amount));
    update();
}

void chorus::update()
{
    if (rate <= 0)
        return;
    lfo_step = static_cast<std::uint32_t>(std::llround(lfo_rate / rate * 4294967296.0));
    // At least one sample, so that a read never meets the sample being written.
    delay_min = std::max(1.0f, static_cast<float>(base_delay * rate));
    delay_span = static_cast<float>(sweep * rate);
    // Input silent this long: the line has emptied and the feedback has
    // fallen 160 dB, one pass per longest delay at most.
    const double longest = std::ceil(delay_min + delay_span) + 2;
    // Counted rather than taken from a logarithm, so that every C library
    // agrees on the sample where the tail is flushed.
    double passes = 1;
    for (double level = 1.0, gain = std::fabs(static_cast<double>(fb)); level > 1e-8 && gain > 1e-6;
         level *= gain)
        ++passes;
    watch.set_needed(static_cast<std::uint64_t>(longest * passes));
}

void chorus::clear()
{
    std::fill(memory.begin(), memory.end(), 0.0f);
    position = 0;
    lfo_phase = 0;
    watch.clear();
}

void chorus::process(const float* in_left, const float* in_right, float* out_left,
                     float* out_right, std::size_t frames)
{
    if (rate <= 0)
        return;
    // A run no longer than the shortest delay reads only what earlier runs
    // wrote, and no run writes across the ring's end.
    const unsigned shortest = static_cast<unsigned>(delay_min);
    while (frames > 0) {
        unsigned n = static_cast<unsigned>(std::min<std::size_t>(watch.to_grid(), frames));
        n = std::min({n, shortest, mask + 1 - (position & mask)});
        if (watch.take(ring::any_sound(in_left, in_right, n))) {
            run(in_left, in_right, out_left, out_right, n);
        } else {
            // The line is all zeros; only the LFO moves on.
            lfo_phase += lfo_step * n;
            position += n;
        }
        if (watch.passed(n))
            std::fill(memory.begin(), memory.end(), 0.0f);
        in_left += n;
        in_right += n;
        out_left += n;
        out_right += n;
        frames -= n;
    }
}

void chorus::run(const float* in_left, const float* in_right, float* out_left, float* out_right,
                 unsigned n)
{
    kernels::chorus_run r;
    r.n = n;
    r.mask = mask;
    r.at = position & mask;
    r.step = lfo_step;
    r.delay_min = delay_min;
    r.delay_span = delay_span;
    r.feedback = fb;
    // The right side's LFO a quarter turn ahead.
    const float* in[2] = {in_left, in_right};
    float* out[2] = {out_left, out_right};
    for (int side = 0; side < 2; ++side) {
        r.in = in[side];
        r.out = out[side];
        r.line = ring[side];
        r.phase = lfo_phase + (side ? 0x40000000u : 0u);
        kernel->chorus(r);
    }
    lfo_phase += lfo_step * n;
    position += n;
}

} // namespace effects
