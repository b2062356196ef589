// Where a run's audio goes: one job per input, with the output file or
// stream that the inputs and -o give, checked before anything renders.
#ifndef VORLAN_RENDER_PLAN_HPP
#define VORLAN_RENDER_PLAN_HPP

#include "render_options.hpp"

#include <string>
#include <vector>

struct Job {
    std::string input;  // "" for the demo
    std::string output; // a file name, or "-" for standard output
    bool stream = false; // standard output, a pipe or a device
};

bool isStdin(const std::string& input);
bool isStdout(const std::string& output);

// Every job, or a one-line reason why the inputs and -o do not fit.
bool planJobs(const RenderOptions& o, std::vector<Job>& jobs, std::string& error);

#endif
