/*
 * Plays one channel: it turns note and controller events into calls on its list of notes, and
 * renders those notes block by block into a stereo buffer. A note comes from the factory in
 * note_on, stays in the list through its release, and goes back to the factory when it finishes,
 * is dropped or the list is cleared. Controller values are kept in the channel, so that new notes
 * start with them, and changes are passed on to notes already playing. A block needs
 * begin_synthesize, then the batch's flush, then end_synthesize, in that order.
 */
#include "synthesizer.hpp"

#include <cmath>

namespace midisynth {

namespace {

constexpr double pi = 3.14159265358979323846;

// Each replaces one 7-bit half of a 14-bit value and keeps the other. The new half is not masked,
// so it must be 0 to 127. set_msb(12800, 127) gives 16256; it takes an LSB of 127 as well to reach
// 16383.
inline int set_msb(int value14, int msb) { return (msb << 7) | (value14 & 0x7F); }
inline int set_lsb(int value14, int lsb) { return (value14 & ~0x7F) | lsb; }

// Semitones of vibrato at the given wheel position and range (1/128 semitone).
inline float vibrato_depth(int modulation_depth, int modulation_depth_range)
{
    // The divisor is 16383 * 128, so a wheel fully up with the default range of 64 gives half a
    // semitone.
    return static_cast<float>(modulation_depth * modulation_depth_range) / 2097024.0f;
}

// Pan law on 14-bit positions: 8192 passes x unchanged, lower k pulls it
// towards 0, higher k towards 16383.
inline unsigned pan_mix(unsigned x, unsigned k)
{
    // The two branches meet at k = 8192. With x at 8192, k = 4096 gives 4096, and k = 12288 gives
    // 4096 + 24576 - 16384 = 12288.
    if (k <= 8192)
        return (x * k) >> 13;
    return (((16384 - k) * x) >> 13) + 2 * k - 16384;
}

} // namespace

// The starting values are those reset_all_parameters restores, so a default changed here must be
// changed there too. The factory is not owned and must outlive the channel, whose destructor hands
// notes back to it.
channel::channel(note_factory* factory_, int default_bank_)
    : factory(factory_),
      default_bank(default_bank_),
      reverb_send(40),
      chorus_send(0),
      program(default_bank_ << 7),
      bank(default_bank_),
      panpot(8192),
      volume(12800),
      expression(16383),
      pressure(0),
      pitch_bend(8192),
      pitch_bend_sensitivity(256),
      modulation_depth(0),
      modulation_depth_range(64),
      damper(0),
      sostenute(0),
      freeze(0),
      fine_tuning(8192),
      coarse_tuning(8192),
      RPN(rpn::none),
      NRPN(rpn::none),
      mono(false),
      tremolo_frequency(3.0f),
      vibrato_frequency(3.0f),
      frequency_multiplier(1.0f),
      master_frequency_multiplier(1.0f),
      system_mode(system_mode_default),
      serial_clock(&own_clock),
      own_clock(0)
{
    // Room for the usual few notes without reallocating, not a limit: the list still grows past
    // 16.
    notes.reserve(16);
}

channel::~channel() { all_sound_off_immediately(); }

// Mixes the channel by itself, in a batch shared with no other channel. The count returned
// includes the notes that finished in this block.
int channel::synthesize(std::int32_t* buffer, unsigned frames, float rate,
                        std::int32_t master_volume, std::int32_t master_balance)
{
    note_batch batch(buffer, frames);
    const int count = begin_synthesize(batch, rate, master_volume, master_balance);
    batch.flush();
    end_synthesize();
    return count;
}

// Gains for the block; FM notes join the batch, any other note mixes itself
// and, when it has finished, leaves at once.
int channel::begin_synthesize(note_batch& batch, float rate, std::int32_t master_volume,
                              std::int32_t master_balance)
{
    if (notes.empty())
        return 0;
    // Square law: 16383^3 is full scale of the three 14-bit factors.
    const double y = static_cast<double>(volume) * master_volume * expression / 4397241253887.0;
    // With volume at 12800 and the other two factors full, y is about 0.78 and the level about
    // 10000 of 16383.
    const double level = y * y * 16383;

    int count = 0;
    for (std::size_t i = 0; i < notes.size();) {
        NOTE& e = notes[i];
        class note* n = e.note;
        const unsigned mix = pan_mix(pan_mix(static_cast<unsigned>(n->panpot),
                                             static_cast<unsigned>(panpot)),
                                     static_cast<unsigned>(master_balance));
        // Shifts 1..16383 down to 0..16382, so that the centre, 8192, becomes 8191 and an angle of
        // exactly pi / 4, with equal gains on both sides. The far right, 16382, gives pi / 2 and a
        // left gain of 0.
        const unsigned position = mix == 0 ? 0 : mix - 1;
        // The sine and cosine are kept in the entry and worked out again only when the position
        // moves.
        if (position != e.pan_position) {
            const double angle = position * pi / 32764;
            e.pan_position = position;
            e.pan_cos = std::cos(angle);
            e.pan_sin = std::sin(angle);
        }
        const int left = static_cast<int>(e.pan_cos * level);
        const int right = static_cast<int>(e.pan_sin * level);
        ++count;
        // An FM note only joins the batch here and must stay alive until the flush, so its removal
        // is left to end_synthesize.
        if (fm_note* f = n->as_fm_note()) {
            batch.add(f->begin_block(rate, left, right));
            ++i;
        } else if (n->synthesize(batch.buffer, batch.frames, rate, left, right)) {
            ++i;
        } else {
            // i stays where it is, as the next entry has moved into this place. The reference e no
            // longer names this note after the erase, hence the copy in n.
            notes.erase(notes.begin() + static_cast<std::ptrdiff_t>(i));
            factory->release_note(n);
        }
    }
    return count;
}

// After the batch is mixed: the FM notes that finished in this block leave,
// the others keep their order.
void channel::end_synthesize()
{
    // Packs the remaining entries towards the front in one pass; kept never passes i, so no entry
    // is overwritten before it has been read.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        class note* n = notes[i].note;
        const fm_note* f = static_cast<const class note*>(n)->as_fm_note();
        if (f && f->fm.is_finished())
            factory->release_note(n);
        else
            notes[kept++] = notes[i];
    }
    notes.erase(notes.begin() + static_cast<std::ptrdiff_t>(kept), notes.end());
}

// Keys off a sounding note of the same key before starting the new one, so a key has at most one
// sounding entry. A velocity of 0 is a note-off and ends after that first step.
void channel::note_on(int note, int velocity)
{
    MIDISYNTH_ASSERT(note >= 0 && note < NUM_NOTES);
    MIDISYNTH_ASSERT(velocity >= 0 && velocity <= 127);
    for (NOTE& e : notes) {
        if (e.key == note && e.status == sounding) {
            e.status = released;
            e.note->note_off(64);
        }
    }
    if (velocity == 0)
        return;
    // Under a pedal the keyed-off notes of this key would ring on beside the
    // new one, one more at every repeat: let them go into their release, as
    // a re-struck string stops the old vibration.
    if (damper || sostenute || freeze) {
        for (NOTE& e : notes) {
            if (e.key == note && e.status == released) {
                if (damper)
                    e.note->set_damper(0);
                if (sostenute)
                    e.note->set_sostenute(0);
                if (freeze)
                    e.note->set_freeze(0);
            }
        }
    }
    // Placed after the velocity test, so that a note-off in mono mode does not silence the other
    // notes.
    if (mono) {
        for (NOTE& e : notes) {
            if (e.status != silenced) {
                e.status = silenced;
                e.note->sound_off();
            }
        }
    }
    // The word class is needed because the int parameter hides the type's name. On null no note
    // starts, but the releases and mono silencing above have already happened.
    class note* n = factory->note_on(program, note, velocity, frequency_multiplier);
    if (!n)
        return;
    // Notes sharing a nonzero assign cut each other off. The new note is not in the list yet, so
    // the loop spares it.
    if (n->assign != 0) {
        for (NOTE& e : notes)
            if (e.note->assign == n->assign)
                e.note->sound_off();
    }
    // Sostenuto is left out on purpose of these starting values: a new note is caught only by the
    // next set_sostenute.
    if (freeze)
        n->set_freeze(freeze);
    if (damper)
        n->set_damper(damper);
    if (modulation_depth)
        n->set_vibrato(vibrato_depth(modulation_depth, modulation_depth_range), vibrato_frequency);
    if (pressure)
        n->set_tremolo(pressure, tremolo_frequency);
    // Growing the list can throw, and until the note is in it nothing else would give the note
    // back to the factory.
    try {
        notes.push_back(NOTE{n, note, sounding, ++*serial_clock});
    } catch (...) {
        factory->release_note(n);
        throw;
    }
}

// The entry stays in the list after key-off, since the note still has its release to play or a
// pedal holding it. The status keeps a second note-off from reaching it.
void channel::note_off(int note, int velocity)
{
    MIDISYNTH_ASSERT(note >= 0 && note < NUM_NOTES);
    MIDISYNTH_ASSERT(velocity >= 0 && velocity <= 127);
    for (NOTE& e : notes) {
        if (e.key == note && e.status == sounding) {
            e.status = released;
            e.note->note_off(velocity);
        }
    }
}

void channel::all_note_off()
{
    for (NOTE& e : notes) {
        if (e.status == sounding) {
            e.status = released;
            e.note->note_off(64);
        }
    }
}

// The notes stay listed until they finish in a later block; all_sound_off_immediately gives them
// back at once.
void channel::all_sound_off()
{
    for (NOTE& e : notes) {
        if (e.status != silenced) {
            e.status = silenced;
            e.note->sound_off();
        }
    }
}

// Must not run between begin_synthesize and the batch's flush, as the batch may still refer to FM
// notes released here.
void channel::all_sound_off_immediately()
{
    for (NOTE& e : notes)
        factory->release_note(e.note);
    notes.clear();
}

// Silences one note but keeps its entry, so the other indexes stay valid.
void channel::steal(std::size_t index)
{
    MIDISYNTH_ASSERT(index < notes.size());
    NOTE& e = notes[index];
    if (e.status != silenced) {
        e.status = silenced;
        e.note->sound_off();
    }
}

// Removes the note at once, without a fade; entries after it move down by one index, so a caller
// holding indexes must allow for that.
void channel::drop(std::size_t index)
{
    MIDISYNTH_ASSERT(index < notes.size());
    class note* n = notes[index].note;
    notes.erase(notes.begin() + static_cast<std::ptrdiff_t>(index));
    factory->release_note(n);
}

// The value is not stored in pressure, so the next note on this key starts from the channel's
// pressure instead.
void channel::polyphonic_key_pressure(int note, int value)
{
    MIDISYNTH_ASSERT(note >= 0 && note < NUM_NOTES);
    MIDISYNTH_ASSERT(value >= 0 && value <= 127);
    for (NOTE& e : notes)
        if (e.key == note && e.status == sounding)
            e.note->set_tremolo(value, tremolo_frequency);
}

void channel::channel_pressure(int value)
{
    MIDISYNTH_ASSERT(value >= 0 && value <= 127);
    if (pressure == value)
        return;
    pressure = value;
    for (NOTE& e : notes)
        if (e.status == sounding)
            e.note->set_tremolo(value, tremolo_frequency);
}

void channel::control_change(int control, int value)
{
    MIDISYNTH_ASSERT(value >= 0 && value <= 0x7F);
    namespace cc = controller;
    switch (control) {
    case cc::bank_select:
        bank_select(set_msb(bank, value));
        break;
    case cc::bank_select + cc::lsb:
        bank_select(set_lsb(bank, value));
        break;
    case cc::modulation:
        modulation_depth = set_msb(modulation_depth, value);
        update_modulation();
        break;
    case cc::modulation + cc::lsb:
        modulation_depth = set_lsb(modulation_depth, value);
        update_modulation();
        break;
    // Data entry reads the selected parameter, replaces one half and writes it back through the
    // setter, which also updates the playing notes. For coarse tuning, an MSB of 76 over the
    // default 8192 gives 9728, one octave up.
    case cc::data_entry:
        set_registered_parameter(set_msb(get_registered_parameter(), value));
        break;
    case cc::data_entry + cc::lsb:
        set_registered_parameter(set_lsb(get_registered_parameter(), value));
        break;
    case cc::volume:
        volume = set_msb(volume, value);
        break;
    case cc::volume + cc::lsb:
        volume = set_lsb(volume, value);
        break;
    case cc::pan:
        panpot = set_msb(panpot, value);
        break;
    case cc::pan + cc::lsb:
        panpot = set_lsb(panpot, value);
        break;
    case cc::expression:
        expression = set_msb(expression, value);
        break;
    case cc::expression + cc::lsb:
        expression = set_lsb(expression, value);
        break;
    case cc::damper:
        set_damper(value);
        break;
    case cc::sostenuto:
        set_sostenute(value);
        break;
    case cc::freeze:
        set_freeze(value);
        break;
    case cc::reverb_send:
        reverb_send = value;
        break;
    case cc::chorus_send:
        chorus_send = value;
        break;
    // Steps are in 14-bit units and stop at the ends of the range: a bend sensitivity of 256
    // becomes 257, which is 1/128 semitone more.
    case cc::data_increment: {
        const int v = get_registered_parameter() + 1;
        set_registered_parameter(v > 16383 ? 16383 : v);
        break;
    }
    case cc::data_decrement: {
        const int v = get_registered_parameter() - 1;
        set_registered_parameter(v < 0 ? 0 : v);
        break;
    }
    // Selecting an NRPN deselects the RPN, so data entry that follows changes nothing rather than
    // the parameter chosen before.
    case cc::nrpn_lsb:
        NRPN = set_lsb(NRPN, value);
        RPN = rpn::none;
        break;
    case cc::nrpn_msb:
        NRPN = set_msb(NRPN, value);
        RPN = rpn::none;
        break;
    case cc::rpn_lsb:
        RPN = set_lsb(RPN, value);
        NRPN = rpn::none;
        break;
    case cc::rpn_msb:
        RPN = set_msb(RPN, value);
        NRPN = rpn::none;
        break;
    case cc::all_sound_off:
        all_sound_off();
        break;
    case cc::reset_all_controllers:
        reset_all_controller();
        break;
    // The omni messages change no mode here; they only key off the sounding notes.
    case cc::all_notes_off:
    case cc::omni_off:
    case cc::omni_on:
        all_note_off();
        break;
    case cc::mono_on:
        all_note_off();
        mono = true;
        break;
    case cc::poly_on:
        all_note_off();
        mono = false;
        break;
    default:
        break;
    }
}

// Takes the whole 14-bit bank, one half of it new. Only bank is written, while note_on plays from
// program, so the current instrument stays. In GM mode the message is ignored.
void channel::bank_select(int value)
{
    const bool drum_bank = banks::msb_of(value) == banks::drum_msb;
    switch (system_mode) {
    case system_mode_gm:
        break;
    case system_mode_gs:
        // A part keeps its side: drums stay drums, melodic stays melodic.
        if (drum_bank == (banks::msb_of(bank) == banks::drum_msb))
            bank = value;
        break;
    // Here a melodic part can turn into a drum part through the XG drum MSB, and back through
    // another MSB; a part that is drums by default stays drums.
    case system_mode_xg:
        if (default_bank == banks::drums || banks::msb_of(value) == banks::xg_drum_msb)
            bank = (value & 0x7F) | banks::drums;
        else
            bank = value;
        break;
    default:
        // A drum part takes only the LSB: its MSB stays the drum bank's.
        if (default_bank == banks::drums)
            bank = (value & 0x7F) | banks::drums;
        else
            bank = value;
        break;
    }
}

// With no known parameter selected this gives 0, and set_registered_parameter then ignores
// whatever is computed from it.
int channel::get_registered_parameter()
{
    switch (RPN) {
    case rpn::pitch_bend_sensitivity:
        return pitch_bend_sensitivity;
    case rpn::fine_tuning:
        return fine_tuning;
    case rpn::coarse_tuning:
        return coarse_tuning;
    case rpn::modulation_depth_range:
        return modulation_depth_range;
    default:
        return 0;
    }
}

void channel::set_registered_parameter(int value)
{
    switch (RPN) {
    case rpn::pitch_bend_sensitivity:
        pitch_bend_sensitivity = value;
        update_frequency_multiplier();
        break;
    case rpn::fine_tuning:
        fine_tuning = value;
        update_frequency_multiplier();
        break;
    case rpn::coarse_tuning:
        coarse_tuning = value;
        update_frequency_multiplier();
        break;
    case rpn::modulation_depth_range:
        modulation_depth_range = value;
        update_modulation();
        break;
    default:
        break;
    }
}

// Reaches released notes too, unlike pressure, which goes to sounding ones only.
void channel::update_modulation()
{
    const float depth = vibrato_depth(modulation_depth, modulation_depth_range);
    for (NOTE& e : notes)
        e.note->set_vibrato(depth, vibrato_frequency);
}

// An unchanged value need not be sent, as note_on gives it to new notes. A keyed-off note that
// note_on let go from the pedal therefore stays let go until the value changes.
void channel::set_damper(int value)
{
    if (damper == value)
        return;
    damper = value;
    for (NOTE& e : notes)
        e.note->set_damper(value);
}

// Sent to every note even when unchanged: a repeated message also catches
// the notes started since the previous one.
void channel::set_sostenute(int value)
{
    sostenute = value;
    for (NOTE& e : notes)
        e.note->set_sostenute(value);
}

void channel::set_freeze(int value)
{
    if (freeze == value)
        return;
    freeze = value;
    for (NOTE& e : notes)
        e.note->set_freeze(value);
}

void channel::update_frequency_multiplier()
{
    // Sums the shifts in octaves. Coarse tuning has 128 steps to the semitone, hence 12 * 128 =
    // 1536; fine tuning spans one semitone each way over 8192 steps, hence 12 * 8192 = 98304;
    // 12582912 is 8192 * 1536. A bend of 0 at sensitivity 256 gives -1/6 octave, two semitones
    // down.
    const double octaves = (coarse_tuning - 8192) / 1536.0 + (fine_tuning - 8192) / 98304.0 +
                           (pitch_bend - 8192) * static_cast<double>(pitch_bend_sensitivity) /
                               12582912.0;
    const float factor = static_cast<float>(std::pow(2.0, octaves) * master_frequency_multiplier);
    if (factor == frequency_multiplier)
        return;
    frequency_multiplier = factor;
    for (NOTE& e : notes)
        e.note->set_frequency_multiplier(factor);
}

// Volume, pan, bank, program, tuning and sends keep their values; reset_all_parameters covers
// those.
void channel::reset_all_controller()
{
    expression = 16383;
    if (pressure != 0) {
        pressure = 0;
        for (NOTE& e : notes)
            if (e.status == sounding)
                e.note->set_tremolo(0, tremolo_frequency);
    }
    pitch_bend = 8192;
    pitch_bend_sensitivity = 256;
    // Called once both bend values are back, so the notes make a single pitch change.
    update_frequency_multiplier();
    modulation_depth = 0;
    modulation_depth_range = 64;
    for (NOTE& e : notes)
        e.note->set_vibrato(0, vibrato_frequency);
    if (damper != 0)
        set_damper(0);
    sostenute = 0;
    for (NOTE& e : notes)
        e.note->set_sostenute(0);
    if (freeze != 0)
        set_freeze(0);
    RPN = rpn::none;
    NRPN = rpn::none;
}

// Playing notes are not stopped. The bank is set directly, not through bank_select, whose mode
// rules could refuse or alter it.
void channel::reset_all_parameters()
{
    program = default_bank << 7;
    bank = default_bank;
    panpot = 8192;
    volume = 12800;
    fine_tuning = 8192;
    coarse_tuning = 8192;
    master_frequency_multiplier = 1.0f;
    mono = false;
    system_mode = system_mode_default;
    tremolo_frequency = 3.0f;
    vibrato_frequency = 3.0f;
    // General MIDI 2's reset values; GS and XG reset them alike. Reset All
    // Controllers leaves them alone.
    reverb_send = 40;
    chorus_send = 0;
    // Has to come last: its update_frequency_multiplier is what carries the tuning and master
    // multiplier reset above to the notes.
    reset_all_controller();
}

} // namespace midisynth
