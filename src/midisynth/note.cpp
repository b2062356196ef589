/*
 * Wraps one fm_sound_generator as a note: it scales the channel gains by velocity, passes
 * controller changes on to the generator and estimates how loud the note is now. begin_block
 * prepares a block and yields a mix job, which synthesize mixes at once.
 */
#include "synthesizer.hpp"
#include "voice_algorithms.hpp"

namespace midisynth {

// The parameter shadows the member on purpose: the check names the argument.
fm_note::fm_note(const FMPARAMETER& params, int key, int velocity, int panpot_, int assign_,
                 float frequency_multiplier)
    : note(assign_, panpot_), fm(params, key, frequency_multiplier), velocity(velocity + 1)
{
    MIDISYNTH_ASSERT(velocity >= 1 && velocity <= 127);
}

bool fm_note::synthesize(std::int32_t* buffer, unsigned samples, float rate, std::int32_t left,
                         std::int32_t right)
{
    const fm_sound_generator::mix_job job = begin_block(rate, left, right);
    fm.mix(buffer, samples, job.left, job.right);
    // Tested after mixing, so the block in which the note ends is still added to the buffer.
    return !fm.is_finished();
}

// Channel gains (14-bit) times velocity + 1 (up to 128) >> 7: 14-bit gains.
fm_sound_generator::mix_job fm_note::begin_block(float rate, std::int32_t left, std::int32_t right)
{
    // The rate must be set before mixing, as a new generator has none; repeating the same rate
    // returns at once.
    fm.set_rate(rate);
    return {&fm, (left * velocity) >> 7, (right * velocity) >> 7};
}

// The argument is ignored and does not affect the release.
void fm_note::note_off(int) { fm.key_off(); }
void fm_note::sound_off() { fm.sound_off(); }
void fm_note::set_frequency_multiplier(float value) { fm.set_frequency_multiplier(value); }
void fm_note::set_tremolo(int depth, float frequency) { fm.set_tremolo(depth, frequency); }
void fm_note::set_vibrato(float depth, float frequency) { fm.set_vibrato(depth, frequency); }
void fm_note::set_damper(int value) { fm.set_damper(value); }
void fm_note::set_sostenute(int value) { fm.set_sostenute(value); }
void fm_note::set_freeze(int value) { fm.set_freeze(value); }
// Only for notes made with plain new; pooled ones go through fm_note_factory::release_note.
void fm_note::release() { delete this; }

std::uint32_t fm_note::loudness() const
{
    // Only carriers count, the same operators that decide is_finished; an invalid algorithm counts
    // all four.
    const unsigned mask =
        voice_wiring::algorithm_is_valid(fm.ALG) ? voice_wiring::algorithms[fm.ALG].carriers : 0xF;
    std::uint32_t loudest = 0;
    for (int i = 0; i < 4; ++i) {
        if (!(mask >> i & 1))
            continue;
        const envelope_generator& eg = fm.op[i].eg;
        std::uint32_t amplitude = 0;
        if (eg.state == envelope_generator::ATTACK || eg.state == envelope_generator::ATTACK_RELEASE)
            amplitude = eg.level; // linear while attacking
        else if (eg.state != envelope_generator::FINISHED)
            amplitude = amplitude_table[(eg.level >> 16) & 4095];
        if (amplitude > loudest)
            loudest = amplitude;
    }
    // The loudest carrier, not the sum: amplitudes 1000 and 4000 with a stored velocity of 64 give
    // 256000. Channel gains are left out.
    return loudest * static_cast<std::uint32_t>(velocity);
}

} // namespace midisynth
