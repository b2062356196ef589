// Raw MIDI and System Exclusive byte streams into a fresh output device (the
// built-in bank on the checked engine), with small blocks rendered between the
// messages. Fails on any sanitizer report or engine assertion, on the sample
// -32768 (the clip is symmetric), and on a note that did not come from a
// note-on: a channel message may add at most one note to its own channel,
// everything else (System Exclusive, resets, rendering) may only remove notes.
// Some blocks are rendered with the send effects too, whose output must be
// finite and stay inside the block.
#include "fuzz_input.hpp"
#include "fmout.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_synth: %s\n", what);
        std::abort();
    }
}

struct NoteCounts {
    std::size_t n[midisynth::NUM_CHANNELS];

    explicit NoteCounts(midisynth::synthesizer& s)
    {
        for (int i = 0; i < midisynth::NUM_CHANNELS; ++i)
            n[i] = s.channels[i]->notes.size();
    }
    std::size_t total() const
    {
        std::size_t t = 0;
        for (std::size_t v : n)
            t += v;
        return t;
    }
};

// The System Exclusive messages the synthesizer knows, as starting points that
// the input then bends a few bytes of.
const std::vector<std::uint8_t> kSysexTemplates[] = {
    {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
    {0xF0, 0x7E, 0x7F, 0x09, 0x02, 0xF7},
    {0xF0, 0x7E, 0x7F, 0x09, 0x03, 0xF7},
    {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x40, 0xF7},
    {0xF0, 0x7F, 0x7F, 0x04, 0x02, 0x00, 0x40, 0xF7},
    {0xF0, 0x7F, 0x7F, 0x04, 0x03, 0x00, 0x40, 0xF7},
    {0xF0, 0x7F, 0x7F, 0x04, 0x04, 0x00, 0x40, 0xF7},
    {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7},
    {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7},
    {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x12, 0x15, 0x01, 0x00, 0xF7},
    // Effect types and parameters.
    {0xF0, 0x7F, 0x7F, 0x04, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x08, 0x01, 0x7F, 0xF7},
    {0xF0, 0x7F, 0x7F, 0x04, 0x05, 0x01, 0x01, 0x01, 0x01, 0x02, 0x00, 0x05, 0x03, 0x7F, 0x04, 0x7F, 0xF7},
    {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x04, 0x0B, 0xF7},
    {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x38, 0x05, 0x02, 0xF7},
    {0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x00, 0x01, 0x00, 0xF7},
    {0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x20, 0x43, 0x08, 0xF7},
};

const float kSampleRates[] = {8000.0f, 11025.0f, 22050.0f, 32000.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f};

// Rendering is the slow part; a bound per input keeps each run short.
constexpr unsigned kFrameBudget = 1u << 15;

class Driver {
public:
    explicit Driver(FuzzInput& in) : in_(in), synth_(*device_.synth()) {}

    void run()
    {
        for (int ops = 0; ops < 4096 && !in_.empty(); ++ops) {
            const std::uint8_t op = in_.u8();
            switch (op & 7) {
            case 0: render(op & 0x10 ? in_.u16() % 2049u : in_.u8()); break;
            case 1: {
                const int status = in_.u8(), d1 = in_.u8(), d2 = in_.u8();
                channelMessage(status, d2, [&] { synth_.midi_event(status, d1, d2); });
                break;
            }
            case 2: {
                const int port = in_.u8();
                const std::uint32_t packed = in_.u32();
                channelMessage(packed & 0xFF, packed >> 16 & 0xFF,
                                [&] { device_.midi_message(port, packed); });
                break;
            }
            case 3: {
                std::vector<std::uint8_t> msg(in_.u8() % 64);
                in_.bytes(msg.data(), msg.size());
                sysex(msg);
                break;
            }
            case 4: {
                std::vector<std::uint8_t> msg = kSysexTemplates[in_.u8() % std::size(kSysexTemplates)];
                for (int k = op >> 5; k > 0; --k)
                    msg[in_.u8() % msg.size()] = in_.u8();
                sysex(msg);
                break;
            }
            case 5: stream(in_.u8() % 48); break;
            case 6: deviceOp(op >> 3); break;
            case 7: rate_ = kSampleRates[(op >> 3) % std::size(kSampleRates)]; break;
            }
        }
        render(64);
    }

private:
    // A channel message may add one note, to its own channel, and only as a note-on.
    template <class Send>
    void channelMessage(int status, int d2, Send send)
    {
        const NoteCounts before(synth_);
        send();
        const NoteCounts after(synth_);
        const bool noteOn = (status & 0xF0) == 0x90 && (d2 & 0x7F) != 0;
        for (int c = 0; c < midisynth::NUM_CHANNELS; ++c) {
            const std::size_t allowed = before.n[c] + (noteOn && c == (status & 0x0F) ? 1 : 0);
            require(after.n[c] <= allowed, "a note appeared without a note-on");
        }
    }

    void noNewNotes(const NoteCounts& before)
    {
        const NoteCounts after(synth_);
        for (int c = 0; c < midisynth::NUM_CHANNELS; ++c)
            require(after.n[c] <= before.n[c], "a note appeared without a note-on");
    }

    void sysex(const std::vector<std::uint8_t>& msg)
    {
        const NoteCounts before(synth_);
        // An exactly sized copy, so that reading past the end is caught.
        std::vector<std::uint8_t> exact(msg);
        device_.sysex_message(0, exact.empty() ? nullptr : exact.data(), static_cast<unsigned>(exact.size()));
        noNewNotes(before);
    }

    // A MIDI wire stream: running status, one or two data bytes by kind,
    // System Exclusive from F0 to F7, real-time bytes anywhere.
    void stream(unsigned n)
    {
        int status = 0, need = 0, have = 0;
        int data[2] = {0, 0};
        std::vector<std::uint8_t> sx;
        bool inSysex = false;
        for (unsigned i = 0; i < n; ++i) {
            const std::uint8_t b = in_.u8();
            if (b >= 0xF8)
                continue;
            if (inSysex) {
                if (b < 0x80) {
                    sx.push_back(b);
                    continue;
                }
                inSysex = false;
                if (b == 0xF7) {
                    sx.push_back(b);
                    sysex(sx);
                    continue;
                }
                // Unterminated: the message is dropped and this status byte starts the next one.
            }
            if (b == 0xF0) {
                inSysex = true;
                sx.assign(1, b);
                status = 0;
                continue;
            }
            if (b >= 0x80) {
                status = b;
                have = 0;
                need = (b & 0xF0) == 0xC0 || (b & 0xF0) == 0xD0 ? 1 : b >= 0xF0 ? 0 : 2;
                if (need == 0) {
                    const int s = status;
                    channelMessage(s, 0, [&] { synth_.midi_event(s, 0, 0); });
                    status = 0;
                }
                continue;
            }
            if (status == 0)
                continue;
            data[have++] = b;
            if (have == need) {
                const int s = status, d1 = data[0], d2 = need == 2 ? data[1] : 0;
                channelMessage(s, d2, [&] { synth_.midi_event(s, d1, d2); });
                have = 0;
            }
        }
    }

    void deviceOp(int which)
    {
        const NoteCounts before(synth_);
        switch (which % 8) {
        case 0: device_.reset(); require(NoteCounts(synth_).total() == 0, "notes left after reset"); break;
        case 1: device_.panic(); break;
        case 2: synth_.all_sound_off(); break;
        case 3: synth_.all_sound_off_immediately(); break;
        case 4: synth_.reset_all_controller(); break;
        default: device_.set_mode(static_cast<midisynth::system_mode_t>(which % 5)); break;
        }
        noNewNotes(before);
    }

    void render(unsigned frames)
    {
        if (frames > kFrameBudget - used_)
            frames = kFrameBudget - used_;
        used_ += frames;
        const NoteCounts before(synth_);
        std::vector<std::int16_t> out(2 * static_cast<std::size_t>(frames) + 2, 0x5A5A);
        const int count = synth_.synthesize(out.data(), frames, rate_);
        require(count >= 0 && static_cast<std::size_t>(count) <= before.total(), "more notes rendered than exist");
        noNewNotes(before);
        for (std::size_t i = 0; i < 2 * static_cast<std::size_t>(frames); ++i)
            require(out[i] >= -32767, "sample -32768 in the output");
        require(out[2 * frames] == 0x5A5A && out[2 * frames + 1] == 0x5A5A, "written past the block");
        // The device's own entry renders the same way; exercise it too.
        if (frames & 1 && used_ < kFrameBudget) {
            device_.synthesize(out.data(), 1, rate_);
            used_ += 1;
        }
        // And with the send effects, at the current rate.
        if (frames & 2 && used_ + frames <= kFrameBudget) {
            used_ += frames;
            if (effectsRate_ != rate_) {
                delete device_.install_effects(fmOut::make_effects(rate_));
                effectsRate_ = rate_;
            }
            std::vector<float> wet(2 * static_cast<std::size_t>(frames) + 2, 1234.0f);
            device_.synthesize(out.data(), wet.data(), wet.data() + frames + 1, frames, rate_);
            for (std::size_t i = 0; i < 2 * static_cast<std::size_t>(frames); ++i)
                require(out[i] >= -32767, "sample -32768 in the output");
            for (std::size_t i = 0; i < frames; ++i)
                require(std::isfinite(wet[i]) && std::isfinite(wet[frames + 1 + i]), "NaN or infinity from the effects");
            require(wet[frames] == 1234.0f && wet[2 * frames + 1] == 1234.0f, "effects written past the block");
        }
    }

    FuzzInput& in_;
    fmOut device_;
    midisynth::synthesizer& synth_;
    float rate_ = 44100.0f;
    float effectsRate_ = 0.0f;
    unsigned used_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    Driver(in).run();
    return 0;
}
