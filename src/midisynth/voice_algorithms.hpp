// The eight algorithms as data, shared by the scalar voice and the lane
// kernels. Bit i stands for operator i + 1: modulators[k] says whose outputs
// (summed, then divided by 16) modulate operator k + 1; carriers says whose
// outputs are summed into the voice. Operator 1 takes its own feedback
// instead. Every modulator has a lower number than what it modulates, so
// evaluating 1, 2, 3, 4 in order is always valid.
#ifndef MIDISYNTH_VOICE_ALGORITHMS_HPP
#define MIDISYNTH_VOICE_ALGORITHMS_HPP

namespace midisynth {
namespace voice_wiring {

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

} // namespace voice_wiring
} // namespace midisynth

#endif
