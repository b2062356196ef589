// The System Exclusive messages a General MIDI module acts on, recognised by
// their exact length and bytes: the system messages that put the module in
// a mode and reset it (GM System On and Off, GM2 System On, GS Reset, XG
// System On), the GS rhythm part assignment, and the universal real-time
// master settings. A MIDI fact, not an engine's: the engine acts on these
// messages, and the tools that host an instrument rewrite its Master Volume
// on the way; both read them here. Depends on nothing.
#ifndef VORLAN_MIDI_MIDI_SYSEX_HPP
#define VORLAN_MIDI_MIDI_SYSEX_HPP

#include <cstddef>

namespace midi {

enum class sysex_kind {
    other,                // anything else, ignored
    gm_system_on,         // F0 7E 7F 09 01 F7
    gm_system_off,        // F0 7E 7F 09 02 F7
    gm2_system_on,        // F0 7E 7F 09 03 F7
    gs_reset,             // F0 41 dd 42 12 40 00 7F 00 41 F7, any device dd
    xg_system_on,         // F0 43 1n 4C 00 00 7E 00 F7
    gs_rhythm_part,       // F0 41 1n 42 12 40 1p 15 mm cc F7: part p to drums (mm != 0) or not
    master_volume,        // F0 7F 7F 04 01 ll mm F7, and 02 balance, 03 fine, 04 coarse tuning:
    master_balance,       // a 14-bit value mm << 7 | ll
    master_fine_tuning,
    master_coarse_tuning,
};

struct sysex_message {
    sysex_kind kind = sysex_kind::other;
    int value = 0;      // master settings: 0 to 16383
    int part = 0;       // gs_rhythm_part: the part nibble, which is the channel index
    bool drums = false; // gs_rhythm_part: the part plays drums
};

inline sysex_message classify_sysex(const void* data, std::size_t size)
{
    sysex_message m;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    if (!p || size < 6 || p[0] != 0xF0 || p[size - 1] != 0xF7)
        return m;
    if (size == 6 && p[1] == 0x7E && p[2] == 0x7F && p[3] == 0x09) {
        if (p[4] == 0x01)
            m.kind = sysex_kind::gm_system_on;
        else if (p[4] == 0x02)
            m.kind = sysex_kind::gm_system_off;
        else if (p[4] == 0x03)
            m.kind = sysex_kind::gm2_system_on;
        return m;
    }
    if (size == 8 && p[1] == 0x7F && p[2] == 0x7F && p[3] == 0x04) {
        static const sysex_kind settings[] = {sysex_kind::master_volume, sysex_kind::master_balance,
                                              sysex_kind::master_fine_tuning, sysex_kind::master_coarse_tuning};
        if (p[4] >= 0x01 && p[4] <= 0x04) {
            m.kind = settings[p[4] - 1];
            m.value = ((p[6] << 7) & 0x3F80) | (p[5] & 0x7F);
        }
        return m;
    }
    if (size == 9 && p[1] == 0x43 && (p[2] & 0xF0) == 0x10 && p[3] == 0x4C && p[4] == 0x00 && p[5] == 0x00 &&
        p[6] == 0x7E && p[7] == 0x00) {
        m.kind = sysex_kind::xg_system_on;
        return m;
    }
    if (size == 11 && p[1] == 0x41 && p[3] == 0x42 && p[4] == 0x12 && p[5] == 0x40) {
        if (p[6] == 0x00 && p[7] == 0x7F && p[8] == 0x00 && p[9] == 0x41) {
            m.kind = sysex_kind::gs_reset;
        } else if ((p[2] & 0xF0) == 0x10 && (p[6] & 0xF0) == 0x10 && p[7] == 0x15) {
            m.kind = sysex_kind::gs_rhythm_part;
            m.part = p[6] & 0x0F;
            m.drums = p[8] != 0;
        }
    }
    return m;
}

// The system messages after which a module is back at power-on settings,
// its master volume at full among them.
inline bool resets_module(sysex_kind kind)
{
    return kind == sysex_kind::gm_system_on || kind == sysex_kind::gm_system_off ||
           kind == sysex_kind::gm2_system_on || kind == sysex_kind::gs_reset || kind == sysex_kind::xg_system_on;
}

} // namespace midi

#endif
