#include "midisynth.hpp"

namespace midisynth {

namespace {

// Upper bounds of the 43 tone words, compared unsigned so that negative words fail.
bool operator_in_range(const FMPARAMETER::OPERATOR& o)
{
    auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
    return u(o.AR) <= 31 && u(o.DR) <= 31 && u(o.SR) <= 31 && u(o.RR) <= 15 && u(o.SL) <= 15 &&
           u(o.TL) <= 127 && u(o.KS) <= 3 && u(o.ML) <= 15 && u(o.DT) <= 7 && u(o.AMS) <= 3;
}

// The first operator alone, fastest attack and release; the others never attack.
FMPARAMETER default_tone()
{
    FMPARAMETER p{};
    p.ALG = 7;
    p.op[0].AR = 31;
    p.op[0].RR = 15;
    for (int i = 1; i < 4; ++i) {
        p.op[i].RR = 15;
        p.op[i].TL = 127;
    }
    return p;
}

} // namespace

bool is_valid_tone(const FMPARAMETER& p)
{
    auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
    if (u(p.ALG) > 7 || u(p.FB) > 7 || u(p.LFO) > 7)
        return false;
    for (const FMPARAMETER::OPERATOR& o : p.op)
        if (!operator_in_range(o))
            return false;
    return true;
}

bool is_valid_drum(const DRUMPARAMETER& p)
{
    return is_valid_tone(p) && static_cast<std::uint32_t>(p.key) <= 127 &&
           static_cast<std::uint32_t>(p.panpot) <= 16383;
}

fm_note_factory::fm_note_factory() { clear(); }

void fm_note_factory::clear()
{
    programs.clear();
    drums.clear();
    programs[-1] = default_tone();
}

bool fm_note_factory::set_program(int number, const FMPARAMETER& p)
{
    if (!is_valid_tone(p))
        return false;
    programs[number] = p;
    return true;
}

bool fm_note_factory::set_drum_program(int number, const DRUMPARAMETER& p)
{
    if (!is_valid_drum(p))
        return false;
    drums[number] = p;
    return true;
}

// The number itself, then the program change number alone, then -1 (made of
// zeros if even that is missing).
const FMPARAMETER& fm_note_factory::melodic_tone(int program)
{
    auto i = programs.find(program);
    if (i == programs.end())
        i = programs.find(program & 0x7F);
    if (i == programs.end())
        i = programs.emplace(-1, FMPARAMETER{}).first;
    return i->second;
}

void fm_note_factory::get_program(int number, FMPARAMETER& p)
{
    auto i = programs.find(number);
    if (i == programs.end())
        i = programs.find(number & 0x3FFF);
    if (i == programs.end()) {
        p = melodic_tone(number & 0x7F);
        return;
    }
    p = i->second;
}

note* fm_note_factory::note_on(std::int32_t program, int note, int velocity,
                               float frequency_multiplier)
{
    if ((program >> 14) == 120) {
        if (drums.empty())
            return nullptr;
        const int keys[] = {((program & 0x3FFF) << 7) + note, (((program & 0x3FFF) << 7) + note) & 0x3FFF,
                            note, -1};
        for (int k : keys) {
            auto i = drums.find(k);
            if (i != drums.end()) {
                const DRUMPARAMETER& d = i->second;
                return new fm_note(d, d.key, velocity, d.panpot, d.assign, 1.0f);
            }
        }
        return nullptr;
    }
    return new fm_note(melodic_tone(program), note, velocity, 8192, 0, frequency_multiplier);
}

} // namespace midisynth
