// The progress bar of the tools that play a song (the renderer, one bar for a
// whole batch, and the live client's file mode): a 40-column bar with the
// percentage and a label, redrawn in place on stderr when either changes.
#ifndef VORLAN_TOOLS_HOST_PROGRESS_HPP
#define VORLAN_TOOLS_HOST_PROGRESS_HPP

#include "os.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

class ProgressBar {
public:
    explicit ProgressBar(bool enabled) : enabled_(enabled) {}
    // `fraction` of the whole work; `label` follows the bar.
    void update(double fraction, const std::string& label = "")
    {
        if (!enabled_)
            return;
        std::lock_guard<std::mutex> hold(lock_);
        int percent = int(std::min(1.0, std::max(0.0, fraction)) * 100);
        if (percent == last_ && label == label_)
            return;
        last_ = percent;
        label_ = label;
        const int width = 40;
        int filled = percent * width / 100;
        // A shorter line than the last leaves its end behind: clear first.
        if (drawn_ > 0)
            host_os::clearStderrLine(drawn_);
        const int n = std::fprintf(stderr, "\r[%.*s%.*s] %3d%% %s", filled, "########################################",
                                   width - filled, "                                        ", percent, label.c_str());
        drawn_ = n > 1 ? n - 1 : 0;
        std::fflush(stderr);
    }
    // Frames done of the song's frame count.
    void update(std::uint64_t done, std::uint64_t total) { update(total ? double(done) / double(total) : 1.0); }
    // Clears the bar's line, so that what follows starts on a clean one.
    void finish()
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (enabled_ && last_ >= 0)
            host_os::clearStderrLine(drawn_);
        last_ = -1;
        drawn_ = 0;
    }

private:
    bool enabled_;
    int last_ = -1;
    int drawn_ = 0; // characters on the line
    std::string label_;
    std::mutex lock_;
};

#endif
