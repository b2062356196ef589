// The algorithms as data, shared by the scalar voice and the lane kernels,
// and the kinds of voice that the kernels are specialised for. Adding an
// algorithm is one row of `algorithms`: every count and index below, and
// every kernel table built from them, follows its size.
#ifndef MIDISYNTH_VOICE_ALGORITHMS_HPP
#define MIDISYNTH_VOICE_ALGORITHMS_HPP

#include <cstddef>

namespace midisynth {
namespace voice_wiring {

// Bit i stands for operator i + 1: modulators[k] says whose outputs (summed,
// then divided by 16) modulate operator k + 1; carriers says whose outputs
// are summed into the voice. Operator 1 takes its own feedback instead.
// Every modulator has a lower number than what it modulates, so evaluating
// 1, 2, 3, 4 in order is always valid.
struct algorithm {
    unsigned modulators[4];
    unsigned carriers;
};

constexpr algorithm algorithms[] = {
    {{0, 0x1, 0x2, 0x4}, 0x8}, // 0: 1 -> 2 -> 3 -> 4
    {{0, 0x0, 0x3, 0x4}, 0x8}, // 1: (1 + 2) -> 3 -> 4
    {{0, 0x0, 0x2, 0x5}, 0x8}, // 2: 2 -> 3, (1 + 3) -> 4
    {{0, 0x1, 0x0, 0x6}, 0x8}, // 3: 1 -> 2, (2 + 3) -> 4
    {{0, 0x1, 0x0, 0x4}, 0xA}, // 4: 1 -> 2, 3 -> 4; out 2 + 4
    {{0, 0x1, 0x1, 0x1}, 0xE}, // 5: 1 -> 2, 3, 4; out 2 + 3 + 4
    {{0, 0x1, 0x0, 0x0}, 0xE}, // 6: 1 -> 2; out 2 + 3 + 4
    {{0, 0x0, 0x0, 0x0}, 0xF}, // 7: out 1 + 2 + 3 + 4
};

constexpr int algorithm_count = static_cast<int>(sizeof algorithms / sizeof algorithms[0]);

constexpr bool algorithm_is_valid(int alg) { return alg >= 0 && alg < algorithm_count; }

namespace check {
constexpr bool modulators_precede()
{
    for (const algorithm& a : algorithms)
        for (unsigned k = 0; k < 4; ++k)
            if (a.modulators[k] >> k != 0)
                return false;
    return true;
}
static_assert(modulators_precede(), "a modulator must have a lower number than what it modulates");
} // namespace check

} // namespace voice_wiring

// What a voice's kernel is specialised for: its algorithm and which of the
// three modulations run. One index serves every table of kernels: the lane
// kernels take no vibrato (its step scaling is a 64-bit product), so their
// index is the kind's index without its lowest bit, the vibrato bit.
struct voice_kind {
    int alg;
    bool tremolo, am, vibrato;

    // Kernels with vibrato, and the lane kernels' count (without it).
    static constexpr unsigned count = static_cast<unsigned>(voice_wiring::algorithm_count) * 8;
    static constexpr unsigned lane_count = count / 2;

    constexpr unsigned index() const
    {
        return lane_index() << 1 | (vibrato ? 1u : 0u);
    }
    constexpr unsigned lane_index() const
    {
        return static_cast<unsigned>(alg) << 2 | (tremolo ? 2u : 0u) | (am ? 1u : 0u);
    }
    static constexpr voice_kind of_index(std::size_t i)
    {
        return of_lane_index(i >> 1, (i & 1) != 0);
    }
    static constexpr voice_kind of_lane_index(std::size_t i, bool vibrato = false)
    {
        return {static_cast<int>(i >> 2), (i & 2) != 0, (i & 1) != 0, vibrato};
    }
};

} // namespace midisynth

#endif
