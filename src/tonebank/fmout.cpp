/*
 * Turns MIDI words and SysEx data into rendered audio by passing them to a synthesizer whose notes
 * come from a factory filled with the tone bank. Rendering either goes straight through or, when
 * the caller supplies wet buffers, in pieces that also fill four send buses for the effects unit.
 * Effect changes queue in the synthesizer until a wet render or an effects install takes them, and
 * their merged sum stays in settings_ so that a replacement unit can catch up. Pools and effects
 * units are built separately from being installed, and whatever they replace goes back to the
 * caller to delete.
 */
#include "fmout.hpp"

#include <cstring>

#include "tonebank.hpp"

// A constructor that throws gets no destructor call, so the catch block frees both objects itself.
// synthesizer_ starts as null, which makes the delete harmless if building the synthesizer is what
// failed.
fmOut::fmOut() : synthesizer_(nullptr), factory_(nullptr), scratch_()
{
    factory_ = new midisynth::fm_note_factory;
    try {
        synthesizer_ = new midisynth::synthesizer(factory_);
        load_programs();
        midisynth::note_pool* pool = make_pool(midisynth::synthesizer::default_polyphony);
        factory_->install_pool(pool);
        set_max_block(1024); // the synthesizer's own default, and buses to match
    } catch (...) {
        delete synthesizer_;
        delete factory_;
        throw;
    }
}

fmOut::~fmOut()
{
    delete effects_unit_;
    delete synthesizer_;
    delete factory_;
}

// Every record goes through the one scratch record, as the registrations copy it.
void fmOut::load_programs()
{
    for (int program = 0; program < 128; ++program) {
        // Assigns only the FMPARAMETER part of the drum record; its other fields keep their
        // values.
        static_cast<midisynth::FMPARAMETER&>(scratch_) = tonebank::melodic[program];
        factory_->set_program(program, scratch_);
    }
    for (const tonebank::drum_tone& d : tonebank::drums) {
        scratch_ = d.tone;
        factory_->set_drum_program(d.number, scratch_);
    }
}

void fmOut::midi_message(int, std::uint32_t message)
{
    // For example, 0x00643C90 splits into status 0x90, note 0x3C (60) and velocity 0x64 (100).
    // Bits 24 and up are dropped.
    synthesizer_->midi_event(static_cast<int>(message & 0xFF), static_cast<int>((message >> 8) & 0x7F),
                             static_cast<int>((message >> 16) & 0x7F));
}

void fmOut::sysex_message(int, const void* data, unsigned size)
{
    synthesizer_->sysex_message(data, size);
}

void fmOut::synthesize(std::int16_t* output, unsigned frames, float rate)
{
    synthesizer_->synthesize(output, frames, rate);
}

void fmOut::synthesize_unlimited(std::int32_t* output, unsigned frames, float rate)
{
    synthesizer_->synthesize_unlimited(output, frames, rate);
}

void fmOut::set_mode(midisynth::system_mode_t mode) { synthesizer_->set_system_mode(mode); }

void fmOut::reset() { synthesizer_->reset(); }

void fmOut::panic() { synthesizer_->all_note_off(); }

int fmOut::get_program(int channel) { return synthesizer_->get_channel(channel)->program; }

int fmOut::get_polyphony() const { return synthesizer_->get_polyphony(); }

midisynth::note_pool* fmOut::make_pool(int polyphony)
{
    // Clamping comes first so that the capacity is worked out from a polyphony within the
    // synthesizer's limits.
    polyphony = midisynth::synthesizer::clamp_polyphony(polyphony);
    return midisynth::fm_note_factory::make_pool(
        static_cast<std::size_t>(midisynth::synthesizer::note_capacity(polyphony)));
}

// The note lists are widened first: if that runs out of memory, nothing
// has been installed and the caller still owns the pool.
bool fmOut::install_pool(midisynth::note_pool* pool, int polyphony)
{
    if (!pool)
        return false;
    // Kept so that a refused pool can put the old polyphony back.
    const int before = synthesizer_->get_polyphony();
    synthesizer_->set_polyphony(polyphony);
    if (!factory_->install_pool(pool)) {
        synthesizer_->set_polyphony(before); // narrower: allocates nothing
        return false;
    }
    return true;
}

midisynth::note_pool* fmOut::take_retired_pool() { return factory_->take_retired_pool(); }

void fmOut::set_polyphony(int polyphony)
{
    // Made before anything changes: if memory runs out here, the old pool and polyphony stay in
    // force.
    midisynth::note_pool* pool = make_pool(polyphony);
    // Collecting old pools first makes room, since too many uncollected ones make the install
    // fail.
    while (midisynth::note_pool* old = take_retired_pool())
        delete old;
    bool installed = false;
    try {
        installed = install_pool(pool, polyphony);
    } catch (...) {
        delete pool;
        throw;
    }
    if (!installed) {
        delete pool;
        return;
    }
    while (midisynth::note_pool* old = take_retired_pool())
        delete old;
}

void fmOut::set_max_block(unsigned frames)
{
    // A block of zero would make synthesize_wet loop forever on pieces of no frames.
    frames = frames ? frames : 1;
    // Allocated before any state changes, and swapped in only after the synthesizer has accepted
    // the size, so buses_ and max_block_ always agree even if either step throws. 1024 frames take
    // 4096 floats.
    std::vector<float> fresh(4 * std::size_t(frames));
    synthesizer_->set_max_block(frames);
    buses_.swap(fresh);
    max_block_ = frames;
}

effects::send_effects* fmOut::make_effects(double rate)
{
    effects::send_effects* unit = new effects::send_effects;
    try {
        unit->set_sample_rate(rate);
    } catch (...) {
        delete unit;
        throw;
    }
    return unit;
}

// A fresh unit starts from the song's settings so far: the changes already
// applied and those still waiting.
effects::send_effects* fmOut::install_effects(effects::send_effects* unit)
{
    // Taking the waiting changes here, even for a null unit, keeps them in settings_ for the next
    // unit.
    merge(settings_, synthesizer_->take_effect_changes());
    if (unit)
        apply(*unit, settings_);
    effects::send_effects* old = effects_unit_;
    effects_unit_ = unit;
    return old;
}

// Folds later changes into the earlier ones, by the rules the synthesizer
// keeps them by: a reset drops everything before it, a type its effect's
// parameters before it.
void fmOut::merge(midisynth::effect_changes& into, const midisynth::effect_changes& later)
{
    using changes = midisynth::effect_changes;
    // Ascending order matters: a type clears the old parameter bits before newer parameters in the
    // same batch set theirs. With an old reverb time and a later batch holding only a reverb type,
    // the time's bit is dropped and its stale value is ignored.
    for (unsigned kind = 0; kind < changes::count; ++kind) {
        if (!later.has(kind))
            continue;
        if (kind == changes::reset)
            into.changed = 0;
        else if (kind == changes::reverb_type)
            into.changed &= ~(1u << changes::reverb_time);
        else if (kind == changes::chorus_type)
            into.changed &= ~(1u << changes::chorus_rate | 1u << changes::chorus_depth |
                              1u << changes::chorus_feedback | 1u << changes::chorus_send_to_reverb);
        into.changed |= 1u << kind;
        into.value[kind] = later.value[kind];
    }
}

// In the order of effect_changes: a reset first, then types, then the
// parameters set after them.
void fmOut::apply(effects::send_effects& fx, const midisynth::effect_changes& c)
{
    using changes = midisynth::effect_changes;
    if (c.has(changes::reset))
        fx.reset();
    if (c.has(changes::reverb_type))
        fx.set_reverb_type(c.value[changes::reverb_type]);
    if (c.has(changes::reverb_time))
        fx.set_reverb_time(c.value[changes::reverb_time]);
    if (c.has(changes::chorus_type))
        fx.set_chorus_type(c.value[changes::chorus_type]);
    if (c.has(changes::chorus_rate))
        fx.set_chorus_rate(c.value[changes::chorus_rate]);
    if (c.has(changes::chorus_depth))
        fx.set_chorus_depth(c.value[changes::chorus_depth]);
    if (c.has(changes::chorus_feedback))
        fx.set_chorus_feedback(c.value[changes::chorus_feedback]);
    if (c.has(changes::chorus_send_to_reverb))
        fx.set_chorus_send_to_reverb(c.value[changes::chorus_send_to_reverb]);
}

void fmOut::apply_effect_changes()
{
    // Taking empties the queue, so the batch must reach both settings_ and the unit. Only the new
    // batch is applied, as replaying settings_ would repeat a reset already carried out. Needs an
    // installed unit, which synthesize_wet checks first.
    const midisynth::effect_changes c = synthesizer_->take_effect_changes();
    if (!c.changed)
        return;
    merge(settings_, c);
    apply(*effects_unit_, c);
}

namespace {

// The synthesizer's 16-bit output, or its mix before the limit.
void mix_into(midisynth::synthesizer* s, std::int16_t* output, unsigned frames, float rate,
              const midisynth::send_buses* sends)
{
    if (sends)
        s->synthesize(output, frames, rate, *sends);
    else
        s->synthesize(output, frames, rate);
}

// Overloading on the sample type lets the one synthesize_wet template serve both output widths.
void mix_into(midisynth::synthesizer* s, std::int32_t* output, unsigned frames, float rate,
              const midisynth::send_buses* sends)
{
    if (sends)
        s->synthesize_unlimited(output, frames, rate, *sends);
    else
        s->synthesize_unlimited(output, frames, rate);
}

} // namespace

template <typename Sample>
void fmOut::synthesize_wet(Sample* output, float* wet_left, float* wet_right, unsigned frames, float rate)
{
    // With no frames the wet pointers may be null, which memset does not allow even for a size of
    // zero.
    if (frames) {
        std::memset(wet_left, 0, frames * sizeof(float));
        std::memset(wet_right, 0, frames * sizeof(float));
    }
    // The rates are compared exactly. On this path the buffers cleared above are the silent wet
    // output, and waiting effect changes stay queued.
    if (!effects_unit_ || static_cast<double>(rate) != effects_unit_->sample_rate() || buses_.empty()) {
        mix_into(synthesizer_, output, frames, rate, nullptr);
        return;
    }
    apply_effect_changes();
    const unsigned piece = max_block_;
    float* bus = buses_.data();
    // Four consecutive runs in one buffer: with a piece of 1024 they start at 0, 1024, 2048 and
    // 3072.
    const midisynth::send_buses sends = {bus, bus + piece, bus + 2 * piece, bus + 3 * piece};
    // 2500 frames with a piece of 1024 run as 1024, 1024 and 452. No frames still makes one pass,
    // so the synthesizer is called just as on the dry path.
    do {
        const unsigned n = frames < piece ? frames : piece;
        mix_into(synthesizer_, output, n, rate, &sends);
        effects_unit_->process(sends.reverb_left, sends.reverb_right, sends.chorus_left,
                               sends.chorus_right, wet_left, wet_right, n);
        // The main output interleaves left and right, two samples a frame, while each wet buffer
        // holds one channel.
        output += 2 * std::size_t(n);
        wet_left += n;
        wet_right += n;
        frames -= n;
    } while (frames > 0);
}

void fmOut::synthesize(std::int16_t* output, float* wet_left, float* wet_right, unsigned frames,
                       float rate)
{
    synthesize_wet(output, wet_left, wet_right, frames, rate);
}

void fmOut::synthesize_unlimited(std::int32_t* output, float* wet_left, float* wet_right, unsigned frames,
                                 float rate)
{
    synthesize_wet(output, wet_left, wet_right, frames, rate);
}
