// Every kernel path (one note per loop, interleaved notes, SSE4.1 and AVX2
// lanes where the CPU has them) against the model, on batches of random notes
// in which many share a kind, so that full lanes, partial groups and lone
// notes all occur. Compared: the mixed buffer after each block and every
// field of every voice.
#include "ref_support.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace midisynth;
using reftest::chance;
using reftest::uniform;

namespace {

// Restores the default path when a case ends, even when it fails.
struct PathGuard {
    kernel_path saved = current_kernel_path();
    ~PathGuard() { use_kernel_path(saved); }
};

// A tone of the same kind as base (algorithm, amplitude modulation on or
// off), with everything else drawn afresh.
ref::Tone same_kind(reftest::Rng& rng, const ref::Tone& base)
{
    ref::Tone t = reftest::random_tone(rng);
    t.ALG = base.ALG;
    const bool am = base.op[0].AMS + base.op[1].AMS + base.op[2].AMS + base.op[3].AMS != 0;
    for (int k = 0; k < 4; ++k)
        t.op[k].AMS = am ? base.op[k].AMS : 0;
    return t;
}

struct Voice {
    std::unique_ptr<fm_sound_generator> engine;
    std::unique_ptr<ref::Voice> model;
    int gl, gr;
};

void run_batches(kernel_path path, unsigned seed, int batches)
{
    reftest::Rng rng(seed);
    for (int b = 0; b < batches; ++b) {
        const ref::Tone base = reftest::random_tone(rng);
        const float rate = static_cast<float>(chance(rng, 0.5) ? 44100 : uniform(rng, 8000, 96000));
        // Tremolo on the whole batch or on none keeps kinds together; a few
        // notes take vibrato, which stays scalar.
        const bool tremolo = chance(rng, 0.3);
        const int count = uniform(rng, 1, 40);
        std::vector<Voice> voices;
        for (int i = 0; i < count; ++i) {
            const ref::Tone t = chance(rng, 0.8) ? same_kind(rng, base) : reftest::random_tone(rng);
            const int key = uniform(rng, 0, 127);
            const float mul = chance(rng, 0.7) ? 1.0f : reftest::uniform_f(rng, 0.25f, 4.0f);
            Voice v{std::make_unique<fm_sound_generator>(reftest::to_engine(t), key, mul),
                    std::make_unique<ref::Voice>(t, key, mul), uniform(rng, 0, 16383),
                    chance(rng, 0.1) ? 16383 : uniform(rng, 0, 16383)};
            if (tremolo) {
                const int depth = chance(rng, 0.2) ? 128 : uniform(rng, 1, 127);
                const float f = reftest::uniform_f(rng, 0.5f, 12.0f);
                v.engine->set_tremolo(depth, f);
                v.model->set_tremolo(depth, f);
            }
            if (chance(rng, 0.1)) {
                const float depth = reftest::uniform_f(rng, 0.1f, 2.0f);
                v.engine->set_vibrato(depth, 5.0f);
                v.model->set_vibrato(depth, 5.0f);
            }
            v.engine->set_rate(rate);
            v.model->set_rate(rate);
            voices.push_back(std::move(v));
        }
        for (int block = 0; block < 12; ++block) {
            for (Voice& v : voices) {
                if (chance(rng, 0.1)) {
                    v.engine->key_off();
                    v.model->key_off();
                }
                if (chance(rng, 0.03)) {
                    v.engine->sound_off();
                    v.model->sound_off();
                }
            }
            const unsigned frames = static_cast<unsigned>(chance(rng, 0.1) ? uniform(rng, 0, 3)
                                                                           : uniform(rng, 1, 700));
            std::vector<std::int32_t> be(2 * frames), br(2 * frames);
            for (unsigned j = 0; j < 2 * frames; ++j)
                be[j] = br[j] = static_cast<std::int32_t>(j * 7919u) - 4000; // a mix underneath
            std::vector<fm_sound_generator::mix_job> jobs;
            for (Voice& v : voices)
                jobs.push_back({v.engine.get(), v.gl, v.gr});
            fm_sound_generator::mix_many(jobs.data(), static_cast<unsigned>(jobs.size()), be.data(),
                                         frames);
            for (Voice& v : voices)
                for (unsigned j = 0; j < frames; ++j) {
                    const std::uint32_t s = static_cast<std::uint32_t>(v.model->get_next());
                    br[2 * j] = static_cast<std::int32_t>(
                        static_cast<std::uint32_t>(br[2 * j]) +
                        static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(v.gl) * s) >> 14));
                    br[2 * j + 1] = static_cast<std::int32_t>(
                        static_cast<std::uint32_t>(br[2 * j + 1]) +
                        static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(v.gr) * s) >> 14));
                }
            ASSERT_EQ(be, br) << kernel_path_name(path) << " batch " << b << " block " << block
                              << " of " << count << " notes, ALG " << base.ALG;
            for (std::size_t i = 0; i < voices.size(); ++i)
                ASSERT_TRUE(reftest::same_voice(*voices[i].engine, *voices[i].model))
                    << kernel_path_name(path) << " batch " << b << " block " << block << " note " << i;
        }
    }
}

TEST(RefKernelPaths, EveryPathMatchesTheModel)
{
    PathGuard guard;
    int tested = 0;
    for (kernel_path path : {kernel_path::single, kernel_path::interleaved, kernel_path::sse41,
                             kernel_path::avx2}) {
        if (!use_kernel_path(path))
            continue; // the CPU or the build lacks it
        ASSERT_EQ(current_kernel_path(), path);
        ++tested;
        run_batches(path, 1000 + static_cast<unsigned>(path), 60);
    }
    EXPECT_GE(tested, 2) << "the two scalar paths always run";
}

// A path the CPU lacks is refused and leaves the choice alone; AVX2 implies
// SSE4.1, and the default is a lane path where the CPU has one.
TEST(RefKernelPaths, PathChoice)
{
    PathGuard guard;
    if (kernel_path_supported(kernel_path::sse41)) {
        EXPECT_TRUE(guard.saved == kernel_path::sse41 ||
                    (guard.saved == kernel_path::avx2 && kernel_path_supported(kernel_path::avx2)))
            << kernel_path_name(guard.saved);
    } else {
        EXPECT_EQ(guard.saved, kernel_path::interleaved);
    }
    EXPECT_TRUE(kernel_path_supported(kernel_path::single));
    EXPECT_TRUE(kernel_path_supported(kernel_path::interleaved));
    if (kernel_path_supported(kernel_path::avx2)) {
        EXPECT_TRUE(kernel_path_supported(kernel_path::sse41));
    }
    ASSERT_TRUE(use_kernel_path(kernel_path::single));
    for (kernel_path path : {kernel_path::sse41, kernel_path::avx2})
        if (!kernel_path_supported(path)) {
            EXPECT_FALSE(use_kernel_path(path));
            EXPECT_EQ(current_kernel_path(), kernel_path::single);
        }
}

} // namespace
