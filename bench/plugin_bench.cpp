// The plug-in layer's cost: one processReplacing call per block, against the
// output device alone (fmOut::synthesize) at the same block size and notes.
// Both report CPU seconds per second of audio; their ratio is the layer's
// overhead (event queue, lock, conversion to float, meters).
#include "fmout.hpp"
#include "vorlan.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr float rate = 44100.0f;

VstIntPtr VSTCALL quietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

// Keys spread over the fifteen melodic channels, two octaves per channel.
template <typename Send> void strike(int notes, Send send)
{
    for (int i = 0; i < notes; ++i) {
        int ch = i % 15;
        ch += ch >= 9;
        send(0x90 | ch, 36 + (i / 15) * 5 + ch, 100);
    }
}

void report(benchmark::State& state, unsigned block)
{
    const double samples = static_cast<double>(state.iterations()) * block;
    state.counters["cpu_s_per_audio_s"] =
        benchmark::Counter(samples / rate, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Strike again every ten seconds of audio, before the notes die away.
unsigned restrikeEvery(unsigned block) { return static_cast<unsigned>(10 * rate) / block; }

// args: block size, sounding notes
void BM_engine(benchmark::State& state)
{
    const unsigned block = static_cast<unsigned>(state.range(0));
    const int notes = static_cast<int>(state.range(1));
    fmOut device;
    auto play = [&] {
        device.reset();
        strike(notes, [&](int status, int key, int velocity) {
            device.midi_message(0, static_cast<std::uint32_t>(status | key << 8 | velocity << 16));
        });
    };
    play();
    std::vector<std::int16_t> pcm(2 * block);
    unsigned blocks = 0;
    for (auto _ : state) {
        if (++blocks % restrikeEvery(block) == 0) {
            state.PauseTiming();
            play();
            state.ResumeTiming();
        }
        device.synthesize(pcm.data(), block, rate);
        benchmark::DoNotOptimize(pcm.data());
    }
    report(state, block);
}

void BM_plugin(benchmark::State& state)
{
    const unsigned block = static_cast<unsigned>(state.range(0));
    const int notes = static_cast<int>(state.range(1));
    std::unique_ptr<Vorlan> plugin(new Vorlan(quietHost));
    AEffect* e = plugin->getAeffect();
    e->dispatcher(e, effOpen, 0, 0, nullptr, 0.0f);
    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, rate);
    e->dispatcher(e, effSetBlockSize, 0, block, nullptr, 0.0f);
    std::vector<float> inL(block), inR(block), outL(block), outR(block);
    float* ins[2] = {inL.data(), inR.data()};
    float* outs[2] = {outL.data(), outR.data()};
    std::vector<VstMidiEvent> events;
    std::vector<unsigned char> list(sizeof(VstEvents) + 64 * sizeof(VstEvent*));
    auto play = [&] {
        e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f); // resume: device reset
        events.clear();
        strike(notes, [&](int status, int key, int velocity) {
            VstMidiEvent m{};
            m.type = kVstMidiType;
            m.byteSize = sizeof m;
            m.midiData[0] = static_cast<char>(status);
            m.midiData[1] = static_cast<char>(key);
            m.midiData[2] = static_cast<char>(velocity);
            events.push_back(m);
        });
        VstEvents* l = reinterpret_cast<VstEvents*>(list.data());
        l->numEvents = static_cast<VstInt32>(events.size());
        for (std::size_t i = 0; i < events.size(); ++i)
            l->events[i] = reinterpret_cast<VstEvent*>(&events[i]);
        e->dispatcher(e, effProcessEvents, 0, 0, l, 0.0f);
        // The notes start in this block; it is not timed.
        e->processReplacing(e, ins, outs, static_cast<VstInt32>(block));
    };
    play();
    unsigned blocks = 0;
    for (auto _ : state) {
        if (++blocks % restrikeEvery(block) == 0) {
            state.PauseTiming();
            play();
            state.ResumeTiming();
        }
        e->processReplacing(e, ins, outs, static_cast<VstInt32>(block));
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
    }
    report(state, block);
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (int notes : {0, 64})
        for (int block : {16, 64, 256, 1024, 4096})
            b->Args({block, notes});
}

BENCHMARK(BM_engine)->Apply(sizes)->ArgNames({"block", "notes"})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_plugin)->Apply(sizes)->ArgNames({"block", "notes"})->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
