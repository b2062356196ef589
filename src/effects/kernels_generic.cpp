// The kernels for every x86-64 CPU (SSE2, four floats per vector), and the
// choice between the kernel sets.
#include "kernels.hpp"

#include <atomic>
#include <cstring>
#include <initializer_list>

#define KERNEL_NAME generic_path
#define KERNEL_WIDTH 4
#include "kernels.inc"

namespace effects {
namespace kernels {

const set generic = {"generic", generic_path::network, generic_path::chorus};

namespace {

bool runs(const set& s)
{
#if defined(__x86_64__) || defined(__i386__)
    if (&s == &avx2) {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2");
    }
#endif
    return &s == &generic;
}

const set* fastest()
{
    return runs(avx2) ? &avx2 : &generic;
}

// Effects are set up on several threads at once (a renderer's batch): the
// first choice is published, and every thread agrees on it.
std::atomic<const set*> selected{nullptr};

} // namespace

const set& chosen()
{
    const set* s = selected.load(std::memory_order_acquire);
    if (!s) {
        const set* expected = nullptr;
        s = fastest();
        if (!selected.compare_exchange_strong(expected, s, std::memory_order_acq_rel))
            s = expected;
    }
    return *s;
}

bool select(const char* name)
{
    for (const set* s : {&generic, &avx2})
        if (std::strcmp(s->name, name) == 0 && runs(*s)) {
            selected.store(s, std::memory_order_release);
            return true;
        }
    return false;
}

} // namespace kernels
} // namespace effects
