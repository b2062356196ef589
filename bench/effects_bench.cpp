// Send-effect speed: nanoseconds per stereo frame of the reverb (each type),
// the chorus, and both together, fed noise at 44100 Hz in 512-frame blocks.
// Figures only; nothing here is a pass or fail.
#include "effects.hpp"
#include "kernels.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace effects;

namespace {

// Times the send effects on a fixed noise block and prints one figure per preset for each kernel
// path. For each row, main picks the kernel path, then ns_per_frame builds a new send_effects,
// applies the row's setup and times it. Selecting the path comes first because it is set globally,
// not passed to the effects.
constexpr double rate = 44100;
constexpr unsigned block = 512;
constexpr unsigned seconds = 30;

struct noise {
    unsigned state = 1;
    // Steps a 32-bit linear congruential state, relying on unsigned wraparound; read as signed and
    // scaled, it gives -0.5 to 0.5.
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int>(state)) * (0.5f / 2147483648.0f);
    }
};

template <class Setup>
double ns_per_frame(Setup setup, bool chorus_in)
{
    send_effects fx;
    fx.set_sample_rate(rate);
    setup(fx);
    std::vector<float> in_l(block), in_r(block), zero(block, 0.0f), out_l(block), out_r(block);
    // The generator restarts from state 1 on each call, so every configuration gets identical
    // input.
    noise n;
    for (unsigned i = 0; i < block; ++i) {
        in_l[i] = n.next();
        in_r[i] = n.next();
    }
    // Truncates to whole blocks: 30 * 44100 / 512 gives 2583.
    const unsigned blocks = static_cast<unsigned>(seconds * rate / block);
    double best = 1e30;
    // The effects are not rebuilt between rounds, so later rounds start with the tails of earlier
    // ones.
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (unsigned b = 0; b < blocks; ++b)
            fx.process(in_l.data(), in_r.data(), chorus_in ? in_l.data() : zero.data(),
                       chorus_in ? in_r.data() : zero.data(), out_l.data(), out_r.data(), block);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, s * 1e9 / (double(blocks) * block));
    }
    return best;
}

} // namespace

int main()
{
    for (const char* path : {"generic", "avx2"}) {
        if (!kernels::select(path))
            continue;
        std::printf("send effects, %s kernels, ns per stereo frame (44100 Hz, %u-frame blocks, "
                    "best of 3)\n", path, block);
        for (const reverb_preset& p : reverb_presets)
            std::printf("  reverb %-12s                    %6.2f\n", p.name,
                        ns_per_frame([&](send_effects& fx) { fx.set_reverb_type(p.type); }, false));
        for (const chorus_preset& p : chorus_presets)
            std::printf("  reverb Medium Hall + chorus %-10s %6.2f\n", p.name,
                        ns_per_frame([&](send_effects& fx) { fx.set_chorus_type(p.type); }, true));
        // Only the send level is set here; both effect types stay as constructed.
        std::printf("  the same, chorus 1 send to reverb 64   %6.2f\n",
                    ns_per_frame([](send_effects& fx) { fx.set_chorus_send_to_reverb(64); }, true));
    }
}
