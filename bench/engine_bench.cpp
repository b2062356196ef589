// Engine speed: one FM note per voice-sample, and a polyphony sweep of the
// whole synthesizer. Figures only; nothing here is a pass or fail.
#include "midisynth.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

using namespace midisynth;

namespace {

constexpr float rate = 44100.0f;
constexpr unsigned block = 512;

FMPARAMETER bench_tone(int alg, bool am)
{
    FMPARAMETER p{};
    p.ALG = alg;
    p.FB = 5;
    p.LFO = 3;
    const FMPARAMETER::OPERATOR o = {28, 4, 0, 6, 2, 8, 1, 1, 1, 0};
    for (int i = 0; i < 4; ++i) {
        p.op[i] = o;
        p.op[i].ML = i + 1;
        p.op[i].AMS = am && i == 3 ? 2 : 0;
    }
    return p;
}

// args: algorithm, amplitude modulation, vibrato, tremolo
void BM_fm_note(benchmark::State& state)
{
    const int alg = static_cast<int>(state.range(0));
    fm_note n(bench_tone(alg, state.range(1) != 0), 60, 100, 8192, 0, 1.0f);
    if (state.range(2))
        n.set_vibrato(0.5f, 5.0f);
    if (state.range(3))
        n.set_tremolo(64, 4.0f);
    std::vector<std::int32_t> buffer(2 * block);
    for (auto _ : state) {
        n.synthesize(buffer.data(), block, rate, 1767, 1767);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * block);
    state.counters["ns_per_voice_sample"] = benchmark::Counter(
        static_cast<double>(state.iterations() * block),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void note_args(benchmark::internal::Benchmark* b)
{
    for (int alg = 0; alg < 8; ++alg)
        b->Args({alg, 0, 0, 0});
    b->Args({4, 1, 0, 0});
    b->Args({4, 0, 1, 0});
    b->Args({4, 0, 0, 1});
    b->Args({4, 1, 1, 1});
    b->Args({7, 1, 1, 1});
}
BENCHMARK(BM_fm_note)->Apply(note_args)->ArgNames({"alg", "am", "vib", "trem"});

// N sustained notes spread over the 16 channels; reports CPU time per second
// of audio and nanoseconds per voice-sample.
void BM_polyphony(benchmark::State& state)
{
    const int notes = static_cast<int>(state.range(0));
    fm_note_factory factory;
    for (int p = 0; p < 8; ++p)
        factory.set_program(p, bench_tone(p, p == 4));
    synthesizer synth(&factory);
    for (int c = 0; c < 16; ++c)
        synth.midi_event(0xC0 | c, c % 8, 0);
    auto strike = [&] {
        synth.all_sound_off_immediately();
        for (int i = 0; i < notes; ++i) {
            const int ch = i % 16 == 9 ? 0 : i % 16;
            // Distinct keys per channel where possible; repeats still add notes.
            synth.midi_event(0x90 | ch, 24 + (i / 16) % 96, 100);
        }
    };
    strike();
    std::vector<std::int16_t> out(2 * block);
    unsigned blocks = 0;
    for (auto _ : state) {
        // Strike again every ten seconds, before the slow sustains die away.
        if (++blocks % 860 == 0) {
            state.PauseTiming();
            strike();
            state.ResumeTiming();
        }
        synth.synthesize(out.data(), block, rate);
        benchmark::DoNotOptimize(out.data());
    }
    const double samples = static_cast<double>(state.iterations()) * block;
    state.counters["cpu_s_per_audio_s"] =
        benchmark::Counter(samples / rate, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ns_per_voice_sample"] = benchmark::Counter(
        samples * notes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Notes this speed would render in real time on one core.
    state.counters["realtime_notes"] =
        benchmark::Counter(samples / rate * notes, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_polyphony)->Arg(1)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);

// Memory a sounding note costs: the note object and its list entry.
void print_memory_per_note()
{
    std::printf("memory per sounding note: fm_note %zu bytes + list entry %zu bytes "
                "(plus the allocator's header)\n",
                sizeof(fm_note), sizeof(channel::NOTE));
}

} // namespace

int main(int argc, char** argv)
{
    print_memory_per_note();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
