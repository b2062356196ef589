/*
 * Turns MIDI events and System Exclusive messages into changes of channel and master state, and
 * renders the notes of sixteen channels into interleaved stereo integer samples. A rendering call
 * clears an internal 32-bit buffer piece by piece, lets the channels queue their notes into one
 * shared batch, and then stores the sum either limited to 16 bits or unlimited. Each note-on first
 * passes through voice stealing, which keeps the note count under the polyphony limit and inside
 * the room reserved in the channels' lists. The channels share one serial clock, so the age of
 * notes can be compared across them.
 */
#include "synthesizer.hpp"

#include "midi_sysex.hpp"

#include <cmath>
#include <cstring>

namespace midisynth {

synthesizer::synthesizer(note_factory* factory)
    : channels{},
      main_volume(8192),
      master_volume(16383),
      master_balance(8192),
      master_fine_tuning(8192),
      master_coarse_tuning(8192),
      master_frequency_multiplier(1.0f),
      system_mode(system_mode_default),
      polyphony(default_polyphony),
      clock(0),
      mix(),
      group()
{
    // A destructor does not run for an object whose constructor throws, so the channels made so
    // far are deleted here. The channels{} initializer makes the entries not yet reached null,
    // which delete accepts.
    try {
        for (int i = 0; i < NUM_CHANNELS; ++i) {
            // GM: channel 10 plays drums.
            channels[i] = new channel(factory, i == 9 ? banks::drums : banks::melodic);
            channels[i]->serial_clock = &clock;
        }
        // Needs all sixteen channels to exist, since it reserves room in each one's list.
        set_polyphony(default_polyphony);
        set_max_block(1024);
    } catch (...) {
        for (channel* c : channels)
            delete c;
        throw;
    }
    reset_all_parameters();
}

// For the default limit of 256 this gives 512 entries: 256 counted notes and as many fading ones.
int synthesizer::note_capacity(int value) { return 2 * value; }

// Lists only ever grow here; a lower limit keeps the larger capacity. The new limit is stored
// last, so if a reserve throws, the old one stays in force. A request for 5000 is clamped to 4096
// and reserves 8192 entries in each channel.
void synthesizer::set_polyphony(int value)
{
    value = clamp_polyphony(value);
    // Every note may sit on one channel: each list gets room for all, so
    // that no note-on grows a list.
    const std::size_t room = static_cast<std::size_t>(note_capacity(value));
    for (channel* c : channels)
        if (c->notes.capacity() < room)
            c->notes.reserve(room);
    polyphony = value;
}

void synthesizer::set_max_block(unsigned frames)
{
    // A buffer of zero frames would give synthesize_pieces a piece size of 0, and its loop would
    // never use up the frames asked for.
    if (frames == 0)
        frames = 1;
    // Both buffers are allocated before either is swapped in, so a failed allocation leaves the
    // old pair in place and equal in size.
    std::vector<std::int32_t> fresh(static_cast<std::size_t>(frames) * 2);
    std::vector<std::int32_t> fresh_group(fresh.size());
    mix.swap(fresh);
    group.swap(fresh_group);
}

// Counts silenced notes that are still fading too, so the result can exceed the polyphony limit.
int synthesizer::active_notes() const
{
    int n = 0;
    for (const channel* c : channels)
        n += static_cast<int>(c->notes.size());
    return n;
}

// A victim among the notes still counted: the quietest of the released ones,
// else the oldest. Faded-out (silenced) notes no longer count.
void synthesizer::make_room()
{
    // Every pass counts afresh and removes at most one note, until a new one fits. This ends only
    // because steal takes its entry out of the live count and drop takes its entry out of the
    // list. With a limit of 256 and 256 live notes, one steal leaves 255 live and 256 in total,
    // below 512, so the next pass returns.
    for (;;) {
        int live = 0, total = 0;
        for (const channel* c : channels) {
            total += static_cast<int>(c->notes.size());
            for (const channel::NOTE& e : c->notes)
                live += e.status != channel::silenced;
        }
        if (live >= polyphony) {
            // A short fade instead of a click; the note keeps its room until it ends.
            channel* released_in = nullptr;
            std::size_t released_at = 0;
            std::uint32_t quietest = 0;
            channel* oldest_in = nullptr;
            std::size_t oldest_at = 0;
            std::uint64_t oldest = 0;
            for (channel* c : channels) {
                for (std::size_t i = 0; i < c->notes.size(); ++i) {
                    const channel::NOTE& e = c->notes[i];
                    if (e.status == channel::released) {
                        const std::uint32_t l = e.note->loudness();
                        // The strict comparison keeps the first candidate on equal loudness: the
                        // lowest channel, then the lowest index.
                        if (!released_in || l < quietest) {
                            released_in = c;
                            released_at = i;
                            quietest = l;
                        }
                    } else if (e.status == channel::sounding && !released_in &&
                               (!oldest_in || e.serial < oldest)) {
                        // The oldest sounding note matters only until a released one turns up, so
                        // the search for it stops there.
                        oldest_in = c;
                        oldest_at = i;
                        oldest = e.serial;
                    }
                }
            }
            // One of the two pointers is set: the limit is at least 1, so at least one entry is
            // live, and a live entry is either released or sounding.
            if (released_in)
                released_in->steal(released_at);
            else
                oldest_in->steal(oldest_at);
            continue;
        }
        // The test total > live guarantees a silenced entry, so faded_in cannot be null at the
        // drop below.
        if (total >= note_capacity(polyphony) && total > live) {
            // No room left even for fading: the quietest fading note ends now.
            channel* faded_in = nullptr;
            std::size_t faded_at = 0;
            std::uint32_t quietest = 0;
            for (channel* c : channels) {
                for (std::size_t i = 0; i < c->notes.size(); ++i) {
                    const channel::NOTE& e = c->notes[i];
                    if (e.status != channel::silenced)
                        continue;
                    const std::uint32_t l = e.note->loudness();
                    if (!faded_in || l < quietest) {
                        faded_in = c;
                        faded_at = i;
                        quietest = l;
                    }
                }
            }
            faded_in->drop(faded_at);
            continue;
        }
        return;
    }
}

synthesizer::~synthesizer()
{
    for (channel* c : channels)
        delete c;
}

channel* synthesizer::get_channel(int ch)
{
    MIDISYNTH_ASSERT(ch >= 0 && ch < NUM_CHANNELS);
    // The mask keeps the index inside the array even where the assertion does not stop a bad
    // number: 16 would give channel 0.
    return channels[ch & 15];
}

int synthesizer::synthesize_mixing(std::int32_t* buffer, unsigned frames, float rate)
{
    // Both factors are 14-bit, so the product fits an int. The reset values give 8192 * 16383 /
    // 16384 = 8191.
    const int level = (main_volume * master_volume) / 16384;
    // The notes of all channels mix together, so that notes of one kind
    // share a loop whichever channel plays them.
    note_batch batch(buffer, frames);
    int count = 0;
    for (channel* c : channels)
        count += c->begin_synthesize(batch, rate, level, master_balance);
    // The batch flushes itself only when a job arrives while it is full, so the remainder is mixed
    // here. This must precede end_synthesize, which drops finished notes whose jobs could still be
    // waiting.
    batch.flush();
    for (channel* c : channels)
        c->end_synthesize();
    return count;
}

// Mixed in pieces of the mixing buffer's size; a block is the same in one
// piece or many, since the notes keep their state between calls. The count
// is that of the first piece: the notes present when the block began.
template <typename Sample>
int synthesizer::synthesize_pieces(Sample* output, unsigned frames, float rate, const send_buses* sends)
{
    const unsigned piece = static_cast<unsigned>(mix.size() / 2);
    // A copy, so that moving on through the buses leaves the caller's pointers untouched.
    send_buses at = sends ? *sends : send_buses{};
    int first = -1;
    // Runs once even for zero frames, so a count is still returned. With a 1024-frame buffer, 2500
    // frames become pieces of 1024, 1024 and 452.
    do {
        const unsigned n = frames < piece ? frames : piece;
        const std::size_t samples = static_cast<std::size_t>(n) * 2;
        std::int32_t* buffer = mix.data();
        if (samples)
            std::memset(buffer, 0, samples * sizeof(std::int32_t));
        const int count = sends ? mix_with_sends(buffer, n, rate, at) : synthesize_mixing(buffer, n, rate);
        if (first < 0)
            first = count;
        store(buffer, output, samples, count);
        output += samples;
        if (sends) {
            // Each bus holds one float per frame, while the interleaved output advances by two
            // samples per frame.
            at.reverb_left += n;
            at.reverb_right += n;
            at.chorus_left += n;
            at.chorus_right += n;
        }
        frames -= n;
    } while (frames > 0);
    return first;
}

// The template's body is in this source file, so both sample types are instantiated here for code
// in other source files to link against.
template int synthesizer::synthesize_pieces(std::int16_t*, unsigned, float, const send_buses*);
template int synthesizer::synthesize_pieces(std::int32_t*, unsigned, float, const send_buses*);

int synthesizer::synthesize(std::int16_t* output, unsigned frames, float rate)
{
    return synthesize_pieces(output, frames, rate, nullptr);
}

int synthesizer::synthesize_unlimited(std::int32_t* output, unsigned frames, float rate)
{
    return synthesize_pieces(output, frames, rate, nullptr);
}

// The 16-bit output: the mix limited to -32767..32767.
void synthesizer::store(const std::int32_t* buffer, std::int16_t* output, std::size_t samples,
                       int count)
{
    // A count of zero means that no note was mixed, so silence is written without reading the
    // buffer.
    if (count == 0) {
        if (samples)
            std::memset(output, 0, samples * sizeof(std::int16_t));
        return;
    }
    for (std::size_t i = 0; i < samples; ++i) {
        const std::int32_t v = buffer[i];
        // The limits are symmetric: 40000 becomes 32767, and -32768 becomes -32767.
        output[i] = static_cast<std::int16_t>(v < -32767 ? -32767 : v > 32767 ? 32767 : v);
    }
}

// The unlimited output: the samples as mixed.
void synthesizer::store(const std::int32_t* buffer, std::int32_t* output, std::size_t samples, int count)
{
    if (count == 0) {
        if (samples)
            std::memset(output, 0, samples * sizeof(std::int32_t));
        return;
    }
    std::memcpy(output, buffer, samples * sizeof(std::int32_t));
}

void synthesizer::set_system_mode(system_mode_t mode)
{
    all_sound_off();
    reset_all_parameters();
    // Must follow the reset, which puts system_mode back to the default.
    system_mode = mode;
    for (channel* c : channels)
        c->system_mode = mode;
}

// Cuts the notes at once, where set_system_mode uses all_sound_off. The polyphony limit, the
// buffers and the note clock keep their values.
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
    change_effect(effect_changes::reset, 0);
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
    // The low nibble of the status byte selects the channel, so 0x99 is a note-on for index 9.
    // Masking the data bytes keeps them within 0..127.
    channel* c = channels[event & 0x0F];
    param1 &= 0x7F;
    param2 &= 0x7F;
    switch (event & 0xF0) {
    case 0x80:
        c->note_off(param1, param2);
        break;
    case 0x90:
        // A note-on with velocity 0 is a note-off in MIDI; making room for it would steal a note
        // for nothing.
        if (param2 != 0)
            make_room();
        c->note_on(param1, param2);
        break;
    case 0xA0:
        c->polyphonic_key_pressure(param1, param2);
        break;
    case 0xB0:
        c->control_change(param1, param2);
        break;
    case 0xC0:
        // The bank is folded into the program number here: bank 0x3C00 with program 5 gives
        // 0x1E0005.
        c->program = (c->bank << 7) | param1;
        break;
    case 0xD0:
        c->channel_pressure(param1);
        break;
    case 0xE0:
        // The second data byte holds the high seven bits, so the centre position, bytes 0 and 64,
        // gives 8192.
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
    // Effect messages are tried first; one that is handled here never reaches the classifier.
    if (effect_message(static_cast<const unsigned char*>(data), size))
        return;
    const midi::sysex_message m = midi::classify_sysex(data, size);
    switch (m.kind) {
    case midi::sysex_kind::gm_system_on:
        set_system_mode(system_mode_gm);
        break;
    case midi::sysex_kind::gm_system_off:
    case midi::sysex_kind::gm2_system_on:
        set_system_mode(system_mode_gm2);
        break;
    case midi::sysex_kind::gs_reset:
        set_system_mode(system_mode_gs);
        break;
    case midi::sysex_kind::xg_system_on:
        set_system_mode(system_mode_xg);
        break;
    case midi::sysex_kind::gs_rhythm_part: {
        // The part nibble is the channel index itself.
        channel* c = channels[m.part];
        c->bank = m.drums ? banks::drums : banks::melodic;
        // Selects program 0 of the new bank, so no program number from the previous bank lingers.
        c->program = c->bank << 7;
        break;
    }
    case midi::sysex_kind::master_volume:
        // Volume and balance are read afresh by each synthesis call, so storing them is enough;
        // the tunings below must be pushed into the channels.
        master_volume = m.value;
        break;
    case midi::sysex_kind::master_balance:
        master_balance = m.value;
        break;
    case midi::sysex_kind::master_fine_tuning:
        master_fine_tuning = m.value;
        update_master_frequency_multiplier();
        break;
    case midi::sysex_kind::master_coarse_tuning:
        master_coarse_tuning = m.value;
        update_master_frequency_multiplier();
        break;
    case midi::sysex_kind::other:
        break;
    }
}

void synthesizer::update_master_frequency_multiplier()
{
    // Both values are centred on 8192. Coarse tuning has 1536 steps to the octave, 128 to a
    // semitone, so 9728 doubles the frequency. Fine tuning has 98304 to the octave, so a value of
    // 0 lowers the pitch by 8192 / 98304, one semitone.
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
