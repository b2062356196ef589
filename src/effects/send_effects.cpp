// The two send effects together, and the General MIDI 2 value scales.
#include "effects.hpp"
#include "exact_math.hpp"

#include <algorithm>
#include <cmath>

namespace effects {

namespace {
int clamp7(int value) { return std::min(127, std::max(0, value)); }
} // namespace

float gm2_reverb_time(int value)
{
    // Value 40 gives exp(0) = 1 s and each step multiplies the time by about 1.025: 0 gives 0.37
    // s, 64 gives 1.82 s and 127 gives 8.8 s.
    return static_cast<float>(exact_exp((clamp7(value) - 40) * 0.025));
}
float gm2_chorus_rate(int value) { return clamp7(value) * 0.122f; }
// The + 1 keeps the depth above zero: 0 gives 0.3125 ms and 127 gives 40 ms, returned in seconds.
float gm2_chorus_depth(int value) { return (clamp7(value) + 1) / 3.2f * 0.001f; }
// The top value gives 127 * 0.00763 = 0.969, a loop gain below 1, so the feedback dies away.
float gm2_chorus_feedback(int value) { return clamp7(value) * 0.00763f; }
float gm2_chorus_send_to_reverb(int value) { return clamp7(value) * 0.00787f; }

bool silence_watch::passed(unsigned n)
{
    phase += n;
    if (phase < grid)
        return false;
    // Starting again from 0 drops any overshoot, so a caller has to end its runs on the grid, as
    // reverb::process does with to_grid().
    phase = 0;
    // Sound in any part of a grid step discards the silence counted so far.
    silent = heard ? 0 : silent + grid;
    heard = false;
    if (quiet || silent < needed)
        return false;
    // The caller clears its memory on true; quiet keeps that from being repeated at every later
    // silent step.
    quiet = true;
    return true;
}

void silence_watch::clear()
{
    phase = 0;
    heard = false;
    silent = 0;
    quiet = true;
}

send_effects::send_effects() { reset(); }

void send_effects::set_sample_rate(double rate)
{
    room.set_sample_rate(rate);
    ensemble.set_sample_rate(rate);
}

void send_effects::reset()
{
    set_reverb_type(default_reverb);
    set_chorus_type(default_chorus);
}

void send_effects::set_reverb_type(int type)
{
    // An unknown type takes neither branch: the effect and its on state stay as they were.
    if (type == off) {
        room_on = false;
        room.clear();
    } else if (room.set_type(type)) {
        room_on = true;
    }
}
void send_effects::set_reverb_time(int value) { room.set_time(gm2_reverb_time(value)); }

void send_effects::set_chorus_type(int type)
{
    if (type == off) {
        ensemble_on = false;
        ensemble.clear();
    } else if (ensemble.set_type(type)) {
        ensemble_on = true;
        // The lookup is not checked for null and relies on set_type having accepted the type. A
        // send level set earlier gives way to the preset's.
        to_reverb = gm2_chorus_send_to_reverb(find_chorus_preset(type)->send_to_reverb_value);
    }
}

void send_effects::set_chorus_rate(int value) { ensemble.set_rate(gm2_chorus_rate(value)); }
void send_effects::set_chorus_depth(int value) { ensemble.set_depth(gm2_chorus_depth(value)); }
void send_effects::set_chorus_feedback(int value)
{
    ensemble.set_feedback(gm2_chorus_feedback(value));
}
void send_effects::set_chorus_send_to_reverb(int value)
{
    to_reverb = gm2_chorus_send_to_reverb(value);
}

void send_effects::process(const float* reverb_left, const float* reverb_right,
                           const float* chorus_left, const float* chorus_right, float* out_left,
                           float* out_right, std::size_t frames)
{
    if (to_reverb == 0.0f || !ensemble_on || !room_on) {
        if (ensemble_on)
            ensemble.process(chorus_left, chorus_right, out_left, out_right, frames);
        if (room_on)
            room.process(reverb_left, reverb_right, out_left, out_right, frames);
        return;
    }
    // The chorus's output joins the reverb's input, a grid step at a time.
    while (frames > 0) {
        const unsigned n = static_cast<unsigned>(std::min<std::size_t>(grid, frames));
        // Zeroed at each step so that the arrays hold this step's chorus output and nothing else.
        float wet_left[grid] = {}, wet_right[grid] = {};
        ensemble.process(chorus_left, chorus_right, wet_left, wet_right, n);
        float in_left[grid], in_right[grid];
        for (unsigned t = 0; t < n; ++t) {
            // The outputs are written before the same sample of the reverb inputs is read, so
            // those buffers must not overlap.
            out_left[t] += wet_left[t];
            out_right[t] += wet_right[t];
            in_left[t] = reverb_left[t] + to_reverb * wet_left[t];
            in_right[t] = reverb_right[t] + to_reverb * wet_right[t];
        }
        room.process(in_left, in_right, out_left, out_right, n);
        reverb_left += n;
        reverb_right += n;
        chorus_left += n;
        chorus_right += n;
        out_left += n;
        out_right += n;
        frames -= n;
    }
}

} // namespace effects
