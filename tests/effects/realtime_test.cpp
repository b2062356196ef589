// The effects on the audio thread take no memory: after set-up, processing
// and every parameter and type change run without one heap call. A program
// of its own, because the heap counter replaces the heap's entry points for
// the whole process.
#include "effects.hpp"
#include "heap_calls.hpp"

#include <gtest/gtest.h>

#include <vector>

TEST(EffectsRealtime, ProcessingAndChangesTakeNoMemory)
{
    effects::send_effects fx;
    fx.set_sample_rate(48000);
    std::vector<float> in(1000, 0.25f), zero(1000, 0.0f), left(1000), right(1000);
    heapcalls::reset();
    {
        heapcalls::Counting counting;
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
    }
    EXPECT_EQ(heapcalls::counts().allocations, 0);
    EXPECT_EQ(heapcalls::counts().frees, 0);
    // The counter itself sees a heap call.
    {
        heapcalls::Counting counting;
        int* volatile probe = new int(1);
        delete probe;
    }
    EXPECT_EQ(heapcalls::counts().allocations, 1);
}
