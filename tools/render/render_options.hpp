// vorlan-render's options: the settings one run renders with, and the table
// that reads them from the command line and writes the usage text. A new
// option is a field here and a row in render_options.cpp.
#ifndef VORLAN_RENDER_RENDER_OPTIONS_HPP
#define VORLAN_RENDER_RENDER_OPTIONS_HPP

#include <cstdint>
#include <string>
#include <vector>

// A song longer than this is a damaged or hostile file, not music to render.
constexpr double kMaxSongSeconds = 6 * 3600.0;

struct RenderOptions {
    std::vector<std::string> inputs;
    std::string output;
    std::string plugin;
    std::uint32_t rate = 44100;
    int block = 512;
    int jobs = 1;
    int polyphony = 0; // 0: the plug-in's own
    bool effects = true; // the instrument's send effects
    double tailSeconds = 10.0;
    double maxSeconds = kMaxSongSeconds;
    bool gainAuto = true;
    double gainDb = 0.0;
    bool useDouble = false;
    bool floatSamples = false;
    bool raw = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// Reads the command line; false with a one-line error.
bool parseRenderOptions(int argc, char** argv, RenderOptions& options, std::string& error);

// The text of --help.
std::string renderUsage();

#endif
