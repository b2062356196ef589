/*
 * Converts the OS layer's 64-bit ticks to double, exact up to 2^53.
 */
#include "cpu_time.hpp"

#include "os/os.hpp"

double GetCPUTime() { return static_cast<double>(os::performanceCounter()); }

double GetCPUFrequency() { return static_cast<double>(os::performanceFrequency()); }
