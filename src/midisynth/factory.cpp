/*
 * Checks tone and drum parameters, keeps them in two maps by number, and turns a note-on into an
 * fm_note. A lookup falls back from the exact number to more general ones. Notes are built in
 * place in the current note_pool, or on the heap while none is installed. Replacing a pool retires
 * the old one, since its notes must still return their slots to it; release_note therefore
 * searches the current and retired pools for a note's owner.
 */
#include "synthesizer.hpp"
#include "voice_algorithms.hpp"

#include <new>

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
    // These limits match what the fm_sound_generator and fm_operator constructors assert, so an
    // accepted tone cannot trip those checks.
    if (!voice_wiring::algorithm_is_valid(p.ALG) || u(p.FB) > 7 || u(p.LFO) > 7)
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

note_pool::note_pool(std::size_t slot_size_, std::size_t slots_)
    : storage(nullptr), free_list(nullptr), slot_size(0), slots(slots_), free_count(0)
{
    // Every slot starts on a boundary that any note can live on.
    const std::size_t align = alignof(std::max_align_t);
    // Rounds up to a multiple of align: with align 16, a size of 100 becomes 115 / 16 * 16 = 112.
    slot_size = (slot_size_ + align - 1) / align * align;
    free_list = new void*[slots ? slots : 1];
    try {
        storage = static_cast<unsigned char*>(::operator new(slot_size * (slots ? slots : 1)));
    } catch (...) {
        // The destructor does not run when a constructor throws, so the list has to be freed here.
        delete[] free_list;
        throw;
    }
    // Taken from the front first: the top of the stack is slot 0.
    for (std::size_t i = 0; i < slots; ++i)
        free_list[i] = storage + (slots - 1 - i) * slot_size;
    free_count = slots;
}

note_pool::~note_pool()
{
    // Every slot must be back by now: the storage is freed raw, without running any note's
    // destructor.
    MIDISYNTH_ASSERT(free_count == slots);
    ::operator delete(storage);
    delete[] free_list;
}

void* note_pool::take() { return free_count ? free_list[--free_count] : nullptr; }

void note_pool::give(void* slot)
{
    // The caller has already destroyed the object; this only pushes the address, so the slot given
    // last is taken next.
    MIDISYNTH_ASSERT(owns(slot) && free_count < slots);
    free_list[free_count++] = slot;
}

bool note_pool::owns(const void* p) const
{
    const unsigned char* c = static_cast<const unsigned char*>(p);
    return c >= storage && c < storage + slot_size * slots;
}

fm_note_factory::fm_note_factory() : current_pool(nullptr), retired() { clear(); }

// The synthesizer and its channels, with all their notes, are gone first.
fm_note_factory::~fm_note_factory()
{
    delete current_pool;
    for (note_pool*& p : retired) {
        delete p;
        p = nullptr;
    }
}

note_pool* fm_note_factory::make_pool(std::size_t notes) { return new note_pool(sizeof(fm_note), notes); }

// On success the factory owns fresh. On false nothing has changed and fresh still belongs to the
// caller; that happens when every retired place is occupied.
bool fm_note_factory::install_pool(note_pool* fresh)
{
    if (current_pool) {
        note_pool** room = nullptr;
        for (note_pool*& p : retired)
            if (!p)
                room = &p;
        if (!room)
            return false;
        *room = current_pool;
    }
    current_pool = fresh;
    return true;
}

// Ownership of the returned pool passes to the caller, and its place becomes free for
// install_pool. Pools with notes still in use are passed over.
note_pool* fm_note_factory::take_retired_pool()
{
    for (note_pool*& p : retired) {
        if (p && p->in_use() == 0) {
            note_pool* done = p;
            p = nullptr;
            return done;
        }
    }
    return nullptr;
}

note* fm_note_factory::make_note(const FMPARAMETER& p, int key, int velocity, int panpot, int assign,
                                 float frequency_multiplier)
{
    if (!current_pool)
        return new fm_note(p, key, velocity, panpot, assign, frequency_multiplier);
    void* slot = current_pool->take();
    if (!slot)
        return nullptr; // the synthesizer makes room first; a direct caller gets no note
    try {
        return new (slot) fm_note(p, key, velocity, panpot, assign, frequency_multiplier);
    } catch (...) {
        // No note exists if its constructor threw, so the slot goes back without a destructor
        // call.
        current_pool->give(slot);
        throw;
    }
}

void fm_note_factory::release_note(note* n)
{
    if (!n)
        return;
    note_pool* home = nullptr;
    if (current_pool && current_pool->owns(n))
        home = current_pool;
    for (note_pool* p : retired)
        if (!home && p && p->owns(n))
            home = p;
    if (!home) {
        // No pool owns it, so it was made on the heap and deletes itself.
        n->release();
        return;
    }
    // A pooled note must not reach release(), whose delete would hand pool storage to the heap.
    // The destructor runs before the slot can be reused.
    n->~note();
    home->give(n);
}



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
    // emplace leaves an existing -1 entry untouched, so the zero tone is inserted only when there
    // is none.
    if (i == programs.end())
        i = programs.emplace(-1, FMPARAMETER{}).first;
    return i->second;
}

void fm_note_factory::get_program(int number, FMPARAMETER& p)
{
    auto i = programs.find(number);
    // Tries the low 14 bits before the low 7: 16517 is looked up as itself, then 133, then 5, then
    // -1.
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
    if ((program >> 14) == banks::drum_msb) {
        if (drums.empty())
            return nullptr;
        // Candidates from most to least specific. With low program bits 129 and note 36 they are
        // 16548, then 164 (the bits above the 7-bit program number dropped), then 36 for any kit,
        // then -1.
        const int keys[] = {((program & 0x3FFF) << 7) + note, (((program & 0x3FFF) << 7) + note) & 0x3FFF,
                            note, -1};
        for (int k : keys) {
            auto i = drums.find(k);
            if (i != drums.end()) {
                const DRUMPARAMETER& d = i->second;
                // A drum sounds at its own key, not the struck one, and ignores the caller's
                // frequency multiplier.
                return make_note(d, d.key, velocity, d.panpot, d.assign, 1.0f);
            }
        }
        return nullptr;
    }
    // 8192 is the middle of the 14-bit panpot range.
    return make_note(melodic_tone(program), note, velocity, 8192, 0, frequency_multiplier);
}

} // namespace midisynth
