// The synthesizer's side of the send effects: channels mixed into the reverb
// and chorus buses by their sends, and the System Exclusive messages that
// choose the effects.
//
// The 16-bit output stays the same sum as without buses: the channels that
// send nothing mix into the buffer as always, and the others are mixed a
// pair of sends at a time into a buffer of their own that is then added,
// in integers, to the main one. Channels of one pair share their batches,
// so a song whose channels all keep the reset sends still mixes all its
// notes of a kind together.
#include "midisynth.hpp"

#include <cstring>
#include <initializer_list>

namespace midisynth {

namespace {

// The scale of one send step, from a 16-bit sample of the mix to 1.0.
constexpr float send_unit = 1.0f / (127.0f * 32768.0f);

// GS reverb and chorus macros (address 40 01 30 and 40 01 38) as GM2 types;
// -1 where the GS effect has no counterpart (delays), which changes nothing.
constexpr int gs_reverbs[8] = {0, 1, 2, 3, 4, 8, -1, -1};
constexpr int gs_choruses[8] = {0, 1, 2, 3, 4, 5, -1, -1};

// XG reverb and chorus types (address 02 01 00 and 02 01 20, type MSB and
// LSB) as GM2 types: the nearest room or chorus; -1 for "no effect", -2 for
// types without a counterpart here, which change nothing.
int xg_reverb(int msb)
{
    switch (msb) {
    case 0x00: return -1;  // no effect
    case 0x01: return 3;   // Hall 1: medium hall
    case 0x02: return 4;   // Hall 2: large hall
    case 0x03: return 0;   // Room 1: small room
    case 0x04: return 1;   // Room 2: medium room
    case 0x05: return 2;   // Room 3: large room
    case 0x06: return 2;   // Stage 1: large room
    case 0x07: return 3;   // Stage 2: medium hall
    case 0x08: return 8;   // Plate
    case 0x10: return 0;   // White Room: small room
    case 0x11: return 4;   // Tunnel: large hall
    case 0x12: return 4;   // Canyon: large hall
    case 0x13: return 1;   // Basement: medium room
    default: return -2;
    }
}

int xg_chorus(int msb, int lsb)
{
    switch (msb) {
    case 0x00: return -1;                   // no effect
    case 0x41:                              // Chorus 1 to 4 (LSB 0, 1, 2, 8)
        return lsb == 1 ? 1 : lsb == 2 ? 2 : lsb == 8 ? 3 : 0;
    case 0x42: return 1;                    // Celeste: Chorus 2
    case 0x43: return 5;                    // Flanger
    case 0x44: return 3;                    // Symphonic: Chorus 4
    default: return -2;
    }
}

} // namespace

effect_changes synthesizer::take_effect_changes()
{
    const effect_changes taken = effects;
    effects.changed = 0;
    return taken;
}

void synthesizer::change_effect(unsigned kind, int value)
{
    constexpr unsigned reverb_parameters = 1u << effect_changes::reverb_time;
    constexpr unsigned chorus_parameters =
        1u << effect_changes::chorus_rate | 1u << effect_changes::chorus_depth |
        1u << effect_changes::chorus_feedback | 1u << effect_changes::chorus_send_to_reverb;
    if (kind == effect_changes::reset)
        effects.changed = 0;
    else if (kind == effect_changes::reverb_type)
        effects.changed &= ~reverb_parameters;
    else if (kind == effect_changes::chorus_type)
        effects.changed &= ~chorus_parameters;
    effects.changed |= 1u << kind;
    effects.value[kind] = value;
}

// GM2 Global Parameter Control for the reverb and chorus slots, with one
// byte per parameter and value (one or more pairs), and the GS and XG
// effect-type messages. Answers whether the message was one of them.
bool synthesizer::effect_message(const unsigned char* p, std::size_t size)
{
    if (!p || size < 9 || p[0] != 0xF0 || p[size - 1] != 0xF7)
        return false;
    // F0 7F 7F 04 05 01 01 01 01 ss (pp vv)... F7, slot 01 reverb, 02 chorus
    if (size >= 13 && size % 2 == 1 && p[1] == 0x7F && p[2] == 0x7F && p[3] == 0x04 &&
        p[4] == 0x05 && p[5] == 0x01 && p[6] == 0x01 && p[7] == 0x01 && p[8] == 0x01 &&
        (p[9] == 0x01 || p[9] == 0x02)) {
        const bool reverb = p[9] == 0x01;
        for (std::size_t i = 10; i + 2 < size; i += 2) {
            const int pp = p[i] & 0x7F, vv = p[i + 1] & 0x7F;
            if (reverb) {
                if (pp == 0 && (vv <= 4 || vv == 8))
                    change_effect(effect_changes::reverb_type, vv);
                else if (pp == 1)
                    change_effect(effect_changes::reverb_time, vv);
            } else if (pp == 0) {
                if (vv <= 5)
                    change_effect(effect_changes::chorus_type, vv);
            } else if (pp <= 4) {
                change_effect(effect_changes::chorus_type + static_cast<unsigned>(pp), vv);
            }
        }
        return true;
    }
    // GS: F0 41 dd 42 12 40 01 30|38 vv xx F7 (the checksum is not checked)
    if (size == 11 && p[1] == 0x41 && p[3] == 0x42 && p[4] == 0x12 && p[5] == 0x40 &&
        p[6] == 0x01 && (p[7] == 0x30 || p[7] == 0x38)) {
        const int type = (p[7] == 0x30 ? gs_reverbs : gs_choruses)[p[8] & 0x07];
        if (p[8] <= 7 && type >= 0)
            change_effect(p[7] == 0x30 ? effect_changes::reverb_type : effect_changes::chorus_type,
                          type);
        return true;
    }
    // XG: F0 43 1n 4C 02 01 00|20 mm ll F7 (the LSB may be left out)
    if ((size == 10 || size == 9) && p[1] == 0x43 && (p[2] & 0xF0) == 0x10 && p[3] == 0x4C &&
        p[4] == 0x02 && p[5] == 0x01 && (p[6] == 0x00 || p[6] == 0x20)) {
        const int msb = p[7] & 0x7F, lsb = size == 10 ? p[8] & 0x7F : 0;
        const bool reverb = p[6] == 0x00;
        const int type = reverb ? xg_reverb(msb) : xg_chorus(msb, lsb);
        if (type >= -1)
            change_effect(reverb ? effect_changes::reverb_type : effect_changes::chorus_type, type);
        return true;
    }
    return false;
}

int synthesizer::synthesize(std::int16_t* output, unsigned frames, float rate,
                            const send_buses& sends)
{
    return synthesize_pieces(output, frames, rate, &sends);
}

int synthesizer::synthesize_unlimited(std::int32_t* output, unsigned frames, float rate,
                                      const send_buses& sends)
{
    return synthesize_pieces(output, frames, rate, &sends);
}

namespace {

// buses += mix times the two sends, the mix interleaved, the buses not.
// The buffers never overlap; saying so lets the loops run in vectors.
void add_to_buses(const std::int32_t* __restrict mix, unsigned frames, const send_buses& sends,
                  int reverb, int chorus)
{
    const float to_reverb = static_cast<float>(reverb) * send_unit;
    const float to_chorus = static_cast<float>(chorus) * send_unit;
    float* __restrict const rl = sends.reverb_left;
    float* __restrict const rr = sends.reverb_right;
    float* __restrict const cl = sends.chorus_left;
    float* __restrict const cr = sends.chorus_right;
    if (reverb)
        for (unsigned k = 0; k < frames; ++k) {
            rl[k] += static_cast<float>(mix[2 * k]) * to_reverb;
            rr[k] += static_cast<float>(mix[2 * k + 1]) * to_reverb;
        }
    if (chorus)
        for (unsigned k = 0; k < frames; ++k) {
            cl[k] += static_cast<float>(mix[2 * k]) * to_chorus;
            cr[k] += static_cast<float>(mix[2 * k + 1]) * to_chorus;
        }
}

void add_group(std::int32_t* __restrict buffer, const std::int32_t* __restrict group,
               std::size_t samples)
{
    for (std::size_t k = 0; k < samples; ++k)
        buffer[k] += group[k];
}

} // namespace

// The first pair of sends mixes straight into the (zeroed) buffer and is
// read from there; later pairs go through the group buffer; the channels
// that send nothing come last, straight into the buffer.
int synthesizer::mix_with_sends(std::int32_t* buffer, unsigned frames, float rate,
                                const send_buses& sends)
{
    for (float* bus : {sends.reverb_left, sends.reverb_right, sends.chorus_left, sends.chorus_right})
        if (frames)
            std::memset(bus, 0, frames * sizeof(float));
    const int level = (main_volume * master_volume) / 16384;
    const std::size_t samples = static_cast<std::size_t>(frames) * 2;
    int count = 0;
    bool first = true;
    bool done[NUM_CHANNELS] = {};
    for (int i = 0; i < NUM_CHANNELS; ++i) {
        const channel* c = channels[i];
        const int reverb = c->reverb_send, chorus = c->chorus_send;
        if (done[i] || (reverb == 0 && chorus == 0) || c->notes.empty())
            continue;
        std::int32_t* g = first ? buffer : group.data();
        if (!first)
            std::memset(g, 0, samples * sizeof(std::int32_t));
        note_batch batch(g, frames);
        for (int j = i; j < NUM_CHANNELS; ++j)
            if (!done[j] && channels[j]->reverb_send == reverb &&
                channels[j]->chorus_send == chorus) {
                done[j] = true;
                count += channels[j]->begin_synthesize(batch, rate, level, master_balance);
            }
        batch.flush();
        add_to_buses(g, frames, sends, reverb, chorus);
        if (!first)
            add_group(buffer, g, samples);
        first = false;
    }
    {
        note_batch batch(buffer, frames);
        for (channel* c : channels)
            if (c->reverb_send == 0 && c->chorus_send == 0)
                count += c->begin_synthesize(batch, rate, level, master_balance);
        batch.flush();
    }
    for (channel* c : channels)
        c->end_synthesize();
    return count;
}

} // namespace midisynth
