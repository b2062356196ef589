// The effects on the audio thread take no memory: after set-up, processing
// and every parameter and type change run without one allocation. A program
// of its own, because it replaces the global allocation functions.
#include "effects.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

namespace {
bool armed = false;
long allocations = 0;
} // namespace

[[gnu::noinline]] void* operator new(std::size_t size)
{
    if (armed)
        ++allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

TEST(EffectsRealtime, ProcessingAndChangesTakeNoMemory)
{
    effects::send_effects fx;
    fx.set_sample_rate(48000);
    std::vector<float> in(1000, 0.25f), zero(1000, 0.0f), left(1000), right(1000);
    armed = true;
    for (int type = 0; type < 9; ++type) {
        fx.set_reverb_type(type);
        fx.set_reverb_time(type * 14);
        fx.set_chorus_type(type);
        fx.set_chorus_rate(type * 10);
        fx.set_chorus_depth(type * 15);
        fx.set_chorus_feedback(type * 14);
        fx.set_chorus_send_to_reverb(type * 15);
        fx.process(in.data(), in.data(), in.data(), in.data(), left.data(), right.data(), 1000);
        fx.process(zero.data(), zero.data(), zero.data(), zero.data(), left.data(), right.data(),
                   1000);
    }
    fx.reset();
    armed = false;
    EXPECT_EQ(allocations, 0);
    // The probe itself sees allocations.
    armed = true;
    int* volatile probe = new int(1);
    delete probe;
    armed = false;
    EXPECT_EQ(allocations, 1);
}
