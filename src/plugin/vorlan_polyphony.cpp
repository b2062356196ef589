// The polyphony request: the note pool is built before the lock is taken and
// the pools it replaces are freed after it is released, so the lock is held
// only to swap pointers (and, when the limit grows, to widen the note lists).
#include "vorlan.hpp"

#include "fmout.hpp"
#include "shared_value.hpp"

VstIntPtr Vorlan::setPolyphony(VstIntPtr requested)
{
    if (requested <= 0)
        return sharedLoad(polyphony);
    const int wanted = midisynth::synthesizer::clamp_polyphony(requested);
    midisynth::note_pool* fresh = nullptr;
    try {
        fresh = fmOut::make_pool(wanted);
    } catch (...) {
        return sharedLoad(polyphony); // out of memory: the limit stays
    }
    midisynth::note_pool* done[midisynth::fm_note_factory::retired_room + 1] = {};
    int doneCount = 0;
    {
        LockGuard guard(lock);
        bool installed = false;
        if (synth) {
            while (doneCount < midisynth::fm_note_factory::retired_room &&
                   (done[doneCount] = synth->take_retired_pool()) != nullptr)
                ++doneCount;
            try {
                installed = synth->install_pool(fresh, wanted);
            } catch (...) {
                installed = false;
            }
            if (installed)
                sharedStore(polyphony, synth->get_polyphony());
            while (doneCount < midisynth::fm_note_factory::retired_room &&
                   (done[doneCount] = synth->take_retired_pool()) != nullptr)
                ++doneCount;
        } else {
            // No device: the limit applies to the next one.
            sharedStore(polyphony, wanted);
        }
        if (!installed)
            done[doneCount++] = fresh;
    }
    for (int i = 0; i < doneCount; ++i)
        delete done[i];
    return sharedLoad(polyphony);
}
