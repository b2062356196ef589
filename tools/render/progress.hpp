// The progress bar of the tools that play a song: a 40-column bar with the
// percentage, redrawn in place on stderr when the percentage changes.
#ifndef VORLAN_RENDER_PROGRESS_HPP
#define VORLAN_RENDER_PROGRESS_HPP

#include <cstdint>
#include <cstdio>

class ProgressBar {
public:
    explicit ProgressBar(bool enabled) : enabled_(enabled) {}
    void update(std::uint64_t done, std::uint64_t total)
    {
        if (!enabled_)
            return;
        int percent = total ? int(done * 100 / total) : 100;
        if (percent == last_)
            return;
        last_ = percent;
        const int width = 40;
        int filled = percent * width / 100;
        std::fprintf(stderr, "\r[%.*s%.*s] %3d%%", filled, "########################################", width - filled,
                     "                                        ", percent);
        std::fflush(stderr);
    }
    // Clears the bar's line, so that what follows starts on a clean one.
    void finish()
    {
        if (enabled_ && last_ >= 0)
            std::fprintf(stderr, "\r\033[K");
    }

private:
    bool enabled_;
    int last_ = -1;
};

#endif
