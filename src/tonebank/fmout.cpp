#include "fmout.hpp"

#include "tonebank.hpp"

fmOut::fmOut() : synthesizer_(nullptr), factory_(nullptr), scratch_()
{
    factory_ = new midisynth::fm_note_factory;
    try {
        synthesizer_ = new midisynth::synthesizer(factory_);
        load_programs();
        midisynth::note_pool* pool = make_pool(midisynth::synthesizer::default_polyphony);
        factory_->install_pool(pool);
    } catch (...) {
        delete synthesizer_;
        delete factory_;
        throw;
    }
}

fmOut::~fmOut()
{
    delete synthesizer_;
    delete factory_;
}

// Every record goes through the one scratch record, as the registrations copy it.
void fmOut::load_programs()
{
    for (int program = 0; program < 128; ++program) {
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

void fmOut::set_mode(midisynth::system_mode_t mode) { synthesizer_->set_system_mode(mode); }

void fmOut::reset() { synthesizer_->reset(); }

void fmOut::panic() { synthesizer_->all_note_off(); }

int fmOut::get_program(int channel) { return synthesizer_->get_channel(channel)->program; }

int fmOut::get_polyphony() const { return synthesizer_->get_polyphony(); }

midisynth::note_pool* fmOut::make_pool(int polyphony)
{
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
    midisynth::note_pool* pool = make_pool(polyphony);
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

void fmOut::set_max_block(unsigned frames) { synthesizer_->set_max_block(frames); }
