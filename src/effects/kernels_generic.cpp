// The kernels for every x86-64 CPU (SSE2, four floats per vector), and the
// choice between the kernel sets.
#include "kernels.hpp"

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

const set* selected = nullptr;

} // namespace

const set& chosen()
{
    if (!selected)
        selected = fastest();
    return *selected;
}

bool select(const char* name)
{
    for (const set* s : {&generic, &avx2})
        if (std::strcmp(s->name, name) == 0 && runs(*s)) {
            selected = s;
            return true;
        }
    return false;
}

} // namespace kernels
} // namespace effects
