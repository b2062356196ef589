#include "convert.hpp"
#include "voice.hpp"

namespace midisynth {

void sine_wave_generator::set_cycle(float cycle)
{
    // In float, as the operands are: the step is part of the defined output.
    step = cycle == 0 ? 0 : truncate_low32(phase_units_per_cycle / cycle);
}

namespace {

// Guards the table reads that happen before the range assertions can run.
int key_scale_offset(int KS, int key)
{
    return KS >= 0 && KS <= 3 && key >= 0 && key <= 127 ? key_scale_table[KS][key] : 0;
}

float detune_of(int DT_, int key)
{
    if (DT_ < 0 || DT_ > 7 || key < 0 || key > 127)
        return 0.0f;
    return DT_ < 4 ? detune_table[DT_][key] : -detune_table[DT_ - 4][key];
}

} // namespace

// The 5-bit attack, decay and sustain rates are doubled and the 4-bit release
// rate quadrupled plus 2, so that all land on the 0..63 scale of the rate
// tables; key scaling then adds its offset.
fm_operator::fm_operator(int AR, int DR, int SR, int RR, int SL, int TL, int KS, int ML_, int DT_,
                         int AMS_, int key)
    : eg(AR * 2 + key_scale_offset(KS, key), DR * 2 + key_scale_offset(KS, key),
         SR * 2 + key_scale_offset(KS, key), RR * 4 + 2 + key_scale_offset(KS, key), SL, TL),
      ML(ML_ == 0 ? 0.5f : static_cast<float>(ML_)),
      DT(detune_of(DT_, key)),
      ams_factor(ams_table[AMS_ & 3] >> 1),
      ams_bias((128 - (ams_table[AMS_ & 3] >> 1)) << 8)
{
    MIDISYNTH_ASSERT(AR >= 0 && AR <= 31);
    MIDISYNTH_ASSERT(DR >= 0 && DR <= 31);
    MIDISYNTH_ASSERT(SR >= 0 && SR <= 31);
    MIDISYNTH_ASSERT(RR >= 0 && RR <= 15);
    MIDISYNTH_ASSERT(SL >= 0);
    MIDISYNTH_ASSERT(TL >= 0);
    MIDISYNTH_ASSERT(KS >= 0 && KS <= 3);
    MIDISYNTH_ASSERT(ML_ >= 0 && ML_ <= 15);
    MIDISYNTH_ASSERT(DT_ >= 0 && DT_ <= 7);
    MIDISYNTH_ASSERT(AMS_ >= 0 && AMS_ <= 3);
    MIDISYNTH_ASSERT(key >= 0 && key <= 127);
}

void fm_operator::set_freq_rate(float frequency, float rate)
{
    // All float, as the operands are: the pitch is part of the defined output.
    const float cycle = rate / ((frequency + DT) * ML);
    phase.set_cycle(cycle);
    eg.set_rate(rate);
}

} // namespace midisynth
