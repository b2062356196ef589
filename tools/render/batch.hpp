// Runs a run's jobs on -j threads, with one progress display for them all,
// and reports: a summary line for one file, a table for several.
#ifndef VORLAN_RENDER_BATCH_HPP
#define VORLAN_RENDER_BATCH_HPP

#include "plan.hpp"
#include "render_options.hpp"

#include <vector>

// The exit status: 0 when every job rendered, 2 otherwise.
int runJobs(const RenderOptions& o, const std::vector<Job>& jobs);

#endif
