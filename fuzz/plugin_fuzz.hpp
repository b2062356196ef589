// Shared pieces of the plug-in fuzz targets: one instance per input, entered
// through VSTPluginMain, and rendering checked for NaN and infinity.
#ifndef VORLAN_FUZZ_PLUGIN_FUZZ_HPP
#define VORLAN_FUZZ_PLUGIN_FUZZ_HPP

#include "fuzz_input.hpp"
#include "test_host.hpp"
#include "vorlan.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace plugin_fuzz {

inline void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "plug-in fuzz target: %s\n", what);
        std::abort();
    }
}

// Rendering is the slow part; a bound per input keeps each run short.
constexpr long kFrameBudget = 1 << 15;

// Floats a host might send: ordinary, boundary and hostile values.
inline float interestingFloat(FuzzInput& in)
{
    static const float table[] = {0.0f, 1.0f, 0.5f, 0.25f, 0.75f, -1.0f, 2.0f, 10.0f, 1e-30f, 1e30f, -0.0f,
                                  0.49999f, 0.5f, 100.0f, 44100.0f, 48000.0f, 1e38f, -1e38f,
                                  INFINITY, -INFINITY, NAN};
    const std::uint8_t k = in.u8();
    if (k < 200)
        return table[k % (sizeof table / sizeof *table)];
    return in.f32();
}

class Session {
public:
    // takesEvents: whether the host takes the plug-in's MIDI.
    Session(FuzzInput& in, bool takesEvents) : in_(in), takesEvents_(takesEvents) {}

    testhost::TestHost& plug() { return *plug_; }

    // A fresh instance set up as a DAW does; false if the plug-in refused.
    bool open(float rate, VstInt32 block)
    {
        plug_.reset(new testhost::TestHost(testhost::HostConfig::quiet(takesEvents_)));
        if (!plug_->load(VSTPluginMain))
            return false;
        plug_->start(rate, block);
        return true;
    }

    void reopen() { open(44100.0f, 256); }

    // One block of a size the input picks (zero, negative and oversized
    // included), in single or double precision, with or without inputs.
    void render()
    {
        const std::uint8_t how = in_.u8();
        VstInt32 frames;
        switch (how & 3) {
        case 0: frames = in_.u8(); break;
        case 1: frames = in_.u16() % 4097; break;
        case 2: frames = static_cast<VstInt32>(in_.u8()) - 128; break;
        default: frames = 64; break;
        }
        if (frames > 0 && used_ + frames > kFrameBudget)
            frames = static_cast<VstInt32>(kFrameBudget - used_);
        if (frames > 0)
            used_ += frames;
        const bool withInput = how & 4, single = how & 8, noRight = (how & 0x30) == 0x30;
        if (single)
            block<float>(frames, withInput, noRight);
        else
            block<double>(frames, withInput, noRight);
    }

    template <typename T> void block(VstInt32 frames, bool withInput, bool noRight)
    {
        const std::size_t n = frames > 0 ? static_cast<std::size_t>(frames) : 0;
        std::vector<T> outL(n + 1, T(0)), outR(n + 1, T(0)), inL, inR;
        T* outputs[2] = {outL.data(), noRight ? nullptr : outR.data()};
        T* inputs[2] = {nullptr, nullptr};
        if (withInput) {
            inL.resize(n + 1);
            inR.resize(n + 1);
            for (std::size_t i = 0; i < n; ++i) {
                inL[i] = static_cast<T>(static_cast<std::int8_t>(in_.u8())) / T(128);
                inR[i] = -inL[i];
            }
            inputs[0] = inL.data();
            inputs[1] = inR.data();
        }
        plug_->process(inputs, outputs, frames);
        for (std::size_t i = 0; i < n; ++i) {
            require(std::isfinite(outL[i]), "NaN or infinity in the left output");
            require(std::isfinite(outR[i]), "NaN or infinity in the right output");
        }
        require(outL[n] == T(0) && outR[n] == T(0), "written past the block");
    }

private:
    FuzzInput& in_;
    bool takesEvents_;
    std::unique_ptr<testhost::TestHost> plug_;
    long used_ = 0;
};

// Builds a list of MIDI, System Exclusive (each dump its own exactly sized
// allocation), parameter-type, null and foreign entries from the input.
class ListBuilder {
public:
    explicit ListBuilder(FuzzInput& in) : in_(in) {}

    VstEvents* build(VstInt32 block)
    {
        list_.clear();
        dumps_.clear();
        const unsigned n = in_.u8() % 48;
        for (unsigned i = 0; i < n; ++i) {
            const std::uint8_t kind = in_.u8();
            const VstInt32 delta = offset(kind >> 4, block);
            switch (kind & 7) {
            case 0:
            case 1:
            case 2: {
                // Mostly channel messages a keyboard sends, sometimes anything.
                std::uint8_t status = in_.u8();
                if (!(kind & 8))
                    status = static_cast<std::uint8_t>(0x80 | (status & 0x7F));
                const std::uint8_t d1 = in_.u8();
                list_.midi(delta, status, d1, in_.u8());
                break;
            }
            case 3: {
                const std::size_t len = in_.u8() % 40;
                dumps_.emplace_back(new char[len ? len : 1]);
                char* dump = dumps_.back().get();
                in_.bytes(dump, len);
                if (len && (kind & 8)) {
                    dump[0] = static_cast<char>(0xF0);
                    dump[len - 1] = static_cast<char>(0xF7);
                }
                list_.rawSysex(delta, len || !(kind & 8) ? dump : nullptr, static_cast<int>(len));
                break;
            }
            case 4: {
                VstEvent e{};
                e.type = kVstParameterType;
                e.byteSize = sizeof(VstEvent) - 8;
                e.deltaFrames = delta;
                const VstInt32 index = static_cast<VstInt32>(in_.u8() % 6) - 1;
                const float value = interestingFloat(in_);
                std::memcpy(e.data, &index, 4);
                std::memcpy(e.data + 4, &value, 4);
                list_.event(e);
                break;
            }
            case 5: list_.null(); break;
            default: {
                VstEvent e{};
                // Any type but MIDI and SysEx, whose bodies must be consistent.
                e.type = static_cast<VstInt32>(in_.u8()) - 8;
                if (e.type == kVstMidiType || e.type == kVstSysExType)
                    e.type += 100;
                e.byteSize = static_cast<VstInt32>(in_.u8());
                e.deltaFrames = delta;
                e.flags = in_.u8();
                in_.bytes(e.data, sizeof e.data);
                list_.event(e);
                break;
            }
            }
        }
        // Hosts sometimes announce fewer entries than they link.
        if (in_.u8() == 0xA5 && list_.size() > 0)
            return list_.get(list_.size() - 1);
        return list_.get();
    }

private:
    VstInt32 offset(int how, VstInt32 block)
    {
        switch (how & 3) {
        case 0: return 0;
        case 1: return block > 0 ? static_cast<VstInt32>(in_.u16() % static_cast<unsigned>(block)) : 0;
        case 2: return static_cast<VstInt32>(static_cast<std::int16_t>(in_.u16()));
        default: return static_cast<VstInt32>(in_.u32());
        }
    }

    FuzzInput& in_;
    testhost::EventList list_;
    std::vector<std::unique_ptr<char[]>> dumps_;
};

} // namespace plugin_fuzz

#endif
