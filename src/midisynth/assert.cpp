/*
 * Reports a failed condition and its place on stderr, flushes it, then aborts without returning.
 */
#include "voice.hpp"

#include <cstdio>
#include <cstdlib>

namespace midisynth {

void assertion_failed(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "midisynth: %s:%d: Assertion `%s' failed.\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}

} // namespace midisynth
