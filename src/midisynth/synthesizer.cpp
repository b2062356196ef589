#include "midisynth.hpp"

#include <cmath>
#include <cstring>
#include <memory>

namespace midisynth {

synthesizer::synthesizer(note_factory* factory)
    : channels{},
      main_volume(8192),
      master_volume(16383),
      master_balance(8192),
      master_fine_tuning(8192),
      master_coarse_tuning(8192),
      master_frequency_multiplier(1.0f),
      system_mode(system_mode_default)
{
    try {
        for (int i = 0; i < NUM_CHANNELS; ++i)
            channels[i] = new channel(factory, i == 9 ? 0x3C00 : 0x3C80);
    } catch (...) {
        for (channel* c : channels)
            delete c;
        throw;
    }
    reset_all_parameters();
}

synthesizer::~synthesizer()
{
    for (channel* c : channels)
        delete c;
}

channel* synthesizer::get_channel(int ch)
{
    MIDISYNTH_ASSERT(ch >= 0 && ch < NUM_CHANNELS);
    return channels[ch & 15];
}

int synthesizer::synthesize_mixing(std::int32_t* buffer, unsigned frames, float rate)
{
    const int level = (main_volume * master_volume) / 16384;
    // The notes of all channels mix together, so that notes of one kind
    // share a loop whichever channel plays them.
    note_batch batch(buffer, frames);
    int count = 0;
    for (channel* c : channels)
        count += c->begin_synthesize(batch, rate, level, master_balance);
    batch.flush();
    for (channel* c : channels)
        c->end_synthesize();
    return count;
}

int synthesizer::synthesize(std::int16_t* output, unsigned frames, float rate)
{
    const std::size_t samples = static_cast<std::size_t>(frames) * 2;
    std::unique_ptr<std::int32_t[]> mix(samples ? new std::int32_t[samples]() : nullptr);
    const int count = synthesize_mixing(mix.get(), frames, rate);
    if (count == 0) {
        if (samples)
            std::memset(output, 0, samples * sizeof(std::int16_t));
    } else {
        for (std::size_t i = 0; i < samples; ++i) {
            const std::int32_t v = mix[i];
            output[i] = static_cast<std::int16_t>(v < -32767 ? -32767 : v > 32767 ? 32767 : v);
        }
    }
    return count;
}

void synthesizer::set_system_mode(system_mode_t mode)
{
    all_sound_off();
    reset_all_parameters();
    system_mode = mode;
    for (channel* c : channels)
        c->system_mode = mode;
}

void synthesizer::reset()
{
    all_sound_off_immediately();
    reset_all_parameters();
}

void synthesizer::reset_all_parameters()
{
    main_volume = 8192;
    master_volume = 16383;
    master_balance = 8192;
    master_fine_tuning = 8192;
    master_coarse_tuning = 8192;
    master_frequency_multiplier = 1.0f;
    system_mode = system_mode_default;
    for (channel* c : channels)
        c->reset_all_parameters();
}

void synthesizer::reset_all_controller()
{
    for (channel* c : channels)
        c->reset_all_controller();
}

void synthesizer::all_note_off()
{
    for (channel* c : channels)
        c->all_note_off();
}

void synthesizer::all_sound_off()
{
    for (channel* c : channels)
        c->all_sound_off();
}

void synthesizer::all_sound_off_immediately()
{
    for (channel* c : channels)
        c->all_sound_off_immediately();
}

void synthesizer::midi_event(int event, int param1, int param2)
{
    channel* c = channels[event & 0x0F];
    param1 &= 0x7F;
    param2 &= 0x7F;
    switch (event & 0xF0) {
    case 0x80:
        c->note_off(param1, param2);
        break;
    case 0x90:
        c->note_on(param1, param2);
        break;
    case 0xA0:
        c->polyphonic_key_pressure(param1, param2);
        break;
    case 0xB0:
        c->control_change(param1, param2);
        break;
    case 0xC0:
        c->program = (c->bank << 7) | param1;
        break;
    case 0xD0:
        c->channel_pressure(param1);
        break;
    case 0xE0:
        c->pitch_bend = (param2 << 7) | param1;
        c->update_frequency_multiplier();
        break;
    default:
        break;
    }
}

// Recognised by exact length and bytes; anything else is ignored.
void synthesizer::sysex_message(const void* data, std::size_t size)
{
    if (!data)
        return;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    if (size < 6 || p[0] != 0xF0 || p[size - 1] != 0xF7)
        return;

    if (size == 6 && p[1] == 0x7E && p[2] == 0x7F && p[3] == 0x09) {
        switch (p[4]) {
        case 0x01:
            set_system_mode(system_mode_gm);
            break;
        case 0x02: // GM System Off
        case 0x03: // GM2 System On
            set_system_mode(system_mode_gm2);
            break;
        default:
            break;
        }
        return;
    }

    if (size == 8 && p[1] == 0x7F && p[2] == 0x7F && p[3] == 0x04) {
        const int value = ((p[6] << 7) & 0x3F80) | (p[5] & 0x7F);
        switch (p[4]) {
        case 0x01:
            master_volume = value;
            break;
        case 0x02:
            master_balance = value;
            break;
        case 0x03:
            master_fine_tuning = value;
            update_master_frequency_multiplier();
            break;
        case 0x04:
            master_coarse_tuning = value;
            update_master_frequency_multiplier();
            break;
        default:
            break;
        }
        return;
    }

    if (size == 9 && p[1] == 0x43 && (p[2] & 0xF0) == 0x10 && p[3] == 0x4C && p[4] == 0x00 &&
        p[5] == 0x00 && p[6] == 0x7E && p[7] == 0x00) {
        set_system_mode(system_mode_xg);
        return;
    }

    if (size == 11 && p[1] == 0x41 && p[3] == 0x42 && p[4] == 0x12 && p[5] == 0x40) {
        if (p[6] == 0x00 && p[7] == 0x7F && p[8] == 0x00 && p[9] == 0x41) {
            set_system_mode(system_mode_gs);
            return;
        }
        // Rhythm part assignment: the part nibble is the channel index itself.
        if ((p[2] & 0xF0) == 0x10 && (p[6] & 0xF0) == 0x10 && p[7] == 0x15) {
            channel* c = channels[p[6] & 0x0F];
            c->bank = p[8] != 0 ? 0x3C00 : 0x3C80;
            c->program = c->bank << 7;
        }
    }
}

void synthesizer::update_master_frequency_multiplier()
{
    const double octaves =
        (master_coarse_tuning - 8192) / 1536.0 + (master_fine_tuning - 8192) / 98304.0;
    const float factor = static_cast<float>(std::pow(2.0, octaves));
    if (factor == master_frequency_multiplier)
        return;
    master_frequency_multiplier = factor;
    for (channel* c : channels) {
        c->master_frequency_multiplier = factor;
        c->update_frequency_multiplier();
    }
}

} // namespace midisynth
