// A sound file read whole through libsndfile, for the DAW stage's tools.
#ifndef VORLAN_TESTS_DAW_AUDIO_HPP
#define VORLAN_TESTS_DAW_AUDIO_HPP

#include <sndfile.h>

#include <cstdio>
#include <cstring>
#include <vector>

struct Audio {
    int channels = 0;
    int rate = 0;
    std::vector<double> samples; // interleaved
    long frames() const { return channels ? static_cast<long>(samples.size()) / channels : 0; }
    double at(long frame, int channel) const
    {
        return samples[static_cast<size_t>(frame * channels + channel)];
    }
};

// False, with a message, for a file libsndfile cannot read.
inline bool readAudio(const char* path, Audio& audio)
{
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if (!file) {
        std::fprintf(stderr, "%s: %s\n", path, sf_strerror(nullptr));
        return false;
    }
    audio.channels = info.channels;
    audio.rate = info.samplerate;
    audio.samples.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    const sf_count_t got = sf_readf_double(file, audio.samples.data(), info.frames);
    sf_close(file);
    audio.samples.resize(static_cast<size_t>(got) * static_cast<size_t>(info.channels));
    return true;
}

#endif
