// Renders the demo and a dense song through the plug-in as vorlan-render
// does (same host and scheduler, audio discarded) and prints the realtime
// factor and the peak resident memory of each, measured in a process of
// its own.
//   render_bench [--plugin PATH] [--rate HZ] [--block N]
#include "demo.hpp"
#include "os.hpp"
#include "renderer.hpp"
#include "vst_host.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class NullSink : public AudioSink {
public:
    bool write(const float*, std::size_t) override { return true; }
};

// Sixteen channels, fifteen melodic programs from all over the bank and the
// drum kit, each melodic channel holding an eight-note chord that changes
// every beat, half of them under a sustain pedal changed every bar: 120
// notes keyed at once and as many again in release, for 60 seconds at 120
// beats per minute.
smf::Song denseSong()
{
    smf::Song song;
    song.format = 1;
    song.trackCount = 1;
    song.division = 480;
    auto add = [&](std::uint64_t tick, int status, int d1, int d2) {
        smf::Event e{};
        e.tick = tick;
        e.kind = smf::EventKind::Midi;
        e.midi[0] = std::uint8_t(status);
        e.midi[1] = std::uint8_t(d1);
        e.midi[2] = std::uint8_t(d2);
        e.size = (status & 0xF0) == 0xC0 ? 2 : 3;
        song.events.push_back(e);
    };
    const int programs[16] = {0, 4, 16, 24, 33, 40, 48, 52, 56, 61, 65, 73, 80, 88, 95, 0};
    for (int c = 0; c < 16; ++c) {
        add(0, 0xC0 | c, programs[c], 0);
        add(0, 0xB0 | c, 7, 36);
        add(0, 0xB0 | c, 10, (c * 37) % 128);
    }
    const int beats = 120;
    const int shape[8] = {0, 4, 7, 11, 14, 16, 19, 24};
    for (int b = 0; b < beats; ++b) {
        std::uint64_t t = std::uint64_t(b) * 480;
        int root = 40 + (b * 5) % 12;
        for (int c = 0; c < 16; c += 2) {
            if (c == 9 || b % 4 != 0)
                continue;
            add(t + 10, 0xB0 | c, 64, 127);
            add(t + 4 * 480 - 10, 0xB0 | c, 64, 0);
        }
        for (int c = 0; c < 16; ++c) {
            if (c == 9) {
                for (int i = 0; i < 4; ++i) {
                    int key = (i == 0) ? 36 : (i == 2 ? 38 : 42);
                    add(t + std::uint64_t(i) * 120, 0x99, key, 100);
                    add(t + std::uint64_t(i) * 120 + 60, 0x89, key, 0);
                }
                continue;
            }
            for (int k = 0; k < 8; ++k) {
                int key = root + (c % 4) * 5 + shape[k];
                add(t, 0x90 | c, key, 70 + k * 4);
                add(t + 470, 0x80 | c, key, 0);
            }
        }
    }
    std::stable_sort(song.events.begin(), song.events.end(),
                     [](const smf::Event& a, const smf::Event& b) { return a.tick < b.tick; });
    song.endTick = std::uint64_t(beats) * 480;
    return song;
}

int runCase(const char* name, const smf::Song& song, const std::string& plugin, std::uint32_t rate, int block)
{
    PluginHost host;
    std::string error;
    if (!host.load(plugin, error) || !host.start(rate, block, false, error)) {
        std::fprintf(stderr, "render_bench: %s\n", error.c_str());
        return 2;
    }
    RenderSettings settings;
    settings.rate = rate;
    settings.blockSize = block;
    NullSink sink;
    RenderStats stats;
    const double wall = host_os::wallSeconds();
    if (!renderSong(host, song, settings, sink, {}, stats, error)) {
        std::fprintf(stderr, "render_bench: %s\n", error.c_str());
        return 2;
    }
    const double wallUsed = host_os::wallSeconds() - wall;
    host.stop();
    const double audio = double(stats.totalFrames) / rate;
    std::printf("%-6s %7.2f s audio  %6.3f s CPU  %7.1fx realtime (CPU)  %7.1fx (wall)  "
                "%5zu events/s  peak RSS %.1f MB  peak %.1f dBFS  %llu clipped\n",
                name, audio, stats.cpuSeconds, audio / stats.cpuSeconds, audio / wallUsed,
                std::size_t(double(stats.eventsSent) / audio), host_os::peakResidentKiB() / 1024.0,
                stats.peak > 0 ? 20 * std::log10(stats.peak) : -999.0, (unsigned long long)stats.clipped);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string plugin = VORLAN_PLUGIN_PATH;
    std::uint32_t rate = 44100;
    int block = 512;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--plugin"))
            plugin = argv[i + 1];
        else if (!std::strcmp(argv[i], "--rate"))
            rate = std::uint32_t(std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--block"))
            block = std::atoi(argv[i + 1]);
    }
    std::printf("plug-in %s, %u Hz, blocks of %d frames\n", plugin.c_str(), rate, block);
    std::fflush(stdout);
    struct Case {
        const char* name;
        smf::Song (*song)();
    };
    const Case cases[] = {{"demo", demoSong}, {"dense", denseSong}};
    int status = 0;
    for (const Case& c : cases) {
        // A child per case, so each peak memory figure is its own.
        pid_t pid = fork();
        if (pid == 0)
            _exit(runCase(c.name, c.song(), plugin, rate, block));
        int s = 0;
        waitpid(pid, &s, 0);
        if (!WIFEXITED(s) || WEXITSTATUS(s) != 0)
            status = 1;
    }
    return status;
}
