// Writes the rendered audio with libsndfile. The format follows the file
// name; the file appears under its name only when the render has finished.
#ifndef VORLAN_RENDER_AUDIO_FILE_HPP
#define VORLAN_RENDER_AUDIO_FILE_HPP

#include "os.hpp"
#include "renderer.hpp"

#include <cstdint>
#include <string>
#include <vector>

enum class AudioFormat { Wav16, WavFloat, Flac16, OggVorbis };

// The name's extension with its dot, in lower case ("" when there is none).
std::string lowerExtension(const std::string& path);

// Picks the format from the name's extension (.wav, .flac, .ogg);
// `floatSamples` selects 32-bit float WAV. False with a reason otherwise.
bool audioFormatFor(const std::string& path, bool floatSamples, AudioFormat& format, std::string& error);

class AudioFileWriter : public AudioSink {
public:
    ~AudioFileWriter() override;

    bool open(const std::string& path, AudioFormat format, std::uint32_t rate, std::string& error);
    bool write(const float* interleaved, std::size_t frames) override;
    // Finishes the file and moves it to its name.
    bool commit(std::string& error);
    // Removes the unfinished file.
    void discard();

private:
    bool flushPcm();

    void* file_ = nullptr; // SNDFILE*
    AudioFormat format_ = AudioFormat::Wav16;
    os::TempFile temp_;
    std::vector<short> pcm_;
};

#endif
