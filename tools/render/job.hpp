// The render of one file: read the song, check it and the output, load the
// instrument, find the level (--gain auto) and write the audio.
#ifndef VORLAN_RENDER_JOB_HPP
#define VORLAN_RENDER_JOB_HPP

#include "plan.hpp"
#include "render_options.hpp"
#include "renderer.hpp"

#include <cstdint>
#include <functional>
#include <string>

struct JobResult {
    bool ok = false;
    std::string error;
    RenderStats stats; // of the pass that was kept; cpuSeconds counts every pass
    double gainDb = 0.0;
    bool gainAuto = false;
};

// Frames done of the song's frame count, as each pass goes.
using Progress = std::function<void(std::uint64_t, std::uint64_t)>;

JobResult renderJob(const Job& job, const RenderOptions& o, const Progress& progress);

#endif
