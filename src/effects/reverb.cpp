// The reverb: pre-delay, early taps and an eight-line feedback delay network.
//
// Signal flow per sample, x the mono input (left + right) / 2 (the inner
// loops are in kernels.inc):
//
//   x -> input ring --pre-delay--> network input  -> each line, sign s[i]
//                   --pre + e[k]--> early taps    -> left, right
//   line i: r = ring_i[t - L_i]; y_i = a_i r[t] + b_i r[t - 1]
//   h = Hadamard(y) (orthonormal); ring_i[t] = h_i + s[i] x_pre / sqrt(8)
//   left += tail * h_1, right += tail * h_2
//
// Every line is at least `shortest` samples long, so a run of up to that many
// samples reads only what earlier runs wrote; the run is then eight
// independent vector loops instead of one recursion per sample.
#include "effects.hpp"
#include "exact_math.hpp"
#include "kernels.hpp"
#include "ring.hpp"

#include <algorithm>
#include <cmath>

namespace effects {

namespace {

// Delay lengths at size 1 (seconds), spread over a 1 : 2.4 range and made
// prime at each rate so that no two lines share a period.
constexpr double line_seconds[reverb::lines] = {0.0297, 0.0371, 0.0411, 0.0437,
                                                0.0539, 0.0613, 0.0671, 0.0719};
// Early reflections at size 1 (seconds after the pre-delay) and their gains;
// left and right hear different walls.
constexpr double early_seconds_left[6] = {0.0043, 0.0119, 0.0191, 0.0277, 0.0373, 0.0479};
constexpr double early_seconds_right[6] = {0.0071, 0.0143, 0.0227, 0.0311, 0.0419, 0.0533};
constexpr float early_gains_left[6] = {0.84f, -0.70f, 0.58f, -0.49f, 0.41f, -0.33f};
constexpr float early_gains_right[6] = {-0.80f, 0.67f, -0.55f, 0.46f, -0.39f, 0.31f};
// Network input signs (+ - + + - + - -, written out in run): with the two
// Hadamard rows that the outputs read, they give left and right different
// signs for the first echo of every line.

// Level of the tail: the impulse response's late energy is made about the
// same for every type and time (a longer time is a longer tail, not a louder
// room); `tail_energy` is that energy for a unit impulse.
constexpr double tail_energy = 0.1;
constexpr double inv_sqrt8 = 0.35355339059327373;

bool is_prime(unsigned n)
{
    if (n < 2)
        return false;
    for (unsigned d = 2; d * d <= n; ++d)
        if (n % d == 0)
            return false;
    return true;
}

unsigned prime_at_least(unsigned n)
{
    while (!is_prime(n))
        ++n;
    return n;
}

unsigned samples(double seconds, double rate)
{
    return static_cast<unsigned>(std::lround(seconds * rate));
}

} // namespace

//                 type         name           time pre     size  damp  early
const reverb_preset reverb_presets[6] = {
    {small_room,  "Small Room",  44, 0.004f, 0.40f, 0.50f, 0.55f},
    {medium_room, "Medium Room", 50, 0.008f, 0.55f, 0.50f, 0.50f},
    {large_room,  "Large Room",  56, 0.012f, 0.75f, 0.50f, 0.45f},
    {medium_hall, "Medium Hall", 64, 0.020f, 1.00f, 0.55f, 0.40f},
    {large_hall,  "Large Hall",  64, 0.028f, 1.30f, 0.55f, 0.35f},
    {plate,       "Plate",       50, 0.002f, 0.35f, 0.80f, 0.00f},
};

const reverb_preset* find_reverb_preset(int type)
{
    for (const reverb_preset& p : reverb_presets)
        if (p.type == type)
            return &p;
    return nullptr;
}

reverb::reverb() : current(&reverb_presets[3]), rt60(gm2_reverb_time(reverb_presets[3].time_value))
{
}

void reverb::set_sample_rate(double r)
{
    rate = r;
    kernel = &kernels::chosen();
    unsigned input_extent = 0, line_extent = 0;
    for (int k = 0; k < 6; ++k) {
        const reverb_preset& p = reverb_presets[k];
        layout& l = types[k];
        l.pre = samples(p.pre_delay, rate);
        for (int i = 0; i < lines; ++i)
            l.line[i] = prime_at_least(std::max(2u, samples(line_seconds[i] * p.size, rate)));
        for (int i = 0; i < 6; ++i) {
            l.early_left[i] = l.pre + samples(early_seconds_left[i] * p.size, rate);
            l.early_right[i] = l.pre + samples(early_seconds_right[i] * p.size, rate);
        }
        input_extent = std::max({input_extent, l.early_left[5], l.early_right[5]});
        line_extent = std::max(line_extent, *std::max_element(l.line, l.line + lines));
    }
    // All rings share one size and one write index; each holds its longest
    // delay, the loop filter's extra sample and one run, plus a mirror of its
    // first samples behind its end so that no run read from it wraps.
    const unsigned size = ring::size_for(std::max(input_extent, line_extent + 1) + grid + 1);
    const std::size_t stride = size + ring::mirror_extent;
    memory.assign(stride * (1 + lines), 0.0f);
    input_ring = memory.data();
    for (int i = 0; i < lines; ++i)
        line_ring[i] = memory.data() + stride * (1 + i);
    mask = size - 1;
    shape = &types[current - reverb_presets];
    update_gains();
    clear();
}

bool reverb::set_type(int type)
{
    const reverb_preset* p = find_reverb_preset(type);
    if (!p)
        return false;
    current = p;
    rt60 = gm2_reverb_time(p->time_value);
    if (rate > 0) {
        shape = &types[p - reverb_presets];
        update_gains();
        clear();
    }
    return true;
}

void reverb::set_time(float seconds)
{
    rt60 = std::min(30.0f, std::max(0.1f, seconds));
    if (rate > 0)
        update_gains();
}

void reverb::update_gains()
{
    // Per pass through line i: -60 dB per rt60 at low frequencies, per
    // rt60 * damping at the Nyquist frequency.
    double passing = 0; // energy that one impulse sends round the network
    for (int i = 0; i < lines; ++i) {
        const double seconds = shape->line[i] / rate;
        const double low = exact_pow10(-3.0 * seconds / rt60);
        const double high = exact_pow10(-3.0 * seconds / (rt60 * current->damping));
        tap_a[i] = static_cast<float>(0.5 * (low + high) * inv_sqrt8);
        tap_b[i] = static_cast<float>(0.5 * (low - high) * inv_sqrt8);
        passing += low * low / (1.0 - low * low);
    }
    // Each line starts with 1/8 of the impulse's energy and loses 1 - low^2
    // per pass; the output row reads 1/8 of what passes.
    const double energy = passing / (lines * lines);
    tail_gain = static_cast<float>(std::sqrt(tail_energy / energy));
    early_gain = current->early;
    for (int i = 0; i < 6; ++i) {
        early_tap_left[i] = early_gain * early_gains_left[i];
        early_tap_right[i] = early_gain * early_gains_right[i];
    }
    // Input silent this long: every tap has passed it and the slowest
    // frequencies have fallen 160 dB; what is left is flushed to zero.
    watch.set_needed(shape->early_left[5] + shape->early_right[5] +
                     *std::max_element(shape->line, shape->line + lines) +
                     static_cast<std::uint64_t>(std::ceil(rt60 * 160.0 / 60.0 * rate)));
}

void reverb::clear()
{
    std::fill(memory.begin(), memory.end(), 0.0f);
    position = 0;
    watch.clear();
}

void reverb::process(const float* in_left, const float* in_right, float* out_left,
                     float* out_right, std::size_t frames)
{
    if (rate <= 0)
        return;
    const unsigned shortest = *std::min_element(shape->line, shape->line + lines);
    while (frames > 0) {
        unsigned n = static_cast<unsigned>(std::min<std::size_t>(watch.to_grid(), frames));
        n = std::min(n, shortest);
        n = std::min(n, mask + 1 - (position & mask)); // no run writes across the end
        if (watch.take(ring::any_sound(in_left, in_right, n)))
            run(in_left, in_right, out_left, out_right, n);
        position += n;
        if (watch.passed(n))
            std::fill(memory.begin(), memory.end(), 0.0f);
        in_left += n;
        in_right += n;
        out_left += n;
        out_right += n;
        frames -= n;
    }
}

void reverb::run(const float* in_left, const float* in_right, float* out_left, float* out_right,
                 unsigned n)
{
    const unsigned at = position & mask;
    float* input = input_ring + at;
    for (unsigned t = 0; t < n; ++t)
        input[t] = 0.5f * (in_left[t] + in_right[t]);
    ring::mirror(input_ring, mask, at, n);

    kernels::network_run r;
    r.n = n;
    r.out_left = out_left;
    r.out_right = out_right;
    for (int k = 0; k < 6; ++k) {
        r.early_left[k] = input_ring + ((position - shape->early_left[k]) & mask);
        r.early_right[k] = input_ring + ((position - shape->early_right[k]) & mask);
        r.early_gain_left[k] = early_tap_left[k];
        r.early_gain_right[k] = early_tap_right[k];
    }
    r.pre = input_ring + ((position - shape->pre) & mask);
    for (int i = 0; i < lines; ++i) {
        r.read[i] = line_ring[i] + ((position - shape->line[i] - 1) & mask);
        r.write[i] = line_ring[i] + at;
        r.a[i] = tap_a[i];
        r.b[i] = tap_b[i];
    }
    r.tail = tail_gain;
    r.in_scale = static_cast<float>(inv_sqrt8);
    kernel->network(r);
    for (int i = 0; i < lines; ++i)
        ring::mirror(line_ring[i], mask, at, n);
}

} // namespace effects
