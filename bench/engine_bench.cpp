// Engine speed: a table of nanoseconds per voice-sample for every kernel
// path side by side, then one FM note per voice-sample and a polyphony sweep
// of the whole synthesizer. Figures only; nothing here is a pass or fail.
// `--no-table` skips the table; other arguments go to Google Benchmark.
#include "midisynth.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

using namespace midisynth;

namespace {

constexpr float rate = 44100.0f;
constexpr unsigned block = 512;

FMPARAMETER bench_tone(int alg, bool am, int feedback = 5)
{
    FMPARAMETER p{};
    p.ALG = alg;
    p.FB = feedback;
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

// One row of the table: an algorithm and its modulations.
struct kind {
    const char* name;
    int alg;
    bool am, vibrato, tremolo;
    int feedback = 5;
};

// Nanoseconds per voice-sample for `notes` sustained notes of one kind mixed
// together on one path: the best of several rounds.
struct kernel_run {
    std::vector<std::unique_ptr<fm_sound_generator>> notes;
    std::vector<fm_sound_generator::mix_job> jobs;

    kernel_run(const kind& k, int count)
    {
        for (int i = 0; i < count; ++i) {
            notes.push_back(std::make_unique<fm_sound_generator>(bench_tone(k.alg, k.am, k.feedback),
                                                                 36 + (i * 7) % 60, 1.0f));
            if (k.vibrato)
                notes.back()->set_vibrato(0.5f, 5.0f);
            if (k.tremolo)
                notes.back()->set_tremolo(64, 4.0f);
            notes.back()->set_rate(rate);
            jobs.push_back({notes.back().get(), 1767, 1767});
        }
    }

    double time(std::vector<std::int32_t>& buffer, unsigned blocks)
    {
        const auto t0 = std::chrono::steady_clock::now();
        for (unsigned b = 0; b < blocks; ++b)
            fm_sound_generator::mix_many(jobs.data(), static_cast<unsigned>(jobs.size()),
                                         buffer.data(), block);
        const std::chrono::duration<double, std::nano> d = std::chrono::steady_clock::now() - t0;
        return d.count() / (static_cast<double>(blocks) * block * jobs.size());
    }
};

// Paths alternate within each round, so that every figure of a row sees the
// same machine; the best round counts.
void print_kernel_table()
{
    const kind kinds[] = {
        {"alg 0", 0, false, false, false}, {"alg 1", 1, false, false, false},
        {"alg 2", 2, false, false, false}, {"alg 3", 3, false, false, false},
        {"alg 4", 4, false, false, false}, {"alg 5", 5, false, false, false},
        {"alg 6", 6, false, false, false}, {"alg 7", 7, false, false, false},
        {"alg 4 am", 4, true, false, false}, {"alg 4 vibrato", 4, false, true, false},
        {"alg 4 tremolo", 4, false, false, true}, {"alg 4 am+vib+trem", 4, true, true, true},
        {"alg 7 am+vib+trem", 7, true, true, true}, {"alg 4 no feedback", 4, false, false, false, 0},
        {"alg 4 am no fb", 4, true, false, false, 0},
    };
    const int counts[] = {1, 2, 3, 8, 64, 256};
    std::vector<kernel_path> paths;
    for (kernel_path p : {kernel_path::single, kernel_path::interleaved, kernel_path::sse41,
                          kernel_path::avx2})
        if (kernel_path_supported(p))
            paths.push_back(p);
    const kernel_path saved = current_kernel_path();

    std::printf("ns per voice-sample (best of 5 rounds, %u-frame blocks, %.0f Hz); default path: %s\n",
                block, rate, kernel_path_name(saved));
    std::printf("%-18s", "kind");
    for (int c : counts)
        for (kernel_path p : paths) {
            char head[32];
            std::snprintf(head, sizeof head, "%d %s", c, kernel_path_name(p));
            std::printf(" %15s", head);
        }
    std::printf("\n");
    std::vector<std::int32_t> buffer(2 * block);
    for (const kind& k : kinds) {
        std::printf("%-18s", k.name);
        for (int c : counts) {
            std::vector<double> best(paths.size(), 1e30);
            const unsigned blocks = std::max(1u, 20000u / static_cast<unsigned>(c));
            for (int round = 0; round < 5; ++round)
                for (std::size_t i = 0; i < paths.size(); ++i) {
                    use_kernel_path(paths[i]);
                    kernel_run run(k, c); // the same notes from the same start on every path
                    best[i] = std::min(best[i], run.time(buffer, blocks));
                }
            for (double b : best)
                std::printf(" %15.2f", b);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    use_kernel_path(saved);
}

} // namespace

int main(int argc, char** argv)
{
    print_memory_per_note();
    bool table = true;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--no-table") == 0) {
            table = false;
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
            break;
        }
    if (table)
        print_kernel_table();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
