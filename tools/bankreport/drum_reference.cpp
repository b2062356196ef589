/*
 * Describes one stroke for each drum note as a probe and turns the reference audio into renderings
 * in that same order, which lets callers index them by note.
 */
#include "drum_reference.hpp"

#include <cstdio>

namespace bankreference {

std::vector<probe> drum_probes()
{
    using namespace bankanalysis;
    std::vector<probe> probes;
    for (int note = first_drum_note; note <= last_drum_note; ++note)
        probes.push_back({9, -1, note, {velocity, drum_hold_seconds, drum_release_seconds}});
    return probes;
}

std::vector<bankanalysis::rendering> drum_reference_renderings(const std::string& soundfont, bool fresh)
{
    const std::vector<probe> probes = drum_probes();
    const std::string cache = default_cache(probes, soundfont);
    // The old cache file has to go before reference_audio is built with its path.
    if (fresh)
        std::remove(cache.c_str());
    const reference_audio audio(probes, soundfont, cache);
    std::vector<bankanalysis::rendering> strokes;
    for (std::size_t i = 0; i < audio.size(); ++i)
        strokes.push_back(audio.rendering_of(i));
    return strokes;
}

} // namespace bankreference
