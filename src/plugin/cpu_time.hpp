// Exported timing functions: the high-resolution counter in ticks and its
// ticks per second, both as doubles.
#ifndef VORLAN_PLUGIN_CPU_TIME_HPP
#define VORLAN_PLUGIN_CPU_TIME_HPP

#if defined(_WIN32)
#define VORLAN_EXPORT __declspec(dllexport)
#else
#define VORLAN_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
VORLAN_EXPORT double GetCPUTime();
VORLAN_EXPORT double GetCPUFrequency();
}

#endif
