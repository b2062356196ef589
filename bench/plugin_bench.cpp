// The plug-in layer's cost: one processReplacing call per block, against the
// output device alone (fmOut::synthesize) at the same block size and notes.
// Both report CPU seconds per second of audio; their ratio is the layer's
// overhead (event queue, lock, conversion to float, meters).
#include "fmout.hpp"
#include "test_host.hpp"
#include "vorlan.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr float rate = 44100.0f;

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
    testhost::TestHost host(testhost::HostConfig::versionOnly());
    if (!host.load(VSTPluginMain)) {
        state.SkipWithError("the plug-in did not load");
        return;
    }
    host.start(rate, static_cast<VstInt32>(block));
    std::vector<float> inL(block), inR(block), outL(block), outR(block);
    float* ins[2] = {inL.data(), inR.data()};
    float* outs[2] = {outL.data(), outR.data()};
    testhost::EventList events;
    auto play = [&] {
        host.dispatch(effMainsChanged, 0, 1); // resume: device reset
        events.clear();
        strike(notes, [&](int status, int key, int velocity) { events.midi(0, status, key, velocity); });
        host.send(events);
        // The notes start in this block; it is not timed.
        host.process(ins, outs, static_cast<VstInt32>(block));
    };
    play();
    unsigned blocks = 0;
    for (auto _ : state) {
        if (++blocks % restrikeEvery(block) == 0) {
            state.PauseTiming();
            play();
            state.ResumeTiming();
        }
        host.process(ins, outs, static_cast<VstInt32>(block));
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
